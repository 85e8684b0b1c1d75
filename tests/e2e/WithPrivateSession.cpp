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
#include "Win32SubsetTesting.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int SIGNAL_EXIT_BASE = 128;

pid_t command_process = 0;

// A request to stop goes to the command, so that this process still removes the home.
void PassOnSignal(int signal_number)
{
    kill(command_process, signal_number);
}

[[noreturn]] void RunCommand(char** command)
{
    prctl(PR_SET_PDEATHSIG, SIGTERM); // a launcher killed outright takes its command along
    execvp(command[0], command);
    std::perror(command[0]);
    std::_Exit(127);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: with_private_session COMMAND [ARGUMENT]...\n");
        return 2;
    }
    if (!win32_testing::EnsurePrivateHome()) {
        std::fprintf(stderr, "with_private_session: no home can be made\n");
        return 1;
    }
    const std::filesystem::path temporary = std::filesystem::path(std::getenv("HOME")) / "tmp";
    std::error_code error;
    std::filesystem::create_directory(temporary, error);
    setenv("TMPDIR", temporary.c_str(), 1);
    if (!win32_testing::StartDisplay()) {
        std::fprintf(stderr, "with_private_session: no X display can be had\n");
        return 1;
    }
    // The X server and the home end with this process, once the command has.
    std::fflush(nullptr);
    command_process = fork();
    if (command_process < 0) {
        std::perror("fork");
        return 1;
    }
    if (command_process == 0) {
        RunCommand(argv + 1);
    }
    std::signal(SIGTERM, PassOnSignal);
    std::signal(SIGINT, PassOnSignal);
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
