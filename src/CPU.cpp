/*
 * Holds the processor's registers, the start and interrupt-entry state that Init, Reset and
 * HandleInterrupt set, and debug views over them. The constructor points the byte-register tables
 * into regs and builds the word tables from WordAt, using the index constants below. Two 256-entry
 * disassembly tables are built at static initialisation: rows 0x00-0x3F and 0xC0-0xFF are copied
 * from hand-written tables, and the rest are decoded from the opcode's bit fields.
 * Debug_PrintCurrentInstruction picks a table by the 0xCB prefix and fills in the operand. The
 * Debug_Edit methods change registers and flags by the numbers Debug_PrintStatus shows.
 */
#include "CPU.h"

#include <array>
#include <iostream>
#include <string>

#include <fmt/core.h>

#include "Emulator.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "OpcodeInfo.h"

namespace {

// Entry address of each interrupt by number.
const uint8_t int_vectors[5] = {0x40, 0x48, 0x50, 0x58, 0x60};

// Indexes of the registers in the block.
constexpr int REG_C = 0;
// Each pair sits low byte first (C then B, E then D, L then H, F then A), in the same pair order
// as the word indexes below, so AF, word 3, matches bytes 6 and 7.
constexpr int REG_B = 1;
constexpr int REG_E = 2;
constexpr int REG_D = 3;
constexpr int REG_L = 4;
constexpr int REG_H = 5;
constexpr int REG_F = 6;
constexpr int REG_A = 7;

// SP and PC have no bytes in the block, and WORD_PC never reaches WordAt: Debug_EditRegister
// writes the pc member for it.
constexpr int WORD_BC = 0;
constexpr int WORD_DE = 1;
constexpr int WORD_HL = 2;
constexpr int WORD_AF = 3;
constexpr int WORD_SP = 4;
constexpr int WORD_PC = 5;

// These bound Debug_EditRegister's index checks and the name tables.
constexpr int REG8_COUNT = 8;
constexpr int REG16_COUNT = 6;

// Register names by byte index of the block, by word index (5 is the program
// counter) and by flag bit minus 4.
const std::string reg8_str[REG8_COUNT] = {"C", "B", "E", "D", "L", "H", "F", "A"};
const std::string reg16_str[REG16_COUNT] = {"BC", "DE", "HL", "AF", "SP", "PC"};
const std::string flag_str[4] = {"C", "H", "N", "Z"};

// Opcodes 0x00 to 0x3F.
const OpcodeInfo LOW_QUARTER[64] = {
    {"NOP", OPERAND_NONE},              // 00
    {"LD BC,{0:04X}", OPERAND_U16},     // 01
    {"LD (BC),A", OPERAND_NONE},        // 02
    {"INC BC", OPERAND_NONE},           // 03
    {"INC B", OPERAND_NONE},            // 04
    {"DEC B", OPERAND_NONE},            // 05
    {"LD B,{0:02X}", OPERAND_U8},       // 06
    {"RLCA", OPERAND_NONE},             // 07
    {"LD ({0:04X}),SP", OPERAND_U16},   // 08
    {"ADD HL,BC", OPERAND_NONE},        // 09
    {"LD A,(BC)", OPERAND_NONE},        // 0A
    {"DEC BC", OPERAND_NONE},           // 0B
    {"INC C", OPERAND_NONE},            // 0C
    {"DEC C", OPERAND_NONE},            // 0D
    {"LD C,{0:02X}", OPERAND_U8},       // 0E
    {"RRCA", OPERAND_NONE},             // 0F
    {"STOP", OPERAND_NONE},             // 10
    {"LD DE,{0:04X}", OPERAND_U16},     // 11
    {"LD (DE),A", OPERAND_NONE},        // 12
    {"INC DE", OPERAND_NONE},           // 13
    {"INC D", OPERAND_NONE},            // 14
    {"DEC D", OPERAND_NONE},            // 15
    {"LD D,{0:02X}", OPERAND_U8},       // 16
    {"RLA", OPERAND_NONE},              // 17
    {"JR {0:02X}", OPERAND_S8},         // 18
    {"ADD HL,DE", OPERAND_NONE},        // 19
    {"LD A,(DE)", OPERAND_NONE},        // 1A
    {"DEC DE", OPERAND_NONE},           // 1B
    {"INC E", OPERAND_NONE},            // 1C
    {"DEC E", OPERAND_NONE},            // 1D
    {"LD E,{0:02X}", OPERAND_U8},       // 1E
    {"RRA", OPERAND_NONE},              // 1F
    {"JR NZ,{0:02X}", OPERAND_S8},      // 20
    {"LD HL,{0:04X}", OPERAND_U16},     // 21
    {"LD (HL+),A", OPERAND_NONE},       // 22
    {"INC HL", OPERAND_NONE},           // 23
    {"INC H", OPERAND_NONE},            // 24
    {"DEC H", OPERAND_NONE},            // 25
    {"LD H,{0:02X}", OPERAND_U8},       // 26
    {"DAA", OPERAND_NONE},              // 27
    {"JR Z,{0:02X}", OPERAND_S8},       // 28
    {"ADD HL,HL", OPERAND_NONE},        // 29
    {"LD A,(HL+)", OPERAND_NONE},       // 2A
    {"DEC HL", OPERAND_NONE},           // 2B
    {"INC L", OPERAND_NONE},            // 2C
    {"DEC L", OPERAND_NONE},            // 2D
    {"LD L,{0:02X}", OPERAND_U8},       // 2E
    {"CPL", OPERAND_NONE},              // 2F
    {"JR NC,{0:02X}", OPERAND_S8},      // 30
    {"LD SP,{0:04X}", OPERAND_U16},     // 31
    {"LD (HL-),A", OPERAND_NONE},       // 32
    {"INC SP", OPERAND_NONE},           // 33
    {"INC (HL)", OPERAND_NONE},         // 34
    {"DEC (HL)", OPERAND_NONE},         // 35
    {"LD (HL),{0:02X}", OPERAND_U8},    // 36
    {"SCF", OPERAND_NONE},              // 37
    {"JR C,{0:02X}", OPERAND_S8},       // 38
    {"ADD HL,SP", OPERAND_NONE},        // 39
    {"LD A,(HL-)", OPERAND_NONE},       // 3A
    {"DEC SP", OPERAND_NONE},           // 3B
    {"INC A", OPERAND_NONE},            // 3C
    {"DEC A", OPERAND_NONE},            // 3D
    {"LD A,{0:02X}", OPERAND_U8},       // 3E
    {"CCF", OPERAND_NONE},              // 3F
};

// Opcodes 0xC0 to 0xFF.
const OpcodeInfo HIGH_QUARTER[64] = {
    {"RET NZ", OPERAND_NONE},           // C0
    {"POP BC", OPERAND_NONE},           // C1
    {"JP NZ,{0:04X}", OPERAND_U16},     // C2
    {"JP {0:04X}", OPERAND_U16},        // C3
    {"CALL NZ,{0:04X}", OPERAND_U16},   // C4
    {"PUSH BC", OPERAND_NONE},          // C5
    {"ADD A,{0:02X}", OPERAND_U8},      // C6
    {"RST 00h", OPERAND_NONE},          // C7
    {"RET Z", OPERAND_NONE},            // C8
    {"RET", OPERAND_NONE},              // C9
    {"JP Z,{0:04X}", OPERAND_U16},      // CA
    {"PREFIX CB", OPERAND_NONE},        // CB
    {"CALL Z,{0:04X}", OPERAND_U16},    // CC
    {"CALL {0:04X}", OPERAND_U16},      // CD
    {"ADC A,{0:02X}", OPERAND_U8},      // CE
    {"RST 08h", OPERAND_NONE},          // CF
    {"RET NC", OPERAND_NONE},           // D0
    {"POP DE", OPERAND_NONE},           // D1
    {"JP NC,{0:04X}", OPERAND_U16},     // D2
    {"UNUSED", OPERAND_NONE},           // D3
    {"CALL NC,{0:04X}", OPERAND_U16},   // D4
    {"PUSH DE", OPERAND_NONE},          // D5
    {"SUB A,{0:02X}", OPERAND_U8},      // D6
    {"RST 10h", OPERAND_NONE},          // D7
    {"RET C", OPERAND_NONE},            // D8
    {"RETI", OPERAND_NONE},             // D9
    {"JP C,{0:04X}", OPERAND_U16},      // DA
    {"UNUSED", OPERAND_NONE},           // DB
    {"CALL C,{0:04X}", OPERAND_U16},    // DC
    {"UNUSED", OPERAND_NONE},           // DD
    {"SBC A,{0:02X}", OPERAND_U8},      // DE
    {"RST 18h", OPERAND_NONE},          // DF
    {"LD (FF00+{0:02X}),A", OPERAND_U8},// E0
    {"POP HL", OPERAND_NONE},           // E1
    {"LD (FF00+C),A", OPERAND_NONE},    // E2
    {"UNUSED", OPERAND_NONE},           // E3
    {"UNUSED", OPERAND_NONE},           // E4
    {"PUSH HL", OPERAND_NONE},          // E5
    {"AND A,{0:02X}", OPERAND_U8},      // E6
    {"RST 20h", OPERAND_NONE},          // E7
    {"ADD SP,{0:02X}", OPERAND_S8},     // E8
    {"JP HL", OPERAND_NONE},            // E9
    {"LD ({0:04X}),A", OPERAND_U16},    // EA
    {"UNUSED", OPERAND_NONE},           // EB
    {"UNUSED", OPERAND_NONE},           // EC
    {"UNUSED", OPERAND_NONE},           // ED
    {"XOR A,{0:02X}", OPERAND_U8},      // EE
    {"RST 28h", OPERAND_NONE},          // EF
    {"LD A,(FF00+{0:02X})", OPERAND_U8},// F0
    {"POP AF", OPERAND_NONE},           // F1
    {"LD A,(FF00+C)", OPERAND_NONE},    // F2
    {"DI", OPERAND_NONE},               // F3
    {"UNUSED", OPERAND_NONE},           // F4
    {"PUSH AF", OPERAND_NONE},          // F5
    {"OR A,{0:02X}", OPERAND_U8},       // F6
    {"RST 30h", OPERAND_NONE},          // F7
    {"LD HL,SP+{0:02X}", OPERAND_S8},   // F8
    {"LD SP,HL", OPERAND_NONE},         // F9
    {"LD A,({0:04X})", OPERAND_U16},    // FA
    {"EI", OPERAND_NONE},               // FB
    {"UNUSED", OPERAND_NONE},           // FC
    {"UNUSED", OPERAND_NONE},           // FD
    {"CP A,{0:02X}", OPERAND_U8},       // FE
    {"RST 38h", OPERAND_NONE},          // FF
};

// Operand names of an instruction's 3-bit register field.
const char* const FIELD_REGISTER[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
// Operations of bits 5-3 in the arithmetic block 0x80-0xBF.
const char* const ALU_OPERATION[8] = {"ADD", "ADC", "SUB", "SBC", "AND", "XOR", "OR", "CP"};
// Operations of bits 5-3 in the CB-prefixed block 0x00-0x3F.
const char* const SHIFT_OPERATION[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
// Operations of bits 7-6 in the CB-prefixed blocks 0x40-0xFF.
const char* const BIT_OPERATION[4] = {"", "BIT", "RES", "SET"};

// In rows 0x40-0xBF, bits 5-3 pick the destination register or the ALU operation, and bits 2-0
// pick the source. For 0x41, upper is 0 and lower is 1, giving "LD B,C". For 0x9E, upper is 3 and
// lower is 6, giving "SBC A,(HL)".
OpcodeInfo UnprefixedRow(int opcode)
{
    const int upper = (opcode >> 3) & 7;
    const int lower = opcode & 7;
    if (opcode < 0x40) {
        return LOW_QUARTER[opcode];
    }
    // 0x76 would decode as LD (HL),(HL), so it is caught before the load range.
    if (opcode == 0x76) {
        return {"HALT", OPERAND_NONE};
    }
    if (opcode < 0x80) {
        return {fmt::format("LD {},{}", FIELD_REGISTER[upper], FIELD_REGISTER[lower]), OPERAND_NONE};
    }
    if (opcode < 0xC0) {
        return {fmt::format("{} A,{}", ALU_OPERATION[upper], FIELD_REGISTER[lower]), OPERAND_NONE};
    }
    return HIGH_QUARTER[opcode - 0xC0];
}

// Bits 7-6 choose the block. A value of 0 means a shift, named by bits 5-3; 1 to 3 index BIT, RES
// and SET, and bits 5-3 are then the bit number. 0x37 gives "SWAP A". 0x7C gives opcode>>6 = 1,
// bit 7 and register 4, so "BIT 7,H". The empty entry 0 is never used, because 0x00-0x3F return
// earlier.
OpcodeInfo PrefixedRow(int opcode)
{
    const int upper = (opcode >> 3) & 7;
    const int lower = opcode & 7;
    if (opcode < 0x40) {
        return {fmt::format("{} {}", SHIFT_OPERATION[upper], FIELD_REGISTER[lower]), OPERAND_NONE};
    }
    return {fmt::format("{} {:d},{}", BIT_OPERATION[opcode >> 6], upper, FIELD_REGISTER[lower]),
            OPERAND_NONE};
}

// The generated rows contain no braces, so the later fmt::runtime formatting prints them
// unchanged.
std::array<OpcodeInfo, 256> BuildTable(OpcodeInfo (*row)(int))
{
    std::array<OpcodeInfo, 256> table;
    for (int opcode = 0; opcode < 256; ++opcode) {
        table[opcode] = row(opcode);
    }
    return table;
}

// These are built during dynamic initialisation. They rely on the hand tables and name arrays
// defined above them in this file being ready first, which definition order within one file
// ensures.
const std::array<OpcodeInfo, 256> opcode_info = BuildTable(UnprefixedRow);
const std::array<OpcodeInfo, 256> cb_opcode_info = BuildTable(PrefixedRow);

}

// reg8 follows FIELD_REGISTER's order, except that index 6, which means (HL) in an instruction,
// points at F. reg16 ends with SP. reg16_mem repeats HL for the (HL+) and (HL-) forms at 0x22 and
// 0x32. reg16_stack ends with AF, matching PUSH and POP at 0xC5-0xF5. The logging switch is read
// once, here.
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

// Leaves the registers as they are and starts at address 0. Reset instead loads fixed register
// values and starts at 0x0100. Both clear the EI delay and the halt state.
void CPU::Init()
{
    pc = 0x0000;
    ei_delay = 0;
    halted = false;
    halt_bug = false;
}

void CPU::Reset()
{
    // 0x01B0 sets A to 0x01 and F to 0xB0, which is bits 7, 5 and 4; Debug_PrintStatus labels
    // these Z, H and C.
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

// The interrupt number must be 0 to 4, an index of int_vectors and a bit of IF; nothing here
// checks it. For interrupt 1, IF loses 0x02 and Call goes to 0x48. IME is turned off before the
// jump, and the three ticks are time spent in addition to Call's own.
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

// Clears only the halt; halt_bug and the interrupt state are left unchanged.
void CPU::Resume()
{
    halted = false;
}

uint16_t CPU::GetPC() const
{
    return pc;
}

// The casts wrap the following addresses past 0xFFFF: at PC 0xFFFE, the bytes shown come from
// 0xFFFE, 0xFFFF, 0x0000 and 0x0001.
void CPU::Debug_LogState()
{
    const MemoryController& memory = *emulator->mmu;
    uint16_t sp = reg_sp.Get();
    emulator->logger->DoLog(
        Severity::Info, "CPU",
        "A: {:02X} F: {:02X} B: {:02X} C: {:02X} D: {:02X} E: {:02X} H: {:02X} L: {:02X} "
        "SP: {:04X} PC: {:04X} ({:02X} {:02X} {:02X} {:02X})",
        regs[REG_A], regs[REG_F], regs[REG_B], regs[REG_C], regs[REG_D], regs[REG_E],
        regs[REG_H], regs[REG_L], sp, pc, memory.ReadByte(pc),
        memory.ReadByte(static_cast<uint16_t>(pc + 1)),
        memory.ReadByte(static_cast<uint16_t>(pc + 2)),
        memory.ReadByte(static_cast<uint16_t>(pc + 3)));
}

// The numbers in parentheses are the indexes the edit methods take: byte indexes for the 8-bit
// registers, word indexes (with PC at 5) for the pairs, and flag bits. F is not listed among the
// 8-bit registers but can still be edited as index 6.
void CPU::Debug_PrintStatus()
{
    const int f = regs[REG_F];
    std::cout << "*CPU STATUS*" << std::endl;
    std::cout << "8-bit registers:" << std::endl;
    std::cout << fmt::format("A(7)=${0:02X}", regs[REG_A]) << std::endl;
    std::cout << fmt::format("B(1)=${0:02X}", regs[REG_B]) << std::endl;
    std::cout << fmt::format("C(0)=${0:02X}", regs[REG_C]) << std::endl;
    std::cout << fmt::format("D(3)=${0:02X}", regs[REG_D]) << std::endl;
    std::cout << fmt::format("E(2)=${0:02X}", regs[REG_E]) << std::endl;
    std::cout << fmt::format("H(5)=${0:02X}", regs[REG_H]) << std::endl;
    std::cout << fmt::format("L(4)=${0:02X}", regs[REG_L]) << std::endl;
    std::cout << std::endl;
    std::cout << "Flags:" << std::endl;
    std::cout << fmt::format("Z(7)={:d} N(6)={:d} H(5)={:d} C(4)={:d}", (f >> FLAG_Z) & 1,
                             (f >> FLAG_N) & 1, (f >> FLAG_H) & 1, (f >> FLAG_C) & 1)
              << std::endl;
    std::cout << std::endl;
    std::cout << "16-bit registers:" << std::endl;
    std::cout << fmt::format("AF(3)=${0:04X}", WordAt(WORD_AF).Get()) << std::endl;
    std::cout << fmt::format("BC(0)=${0:04X}", WordAt(WORD_BC).Get()) << std::endl;
    std::cout << fmt::format("DE(1)=${0:04X}", WordAt(WORD_DE).Get()) << std::endl;
    std::cout << fmt::format("HL(2)=${0:04X}", WordAt(WORD_HL).Get()) << std::endl;
    std::cout << fmt::format("SP(4)=${0:04X}", WordAt(WORD_SP).Get()) << std::endl;
    std::cout << fmt::format("PC(5)=${0:04X}", pc) << std::endl;
    std::cout << std::endl;
}

void CPU::Debug_PrintCurrentInstruction()
{
    const MemoryController& memory = *emulator->mmu;
    const uint8_t first = memory.ReadByte(pc);
    // A first byte of 0xCB selects the prefixed table and moves the opcode to pc + 1; the operand,
    // if any, follows the opcode either way.
    const bool prefixed = first == 0xCB;
    const uint16_t opcode_address = prefixed ? static_cast<uint16_t>(pc + 1) : pc;
    const uint8_t opcode = memory.ReadByte(opcode_address);
    const OpcodeInfo& info = prefixed ? cb_opcode_info[opcode] : opcode_info[opcode];
    const uint16_t operand_address = static_cast<uint16_t>(opcode_address + 1);
    int operand = 0;
    // Signed operands are printed as their raw byte, so a jump of -2 shows as FE. A row without a
    // placeholder ignores the operand passed to it.
    if (info.operand_kind == OPERAND_U16) {
        operand = memory.ReadWord(operand_address);
    } else if (info.operand_kind == OPERAND_U8 || info.operand_kind == OPERAND_S8) {
        operand = memory.ReadByte(operand_address);
    }
    std::cout << (prefixed ? "PREFIX_CB" : "NO_PREFIX") << " (" << fmt::format("{0:02X}", opcode)
              << ")\t" << fmt::format(fmt::runtime(info.mnemonic), operand) << std::endl;
}

// Numbers outside the block, or a flag number that is not a flag bit, change
// nothing and say so.
void CPU::Debug_EditRegister(int number, int value, bool byte_register)
{
    // Values are truncated to the register's width: 0x1FF written to a byte register leaves 0xFF.
    // Writing index 6 sets all eight bits of F.
    if (byte_register) {
        if (number < 0 || number >= REG8_COUNT) {
            std::cout << fmt::format("there is no 8-bit register {}", number) << std::endl;
            return;
        }
        regs[number] = static_cast<uint8_t>(value);
        std::cout << fmt::format("the value of {} is now set to {}", reg8_str[number], value)
                  << std::endl;
        return;
    }
    if (number < 0 || number >= REG16_COUNT) {
        std::cout << fmt::format("there is no 16-bit register {}", number) << std::endl;
        return;
    }
    // Word index 5 is routed to the pc member. Indexes 0 to 4 go through WordAt, so 4 edits SP.
    if (number == WORD_PC) {
        pc = static_cast<uint16_t>(value);
    } else {
        WordAt(number).Set(static_cast<uint16_t>(value));
    }
    std::cout << fmt::format("the value of {} is now set to {}", reg16_str[number], value)
              << std::endl;
}

// Any nonzero value sets the flag.
void CPU::Debug_EditFlag(int flag, int value)
{
    // The check treats FLAG_C to FLAG_Z as consecutive bits. flag_str is indexed by flag minus
    // FLAG_C, so FLAG_Z gives index 3 and "Z".
    if (flag < FLAG_C || flag > FLAG_Z) {
        std::cout << fmt::format("there is no flag {}", flag) << std::endl;
        return;
    }
    const int bit = value != 0 ? 1 : 0;
    ModifyFlag(flag, bit);
    std::cout << fmt::format("flag {} is now set to {}", flag_str[flag - FLAG_C], bit) << std::endl;
}
