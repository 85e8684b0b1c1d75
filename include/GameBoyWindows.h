#pragma once

#include <memory>
#include <string>

#ifdef _WIN32
#include <windows.h>
#include <commdlg.h>
#include <shlwapi.h>
#else
#include "Win32Subset.h"
#endif

#include "Emulator.h"
#include "EmulatorConfig.h"
#include "Logger.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// The front-end object between the main window and the emulated machine: owns
// the emulator, presents its screen buffer through SDL2 in the native window,
// maps keys to joypad buttons and turns menu commands into emulator calls.
class GameBoyWindows {
public:
    GameBoyWindows(std::shared_ptr<Logger> logger, std::shared_ptr<EmulatorConfig> config);
    ~GameBoyWindows();
    GameBoyWindows(const GameBoyWindows&) = delete;
    GameBoyWindows& operator=(const GameBoyWindows&) = delete;

    bool Create(HWND native_window);
    void Initialize();
    void LogSystemInfo();
    bool LoadROM(const std::string& path, HWND native_window);
    void ReloadROM();
    void StopEmulation();
    void CaptureScreen();
    void Update();
    void RenderGraphics();
    void HandleKeyDown(WPARAM key);
    void HandleKeyUp(WPARAM key);
    // Lets go of every button, as when the window loses the keyboard focus
    // and the key-ups of keys still held will go elsewhere.
    void ReleaseAllButtons();
    // Writes the loaded cartridge's battery RAM to its battery file, warning
    // when it cannot; without a battery there is nothing to write.
    void SaveBatteryRAM();
    void Destroy();

    // The largest scale whose screenshot still fits the 32-bit sizes of a BMP
    // file (152 for the plain screen, 115 with the background preview). The
    // window is held to the same bound.
    static int MaxScale(bool preview_background);

    std::shared_ptr<Logger> logger;
    std::unique_ptr<Emulator> emulator;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int screenshot_count = 0;
};
