// Menus on GtkMenuBar and GtkMenu. Items keep their Win32 id, text and state
// flags; choosing one posts WM_COMMAND to the window whose bar holds it.
#include "PlatformState.h"

namespace win32_subset {

namespace {

// These bits describe an item's state rather than its kind; MakeItem and ModifyMenuA keep them and
// GetMenuState returns them.
constexpr UINT STATE_FLAGS = MF_GRAYED | MF_DISABLED | MF_CHECKED;
// All bits set is GetMenuState's answer for an item that cannot be found.
constexpr UINT NOT_FOUND = static_cast<UINT>(-1);

// An item found by FindItem, held as its menu and its index in that menu; item() indexes the
// vector again on each call.
struct ItemPlace {
    Menu* menu = nullptr;
    std::size_t index = 0;
    MenuItem& item() const { return menu->items[index]; }
};

// "&File" is shown as "_File" (a mnemonic), "&&" as "&", and a plain "_" stays.
std::string GtkLabelOf(const std::string& text)
{
    std::string label;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // GTK would read a lone "_" as a mnemonic marker, so it is doubled to show one underscore:
        // "&Save_As" becomes "_Save__As".
        if (text[i] == '_') {
            label += "__";
        } else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            label += '&';
            ++i;
        } else if (text[i] == '&') {
            label += '_';
        } else {
            label += text[i];
        }
    }
    return label;
}

HMENU NewMenu(bool is_bar)
{
    Platform& platform = State();
    auto menu = std::make_unique<Menu>();
    // Handles are counter values cast to HMENU, not addresses; each new menu takes the next
    // number.
    menu->handle = reinterpret_cast<HMENU>(platform.next_menu_number++);
    menu->is_bar = is_bar;
    menu->shell = is_bar ? gtk_menu_bar_new() : gtk_menu_new();
    // Takes ownership of the floating reference, so the shell survives being removed from a
    // window's box; DestroyMenuTree drops this reference.
    g_object_ref_sink(menu->shell);
    const HMENU handle = menu->handle;
    platform.menus.emplace(handle, std::move(menu));
    return handle;
}

std::optional<ItemPlace> FindByCommand(Menu& menu, UINT id)
{
    for (std::size_t i = 0; i < menu.items.size(); ++i) {
        MenuItem& item = menu.items[i];
        // Popup and separator items never match an id, since their id is not a command.
        if (item.popup == nullptr && (item.flags & MF_SEPARATOR) == 0 && item.id == id) {
            return ItemPlace{&menu, i};
        }
        // FindMenu gives null for items without a submenu, so the search goes depth first into
        // live submenus only, and the first match in item order wins.
        Menu* popup = FindMenu(item.popup);
        if (popup == nullptr) {
            continue;
        }
        if (auto found = FindByCommand(*popup, id)) {
            return found;
        }
    }
    return std::nullopt;
}

std::optional<ItemPlace> FindItem(HMENU handle, UINT id_or_position, UINT flags)
{
    Menu* menu = FindMenu(handle);
    if (menu == nullptr) {
        return std::nullopt;
    }
    // Without MF_BYPOSITION the value is a command id searched through all submenus; with it, a
    // zero-based index into this menu alone.
    if ((flags & MF_BYPOSITION) == 0) {
        return FindByCommand(*menu, id_or_position);
    }
    if (id_or_position >= menu->items.size()) {
        return std::nullopt;
    }
    return ItemPlace{menu, id_or_position};
}

// True when target is this menu or sits in any submenu below it; used to find whose menu bar holds
// a popup.
bool Contains(const Menu& menu, const Menu& target)
{
    if (&menu == &target) {
        return true;
    }
    for (const MenuItem& item : menu.items) {
        const Menu* popup = FindMenu(item.popup);
        if (popup != nullptr && Contains(*popup, target)) {
            return true;
        }
    }
    return false;
}

// Only menus reachable from a bar attached by SetMenu are found; for any other menu this gives
// null and its items post nothing.
HWND WindowHoldingMenu(const Menu& target)
{
    for (auto& window : State().windows) {
        const Menu* bar = FindMenu(window->menu);
        if (bar != nullptr && Contains(*bar, target)) {
            return window->handle;
        }
    }
    return nullptr;
}

// menu_handle is the handle of the menu the item was appended to, as connected in MakeItem;
// looking it up again ignores signals for menus already destroyed.
void OnItemActivate(GtkMenuItem* widget, gpointer menu_handle)
{
    Menu* menu = FindMenu(static_cast<HMENU>(menu_handle));
    if (menu == nullptr) {
        return;
    }
    for (const MenuItem& item : menu->items) {
        // Items that open a submenu fire activate as well, but they send no command.
        if (item.widget != GTK_WIDGET(widget) || item.popup != nullptr) {
            continue;
        }
        const HWND window = WindowHoldingMenu(*menu);
        if (window != nullptr && (item.flags & (MF_GRAYED | MF_DISABLED)) == 0) {
            // Only the low 16 bits of the id go into wParam, with lParam 0; the message is posted,
            // so it is handled on a later pass of the message loop.
            PostMessageA(window, WM_COMMAND, item.id & 0xffff, 0);
        }
        return;
    }
}

void ApplyItem(MenuItem& item)
{
    if ((item.flags & MF_SEPARATOR) == 0) {
        // ShownText is applied first, then GtkLabelOf turns & mnemonics into GTK underlines;
        // separators get no label.
        gtk_menu_item_set_label(GTK_MENU_ITEM(item.widget), GtkLabelOf(ShownText(item.text)).c_str());
        gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item.widget), TRUE);
    }
    Menu* popup = FindMenu(item.popup);
    // The submenu is attached only when it differs from the current one, so applying an item again
    // keeps its existing attachment.
    if (popup != nullptr && gtk_menu_item_get_submenu(GTK_MENU_ITEM(item.widget)) != popup->shell) {
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item.widget), popup->shell);
    }
    gtk_widget_set_sensitive(item.widget, (item.flags & (MF_GRAYED | MF_DISABLED)) == 0);
}

MenuItem MakeItem(Menu& menu, UINT flags, UINT_PTR id_or_popup, LPCSTR text)
{
    MenuItem item;
    // Only state, separator and popup bits are kept; any other flag passed in is dropped.
    item.flags = flags & (STATE_FLAGS | MF_SEPARATOR | MF_POPUP);
    item.text = text != nullptr ? text : "";
    if ((flags & MF_POPUP) != 0) {
        item.popup = reinterpret_cast<HMENU>(id_or_popup);
    } else {
        item.id = static_cast<UINT>(id_or_popup);
    }
    if ((flags & MF_SEPARATOR) != 0) {
        item.widget = gtk_separator_menu_item_new();
    } else {
        item.widget = gtk_menu_item_new();
        // The menu handle, not a pointer, is passed to the callback, so OnItemActivate can check
        // that the menu still exists.
        g_signal_connect(item.widget, "activate", G_CALLBACK(OnItemActivate), menu.handle);
    }
    return item;
}

// An MF_POPUP item is refused when its handle is unknown or names a bar, because a bar cannot
// serve as a submenu.
bool IsUsablePopup(UINT flags, UINT_PTR id_or_popup)
{
    if ((flags & MF_POPUP) == 0) {
        return true;
    }
    const Menu* popup = FindMenu(reinterpret_cast<HMENU>(id_or_popup));
    return popup != nullptr && !popup->is_bar;
}

} // namespace

Menu* FindMenu(HMENU handle)
{
    if (handle == nullptr) {
        return nullptr;
    }
    auto& menus = State().menus;
    const auto found = menus.find(handle);
    return found != menus.end() ? found->second.get() : nullptr;
}

// Submenus are destroyed first, recursively; then the menu is taken out of any window that shows
// it as its bar, before the reference taken in NewMenu is dropped.
void DestroyMenuTree(HMENU handle)
{
    Menu* menu = FindMenu(handle);
    if (menu == nullptr) {
        return;
    }
    for (const MenuItem& item : menu->items) {
        DestroyMenuTree(item.popup);
    }
    for (auto& window : State().windows) {
        if (window->menu == handle) {
            gtk_container_remove(GTK_CONTAINER(window->box), menu->shell);
            window->menu = nullptr;
        }
    }
    gtk_widget_destroy(menu->shell);
    g_object_unref(menu->shell);
    // Erasing frees the Menu; an item that still names it by handle then finds nothing through
    // FindMenu.
    State().menus.erase(handle);
}

} // namespace win32_subset

using namespace win32_subset;

HMENU CreateMenu()
{
    return NewMenu(true);
}

HMENU CreatePopupMenu()
{
    return NewMenu(false);
}

BOOL DestroyMenu(HMENU menu)
{
    if (FindMenu(menu) == nullptr) {
        return FALSE;
    }
    DestroyMenuTree(menu);
    return TRUE;
}

BOOL AppendMenuA(HMENU handle, UINT flags, UINT_PTR id_or_popup, LPCSTR text)
{
    Menu* menu = FindMenu(handle);
    if (menu == nullptr || !IsUsablePopup(flags, id_or_popup)) {
        return FALSE;
    }
    // push_back may move earlier items, but the signal carries only the menu handle and items hold
    // widget pointers, so existing connections keep working.
    menu->items.push_back(MakeItem(*menu, flags, id_or_popup, text));
    MenuItem& item = menu->items.back();
    ApplyItem(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu->shell), item.widget);
    gtk_widget_show(item.widget);
    return TRUE;
}

BOOL ModifyMenuA(HMENU handle, UINT position, UINT flags, UINT_PTR id_or_popup, LPCSTR text)
{
    auto place = FindItem(handle, position, flags);
    // An item cannot become a separator or stop being one, because the kind of its widget was
    // chosen when it was made.
    if (!place || !IsUsablePopup(flags, id_or_popup) || ((flags ^ place->item().flags) & MF_SEPARATOR) != 0) {
        return FALSE;
    }
    MenuItem& item = place->item();
    item.flags = flags & (STATE_FLAGS | MF_SEPARATOR | MF_POPUP);
    item.text = text != nullptr ? text : "";
    item.popup = (flags & MF_POPUP) != 0 ? reinterpret_cast<HMENU>(id_or_popup) : nullptr;
    // Popup items always carry id 0, so FindByCommand never matches them.
    item.id = (flags & MF_POPUP) != 0 ? 0 : static_cast<UINT>(id_or_popup);
    ApplyItem(item);
    return TRUE;
}

BOOL EnableMenuItem(HMENU handle, UINT id_or_position, UINT enable)
{
    auto place = FindItem(handle, id_or_position, enable);
    if (!place) {
        // A missing item answers -1 rather than FALSE.
        return -1;
    }
    MenuItem& item = place->item();
    const UINT previous = item.flags & (MF_GRAYED | MF_DISABLED);
    // Only the grayed and disabled bits change: enable = MF_GRAYED sets grayed and clears
    // disabled, and a set MF_BYPOSITION bit has already served FindItem.
    item.flags = (item.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    ApplyItem(item);
    // The grayed and disabled bits from before the change are returned, so 0 means the item was
    // enabled.
    return static_cast<BOOL>(previous);
}

UINT GetMenuState(HMENU handle, UINT id_or_position, UINT flags)
{
    auto place = FindItem(handle, id_or_position, flags);
    if (!place) {
        return NOT_FOUND;
    }
    const MenuItem& item = place->item();
    const Menu* popup = FindMenu(item.popup);
    if (popup != nullptr) {
        // A popup reports its submenu's item count from bit 8 up: a popup with 3 items and no
        // state bits gives 0x300 | MF_POPUP.
        return (static_cast<UINT>(popup->items.size()) << 8) | MF_POPUP | (item.flags & STATE_FLAGS);
    }
    return item.flags & (STATE_FLAGS | MF_SEPARATOR);
}

int GetMenuStringA(HMENU handle, UINT id_or_position, LPSTR text, int max_count, UINT flags)
{
    auto place = FindItem(handle, id_or_position, flags);
    if (!place) {
        return 0;
    }
    const std::string& item_text = place->item().text;
    if (text == nullptr || max_count <= 0) {
        // Without a buffer the answer is the full text length, excluding the terminator.
        return static_cast<int>(item_text.size());
    }
    // At most max_count - 1 characters are copied, as stored with & marks: "Open" with max_count 3
    // gives "Op" and returns 2.
    const std::size_t length = std::min(item_text.size(), static_cast<std::size_t>(max_count - 1));
    item_text.copy(text, length);
    text[length] = '\0';
    return static_cast<int>(length);
}

BOOL SetMenu(HWND handle, HMENU menu_handle)
{
    NativeWindow* window = FindWindow(handle);
    Menu* menu = FindMenu(menu_handle);
    // A null menu_handle removes the bar; a popup menu cannot be set as a bar.
    if (window == nullptr || (menu_handle != nullptr && (menu == nullptr || !menu->is_bar))) {
        return FALSE;
    }
    Menu* previous = FindMenu(window->menu);
    if (previous != nullptr) {
        // The previous bar is only taken out of the box, not destroyed; the reference from NewMenu
        // keeps it alive.
        gtk_container_remove(GTK_CONTAINER(window->box), previous->shell);
    }
    window->menu = menu_handle;
    if (menu != nullptr) {
        gtk_box_pack_start(GTK_BOX(window->box), menu->shell, FALSE, FALSE, 0);
        // The bar is moved to the top of the window's box, above the content.
        gtk_box_reorder_child(GTK_BOX(window->box), menu->shell, 0);
        gtk_widget_show_all(menu->shell);
    }
    return TRUE;
}

HMENU GetMenu(HWND handle)
{
    NativeWindow* window = FindWindow(handle);
    return window != nullptr ? window->menu : nullptr;
}
