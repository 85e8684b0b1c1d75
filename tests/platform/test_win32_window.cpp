// Windows, the message loop, timers, menus, keys and dialogs of the Linux
// Win32 layer, driven in-process on an X display of the program's own.
// GoogleTest comes before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include "SkipOrFail.h"
#include "Win32Subset.h"
#include "Win32SubsetTesting.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace wt = win32_testing;

// A test that waits for what never comes (a message, a timer's tick) ends
// after this long, saying so, rather than at CTest's time limit.
constexpr unsigned WATCHDOG_SECONDS = 30;
// Built before any test runs, so that ReportHang, a signal handler, calls only write and _exit,
// both async-signal-safe. Building the string inside the handler would allocate.
const std::string HANG_MESSAGE =
    "the test did not finish within " + std::to_string(WATCHDOG_SECONDS) + " s: it waits for what never comes\n";

// SIGALRM handler armed by SetUp. It ends the process at once with code 1 after the message, or 2
// if the message could not be written.
void ReportHang(int)
{
    const ssize_t written = write(STDERR_FILENO, HANG_MESSAGE.data(), HANG_MESSAGE.size());
    _exit(written >= 0 ? 1 : 2);
}

// One call of the window procedure, kept in the order the calls came.
struct Received {
    HWND window;
    UINT message;
    WPARAM w_param;
    LPARAM l_param;
};

// Shared by every window of "TestClass". SetUp clears both, so that one test's log and reaction
// never reach the next.
std::vector<Received> received;
std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> reaction;

// Records each message before anything else, so a message is logged even when the reaction refuses
// it (for example WM_CREATE answered with -1). Without a reaction the default procedure answers.
LRESULT RecordingProcedure(HWND window, UINT message, WPARAM w_param, LPARAM l_param)
{
    received.push_back({window, message, w_param, l_param});
    if (reaction) {
        return reaction(window, message, w_param, l_param);
    }
    return DefWindowProcA(window, message, w_param, l_param);
}

// Returns the matching codes themselves; the tests use only the size, as a count of that kind of
// message.
std::vector<UINT> MessagesOf(UINT kind)
{
    std::vector<UINT> found;
    for (const Received& r : received) {
        if (r.message == kind) {
            found.push_back(r.message);
        }
    }
    return found;
}

class Win32Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without a display of the program's own the test is skipped or failed with the reason,
        // before the watchdog is armed.
        const wt::StartResult started = wt::Start();
        if (!started.Ok()) {
            VEMLO_SKIP_OR_FAIL(started.failure);
        }
        std::signal(SIGALRM, ReportHang);
        // The watchdog runs for the whole test; TearDown cancels it with alarm(0).
        alarm(WATCHDOG_SECONDS);
        wt::ResetForTest();
        received.clear();
        reaction = nullptr;
        WNDCLASSEXA window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.style = CS_HREDRAW | CS_VREDRAW;
        window_class.lpfnWndProc = RecordingProcedure;
        window_class.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
        window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        window_class.lpszClassName = "TestClass";
        // Registration follows ResetForTest, and every SetUp asserts it succeeds, while a name
        // already registered is refused (RegisteringAClassTwiceFails).
        ASSERT_NE(RegisterClassExA(&window_class), 0);
    }

    void TearDown() override
    {
        // Cleared before the reset. Reactions capture the test body's locals by reference, which
        // are gone by now, and any message delivered during the reset would call them.
        reaction = nullptr;
        // Any warning GLib or GTK logged during the test fails it.
        EXPECT_EQ(wt::LibraryWarnings(), std::vector<std::string>{}) << "GLib or GTK complained";
        wt::ResetForTest();
        alarm(0);
    }

    // Caption, system menu and minimize box but no sizing frame, so the window is not resizable
    // (checked below). The default size is 480×432.
    static HWND MakeWindow(int width = 480, int height = 432)
    {
        return CreateWindowExA(0, "TestClass", "Vemlo", WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, CW_USEDEFAULT,
                               CW_USEDEFAULT, width, height, nullptr, nullptr, nullptr, nullptr);
    }

    // Takes the next message as the application's loop would.
    static MSG Next()
    {
        MSG msg{};
        GetMessageA(&msg, nullptr, 0, 0);
        return msg;
    }
};

TEST_F(Win32Window, CreationSendsWmCreateWithAnExistingSurfaceOfTheClientSize)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XWindowAttributes attributes{};
    Status surface_found = 0;
    // XGetWindowAttributes on a connection of the test's own shows that the X window already
    // exists on the server during WM_CREATE. The HWND doubles as its X window id.
    reaction = [&](HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
        if (message == WM_CREATE) {
            surface_found = XGetWindowAttributes(display, reinterpret_cast<::Window>(window), &attributes);
        }
        return DefWindowProcA(window, message, w_param, l_param);
    };
    RECT rect{0, 0, 480, 432};
    // With this style and a menu, the adjusted rectangle stays 480×432, so the size passed to
    // CreateWindowExA is the client size itself.
    EXPECT_TRUE(AdjustWindowRectEx(&rect, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, TRUE, 0));
    EXPECT_EQ(rect.right - rect.left, 480);
    EXPECT_EQ(rect.bottom - rect.top, 432);

    const HWND window = MakeWindow(rect.right - rect.left, rect.bottom - rect.top);
    ASSERT_NE(window, nullptr);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front().message, static_cast<UINT>(WM_CREATE));
    EXPECT_NE(surface_found, 0);
    EXPECT_EQ(attributes.width, 480);
    EXPECT_EQ(attributes.height, 432);
    RECT client{};
    EXPECT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 480);
    EXPECT_EQ(client.bottom, 432);
    EXPECT_FALSE(wt::IsResizable(window));
    XCloseDisplay(display);
}

TEST_F(Win32Window, CreationFailsForUnknownClassRefusedCreateOrDestroyInsideCreate)
{
    // Three ways creation must return nullptr: an unregistered class, WM_CREATE answered with -1,
    // and a DestroyWindow inside WM_CREATE.
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "x", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);

    reaction = [](HWND window, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
        return message == WM_CREATE ? -1 : DefWindowProcA(window, message, w_param, l_param);
    };
    EXPECT_EQ(MakeWindow(), nullptr);
    // The refused creation still sends exactly one WM_DESTROY.
    EXPECT_EQ(MessagesOf(WM_DESTROY).size(), 1u);

    received.clear();
    reaction = [](HWND window, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
        if (message == WM_CREATE) {
            EXPECT_TRUE(DestroyWindow(window));
            EXPECT_FALSE(IsWindow(window));
            return 0;
        }
        return DefWindowProcA(window, message, w_param, l_param);
    };
    // The window destroyed from inside WM_CREATE gets one WM_DESTROY, not a second one from the
    // aborted creation.
    EXPECT_EQ(MakeWindow(), nullptr);
    EXPECT_EQ(MessagesOf(WM_DESTROY).size(), 1u);
}

TEST_F(Win32Window, RegisteringAClassTwiceFails)
{
    WNDCLASSEXA window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = RecordingProcedure;
    window_class.lpszClassName = "TestClass";
    // SetUp already registered "TestClass". A new name with cbSize 0 is refused too, so the size
    // field is checked.
    EXPECT_EQ(RegisterClassExA(&window_class), 0);
    window_class.lpszClassName = "Other";
    window_class.cbSize = 0;
    EXPECT_EQ(RegisterClassExA(&window_class), 0);
}

// What GTK, GLib, fontconfig and Mesa keep for the user (recently used
// files, settings, shader caches) goes into a home of the test program's own,
// never into the home of whoever runs the tests.
TEST_F(Win32Window, TestsRunInAHomeOfTheirOwn)
{
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    const passwd* user = getpwuid(getuid());
    ASSERT_NE(user, nullptr);
    std::error_code error;
    // The error_code overload makes a path that does not exist compare unequal instead of
    // throwing.
    EXPECT_FALSE(std::filesystem::equivalent(home, user->pw_dir, error)) << home;
    const std::pair<const char*, std::string> folders[] = {
        {"HOME", g_get_home_dir()},
        {"XDG_DATA_HOME", g_get_user_data_dir()},
        {"XDG_CONFIG_HOME", g_get_user_config_dir()},
        {"XDG_STATE_HOME", g_get_user_state_dir()},
        {"XDG_CACHE_HOME", g_get_user_cache_dir()},
        {"XDG_RUNTIME_DIR", g_get_user_runtime_dir()},
    };
    for (const auto& [variable, glib_folder] : folders) {
        SCOPED_TRACE(variable);
        const char* value = std::getenv(variable);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(glib_folder, value);
        EXPECT_TRUE(std::filesystem::is_directory(value));
        // rfind(home, 0) == 0 is a prefix test: each folder must lie under HOME.
        EXPECT_EQ(std::string(value).rfind(home, 0), 0u) << value << " lies outside " << home;
    }
}

TEST_F(Win32Window, MessagesComePostedThenQuitThenPaintThenTimer)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // Creation's own messages are pumped away first, so that only what follows is queued.
    wt::PumpUntilIdle();
    // The timer tick and the invalidation come before the quit and the post. The order checked
    // below is still: the posted command, then WM_QUIT (GetMessageA returns FALSE with the exit
    // code 3 in wParam), then the paint, then the timer.
    ASSERT_NE(SetTimer(window, 1, 14, nullptr), 0u);
    wt::FireTimer(window, 1);
    InvalidateRect(window, nullptr, FALSE);
    PostQuitMessage(3);
    PostMessageA(window, WM_COMMAND, 6, 0);

    MSG msg{};
    EXPECT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(LOWORD(msg.wParam), 6);
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(msg.wParam, 3u);
    EXPECT_TRUE(wt::QuitRequested());
    msg = Next();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT));
    // Dispatching the paint handles the pending invalidation (as
    // EachInvalidationGivesOnePaintOnceDispatched checks), so the next message is the timer and
    // not the same paint again.
    DispatchMessageA(&msg);
    msg = Next();
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(msg.wParam, 1u);
    EXPECT_EQ(msg.hwnd, window);
}

TEST_F(Win32Window, ShowWindowReturnsWithTheShowingExposedSoUpdateWindowPaintsItOnce)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    for (const char* showing : {"first showing", "showing again after hiding"}) {
        SCOPED_TRACE(showing);
        wt::PumpUntilIdle();
        received.clear();
        // ShowWindow returns the previous visibility: FALSE here, since the window is hidden, and
        // TRUE from the SW_HIDE call, since it was shown.
        EXPECT_FALSE(ShowWindow(window, SW_SHOW));
        EXPECT_TRUE(wt::NeedsPaint(window));
        // Right after ShowWindow the window already needs painting, so UpdateWindow sends exactly
        // one WM_PAINT at once. The loop repeats this after hiding.
        EXPECT_TRUE(UpdateWindow(window));
        EXPECT_EQ(MessagesOf(WM_PAINT).size(), 1u);

        // Whatever the server still had to say about the showing is queued now.
        gdk_display_sync(gdk_display_get_default());
        wt::PumpUntilIdle();
        EXPECT_EQ(MessagesOf(WM_PAINT).size(), 1u) << "an Expose of the showing came after ShowWindow";
        EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    }
}

TEST_F(Win32Window, EachInvalidationGivesOnePaintOnceDispatched)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    wt::PumpUntilIdle();
    received.clear();

    // Two invalidations before pumping make one WM_PAINT. PaintsDispatched goes up by exactly 1,
    // and the window no longer needs painting.
    InvalidateRect(window, nullptr, FALSE);
    InvalidateRect(window, nullptr, FALSE);
    EXPECT_TRUE(wt::NeedsPaint(window));
    const int paints_before = wt::PaintsDispatched(window);
    wt::PumpUntilIdle();
    EXPECT_EQ(MessagesOf(WM_PAINT).size(), 1u);
    EXPECT_EQ(wt::PaintsDispatched(window), paints_before + 1);
    EXPECT_FALSE(wt::NeedsPaint(window));

    received.clear();
    // An Expose from the server likewise makes exactly one paint.
    wt::SimulateExpose(window);
    wt::PumpUntilIdle();
    EXPECT_EQ(MessagesOf(WM_PAINT).size(), 1u);
}

TEST_F(Win32Window, TimerTicksAreCoalescedAndStopWhenKilled)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    wt::PumpUntilIdle();
    received.clear();

    EXPECT_EQ(SetTimer(window, 1, 14, nullptr), 1u);
    EXPECT_TRUE(wt::TimerRunning(window, 1));
    EXPECT_EQ(wt::TimerPeriod(window, 1), 14u);
    // Two manual ticks before the queue is pumped make one WM_TIMER.
    wt::FireTimer(window, 1);
    wt::FireTimer(window, 1);
    wt::PumpUntilIdle();
    EXPECT_EQ(MessagesOf(WM_TIMER).size(), 1u);

    wt::FireTimer(window, 1);
    // A tick fired just before KillTimer is dropped, and a second KillTimer fails. Both KillTimer
    // calls are counted, hence 2.
    EXPECT_TRUE(KillTimer(window, 1));
    EXPECT_FALSE(KillTimer(window, 1));
    wt::PumpUntilIdle();
    EXPECT_EQ(MessagesOf(WM_TIMER).size(), 1u);
    EXPECT_FALSE(wt::TimerRunning(window, 1));
    EXPECT_EQ(wt::SetTimerCalls(), 1);
    EXPECT_EQ(wt::KillTimerCalls(), 2);

    // With SetTimer made to fail, it returns 0 and starts nothing. A handle that is no window also
    // gets 0.
    wt::SetTimerFails(true);
    EXPECT_EQ(SetTimer(window, 1, 14, nullptr), 0u);
    EXPECT_FALSE(wt::TimerRunning(window, 1));
    EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(std::uintptr_t{12345}), 1, 14, nullptr), 0u);
}

TEST_F(Win32Window, ARealTimerWakesTheBlockedLoop)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    wt::PumpUntilIdle();
    // Here the 14 ms timer is real, and GetMessageA, blocked with nothing queued, must wake for
    // its tick. Other messages met on the way are dispatched; a loop that never wakes ends by the
    // watchdog.
    wt::SetManualTimers(false);
    ASSERT_EQ(SetTimer(window, 1, 14, nullptr), 1u);
    MSG msg = Next();
    while (msg.message != WM_TIMER) {
        DispatchMessageA(&msg);
        msg = Next();
    }
    EXPECT_EQ(msg.hwnd, window);
    EXPECT_EQ(msg.wParam, 1u);
}

TEST_F(Win32Window, CloseButtonAndTerminationSignalsBecomeWmClose)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    wt::PumpUntilIdle();
    received.clear();
    wt::SimulateCloseButton(window);
    wt::PumpUntilIdle();
    EXPECT_EQ(MessagesOf(WM_CLOSE).size(), 1u);
    EXPECT_FALSE(IsWindow(window)); // DefWindowProcA destroys on WM_CLOSE
    EXPECT_EQ(MessagesOf(WM_DESTROY).size(), 1u);

    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int signal_number : signals) {
        // WM_CLOSE is swallowed, so the window survives. Each signal must reach the loop as
        // WM_CLOSE for that window instead of ending the process.
        reaction = [](HWND w, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
            return message == WM_CLOSE ? 0 : DefWindowProcA(w, message, w_param, l_param);
        };
        const HWND target = MakeWindow();
        ASSERT_NE(target, nullptr);
        wt::PumpUntilIdle();
        std::raise(signal_number);
        const MSG msg = Next();
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_CLOSE)) << signal_number;
        EXPECT_EQ(msg.hwnd, target);
        // Each round destroys its window, so the next signal's WM_CLOSE has only one target.
        DestroyWindow(target);
    }
}

TEST_F(Win32Window, DestroyWindowSendsWmDestroyOnceAndDropsItsMessages)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // Inside WM_DESTROY the window still counts as a window, but a nested DestroyWindow fails. The
    // quit posted here is what GetMessageA returns below.
    reaction = [](HWND w, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
        if (message == WM_DESTROY) {
            EXPECT_TRUE(IsWindow(w)); // still usable while it is being destroyed
            EXPECT_FALSE(DestroyWindow(w));
            PostQuitMessage(0);
        }
        return DefWindowProcA(w, message, w_param, l_param);
    };
    // The running timer and the posted command must both go with the window: the timer stops, and
    // the command is dropped, so the first message taken is WM_QUIT.
    SetTimer(window, 1, 14, nullptr);
    PostMessageA(window, WM_COMMAND, 1, 0);
    EXPECT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_FALSE(wt::TimerRunning(window, 1));
    EXPECT_EQ(MessagesOf(WM_DESTROY).size(), 1u);
    MSG msg{};
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
    // Posting to a destroyed window fails.
    EXPECT_FALSE(PostMessageA(window, WM_COMMAND, 1, 0));
}

TEST_F(Win32Window, WindowTextRoundTripsAndIsCutToTheBuffer)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    char text[64] = {};
    // Lengths count no terminator: "Vemlo" is 5 and "Vemlo [TETRIS]" is 14.
    EXPECT_EQ(GetWindowTextA(window, text, sizeof(text)), 5);
    EXPECT_STREQ(text, "Vemlo");
    EXPECT_TRUE(SetWindowTextA(window, "Vemlo [TETRIS]"));
    EXPECT_EQ(GetWindowTextA(window, text, sizeof(text)), 14);
    EXPECT_STREQ(text, "Vemlo [TETRIS]");
    char small[6];
    // A 6-byte buffer holds the 5 characters and the terminator, so the title just fits.
    EXPECT_EQ(GetWindowTextA(window, small, sizeof(small)), 5);
    EXPECT_STREQ(small, "Vemlo");
    // A null window gives 0 and empties the buffer.
    EXPECT_EQ(GetWindowTextA(nullptr, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
}

// Cartridge titles may hold bytes above 0x7F (the colour flag at 0x143):
// GTK is given valid UTF-8, the window keeps the bytes it was given.
TEST_F(Win32Window, TextThatIsNotUtf8IsShownWithReplacementCharacters)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    const char* raw = "Vemlo [POKEMON\xC0]";
    EXPECT_TRUE(SetWindowTextA(window, raw));
    // \xC0 alone is not valid UTF-8, so GTK is shown EF BF BD, the UTF-8 of U+FFFD, the
    // replacement character. GetWindowTextA still returns the raw bytes.
    EXPECT_EQ(wt::ShownTitle(window), "Vemlo [POKEMON\xEF\xBF\xBD]");
    char text[64] = {};
    GetWindowTextA(window, text, sizeof(text));
    EXPECT_STREQ(text, raw);

    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "File");
    AppendMenuA(file, MF_STRING, 7, "Load \x80");
    SetMenu(window, bar);
    // Menu labels follow the same rule.
    EXPECT_EQ(wt::MenuItemLabel(window, 7), "Load \xEF\xBF\xBD");
}

// A GDK keyval and modifier state, and the virtual-key code the window must get in wParam.
struct KeyCase {
    unsigned keyval;
    unsigned modifiers;
    WPARAM virtual_key;
};

TEST_F(Win32Window, KeysArriveAsUnshiftedVirtualKeys)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // Shifted and Caps-Locked letters give the same upper-case virtual key as plain ones. Keypad
    // Enter gives VK_RETURN like Return.
    const KeyCase cases[] = {
        {GDK_KEY_a, 0, 'A'},
        {GDK_KEY_A, GDK_SHIFT_MASK, 'A'},
        {GDK_KEY_s, GDK_LOCK_MASK, 'S'},
        {GDK_KEY_b, 0, 'B'},
        {GDK_KEY_Return, 0, VK_RETURN},
        {GDK_KEY_KP_Enter, 0, VK_RETURN},
        {GDK_KEY_space, 0, VK_SPACE},
        {GDK_KEY_Left, 0, VK_LEFT},
        {GDK_KEY_Up, 0, VK_UP},
        {GDK_KEY_Right, 0, VK_RIGHT},
        {GDK_KEY_Down, 0, VK_DOWN},
    };
    for (const KeyCase& c : cases) {
        wt::PumpUntilIdle();
        received.clear();
        // SimulateKey returns true when the window takes the key. Each press and release must give
        // exactly WM_KEYDOWN then WM_KEYUP.
        EXPECT_TRUE(wt::SimulateKey(window, c.keyval, true, c.modifiers));
        EXPECT_TRUE(wt::SimulateKey(window, c.keyval, false, c.modifiers));
        wt::PumpUntilIdle();
        ASSERT_EQ(received.size(), 2u) << c.keyval;
        EXPECT_EQ(received[0].message, static_cast<UINT>(WM_KEYDOWN));
        EXPECT_EQ(received[0].w_param, c.virtual_key) << c.keyval;
        // Bit 30 of lParam, the previous key state, is clear on a first press.
        EXPECT_EQ(received[0].l_param & (LPARAM{1} << 30), 0);
        EXPECT_EQ(received[1].message, static_cast<UINT>(WM_KEYUP));
        EXPECT_EQ(received[1].w_param, c.virtual_key);
    }
}

TEST_F(Win32Window, AutoRepeatIsARepeatedKeyDownWithThePreviousStateBit)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    wt::PumpUntilIdle();
    received.clear();
    // A second press with no release between is an auto-repeat: WM_KEYDOWN again, now with bit 30
    // set. The WM_KEYUP has bit 31 set.
    wt::SimulateKey(window, GDK_KEY_Right, true);
    wt::SimulateKey(window, GDK_KEY_Right, true);
    wt::SimulateKey(window, GDK_KEY_Right, false);
    wt::PumpUntilIdle();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[1].message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(received[1].w_param, static_cast<WPARAM>(VK_RIGHT));
    EXPECT_EQ(received[0].l_param & (LPARAM{1} << 30), 0);
    EXPECT_NE(received[1].l_param & (LPARAM{1} << 30), 0);
    EXPECT_NE(received[2].l_param & (LPARAM{1} << 31), 0);
}

TEST_F(Win32Window, MenuKeysAreLeftToTheMenuBar)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    wt::PumpUntilIdle();
    received.clear();
    // F10, Alt+q, Alt alone and a dead key are each not taken (false), and no message reaches the
    // window.
    EXPECT_FALSE(wt::SimulateKey(window, GDK_KEY_F10, true));
    EXPECT_FALSE(wt::SimulateKey(window, GDK_KEY_q, true, GDK_MOD1_MASK));
    EXPECT_FALSE(wt::SimulateKey(window, GDK_KEY_Alt_L, true));
    EXPECT_FALSE(wt::SimulateKey(window, GDK_KEY_dead_acute, true));
    wt::PumpUntilIdle();
    EXPECT_TRUE(received.empty());
}

// A key's press ends in a key-up message however it is let go: with Alt held
// (WM_SYSKEYUP, and the event goes on to the menu bar), or in another window
// (the window learns it lost the focus).
TEST_F(Win32Window, KeysLetGoOutsideTheWindowEndTheirPress)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    wt::PumpUntilIdle();
    received.clear();
    wt::SimulateKey(window, GDK_KEY_Right, true);
    // A release with Alt held becomes WM_SYSKEYUP with bit 31 set. It returns false, so the event
    // goes on to the menu bar.
    EXPECT_FALSE(wt::SimulateKey(window, GDK_KEY_Right, false, GDK_MOD1_MASK));
    wt::SimulateKey(window, GDK_KEY_Right, true);
    // The second press ends by focus out. The four messages are WM_KEYDOWN, WM_SYSKEYUP,
    // WM_KEYDOWN and WM_KILLFOCUS.
    wt::SimulateFocusOut(window);
    wt::PumpUntilIdle();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1].message, static_cast<UINT>(WM_SYSKEYUP));
    EXPECT_EQ(received[1].w_param, static_cast<WPARAM>(VK_RIGHT));
    EXPECT_NE(received[1].l_param & (LPARAM{1} << 31), 0);
    EXPECT_EQ(received[3].message, static_cast<UINT>(WM_KILLFOCUS));

    received.clear();
    // With no press pending, a release gives no message at all.
    EXPECT_FALSE(wt::SimulateKey(window, GDK_KEY_Right, false, GDK_MOD1_MASK)) << "no press to end";
    wt::PumpUntilIdle();
    EXPECT_TRUE(received.empty());
}

// A window with a bar of two popups: File holds ids 0 to 5, and Help holds id 6.
class Win32Menu : public Win32Window {
protected:
    void SetUp() override
    {
        Win32Window::SetUp();
        // Without a display the base SetUp skipped the test, and building the menu would fail.
        if (IsSkipped()) {
            return;
        }
        window = MakeWindow();
        ASSERT_NE(window, nullptr);
        bar = CreateMenu();
        file = CreatePopupMenu();
        help = CreatePopupMenu();
        ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File"));
        ASSERT_TRUE(AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(help), "Help"));
        const char* texts[] = {"Load ROM", "Reload ROM", "Pause emulation", "Stop emulation", "Screenshot", "Exit"};
        // Each id is the index of its text, so id 2 is "Pause emulation".
        for (UINT id = 0; id < 6; ++id) {
            ASSERT_TRUE(AppendMenuA(file, MF_STRING, id, texts[id]));
        }
        ASSERT_TRUE(AppendMenuA(help, MF_STRING, 6, "About"));
        ASSERT_TRUE(SetMenu(window, bar));
        wt::PumpUntilIdle();
        received.clear();
    }

    HWND window = nullptr;
    HMENU bar = nullptr;
    HMENU file = nullptr;
    HMENU help = nullptr;
};

TEST_F(Win32Menu, EnableByCommandOnTheBarReachesPopupItems)
{
    EXPECT_EQ(GetMenu(window), bar);
    for (UINT id = 1; id <= 4; ++id) {
        // EnableMenuItem on the bar by command reaches items inside the popups. It returns the
        // previous state, MF_ENABLED for each of ids 1 to 4.
        EXPECT_EQ(EnableMenuItem(bar, id, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED), MF_ENABLED);
    }
    for (UINT id = 0; id <= 6; ++id) {
        const UINT expected = id >= 1 && id <= 4 ? MF_GRAYED | MF_DISABLED : MF_ENABLED;
        EXPECT_EQ(GetMenuState(bar, id, MF_BYCOMMAND), expected) << id;
        // The state is the same whether asked through the bar or through the item's own popup.
        EXPECT_EQ(GetMenuState(id == 6 ? help : file, id, MF_BYCOMMAND), expected) << id;
    }
    // Enabling id 2 again returns its previous greyed and disabled state. The unknown id 9 gives
    // -1 from both calls.
    EXPECT_EQ(EnableMenuItem(bar, 2, MF_BYCOMMAND | MF_ENABLED), static_cast<BOOL>(MF_GRAYED | MF_DISABLED));
    EXPECT_EQ(GetMenuState(bar, 2, MF_BYCOMMAND), MF_ENABLED);
    EXPECT_EQ(EnableMenuItem(bar, 9, MF_BYCOMMAND | MF_GRAYED), -1);
    EXPECT_EQ(GetMenuState(bar, 9, MF_BYCOMMAND), static_cast<UINT>(-1));
    // By position, item 0 of the bar is the File popup.
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYPOSITION) & MF_POPUP, static_cast<UINT>(MF_POPUP));
}

TEST_F(Win32Menu, ChoosingAnItemPostsItsCommandUnlessGreyed)
{
    EnableMenuItem(bar, 3, MF_BYCOMMAND | MF_GRAYED | MF_DISABLED);
    // A greyed item and an unknown id cannot be chosen. Choosing ids 6 then 0 posts their commands
    // in that order, with the id in LOWORD(wParam).
    EXPECT_FALSE(wt::ChooseMenuItem(window, 3));
    EXPECT_FALSE(wt::ChooseMenuItem(window, 42));
    EXPECT_TRUE(wt::ChooseMenuItem(window, 6));
    EXPECT_TRUE(wt::ChooseMenuItem(window, 0));
    wt::PumpUntilIdle();
    ASSERT_EQ(MessagesOf(WM_COMMAND).size(), 2u);
    // SetUp cleared the record, and only the two commands arrived, so they sit at indexes 0 and 1.
    EXPECT_EQ(received[0].message, static_cast<UINT>(WM_COMMAND));
    EXPECT_EQ(LOWORD(received[0].w_param), 6);
    EXPECT_EQ(LOWORD(received[1].w_param), 0);
}

TEST_F(Win32Menu, ModifyRelabelsInPlaceAndListingShowsTheWholeBar)
{
    EXPECT_TRUE(ModifyMenuA(file, 2, MF_BYCOMMAND | MF_STRING, 2, "Resume emulation"));
    char text[32] = {};
    // Asked through the bar, the relabelled item gives 16, the length of "Resume emulation".
    EXPECT_EQ(GetMenuStringA(bar, 2, text, sizeof(text), MF_BYCOMMAND), 16);
    EXPECT_STREQ(text, "Resume emulation");
    EXPECT_EQ(wt::MenuItemLabel(window, 2), "Resume emulation");
    EXPECT_FALSE(ModifyMenuA(file, 99, MF_BYCOMMAND | MF_STRING, 99, "x"));

    // All 7 items in order, each with the title of its popup: index 2 is File's third item, and
    // index 6 is Help's only one.
    const std::vector<wt::MenuItemRecord> items = wt::ListMenuItems(window);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[2].popup, "&File");
    EXPECT_EQ(items[2].text, "Resume emulation");
    EXPECT_EQ(items[2].id, 2u);
    EXPECT_EQ(items[6].popup, "Help");
    EXPECT_EQ(items[6].text, "About");
}

TEST_F(Win32Menu, AmpersandsBecomeGtkMnemonics)
{
    ASSERT_TRUE(AppendMenuA(file, MF_STRING, 7, "Save && &Quit_now"));
    // "&&" becomes a plain "&", "&Q" becomes the mnemonic "_Q", and a literal "_" is doubled so
    // that GTK does not take it as one.
    EXPECT_EQ(wt::MenuItemLabel(window, 7), "Save & _Quit__now");
}

TEST_F(Win32Menu, DestroyingTheWindowDestroysItsMenu)
{
    DestroyWindow(window);
    // The bar and its popups go with the window: the state is -1, and appending fails.
    EXPECT_EQ(GetMenuState(bar, 0, MF_BYCOMMAND), static_cast<UINT>(-1));
    EXPECT_FALSE(AppendMenuA(file, MF_STRING, 8, "late"));
}

TEST_F(Win32Window, AutoAnsweredMessageBoxIsRecordedAndKeepsDispatching)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    SetTimer(window, 1, 14, nullptr);
    wt::PumpUntilIdle();
    received.clear();
    // The action runs while the box's modal loop runs. That loop must dispatch the tick and the
    // posted command to the window before the box is auto-answered with IDOK.
    wt::SetModalAction([window] {
        wt::FireTimer(window, 1);
        PostMessageA(window, WM_COMMAND, 6, 0);
    });
    EXPECT_EQ(MessageBoxA(window, "i have no idea", "About Vemlo v1", MB_ICONINFORMATION | MB_OK), IDOK);
    EXPECT_EQ(MessagesOf(WM_TIMER).size(), 1u);
    EXPECT_EQ(MessagesOf(WM_COMMAND).size(), 1u);
    ASSERT_EQ(wt::MessageBoxes().size(), 1u);
    const wt::MessageBoxRecord& box = wt::MessageBoxes()[0];
    EXPECT_EQ(box.owner, window);
    EXPECT_EQ(box.text, "i have no idea");
    EXPECT_EQ(box.caption, "About Vemlo v1");
    EXPECT_EQ(box.type, static_cast<UINT>(MB_ICONINFORMATION | MB_OK));
}

TEST_F(Win32Window, QuitDuringAModalLoopEndsItAndReachesTheMainLoop)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    // A quit posted inside the modal loop ends the box and is kept for the main loop, whose next
    // GetMessageA returns FALSE.
    wt::SetModalAction([] { PostQuitMessage(0); });
    MessageBoxA(nullptr, "warning", "WARNING", MB_ICONWARNING | MB_OK);
    MSG msg{};
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
}

// Returns the last visible GtkDialog among the toplevels, or nullptr. Only the list is freed, not
// the widgets in it.
GtkWidget* OpenDialog()
{
    GList* toplevels = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* entry = toplevels; entry != nullptr; entry = entry->next) {
        if (GTK_IS_DIALOG(entry->data) && gtk_widget_get_visible(GTK_WIDGET(entry->data))) {
            found = GTK_WIDGET(entry->data);
        }
    }
    g_list_free(toplevels);
    return found;
}

// As under Windows, an owned box goes with its owner: here the window is
// closed through SIGTERM while its box is open, and the program ends without
// a word from GTK or GLib (TearDown checks).
TEST_F(Win32Window, OwnedBoxesGoQuietlyWithTheirOwner)
{
    // How to show one kind of box with a given owner, and what the call returns when the owner is
    // closed under it.
    struct Case {
        const char* box;
        std::function<int(HWND)> show;
        int result;
    };
    // Outlives every call of the lambda that captures it by reference.
    char path[260] = {};
    const Case cases[] = {
        {"message box", [](HWND owner) { return MessageBoxA(owner, "i have no idea", "About Vemlo v1", MB_OK); },
         IDOK},
        {"open-file dialog",
         [&](HWND owner) {
             OPENFILENAMEA ofn{};
             ofn.lStructSize = sizeof(ofn);
             ofn.hwndOwner = owner;
             ofn.lpstrFile = path;
             ofn.nMaxFile = sizeof(path);
             return static_cast<int>(GetOpenFileNameA(&ofn));
         },
         FALSE},
    };
    // Real boxes are shown. The action raises SIGTERM, which becomes WM_CLOSE, which the default
    // procedure answers by destroying the window. WM_DESTROY then posts the quit.
    wt::SetAutoAnswerDialogs(false);
    wt::SetModalAction([] { std::raise(SIGTERM); });
    reaction = [](HWND w, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
        if (message == WM_DESTROY) {
            PostQuitMessage(0);
        }
        return DefWindowProcA(w, message, w_param, l_param);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        const HWND window = MakeWindow();
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        // The box must return as its owner goes, leaving no visible dialog. The quit must still
        // reach the main loop.
        EXPECT_EQ(c.show(window), c.result);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_EQ(OpenDialog(), nullptr);
        MSG msg{};
        EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0)) << "the quit reaches the main loop";
        EXPECT_EQ(wt::LibraryWarnings(), std::vector<std::string>{});
    }
}

TEST_F(Win32Window, RealMessageBoxRunsTheLoopUntilAnswered)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    SetTimer(window, 1, 14, nullptr);
    wt::PumpUntilIdle();
    wt::SetAutoAnswerDialogs(false);
    GtkWidget* seen = nullptr;
    std::string seen_title;
    reaction = [&](HWND w, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
        if (message == WM_TIMER) {
            // MessageBoxA returns IDOK only because its loop dispatched this tick while the box
            // was open.
            seen = OpenDialog(); // a tick arrives while the box is open; answer it from here
            if (seen != nullptr) {
                seen_title = gtk_window_get_title(GTK_WINDOW(seen));
                gtk_dialog_response(GTK_DIALOG(seen), GTK_RESPONSE_OK);
            }
        }
        return DefWindowProcA(w, message, w_param, l_param);
    };
    wt::SetModalAction([window] { wt::FireTimer(window, 1); });
    EXPECT_EQ(MessageBoxA(window, "Could not set timer!", "Error", MB_ICONWARNING), IDOK);
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(seen_title, "Error");
    EXPECT_EQ(OpenDialog(), nullptr);
}

TEST_F(Win32Window, MessageBoxTextThatIsNotUtf8IsShownWithReplacementCharacters)
{
    wt::SetAutoAnswerDialogs(false);
    std::string shown_text;
    std::string shown_title;
    wt::SetModalAction([&] {
        GtkWidget* box = OpenDialog();
        ASSERT_NE(box, nullptr);
        gchar* text = nullptr;
        // The dialog's "text" property comes back as a copy, freed with g_free.
        g_object_get(box, "text", &text, nullptr);
        shown_text = text != nullptr ? text : "";
        g_free(text);
        shown_title = gtk_window_get_title(GTK_WINDOW(box));
        gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    });
    // \xFF and the lone lead byte \xC3 are shown as U+FFFD (EF BF BD). The record still keeps the
    // raw bytes.
    EXPECT_EQ(MessageBoxA(nullptr, "Unable to open /roms/\xFF.gb", "ERR\xC3", MB_ICONERROR), IDOK);
    EXPECT_EQ(shown_text, "Unable to open /roms/\xEF\xBF\xBD.gb");
    EXPECT_EQ(shown_title, "ERR\xEF\xBF\xBD");
    EXPECT_EQ(wt::MessageBoxes().back().text, "Unable to open /roms/\xFF.gb");
}

TEST_F(Win32Window, AutoAnsweredOpenFileDialogFillsTheBufferOrFails)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    char path[260] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = window;
    // The filter is a name and a pattern, each ending in NUL. The literal adds the final NUL that
    // closes the list.
    ofn.lpstrFilter = "ROM files (*.gb)\0*.gb\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof(path);
    ofn.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY;
    ofn.lpstrDefExt = "gb";

    // Without an answer set, the dialog counts as cancelled.
    EXPECT_FALSE(GetOpenFileNameA(&ofn)); // cancelled by default
    wt::SetOpenFileAnswer("/roms/tetris.gb");
    EXPECT_TRUE(GetOpenFileNameA(&ofn));
    EXPECT_STREQ(path, "/roms/tetris.gb");
    // In "/roms/tetris.gb", "tetris.gb" starts at index 6 and "gb", after the dot, at index 13.
    EXPECT_EQ(ofn.nFileOffset, 6);
    EXPECT_EQ(ofn.nFileExtension, 13);

    // Both calls are recorded, the cancelled one included. The filter is split at its NULs into
    // name and pattern.
    ASSERT_EQ(wt::OpenFileRequests().size(), 2u);
    const wt::OpenFileRecord& request = wt::OpenFileRequests()[1];
    EXPECT_EQ(request.owner, window);
    EXPECT_EQ(request.struct_size, sizeof(OPENFILENAMEA));
    EXPECT_EQ(request.filter, (std::vector<std::string>{"ROM files (*.gb)", "*.gb"}));
    EXPECT_EQ(request.max_file, 260u);
    EXPECT_EQ(request.flags, static_cast<DWORD>(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY));
    EXPECT_EQ(request.default_extension, "gb");

    char small[8] = "keep";
    ofn.lpstrFile = small;
    ofn.nMaxFile = sizeof(small);
    // The 15-character path and its terminator do not fit 8 bytes, so the call fails and leaves
    // the buffer as it was. A null buffer fails too.
    EXPECT_FALSE(GetOpenFileNameA(&ofn)); // the path does not fit
    EXPECT_STREQ(small, "keep");
    ofn.lpstrFile = nullptr;
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
}

TEST_F(Win32Window, RealOpenFileDialogOffersTheFilterAndCancels)
{
    const HWND window = MakeWindow();
    ASSERT_NE(window, nullptr);
    wt::SetAutoAnswerDialogs(false);
    std::vector<std::string> filter_names;
    // The posted WM_USER is handled inside the chooser's loop. There the reaction lists the
    // filters by name and cancels, so nothing is written to the path.
    wt::SetModalAction([&] { PostMessageA(window, WM_USER, 0, 0); });
    reaction = [&](HWND w, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
        GtkWidget* dialog = message == WM_USER ? OpenDialog() : nullptr;
        if (dialog != nullptr) {
            GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(dialog));
            for (GSList* entry = filters; entry != nullptr; entry = entry->next) {
                filter_names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(entry->data)));
            }
            g_slist_free(filters);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
        }
        return DefWindowProcA(w, message, w_param, l_param);
    };
    char path[260] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof(ofn);
    ofn.hwndOwner = window;
    ofn.lpstrFilter = "ROM files (*.gb)\0*.gb\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof(path);
    EXPECT_FALSE(GetOpenFileNameA(&ofn));
    EXPECT_EQ(filter_names, std::vector<std::string>{"ROM files (*.gb)"});
    EXPECT_STREQ(path, "");
}

TEST_F(Win32Window, SdlDrawsIntoTheSurfaceThatHwndNames)
{
    const HWND window = MakeWindow(160, 144);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    wt::PumpUntilIdle();
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // The HWND is handed to SDL as the native window it draws into.
    SDL_Window* sdl_window = SDL_CreateWindowFrom(reinterpret_cast<void*>(window));
    ASSERT_NE(sdl_window, nullptr) << SDL_GetError();
    SDL_Renderer* renderer = SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_ACCELERATED);
    ASSERT_NE(renderer, nullptr) << SDL_GetError();

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    unsigned long pixel = 0;
    // Up to 50 rounds of clear-to-red, present and sync, since the frame may reach the server
    // late. Each round reads one pixel at the centre (80, 72) of the 160×144 window on a
    // connection of the test's own.
    for (int attempt = 0; attempt < 50 && pixel != 0x00ff0000; ++attempt) {
        wt::PumpUntilIdle();
        SDL_SetRenderDrawColor(renderer, 255, 0, 0, 255);
        SDL_RenderClear(renderer);
        SDL_RenderPresent(renderer);
        XSync(display, False);
        XImage* image = XGetImage(display, reinterpret_cast<::Window>(window), 80, 72, 1, 1, AllPlanes, ZPixmap);
        if (image != nullptr) {
            // The mask keeps only the low 24 bits before comparing.
            pixel = XGetPixel(image, 0, 0) & 0x00ffffff;
            XDestroyImage(image);
        }
    }
    EXPECT_EQ(pixel, 0x00ff0000u);
    XCloseDisplay(display);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(sdl_window);
    SDL_Quit();
}

// What the main window of a process that lost its display heard, as the
// process reports it to the test before it ends.
struct EndOfSession {
    // Sent as raw bytes through a pipe from the child, so the struct holds plain values only.
    UINT message;
    WPARAM w_param;
    LPARAM l_param;
    int box_answer;           // what a message box raised then returned
    std::size_t boxes_asked;  // boxes the layer offered to show or record
};

// Each case's child ends by SIGALRM after this long, so that a process that
// hangs instead of ending fails the test, within the test's own watchdog.
constexpr unsigned LOST_DISPLAY_TIME_LIMIT_SECONDS = 10;

// The X server going away: the connections of this process to it break,
// the layer's and the one SDL opened for drawing into the window, and Xlib
// finds out on one of them. The process ends as GDK would end it, with exit
// code 1, but its main window first hears that the session ends, at once and
// while nothing can reach the display: a message box raised then shows
// nothing and returns. The breaks are made in a child process, which closes
// its ends of both connections, so that the test's own stay whole.
TEST_F(Win32Window, LostDisplayEndsTheSessionOfTheMainWindowThenTheProcess)
{
    struct Case {
        const char* noticed_on;
        bool on_sdl_connection;
    };
    const Case cases[] = {{"the layer's connection", false}, {"SDL's connection", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.noticed_on);
        const HWND window = MakeWindow(160, 144);
        ASSERT_NE(window, nullptr);
        wt::PumpUntilIdle();
        wt::SetAutoAnswerDialogs(false); // a box shown would wait for an answer
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        // Flushed before fork, so that output still buffered is not written twice, once by each
        // process.
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            signal(SIGALRM, SIG_DFL); // not the test's watchdog, whose exit code 1 would pass
            alarm(LOST_DISPLAY_TIME_LIMIT_SECONDS);
            close(report[0]);
            // Only the child's window procedure reacts. On WM_ENDSESSION it raises a box, then
            // writes one record to the pipe.
            reaction = [&](HWND w, UINT message, WPARAM w_param, LPARAM l_param) -> LRESULT {
                if (message == WM_ENDSESSION) {
                    const int answer = MessageBoxA(nullptr, "Unable to save the battery RAM", "WARNING",
                                                   MB_OK | MB_ICONWARNING);
                    const EndOfSession heard{message, w_param, l_param, answer, wt::MessageBoxes().size()};
                    if (write(report[1], &heard, sizeof(heard)) != sizeof(heard)) {
                        _exit(2);
                    }
                }
                return DefWindowProcA(w, message, w_param, l_param);
            };
            // SDL draws into the window as in the program, on a connection of its own.
            if (SDL_Init(SDL_INIT_VIDEO) != 0) {
                // Each way the child can end on its own has a code other than 1 (2 for a short
                // write, 3 for SDL set-up, 4 for an XSync that returned), so none can pass the
                // exit-code check.
                _exit(3);
            }
            SDL_Window* sdl_window = SDL_CreateWindowFrom(reinterpret_cast<void*>(window));
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (sdl_window == nullptr || SDL_CreateRenderer(sdl_window, -1, SDL_RENDERER_ACCELERATED) == nullptr ||
                !SDL_GetWindowWMInfo(sdl_window, &info)) {
                _exit(3);
            }
            Display* layer_display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
            Display* sdl_display = info.info.x11.display;
            // Only the child's copies of both connections' descriptors are closed; the parent's
            // stay open and work.
            close(ConnectionNumber(layer_display));
            close(ConnectionNumber(sdl_display));
            // XSync on the broken connection is where Xlib finds out. The layer must then send
            // WM_ENDSESSION and end the process with 1.
            XSync(c.on_sdl_connection ? sdl_display : layer_display, False);
            _exit(4); // the process should have ended in the call
        }
        // The parent closes its own write end, so that the reads below see end of file once the
        // child has exited.
        close(report[1]);
        std::vector<EndOfSession> heard;
        EndOfSession one{};
        while (read(report[0], &one, sizeof(one)) == sizeof(one)) {
            heard.push_back(one);
        }
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by its SIGALRM limit shows up here as a signal, not as an exit.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 1);
        ASSERT_EQ(heard.size(), 1u);
        EXPECT_EQ(heard[0].message, static_cast<UINT>(WM_ENDSESSION));
        EXPECT_EQ(heard[0].w_param, static_cast<WPARAM>(TRUE));
        // Exactly one report: wParam TRUE and lParam ENDSESSION_CRITICAL. The box returned IDOK
        // and was neither shown nor recorded.
        EXPECT_EQ(heard[0].l_param, static_cast<LPARAM>(ENDSESSION_CRITICAL));
        EXPECT_EQ(heard[0].box_answer, IDOK);
        EXPECT_EQ(heard[0].boxes_asked, 0u);
        // Only the child lost its display, so the window still exists in this process.
        DestroyWindow(window);
    }
}

} // namespace
