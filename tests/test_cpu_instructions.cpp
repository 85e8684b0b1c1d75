// Instructions one at a time: registers, flags, memory, pc and cost of each
// group, on a machine whose cartridge areas are plain memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "CPUTestMachine.h"
#include "MemoryController.h"
#include "Timer.h"

namespace {

// Masks for the four flags in F, bits 7 down to 4. Cases combine them with | to give an expected
// F.
constexpr uint8_t Z = 0x80;
constexpr uint8_t N = 0x40;
constexpr uint8_t H = 0x20;
constexpr uint8_t C = 0x10;

// Where the instruction under test is placed, and where HL points by default.
constexpr uint16_t CODE = 0xC100;
// The default HL. It sits 0x100 above CODE, so the data an instruction reads or writes does not
// overlap its own bytes.
constexpr uint16_t DATA = 0xC200;

// Every case starts from these defaults, and any field left out of a case's after must still hold
// its default. For example, LD L,0x99 expects HL 0xC299, because only the low byte of DATA
// (0xC200) changes. A push expects SP 0xCFFE, two below 0xD000.
struct Registers {
    uint8_t a = 0x00;
    uint8_t f = 0x00;
    uint16_t bc = 0x0000;
    uint16_t de = 0x0000;
    uint16_t hl = DATA;
    uint16_t sp = 0xD000;
};

// One memory byte: seeded before the step when it is in memory, checked after the step when it is
// in written.
struct Byte {
    uint16_t address;
    uint8_t value;
};

// memory is poked before the code is placed; written lists the only addresses checked afterwards.
// cycles is the value Step returns, for example 4 for NOP, and pc is where the program counter
// must end up.
struct InstructionCase {
    std::string name;
    std::vector<uint8_t> code;
    Registers before;
    std::vector<Byte> memory;
    Registers after;
    std::vector<Byte> written;
    int cycles;
    uint16_t pc;
};

// gtest finds this overload by argument-dependent lookup and uses it when printing a parameter in
// failure messages, so a failure shows only the case name.
void PrintTo(const InstructionCase& test, std::ostream* out)
{
    *out << test.name;
}

// A and F are written as separate bytes and the pairs as words. The program counter is not set
// here.
void Load(CPUTestMachine& rig, const Registers& registers)
{
    rig.Byte(BLOCK_A) = registers.a;
    rig.Byte(BLOCK_F) = registers.f;
    rig.SetWord(WORD_BC, registers.bc);
    rig.SetWord(WORD_DE, registers.de);
    rig.SetWord(WORD_HL, registers.hl);
    rig.SetWord(WORD_SP, registers.sp);
}

class Instruction : public testing::TestWithParam<InstructionCase> {};

TEST_P(Instruction, ChangesRegistersFlagsAndMemoryInItsCycles)
{
    const InstructionCase& test = GetParam();
    CPUTestMachine rig;
    // Registers first, then seeded memory, then the code. The code goes last, so it wins over any
    // seeded byte at the same address.
    Load(rig, test.before);
    for (const Byte& byte : test.memory) {
        rig.Poke(byte.address, {byte.value});
    }
    rig.Code(CODE, test.code);

    // Runs exactly one instruction; the returned value is the number of cycles it spent.
    EXPECT_EQ(rig.Step(), test.cycles);

    EXPECT_EQ(rig.Byte(BLOCK_A), test.after.a);
    EXPECT_EQ(rig.Byte(BLOCK_F), test.after.f);
    EXPECT_EQ(rig.Word(WORD_BC), test.after.bc);
    EXPECT_EQ(rig.Word(WORD_DE), test.after.de);
    EXPECT_EQ(rig.Word(WORD_HL), test.after.hl);
    EXPECT_EQ(rig.Word(WORD_SP), test.after.sp);
    EXPECT_EQ(rig.PC(), test.pc);
    // Memory outside written is not checked.
    for (const Byte& byte : test.written) {
        EXPECT_EQ(rig.Peek(byte.address), byte.value) << "at " << byte.address;
    }
}

// gtest appends this to the suite name. Names must be unique within each instantiation and consist
// only of letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<InstructionCase>& info)
{
    return info.param.name;
}

// Worked values: 0x0F + 1 carries out of bit 3, so H is set. ADC 0xFF + 0 + carry gives 0x100,
// setting Z, H and C. SBC 0x00 - 0 - carry gives 0xFF with N, H and C. AND always sets H, while
// XOR and OR clear every flag except Z. Register forms cost 4 cycles; immediate and (HL) forms
// cost 8.
const InstructionCase ALU_CASES[] = {
    {"AddImmediateHalfCarry", {0xC6, 0x01}, {.a = 0x0F}, {}, {.a = 0x10, .f = H}, {}, 8, CODE + 2},
    {"AddImmediateIgnoresCarryIn", {0xC6, 0x01}, {.a = 0x01, .f = C}, {}, {.a = 0x02}, {}, 8, CODE + 2},
    {"AdcImmediateWrapsToZero", {0xCE, 0x00}, {.a = 0xFF, .f = C}, {}, {.a = 0x00, .f = Z | H | C}, {}, 8, CODE + 2},
    {"AddRegisterCarry", {0x80}, {.a = 0xF0, .bc = 0x2000}, {}, {.a = 0x10, .f = C, .bc = 0x2000}, {}, 4, CODE + 1},
    {"AdcRegisterCarryIntoHalf", {0x89}, {.a = 0x0E, .f = C, .bc = 0x0001}, {}, {.a = 0x10, .f = H, .bc = 0x0001}, {}, 4,
     CODE + 1},
    {"AddMemory", {0x86}, {.a = 0xFF}, {{DATA, 0x01}}, {.a = 0x00, .f = Z | H | C}, {}, 8, CODE + 1},
    {"AdcMemory", {0x8E}, {.a = 0x10, .f = C}, {{DATA, 0x0F}}, {.a = 0x20, .f = H}, {}, 8, CODE + 1},
    {"SubSelf", {0x97}, {.a = 0x3C, .f = C}, {}, {.a = 0x00, .f = Z | N}, {}, 4, CODE + 1},
    {"SbcImmediateBorrows", {0xDE, 0x00}, {.a = 0x00, .f = C}, {}, {.a = 0xFF, .f = N | H | C}, {}, 8, CODE + 2},
    {"SubImmediateHalfBorrow", {0xD6, 0x01}, {.a = 0x10}, {}, {.a = 0x0F, .f = N | H}, {}, 8, CODE + 2},
    {"SbcMemory", {0x9E}, {.a = 0x10, .f = C}, {{DATA, 0x0F}}, {.a = 0x00, .f = Z | N | H}, {}, 8, CODE + 1},
    {"SubRegisterLarger", {0x92}, {.a = 0x10, .de = 0x2000}, {}, {.a = 0xF0, .f = N | C, .de = 0x2000}, {}, 4, CODE + 1},
    {"CompareEqualKeepsA", {0xFE, 0x42}, {.a = 0x42, .f = C}, {}, {.a = 0x42, .f = Z | N}, {}, 8, CODE + 2},
    {"CompareRegisterLess", {0xB8}, {.a = 0x10, .bc = 0x2100}, {}, {.a = 0x10, .f = N | H | C, .bc = 0x2100}, {}, 4,
     CODE + 1},
    {"CompareMemory", {0xBE}, {.a = 0x20}, {{DATA, 0x10}}, {.a = 0x20, .f = N}, {}, 8, CODE + 1},
    {"AndMemorySetsHalfCarry", {0xA6}, {.a = 0xF0, .f = C}, {{DATA, 0x0F}}, {.a = 0x00, .f = Z | H}, {}, 8, CODE + 1},
    {"AndImmediate", {0xE6, 0x3C}, {.a = 0xF0}, {}, {.a = 0x30, .f = H}, {}, 8, CODE + 2},
    {"AndRegister", {0xA3}, {.a = 0x0F, .de = 0x0005}, {}, {.a = 0x05, .f = H, .de = 0x0005}, {}, 4, CODE + 1},
    {"XorSelfClearsCarry", {0xAF}, {.a = 0x55, .f = N | H | C}, {}, {.a = 0x00, .f = Z}, {}, 4, CODE + 1},
    {"XorImmediate", {0xEE, 0xFF}, {.a = 0x0F}, {}, {.a = 0xF0}, {}, 8, CODE + 2},
    {"XorMemory", {0xAE}, {.a = 0x0F}, {{DATA, 0x0F}}, {.a = 0x00, .f = Z}, {}, 8, CODE + 1},
    {"OrImmediateClearsFlags", {0xF6, 0x0F}, {.a = 0xF0, .f = N | H | C}, {}, {.a = 0xFF}, {}, 8, CODE + 2},
    {"OrRegisterZero", {0xB1}, {.a = 0x00}, {}, {.a = 0x00, .f = Z}, {}, 4, CODE + 1},
    {"OrMemory", {0xB6}, {.a = 0x01}, {{DATA, 0x80}}, {.a = 0x81}, {}, 8, CODE + 1},
};
INSTANTIATE_TEST_SUITE_P(Alu, Instruction, testing::ValuesIn(ALU_CASES), CaseName);

// 8-bit INC and DEC keep C and set H on a carry or borrow across bit 3. 16-bit INC and DEC change
// no flags at all. ADD HL keeps Z, clears N, and takes H from bit 11 and C from bit 15; for
// example, 0x0FFF + 1 sets H only. The (HL) forms cost 12 cycles, for a read and a write.
const InstructionCase INC_DEC_CASES[] = {
    {"IncRegisterWrapsKeepsCarry", {0x04}, {.f = C, .bc = 0xFF00}, {}, {.f = Z | H | C, .bc = 0x0000}, {}, 4, CODE + 1},
    {"IncAHalfCarry", {0x3C}, {.a = 0x0F, .f = N}, {}, {.a = 0x10, .f = H}, {}, 4, CODE + 1},
    {"DecRegisterHalfBorrow", {0x0D}, {.bc = 0x0010}, {}, {.f = N | H, .bc = 0x000F}, {}, 4, CODE + 1},
    {"DecRegisterToZero", {0x15}, {.f = C, .de = 0x0100}, {}, {.f = Z | N | C, .de = 0x0000}, {}, 4, CODE + 1},
    {"DecLWraps", {0x2D}, {.hl = 0x1200}, {}, {.f = N | H, .hl = 0x12FF}, {}, 4, CODE + 1},
    {"IncMemory", {0x34}, {.f = C}, {{DATA, 0x0F}}, {.f = H | C}, {{DATA, 0x10}}, 12, CODE + 1},
    {"DecMemoryWraps", {0x35}, {}, {{DATA, 0x00}}, {.f = N | H}, {{DATA, 0xFF}}, 12, CODE + 1},
    {"DecMemoryToZero", {0x35}, {}, {{DATA, 0x01}}, {.f = Z | N}, {{DATA, 0x00}}, 12, CODE + 1},
    {"IncPairWrapsWithoutFlags", {0x33}, {.sp = 0xFFFF}, {}, {.sp = 0x0000}, {}, 8, CODE + 1},
    {"IncPairCarriesIntoHigh", {0x13}, {.de = 0x12FF}, {}, {.de = 0x1300}, {}, 8, CODE + 1},
    {"DecPairWraps", {0x0B}, {.f = Z}, {}, {.f = Z, .bc = 0xFFFF}, {}, 8, CODE + 1},
    {"AddHLHalfCarryKeepsZ", {0x09}, {.f = Z | N, .bc = 0x0001, .hl = 0x0FFF}, {}, {.f = Z | H, .bc = 0x0001, .hl = 0x1000},
     {}, 8, CODE + 1},
    {"AddHLCarryToZero", {0x19}, {.de = 0x0001, .hl = 0xFFFF}, {}, {.f = H | C, .de = 0x0001, .hl = 0x0000}, {}, 8,
     CODE + 1},
    {"AddHLToItself", {0x29}, {.hl = 0x8000}, {}, {.f = C, .hl = 0x0000}, {}, 8, CODE + 1},
    {"AddHLSPHalfCarry", {0x39}, {.hl = 0x0100, .sp = 0x0F00}, {}, {.f = H, .hl = 0x1000, .sp = 0x0F00}, {}, 8, CODE + 1},
};
INSTANTIATE_TEST_SUITE_P(IncDec, Instruction, testing::ValuesIn(INC_DEC_CASES), CaseName);

// Worked values: HL+ and HL- wrap in 16 bits, so 0x0000 - 1 becomes 0xFFFF. The high-page forms
// add their operand or C to 0xFF00. ADD SP,e adds a signed e, taking H and C from the unsigned
// low-byte sum; for 0xFFFE + 0xFF that sum is 0xFE + 0xFF = 0x1FD, so C is set, and 0xE + 0xF =
// 0x1D, so H is set. PUSH puts the high byte at SP-1. POP AF keeps only the high nibble of F.
const InstructionCase LOAD_CASES[] = {
    {"LdRegisterRegister", {0x41}, {.bc = 0x0042}, {}, {.bc = 0x4242}, {}, 4, CODE + 1},
    {"LdBBIsNoOp", {0x40}, {.bc = 0x1234}, {}, {.bc = 0x1234}, {}, 4, CODE + 1},
    {"LdRegisterImmediate", {0x2E, 0x99}, {}, {}, {.hl = 0xC299}, {}, 8, CODE + 2},
    {"LdRegisterMemory", {0x7E}, {}, {{DATA, 0x5A}}, {.a = 0x5A}, {}, 8, CODE + 1},
    {"LdHFromMemoryChangesHL", {0x66}, {}, {{DATA, 0x12}}, {.hl = 0x1200}, {}, 8, CODE + 1},
    {"LdMemoryRegister", {0x77}, {.a = 0xA5}, {}, {.a = 0xA5}, {{DATA, 0xA5}}, 8, CODE + 1},
    {"LdMemoryImmediate", {0x36, 0x99}, {}, {}, {}, {{DATA, 0x99}}, 12, CODE + 2},
    {"LdAFromBC", {0x0A}, {.bc = 0xC300}, {{0xC300, 0x77}}, {.a = 0x77, .bc = 0xC300}, {}, 8, CODE + 1},
    {"LdDEFromA", {0x12}, {.a = 0x66, .de = 0xC300}, {}, {.a = 0x66, .de = 0xC300}, {{0xC300, 0x66}}, 8, CODE + 1},
    {"LdHLIncrementFromA", {0x22}, {.a = 0x11}, {}, {.a = 0x11, .hl = DATA + 1}, {{DATA, 0x11}}, 8, CODE + 1},
    {"LdHLDecrementWraps", {0x32}, {.a = 0x22, .hl = 0x0000}, {}, {.a = 0x22, .hl = 0xFFFF}, {{0x0000, 0x22}}, 8,
     CODE + 1},
    {"LdAFromHLIncrementWraps", {0x2A}, {.hl = 0xFFFE}, {{0xFFFE, 0x33}}, {.a = 0x33, .hl = 0xFFFF}, {}, 8, CODE + 1},
    {"LdAFromHLDecrement", {0x3A}, {}, {{DATA, 0x44}}, {.a = 0x44, .hl = DATA - 1}, {}, 8, CODE + 1},
    {"LdAFromAddress", {0xFA, 0x34, 0xC3}, {}, {{0xC334, 0x9C}}, {.a = 0x9C}, {}, 16, CODE + 3},
    {"LdAddressFromA", {0xEA, 0x34, 0xC3}, {.a = 0x9D}, {}, {.a = 0x9D}, {{0xC334, 0x9D}}, 16, CODE + 3},
    {"LdHighFromA", {0xE0, 0x80}, {.a = 0x5E}, {}, {.a = 0x5E}, {{0xFF80, 0x5E}}, 12, CODE + 2},
    {"LdAFromHigh", {0xF0, 0x81}, {}, {{0xFF81, 0x5F}}, {.a = 0x5F}, {}, 12, CODE + 2},
    {"LdHighCFromA", {0xE2}, {.a = 0x61, .bc = 0x0082}, {}, {.a = 0x61, .bc = 0x0082}, {{0xFF82, 0x61}}, 8, CODE + 1},
    {"LdAFromHighC", {0xF2}, {.bc = 0x0083}, {{0xFF83, 0x62}}, {.a = 0x62, .bc = 0x0083}, {}, 8, CODE + 1},
    {"LdPairImmediate", {0x01, 0x34, 0x12}, {}, {}, {.bc = 0x1234}, {}, 12, CODE + 3},
    {"LdSPImmediate", {0x31, 0xFE, 0xFF}, {}, {}, {.sp = 0xFFFE}, {}, 12, CODE + 3},
    {"LdAddressFromSP", {0x08, 0x34, 0xC3}, {.sp = 0xBEEF}, {}, {.sp = 0xBEEF}, {{0xC334, 0xEF}, {0xC335, 0xBE}}, 20,
     CODE + 3},
    {"LdSPFromHL", {0xF9}, {.hl = 0x1234}, {}, {.hl = 0x1234, .sp = 0x1234}, {}, 8, CODE + 1},
    {"AddSPNegative", {0xE8, 0xFF}, {.f = Z | N, .sp = 0xFFFE}, {}, {.f = H | C, .sp = 0xFFFD}, {}, 16, CODE + 2},
    {"AddSPMostNegative", {0xE8, 0x80}, {.sp = 0x0000}, {}, {.sp = 0xFF80}, {}, 16, CODE + 2},
    {"AddSPPositiveCarries", {0xE8, 0x02}, {.sp = 0x00FF}, {}, {.f = H | C, .sp = 0x0101}, {}, 16, CODE + 2},
    {"LdHLSPOffset", {0xF8, 0xFF}, {.sp = 0xFFFE}, {}, {.f = H | C, .hl = 0xFFFD, .sp = 0xFFFE}, {}, 12, CODE + 2},
    {"LdHLSPOffsetNoCarry", {0xF8, 0x01}, {.f = Z, .sp = 0x1000}, {}, {.hl = 0x1001, .sp = 0x1000}, {}, 12, CODE + 2},
    {"PushPair", {0xD5}, {.de = 0x1234}, {}, {.de = 0x1234, .sp = 0xCFFE}, {{0xCFFF, 0x12}, {0xCFFE, 0x34}}, 16,
     CODE + 1},
    {"PushAF", {0xF5}, {.a = 0x12, .f = Z | C}, {}, {.a = 0x12, .f = Z | C, .sp = 0xCFFE},
     {{0xCFFF, 0x12}, {0xCFFE, 0x90}}, 16, CODE + 1},
    {"PopPair", {0xC1}, {}, {{0xD000, 0x34}, {0xD001, 0x12}}, {.bc = 0x1234, .sp = 0xD002}, {}, 12, CODE + 1},
    {"PopAFClearsLowBits", {0xF1}, {}, {{0xD000, 0xFF}, {0xD001, 0x12}}, {.a = 0x12, .f = 0xF0, .sp = 0xD002}, {}, 12,
     CODE + 1},
    {"PopWrapsSP", {0xE1}, {.sp = 0xFFFE}, {{0xFFFE, 0x78}}, {.hl = 0x0078, .sp = 0x0000}, {}, 12, CODE + 1},
};
INSTANTIATE_TEST_SUITE_P(Loads, Instruction, testing::ValuesIn(LOAD_CASES), CaseName);

// RLCA, RLA, RRCA and RRA always clear Z, even when the result is zero. DAA after an addition adds
// 6 when the low digit is above 9 and 0x60 when A is above 0x99: 0x9A + 0x66 = 0x100 gives 0x00
// with C. After a subtraction it subtracts 6 only if H is set and 0x60 only if C is set, so N
// alone leaves 0x9A as it is. DAA clears H.
const InstructionCase ROTATE_AND_FLAG_CASES[] = {
    {"RlcaOfZeroClearsZ", {0x07}, {.a = 0x00, .f = Z | N | H}, {}, {.a = 0x00}, {}, 4, CODE + 1},
    {"RlcaCircular", {0x07}, {.a = 0x85}, {}, {.a = 0x0B, .f = C}, {}, 4, CODE + 1},
    {"RlaThroughCarryToZero", {0x17}, {.a = 0x80}, {}, {.a = 0x00, .f = C}, {}, 4, CODE + 1},
    {"RlaTakesCarry", {0x17}, {.a = 0x01, .f = C}, {}, {.a = 0x03}, {}, 4, CODE + 1},
    {"RrcaCircular", {0x0F}, {.a = 0x01}, {}, {.a = 0x80, .f = C}, {}, 4, CODE + 1},
    {"RraTakesCarry", {0x1F}, {.a = 0x01, .f = C}, {}, {.a = 0x80, .f = C}, {}, 4, CODE + 1},
    {"RraToZeroClearsZ", {0x1F}, {.a = 0x01}, {}, {.a = 0x00, .f = C}, {}, 4, CODE + 1},
    {"DaaAfterAdditionKeepsCarryClear", {0x27}, {.a = 0x7D}, {}, {.a = 0x83}, {}, 4, CODE + 1},
    {"DaaAboveNinetyNine", {0x27}, {.a = 0x9A}, {}, {.a = 0x00, .f = Z | C}, {}, 4, CODE + 1},
    {"DaaAfterHalfCarry", {0x27}, {.a = 0x12, .f = H}, {}, {.a = 0x18}, {}, 4, CODE + 1},
    {"DaaKeepsCarrySet", {0x27}, {.a = 0x00, .f = C}, {}, {.a = 0x60, .f = C}, {}, 4, CODE + 1},
    {"DaaAfterSubtractionHalf", {0x27}, {.a = 0x1F, .f = N | H}, {}, {.a = 0x19, .f = N}, {}, 4, CODE + 1},
    {"DaaAfterSubtractionCarry", {0x27}, {.a = 0xF0, .f = N | C}, {}, {.a = 0x90, .f = N | C}, {}, 4, CODE + 1},
    {"DaaSubtractionIgnoresLargeDigits", {0x27}, {.a = 0x9A, .f = N}, {}, {.a = 0x9A, .f = N}, {}, 4, CODE + 1},
    {"Cpl", {0x2F}, {.a = 0x35, .f = Z | C}, {}, {.a = 0xCA, .f = Z | N | H | C}, {}, 4, CODE + 1},
    {"Scf", {0x37}, {.f = Z | N | H}, {}, {.f = Z | C}, {}, 4, CODE + 1},
    {"CcfClears", {0x3F}, {.f = N | H | C}, {}, {.f = 0}, {}, 4, CODE + 1},
    {"CcfSets", {0x3F}, {.f = Z}, {}, {.f = Z | C}, {}, 4, CODE + 1},
    {"Nop", {0x00}, {.a = 0x12, .f = Z}, {}, {.a = 0x12, .f = Z}, {}, 4, CODE + 1},
};
INSTANTIATE_TEST_SUITE_P(RotatesAndFlags, Instruction, testing::ValuesIn(ROTATE_AND_FLAG_CASES), CaseName);

// Taken and not-taken branches cost differently: JP 16 or 12, JR 12 or 8, CALL 24 or 12,
// conditional RET 20 or 8, plain RET 16. A JR offset is signed and counts from the end of the
// two-byte instruction, so 0xFB gives CODE + 2 - 5 = CODE - 3. CALL pushes CODE + 3 = 0xC103, with
// 0xC1 at 0xCFFF. RST pushes CODE + 1.
const InstructionCase JUMP_CASES[] = {
    {"Jp", {0xC3, 0x00, 0xC3}, {}, {}, {}, {}, 16, 0xC300},
    {"JpHL", {0xE9}, {.hl = 0x4321}, {}, {.hl = 0x4321}, {}, 4, 0x4321},
    {"JpNzTaken", {0xC2, 0x00, 0xC3}, {}, {}, {}, {}, 16, 0xC300},
    {"JpNzNotTaken", {0xC2, 0x00, 0xC3}, {.f = Z}, {}, {.f = Z}, {}, 12, CODE + 3},
    {"JpZTaken", {0xCA, 0x00, 0xC3}, {.f = Z}, {}, {.f = Z}, {}, 16, 0xC300},
    {"JpNcNotTaken", {0xD2, 0x00, 0xC3}, {.f = C}, {}, {.f = C}, {}, 12, CODE + 3},
    {"JpCTaken", {0xDA, 0x00, 0xC3}, {.f = C}, {}, {.f = C}, {}, 16, 0xC300},
    {"JrToItself", {0x18, 0xFE}, {}, {}, {}, {}, 12, CODE},
    {"JrMostNegative", {0x18, 0x80}, {}, {}, {}, {}, 12, CODE + 2 - 128},
    {"JrForward", {0x18, 0x7F}, {}, {}, {}, {}, 12, CODE + 2 + 127},
    {"JrNzTaken", {0x20, 0x05}, {}, {}, {}, {}, 12, CODE + 7},
    {"JrNzNotTaken", {0x20, 0x05}, {.f = Z}, {}, {.f = Z}, {}, 8, CODE + 2},
    {"JrZNotTaken", {0x28, 0x05}, {}, {}, {}, {}, 8, CODE + 2},
    {"JrNcTaken", {0x30, 0xFB}, {}, {}, {}, {}, 12, CODE - 3},
    {"JrCTaken", {0x38, 0x05}, {.f = C}, {}, {.f = C}, {}, 12, CODE + 7},
    {"Call", {0xCD, 0x00, 0xC3}, {}, {}, {.sp = 0xCFFE}, {{0xCFFF, 0xC1}, {0xCFFE, 0x03}}, 24, 0xC300},
    {"CallNcTaken", {0xD4, 0x00, 0xC3}, {}, {}, {.sp = 0xCFFE}, {{0xCFFF, 0xC1}, {0xCFFE, 0x03}}, 24, 0xC300},
    {"CallNcNotTaken", {0xD4, 0x00, 0xC3}, {.f = C}, {}, {.f = C}, {}, 12, CODE + 3},
    {"CallZTaken", {0xCC, 0x00, 0xC3}, {.f = Z}, {}, {.f = Z, .sp = 0xCFFE}, {{0xCFFE, 0x03}}, 24, 0xC300},
    {"CallNzNotTaken", {0xC4, 0x00, 0xC3}, {.f = Z}, {}, {.f = Z}, {}, 12, CODE + 3},
    {"CallCTaken", {0xDC, 0x00, 0xC3}, {.f = C}, {}, {.f = C, .sp = 0xCFFE}, {}, 24, 0xC300},
    {"Ret", {0xC9}, {}, {{0xD000, 0x34}, {0xD001, 0x12}}, {.sp = 0xD002}, {}, 16, 0x1234},
    {"RetZTaken", {0xC8}, {.f = Z}, {{0xD000, 0x34}, {0xD001, 0x12}}, {.f = Z, .sp = 0xD002}, {}, 20, 0x1234},
    {"RetZNotTaken", {0xC8}, {}, {}, {}, {}, 8, CODE + 1},
    {"RetNcTaken", {0xD0}, {}, {{0xD000, 0x34}, {0xD001, 0x12}}, {.sp = 0xD002}, {}, 20, 0x1234},
    {"RetCNotTaken", {0xD8}, {}, {}, {}, {}, 8, CODE + 1},
    {"RetNzNotTaken", {0xC0}, {.f = Z}, {}, {.f = Z}, {}, 8, CODE + 1},
    {"Rst38", {0xFF}, {}, {}, {.sp = 0xCFFE}, {{0xCFFF, 0xC1}, {0xCFFE, 0x01}}, 16, 0x0038},
    {"Rst08", {0xCF}, {}, {}, {.sp = 0xCFFE}, {{0xCFFE, 0x01}}, 16, 0x0008},
    {"Rst28", {0xEF}, {}, {}, {.sp = 0xCFFE}, {}, 16, 0x0028},
};
INSTANTIATE_TEST_SUITE_P(Jumps, Instruction, testing::ValuesIn(JUMP_CASES), CaseName);

// Prefixed rotates and shifts set Z from the result, unlike RLCA and the other A-only rotates. SRA
// keeps bit 7: 0x81 becomes 0xC0 with C set. SWAP clears every flag except Z. BIT sets Z when the
// bit is clear, clears N, sets H and keeps C. The memory forms cost 16 cycles, except BIT, which
// costs 12.
const InstructionCase CB_CASES[] = {
    {"RlcB", {0xCB, 0x00}, {.bc = 0x8000}, {}, {.f = C, .bc = 0x0100}, {}, 8, CODE + 2},
    {"RlcAOfZeroSetsZ", {0xCB, 0x07}, {.f = C}, {}, {.f = Z}, {}, 8, CODE + 2},
    {"RlTakesCarry", {0xCB, 0x11}, {.f = C, .bc = 0x0080}, {}, {.f = C, .bc = 0x0001}, {}, 8, CODE + 2},
    {"RlToZero", {0xCB, 0x11}, {.bc = 0x0080}, {}, {.f = Z | C, .bc = 0x0000}, {}, 8, CODE + 2},
    {"RrcD", {0xCB, 0x0A}, {.de = 0x0100}, {}, {.f = C, .de = 0x8000}, {}, 8, CODE + 2},
    {"RrToZero", {0xCB, 0x1B}, {.de = 0x0001}, {}, {.f = Z | C, .de = 0x0000}, {}, 8, CODE + 2},
    {"RrTakesCarry", {0xCB, 0x1F}, {.a = 0x02, .f = C}, {}, {.a = 0x81}, {}, 8, CODE + 2},
    {"SlaToZero", {0xCB, 0x24}, {.hl = 0x8000}, {}, {.f = Z | C, .hl = 0x0000}, {}, 8, CODE + 2},
    {"SraKeepsSign", {0xCB, 0x2D}, {.hl = 0x0081}, {}, {.f = C, .hl = 0x00C0}, {}, 8, CODE + 2},
    {"SraToZero", {0xCB, 0x2F}, {.a = 0x01}, {}, {.a = 0x00, .f = Z | C}, {}, 8, CODE + 2},
    {"SrlClearsSign", {0xCB, 0x3F}, {.a = 0x81}, {}, {.a = 0x40, .f = C}, {}, 8, CODE + 2},
    {"Swap", {0xCB, 0x30}, {.f = N | H | C, .bc = 0xF100}, {}, {.bc = 0x1F00}, {}, 8, CODE + 2},
    {"SwapZeroClearsCarry", {0xCB, 0x37}, {.f = C}, {}, {.f = Z}, {}, 8, CODE + 2},
    {"BitSevenOfH", {0xCB, 0x7C}, {.f = N | C, .hl = 0x7F00}, {}, {.f = Z | H | C, .hl = 0x7F00}, {}, 8, CODE + 2},
    {"BitZeroSet", {0xCB, 0x41}, {.f = Z, .bc = 0x0001}, {}, {.f = H, .bc = 0x0001}, {}, 8, CODE + 2},
    {"ResRegister", {0xCB, 0x9F}, {.a = 0xFF, .f = Z}, {}, {.a = 0xF7, .f = Z}, {}, 8, CODE + 2},
    {"SetRegister", {0xCB, 0xC1}, {}, {}, {.bc = 0x0001}, {}, 8, CODE + 2},
    {"RlcMemory", {0xCB, 0x06}, {}, {{DATA, 0x80}}, {.f = C}, {{DATA, 0x01}}, 16, CODE + 2},
    {"RlMemory", {0xCB, 0x16}, {.f = C}, {{DATA, 0x80}}, {.f = C}, {{DATA, 0x01}}, 16, CODE + 2},
    {"RrcMemory", {0xCB, 0x0E}, {}, {{DATA, 0x01}}, {.f = C}, {{DATA, 0x80}}, 16, CODE + 2},
    {"RrMemory", {0xCB, 0x1E}, {}, {{DATA, 0x01}}, {.f = Z | C}, {{DATA, 0x00}}, 16, CODE + 2},
    {"SlaMemory", {0xCB, 0x26}, {}, {{DATA, 0x41}}, {}, {{DATA, 0x82}}, 16, CODE + 2},
    {"SraMemory", {0xCB, 0x2E}, {}, {{DATA, 0x81}}, {.f = C}, {{DATA, 0xC0}}, 16, CODE + 2},
    {"SwapMemory", {0xCB, 0x36}, {}, {{DATA, 0xAB}}, {}, {{DATA, 0xBA}}, 16, CODE + 2},
    {"SrlMemory", {0xCB, 0x3E}, {}, {{DATA, 0x01}}, {.f = Z | C}, {{DATA, 0x00}}, 16, CODE + 2},
    {"BitMemory", {0xCB, 0x46}, {}, {{DATA, 0x01}}, {.f = H}, {{DATA, 0x01}}, 12, CODE + 2},
    {"ResMemory", {0xCB, 0x86}, {}, {{DATA, 0xFF}}, {}, {{DATA, 0xFE}}, 16, CODE + 2},
    {"SetMemoryAlreadySet", {0xCB, 0xFE}, {}, {{DATA, 0x80}}, {}, {{DATA, 0x80}}, 16, CODE + 2},
};
INSTANTIATE_TEST_SUITE_P(Prefixed, Instruction, testing::ValuesIn(CB_CASES), CaseName);

// gtest builds a new fixture for each test, but a test's loop reuses one rig, so each iteration
// sets up whatever state it relies on.
class Groups : public testing::Test {
protected:
    CPUTestMachine rig;
};

// Register field value 6 is the memory operand (HL).
bool IsMemoryField(int field)
{
    return field == 6;
}

TEST_F(Groups, EveryRegisterToRegisterLoadCopiesInOneCycle)
{
    // The loads from one register to another occupy 0x40-0x7F. Skipping field 6 removes the (HL)
    // forms and also 0x76, where both fields are 6.
    for (int opcode = 0x40; opcode <= 0x7F; ++opcode) {
        const int destination = (opcode >> 3) & 7;
        const int source = opcode & 7;
        if (IsMemoryField(destination) || IsMemoryField(source)) {
            continue;
        }
        const uint8_t values[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x00, 0x77};
        // Field order is B, C, D, E, H, L, (HL), A; slot 6 is skipped by the loops, so F is not
        // written here.
        const int block_of_field[8] = {BLOCK_B, BLOCK_C, BLOCK_D, BLOCK_E, BLOCK_H, BLOCK_L, BLOCK_F, BLOCK_A};
        for (int field = 0; field < 8; ++field) {
            if (!IsMemoryField(field)) {
                rig.Byte(block_of_field[field]) = values[field];
            }
        }
        // Set after the registers, so any change to the flags by a load would show.
        rig.Byte(BLOCK_F) = 0x50;
        rig.Code(CODE, {static_cast<uint8_t>(opcode)});
        EXPECT_EQ(rig.Step(), 4) << opcode;
        // Example: for 0x41 the destination is field 0 (B) and the source is field 1 (C), so B
        // must hold 0x22.
        EXPECT_EQ(rig.Byte(block_of_field[destination]), values[source]) << opcode;
        EXPECT_EQ(rig.Byte(BLOCK_F), 0x50) << opcode;
    }
}

TEST_F(Groups, PrefixedCostsTwoCyclesOnRegistersThreeForBitOnMemoryAndFourOtherwise)
{
    for (int op = 0; op <= 0xFF; ++op) {
        // Reset on each iteration, because the register forms of shifts on H and L change HL
        // before the next memory form runs.
        rig.SetWord(WORD_HL, DATA);
        rig.Code(CODE, {0xCB, static_cast<uint8_t>(op)});
        const bool memory = IsMemoryField(op & 7);
        const bool bit = op >= 0x40 && op <= 0x7F;
        // Register forms cost 8, BIT (HL) costs 12, and every other (HL) form costs 16.
        const int expected = !memory ? 8 : (bit ? 12 : 16);
        EXPECT_EQ(rig.Step(), expected) << op;
        // No prefixed instruction branches, so PC always ends just past the two bytes.
        EXPECT_EQ(rig.PC(), CODE + 2) << op;
    }
}

TEST_F(Groups, MemoryFormsOfPrefixedWriteBackEvenWhenTheByteIsUnchanged)
{
    // A write to DIV clears the divider, so the write-back shows even though
    // the byte keeps its value.
    rig.SetWord(WORD_HL, 0xFF04);
    // SET 0, SET 7, RES 0 and RES 7, each applied to (HL).
    for (uint8_t op : {0xC6, 0xFE, 0x86, 0xBE}) {
        // For SET (0xC0 and up) the divider starts at 0xFF00, and for RES it starts at 0. The test
        // picks these so the byte at 0xFF04 already holds the bit the instruction would write.
        rig.emulator.timer->divider = op >= 0xC0 ? 0xFF00 : 0x0000;
        rig.Code(CODE, {0xCB, op});
        rig.Step();
        EXPECT_EQ(rig.emulator.timer->divider, 0) << int(op);
    }
    rig.emulator.timer->divider = 0xFF00;
    rig.Code(CODE, {0xCB, 0x46});
    rig.Step();
    // BIT 0,(HL) only reads, so the divider keeps its value.
    EXPECT_EQ(rig.emulator.timer->divider, 0xFF00) << "BIT does not write";
}

TEST_F(Groups, PrefixedMemoryFormInLockedVideoMemoryReadsOpenBusAndDropsTheWrite)
{
    // Stored before the lock below is set, so this write lands.
    rig.Poke(0x8000, {0x01});
    // Low two bits of I/O register 0x41 set to 3, the mode this test treats as locking video
    // memory.
    rig.emulator.mmu->io_registers[0x41] = static_cast<uint8_t>((rig.emulator.mmu->io_registers[0x41] & 0xFC) | 3);
    rig.SetWord(WORD_HL, 0x8000);
    rig.Byte(BLOCK_F) = 0;
    rig.Code(CODE, {0xCB, 0x06});
    // The cost is the same as for an unlocked memory form.
    EXPECT_EQ(rig.Step(), 16);
    // Carry out of RLC means the byte read had bit 7 set. The stored 0x01 would give no carry, so
    // the read must have returned 0xFF.
    EXPECT_TRUE(rig.Flag(CPU::FLAG_C)) << "RLC saw 0xFF";
    // The rotated value is not stored; the byte keeps its earlier value.
    EXPECT_EQ(rig.Peek(0x8000), 0x01);
}

}
