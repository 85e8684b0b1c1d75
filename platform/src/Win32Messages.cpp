// The message queue and loop: posted messages, the quit request, paints and
// timer ticks, handed out in that order as Windows does.
#include "PlatformState.h"

namespace win32_subset {

namespace {

// Bounds one round of pending GTK work, in case a source stays ready.
constexpr int MAX_PENDING_EVENTS = 1000;
// Caps the messages one PumpReady call dispatches, so handlers that keep posting cannot hold it
// for ever.
constexpr int MAX_MESSAGES_PER_PUMP = 100000;

DWORD MessageTime()
{
    // Milliseconds from GLib's monotonic clock, cut to 32 bits, so the value wraps about every
    // 49.7 days.
    return static_cast<DWORD>(g_get_monotonic_time() / 1000);
}

MSG MakeMessage(HWND window, UINT message, WPARAM w_param, LPARAM l_param)
{
    // The cursor position is always reported as 0,0.
    return MSG{window, message, w_param, l_param, MessageTime(), POINT{0, 0}};
}

NativeWindow* FirstWindowNeedingPaint()
{
    for (auto& window : State().windows) {
        // Windows being destroyed are skipped so that no paint reaches them; earlier windows in
        // the list are painted first.
        if (window->needs_paint && !window->destroying) {
            return window.get();
        }
    }
    return nullptr;
}

} // namespace

void RunPendingEvents()
{
    // Runs GTK's ready sources without blocking, so GTK signal handlers can post messages before
    // the queue is read.
    for (int i = 0; i < MAX_PENDING_EVENTS && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

// Order of priority: posted messages, then the quit request, then one paint, then one due timer;
// paints and timers are not queued but found afresh on each call.
bool FetchMessage(MSG* msg)
{
    Platform& platform = State();
    RunPendingEvents();
    if (!platform.posted.empty()) {
        *msg = platform.posted.front();
        platform.posted.pop_front();
        return true;
    }
    // Quit is delivered once, and only after the posted queue is empty, so messages posted before
    // PostQuitMessage still run.
    if (platform.quit_pending) {
        platform.quit_pending = false;
        *msg = MakeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(platform.quit_code), 0);
        return true;
    }
    if (NativeWindow* window = FirstWindowNeedingPaint()) {
        *msg = MakeMessage(window->handle, WM_PAINT, 0, 0);
        return true;
    }
    if (WindowTimer* timer = FirstDueTimer()) {
        timer->due = false;
        *msg = MakeMessage(timer->window, WM_TIMER, timer->id, reinterpret_cast<LPARAM>(timer->procedure));
        return true;
    }
    return false;
}

void WaitForEvents()
{
    g_main_context_iteration(nullptr, TRUE);
}

int PumpReady()
{
    int dispatched = 0;
    MSG msg;
    while (dispatched < MAX_MESSAGES_PER_PUMP && FetchMessage(&msg)) {
        if (msg.message == WM_QUIT) {
            // The quit request is set again, so the caller's own GetMessageA loop also receives
            // WM_QUIT.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        DispatchMessageA(&msg);
        ++dispatched;
    }
    return dispatched;
}

// done is read through a reference and is set by a handler during DispatchMessageA, which ends the
// loop after that message.
void RunModalLoop(const bool& done)
{
    MSG msg;
    while (!done) {
        if (!FetchMessage(&msg)) {
            WaitForEvents();
            continue;
        }
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam)); // for the outer loop
            return;
        }
        DispatchMessageA(&msg);
    }
}

} // namespace win32_subset

using namespace win32_subset;

BOOL GetMessageA(LPMSG msg, HWND, UINT, UINT)
{
    if (msg == nullptr) {
        return -1;
    }
    // When nothing is ready, the observer gets one chance to queue idle work before the thread
    // blocks in WaitForEvents.
    while (!FetchMessage(msg)) {
        if (LayerObserver* observer = State().observer) {
            observer->QueueIdle();
            if (FetchMessage(msg)) {
                break;
            }
        }
        WaitForEvents();
    }
    // FALSE only for WM_QUIT, which ends the usual while (GetMessageA(...)) loop; -1 only for a
    // null msg.
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg)
{
    // Characters (WM_CHAR) are not produced: nothing here reads them.
    return msg != nullptr && (msg->message == WM_KEYDOWN || msg->message == WM_KEYUP) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* msg)
{
    if (msg == nullptr) {
        return 0;
    }
    // A timer with a procedure bypasses the window procedure and is called even when its window is
    // not found.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        auto procedure = reinterpret_cast<TIMERPROC>(msg->lParam);
        procedure(msg->hwnd, WM_TIMER, msg->wParam, MessageTime());
        return 0;
    }
    NativeWindow* window = FindWindow(msg->hwnd);
    if (window == nullptr) {
        return 0;
    }
    if (msg->message == WM_PAINT) {
        // Paint goes through SendPaint rather than straight to the window procedure.
        return SendPaint(*window);
    }
    return window->procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM w_param, LPARAM l_param)
{
    // A null window is accepted as a message for the thread; an unknown non-null window is
    // refused.
    if (window != nullptr && FindWindow(window) == nullptr) {
        return FALSE;
    }
    State().posted.push_back(MakeMessage(window, message, w_param, l_param));
    // Wakes a thread blocked in WaitForEvents so that it reads the new message.
    g_main_context_wakeup(nullptr);
    return TRUE;
}

LRESULT SendMessageA(HWND handle, UINT message, WPARAM w_param, LPARAM l_param)
{
    NativeWindow* window = FindWindow(handle);
    if (window == nullptr) {
        return 0;
    }
    return window->procedure(handle, message, w_param, l_param);
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_CLOSE:
        // By default WM_CLOSE destroys the window.
        DestroyWindow(window);
        return 0;
    case WM_PAINT:
        ValidateRect(window, nullptr);
        return 0;
    default:
        return 0;
    }
}

void PostQuitMessage(int exit_code)
{
    Platform& platform = State();
    // Only a flag and a code are stored; FetchMessage turns them into WM_QUIT once the posted
    // queue is empty, and a later call replaces the code.
    platform.quit_pending = true;
    platform.quit_code = exit_code;
    g_main_context_wakeup(nullptr);
    if (LayerObserver* observer = platform.observer) {
        observer->QuitPosted(exit_code);
    }
}
