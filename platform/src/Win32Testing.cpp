// Test controls of the layer (Win32SubsetTesting.h).
#include "PlatformState.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace win32_testing {

using namespace win32_subset;

namespace {

// Each single byte of the display number may take this long to arrive, because poll starts over
// for every character.
constexpr int XVFB_START_TIMEOUT_MS = 20000;
// Caps the GTK events drained at the end of ResetForTest.
constexpr int PENDING_EVENTS_AT_RESET = 1000;
constexpr int XVFB_START_ATTEMPTS = 5;
constexpr int XVFB_CONNECT_ATTEMPTS = 100;
// 50 ms between tries; with 100 tries that is about 5 seconds in all.
constexpr gulong XVFB_CONNECT_PAUSE_US = 50000;

// True only when an X connection to name opens; it is closed again at once. A null or empty name
// counts as unreachable.
bool DisplayReachable(const char* name)
{
    if (name == nullptr || *name == '\0') {
        return false;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

// Starts a private Xvfb on a free display number; it ends with this process.
bool StartPrivateXvfb()
{
    // With -displayfd, Xvfb writes the number it chose, followed by a newline, to report[1].
    int report[2];
    if (pipe(report) != 0) {
        return false;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // The child receives SIGTERM when the parent dies; the getppid check catches a parent that
        // died before prctl took effect.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        close(report[0]);
        // Only Xvfb's stderr is silenced; stdout stays as inherited.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDERR_FILENO);
        }
        const std::string fd = std::to_string(report[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        // 127 when Xvfb could not be executed, for instance when it is not on PATH.
        _exit(127);
    }
    close(report[1]);
    std::string number;
    pollfd waiting{report[0], POLLIN, 0};
    // Reads one byte at a time until a newline, end of file, an error or a timeout: "99\n" gives
    // the name ":99".
    while (poll(&waiting, 1, XVFB_START_TIMEOUT_MS) > 0) {
        char c = 0;
        if (read(report[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(report[0]);
    if (number.empty()) {
        // An empty report means Xvfb ended or never wrote its number; waiting reaps the child so
        // that it leaves no zombie.
        waitpid(child, nullptr, 0);
        return false;
    }
    const std::string name = ":" + number;
    // The server reports its number a moment before it takes connections.
    for (int attempt = 0; attempt < XVFB_CONNECT_ATTEMPTS; ++attempt) {
        if (DisplayReachable(name.c_str())) {
            setenv("DISPLAY", name.c_str(), 1);
            return true;
        }
        g_usleep(XVFB_CONNECT_PAUSE_US);
    }
    // A server that never accepts a connection within about 5 s leaves DISPLAY unchanged.
    return false;
}

// Servers started at the same moment can race for one display number; the
// loser exits, and another try picks the next free number.
bool StartPrivateXvfbWithRetries()
{
    // Up to 5 tries; each forks a fresh Xvfb, which chooses a free display number itself.
    for (int attempt = 0; attempt < XVFB_START_ATTEMPTS; ++attempt) {
        if (StartPrivateXvfb()) {
            return true;
        }
    }
    return false;
}

// A server that has just started can refuse GTK's first connection.
bool StartPlatformWithRetries()
{
    for (int attempt = 0; attempt < XVFB_CONNECT_ATTEMPTS; ++attempt) {
        // With an empty argv, gtk_init_check sees no command-line options.
        int argc = 0;
        char** argv = nullptr;
        // Once started, StartPlatform returns true at once, so a success ends the retries.
        if (StartPlatform(&argc, &argv)) {
            return true;
        }
        g_usleep(XVFB_CONNECT_PAUSE_US);
    }
    return false;
}

Menu* BarOf(HWND window)
{
    NativeWindow* native = FindWindow(window);
    return native != nullptr ? FindMenu(native->menu) : nullptr;
}

// Flattens the tree depth first; each command item records the text of the popup item directly
// above it, and the bar's own items get "". Separators and popup entries are not listed
// themselves.
void CollectItems(const Menu& menu, const std::string& popup_text, std::vector<MenuItemRecord>& items)
{
    for (const MenuItem& item : menu.items) {
        if (const Menu* popup = FindMenu(item.popup)) {
            CollectItems(*popup, item.text, items);
            continue;
        }
        if ((item.flags & MF_SEPARATOR) == 0) {
            // Only the grayed, disabled and checked bits are reported.
            items.push_back({popup_text, item.id, item.text, item.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED)});
        }
    }
}

// Items with a submenu are searched into but never matched themselves, and separators never match;
// the first match in depth-first order wins.
const MenuItem* FindCommandItem(const Menu& menu, UINT id)
{
    for (const MenuItem& item : menu.items) {
        if (const Menu* popup = FindMenu(item.popup)) {
            if (const MenuItem* found = FindCommandItem(*popup, id)) {
                return found;
            }
            continue;
        }
        if ((item.flags & MF_SEPARATOR) == 0 && item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

const MenuItem* CommandItem(HWND window, UINT id)
{
    const Menu* bar = BarOf(window);
    return bar != nullptr ? FindCommandItem(*bar, id) : nullptr;
}

// The hardware key code that produces this key value, so that the layer's
// unshifted translation sees what a real key press would give it.
guint16 KeycodeOf(unsigned keyval, guint8* group)
{
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    // When several keys give the keyval, the first entry is used; when none does, the result is
    // keycode 0 and group is left as it was.
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
        *group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    return keycode;
}

} // namespace

bool StartDisplay()
{
    // Kept across fork: the children of a program that has its server use it.
    static bool own_server = false;
    // At most one private server per process; after one has started, later calls reuse it.
    if (!own_server) {
        own_server = StartPrivateXvfbWithRetries();
    }
    // When no private server can be started, an existing DISPLAY is used if it can be reached.
    return own_server || DisplayReachable(std::getenv("DISPLAY"));
}

bool Start()
{
    // The final 0 keeps any value already in the environment: settings held in memory, no
    // accessibility bridge and no sound device.
    setenv("GSETTINGS_BACKEND", "memory", 0);
    setenv("NO_AT_BRIDGE", "1", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    // A platform that has already started has its display, so no server is sought.
    if (!State().started && !StartDisplay()) {
        return false;
    }
    if (!StartPlatformWithRetries()) {
        return false;
    }
    // Tests default to dialogs answered automatically and to timers in manual mode.
    SetAutoAnswerDialogs(true);
    State().test.manual_timers = true;
    return true;
}

void ResetForTest()
{
    Platform& platform = State();
    // Windows go first, then timers, then menus; DestroyMenuTree erases each menu with its
    // submenus, so the loop ends when the map is empty.
    DestroyAllWindowsSilently();
    KillAllTimers();
    while (!platform.menus.empty()) {
        DestroyMenuTree(platform.menus.begin()->first);
    }
    platform.classes.clear();
    platform.posted.clear();
    platform.quit_pending = false;
    platform.quit_requested = false;
    platform.quit_code = 0;
    platform.last_error = 0;
    // Clears every test control and record, then restores the two defaults that Start sets.
    platform.test = TestControls{};
    platform.test.auto_answer_dialogs = true;
    platform.test.manual_timers = true;
    // Drains at most 1000 pending GTK events, and only when GTK has been started.
    for (int i = 0; platform.started && i < PENDING_EVENTS_AT_RESET && g_main_context_iteration(nullptr, FALSE);
         ++i) {
    }
}

int PumpUntilIdle()
{
    // Returns the number of messages dispatched; it stops at WM_QUIT, which stays pending.
    return PumpReady();
}

bool QuitRequested()
{
    return State().quit_requested;
}

int QuitExitCode()
{
    return State().quit_code;
}

void SetIdleHook(std::function<void()> hook)
{
    State().test.idle_hook = std::move(hook);
}

void SetAutoAnswerDialogs(bool on)
{
    State().test.auto_answer_dialogs = on;
}

void SetModalAction(std::function<void()> action)
{
    State().test.modal_action = std::move(action);
}

const std::vector<MessageBoxRecord>& MessageBoxes()
{
    return State().test.message_boxes;
}

void ClearMessageBoxes()
{
    State().test.message_boxes.clear();
}

const std::vector<OpenFileRecord>& OpenFileRequests()
{
    return State().test.open_file_requests;
}

void SetOpenFileAnswer(std::optional<std::string> path)
{
    State().test.open_file_answer = std::move(path);
}

std::vector<MenuItemRecord> ListMenuItems(HWND window)
{
    std::vector<MenuItemRecord> items;
    if (const Menu* bar = BarOf(window)) {
        CollectItems(*bar, "", items);
    }
    return items;
}

bool ChooseMenuItem(HWND window, UINT id)
{
    const MenuItem* item = CommandItem(window, id);
    // Insensitive means grayed or disabled, as ApplyItem sets it; such items cannot be chosen, as
    // a user could not click them.
    if (item == nullptr || !gtk_widget_is_sensitive(item->widget)) {
        return false;
    }
    // Activation runs through the activate signal, which only posts WM_COMMAND; a pump must follow
    // before the window procedure sees it.
    gtk_menu_item_activate(GTK_MENU_ITEM(item->widget));
    return true;
}

std::string MenuItemLabel(HWND window, UINT id)
{
    const MenuItem* item = CommandItem(window, id);
    if (item == nullptr) {
        return "";
    }
    // This is the GTK label after mnemonic mapping, so "&File" reads "_File".
    const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(item->widget));
    return label != nullptr ? label : "";
}

bool TimerRunning(HWND window, UINT_PTR id)
{
    return FindTimer(window, id) != nullptr;
}

UINT TimerPeriod(HWND window, UINT_PTR id)
{
    const WindowTimer* timer = FindTimer(window, id);
    // 0 when no such timer exists.
    return timer != nullptr ? timer->period_ms : 0;
}

void SetManualTimers(bool on)
{
    State().test.manual_timers = on;
}

bool FireTimer(HWND window, UINT_PTR id)
{
    WindowTimer* timer = FindTimer(window, id);
    if (timer == nullptr) {
        return false;
    }
    // Only marks the timer due; its WM_TIMER comes out of a later FetchMessage.
    timer->due = true;
    return true;
}

int SetTimerCalls()
{
    return State().test.set_timer_calls;
}

int KillTimerCalls()
{
    return State().test.kill_timer_calls;
}

void SetTimerFails(bool on)
{
    State().test.set_timer_fails = on;
}

std::vector<HWND> Windows()
{
    std::vector<HWND> handles;
    for (const auto& window : State().windows) {
        handles.push_back(window->handle);
    }
    return handles;
}

bool NeedsPaint(HWND window)
{
    const NativeWindow* native = FindWindow(window);
    return native != nullptr && native->needs_paint;
}

int PaintsDispatched(HWND window)
{
    const NativeWindow* native = FindWindow(window);
    return native != nullptr ? native->paints_dispatched : 0;
}

bool IsResizable(HWND window)
{
    const NativeWindow* native = FindWindow(window);
    return native != nullptr && gtk_window_get_resizable(GTK_WINDOW(native->toplevel));
}

std::string ShownTitle(HWND window)
{
    const NativeWindow* native = FindWindow(window);
    const gchar* title = native != nullptr ? gtk_window_get_title(GTK_WINDOW(native->toplevel)) : nullptr;
    return title != nullptr ? title : "";
}

bool SimulateKey(HWND window, unsigned keyval, bool press, unsigned modifiers)
{
    NativeWindow* native = FindWindow(window);
    if (native == nullptr) {
        return false;
    }
    // The event is built on the stack and handed straight to HandleKeyEvent, bypassing GTK's event
    // loop; HandleKeyEvent's result is returned.
    GdkEventKey event{};
    event.type = press ? GDK_KEY_PRESS : GDK_KEY_RELEASE;
    event.window = gtk_widget_get_window(native->toplevel);
    event.keyval = keyval;
    event.state = modifiers;
    // Setting the hardware keycode and group lets translation based on keycodes match a real key
    // press.
    event.hardware_keycode = KeycodeOf(keyval, &event.group);
    return HandleKeyEvent(*native, event);
}

void SimulateCloseButton(HWND window)
{
    NativeWindow* native = FindWindow(window);
    if (native == nullptr) {
        return;
    }
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    GdkWindow* gdk_window = gtk_widget_get_window(native->toplevel);
    // gdk_event_free releases the event's window, so a reference is taken here to balance it.
    event->any.window = gdk_window != nullptr ? GDK_WINDOW(g_object_ref(gdk_window)) : nullptr;
    event->any.send_event = TRUE;
    gboolean handled = FALSE;
    // delete-event is emitted directly, as a close from the window manager would do, and the
    // handler's answer is ignored.
    g_signal_emit_by_name(native->toplevel, "delete-event", event, &handled);
    gdk_event_free(event);
}

void SimulateExpose(HWND window)
{
    NativeWindow* native = FindWindow(window);
    if (native == nullptr) {
        return;
    }
    // Width and height 0 cover the whole window, and True makes the server send Expose events;
    // XSync waits until the server has handled the request.
    XClearArea(State().display, native->surface, 0, 0, 0, 0, True);
    XSync(State().display, False);
}

} // namespace win32_testing
