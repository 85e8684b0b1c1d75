/*
 * Executes the instructions of an 8-bit CPU core one at a time. Step services interrupts, runs the
 * EI countdown, fetches an opcode through NextByte and hands it to Execute. Execute's switch calls
 * one handler per group of opcodes, and CB-prefixed opcodes get a second dispatch in
 * HandlePrefixCB. Handlers decode registers, pairs and conditions from opcode bit fields, share
 * the ALU, rotate and flag helpers, and reach memory only through ReadByte and WriteByte. Each bus
 * access ticks the emulator once, and handlers add explicit Ticks for internal cycles, so an
 * instruction's timing is the sum of both. State carried across steps is pc, the register views,
 * halted, the halt-bug pair and ei_delay.
 */
#include "CPU.h"

#include <stdexcept>

#include "Emulator.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "MemoryMap.h"
#include "PPU.h"

namespace {

// What a load between A and memory adds to HL afterwards, by the pair field:
// (BC), (DE), (HL+), (HL-).
const int HL_add[4] = {0, 0, +1, -1};

// Jump targets of RST by opcode bits 5-3.
const int RST_ADDR[8] = {0x00, 0x08, 0x10, 0x18, 0x20, 0x28, 0x30, 0x38};

// C in the 3-bit register field; AF in the pair field of PUSH and POP.
constexpr int FIELD_C = 1;
constexpr int PAIR_AF = 3;

// Bits 2-0 name the source register: for 0x78 this gives 0, while DestinationField gives 7. Value
// 6 is the (HL) slot, which Execute and HandlePrefixCB route to memory handlers, so register
// handlers see only 0-5 and 7.
int RegisterField(uint8_t opcode)
{
    return opcode & 0x07;
}

int DestinationField(uint8_t opcode)
{
    return (opcode >> 3) & 0x07;
}

// Bits 5-4 pick a 16-bit pair: 0x21 gives 2, which in LoadIndirectA and LoadAIndirect selects the
// HL+ entry of HL_add.
int PairField(uint8_t opcode)
{
    return (opcode >> 4) & 0x03;
}

// Bits 4-3 give the code read by Condition: 0xC8 gives 1 (Z set) and 0xD8 gives 3 (C set). Only
// 0-3 can come out, so Condition's default is never reached through this helper.
int ConditionField(uint8_t opcode)
{
    return (opcode >> 3) & 0x03;
}

}

// ---- Bus access ----

// Plain memory first: nearly every access reaches it.
uint8_t CPU::ReadByte(uint16_t address) const
{
    // The Tick comes before the access, so every byte read costs one emulator tick and the rest of
    // the machine has advanced before the value is taken.
    emulator->Tick();
    // A null result means the address needs routing: VRAM and OAM go to the PPU, which decides
    // what the CPU sees there, and everything else falls to the memory controller.
    if (const uint8_t* plain = emulator->mmu->PlainByte(address)) {
        return *plain;
    }
    if (memory_map::InVRAM(address)) {
        return emulator->ppu->CPUReadVRAM(address);
    }
    if (memory_map::InOAM(address)) {
        return emulator->ppu->CPUReadOAM(address);
    }
    return emulator->mmu->ReadRouted(address);
}

void CPU::WriteByte(uint16_t address, uint8_t value)
{
    // Same order as ReadByte: a tick, then a direct store when a pointer comes back, else a PPU or
    // routed write. Each byte written costs one tick.
    emulator->Tick();
    if (uint8_t* plain = emulator->mmu->WritablePlainByte(address)) {
        *plain = value;
        return;
    }
    if (memory_map::InVRAM(address)) {
        emulator->ppu->CPUWriteVRAM(address, value);
        return;
    }
    if (memory_map::InOAM(address)) {
        emulator->ppu->CPUWriteOAM(address, value);
        return;
    }
    emulator->mmu->WriteRouted(address, value);
}

uint16_t CPU::ReadWord(uint16_t address) const
{
    // Little-endian: low byte at address, high byte at address+1, read in that order with one tick
    // each. An address of 0xFFFF wraps the second read to 0x0000.
    const uint8_t low = ReadByte(address);
    const uint8_t high = ReadByte(static_cast<uint16_t>(address + 1));
    return static_cast<uint16_t>(low | (high << 8));
}

void CPU::WriteWord(uint16_t address, uint16_t value)
{
    // Low byte first, matching ReadWord, so LoadAddressSP stores SP in the order ReadWord expects.
    WriteByte(address, static_cast<uint8_t>(value));
    WriteByte(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

uint8_t CPU::NextByte()
{
    // Reads at pc before advancing it, so the operand fetches that follow see the next byte. pc
    // wraps from 0xFFFF to 0x0000.
    const uint8_t value = ReadByte(pc);
    pc = static_cast<uint16_t>(pc + 1);
    return value;
}

uint16_t CPU::NextWord()
{
    // Two ticks through ReadWord, then pc moves past both operand bytes.
    const uint16_t value = ReadWord(pc);
    pc = static_cast<uint16_t>(pc + 2);
    return value;
}

// ---- Flags ----

bool CPU::IsFlagSet(int flag) const
{
    // flag is a bit position in F, not a mask.
    return (*reg_f >> flag) & 1;
}

void CPU::ModifyFlag(int flag, int value)
{
    // Any nonzero value sets the bit and zero clears it; the other bits of F stay as they were.
    const uint8_t mask = static_cast<uint8_t>(1u << flag);
    *reg_f = static_cast<uint8_t>(value ? (*reg_f | mask) : (*reg_f & ~mask));
}

// All four flags in one store; bits 0-3 of F stay as they are.
void CPU::SetFlags(bool zero, bool subtract, bool half_carry, bool carry)
{
    *reg_f = static_cast<uint8_t>((*reg_f & 0x0F) | (zero << FLAG_Z) | (subtract << FLAG_N) |
                                  (half_carry << FLAG_H) | (carry << FLAG_C));
}

// ---- Stack and control transfer ----

void CPU::Push(uint16_t value)
{
    // SP is decremented before each write, high byte first, so the word ends up little-endian
    // below the old SP. With SP 0xFFFE, pushing 0x1234 puts 0x12 at 0xFFFD and 0x34 at 0xFFFC and
    // leaves SP at 0xFFFC. SP is stored only after both writes.
    uint16_t sp = static_cast<uint16_t>(reg_sp.Get() - 1);
    WriteByte(sp, static_cast<uint8_t>(value >> 8));
    sp = static_cast<uint16_t>(sp - 1);
    WriteByte(sp, static_cast<uint8_t>(value));
    reg_sp.Set(sp);
}

uint16_t CPU::Pop()
{
    const uint16_t sp = reg_sp.Get();
    // Reverses Push: ReadWord at 0xFFFC returns 0x34 | 0x12 << 8 = 0x1234, and SP goes back to
    // 0xFFFE, wrapping past 0xFFFF.
    const uint16_t value = ReadWord(sp);
    reg_sp.Set(static_cast<uint16_t>(sp + 2));
    return value;
}

void CPU::Call(uint16_t address)
{
    // Pushes the pc that has already moved past the instruction's operands, so a return resumes
    // after the call.
    Push(pc);
    pc = address;
}

bool CPU::Condition(int code)
{
    bool result = false;
    // Codes 0-3 mean Z clear, Z set, C clear and C set.
    switch (code) {
    case 0:
        result = !IsFlagSet(FLAG_Z);
        break;
    case 1:
        result = IsFlagSet(FLAG_Z);
        break;
    case 2:
        result = !IsFlagSet(FLAG_C);
        break;
    case 3:
        result = IsFlagSet(FLAG_C);
        break;
    default:
        return false;
    }
    // A taken condition costs one extra tick here, so conditional jumps, calls and returns take
    // longer only when they branch.
    if (result) {
        emulator->Tick();
    }
    return result;
}

// ---- The step ----

void CPU::Step()
{
    // Cleared on every step so that only the step which executed HALT has it set; the replay check
    // below depends on this.
    halt_bug_in_step = false;
    InterruptManager& interrupts = *emulator->interrupt_manager;
    // Interrupts are serviced before the halted test and before the EI countdown, so an IME turned
    // on by the countdown is first seen on the following step.
    interrupts.InterruptRoutine();
    if (logging) {
        Debug_LogState();
    }
    // A halted CPU spends one tick per step and fetches nothing; this method does not clear
    // halted.
    if (halted) {
        emulator->Tick();
        return;
    }
    // Start of the instruction about to be fetched, kept for the halt-bug replay.
    const uint16_t replay_pc = pc;
    // EI sets ei_delay to 2. The next step only counts down to 1 and runs its instruction with IME
    // off. The step after that turns IME on before its instruction runs, so the earliest dispatch
    // comes at the start of the third step after EI.
    if (ei_delay > 0) {
        --ei_delay;
        if (ei_delay == 0) {
            interrupts.EnableIME();
        }
    }
    Execute(NextByte());
    // When HALT could not enter halt mode, halt_bug stays set into the next step. After that
    // step's instruction runs, pc goes back to its start, so the instruction after HALT executes
    // twice. halt_bug_in_step keeps this from firing in the HALT step itself.
    if (halt_bug && !halt_bug_in_step) {
        pc = replay_pc;
        halt_bug = false;
        interrupts.ResetHaltMode();
    }
}

int CPU::IdleSteps(int most)
{
    // Skipping is allowed only while halted with nothing pending and no logging, since then each
    // Step would do nothing but tick. The caller gets the number of ticks taken, and 0 means it
    // must step normally. A most of zero or below runs no tick and is returned as given.
    if (!halted || logging || emulator->interrupt_manager->Pending()) {
        return 0;
    }
    for (int step = 0; step < most; ++step) {
        emulator->Tick();
    }
    return most;
}

// One 256-way dispatch into the handlers; each handler serves a group of
// opcodes through the operand fields. It stays a switch rather than a table of
// member pointers so that the compiler can inline the handlers into it, and it
// goes into the step itself, which saves a call and a second saving of
// registers on every instruction (the attribute is a hint that compilers which
// do not know it pass over).
[[gnu::always_inline]] inline void CPU::Execute(uint8_t opcode)
{
    // Register handlers never get field 6. Those opcodes, such as 0x46, 0x70-0x75 and 0x86, go to
    // the Memory handlers, and 0x76, where both fields are 6, is HALT.
    switch (opcode) {
    case 0x00:
        Nop();
        break;
    case 0x01: case 0x11: case 0x21: case 0x31:
        LoadPairImmediate(opcode);
        break;
    case 0x02: case 0x12: case 0x22: case 0x32:
        LoadIndirectA(opcode);
        break;
    case 0x03: case 0x13: case 0x23: case 0x33:
        IncrementPair(opcode);
        break;
    case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x3C:
        IncrementRegister(opcode);
        break;
    case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x3D:
        DecrementRegister(opcode);
        break;
    case 0x06: case 0x0E: case 0x16: case 0x1E: case 0x26: case 0x2E: case 0x3E:
        LoadRegisterImmediate(opcode);
        break;
    case 0x07: case 0x17:
        RotateLeftA(opcode);
        break;
    case 0x08:
        LoadAddressSP();
        break;
    case 0x09: case 0x19: case 0x29: case 0x39:
        AddHLPair(opcode);
        break;
    case 0x0A: case 0x1A: case 0x2A: case 0x3A:
        LoadAIndirect(opcode);
        break;
    case 0x0B: case 0x1B: case 0x2B: case 0x3B:
        DecrementPair(opcode);
        break;
    case 0x0F: case 0x1F:
        RotateRightA(opcode);
        break;
    case 0x10: case 0xF3:
        DisableInterrupts();
        break;
    case 0x18:
        JumpRelative();
        break;
    case 0x20: case 0x28: case 0x30: case 0x38:
        JumpRelativeIf(opcode);
        break;
    case 0x27:
        DecimalAdjust();
        break;
    case 0x2F:
        Complement();
        break;
    case 0x34:
        IncrementMemory();
        break;
    case 0x35:
        DecrementMemory();
        break;
    case 0x36:
        LoadMemoryImmediate();
        break;
    case 0x37:
        SetCarry();
        break;
    case 0x3F:
        ComplementCarry();
        break;
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x47: case 0x48:
    case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4F: case 0x50: case 0x51:
    case 0x52: case 0x53: case 0x54: case 0x55: case 0x57: case 0x58: case 0x59: case 0x5A:
    case 0x5B: case 0x5C: case 0x5D: case 0x5F: case 0x60: case 0x61: case 0x62: case 0x63:
    case 0x64: case 0x65: case 0x67: case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C:
    case 0x6D: case 0x6F: case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D:
    case 0x7F:
        LoadRegisterRegister(opcode);
        break;
    case 0x46: case 0x4E: case 0x56: case 0x5E: case 0x66: case 0x6E: case 0x7E:
        LoadRegisterMemory(opcode);
        break;
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x77:
        LoadMemoryRegister(opcode);
        break;
    case 0x76:
        Halt();
        break;
    case 0x80: case 0x81: case 0x82: case 0x83: case 0x84: case 0x85: case 0x87: case 0x88:
    case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8F:
        AddRegister(opcode);
        break;
    case 0x86: case 0x8E:
        AddMemory(opcode);
        break;
    case 0x90: case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x97: case 0x98:
    case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D: case 0x9F:
        SubRegister(opcode);
        break;
    case 0x96: case 0x9E:
        SubMemory(opcode);
        break;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: case 0xA4: case 0xA5: case 0xA7:
        AndRegister(opcode);
        break;
    case 0xA6:
        AndMemory();
        break;
    case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAF:
        XorRegister(opcode);
        break;
    case 0xAE:
        XorMemory();
        break;
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB7:
        OrRegister(opcode);
        break;
    case 0xB6:
        OrMemory();
        break;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBF:
        CompareRegister(opcode);
        break;
    case 0xBE:
        CompareMemory();
        break;
    case 0xC0: case 0xC8: case 0xD0: case 0xD8:
        ReturnIf(opcode);
        break;
    case 0xC1: case 0xD1: case 0xE1: case 0xF1:
        PopPair(opcode);
        break;
    case 0xC2: case 0xCA: case 0xD2: case 0xDA:
        JumpIf(opcode);
        break;
    case 0xC3:
        Jump();
        break;
    case 0xC4: case 0xCC: case 0xD4: case 0xDC:
        CallIf(opcode);
        break;
    case 0xC5: case 0xD5: case 0xE5: case 0xF5:
        PushPair(opcode);
        break;
    case 0xC6: case 0xCE:
        AddImmediate(opcode);
        break;
    case 0xC7: case 0xCF: case 0xD7: case 0xDF: case 0xE7: case 0xEF: case 0xF7: case 0xFF:
        Restart(opcode);
        break;
    case 0xC9:
        Return();
        break;
    case 0xCB:
        PrefixCB();
        break;
    case 0xCD:
        CallImmediate();
        break;
    // Undefined opcodes end emulation by throwing from UnknownOpcode.
    case 0xD3: case 0xDB: case 0xDD: case 0xE3: case 0xE4: case 0xEB: case 0xEC: case 0xED:
    case 0xF4: case 0xFC: case 0xFD:
        UnknownOpcode(opcode);
        break;
    case 0xD6: case 0xDE:
        SubImmediate(opcode);
        break;
    case 0xD9:
        ReturnInterrupt();
        break;
    case 0xE0:
        LoadHighA();
        break;
    case 0xE2:
        LoadHighCA();
        break;
    case 0xE6:
        AndImmediate();
        break;
    case 0xE8:
        AddSPOffset();
        break;
    case 0xE9:
        JumpHL();
        break;
    case 0xEA:
        LoadAddressA();
        break;
    case 0xEE:
        XorImmediate();
        break;
    case 0xF0:
        LoadAHigh();
        break;
    case 0xF2:
        LoadAHighC();
        break;
    case 0xF6:
        OrImmediate();
        break;
    case 0xF8:
        LoadHLSPOffset();
        break;
    case 0xF9:
        LoadSPHL();
        break;
    case 0xFA:
        LoadAAddress();
        break;
    case 0xFB:
        EnableInterrupts();
        break;
    case 0xFE:
        CompareImmediate();
        break;
    }
}

// ---- Arithmetic and logic on A ----

void CPU::AluAdd(uint8_t value, bool with_carry)
{
    // H is the carry out of bit 3 and C the carry out of bit 7, both counting the carry-in for
    // ADC. Example: A 0x3A plus 0xC6 gives 0x100, so A becomes 0x00 with Z, H (0xA + 0x6 = 0x10)
    // and C set and N clear.
    const int a = *reg_a;
    // The carry-in is read before SetFlags overwrites C.
    const int carry = with_carry && IsFlagSet(FLAG_C) ? 1 : 0;
    const int result = a + value + carry;
    *reg_a = static_cast<uint8_t>(result);
    SetFlags(*reg_a == 0, false, (a & 0x0F) + (value & 0x0F) + carry > 0x0F, result > 0xFF);
}

void CPU::AluSub(uint8_t value, bool with_carry)
{
    // H and C are borrows out of bit 4 and bit 8, detected by the differences going negative.
    // Example: 0x10 minus 0x01 gives 0x0F with N and H set (0 - 1 < 0) and C clear.
    const int a = *reg_a;
    const int carry = with_carry && IsFlagSet(FLAG_C) ? 1 : 0;
    const int result = a - value - carry;
    *reg_a = static_cast<uint8_t>(result);
    SetFlags(*reg_a == 0, true, (a & 0x0F) - (value & 0x0F) - carry < 0, result < 0);
}

void CPU::AluAnd(uint8_t value)
{
    *reg_a &= value;
    // AND always sets H and clears C; XOR and OR clear both.
    SetFlags(*reg_a == 0, false, true, false);
}

void CPU::AluXor(uint8_t value)
{
    *reg_a ^= value;
    SetFlags(*reg_a == 0, false, false, false);
}

void CPU::AluOr(uint8_t value)
{
    *reg_a |= value;
    SetFlags(*reg_a == 0, false, false, false);
}

void CPU::AluCompare(uint8_t value)
{
    // Same flags as SUB without carry, but A is left unchanged: equal values set Z, and A below
    // the value sets C.
    const uint8_t a = *reg_a;
    SetFlags(a == value, true, (a & 0x0F) < (value & 0x0F), a < value);
}

// SP plus the signed byte that follows the opcode; H and C come from the
// unsigned sum of the low bytes.
uint16_t CPU::AddSPOffsetValue()
{
    const uint8_t offset = NextByte();
    const uint16_t sp = reg_sp.Get();
    // Flags use the raw byte even for a negative offset. SP 0x0000 plus 0xFF (-1) gives 0xFFFF
    // with H and C clear. SP 0xFFF8 plus 0x08 gives 0x0000 with H (8 + 8 > 15) and C (0xF8 + 0x08
    // > 0xFF) set. Z always ends clear.
    ModifyFlag(FLAG_Z, 0);
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, (sp & 0x0F) + (offset & 0x0F) > 0x0F);
    ModifyFlag(FLAG_C, (sp & 0xFF) + offset > 0xFF);
    // The sum itself uses the signed value. Reading the offset cost one tick, and the callers add
    // their own.
    return static_cast<uint16_t>(sp + static_cast<int8_t>(offset));
}

// ---- Unprefixed handlers ----

void CPU::Nop() {}

void CPU::LoadPairImmediate(uint8_t opcode)
{
    reg16[PairField(opcode)].Set(NextWord());
}

void CPU::LoadIndirectA(uint8_t opcode)
{
    const int pair = PairField(opcode);
    // The address is taken before HL is adjusted, so HL+ stores at the old HL and then steps it.
    // For BC and DE, HL_add is 0 and HL is rewritten unchanged.
    const uint16_t address = reg16_mem[pair].Get();
    WriteByte(address, *reg_a);
    reg_hl.Set(static_cast<uint16_t>(reg_hl.Get() + HL_add[pair]));
}

void CPU::LoadAIndirect(uint8_t opcode)
{
    // Same order as LoadIndirectA: read through the old pair value, then step HL for 0x2A and
    // 0x3A.
    const int pair = PairField(opcode);
    *reg_a = ReadByte(reg16_mem[pair].Get());
    reg_hl.Set(static_cast<uint16_t>(reg_hl.Get() + HL_add[pair]));
}

void CPU::IncrementPair(uint8_t opcode)
{
    Word pair = reg16[PairField(opcode)];
    pair.Set(static_cast<uint16_t>(pair.Get() + 1));
    // One tick beyond the opcode fetch; no flags change.
    emulator->Tick();
}

void CPU::DecrementPair(uint8_t opcode)
{
    Word pair = reg16[PairField(opcode)];
    pair.Set(static_cast<uint16_t>(pair.Get() - 1));
    emulator->Tick();
}

void CPU::IncrementRegister(uint8_t opcode)
{
    uint8_t& value = *reg8[DestinationField(opcode)];
    ++value;
    // H is set when the low nibble wraps to 0, a carry out of bit 3 (0x0F becomes 0x10). C is
    // passed through unchanged.
    SetFlags(value == 0, false, (value & 0x0F) == 0, IsFlagSet(FLAG_C));
}

void CPU::DecrementRegister(uint8_t opcode)
{
    uint8_t& value = *reg8[DestinationField(opcode)];
    --value;
    // H is set when the low nibble wraps to 0xF, a borrow from bit 4 (0x10 becomes 0x0F). C is
    // kept.
    SetFlags(value == 0, true, (value & 0x0F) == 0x0F, IsFlagSet(FLAG_C));
}

void CPU::IncrementMemory()
{
    const uint16_t address = reg_hl.Get();
    // Read, then write: two ticks on the bus. H comes from the old value, which gives the same
    // result as the register form.
    const uint8_t value = ReadByte(address);
    const uint8_t result = static_cast<uint8_t>(value + 1);
    WriteByte(address, result);
    SetFlags(result == 0, false, (value & 0x0F) == 0x0F, IsFlagSet(FLAG_C));
}

void CPU::DecrementMemory()
{
    const uint16_t address = reg_hl.Get();
    // H comes from the old value: a low nibble of 0 has to borrow.
    const uint8_t value = ReadByte(address);
    const uint8_t result = static_cast<uint8_t>(value - 1);
    WriteByte(address, result);
    SetFlags(result == 0, true, (value & 0x0F) == 0, IsFlagSet(FLAG_C));
}

void CPU::LoadRegisterImmediate(uint8_t opcode)
{
    *reg8[DestinationField(opcode)] = NextByte();
}

void CPU::LoadMemoryImmediate()
{
    WriteByte(reg_hl.Get(), NextByte());
}

void CPU::RotateLeftA(uint8_t opcode)
{
    // 0x07 rotates bit 7 back into bit 0, and 0x17 rotates through carry. Both pass clear_z, so Z
    // always ends clear, unlike the CB forms.
    RotateBitsLeft(*reg_a, opcode == 0x07, true);
}

void CPU::RotateRightA(uint8_t opcode)
{
    // 0x0F is the circular form and 0x1F goes through carry. Z is cleared as in RotateLeftA.
    RotateBitsRight(*reg_a, opcode == 0x0F, true);
}

void CPU::LoadAddressSP()
{
    // The immediate address is fetched first (two ticks), then SP is stored low byte first.
    WriteWord(NextWord(), reg_sp.Get());
}

void CPU::AddHLPair(uint8_t opcode)
{
    // 32-bit arithmetic keeps the carry out of bit 15 visible. H is the carry out of bit 11: HL
    // 0x0FFF plus 0x0001 sets H, clears C and gives 0x1000. Z is left as it was.
    const uint32_t hl = reg_hl.Get();
    const uint32_t value = reg16[PairField(opcode)].Get();
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, (hl & 0x0FFF) + (value & 0x0FFF) > 0x0FFF);
    ModifyFlag(FLAG_C, hl + value > 0xFFFF);
    reg_hl.Set(static_cast<uint16_t>(hl + value));
    emulator->Tick();
}

// DI and STOP: a running EI countdown is cancelled and IME left as it is.
void CPU::DisableInterrupts()
{
    // EI starts its countdown only while IME is off, so cancelling the countdown leaves IME off
    // and no DisableIME is needed.
    if (ei_delay > 0) {
        ei_delay = 0;
        return;
    }
    emulator->interrupt_manager->DisableIME();
}

void CPU::EnableInterrupts()
{
    // A second EI while IME is on or a countdown is running changes nothing, so it cannot restart
    // the countdown.
    if (emulator->interrupt_manager->GetIME() || ei_delay != 0) {
        return;
    }
    ei_delay = 2;
}

void CPU::JumpRelative()
{
    const int8_t offset = static_cast<int8_t>(NextByte());
    // The offset is relative to pc after the operand. At 0x0100, the bytes 0x18 0xFE give 0x0102 -
    // 2 = 0x0100, a loop on itself.
    pc = static_cast<uint16_t>(pc + offset);
    emulator->Tick();
}

void CPU::JumpRelativeIf(uint8_t opcode)
{
    // The operand is fetched whether or not the branch is taken, so pc always passes it. The taken
    // case pays its tick inside Condition.
    const int8_t offset = static_cast<int8_t>(NextByte());
    if (Condition(ConditionField(opcode))) {
        pc = static_cast<uint16_t>(pc + offset);
    }
}

void CPU::DecimalAdjust()
{
    // After an addition, the 0x60 test runs on the value before the low-nibble step. For example,
    // 0x9A is above 0x99, so 0x60 is added (0xFA, C set), then the low nibble 0xA adds 6 and A
    // wraps to 0x00 with Z set. After a subtraction, only H and C choose the corrections, and C
    // stays as it was.
    uint8_t a = *reg_a;
    if (!IsFlagSet(FLAG_N)) {
        if (IsFlagSet(FLAG_C) || a > 0x99) {
            a = static_cast<uint8_t>(a + 0x60);
            ModifyFlag(FLAG_C, 1);
        }
        if (IsFlagSet(FLAG_H) || (a & 0x0F) > 0x09) {
            a = static_cast<uint8_t>(a + 0x06);
        }
    } else {
        if (IsFlagSet(FLAG_C)) {
            a = static_cast<uint8_t>(a - 0x60);
            ModifyFlag(FLAG_C, 1);
        }
        if (IsFlagSet(FLAG_H)) {
            a = static_cast<uint8_t>(a - 0x06);
        }
    }
    *reg_a = a;
    // N is not touched, and H always ends clear.
    ModifyFlag(FLAG_Z, a == 0);
    ModifyFlag(FLAG_H, 0);
}

void CPU::Complement()
{
    *reg_a = static_cast<uint8_t>(~*reg_a);
    // Z and C are not touched.
    ModifyFlag(FLAG_N, 1);
    ModifyFlag(FLAG_H, 1);
}

void CPU::SetCarry()
{
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 0);
    ModifyFlag(FLAG_C, 1);
}

void CPU::ComplementCarry()
{
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 0);
    // C is read before it is written, so it flips. H is cleared rather than copied.
    ModifyFlag(FLAG_C, !IsFlagSet(FLAG_C));
}

void CPU::LoadRegisterRegister(uint8_t opcode)
{
    *reg8[DestinationField(opcode)] = *reg8[RegisterField(opcode)];
}

void CPU::LoadRegisterMemory(uint8_t opcode)
{
    *reg8[DestinationField(opcode)] = ReadByte(reg_hl.Get());
}

void CPU::LoadMemoryRegister(uint8_t opcode)
{
    WriteByte(reg_hl.Get(), *reg8[RegisterField(opcode)]);
}

void CPU::Halt()
{
    // SetHaltMode decides whether the CPU halts. When it refuses, the halt-bug path is taken, and
    // Step replays the next instruction instead.
    if (emulator->interrupt_manager->SetHaltMode()) {
        halted = true;
        return;
    }
    halt_bug = true;
    halt_bug_in_step = true;
}

// ADD and ADC differ in bit 3 of the opcode, as do SUB and SBC.
void CPU::AddRegister(uint8_t opcode)
{
    // opcode & 0x08 becomes with_carry: 0x88 adds with carry and 0x80 without.
    AluAdd(*reg8[RegisterField(opcode)], opcode & 0x08);
}

void CPU::AddMemory(uint8_t opcode)
{
    AluAdd(ReadByte(reg_hl.Get()), opcode & 0x08);
}

void CPU::AddImmediate(uint8_t opcode)
{
    AluAdd(NextByte(), opcode & 0x08);
}

void CPU::SubRegister(uint8_t opcode)
{
    AluSub(*reg8[RegisterField(opcode)], opcode & 0x08);
}

void CPU::SubMemory(uint8_t opcode)
{
    AluSub(ReadByte(reg_hl.Get()), opcode & 0x08);
}

void CPU::SubImmediate(uint8_t opcode)
{
    AluSub(NextByte(), opcode & 0x08);
}

void CPU::AndRegister(uint8_t opcode)
{
    AluAnd(*reg8[RegisterField(opcode)]);
}

void CPU::AndMemory()
{
    AluAnd(ReadByte(reg_hl.Get()));
}

void CPU::AndImmediate()
{
    AluAnd(NextByte());
}

void CPU::XorRegister(uint8_t opcode)
{
    AluXor(*reg8[RegisterField(opcode)]);
}

void CPU::XorMemory()
{
    AluXor(ReadByte(reg_hl.Get()));
}

void CPU::XorImmediate()
{
    AluXor(NextByte());
}

void CPU::OrRegister(uint8_t opcode)
{
    AluOr(*reg8[RegisterField(opcode)]);
}

void CPU::OrMemory()
{
    AluOr(ReadByte(reg_hl.Get()));
}

void CPU::OrImmediate()
{
    AluOr(NextByte());
}

void CPU::CompareRegister(uint8_t opcode)
{
    AluCompare(*reg8[RegisterField(opcode)]);
}

void CPU::CompareMemory()
{
    AluCompare(ReadByte(reg_hl.Get()));
}

void CPU::CompareImmediate()
{
    AluCompare(NextByte());
}

void CPU::ReturnIf(uint8_t opcode)
{
    // One tick before the test, one more inside Condition when taken, then Pop's two reads.
    emulator->Tick();
    if (Condition(ConditionField(opcode))) {
        pc = Pop();
    }
}

void CPU::PopPair(uint8_t opcode)
{
    const int pair = PairField(opcode);
    reg16_stack[pair].Set(Pop());
    // Bits 0-3 of F cannot hold ones, so a popped AF drops them: a popped 0xFF for F leaves 0xF0.
    if (pair == PAIR_AF) {
        *reg_f &= 0xF0;
    }
}

void CPU::PushPair(uint8_t opcode)
{
    // One tick ahead of the two writes in Push.
    emulator->Tick();
    Push(reg16_stack[PairField(opcode)].Get());
}

void CPU::JumpIf(uint8_t opcode)
{
    // The address is fetched in full even when the jump is not taken.
    const uint16_t address = NextWord();
    if (Condition(ConditionField(opcode))) {
        pc = address;
    }
}

void CPU::Jump()
{
    pc = NextWord();
    emulator->Tick();
}

void CPU::JumpHL()
{
    // No extra tick: only the opcode fetch is counted.
    pc = reg_hl.Get();
}

void CPU::CallIf(uint8_t opcode)
{
    const uint16_t address = NextWord();
    if (Condition(ConditionField(opcode))) {
        // Taken: Condition's tick, then Push's two writes. Not taken: only the operand fetch.
        Call(address);
    }
}

void CPU::CallImmediate()
{
    const uint16_t address = NextWord();
    // A tick between the operand fetch and the push.
    emulator->Tick();
    Call(address);
}

void CPU::Restart(uint8_t opcode)
{
    emulator->Tick();
    // Bits 5-3 index RST_ADDR: 0xEF gives (0xEF >> 3) & 7 = 5, so pc becomes 0x28 after the return
    // address is pushed.
    Call(static_cast<uint16_t>(RST_ADDR[DestinationField(opcode)]));
}

void CPU::Return()
{
    pc = Pop();
    emulator->Tick();
}

void CPU::ReturnInterrupt()
{
    pc = Pop();
    emulator->Tick();
    // IME comes on at once, with no EI countdown, and any running ei_delay is left alone.
    emulator->interrupt_manager->EnableIME();
}

void CPU::PrefixCB()
{
    HandlePrefixCB();
}

void CPU::UnknownOpcode(uint8_t opcode)
{
    // The error box lets the window paint and take screenshots: the picture
    // first catches up with the CPU.
    emulator->CatchUp();
    // pc is already past the opcode when this throws. Step does not catch the exception, so it
    // reaches Step's caller.
    emulator->logger->DoLog(Severity::Error, "CPU::Step", "Unknown opcode: ${0:02X}", static_cast<int>(opcode));
    throw std::runtime_error("Opcode unimplemented!");
}

void CPU::LoadHighA()
{
    // One operand tick, then the write; IO_START plus the byte gives the address, cast back to 16
    // bits.
    WriteByte(static_cast<uint16_t>(memory_map::IO_START + NextByte()), *reg_a);
}

void CPU::LoadAHigh()
{
    *reg_a = ReadByte(static_cast<uint16_t>(memory_map::IO_START + NextByte()));
}

void CPU::LoadHighCA()
{
    // C is read straight from reg8, so no operand byte is fetched and only the opcode and the
    // write cost ticks.
    WriteByte(static_cast<uint16_t>(memory_map::IO_START + *reg8[FIELD_C]), *reg_a);
}

void CPU::LoadAHighC()
{
    *reg_a = ReadByte(static_cast<uint16_t>(memory_map::IO_START + *reg8[FIELD_C]));
}

void CPU::LoadAddressA()
{
    WriteByte(NextWord(), *reg_a);
}

void CPU::LoadAAddress()
{
    *reg_a = ReadByte(NextWord());
}

void CPU::AddSPOffset()
{
    // Operand read plus two ticks here; the flags come from AddSPOffsetValue.
    reg_sp.Set(AddSPOffsetValue());
    emulator->Tick();
    emulator->Tick();
}

void CPU::LoadHLSPOffset()
{
    reg_hl.Set(AddSPOffsetValue());
    // Same sum and flags as AddSPOffset, with one tick fewer.
    emulator->Tick();
}

void CPU::LoadSPHL()
{
    reg_sp.Set(reg_hl.Get());
    // One tick beyond the fetch; no flags change.
    emulator->Tick();
}

// ---- Rotates and shifts ----

void CPU::RotateBitsLeft(uint8_t& value, bool circular, bool clear_z)
{
    // Bit 7 leaves into C, and bit 0 receives either that same bit (circular) or the old C, read
    // before C is overwritten. clear_z forces Z off; otherwise Z follows the result. Example
    // through carry with C set: 0x80 becomes 0x01 and C becomes 1.
    const int out = value >> 7;
    const int in = circular ? out : IsFlagSet(FLAG_C);
    value = static_cast<uint8_t>((value << 1) | in);
    ModifyFlag(FLAG_Z, !clear_z && value == 0);
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 0);
    ModifyFlag(FLAG_C, out);
}

void CPU::RotateBitsRight(uint8_t& value, bool circular, bool clear_z)
{
    // Mirror of RotateBitsLeft: bit 0 goes to C, and bit 7 receives bit 0 or the old C.
    const int out = value & 1;
    const int in = circular ? out : IsFlagSet(FLAG_C);
    value = static_cast<uint8_t>((value >> 1) | (in << 7));
    ModifyFlag(FLAG_Z, !clear_z && value == 0);
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 0);
    ModifyFlag(FLAG_C, out);
}

void CPU::ShiftBitsLeft(uint8_t& value)
{
    // Bit 7 goes to C and bit 0 becomes 0: 0x80 gives 0x00 with Z and C set.
    const int out = value >> 7;
    value = static_cast<uint8_t>(value << 1);
    ModifyFlag(FLAG_Z, value == 0);
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 0);
    ModifyFlag(FLAG_C, out);
}

void CPU::ShiftBitsRight(uint8_t& value, bool logical)
{
    const int out = value & 1;
    // The arithmetic form copies the old bit 7 back, so 0x81 becomes 0xC0 with C set; the logical
    // form gives 0x40.
    const uint8_t sign = logical ? 0 : (value & 0x80);
    value = static_cast<uint8_t>((value >> 1) | sign);
    ModifyFlag(FLAG_Z, value == 0);
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 0);
    ModifyFlag(FLAG_C, out);
}

uint8_t CPU::Swap(uint8_t value)
{
    // The nibbles trade places, so 0xF1 becomes 0x1F; every flag except Z ends clear.
    const uint8_t result = static_cast<uint8_t>((value << 4) | (value >> 4));
    ModifyFlag(FLAG_Z, result == 0);
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 0);
    ModifyFlag(FLAG_C, 0);
    return result;
}

// ---- CB-prefixed instructions ----

void CPU::HandlePrefixCB()
{
    // The second byte costs one more tick. Register field 6 selects (HL) in every group, and those
    // handlers read and write memory.
    const uint8_t op = NextByte();
    const bool memory = RegisterField(op) == 6;
    // Bits 7-6: 1 is BIT, 2 is RES and 3 is SET, with bits 5-3 as the bit number. 0 falls through
    // to the rotate and shift group chosen by bits 5-3.
    switch (op >> 6) {
    case 1:
        memory ? TestBitMemory(op) : TestBitRegister(op);
        return;
    case 2:
        memory ? ResetBitMemory(op) : ResetBitRegister(op);
        return;
    case 3:
        memory ? SetBitMemory(op) : SetBitRegister(op);
        return;
    default:
        break;
    }
    switch (DestinationField(op)) {
    case 0:
    case 2:
        // Fields 0 and 2 share a handler that tells circular from through-carry by the opcode
        // value itself.
        memory ? RotateLeftMemory(op) : RotateLeftRegister(op);
        return;
    case 1:
    case 3:
        memory ? RotateRightMemory(op) : RotateRightRegister(op);
        return;
    case 4:
        memory ? ShiftLeftArithmeticMemory() : ShiftLeftArithmeticRegister(op);
        return;
    case 5:
        memory ? ShiftRightArithmeticMemory() : ShiftRightArithmeticRegister(op);
        return;
    case 6:
        memory ? SwapMemory() : SwapRegister(op);
        return;
    default:
        // Only field 7 reaches here, the logical right shift.
        memory ? ShiftRightLogicalMemory() : ShiftRightLogicalRegister(op);
        return;
    }
}

void CPU::RotateLeftRegister(uint8_t op)
{
    // Ops 0x00-0x07 are field 0, the circular form; 0x10-0x17 rotate through carry. Z follows the
    // result here because clear_z is false.
    RotateBitsLeft(*reg8[RegisterField(op)], op < 0x08, false);
}

void CPU::RotateLeftMemory(uint8_t op)
{
    const uint16_t address = reg_hl.Get();
    uint8_t value = ReadByte(address);
    // Only 0x06, the (HL) opcode of field 0, is circular; 0x16 goes through carry. The read and
    // the write cost one tick each.
    RotateBitsLeft(value, op == 0x06, false);
    WriteByte(address, value);
}

void CPU::RotateRightRegister(uint8_t op)
{
    // Ops 0x08-0x0F are field 1, the circular form; 0x18-0x1F go through carry.
    RotateBitsRight(*reg8[RegisterField(op)], op < 0x10, false);
}

void CPU::RotateRightMemory(uint8_t op)
{
    const uint16_t address = reg_hl.Get();
    uint8_t value = ReadByte(address);
    // 0x0E is circular and 0x1E goes through carry.
    RotateBitsRight(value, op == 0x0E, false);
    WriteByte(address, value);
}

void CPU::ShiftLeftArithmeticRegister(uint8_t op)
{
    ShiftBitsLeft(*reg8[RegisterField(op)]);
}

void CPU::ShiftLeftArithmeticMemory()
{
    const uint16_t address = reg_hl.Get();
    uint8_t value = ReadByte(address);
    ShiftBitsLeft(value);
    WriteByte(address, value);
}

void CPU::ShiftRightArithmeticRegister(uint8_t op)
{
    ShiftBitsRight(*reg8[RegisterField(op)], false);
}

void CPU::ShiftRightArithmeticMemory()
{
    const uint16_t address = reg_hl.Get();
    uint8_t value = ReadByte(address);
    ShiftBitsRight(value, false);
    WriteByte(address, value);
}

void CPU::SwapRegister(uint8_t op)
{
    uint8_t& value = *reg8[RegisterField(op)];
    value = Swap(value);
}

void CPU::SwapMemory()
{
    const uint16_t address = reg_hl.Get();
    WriteByte(address, Swap(ReadByte(address)));
}

void CPU::ShiftRightLogicalRegister(uint8_t op)
{
    ShiftBitsRight(*reg8[RegisterField(op)], true);
}

void CPU::ShiftRightLogicalMemory()
{
    const uint16_t address = reg_hl.Get();
    uint8_t value = ReadByte(address);
    ShiftBitsRight(value, true);
    WriteByte(address, value);
}

void CPU::TestBitRegister(uint8_t op)
{
    const int bit = DestinationField(op);
    // Z is set when the tested bit is clear, H is always set and C is untouched. Testing bit 3 of
    // 0x08 leaves Z clear.
    ModifyFlag(FLAG_Z, !((*reg8[RegisterField(op)] >> bit) & 1));
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 1);
}

void CPU::TestBitMemory(uint8_t op)
{
    const int bit = DestinationField(op);
    // A read only: one tick and no write back.
    ModifyFlag(FLAG_Z, !((ReadByte(reg_hl.Get()) >> bit) & 1));
    ModifyFlag(FLAG_N, 0);
    ModifyFlag(FLAG_H, 1);
}

// Clears bit DestinationField(op) with no flag change: 0x87 clears bit 0 of register field 7.
void CPU::ResetBitRegister(uint8_t op)
{
    *reg8[RegisterField(op)] &= static_cast<uint8_t>(~(1u << DestinationField(op)));
}

void CPU::ResetBitMemory(uint8_t op)
{
    const uint16_t address = reg_hl.Get();
    const uint8_t value = ReadByte(address);
    // Read-modify-write through the bus: one tick to read and one to write; flags are untouched.
    WriteByte(address, static_cast<uint8_t>(value & ~(1u << DestinationField(op))));
}

// Sets bit DestinationField(op) with no flag change: 0xFF sets bit 7 of register field 7.
void CPU::SetBitRegister(uint8_t op)
{
    *reg8[RegisterField(op)] |= static_cast<uint8_t>(1u << DestinationField(op));
}

void CPU::SetBitMemory(uint8_t op)
{
    const uint16_t address = reg_hl.Get();
    const uint8_t value = ReadByte(address);
    // Same two-tick read-modify-write as ResetBitMemory.
    WriteByte(address, static_cast<uint8_t>(value | (1u << DestinationField(op))));
}
