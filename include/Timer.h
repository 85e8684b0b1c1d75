#pragma once

#include <cstdint>

#include "GBComponent.h"

class Emulator;

// The divider DIV and the programmable timer TIMA/TMA/TAC.
class Timer final : public GBComponent {
public:
    explicit Timer(Emulator* emulator);

    void Init() override;
    void Reset() override;
    void Debug_PrintStatus() override;

    // Advances the divider and the timer by a number of T-cycles.
    void Update(int cycles);
    void UpdateFreq();
    int TimerEnable() const;
    int ClockSelect() const;
    // The fewest T-cycles after which the timer may have requested an
    // interrupt, unless a register is written meanwhile.
    int CyclesUntilRequest() const;

    // What CyclesUntilRequest answers while the timer is stopped: more than
    // a frame.
    static constexpr int NOTHING_AHEAD = 1 << 20;

private:
    // Tests compare the whole timer of two machines.
    friend class TimerTestAccess;

    // Counts TIMA up, reloading from TMA and requesting the interrupt at
    // each overflow.
    void CountUp(int increments);

    Emulator* emulator;
    int tima_period = 1024;
    int tima_accumulator = 0;

public:
    uint16_t divider = 0;

private:
    uint8_t* reg_tima;
    uint8_t* reg_tma;

public:
    uint8_t* reg_tac;
};
