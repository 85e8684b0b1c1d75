// The program's entry on Linux: start the layer, then run the front-end's
// WinMain as Windows would.
#include "PlatformState.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (!win32_subset::StartPlatform(&argc, &argv)) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "vemlo: cannot open an X11 display (DISPLAY=%s)\n",
                     display != nullptr ? display : "not set");
        return 1;
    }
    std::string command_line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) {
            command_line += ' ';
        }
        command_line += argv[i];
    }
    return WinMain(GetModuleHandleA(nullptr), nullptr, command_line.data(), SW_SHOW);
}
