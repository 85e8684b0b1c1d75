// Test controls of the layer (Win32SubsetTesting.h). What the tests set and
// what the layer reports pass through the layer's observer; what they look at
// (windows, menus, timers) is read from the layer's state.
#include "Win32SubsetTesting.h"

#include "PlatformState.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace win32_testing {

using namespace win32_subset;

namespace {

// Stands in for the user of the layer: answers its dialogs, holds timer ticks
// back, and records what the layer reports.
class TestObserver final : public LayerObserver {
public:
    // Every request is recorded, whether or not it is answered. With auto-answer off, it returns
    // no answer and leaves the box to the layer. With auto-answer on, the modal action and a pump
    // of ready messages run first, as they would while a box is open, and the answer is always
    // IDOK.
    std::optional<int> AnswerMessageBox(const MessageBoxRequest& box) override
    {
        message_boxes.push_back(box);
        if (!auto_answer_dialogs) {
            return std::nullopt;
        }
        RunWhileDialogOpen();
        return IDOK;
    }

    // The answer is copied before the dialog's work runs, so a modal action that calls
    // SetOpenFileAnswer affects only later dialogs, not this one.
    std::optional<FileChoice> AnswerOpenFile(const OpenFileRequest& request) override
    {
        open_file_requests.push_back(request);
        if (!auto_answer_dialogs) {
            return std::nullopt;
        }
        const FileChoice answer = open_file_answer;
        RunWhileDialogOpen();
        return answer;
    }

    // Also reached from RunWhileDialogOpen, so the modal action runs for auto-answered dialogs as
    // well as for those the layer shows.
    void DialogShown() override
    {
        if (modal_action) {
            modal_action();
        }
    }

    void QueueIdle() override
    {
        if (idle_hook) {
            idle_hook();
        }
    }

    // Counts every SetTimer call, including those it makes fail, so SetTimerCalls still rises
    // while SetTimerFails is on.
    bool TimerRequested(HWND, UINT_PTR) override
    {
        ++set_timer_calls;
        return !set_timer_fails;
    }

    void TimerKillRequested(HWND, UINT_PTR) override { ++kill_timer_calls; }

    // Returning false holds back a tick whose period has passed. With manual timers on, every such
    // tick is refused, and FireTimer's due flag is what makes a timer due.
    bool TimerElapsed(HWND, UINT_PTR) override { return !manual_timers; }

    // Counts are keyed by handle and outlive the window; only replacing the observer in
    // ResetForTest clears them.
    void PaintDispatched(HWND window) override { ++paints_dispatched[window]; }

    void QuitPosted(int exit_code) override
    {
        quit_requested = true;
        quit_code = exit_code;
    }

    // Set by the tests.
    bool auto_answer_dialogs = true;
    bool manual_timers = true;
    bool set_timer_fails = false;
    std::function<void()> idle_hook;
    std::function<void()> modal_action;
    FileChoice open_file_answer;
    // Reported by the layer.
    std::vector<MessageBoxRecord> message_boxes;
    std::vector<OpenFileRecord> open_file_requests;
    std::map<HWND, int> paints_dispatched;
    int set_timer_calls = 0;
    int kill_timer_calls = 0;
    bool quit_requested = false;
    int quit_code = 0;

private:
    // What the window procedure gets while an answered dialog would be open.
    void RunWhileDialogOpen()
    {
        // The modal action goes first so that whatever it posts is dispatched by the same
        // PumpReady, before the dialog answers.
        DialogShown();
        PumpReady();
    }
};

// A single observer, created on first use. The layer keeps the address passed to SetLayerObserver,
// so ResetForTest replaces the contents by assignment rather than building a new object.
TestObserver& Controls()
{
    static TestObserver observer;
    return observer;
}

// The environment the build gives every GUI test; what is set already stays.
void SetTestEnvironment()
{
    // VEMLO_GUI_TEST_ENVIRONMENT expands to a list of NAME=value strings. The name ends at the
    // first '=', so A=b=c sets A to b=c. The final 0 keeps any variable already set.
    for (const std::string entry : {VEMLO_GUI_TEST_ENVIRONMENT}) {
        const std::size_t equals = entry.find('=');
        setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 0);
    }
}

// What GLib and the libraries on it log as warnings and errors, from any
// thread; kept apart from the observer, which only the loop's thread touches.
struct LibraryLog {
    std::mutex lock;
    std::vector<std::string> warnings;
};

LibraryLog& Library()
{
    static LibraryLog log;
    return log;
}

// Only warning, critical and error levels are recorded. The line is formatted without colour codes
// and trimmed in place by g_strstrip, which returns the same buffer that is freed below. Every
// message, recorded or not, goes on to GLib's default writer.
GLogWriterOutput RecordWarnings(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer)
{
    if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        gchar* line = g_log_writer_format_fields(level, fields, count, FALSE);
        const std::lock_guard guard(Library().lock);
        Library().warnings.emplace_back(g_strstrip(line));
        g_free(line);
    }
    return g_log_writer_default(level, fields, count, nullptr);
}

// GLib takes one writer per process, for good; kept across fork.
void RecordLibraryWarnings()
{
    // Start calls this on every run; the flag keeps later calls from setting the writer again.
    static bool installed = false;
    if (!installed) {
        g_log_set_writer_func(RecordWarnings, nullptr, nullptr);
        installed = true;
    }
}

// The size of the screen the layer shows its windows on.
ScreenSize ScreenInUse()
{
    Display* display = State().display;
    return {DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display))};
}

std::string SizeText(ScreenSize screen)
{
    return std::to_string(screen.width) + " x " + std::to_string(screen.height);
}

Menu* BarOf(HWND window)
{
    NativeWindow* native = FindWindow(window);
    return native != nullptr ? FindMenu(native->menu) : nullptr;
}

// Walks depth first, in menu order. An item whose popup resolves to a menu is not listed; its
// submenu's items are listed with that item's text as their popup. So nested items carry the
// innermost entry's text, and commands placed directly on the bar get an empty popup. The state
// keeps only the grayed, disabled and checked bits.
void CollectItems(const Menu& menu, const std::string& popup_text, std::vector<MenuItemRecord>& items)
{
    for (const MenuItem& item : menu.items) {
        if (const Menu* popup = FindMenu(item.popup)) {
            CollectItems(*popup, item.text, items);
            continue;
        }
        if ((item.flags & MF_SEPARATOR) == 0) {
            items.push_back({popup_text, item.id, item.text, item.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED)});
        }
    }
}

// Uses the same order as CollectItems, so if ids repeat, the first item in menu order wins. The
// pointer points into the menu's item list and holds only while that menu is unchanged.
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
    // Takes the first keymap entry. When there is none, the keycode stays 0 and group is not
    // written, so SimulateKey's zeroed event keeps group 0.
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    guint16 keycode = 0;
    if (gdk_keymap_get_entries_for_keyval(keymap, keyval, &keys, &count) && count > 0) {
        keycode = static_cast<guint16>(keys[0].keycode);
        *group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    return keycode;
}

} // namespace

// The environment and the log writer come first, then the private home before GTK starts. A new
// display is started only while the layer has not started, so a later call keeps its display. A
// call that gets past these steps sets the observer and the defaults again, but unlike
// ResetForTest it keeps what was recorded.
StartResult Start(std::optional<ScreenSize> screen)
{
    SetTestEnvironment();
    RecordLibraryWarnings();
    if (StartResult home = EnsurePrivateHome(); !home.Ok()) {
        return home;
    }
    if (!State().started) {
        if (StartResult display = StartDisplay(screen); !display.Ok()) {
            return display;
        }
    }
    // The server has taken a connection already, and it does not reset when
    // that one leaves (-noreset): GTK's connection needs no second try.
    int argc = 0;
    char** argv = nullptr;
    if (!StartPlatform(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        return {"GTK could not open the X display " + std::string(display != nullptr ? display : "(none)")};
    }
    // Checked only when a size was asked. A layer already running on another screen cannot move to
    // a new one, so the call fails and names both sizes.
    if (screen && ScreenInUse() != *screen) {
        return {"the layer runs on a " + SizeText(ScreenInUse()) + " screen already, not on " + SizeText(*screen)};
    }
    SetLayerObserver(&Controls());
    SetAutoAnswerDialogs(true);
    SetManualTimers(true);
    return {};
}

// Each loop removes entries until its container is empty, so ReleaseNativeWindow, KillTimer and
// DestroyMenuTree must each remove the entry they are given, or the loop never ends.
void ResetForTest()
{
    Platform& platform = State();
    while (!platform.windows.empty()) {
        ReleaseNativeWindow(*platform.windows.back());
    }
    while (!platform.timers.empty()) {
        KillTimer(platform.timers.back()->window, platform.timers.back()->id);
    }
    while (!platform.menus.empty()) {
        DestroyMenuTree(platform.menus.begin()->first);
    }
    platform.classes.clear();
    platform.posted.clear();
    platform.quit_pending = false;
    platform.quit_code = 0;
    platform.last_error = 0;
    // Comes after the KillTimer calls, which report to the observer, so the cleanup's kill counts
    // are dropped. The assignment happens in place, so the layer's pointer stays valid, and the
    // defaults come back.
    Controls() = TestObserver{};
    // Lets GTK handle the events the teardown caused before the warnings are cleared, so warnings
    // they log do not carry over into the next test.
    if (platform.started) {
        RunPendingEvents();
    }
    const std::lock_guard guard(Library().lock);
    Library().warnings.clear();
}

std::vector<std::string> LibraryWarnings()
{
    const std::lock_guard guard(Library().lock);
    return Library().warnings;
}

int PumpUntilIdle()
{
    return PumpReady();
}

bool QuitRequested()
{
    return Controls().quit_requested;
}

int QuitExitCode()
{
    return Controls().quit_code;
}

void SetIdleHook(std::function<void()> hook)
{
    Controls().idle_hook = std::move(hook);
}

void SetAutoAnswerDialogs(bool on)
{
    Controls().auto_answer_dialogs = on;
}

void SetModalAction(std::function<void()> action)
{
    Controls().modal_action = std::move(action);
}

const std::vector<MessageBoxRecord>& MessageBoxes()
{
    return Controls().message_boxes;
}

void ClearMessageBoxes()
{
    Controls().message_boxes.clear();
}

const std::vector<OpenFileRecord>& OpenFileRequests()
{
    return Controls().open_file_requests;
}

void SetOpenFileAnswer(std::optional<std::string> path)
{
    Controls().open_file_answer = std::move(path);
}

std::vector<MenuItemRecord> ListMenuItems(HWND window)
{
    std::vector<MenuItemRecord> items;
    if (const Menu* bar = BarOf(window)) {
        CollectItems(*bar, "", items);
    }
    return items;
}

// Sensitivity is read from the GTK widget, not from the item's flags. Activation emits the item's
// activate signal, as a click would.
bool ChooseMenuItem(HWND window, UINT id)
{
    const MenuItem* item = CommandItem(window, id);
    if (item == nullptr || !gtk_widget_is_sensitive(item->widget)) {
        return false;
    }
    gtk_menu_item_activate(GTK_MENU_ITEM(item->widget));
    return true;
}

std::string MenuItemLabel(HWND window, UINT id)
{
    const MenuItem* item = CommandItem(window, id);
    if (item == nullptr) {
        return "";
    }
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
    return timer != nullptr ? timer->period_ms : 0;
}

void SetManualTimers(bool on)
{
    Controls().manual_timers = on;
}

bool FireTimer(HWND window, UINT_PTR id)
{
    // Sets only the due flag; the WM_TIMER reaches the window procedure at the next pump.
    WindowTimer* timer = FindTimer(window, id);
    if (timer == nullptr) {
        return false;
    }
    timer->due = true;
    return true;
}

int SetTimerCalls()
{
    return Controls().set_timer_calls;
}

int KillTimerCalls()
{
    return Controls().kill_timer_calls;
}

void SetTimerFails(bool on)
{
    Controls().set_timer_fails = on;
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

// The map keeps counts for destroyed windows until the next reset; the FindWindow check reports 0
// for them.
int PaintsDispatched(HWND window)
{
    const auto found = Controls().paints_dispatched.find(window);
    return FindWindow(window) != nullptr && found != Controls().paints_dispatched.end() ? found->second : 0;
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
    // The event lives on the stack and is never freed, so its window is used without taking a
    // reference, unlike the heap events in EmitOnTopLevel.
    GdkEventKey event{};
    event.type = press ? GDK_KEY_PRESS : GDK_KEY_RELEASE;
    event.window = gtk_widget_get_window(native->toplevel);
    event.keyval = keyval;
    event.state = modifiers;
    event.hardware_keycode = KeycodeOf(keyval, &event.group);
    return HandleKeyEvent(*native, event);
}

namespace {

// Hands the event to the top-level window's handlers of the signal, as GTK
// does with one that arrives from the X server, and frees it.
void EmitOnTopLevel(HWND window, GdkEvent* event, const char* signal)
{
    // gdk_event_free drops a reference on the event's window, so one is taken here first. The
    // event is freed even when the handle is unknown, and the handler's result is discarded.
    NativeWindow* native = FindWindow(window);
    GdkWindow* gdk_window = native != nullptr ? gtk_widget_get_window(native->toplevel) : nullptr;
    event->any.window = gdk_window != nullptr ? GDK_WINDOW(g_object_ref(gdk_window)) : nullptr;
    event->any.send_event = TRUE;
    if (native != nullptr) {
        gboolean handled = FALSE;
        g_signal_emit_by_name(native->toplevel, signal, event, &handled);
    }
    gdk_event_free(event);
}

}

void SimulateFocusOut(HWND window)
{
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.in = FALSE;
    EmitOnTopLevel(window, event, "focus-out-event");
}

void SimulateCloseButton(HWND window)
{
    EmitOnTopLevel(window, gdk_event_new(GDK_DELETE), "delete-event");
}

void SimulateExpose(HWND window)
{
    NativeWindow* native = FindWindow(window);
    if (native == nullptr) {
        return;
    }
    // A zero width and height clear to the window's right and bottom edges, which covers the whole
    // surface, and True asks the server for Expose events. XSync waits until the server has
    // processed the request.
    XClearArea(State().display, native->surface, 0, 0, 0, 0, True);
    XSync(State().display, False);
}

} // namespace win32_testing
