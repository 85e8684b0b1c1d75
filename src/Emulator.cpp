/*
 * Drives the emulated machine: it owns the CPU, memory controller, interrupt manager, timer, PPU
 * and joypad, runs the CPU a frame at a time, and keeps the PPU and timer in step with it. All
 * time is one wrapping 32-bit T-cycle counter, compared only through signed differences. Under the
 * LAZY schedule a CPU step advances only the counter. The PPU and timer each keep the moment they
 * were last brought up to, and are caught up when a request they announced falls due, when a read
 * needs them, or when a run ends. Under any other schedule both advance right after each CPU step.
 */
#include "Emulator.h"

#include <algorithm>

#include "CPU.h"
#include "InterruptManager.h"
#include "JoyPad.h"
#include "MemoryController.h"
#include "MemoryMap.h"
#include "PPU.h"
#include "Timer.h"

namespace {

// SC with a transfer started on the internal clock.
constexpr uint8_t SERIAL_TRANSFER_START = 0x81;

// T-cycles of a halted CPU's idle step.
constexpr int32_t IDLE_STEP_CYCLES = 4;

// The T-cycles from one counter value to another, modulo 2^32, read as signed.
int32_t CyclesBetween(int32_t from, int32_t to)
{
    // For example, from 2147483632 to -2147483644 gives 20, since the counter wrapped between
    // them.
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

// The counter value some T-cycles after another, modulo 2^32.
int32_t CyclesAfter(int32_t from, int cycles)
{
    return static_cast<int32_t>(static_cast<uint32_t>(from) + static_cast<uint32_t>(cycles));
}

int32_t Earlier(int32_t first, int32_t second)
{
    // Returns first unless second comes before it in wrap-aware terms.
    return CyclesBetween(first, second) >= 0 ? first : second;
}

}

Emulator::Emulator(std::shared_ptr<Logger> logger, std::shared_ptr<EmulatorConfig> config)
    : logger(std::move(logger)),
      config(std::move(config))
{
    // Read before the components are made, since the screen size depends on it.
    preview_background = this->config->GetInt("PreviewBackground") != 0;
    screen_width = ScreenWidth(preview_background);
    screen_height = ScreenHeight(preview_background);
    cpu = std::make_unique<CPU>(this);
    mmu = std::make_unique<MemoryController>(this);
    interrupt_manager = std::make_unique<InterruptManager>(this);
    timer = std::make_unique<Timer>(this);
    ppu = std::make_unique<PPU>(this);
    joypad = std::make_unique<JoyPad>(this);
}

Emulator::~Emulator() = default;

void Emulator::InitComponents()
{
    logger->DoLog(Severity::Info, "Emulator::InitComponents", "--Emulator::InitComponents--");
    cpu->Init();
    mmu->Init();
    interrupt_manager->Init();
    timer->Init();
    ppu->Init();
    joypad->Init();
    last_frame_cycles = 0;
    cycles = 0;
    RestartSchedule();
}

void Emulator::ResetComponents()
{
    logger->DoLog(Severity::Info, "Emulator::ResetComponents", "--Emulator::ResetComponents--");
    cpu->Reset();
    mmu->Reset();
    interrupt_manager->Reset();
    timer->Reset();
    ppu->Reset();
    joypad->Reset();
    last_frame_cycles = 0;
    cycles = 0;
    RestartSchedule();
}

int32_t Emulator::CyclesSinceFrameEnd() const
{
    return CyclesBetween(last_frame_cycles, cycles);
}

template <typename Steps>
void Emulator::RunSteps(Steps steps)
{
    // Plans from the current counter, so requests left from earlier runs or debug steps do not
    // count.
    RestartSchedule();
    try {
        steps();
    } catch (...) {
        // On a throw the PPU and timer are brought only up to the start of the failing step before
        // the exception goes on.
        CatchUp();
        throw;
    }
    CatchUpToNow();
}

void Emulator::Update()
{
    RunSteps([this] { RunFrame(); });
    last_frame_cycles = cycles;
}

void Emulator::RunFrame()
{
    // Runs until more than FRAME_CYCLES have passed since the frame mark, so the last step may
    // carry the frame a little past that.
    while (CyclesSinceFrameEnd() <= FRAME_CYCLES) {
        BeginStep();
        // A halted CPU under the LAZY schedule may take many idle steps at once, bounded by
        // IdleStepsAllowed; only when it runs none does a normal step follow.
        if (schedule == Schedule::LAZY && cpu->isHalted() && cpu->IdleSteps(IdleStepsAllowed()) > 0) {
            continue;
        }
        RunStep();
    }
}

void Emulator::BeginStep()
{
    // Recorded before due requests are handled, so their catch-up stops at the start of this step.
    step_start = cycles;
    if (Reached(next_request)) {
        HandleDueRequests();
    }
}

void Emulator::RunStep()
{
    cpu->Step();
    if (schedule == Schedule::LAZY) {
        return;
    }
    // Both units get exactly this step's cycles, and their marks move to now so a later catch-up
    // finds no lag.
    const int delta = CyclesBetween(step_start, cycles);
    ppu->UpdateDotByDot(delta);
    timer->Update(delta);
    ppu_cycles = cycles;
    timer_cycles = cycles;
}

bool Emulator::Reached(int32_t moment) const
{
    return CyclesBetween(moment, step_start) >= 0;
}

void Emulator::HandleDueRequests()
{
    // PPU before timer; each is caught up to the step start before its next request is planned
    // from there.
    if (Reached(ppu_request)) {
        CatchUpPPU();
        ReplanPPU();
    }
    if (Reached(timer_request)) {
        CatchUpTimer();
        ReplanTimer();
    }
}

int Emulator::IdleStepsAllowed() const
{
    const int32_t to_frame_end = FRAME_CYCLES - CyclesSinceFrameEnd();
    const int32_t to_request = CyclesBetween(cycles, next_request);
    // Example: with 10 cycles left to the frame end and a request 8 cycles away, min(10/4 + 1, (8
    // + 3)/4) = min(3, 2) = 2 steps. The first bound lets idle steps cross the frame end; the
    // second stops them at or just past the request. A request due now gives 0.
    return std::min(to_frame_end / IDLE_STEP_CYCLES + 1, (to_request + IDLE_STEP_CYCLES - 1) / IDLE_STEP_CYCLES);
}

void Emulator::CatchUpPPU()
{
    // A lag of zero or less leaves the PPU alone, but its mark still moves to the step start.
    if (const int32_t dots = TakeLag(ppu_cycles); dots > 0) {
        ppu->Update(dots);
        ppu_registers_until = CyclesAfter(ppu_cycles, ppu->DotsUntilRegistersChange());
    }
}

void Emulator::CatchUpPPUForRead()
{
    // Until the moment the PPU last gave through DotsUntilRegistersChange, a read skips catching
    // it up.
    if (Reached(ppu_registers_until)) {
        CatchUpPPU();
    }
}

void Emulator::CatchUpTimer()
{
    if (const int32_t elapsed = TakeLag(timer_cycles); elapsed > 0) {
        timer->Update(elapsed);
    }
}

int32_t Emulator::TakeLag(int32_t& unit_cycles)
{
    const int32_t lag = CyclesBetween(unit_cycles, step_start);
    unit_cycles = step_start;
    return lag;
}

void Emulator::CatchUp()
{
    CatchUpPPU();
    CatchUpTimer();
}

void Emulator::ReplanPPU()
{
    ppu_request = CyclesAfter(ppu_cycles, ppu->DotsUntilRequest());
    ppu_registers_until = CyclesAfter(ppu_cycles, ppu->DotsUntilRegistersChange());
    next_request = Earlier(ppu_request, timer_request);
}

void Emulator::ReplanTimer()
{
    timer_request = CyclesAfter(timer_cycles, timer->CyclesUntilRequest());
    next_request = Earlier(ppu_request, timer_request);
}

void Emulator::CatchUpToNow()
{
    step_start = cycles;
    CatchUp();
}

void Emulator::RestartSchedule()
{
    step_start = cycles;
    ppu_cycles = cycles;
    timer_cycles = cycles;
    // PPU then timer: ReplanPPU's next_request still sees the old timer request, and ReplanTimer's
    // recomputation replaces it.
    ReplanPPU();
    ReplanTimer();
}

void Emulator::SetCapture(CaptureCallback callback)
{
    capture_callback = callback;
}

int Emulator::CaptureScreen(const std::string& file_name)
{
    // Brings the screen buffer up to the current step's start before handing it out.
    CatchUpPPU();
    const int scale = config->GetInt("ScreenScaleFactor");
    // Without a callback there is nowhere to write: reported as a failed save.
    const int result =
        capture_callback != nullptr ? capture_callback(ppu->screen_buffer, scale, file_name, preview_background) : 0;
    if (result == 0) {
        logger->DoLog(Severity::Warning, "Emulator::CaptureScreen", "Unable to save a screenshot");
        return result;
    }
    logger->DoLog(Severity::Info, "Emulator::CaptureScreen", "Screenshot saved (file={})", file_name);
    return result;
}

void Emulator::Debug_Step(std::vector<char>& serial, int steps)
{
    RunSteps([&] {
        for (int step = 0; step < steps; ++step) {
            // Moves the frame mark as the end of Update would, so CyclesSinceFrameEnd stays within
            // a frame while stepping.
            if (CyclesSinceFrameEnd() > FRAME_CYCLES) {
                last_frame_cycles = cycles;
            }
            BeginStep();
            RunStep();
            CaptureSerial(serial);
        }
    });
}

void Emulator::CaptureSerial(std::vector<char>& serial)
{
    // A start flag on the internal clock counts as one byte sent: SB is recorded and SC cleared so
    // the same transfer is not captured twice.
    if (mmu->ReadByte(memory_map::REG_SC) != SERIAL_TRANSFER_START) {
        return;
    }
    serial.push_back(static_cast<char>(mmu->ReadByte(memory_map::REG_SB)));
    mmu->WriteByte(memory_map::REG_SC, 0x00);
}

void Emulator::Debug_StepTill(std::vector<char>& serial, uint16_t address)
{
    // Steps one at a time, each in its own RunSteps, until the program counter equals address.
    while (cpu->GetPC() != address) {
        Debug_Step(serial, 1);
    }
}

void Emulator::Debug_PrintEmulatorStatus()
{
    cpu->Debug_PrintStatus();
    interrupt_manager->Debug_PrintStatus();
    timer->Debug_PrintStatus();
    ppu->Debug_PrintStatus();
    joypad->Debug_PrintStatus();
}
