#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "RomImage.h"
#include "TempDir.h"
#include "Win32SubsetTesting.h"
#include "WinMain.h"

// Runs a scenario of the application in a child process of its own, so that
// every scenario starts as a fresh program: the current directory is `dir`,
// the shared log and settings are new, the window procedure has not built its
// front-end object yet, the Win32 layer is started and answers its dialogs at
// once. GoogleTest assertions inside the scenario count for the calling test,
// and so does every warning GLib or GTK logs meanwhile; a child that ends
// before the scenario has run whole fails it, whatever its exit code. With a screen size,
// the scenario runs on an X server with a screen of that size. When that
// server or the home of the scenario cannot be had, the test fails with the
// reason (or skips, where skips are allowed: SkipOrFail.h).
void RunScenario(const TempDir& dir, const std::function<void()>& scenario,
                 std::optional<win32_testing::ScreenSize> screen = std::nullopt);

// One step of a scripted run, given the main window (null when there is none).
using Step = std::function<void(HWND)>;

// Runs WinMain. Each step runs once the message queue has run dry; after the
// last one the window is closed through its close button. Returns WinMain's
// result; a run that ends before all steps ran is a test failure.
int RunApplication(const std::vector<Step>& steps);

// The main window, or null when none exists.
HWND MainWindow();

// Writes "config.ini" with the default settings changed by the overrides;
// an override with the value "<absent>" leaves its key out.
void WriteSettings(const TempDir& dir, const std::map<std::string, std::string>& overrides = {});
inline const std::string ABSENT = "<absent>";

std::string WindowTitle(HWND window);
bool ItemGreyed(HWND window, UINT id);
// Items 1 to 4 (Reload ROM, Pause, Stop, Screenshot): all greyed, or all
// enabled; a mix fails the test.
bool RunItemsGreyed(HWND window);
bool EmulationTimerRunning(HWND window);
// Chooses the item from the menu as a user would and lets the window
// procedure handle it.
void Choose(HWND window, UINT id);
// One tick of the emulation timer, handled.
void Tick(HWND window);

// The log file of the run, "emulation_log.txt" in the current directory.
std::string LogText();
std::vector<std::string> LogLines();
// The index of the first log line that contains the part, or -1.
int LogLineIndex(const std::string& part);

// How many log lines contain the part.
int LogLinesWith(const std::string& part);

// Message boxes recorded so far whose text contains the part.
int BoxesWith(const std::string& part);

// ROM images of the tests.
RomImage LoopingRom(const std::string& title);
RomImage RomWithCode(const std::vector<uint8_t>& code, uint8_t type_code = 0x00, uint8_t ram_size_code = 0x00);
