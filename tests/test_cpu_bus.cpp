// The CPU's bus, flag and stack primitives, its start states, the trace switch
// and the undefined opcodes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "CPUTestMachine.h"
#include "MemoryController.h"

namespace {

// Address where each test places its instructions before stepping.
constexpr uint16_t CODE = 0xC100;
// Index of STAT (0xFF41) within io_registers; SetMode writes the PPU mode into its low two bits.
constexpr uint16_t STAT_INDEX = 0x41;

class CPUBus : public testing::Test {
protected:
    // T-cycles that an action took.
    template <typename Action>
    int Cost(Action action)
    {
        // The cycle counter is read as uint32_t and the difference is taken unsigned, so a counter
        // that wraps between the two reads still gives a small, correct cost.
        const uint32_t before = static_cast<uint32_t>(rig.emulator.cycles);
        action();
        return static_cast<int>(static_cast<uint32_t>(rig.emulator.cycles) - before);
    }

    void SetMode(int mode)
    {
        uint8_t& stat = rig.emulator.mmu->io_registers[STAT_INDEX];
        // Keeps the upper six bits and replaces bits 0–1, e.g. stat 0x85 with mode 3 becomes 0x87.
        stat = static_cast<uint8_t>((stat & 0xFC) | mode);
    }

    CPUTestMachine rig;
};

TEST_F(CPUBus, EveryByteCostsOneMachineCycle)
{
    // One byte access costs 4 T-cycles, so a word access, being two byte accesses, costs 8.
    EXPECT_EQ(Cost([&] { rig.cpu.WriteByte(0xC000, 0x12); }), 4);
    EXPECT_EQ(Cost([&] { EXPECT_EQ(rig.cpu.ReadByte(0xC000), 0x12); }), 4);
    EXPECT_EQ(Cost([&] { rig.cpu.WriteWord(0xC010, 0xBEEF); }), 8);
    EXPECT_EQ(Cost([&] { EXPECT_EQ(rig.cpu.ReadWord(0xC010), 0xBEEF); }), 8);
    // Words are little-endian: 0xBEEF puts 0xEF at the lower address.
    EXPECT_EQ(rig.Peek(0xC010), 0xEF);
    EXPECT_EQ(rig.Peek(0xC011), 0xBE);
}

TEST_F(CPUBus, WordAccessesAndPcWrapAtTheTopOfMemory)
{
    // A word read at 0xFFFF takes its low byte from IE there and its high byte from 0x0000, since
    // the address wraps: 0x34 | 0x12 << 8 = 0x1234.
    rig.IE() = 0x34;
    rig.Poke(0x0000, {0x12});
    EXPECT_EQ(rig.cpu.ReadWord(0xFFFF), 0x1234);

    rig.cpu.WriteWord(0xFFFF, 0xABCD);
    EXPECT_EQ(rig.IE(), 0xCD);
    EXPECT_EQ(rig.Peek(0x0000), 0xAB);

    rig.PC() = 0xFFFF;
    EXPECT_EQ(rig.cpu.NextWord(), 0xABCD);
    EXPECT_EQ(rig.PC(), 0x0001);
    rig.PC() = 0xFFFF;
    EXPECT_EQ(rig.cpu.NextByte(), 0xCD);
    EXPECT_EQ(rig.PC(), 0x0000);
}

TEST_F(CPUBus, PushAndPopWrapTheStackPointer)
{
    // From SP 0x0000 the push wraps: the high byte 0x1F goes to 0xFFFF (IE) and the low byte 0x80
    // to 0xFFFE, and SP ends at 0xFFFE.
    rig.SetWord(WORD_SP, 0x0000);
    EXPECT_EQ(Cost([&] { rig.cpu.Push(0x1F80); }), 8);
    EXPECT_EQ(rig.Word(WORD_SP), 0xFFFE);
    EXPECT_EQ(rig.IE(), 0x1F);
    EXPECT_EQ(rig.Peek(0xFFFE), 0x80);

    EXPECT_EQ(Cost([&] { EXPECT_EQ(rig.cpu.Pop(), 0x1F80); }), 8);
    EXPECT_EQ(rig.Word(WORD_SP), 0x0000);
}

TEST_F(CPUBus, CallPushesPcAndJumpsWithoutAnInternalCycle)
{
    rig.SetWord(WORD_SP, 0xD000);
    rig.PC() = 0x1234;
    // Only the two push writes are charged (8 cycles); the return address 0x1234 is stored high
    // byte first, at 0xCFFF.
    EXPECT_EQ(Cost([&] { rig.cpu.Call(0x4000); }), 8);
    EXPECT_EQ(rig.PC(), 0x4000);
    EXPECT_EQ(rig.Peek(0xCFFF), 0x12);
    EXPECT_EQ(rig.Peek(0xCFFE), 0x34);
}

TEST_F(CPUBus, ConditionCostsACycleOnlyWhenTrue)
{
    struct ConditionCase {
        int code;
        uint8_t flags;
        bool result;
    };
    // Codes 0–3 test Z clear, Z set, C clear and C set (Z is 0x80, C is 0x10). Codes 4 and -1 are
    // false even with every flag set, and a false condition costs nothing.
    const ConditionCase cases[] = {
        {0, 0x00, true}, {0, 0x80, false}, {1, 0x80, true},  {1, 0x00, false}, {2, 0x00, true},
        {2, 0x10, false}, {3, 0x10, true}, {3, 0x00, false}, {4, 0xF0, false}, {-1, 0xF0, false},
    };
    for (const ConditionCase& test : cases) {
        rig.Byte(BLOCK_F) = test.flags;
        bool result = false;
        EXPECT_EQ(Cost([&] { result = rig.cpu.Condition(test.code); }), test.result ? 4 : 0) << test.code;
        EXPECT_EQ(result, test.result) << test.code;
    }
}

TEST_F(CPUBus, ModifyFlagChangesOneBitOnly)
{
    // F 0xA0 holds Z and H; setting C gives 0xB0, and clearing Z gives 0x30.
    rig.Byte(BLOCK_F) = 0xA0;
    rig.cpu.ModifyFlag(CPU::FLAG_C, 1);
    EXPECT_EQ(rig.Byte(BLOCK_F), 0xB0);
    rig.cpu.ModifyFlag(CPU::FLAG_Z, 0);
    EXPECT_EQ(rig.Byte(BLOCK_F), 0x30);
    EXPECT_TRUE(rig.cpu.IsFlagSet(CPU::FLAG_H));
    EXPECT_FALSE(rig.cpu.IsFlagSet(CPU::FLAG_N));
}

TEST_F(CPUBus, VideoMemoryAndOAMAreClosedWhileThePPUHoldsThem)
{
    rig.Poke(0x8000, {0x11});
    rig.Poke(0xFE00, {0x22});
    struct GateCase {
        int mode;
        bool vram_open;
        bool oam_open;
    };
    // Mode 2 closes only OAM, and mode 3 closes both regions. A closed read answers 0xFF and a
    // closed write is dropped, which Peek shows as the backing byte staying 0x00.
    for (const GateCase& test : {GateCase{0, true, true}, GateCase{1, true, true}, GateCase{2, true, false},
                                 GateCase{3, false, false}}) {
        SetMode(test.mode);
        EXPECT_EQ(rig.cpu.ReadByte(0x8000), test.vram_open ? 0x11 : 0xFF) << test.mode;
        EXPECT_EQ(rig.cpu.ReadByte(0xFE00), test.oam_open ? 0x22 : 0xFF) << test.mode;
        rig.cpu.WriteByte(0x9FFF, 0x33);
        rig.cpu.WriteByte(0xFE9F, 0x44);
        EXPECT_EQ(rig.Peek(0x9FFF), test.vram_open ? 0x33 : 0x00) << test.mode;
        EXPECT_EQ(rig.Peek(0xFE9F), test.oam_open ? 0x44 : 0x00) << test.mode;
        // Clearing the written bytes lets the next mode's write checks start from 0x00.
        rig.Poke(0x9FFF, {0x00});
        rig.Poke(0xFE9F, {0x00});
    }
}

TEST_F(CPUBus, UnusedAreaAboveOAMGoesToTheMemoryMapInEveryMode)
{
    // The memory map reads 0x00 there; a gate would answer 0xFF in modes 2 and 3.
    for (int mode = 0; mode <= 3; ++mode) {
        SetMode(mode);
        rig.cpu.WriteByte(0xFEA0, 0x55);
        EXPECT_EQ(rig.cpu.ReadByte(0xFEA0), 0x00) << mode;
        EXPECT_EQ(rig.cpu.ReadByte(0xFEFF), 0x00) << mode;
    }
}

TEST_F(CPUBus, InitKeepsTheRegistersAndResetGivesThePostBootState)
{
    // Init clears PC, the EI delay and the halt state but keeps the general registers; Reset then
    // loads the fixed post-boot values and clears the halt bug as well.
    rig.SetWord(WORD_BC, 0x1111);
    rig.SetWord(WORD_HL, 0x2222);
    CPUTestAccess::EIDelay(rig.cpu) = 2;
    CPUTestAccess::Halted(rig.cpu) = true;
    rig.cpu.Init();
    EXPECT_EQ(rig.PC(), 0x0000);
    EXPECT_EQ(rig.Word(WORD_BC), 0x1111);
    EXPECT_EQ(rig.Word(WORD_HL), 0x2222);
    EXPECT_EQ(CPUTestAccess::EIDelay(rig.cpu), 0);
    EXPECT_FALSE(rig.cpu.isHalted());

    CPUTestAccess::HaltBug(rig.cpu) = true;
    rig.cpu.Reset();
    EXPECT_EQ(rig.Word(WORD_AF), 0x01B0);
    EXPECT_EQ(rig.Word(WORD_BC), 0x0013);
    EXPECT_EQ(rig.Word(WORD_DE), 0x00D8);
    EXPECT_EQ(rig.Word(WORD_HL), 0x014D);
    EXPECT_EQ(rig.Word(WORD_SP), 0xFFFE);
    EXPECT_EQ(rig.PC(), 0x0100);
    EXPECT_FALSE(CPUTestAccess::HaltBug(rig.cpu));
}

TEST_F(CPUBus, ByteRegistersAndPairsShareStorage)
{
    rig.SetWord(WORD_DE, 0x1234);
    EXPECT_EQ(rig.Byte(BLOCK_D), 0x12);
    EXPECT_EQ(rig.Byte(BLOCK_E), 0x34);
    rig.Byte(BLOCK_A) = 0x56;
    rig.Byte(BLOCK_F) = 0x70;
    EXPECT_EQ(rig.Word(WORD_AF), 0x5670);
}

// Count of lines in the log.
int LogLines(const CPUTestMachine& rig)
{
    // Counts newline characters, so a last line without one is not counted.
    const std::string text = rig.machine.LogText();
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST(CPUTrace, EveryStepWritesOneLineWhenTheSwitchIsExactlyOne)
{
    struct TraceCase {
        std::string value;
        int lines_per_step;
    };
    // Each case runs a NOP, a HALT and one halted step: three steps, and so three lines when
    // tracing is on. Only the exact text "1" turns tracing on.
    for (const TraceCase& test : {TraceCase{"1", 1}, TraceCase{"0", 0}, TraceCase{"01", 0}, TraceCase{" 1", 0}}) {
        CPUTestMachine rig({{"CPULogging", test.value}});
        rig.Code(CODE, {0x00, 0x76});
        const int before = LogLines(rig);
        rig.Step();
        rig.Step();
        ASSERT_TRUE(rig.cpu.isHalted());
        EXPECT_EQ(rig.Step(), 4) << "a halted step is one idle cycle";
        EXPECT_EQ(LogLines(rig) - before, 3 * test.lines_per_step) << '"' << test.value << '"';
    }
}

// Gathers what RecordMessage is given; it is global because RecordMessage is a free function with
// no state of its own.
std::vector<std::string> shown_messages;

void RecordMessage(Severity severity, const char* message)
{
    shown_messages.push_back(std::string(severity_str[static_cast<int>(severity)]) + " " + message);
}

TEST(CPUUndefinedOpcode, LogsShowsAndRaisesAfterOneCycle)
{
    // Each undefined opcode must charge only its fetch (4 cycles), leave PC just past it, and
    // report the opcode as two upper-case hex digits, e.g. 0xD3 gives "$D3".
    const uint8_t undefined[] = {0xD3, 0xDB, 0xDD, 0xE3, 0xE4, 0xEB, 0xEC, 0xED, 0xF4, 0xFC, 0xFD};
    CPUTestMachine rig;
    rig.machine.logger->SetDoMessageBox(RecordMessage);
    for (uint8_t opcode : undefined) {
        shown_messages.clear();
        rig.Code(CODE, {opcode});
        const uint32_t before = static_cast<uint32_t>(rig.emulator.cycles);
        try {
            rig.cpu.Step();
            ADD_FAILURE() << "no exception for " << int(opcode);
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Opcode unimplemented!");
        }
        EXPECT_EQ(static_cast<uint32_t>(rig.emulator.cycles) - before, 4u);
        EXPECT_EQ(rig.PC(), CODE + 1);
        const std::string hex = fmt::format("{0:02X}", opcode);
        EXPECT_EQ(shown_messages, std::vector<std::string>{"ERROR Unknown opcode: $" + hex});
        EXPECT_NE(rig.machine.LogText().find("[ERROR  ] [CPU::Step] Unknown opcode: $" + hex + "\n"),
                  std::string::npos);
    }
}

TEST(CPUUndefinedOpcode, NeighboursRunNormally)
{
    CPUTestMachine rig;
    // F 0x10 sets C, so 0xD2 and 0xD4 don't take their branch (12 cycles each); 0xE2 takes 8 and
    // 0xE5 takes 16. PC ends past 3 + 3 + 1 + 1 = 8 bytes.
    rig.Byte(BLOCK_F) = 0x10;
    rig.Code(CODE, {0xD2, 0x00, 0x00, 0xD4, 0x00, 0x00, 0xE2, 0xE5});
    EXPECT_EQ(rig.Step(), 12);
    EXPECT_EQ(rig.Step(), 12);
    EXPECT_EQ(rig.Step(), 8);
    EXPECT_EQ(rig.Step(), 16);
    EXPECT_EQ(rig.PC(), CODE + 8);
}

}
