// An X display of the test program's own (Win32SubsetTesting.h): a private
// Xvfb.
#include "Win32SubsetTesting.h"

#include <glib.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace win32_testing {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Room for a server to start on a busy machine.
constexpr std::chrono::seconds XVFB_REPORT_TIMEOUT{20};
constexpr int XVFB_START_ATTEMPTS = 5;
constexpr int XVFB_CONNECT_ATTEMPTS = 100;
constexpr gulong XVFB_CONNECT_PAUSE_US = 50000;
// How long a server that was asked to stop (or that closed its report) may
// take to end.
constexpr milliseconds XVFB_STOP_TIMEOUT{2000};
constexpr gulong EXIT_POLL_PAUSE_US = 10000;
// The exit code of the child when Xvfb cannot be run.
constexpr int NOT_RUNNABLE = 127;

// The size of the display's screen; none when it cannot be reached.
std::optional<ScreenSize> ScreenOf(const char* name)
{
    if (name == nullptr || *name == '\0') {
        return std::nullopt;
    }
    Display* display = XOpenDisplay(name);
    if (display == nullptr) {
        return std::nullopt;
    }
    const ScreenSize screen{DisplayWidth(display, DefaultScreen(display)),
                            DisplayHeight(display, DefaultScreen(display))};
    XCloseDisplay(display);
    return screen;
}

// Starts Xvfb on a free display number, which it writes to `report`; it ends
// with this process. -1 when no process can be made.
pid_t LaunchXvfb(ScreenSize screen, int report)
{
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child != 0) {
        return child;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) {
        _exit(1);
    }
    // The server must hear the signals that stop it, whatever this process holds back.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    fcntl(report, F_SETFD, 0); // the one descriptor the server keeps
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) {
        dup2(quiet, STDERR_FILENO);
    }
    const std::string fd = std::to_string(report);
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
    // -r: a key held down is pressed once. A test on a busy machine may hold
    // a key past the server's repeat delay, which would type it twice.
    // -noreset: the server keeps its state when its last client leaves; one
    // that resets refuses new clients for a moment.
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp", "-r",
           "-noreset", static_cast<char*>(nullptr));
    _exit(NOT_RUNNABLE);
}

// What the server wrote on its report: a line with its display number, or
// nothing because it closed the report first or was silent past the deadline.
struct DisplayReport {
    std::string number;
    bool timed_out = false;
};

DisplayReport ReadDisplayNumber(int report)
{
    const Clock::time_point deadline = Clock::now() + XVFB_REPORT_TIMEOUT;
    std::string number;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd waiting{report, POLLIN, 0};
        const int ready = left > 0 ? poll(&waiting, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            return {"", true};
        }
        char c = 0;
        if (ready < 0 || read(report, &c, 1) != 1) {
            return {};
        }
        if (c == '\n') {
            return {number};
        }
        number += c;
    }
}

// Waits for the process to end, but no longer than the timeout: its wait
// status, or none when it still runs.
std::optional<int> WaitForEnd(pid_t process, milliseconds timeout)
{
    const Clock::time_point deadline = Clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(process, &status, WNOHANG);
        if (ended == process) {
            return status;
        }
        if (ended < 0 && errno != EINTR) {
            return 0; // reaped already (SIGCHLD ignored)
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        g_usleep(EXIT_POLL_PAUSE_US);
    }
}

// Stops a server that did not come up and reaps it, so that none is left.
void StopXvfb(pid_t server)
{
    kill(server, SIGTERM);
    if (!WaitForEnd(server, XVFB_STOP_TIMEOUT)) {
        kill(server, SIGKILL);
        WaitForEnd(server, XVFB_STOP_TIMEOUT);
    }
}

std::string DescribeEnd(int status)
{
    if (WIFSIGNALED(status)) {
        return "ended by signal " + std::to_string(WTERMSIG(status));
    }
    return "exited with code " + std::to_string(WEXITSTATUS(status));
}

// One try at a private Xvfb; `retry` when another try may succeed (a server
// that ended before it reported its display).
struct XvfbTry {
    StartResult result;
    bool retry = false;
};

// Why a server that reported no display number did not: it was silent past
// the deadline or closed its report without a number, and is stopped here,
// or it has ended.
XvfbTry Unreported(pid_t server, bool timed_out)
{
    if (timed_out) {
        StopXvfb(server);
        return {{"Xvfb did not report its display within " + std::to_string(XVFB_REPORT_TIMEOUT.count()) +
                 " s and was stopped"}};
    }
    const std::optional<int> status = WaitForEnd(server, XVFB_STOP_TIMEOUT);
    if (!status) {
        StopXvfb(server);
        return {{"Xvfb closed its report without a display number and was stopped"}};
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == NOT_RUNNABLE) {
        return {{"Xvfb cannot be run: is it installed and on PATH?"}};
    }
    return {{"Xvfb " + DescribeEnd(*status) + " before it reported its display"}, true};
}

XvfbTry TryPrivateXvfb(ScreenSize screen)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return {{"no pipe for Xvfb to report its display on: " + std::string(std::strerror(errno))}};
    }
    const pid_t server = LaunchXvfb(screen, report[1]);
    close(report[1]);
    if (server < 0) {
        close(report[0]);
        return {{"no process for Xvfb: " + std::string(std::strerror(errno))}};
    }
    const DisplayReport reported = ReadDisplayNumber(report[0]);
    close(report[0]);
    if (reported.number.empty()) {
        return Unreported(server, reported.timed_out);
    }
    const std::string name = ":" + reported.number;
    // The server reports its number a moment before it takes connections.
    for (int attempt = 0; attempt < XVFB_CONNECT_ATTEMPTS; ++attempt) {
        if (ScreenOf(name.c_str())) {
            setenv("DISPLAY", name.c_str(), 1);
            return {};
        }
        g_usleep(XVFB_CONNECT_PAUSE_US);
    }
    StopXvfb(server);
    return {{"Xvfb on " + name + " refused connections for " +
             std::to_string(XVFB_CONNECT_ATTEMPTS * XVFB_CONNECT_PAUSE_US / 1000000) + " s and was stopped"}};
}

// Servers started at the same moment can race for one display number; the
// loser exits, and another try picks the next free number.
StartResult StartPrivateXvfb(ScreenSize screen)
{
    for (int attempt = 1;; ++attempt) {
        XvfbTry last = TryPrivateXvfb(screen);
        if (!last.retry) {
            return last.result;
        }
        if (attempt == XVFB_START_ATTEMPTS) {
            return {last.result.failure + " (" + std::to_string(attempt) + " tries)"};
        }
    }
}

} // namespace

StartResult StartDisplay(std::optional<ScreenSize> screen)
{
    // The screen of the program's own server, kept across fork: the children
    // of a program that has its server use it.
    static std::optional<ScreenSize> own_screen;
    const ScreenSize wanted = screen.value_or(own_screen.value_or(STANDARD_SCREEN));
    if (own_screen == wanted) {
        return {};
    }
    const StartResult started = StartPrivateXvfb(wanted);
    if (!started.Ok()) {
        return {"no X server of its own: " + started.failure};
    }
    own_screen = wanted;
    return {};
}

} // namespace win32_testing
