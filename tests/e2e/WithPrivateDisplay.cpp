// Runs a command on an X server of its own, started as the GUI test programs
// start theirs: the end-to-end test's display, where no window of a program
// running beside it can take the keyboard focus or cover its pixels.
//
//   with_private_display COMMAND [ARGUMENT]...
#include "Win32SubsetTesting.h"

#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: with_private_display COMMAND [ARGUMENT]...\n");
        return 2;
    }
    if (!win32_testing::StartDisplay()) {
        std::fprintf(stderr, "with_private_display: no X display can be had\n");
        return 1;
    }
    // The server ends with this process, which the command now becomes.
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
