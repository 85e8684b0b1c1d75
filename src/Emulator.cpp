#include "Emulator.h"

#include <iostream>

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

}

Emulator::Emulator(std::shared_ptr<Logger> logger, std::shared_ptr<EmulatorConfig> config)
    : logger(std::move(logger)),
      config(std::move(config))
{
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
}

int32_t Emulator::CyclesSinceFrameEnd() const
{
    return static_cast<int32_t>(static_cast<uint32_t>(cycles) - static_cast<uint32_t>(last_frame_cycles));
}

void Emulator::RunStep()
{
    const uint32_t before = static_cast<uint32_t>(cycles);
    cpu->Step();
    const int delta = static_cast<int32_t>(static_cast<uint32_t>(cycles) - before);
    ppu->Update(delta);
    timer->Update(delta);
}

void Emulator::Update()
{
    while (CyclesSinceFrameEnd() <= FRAME_CYCLES) {
        RunStep();
    }
    last_frame_cycles = cycles;
}

void Emulator::SetCapture(CaptureCallback callback)
{
    capture_callback = callback;
}

int Emulator::CaptureScreen(const std::string& file_name)
{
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
    for (int step = 0; step < steps; ++step) {
        if (CyclesSinceFrameEnd() > FRAME_CYCLES) {
            last_frame_cycles = cycles;
        }
        RunStep();
        if (mmu->ReadByte(memory_map::REG_SC) != SERIAL_TRANSFER_START) {
            continue;
        }
        serial.push_back(static_cast<char>(mmu->ReadByte(memory_map::REG_SB)));
        mmu->WriteByte(memory_map::REG_SC, 0x00);
    }
}

void Emulator::Debug_StepTill(std::vector<char>& serial, uint16_t address)
{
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
