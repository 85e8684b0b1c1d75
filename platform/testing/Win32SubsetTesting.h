// Test-only controls of the Linux Win32 layer: start it inside a test
// program, drive its message loop deterministically, answer its dialogs
// without showing them, and look at menus, timers and windows. They watch
// and steer the layer through its observer (Win32SubsetObserver.h), which
// Start installs; the emulator links none of this.
//
// Typical use in a GoogleTest program linked with vemlo_platform_testing:
//
//   const win32_testing::StartResult started = win32_testing::Start();
//   if (!started.Ok()) VEMLO_SKIP_OR_FAIL(started.failure); // SkipOrFail.h
//   win32_testing::ResetForTest();
//   win32_testing::SetAutoAnswerDialogs(true);
//   HWND window = CreateWindowExA(...);
//   PostMessageA(window, WM_COMMAND, 0, 0);
//   win32_testing::PumpUntilIdle();
//   EXPECT_EQ(win32_testing::MessageBoxes().size(), 1u);
#pragma once

#include "Win32Subset.h"
#include "Win32SubsetObserver.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace win32_testing {

// The size of an X server's screen.
struct ScreenSize {
    int width;
    int height;
    bool operator==(const ScreenSize&) const = default;
};

// The screen of a private X server unless a test asks for another.
inline constexpr ScreenSize STANDARD_SCREEN{1280, 1024};

// What a step of the start came to: done, or why not, in one line for the
// test's output.
struct StartResult {
    std::string failure; // empty when it was done
    bool Ok() const { return failure.empty(); }
};

// Gives the program an X display of its own: a private Xvfb, stopped when the
// process that started it ends, so that windows of other programs on a shared
// server (tests running in parallel) never cover its windows, uncover them
// (an Expose, so a paint the test did not cause) or stand in front of pixels
// it reads. Without a screen size, the program's server whatever its size, or
// a new one of the standard size; with one, the program's server when its
// screen has that size, else a new one. Never another server (DISPLAY as it
// was): without Xvfb it fails, saying why (not installed, ended before it
// reported its display, did not report it in time, refused connections); a
// server that did not come up is stopped. Does not touch GTK, so a program
// may call it before forking: the children then share its server, and a child
// may still start one of its own with another size.
StartResult StartDisplay(std::optional<ScreenSize> screen = std::nullopt);

// Gives the program a home of its own, once: points HOME and the XDG data,
// config, state, cache and runtime folders at a temporary folder and folders
// in it, so that what GTK, GLib, fontconfig and Mesa keep for the user
// (recently used files, settings, shader caches) lands there and not in the
// home of whoever runs the tests. The folder is removed when the process that
// made it ends; its children share it. Call it before GTK starts. Fails,
// saying why, when no home can be made.
StartResult EnsurePrivateHome();

// Gives the program the environment of GUI tests, a home of its own (see
// EnsurePrivateHome) and a display (see StartDisplay), then initialises the
// layer as main() does. Safe to call more than once. Fails, saying why, when
// the home, the display (of the given screen size) or the layer's start
// cannot be had: the test then fails, or skips where skips are allowed (see
// SkipOrFail.h). Sets the test defaults (see ResetForTest).
StartResult Start(std::optional<ScreenSize> screen = std::nullopt);

// What GLib, GTK and the libraries on GLib have logged at the levels of a
// warning, a critical error or an error since Start or the last reset, one
// formatted line each; they still reach standard error as well.
std::vector<std::string> LibraryWarnings();

// Forgets what an earlier test left behind: destroys remaining windows
// (without sending them messages), menus, window classes, timers, queued
// messages, a posted quit, recorded dialogs, library warnings, counters,
// answers and hooks.
// Then sets the test defaults: dialogs answered automatically, manual timers.
void ResetForTest();

// Runs pending GTK events and dispatches every message that is ready (posted
// messages, paints, due timers) until none is left. A WM_QUIT stops the pump
// and stays pending for GetMessageA; see QuitRequested. Returns the number of
// messages dispatched.
int PumpUntilIdle();

// Whether PostQuitMessage has been called since the last reset (the quit may
// already have been taken by GetMessageA), and with which exit code.
bool QuitRequested();
int QuitExitCode();

// Called by GetMessageA each time its queue runs dry, before it waits. A test
// that runs WinMain in-process uses it to act step by step; it must at last
// post WM_CLOSE or quit, or GetMessageA waits for ever. Empty function: none.
void SetIdleHook(std::function<void()> hook);

// ---- Dialogs ----
// With auto-answer on, MessageBoxA and GetOpenFileNameA show nothing: they
// record the request, run the modal action (if any) and the modal message
// loop until idle, and answer at once (IDOK; the open-file answer below).
void SetAutoAnswerDialogs(bool on);

// Runs inside every modal dialog (auto-answered or real) while it is open,
// before the dialog's own loop dispatches what is queued: post WM_TIMER,
// WM_COMMAND or keys here to see what the window procedure does meanwhile.
void SetModalAction(std::function<void()> action);

using MessageBoxRecord = win32_subset::MessageBoxRequest;
const std::vector<MessageBoxRecord>& MessageBoxes();
void ClearMessageBoxes();

using OpenFileRecord = win32_subset::OpenFileRequest;
const std::vector<OpenFileRecord>& OpenFileRequests();

// The answer of the next auto-answered GetOpenFileNameA calls: a path, or
// nullopt for a cancelled dialog (the default).
void SetOpenFileAnswer(std::optional<std::string> path);

// ---- Menus ----
struct MenuItemRecord {
    std::string popup; // text of the menu-bar entry that holds the item
    UINT id;
    std::string text;  // as given to AppendMenuA / ModifyMenuA
    UINT state;        // as GetMenuState reports it
};
// Every command item of the window's menu bar, in menu order.
std::vector<MenuItemRecord> ListMenuItems(HWND window);

// Chooses the item with this id as a user would (through the GTK menu item):
// false, and nothing posted, when it does not exist or is disabled.
bool ChooseMenuItem(HWND window, UINT id);

// The text that GTK shows for the item ("&" turned into "_").
std::string MenuItemLabel(HWND window, UINT id);

// ---- Timers ----
bool TimerRunning(HWND window, UINT_PTR id);
UINT TimerPeriod(HWND window, UINT_PTR id);
// While on, timers tick only through FireTimer, never by themselves, so that
// a test decides when frames run. On after Start and ResetForTest.
void SetManualTimers(bool on);
// Makes the timer due now, as if its period had passed (no waiting in tests).
bool FireTimer(HWND window, UINT_PTR id);
int SetTimerCalls();
int KillTimerCalls();
// While on, SetTimer fails (returns 0) and starts nothing.
void SetTimerFails(bool on);

// ---- Windows and input ----
// The windows that exist now, in the order of their creation.
std::vector<HWND> Windows();
// Whether a WM_PAINT is pending for the window. PumpUntilIdle dispatches
// pending paints, so after it this is false; see PaintsDispatched.
bool NeedsPaint(HWND window);
// How many WM_PAINT messages DispatchMessageA or UpdateWindow has given the
// window procedure of this window since it was created.
int PaintsDispatched(HWND window);
// Whether the user can resize the top-level window.
bool IsResizable(HWND window);
// The title that GTK shows on the top-level window.
std::string ShownTitle(HWND window);
// Feeds a key event through the layer's key handling, as if the key with
// this GDK keyval were pressed or released with the given GDK modifier mask.
// Returns whether the layer took the key (false when passed on to GTK).
bool SimulateKey(HWND window, unsigned keyval, bool press, unsigned modifiers = 0);
// The top-level window losing the keyboard focus to another window.
void SimulateFocusOut(HWND window);
// The title bar's close button.
void SimulateCloseButton(HWND window);
// An X Expose event on the drawing surface (as after being uncovered).
void SimulateExpose(HWND window);

} // namespace win32_testing
