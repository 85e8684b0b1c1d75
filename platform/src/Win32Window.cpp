// Window classes and windows: a GTK top-level window whose client area holds
// an X11 child window, the surface that HWND names and SDL draws on.
#include "PlatformState.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <poll.h>

#include <algorithm>
#include <cstring>

namespace win32_subset {

namespace {

constexpr int DEFAULT_CLIENT_WIDTH = 640;
constexpr int DEFAULT_CLIENT_HEIGHT = 480;
constexpr LPARAM KEY_PREVIOUSLY_DOWN = LPARAM{1} << 30;
constexpr LPARAM KEY_RELEASED = LPARAM{1} << 31;
// How long ShowWindow waits for a shown surface to be exposed. The X server
// answers a map at once; a window manager takes a moment, or may keep the
// window off screen, and then the wait ends here.
constexpr gint64 EXPOSE_WAIT_LIMIT_US = 2 * G_USEC_PER_SEC;
// Longest pause between two rounds of that wait, so GTK's own timed work runs too.
constexpr gint64 EXPOSE_WAIT_ROUND_MS = 10;

// Expose events of our surfaces never reach GDK, which does not know these
// windows; they mark the window for a WM_PAINT instead.
GdkFilterReturn FilterSurfaceEvents(GdkXEvent* native_event, GdkEvent*, gpointer)
{
    const XEvent* event = static_cast<XEvent*>(native_event);
    for (auto& window : State().windows) {
        if (event->xany.window != window->surface) {
            continue;
        }
        if (event->type == Expose) {
            window->awaiting_expose = false;
            MarkNeedsPaint(*window);
        }
        return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
}

void InstallSurfaceFilterOnce()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    gdk_window_add_filter(nullptr, FilterSurfaceEvents, nullptr);
    installed = true;
}

NativeWindow* WindowOfWidget(GtkWidget* toplevel)
{
    for (auto& window : State().windows) {
        if (window->toplevel == toplevel) {
            return window.get();
        }
    }
    return nullptr;
}

gboolean OnDeleteEvent(GtkWidget* toplevel, GdkEvent*, gpointer)
{
    NativeWindow* window = WindowOfWidget(toplevel);
    if (window != nullptr) {
        PostMessageA(window->handle, WM_CLOSE, 0, 0);
    }
    return TRUE; // the window procedure decides whether the window goes
}

gboolean OnKeyEvent(GtkWidget* toplevel, GdkEventKey* event, gpointer)
{
    NativeWindow* window = WindowOfWidget(toplevel);
    return window != nullptr && HandleKeyEvent(*window, *event) ? TRUE : FALSE;
}

gboolean OnFocusOut(GtkWidget* toplevel, GdkEventFocus*, gpointer)
{
    if (NativeWindow* window = WindowOfWidget(toplevel)) {
        HandleFocusOut(*window);
    }
    return FALSE;
}

gboolean OnClientAreaDraw(GtkWidget*, cairo_t*, gpointer)
{
    return TRUE; // the surface covers the client area; SDL draws there
}

// Virtual-key code of an unshifted GDK key value; 0 for keys we do not map.
UINT VirtualKeyOf(guint keyval)
{
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z) {
        return 'A' + (keyval - GDK_KEY_a);
    }
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z) {
        return 'A' + (keyval - GDK_KEY_A);
    }
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9) {
        return '0' + (keyval - GDK_KEY_0);
    }
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
        return VK_F1 + (keyval - GDK_KEY_F1);
    }
    switch (keyval) {
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left:
        return VK_LEFT;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        return VK_UP;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right:
        return VK_RIGHT;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        return VK_DOWN;
    case GDK_KEY_space:
        return VK_SPACE;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter:
        return VK_RETURN;
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab:
        return VK_TAB;
    case GDK_KEY_BackSpace:
        return VK_BACK;
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
        return VK_SHIFT;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
        return VK_CONTROL;
    default:
        return 0;
    }
}

// The key value the key has without modifiers, so that Shift+A and a are both 'A'.
guint UnshiftedKeyval(const GdkEventKey& event)
{
    guint keyval = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    if (gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, static_cast<GdkModifierType>(0),
                                            event.group, &keyval, nullptr, nullptr, nullptr)) {
        return keyval;
    }
    return gdk_keyval_to_lower(event.keyval);
}

bool IsMenuKey(const GdkEventKey& event)
{
    return event.keyval == GDK_KEY_F10 || event.keyval == GDK_KEY_Alt_L || event.keyval == GDK_KEY_Alt_R ||
           (event.state & GDK_MOD1_MASK) != 0;
}

NativeWindow* CreateNativeWindow(WNDPROC procedure, LPCSTR title, DWORD style, int x, int y, int width,
                                 int height)
{
    Platform& platform = State();
    auto window = std::make_unique<NativeWindow>();
    window->procedure = procedure;
    window->title = title != nullptr ? title : "";
    window->client_width = width == CW_USEDEFAULT ? DEFAULT_CLIENT_WIDTH : std::max(width, 1);
    window->client_height = height == CW_USEDEFAULT ? DEFAULT_CLIENT_HEIGHT : std::max(height, 1);

    window->toplevel = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window->toplevel), ShownText(window->title).c_str());
    gtk_window_set_resizable(GTK_WINDOW(window->toplevel), (style & WS_THICKFRAME) != 0);
    if (x != CW_USEDEFAULT && y != CW_USEDEFAULT) {
        gtk_window_move(GTK_WINDOW(window->toplevel), x, y);
    }
    window->box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window->toplevel), window->box);
    window->client_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(window->client_area, window->client_width, window->client_height);
    gtk_box_pack_end(GTK_BOX(window->box), window->client_area, TRUE, TRUE, 0);
    gtk_widget_show(window->box);
    gtk_widget_show(window->client_area);
    g_signal_connect(window->toplevel, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
    g_signal_connect(window->toplevel, "key-press-event", G_CALLBACK(OnKeyEvent), nullptr);
    g_signal_connect(window->toplevel, "key-release-event", G_CALLBACK(OnKeyEvent), nullptr);
    g_signal_connect(window->toplevel, "focus-out-event", G_CALLBACK(OnFocusOut), nullptr);
    g_signal_connect(window->client_area, "draw", G_CALLBACK(OnClientAreaDraw), nullptr);

    // The surface must exist before WM_CREATE, where SDL wraps it.
    gtk_widget_realize(window->client_area);
    GdkWindow* area_window = gtk_widget_get_window(window->client_area);
    gdk_window_ensure_native(area_window);
    InstallSurfaceFilterOnce();
    Display* display = platform.display;
    const unsigned long black = BlackPixel(display, DefaultScreen(display));
    window->surface = XCreateSimpleWindow(display, gdk_x11_window_get_xid(area_window), 0, 0,
                                          static_cast<unsigned>(window->client_width),
                                          static_cast<unsigned>(window->client_height), 0, black, black);
    XSelectInput(display, window->surface, ExposureMask);
    XMapWindow(display, window->surface);
    XSync(display, False); // SDL opens its own connection and must see the surface
    window->handle = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window->surface));

    platform.windows.push_back(std::move(window));
    return platform.windows.back().get();
}

// Waits until the surface of a window just shown has had its first Expose
// (or the limit passes), so that ShowWindow returns with the window on screen
// and the exposure of the showing already in the invalid region, as on
// Windows: UpdateWindow then paints it once, and no Expose of the showing
// arrives later to give a paint nobody asked for.
void WaitUntilExposed(HWND handle)
{
    Display* display = State().display;
    const gint64 deadline = g_get_monotonic_time() + EXPOSE_WAIT_LIMIT_US;
    for (;;) {
        XSync(display, False); // the server has answered the map: its Expose events are queued
        RunPendingEvents();
        const NativeWindow* window = FindWindow(handle);
        const gint64 left_us = deadline - g_get_monotonic_time();
        if (window == nullptr || !window->awaiting_expose || left_us <= 0) {
            return;
        }
        pollfd connection{ConnectionNumber(display), POLLIN, 0};
        poll(&connection, 1, static_cast<int>(std::min(left_us / 1000 + 1, EXPOSE_WAIT_ROUND_MS)));
    }
}

} // namespace

std::string ShownText(const std::string& text)
{
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string shown(valid);
    g_free(valid);
    return shown;
}

NativeWindow* FindWindow(HWND handle)
{
    if (handle == nullptr) {
        return nullptr;
    }
    for (auto& window : State().windows) {
        if (window->handle == handle) {
            return window.get();
        }
    }
    return nullptr;
}

void ReleaseNativeWindow(NativeWindow& window)
{
    Platform& platform = State();
    KillWindowTimers(window.handle);
    if (window.menu != nullptr) {
        DestroyMenuTree(window.menu);
    }
    std::erase_if(platform.posted, [&](const MSG& msg) { return msg.hwnd == window.handle; });
    XDestroyWindow(platform.display, window.surface);
    XSync(platform.display, False);
    gtk_widget_destroy(window.toplevel);
    std::erase_if(platform.windows, [&](const auto& entry) { return entry.get() == &window; });
}

LRESULT SendPaint(NativeWindow& window)
{
    window.needs_paint = false; // validated: each invalidation gives one paint
    if (LayerObserver* observer = State().observer) {
        observer->PaintDispatched(window.handle);
    }
    return window.procedure(window.handle, WM_PAINT, 0, 0);
}

void MarkNeedsPaint(NativeWindow& window)
{
    window.needs_paint = true;
    g_main_context_wakeup(nullptr);
}

// A key let go while Alt is held still ends its press, as WM_SYSKEYUP; the
// event itself goes on to the menu bar.
bool HandleKeyEvent(NativeWindow& window, const GdkEventKey& event)
{
    const bool menu_key = IsMenuKey(event);
    const bool release = event.type != GDK_KEY_PRESS;
    if (menu_key && !(release && window.keys_down.count(event.hardware_keycode) != 0)) {
        return false; // F10 and Alt combinations belong to the menu bar
    }
    const UINT virtual_key = VirtualKeyOf(UnshiftedKeyval(event));
    if (virtual_key == 0) {
        return false;
    }
    const LPARAM scan_code = static_cast<LPARAM>(event.hardware_keycode > 8 ? event.hardware_keycode - 8 : 0);
    LPARAM key_data = 1 | ((scan_code & 0xff) << 16);
    if (!release) {
        const bool repeated = !window.keys_down.insert(event.hardware_keycode).second;
        key_data |= repeated ? KEY_PREVIOUSLY_DOWN : 0;
        PostMessageA(window.handle, WM_KEYDOWN, virtual_key, key_data);
        return true;
    }
    window.keys_down.erase(event.hardware_keycode);
    PostMessageA(window.handle, menu_key ? WM_SYSKEYUP : WM_KEYUP, virtual_key,
                 key_data | KEY_PREVIOUSLY_DOWN | KEY_RELEASED);
    return !menu_key;
}

// Keys let go while another window has the focus send nothing here: the
// window learns that it lost the focus, and that no key is down any more.
void HandleFocusOut(NativeWindow& window)
{
    window.keys_down.clear();
    PostMessageA(window.handle, WM_KILLFOCUS, 0, 0);
}

} // namespace win32_subset

using namespace win32_subset;

HICON LoadIconA(HINSTANCE, LPCSTR name)
{
    return reinterpret_cast<HICON>(const_cast<char*>(name != nullptr ? name : IDI_APPLICATION));
}

HCURSOR LoadCursorA(HINSTANCE, LPCSTR name)
{
    return reinterpret_cast<HCURSOR>(const_cast<char*>(name != nullptr ? name : IDC_ARROW));
}

ATOM RegisterClassExA(const WNDCLASSEXA* window_class)
{
    if (window_class == nullptr || window_class->cbSize != sizeof(WNDCLASSEXA)) {
        return 0;
    }
    WNDCLASSA plain{};
    plain.lpfnWndProc = window_class->lpfnWndProc;
    plain.lpszClassName = window_class->lpszClassName;
    return RegisterClassA(&plain);
}

ATOM RegisterClassA(const WNDCLASSA* window_class)
{
    if (window_class == nullptr || window_class->lpfnWndProc == nullptr || window_class->lpszClassName == nullptr) {
        return 0;
    }
    auto& classes = State().classes;
    if (!classes.emplace(window_class->lpszClassName, window_class->lpfnWndProc).second) {
        return 0;
    }
    return static_cast<ATOM>(0xC000 + classes.size());
}

BOOL AdjustWindowRectEx(LPRECT rect, DWORD, BOOL, DWORD)
{
    // The requested size is the client size here: the menu bar and the frame
    // are added around it, so the rectangle stays as it is.
    return rect != nullptr ? TRUE : FALSE;
}

HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR window_name, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU menu, HINSTANCE, LPVOID)
{
    Platform& platform = State();
    if (!platform.started || class_name == nullptr) {
        return nullptr;
    }
    const auto found = platform.classes.find(class_name);
    if (found == platform.classes.end()) {
        return nullptr;
    }
    NativeWindow* window = CreateNativeWindow(found->second, window_name, style, x, y, width, height);
    const HWND handle = window->handle;
    if (menu != nullptr) {
        SetMenu(handle, menu);
    }
    const LRESULT created = window->procedure(handle, WM_CREATE, 0, 0);
    window = FindWindow(handle); // WM_CREATE may have destroyed it
    if (window == nullptr) {
        return nullptr;
    }
    if (created == -1) {
        DestroyWindow(handle);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0) {
        ShowWindow(handle, SW_SHOW);
    }
    return handle;
}

BOOL ShowWindow(HWND handle, int show)
{
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr) {
        return FALSE;
    }
    const BOOL was_visible = gtk_widget_get_visible(window->toplevel) ? TRUE : FALSE;
    if (show == SW_HIDE) {
        gtk_widget_hide(window->toplevel);
        return was_visible;
    }
    MarkNeedsPaint(*window);
    window->awaiting_expose = !was_visible;
    gtk_widget_show(window->toplevel);
    if (show == SW_MINIMIZE || show == SW_SHOWMINIMIZED) {
        gtk_window_iconify(GTK_WINDOW(window->toplevel)); // may never be exposed: no waiting
        return was_visible;
    }
    if (!was_visible) {
        WaitUntilExposed(handle);
    }
    return was_visible;
}

BOOL UpdateWindow(HWND handle)
{
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr) {
        return FALSE;
    }
    if (window->needs_paint) {
        SendPaint(*window);
    }
    return TRUE;
}

BOOL DestroyWindow(HWND handle)
{
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr || window->destroying) {
        return FALSE;
    }
    window->destroying = true;
    gtk_widget_hide(window->toplevel);
    KillWindowTimers(handle);
    window->procedure(handle, WM_DESTROY, 0, 0);
    ReleaseNativeWindow(*window);
    return TRUE;
}

BOOL IsWindow(HWND handle)
{
    return FindWindow(handle) != nullptr ? TRUE : FALSE;
}

BOOL GetClientRect(HWND handle, LPRECT rect)
{
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr || rect == nullptr) {
        return FALSE;
    }
    *rect = RECT{0, 0, window->client_width, window->client_height};
    return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT*, BOOL)
{
    if (handle == nullptr) {
        for (auto& window : State().windows) {
            MarkNeedsPaint(*window);
        }
        return TRUE;
    }
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr) {
        return FALSE;
    }
    MarkNeedsPaint(*window);
    return TRUE;
}

BOOL ValidateRect(HWND handle, const RECT*)
{
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr) {
        return FALSE;
    }
    window->needs_paint = false;
    return TRUE;
}

BOOL SetWindowTextA(HWND handle, LPCSTR text)
{
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr) {
        return FALSE;
    }
    window->title = text != nullptr ? text : "";
    gtk_window_set_title(GTK_WINDOW(window->toplevel), ShownText(window->title).c_str());
    return TRUE;
}

int GetWindowTextA(HWND handle, LPSTR text, int max_count)
{
    NativeWindow* window = FindWindow(handle);
    if (text == nullptr || max_count <= 0) {
        return 0;
    }
    text[0] = '\0';
    if (window == nullptr) {
        return 0;
    }
    const std::size_t length = std::min(window->title.size(), static_cast<std::size_t>(max_count - 1));
    std::memcpy(text, window->title.data(), length);
    text[length] = '\0';
    return static_cast<int>(length);
}
