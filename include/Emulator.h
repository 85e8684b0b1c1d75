#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "EmulatorConfig.h"
#include "Logger.h"

class CPU;
class MemoryController;
class InterruptManager;
class Timer;
class PPU;
class JoyPad;

// Writes a screenshot: the screen buffer, the scale, the file name and whether
// the buffer has the wide preview size. Returns 0 when the file cannot be
// created, nonzero otherwise.
using CaptureCallback = int (*)(const std::vector<uint8_t>& pixels, int scale,
                                const std::string& file_name, bool preview_background);

// The emulated machine: owns the six units, keeps the T-cycle counter that is
// the machine's one clock and runs one frame per Update.
class Emulator {
public:
    // T-cycles of one frame: 154 lines of 456 dots.
    static constexpr int32_t FRAME_CYCLES = 70224;
    // The game picture, and the screen buffer with the background preview
    // around it.
    static constexpr int SCREEN_WIDTH = 160;
    static constexpr int SCREEN_HEIGHT = 144;
    static constexpr int PREVIEW_WIDTH = 208;
    static constexpr int PREVIEW_HEIGHT = 192;

    static constexpr int ScreenWidth(bool preview_background)
    {
        return preview_background ? PREVIEW_WIDTH : SCREEN_WIDTH;
    }
    static constexpr int ScreenHeight(bool preview_background)
    {
        return preview_background ? PREVIEW_HEIGHT : SCREEN_HEIGHT;
    }

    Emulator(std::shared_ptr<Logger> logger, std::shared_ptr<EmulatorConfig> config);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void InitComponents();
    void ResetComponents();
    void Update();
    // One machine cycle: 4 T-cycles. Wraps modulo 2^32.
    void Tick() { cycles = static_cast<int32_t>(static_cast<uint32_t>(cycles) + 4u); }
    void SetCapture(CaptureCallback callback);
    int CaptureScreen(const std::string& file_name);
    void Debug_Step(std::vector<char>& serial, int steps);
    void Debug_StepTill(std::vector<char>& serial, uint16_t address);
    void Debug_PrintEmulatorStatus();

    std::shared_ptr<Logger> logger;
    std::shared_ptr<EmulatorConfig> config;
    std::unique_ptr<CPU> cpu;
    std::unique_ptr<MemoryController> mmu;
    std::unique_ptr<InterruptManager> interrupt_manager;
    std::unique_ptr<Timer> timer;
    std::unique_ptr<PPU> ppu;
    std::unique_ptr<JoyPad> joypad;
    bool preview_background = false;
    int screen_width = SCREEN_WIDTH;
    int screen_height = SCREEN_HEIGHT;
    int32_t cycles = 0;
    int32_t last_frame_cycles = 0;
    CaptureCallback capture_callback = nullptr;

private:
    // T-cycles since the end of the last frame, modulo 2^32, read as signed.
    int32_t CyclesSinceFrameEnd() const;
    // One CPU step, then the PPU and the timer by the T-cycles it took.
    void RunStep();
};
