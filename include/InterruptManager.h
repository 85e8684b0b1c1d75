#pragma once

#include <cstdint>

#include "GBComponent.h"

class Emulator;

// Interrupt numbers: interrupt n owns bit n of IF and IE; a lower number is
// served first and jumps to 0x40 + 8 n.
constexpr int INT_VBLANK = 0;
constexpr int INT_LCD_STAT = 1;
constexpr int INT_TIMER = 2;
constexpr int INT_SERIAL = 3;
constexpr int INT_JOYPAD = 4;

// Holds the interrupt master enable and the kind of the last HALT, sets
// request bits in IF, and hands the most urgent pending interrupt to the CPU
// at the start of each step.
class InterruptManager final : public GBComponent {
public:
    explicit InterruptManager(Emulator* emulator);

    void Init() override;
    void Reset() override;
    void Debug_PrintStatus() override;

    bool GetIME();
    void EnableIME();
    void DisableIME();
    // Classifies a HALT; true when the CPU is to halt.
    bool SetHaltMode();
    void ResetHaltMode();
    void RequestInterrupt(int interrupt);
    void InterruptRoutine();

private:
    bool ime = false;
    int halt_mode = -1;
    Emulator* emulator;
    bool logging;

public:
    uint8_t* reg_if;
    uint8_t* reg_ie;
};
