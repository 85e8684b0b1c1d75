/*
 * Tracks the interrupt master enable and the halt state, and reads and sets the IF and IE
 * registers through pointers into the memory controller, so writes made by running code are seen
 * here. HALT sets the halt mode, RequestInterrupt raises IF bits, and InterruptRoutine wakes a
 * halted CPU and dispatches at most one interrupt per call.
 */
#include "InterruptManager.h"

#include <iostream>
#include <string>

#include <fmt/core.h>

#include "CPU.h"
#include "Emulator.h"
#include "MemoryController.h"
#include "MemoryMap.h"

namespace {

const std::string int_str[5] = {"VBLANK", "LCD_STAT", "TIMER", "SERIAL", "JOYPAD"};

constexpr int INTERRUPT_COUNT = 5;
// After SetHaltMode, HALT_SERVICE means IME is on, HALT_WAKE_ONLY means nothing was pending with
// IME off, and HALT_NOT_HALTED means something was already pending with IME off.
constexpr int HALT_NONE = -1;
constexpr int HALT_SERVICE = 0;
constexpr int HALT_WAKE_ONLY = 1;
constexpr int HALT_NOT_HALTED = 2;

}

InterruptManager::InterruptManager(Emulator* emulator)
    : emulator(emulator),
      logging(emulator->config->GetSwitch("InterruptLogging")),
      reg_if(emulator->mmu->IORegister(memory_map::REG_IF)),
      reg_ie(&emulator->mmu->ie_register)
{
}

void InterruptManager::Init()
{
    ime = false;
    halt_mode = HALT_NONE;
    *reg_if = 0x00;
    *reg_ie = 0x00;
}

void InterruptManager::Reset()
{
    ime = false;
    halt_mode = HALT_NONE;
    *reg_if = 0xE0;
    *reg_ie = 0x00;
}

bool InterruptManager::GetIME()
{
    return ime;
}

void InterruptManager::EnableIME()
{
    if (logging) {
        emulator->logger->DoLog(Severity::Info, "InterruptManager::EnableIME", "EI");
    }
    ime = true;
}

void InterruptManager::DisableIME()
{
    if (logging) {
        emulator->logger->DoLog(Severity::Info, "InterruptManager::DisableIME", "DI");
    }
    ime = false;
}

bool InterruptManager::SetHaltMode()
{
    if (ime) {
        halt_mode = HALT_SERVICE;
    } else if ((*reg_ie & *reg_if) == 0) {
        halt_mode = HALT_WAKE_ONLY;
    } else {
        halt_mode = HALT_NOT_HALTED;
    }
    if (logging) {
        emulator->logger->DoLog(Severity::Info, "InterruptManager::SetHaltMode", "HALT_MODE{}", halt_mode);
    }
    return halt_mode != HALT_NOT_HALTED;
}

void InterruptManager::ResetHaltMode()
{
    if (logging) {
        emulator->logger->DoLog(Severity::Info, "InterruptManager::ResetHaltMode", "-1");
    }
    halt_mode = HALT_NONE;
}

void InterruptManager::RequestInterrupt(int interrupt)
{
    if (interrupt < 0 || interrupt >= INTERRUPT_COUNT) {
        return;
    }
    if (logging) {
        emulator->logger->DoLog(Severity::Info, "InterruptManager::RequestInterrupt", "{} interrupt requested",
                                int_str[interrupt]);
    }
    *reg_if = static_cast<uint8_t>(*reg_if | (1u << interrupt));
}

void InterruptManager::InterruptRoutine()
{
    // While in this mode, nothing is woken or serviced here until ResetHaltMode is called.
    if (halt_mode == HALT_NOT_HALTED) {
        return;
    }
    if ((*reg_ie & *reg_if) == 0) {
        return;
    }
    CPU& cpu = *emulator->cpu;
    if (cpu.isHalted()) {
        cpu.Resume();
        if (!ime) {
            // Waking without IME costs one extra tick.
            emulator->Tick();
        }
        ResetHaltMode();
    }
    if (!ime) {
        return;
    }
    const int pending = *reg_ie & *reg_if;
    // The lowest pending bit wins, so VBLANK comes first; only one interrupt is handled per call.
    for (int interrupt = 0; interrupt < INTERRUPT_COUNT; ++interrupt) {
        if ((pending & (1 << interrupt)) == 0) {
            continue;
        }
        if (logging) {
            emulator->logger->DoLog(Severity::Info, "InterruptManager::InterruptRoutine", "Now handling {}",
                                    int_str[interrupt]);
        }
        cpu.HandleInterrupt(interrupt);
        return;
    }
}

void InterruptManager::Debug_PrintStatus()
{
    std::cout << "*INTERRUPT MANAGER STATUS*" << std::endl;
    std::cout << fmt::format("IME={:d}", ime) << std::endl;
    std::cout << fmt::format("IF={0:08b}b", *reg_if) << std::endl;
    std::cout << fmt::format("IE={0:08b}b", *reg_ie) << std::endl;
    std::cout << std::endl;
}
