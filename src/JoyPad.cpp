/*
 * Keeps the eight buttons as one byte, a bit per button with 0 meaning pressed, and builds the P1
 * register from it. PressButton and ReleaseButton change that byte. A press that turns a released
 * button down also requests the joypad interrupt, but only when that button's group is selected in
 * P1. ReadP1 merges the selected groups' bits into the value the program last wrote.
 */
#include "JoyPad.h"

#include <iostream>

#include <fmt/core.h>

#include "Emulator.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "MemoryMap.h"

namespace {

constexpr uint8_t ALL_RELEASED = 0xFF;
constexpr uint8_t P1_AT_POWER_ON = 0xC0;
constexpr uint8_t P1_AFTER_BOOT = 0xCF;
// P1 bits 4 and 5: written as 0, they select the direction and the action group.
constexpr uint8_t SELECT_DIRECTIONS = 0x10;
constexpr uint8_t SELECT_ACTIONS = 0x20;
constexpr int BUTTON_COUNT = 8;

bool IsButton(int button)
{
    return button >= 0 && button < BUTTON_COUNT;
}

}

JoyPad::JoyPad(Emulator* emulator)
    : emulator(emulator),
      reg_p1(emulator->mmu->IORegister(memory_map::REG_P1))
{
}

void JoyPad::Init()
{
    buttons = ALL_RELEASED;
    *reg_p1 = P1_AT_POWER_ON;
}

void JoyPad::Reset()
{
    buttons = ALL_RELEASED;
    *reg_p1 = P1_AFTER_BOOT;
}

void JoyPad::PressButton(int button)
{
    if (!IsButton(button)) {
        return;
    }
    const uint8_t mask = static_cast<uint8_t>(1u << button);
    const bool was_released = (buttons & mask) != 0;
    buttons = static_cast<uint8_t>(buttons & ~mask);
    // Pressing a button that is already held requests no second interrupt.
    if (!was_released) {
        return;
    }
    // Buttons below BUTTON_A sit in the low nibble, which ReadP1 shows for the direction group.
    const uint8_t group = button < BUTTON_A ? SELECT_DIRECTIONS : SELECT_ACTIONS;
    if ((*reg_p1 & group) == 0) {
        emulator->interrupt_manager->RequestInterrupt(INT_JOYPAD);
    }
}

void JoyPad::ReleaseButton(int button)
{
    if (!IsButton(button)) {
        return;
    }
    buttons = static_cast<uint8_t>(buttons | (1u << button));
}

uint8_t JoyPad::ReadP1() const
{
    // Bits 4 and 5 keep what was written and the rest start as 1. Example: P1 written 0x20 with
    // the button at bit 0 pressed gives 0xEF, then 0xEF & 0xFE = 0xEE.
    uint8_t value = *reg_p1 | 0xCF;
    if ((value & SELECT_ACTIONS) == 0) {
        value &= static_cast<uint8_t>((buttons >> 4) | 0xF0);
    }
    if ((value & SELECT_DIRECTIONS) == 0) {
        value &= static_cast<uint8_t>(buttons | 0xF0);
    }
    return value;
}

void JoyPad::Debug_PrintStatus()
{
    const auto pressed = [this](int button) { return ((buttons >> button) & 1) == 0; };
    std::cout << "*JoyPad STATUS*" << std::endl;
    std::cout << fmt::format("P1={0:08b}b", ReadP1()) << std::endl;
    std::cout << fmt::format("Right={:d} Left={:d} Up={:d} Down={:d} A={:d} B={:d} Select={:d} Start={:d}",
                             pressed(BUTTON_RIGHT), pressed(BUTTON_LEFT), pressed(BUTTON_UP),
                             pressed(BUTTON_DOWN), pressed(BUTTON_A), pressed(BUTTON_B),
                             pressed(BUTTON_SELECT), pressed(BUTTON_START))
              << std::endl;
    std::cout << std::endl;
}
