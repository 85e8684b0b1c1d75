// An X display of the test program's own (Win32SubsetTesting.h): a private
// Xvfb, or DISPLAY when Xvfb cannot be started.
#include "Win32SubsetTesting.h"

#include <glib.h>

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

namespace win32_testing {

namespace {

constexpr int XVFB_START_TIMEOUT_MS = 20000;
constexpr int XVFB_START_ATTEMPTS = 5;
constexpr int XVFB_CONNECT_ATTEMPTS = 100;
constexpr gulong XVFB_CONNECT_PAUSE_US = 50000;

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

// Starts a private Xvfb on a free display number; it ends with this process.
bool StartPrivateXvfb(ScreenSize screen)
{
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
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(1);
        }
        close(report[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) {
            dup2(quiet, STDERR_FILENO);
        }
        const std::string fd = std::to_string(report[1]);
        const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(report[1]);
    std::string number;
    pollfd waiting{report[0], POLLIN, 0};
    while (poll(&waiting, 1, XVFB_START_TIMEOUT_MS) > 0) {
        char c = 0;
        if (read(report[0], &c, 1) != 1 || c == '\n') {
            break;
        }
        number += c;
    }
    close(report[0]);
    if (number.empty()) {
        waitpid(child, nullptr, 0);
        return false;
    }
    const std::string name = ":" + number;
    // The server reports its number a moment before it takes connections.
    for (int attempt = 0; attempt < XVFB_CONNECT_ATTEMPTS; ++attempt) {
        if (ScreenOf(name.c_str())) {
            setenv("DISPLAY", name.c_str(), 1);
            return true;
        }
        g_usleep(XVFB_CONNECT_PAUSE_US);
    }
    return false;
}

// Servers started at the same moment can race for one display number; the
// loser exits, and another try picks the next free number.
bool StartPrivateXvfbWithRetries(ScreenSize screen)
{
    for (int attempt = 0; attempt < XVFB_START_ATTEMPTS; ++attempt) {
        if (StartPrivateXvfb(screen)) {
            return true;
        }
    }
    return false;
}

} // namespace

bool StartDisplay(std::optional<ScreenSize> screen)
{
    // The screen of the program's own server, kept across fork: the children
    // of a program that has its server use it.
    static std::optional<ScreenSize> own_screen;
    const ScreenSize wanted = screen.value_or(own_screen.value_or(STANDARD_SCREEN));
    if (own_screen != wanted && StartPrivateXvfbWithRetries(wanted)) {
        own_screen = wanted;
    }
    if (own_screen == wanted) {
        return true;
    }
    const std::optional<ScreenSize> shown = ScreenOf(std::getenv("DISPLAY"));
    return shown && (!screen || *shown == *screen);
}

} // namespace win32_testing
