#pragma once

#include <memory>

#include "EmulatorConfig.h"
#include "GameBoyWindows.h"
#include "Logger.h"

// The application shell: the shared log and settings, and the window
// procedure of the main window (class "MyClass"). WinMain itself is declared
// by the platform header.

// The process exit code when the application cannot start: the log file
// cannot be created, a setting is unusable, the emulator cannot be built or
// the main window cannot be made.
constexpr int START_UP_FAILURE_EXIT_CODE = 2;

extern std::shared_ptr<Logger> logger;
extern std::shared_ptr<EmulatorConfig> config;

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
