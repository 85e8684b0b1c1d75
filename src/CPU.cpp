#include "CPU.h"

#include "Emulator.h"
#include "InterruptManager.h"

namespace {

// Entry address of each interrupt by number.
const uint8_t int_vectors[5] = {0x40, 0x48, 0x50, 0x58, 0x60};

// Indexes of the registers in the block.
constexpr int REG_C = 0;
constexpr int REG_B = 1;
constexpr int REG_E = 2;
constexpr int REG_D = 3;
constexpr int REG_L = 4;
constexpr int REG_H = 5;
constexpr int REG_F = 6;
constexpr int REG_A = 7;

constexpr int WORD_BC = 0;
constexpr int WORD_DE = 1;
constexpr int WORD_HL = 2;
constexpr int WORD_AF = 3;
constexpr int WORD_SP = 4;

}

CPU::CPU(Emulator* emulator)
    : reg_a(&regs[REG_A]),
      reg_f(&regs[REG_F]),
      reg8{&regs[REG_B], &regs[REG_C], &regs[REG_D], &regs[REG_E],
           &regs[REG_H], &regs[REG_L], &regs[REG_F], &regs[REG_A]},
      reg_bc(WordAt(WORD_BC)),
      reg_hl(WordAt(WORD_HL)),
      reg_sp(WordAt(WORD_SP)),
      reg16{WordAt(WORD_BC), WordAt(WORD_DE), WordAt(WORD_HL), WordAt(WORD_SP)},
      reg16_mem{WordAt(WORD_BC), WordAt(WORD_DE), WordAt(WORD_HL), WordAt(WORD_HL)},
      reg16_stack{WordAt(WORD_BC), WordAt(WORD_DE), WordAt(WORD_HL), WordAt(WORD_AF)},
      emulator(emulator),
      logging(emulator->config->GetSwitch("CPULogging"))
{
}

void CPU::Init()
{
    pc = 0x0000;
    ei_delay = 0;
    halted = false;
    halt_bug = false;
}

void CPU::Reset()
{
    WordAt(WORD_AF).Set(0x01B0);
    reg_bc.Set(0x0013);
    WordAt(WORD_DE).Set(0x00D8);
    reg_hl.Set(0x014D);
    reg_sp.Set(0xFFFE);
    pc = 0x0100;
    ei_delay = 0;
    halted = false;
    halt_bug = false;
}

void CPU::HandleInterrupt(int interrupt)
{
    InterruptManager& interrupts = *emulator->interrupt_manager;
    *interrupts.reg_if &= static_cast<uint8_t>(~(1u << interrupt));
    interrupts.DisableIME();
    emulator->Tick();
    emulator->Tick();
    Call(int_vectors[interrupt]);
    emulator->Tick();
}

bool CPU::isHalted() const
{
    return halted;
}

void CPU::Resume()
{
    halted = false;
}

uint16_t CPU::GetPC() const
{
    return pc;
}

// Debug output: filled in with the trace line and the dumps.
void CPU::Debug_PrintStatus() {}
void CPU::Debug_LogState() {}
void CPU::Debug_PrintCurrentInstruction() {}
void CPU::Debug_EditRegister(int, int, bool) {}
void CPU::Debug_EditFlag(int, int) {}
