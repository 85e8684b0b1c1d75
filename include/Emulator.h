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
//
// In the lazy schedule the picture unit and the timer run behind the CPU.
// During a step the CPU sees them as they were when the step began, so each
// is brought up to the start of the running step wherever its state can
// become visible:
// - before its registers, VRAM or OAM are read or written: by the CPU, OAM
//   DMA, the trace line or a debug printer, all through the memory map and
//   the PPU's gates;
// - at a step start once the unit may have requested an interrupt: each unit
//   tells how far it can run without one and plans afresh after every write
//   to its registers, so that IF holds every request for the step's interrupt
//   check and for the program's reads and writes of IF;
// - before the error box of an undefined opcode, a screenshot or a dump;
// and both are brought up to now at the end of a frame and of Debug_Step.
// Nothing else reaches their state. A halted CPU idles up to the next of
// those step starts at once.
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

    // How the frame loop advances the picture unit and the timer.
    // STEPWISE: after every CPU step by its T-cycles, the picture unit dot by
    // dot; the plain schedule, kept to check the other against.
    // LAZY: each only where its state can become visible, in long stretches;
    // the program, the screen, the log and the debug output see the same.
    enum class Schedule { STEPWISE, LAZY };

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

    // Bring the unit up to the start of the running step (between steps: up
    // to now).
    void CatchUpPPU();
    void CatchUpTimer();
    void CatchUp();
    // For a read of the PPU's registers, or of VRAM and OAM through the
    // gates: the PPU is brought up to date only when what those show (LY,
    // STAT, the mode by which the gates decide) may have changed since it
    // last ran.
    void CatchUpPPUForRead();
    // After a write that changes what the unit does next (it has been caught
    // up before the write): works out afresh how far it can run without
    // requesting an interrupt.
    void ReplanPPU();
    void ReplanTimer();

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
    Schedule schedule = Schedule::LAZY;

private:
    // T-cycles since the end of the last frame, modulo 2^32, read as signed.
    int32_t CyclesSinceFrameEnd() const;
    // Runs the steps that the function takes, every unit up to date
    // afterwards. The units start from the counter as it stands and plan
    // afresh (anything may have changed them since the last run); after an
    // exception they stay as the running step found them and so never run
    // its T-cycles.
    template <typename Steps>
    void RunSteps(Steps steps);
    // The frame loop's steps, run until the frame is over.
    void RunFrame();
    // The start of a step: the counter noted, units with due requests run
    // (in the stepwise schedule they are always up to date).
    void BeginStep();
    // One CPU step; in the stepwise schedule the picture unit and the timer
    // then run its T-cycles.
    void RunStep();
    // Debug_Step's serial capture after a step.
    void CaptureSerial(std::vector<char>& serial);
    // Whether the start of the running step has reached the moment.
    bool Reached(int32_t moment) const;
    // Brings up to date each unit that may have requested an interrupt by
    // the start of the step.
    void HandleDueRequests();
    // How many idle steps of a halted CPU can run at once: up to the step at
    // which a unit may have requested an interrupt, or the frame's end.
    int IdleStepsAllowed() const;
    // How far a unit that has run up to the counter value lags behind the
    // start of the step; the value is moved there.
    int32_t TakeLag(int32_t& unit_cycles);
    // Both units up to now, as between frames.
    void CatchUpToNow();
    // The units are where the counter is; each plans its next request.
    void RestartSchedule();

    // The counter at the start of the running step.
    int32_t step_start = 0;
    // The counter up to which each unit has run.
    int32_t ppu_cycles = 0;
    int32_t timer_cycles = 0;
    // The counter at which each unit may have requested an interrupt, if it
    // has run that far; next_request is the earlier of the two.
    int32_t ppu_request = 0;
    int32_t timer_request = 0;
    int32_t next_request = 0;
    // The counter up to which LY, STAT and the PPU's mode stay as they are
    // now, if the PPU runs that far.
    int32_t ppu_registers_until = 0;
};
