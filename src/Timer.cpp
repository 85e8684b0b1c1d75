/*
 * Keeps a 16-bit divider and drives TIMA, TMA and TAC through pointers into the memory
 * controller's I/O registers. Update adds cycles to the divider and, while TAC bit 2 is set, to an
 * accumulator spent in steps of the period picked by TAC bits 0-1, each step incrementing TIMA.
 * Init or Reset must run before Update to set the period.
 */
#include "Timer.h"

#include <iostream>

#include <fmt/core.h>

#include "Emulator.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "MemoryMap.h"

namespace {

// T-cycles per TIMA increment, by TAC bits 0-1.
constexpr int tima_periods[4] = {1024, 16, 64, 256};

constexpr uint8_t TAC_AT_START = 0xF8;
constexpr uint16_t DIVIDER_AFTER_BOOT = 0xABCC;

}

Timer::Timer(Emulator* emulator)
    : emulator(emulator),
      reg_tima(emulator->mmu->IORegister(memory_map::REG_TIMA)),
      reg_tma(emulator->mmu->IORegister(memory_map::REG_TMA)),
      reg_tac(emulator->mmu->IORegister(memory_map::REG_TAC))
{
}

void Timer::Init()
{
    divider = 0;
    *reg_tima = 0;
    *reg_tma = 0;
    *reg_tac = TAC_AT_START;
    tima_period = tima_periods[0];
    tima_accumulator = 0;
}

void Timer::Reset()
{
    divider = DIVIDER_AFTER_BOOT;
    *reg_tima = 0;
    *reg_tma = 0;
    *reg_tac = TAC_AT_START;
    UpdateFreq();
    tima_accumulator = 0;
}

void Timer::Update(int cycles)
{
    divider = static_cast<uint16_t>(divider + cycles);
    if (TimerEnable() == 0) {
        return;
    }
    tima_accumulator += cycles;
    // The period is re-read on each call, so a TAC write takes effect at once.
    UpdateFreq();
    // For example, period 16 with 40 accumulated cycles gives two increments and leaves 8.
    while (tima_accumulator >= tima_period) {
        // On overflow, TIMA reloads from TMA instead of wrapping to 0.
        if (*reg_tima == 0xFF) {
            *reg_tima = *reg_tma;
            emulator->interrupt_manager->RequestInterrupt(INT_TIMER);
        } else {
            ++*reg_tima;
        }
        tima_accumulator -= tima_period;
    }
}

void Timer::UpdateFreq()
{
    tima_period = tima_periods[ClockSelect()];
}

int Timer::TimerEnable()
{
    return (*reg_tac >> 2) & 1;
}

int Timer::ClockSelect()
{
    return *reg_tac & 0x03;
}

void Timer::Debug_PrintStatus()
{
    std::cout << "*TIMER STATUS*" << std::endl;
    std::cout << fmt::format("DIV=${0:04X}", divider) << std::endl;
    std::cout << fmt::format("TIMA=${0:02X}", *reg_tima) << std::endl;
    std::cout << fmt::format("TMA=${0:02X}", *reg_tma) << std::endl;
    std::cout << fmt::format("TAC={0:08b}b", *reg_tac) << std::endl;
    std::cout << std::endl;
}
