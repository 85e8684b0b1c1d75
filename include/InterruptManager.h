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
    // Here, so that the step's test of IE AND IF inlines: it finds nothing
    // pending at nearly every step.
    void InterruptRoutine()
    {
        if (halt_mode != HALT_NOT_HALTED && Pending()) {
            WakeAndService();
        }
    }
    // IE AND IF, as whole bytes, is nonzero.
    bool Pending() const { return (*reg_ie & *reg_if) != 0; }

private:
    // Tests compare the halt mode of two machines.
    friend class InterruptManagerTestAccess;

    // Halt modes.
    static constexpr int HALT_NONE = -1;
    static constexpr int HALT_SERVICE = 0;
    static constexpr int HALT_WAKE_ONLY = 1;
    static constexpr int HALT_NOT_HALTED = 2;

    // InterruptRoutine once something is pending: wakes a halted CPU and
    // services the most urgent interrupt.
    void WakeAndService();

    bool ime = false;
    int halt_mode = HALT_NONE;
    Emulator* emulator;
    bool logging;

public:
    uint8_t* reg_if;
    uint8_t* reg_ie;
};
