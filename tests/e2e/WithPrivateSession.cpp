// Runs a command as the GUI test programs run: on an X server of its own,
// where no window of a program running beside it can take the keyboard focus
// or cover its pixels, and with a home of its own, a temporary folder that
// holds HOME, the XDG folders and TMPDIR and is removed when the command ends,
// so that nothing the command or the libraries under it keep for the user
// lands in the home of whoever runs the tests.
//
//   with_private_session COMMAND [ARGUMENT]...
//
// Exits with the command's exit code (128 + the signal when a signal ended it).
// When the X server or the home cannot be had it says why and exits with 1,
// or with 77 (SKIP_EXIT_CODE) where the person running the tests allows skips
// (VEMLO_ALLOW_SKIP=1). SIGTERM, SIGINT or SIGHUP before the command has
// started end it with 128 + the signal, the home removed; afterwards they go
// to the command.
#include "SkipOrFail.h"
#include "Win32SubsetTesting.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

constexpr int SIGNAL_EXIT_BASE = 128;
constexpr int STOP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

pid_t command_process = 0;

// A request to stop goes to the command, so that this process still removes the home.
void PassOnSignal(int signal_number)
{
    kill(command_process, signal_number);
}

sigset_t StopSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal_number : STOP_SIGNALS) {
        sigaddset(&signals, signal_number);
    }
    return signals;
}

// The stop signal that arrived while they were held back, taken; 0 when none did.
int TakeHeldStop(const sigset_t& signals)
{
    const timespec now{};
    const int taken = sigtimedwait(&signals, nullptr, &now);
    return taken > 0 ? taken : 0;
}

[[noreturn]] void RunCommand(char** command, const sigset_t& mask)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM); // a launcher killed outright takes its command along
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    execvp(command[0], command);
    std::perror(command[0]);
    std::_Exit(127);
}

// The session could not be had: says why, and the exit code.
int NoSession(const win32_testing::StartResult& result)
{
    std::fprintf(stderr, "with_private_session: %s\n", result.failure.c_str());
    return SkipAllowed() ? SKIP_EXIT_CODE : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: with_private_session COMMAND [ARGUMENT]...\n");
        return 2;
    }
    // Held back until the command runs: one that comes earlier ends this
    // process by a return from main, which removes the home.
    const sigset_t stop_signals = StopSignals();
    sigset_t mask;
    sigprocmask(SIG_BLOCK, &stop_signals, &mask);
    if (const win32_testing::StartResult home = win32_testing::EnsurePrivateHome(); !home.Ok()) {
        return NoSession(home);
    }
    const std::filesystem::path temporary = std::filesystem::path(std::getenv("HOME")) / "tmp";
    std::error_code error;
    std::filesystem::create_directory(temporary, error);
    setenv("TMPDIR", temporary.c_str(), 1);
    if (const win32_testing::StartResult display = win32_testing::StartDisplay(); !display.Ok()) {
        return NoSession(display);
    }
    if (const int signal_number = TakeHeldStop(stop_signals)) {
        return SIGNAL_EXIT_BASE + signal_number;
    }
    // The X server and the home end with this process, once the command has.
    std::fflush(nullptr);
    command_process = fork();
    if (command_process < 0) {
        std::perror("fork");
        return 1;
    }
    if (command_process == 0) {
        RunCommand(argv + 1, mask);
    }
    for (const int signal_number : STOP_SIGNALS) {
        std::signal(signal_number, PassOnSignal);
    }
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    int status = 0;
    pid_t ended = 0;
    do {
        ended = waitpid(command_process, &status, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != command_process) {
        std::perror("waitpid");
        return 1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : SIGNAL_EXIT_BASE + WTERMSIG(status);
}
