#pragma once

#include <cstdint>

#include "CPU.h"

// Indexes of the byte registers in the CPU's register block.
constexpr int BLOCK_C = 0;
constexpr int BLOCK_B = 1;
constexpr int BLOCK_E = 2;
constexpr int BLOCK_D = 3;
constexpr int BLOCK_L = 4;
constexpr int BLOCK_H = 5;
constexpr int BLOCK_F = 6;
constexpr int BLOCK_A = 7;

// Indexes of the words in the block.
constexpr int WORD_BC = 0;
constexpr int WORD_DE = 1;
constexpr int WORD_HL = 2;
constexpr int WORD_AF = 3;
constexpr int WORD_SP = 4;

// Reaches the CPU's registers and step state for tests.
class CPUTestAccess {
public:
    static uint8_t& Byte(CPU& cpu, int index) { return cpu.regs[index]; }
    static uint16_t Word(CPU& cpu, int index) { return cpu.WordAt(index).Get(); }
    static void SetWord(CPU& cpu, int index, uint16_t value) { cpu.WordAt(index).Set(value); }
    static uint16_t& PC(CPU& cpu) { return cpu.pc; }
    static int& EIDelay(CPU& cpu) { return cpu.ei_delay; }
    static bool& Halted(CPU& cpu) { return cpu.halted; }
    static bool& HaltBug(CPU& cpu) { return cpu.halt_bug; }
};
