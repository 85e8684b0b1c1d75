// Window timers on GLib sources. Each tick is scheduled one period after the
// previous scheduled tick, not after its dispatch, so the rate does not drift;
// missed ticks are merged into one, as a window timer's WM_TIMER is.
#include "PlatformState.h"

#include <algorithm>
#include <functional>

namespace win32_subset {

namespace {

// Keeps window and thread timers in the shared State().timers list, each driven by its own GLib
// source on the default main context. SetTimer creates or resets an entry, and Schedule attaches a
// source whose ready time is one period ahead. DispatchTimerSource then advances that time and
// marks the timer due, for FirstDueTimer to find. Unschedule drops a source, and RemoveTimers
// erases every entry left without one, so KillTimer and KillWindowTimers both end there.
constexpr UINT MINIMUM_PERIOD_MS = 10;
constexpr gint64 MICROSECONDS_PER_MS = 1000;

struct TimerSource {
    GSource base;
    WindowTimer* timer;
};

gboolean DispatchTimerSource(GSource* source, GSourceFunc, gpointer)
{
    WindowTimer* timer = reinterpret_cast<TimerSource*>(source)->timer;
    const gint64 period_us = static_cast<gint64>(timer->period_ms) * MICROSECONDS_PER_MS;
    const gint64 now = g_source_get_time(source);
    timer->next_ready_us += period_us;
    // Lands on the first period boundary strictly after now: period 10000 us, next 1000, now 35000
    // gives (34000 / 10000 + 1) * 10000 = 40000, so next becomes 41000.
    if (timer->next_ready_us <= now) {
        timer->next_ready_us += ((now - timer->next_ready_us) / period_us + 1) * period_us;
    }
    g_source_set_ready_time(source, timer->next_ready_us);
    LayerObserver* observer = State().observer;
    // An observer can refuse the tick, but the source stays scheduled either way.
    if (observer == nullptr || observer->TimerElapsed(timer->window, timer->id)) {
        timer->due = true;
    }
    return G_SOURCE_CONTINUE;
}

// Only dispatch is given; with no prepare or check, GLib wakes the source by the ready time alone.
GSourceFuncs TIMER_SOURCE_FUNCS = {nullptr, nullptr, DispatchTimerSource, nullptr, nullptr, nullptr};

void Schedule(WindowTimer& timer)
{
    timer.source = g_source_new(&TIMER_SOURCE_FUNCS, sizeof(TimerSource));
    // The timer lives in its own heap block behind a unique_ptr, so this pointer stays valid when
    // the list grows.
    reinterpret_cast<TimerSource*>(timer.source)->timer = &timer;
    g_source_set_priority(timer.source, G_PRIORITY_DEFAULT);
    timer.next_ready_us = g_get_monotonic_time() + static_cast<gint64>(timer.period_ms) * MICROSECONDS_PER_MS;
    g_source_set_ready_time(timer.source, timer.next_ready_us);
    g_source_attach(timer.source, nullptr);
}

void Unschedule(WindowTimer& timer)
{
    if (timer.source == nullptr) {
        return;
    }
    g_source_destroy(timer.source);
    g_source_unref(timer.source);
    timer.source = nullptr;
}

void RemoveTimers(const std::function<bool(const WindowTimer&)>& matches)
{
    auto& timers = State().timers;
    for (auto& timer : timers) {
        if (matches(*timer)) {
            Unschedule(*timer);
        }
    }
    // Erasing after the loop keeps the iteration valid; any entry without a source goes here.
    std::erase_if(timers, [](const auto& timer) { return timer->source == nullptr; });
}

UINT_PTR UnusedThreadTimerId()
{
    UINT_PTR id = 1;
    while (FindTimer(nullptr, id) != nullptr) {
        ++id;
    }
    return id;
}

} // namespace

WindowTimer* FindTimer(HWND window, UINT_PTR id)
{
    for (auto& timer : State().timers) {
        if (timer->window == window && timer->id == id) {
            return timer.get();
        }
    }
    return nullptr;
}

WindowTimer* FirstDueTimer()
{
    for (auto& timer : State().timers) {
        if (timer->due) {
            return timer.get();
        }
    }
    return nullptr;
}

void KillWindowTimers(HWND window)
{
    RemoveTimers([window](const WindowTimer& timer) { return timer.window == window; });
}

} // namespace win32_subset

using namespace win32_subset;

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC timer_proc)
{
    Platform& platform = State();
    if (platform.observer != nullptr && !platform.observer->TimerRequested(window, id)) {
        return 0;
    }
    if (window != nullptr && FindWindow(window) == nullptr) {
        return 0;
    }
    // A thread timer with an unknown id gets the smallest free id from 1: with 1 and 2 in use, it
    // gets 3.
    if (window == nullptr && FindTimer(nullptr, id) == nullptr) {
        id = UnusedThreadTimerId();
    }
    WindowTimer* timer = FindTimer(window, id);
    if (timer == nullptr) {
        platform.timers.push_back(std::make_unique<WindowTimer>());
        timer = platform.timers.back().get();
        timer->window = window;
        timer->id = id;
    }
    Unschedule(*timer); // setting an existing timer starts its period afresh
    // An elapse of 0 becomes 10 ms.
    timer->period_ms = std::max(elapse_ms, MINIMUM_PERIOD_MS);
    timer->procedure = timer_proc;
    timer->due = false;
    Schedule(*timer);
    return id != 0 ? id : 1;
}

BOOL KillTimer(HWND window, UINT_PTR id)
{
    if (LayerObserver* observer = State().observer) {
        // The observer hears of every request, even one for a timer that does not exist.
        observer->TimerKillRequested(window, id);
    }
    if (FindTimer(window, id) == nullptr) {
        return FALSE;
    }
    RemoveTimers([window, id](const WindowTimer& timer) { return timer.window == window && timer.id == id; });
    return TRUE;
}
