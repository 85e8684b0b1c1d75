/*
 * Tests the CPU's debugging aids: the trace line written to the log on each step, the one-line
 * listing of the instruction at PC, the status dump, and the register and flag editors. Each test
 * builds a Machine, which is a TestMachine whose ROM holds code at 0x0100 and whose CPULogging
 * setting is chosen per test. Tests then either run steps or frames, or call the Debug_ methods
 * directly. Printed output is taken from stdout with gtest's capture helpers, and trace output is
 * read back from the log text. Several tests compare cycle counts before and after a call to show
 * that the aids spend no machine cycles.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "CPU.h"
#include "Emulator.h"
#include "MemoryController.h"
#include "RomImage.h"
#include "TestMachine.h"

namespace {

// Listing tests write their bytes here and move PC here, so the bytes must land in memory that
// WriteByte actually stores.
constexpr uint16_t WRAM_CODE = 0xC000;
// TraceLines keeps only log lines that start with exactly this text, padding included, so any
// change to the log line format makes every trace test see an empty trace.
const std::string TRACE_PREFIX = "[INFO   ] [CPU] ";

// Splits on newlines with getline. A trailing newline adds no final element, but an empty line
// inside the text is kept as an empty string; the status dump's blank separator lines depend on
// this.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) {
        lines.push_back(line);
    }
    return lines;
}

// gtest allows only one stdout capture at a time, so action must not call Captured itself.
std::string Captured(const std::function<void()>& action)
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// A machine with a ROM-only cartridge whose code starts at 0x0100, in the
// state the boot ROM hands over in.
class Machine : public TestMachine {
public:
    // ROM bytes before 0x0100 come from rom_start, which tests use to put known bytes at the
    // bottom of the address space. A failed load throws, so no test runs against an empty
    // cartridge.
    explicit Machine(const std::vector<uint8_t>& code, const std::string& cpu_logging = "1",
                     const std::vector<uint8_t>& rom_start = {})
        : TestMachine({{"CPULogging", cpu_logging}})
    {
        if (!Load(RomImage().Place(0x0000, rom_start).Place(0x0100, code))) {
            throw std::runtime_error("test ROM was not loaded");
        }
    }

    // Both accessors return references into the emulator that TestMachine holds.
    CPU& Cpu() { return *emulator->cpu; }
    MemoryController& Memory() { return *emulator->mmu; }

    // Writes go through the memory controller rather than into a raw array. address is 16 bits, so
    // a run of bytes that starts near 0xFFFF continues at 0x0000.
    void Poke(uint16_t address, const std::vector<uint8_t>& bytes)
    {
        for (uint8_t byte : bytes) {
            Memory().WriteByte(address++, byte);
        }
    }

    // Editors print a confirmation; tests that only want the effect drop it.
    void SetWord(int number, int value)
    {
        // Passing false selects the 16-bit numbering, in which 5 is PC and 4 is SP, as the status
        // dump labels them. The editor keeps only the low 16 bits of value.
        Captured([&] { Cpu().Debug_EditRegister(number, value, false); });
    }

    // rfind with position 0 is a starts-with test. Lines from other components or other levels are
    // dropped, and the prefix is cut off each kept line.
    std::vector<std::string> TraceLines()
    {
        std::vector<std::string> trace;
        for (const std::string& line : SplitLines(LogText())) {
            if (line.rfind(TRACE_PREFIX, 0) == 0) {
                trace.push_back(line.substr(TRACE_PREFIX.size()));
            }
        }
        return trace;
    }

    std::vector<std::string> Status()
    {
        return SplitLines(Captured([&] { Cpu().Debug_PrintStatus(); }));
    }

    // The bytes and the new PC stay in place after the call. A later, shorter listing at the same
    // address therefore finds the earlier tail bytes as its operands. For example, listing {0x3E}
    // after {0xC3, 0x50, 0x01} would read 0x50 as the operand of LD A,n.
    std::string Listing(const std::vector<uint8_t>& bytes, uint16_t address = WRAM_CODE)
    {
        Poke(address, bytes);
        SetWord(5, address);
        return Captured([&] { Cpu().Debug_PrintCurrentInstruction(); });
    }
};

// Matches whole lines only, not substrings.
bool Contains(const std::vector<std::string>& lines, const std::string& wanted)
{
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// ---- Trace line ----

TEST(CpuTrace, PostBootStateShowsRegistersAndFourBytesAtPc)
{
    // The code starts with a NOP so that PC at 0x0100 shows these four code bytes unchanged.
    Machine machine({0x00, 0xC3, 0x50, 0x01});
    const int32_t cycles = machine.emulator->cycles;

    // Called directly, without a step, so the line shows the state handed over after boot.
    machine.Cpu().Debug_LogState();

    const std::vector<std::string> trace = machine.TraceLines();
    ASSERT_EQ(trace.size(), 1u);
    // Shows the order the trace uses: the eight byte registers, SP, PC, and then the four bytes
    // starting at PC in parentheses.
    EXPECT_EQ(trace[0], "A: 01 F: B0 B: 00 C: 13 D: 00 E: D8 H: 01 L: 4D SP: FFFE PC: 0100 (00 C3 50 01)");
    EXPECT_EQ(machine.emulator->cycles, cycles) << "the trace must not spend machine cycles";
}

TEST(CpuTrace, FourBytesWrapPastTheTopOfTheAddressSpace)
{
    // No code at 0x0100. The first two ROM bytes are set so that a read which wraps past 0xFFFF
    // can be recognised.
    Machine machine({}, "1", {0x3E, 0x7A});
    machine.Poke(0xFFFE, {0x12, 0x1F});
    machine.SetWord(5, 0xFFFE);

    // PC is 0xFFFE, so the four bytes come from 0xFFFE, 0xFFFF, 0x0000 and 0x0001.
    machine.Cpu().Debug_LogState();

    const std::vector<std::string> trace = machine.TraceLines();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_NE(trace[0].find("PC: FFFE (12 1F 3E 7A)"), std::string::npos) << trace[0];
}

TEST(CpuTrace, BytesInLockedVideoMemoryAreTheStoredOnes)
{
    Machine machine({});
    // The bytes are stored before the lock below is set, so this write is not affected by it.
    machine.Poke(0x8000, {0xAA, 0xBB, 0xCC, 0xDD});
    uint8_t& stat = machine.Memory().io_registers[0x41];
    // Sets the low two bits of I/O register 0x41 to 3. The test name treats this mode as video
    // memory being locked. The other bits are kept.
    stat = static_cast<uint8_t>((stat & 0xFC) | 3);
    machine.SetWord(5, 0x8000);
    const int32_t cycles = machine.emulator->cycles;

    machine.Cpu().Debug_LogState();

    const std::vector<std::string> trace = machine.TraceLines();
    ASSERT_EQ(trace.size(), 1u);
    // The trace shows the bytes as stored, not the value a locked CPU read would return, and
    // reading them costs no cycles.
    EXPECT_NE(trace[0].find("PC: 8000 (AA BB CC DD)"), std::string::npos) << trace[0];
    EXPECT_EQ(machine.emulator->cycles, cycles);
}

TEST(CpuTrace, HaltedCpuWritesOneIdenticalLinePerIdleStep)
{
    // HALT with IME off and nothing enabled: the CPU halts and idles.
    Machine machine({0x76, 0x00});
    // Executes the HALT and nothing else; cycles are measured from this point.
    machine.Steps(1);
    const int32_t halted_at = machine.emulator->cycles;

    machine.Steps(5);

    // Each idle step while halted costs 4 cycles.
    EXPECT_EQ(machine.emulator->cycles - halted_at, 5 * 4);
    const std::vector<std::string> trace = machine.TraceLines();
    // One line for the HALT step and one for each of the five idle steps. The idle lines all show
    // PC 0x0101, because no register changes while halted.
    ASSERT_EQ(trace.size(), 6u);
    EXPECT_NE(trace[0].find("PC: 0100 (76 00"), std::string::npos) << trace[0];
    EXPECT_NE(trace[1].find("PC: 0101 (00"), std::string::npos) << trace[1];
    for (std::size_t i = 2; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i], trace[1]);
    }
}

TEST(CpuTrace, LineOfAnInterruptStepShowsTheVectorAndTheLoweredStack)
{
    // EI, then NOPs until IME is on; the pending VBlank request is then taken.
    Machine machine({0xFB, 0x00, 0x00, 0x00, 0x00});
    // The first write enables one interrupt bit at 0xFFFF, and the second requests the same bit in
    // the request register at 0xFF0F.
    machine.Memory().WriteByte(0xFFFF, 0x01);
    machine.Memory().WriteByte(0xFF0F, 0x01);

    machine.Steps(4);

    const std::vector<std::string> trace = machine.TraceLines();
    ASSERT_EQ(trace.size(), 4u);
    // The third line still shows the second NOP's PC and an untouched stack. The fourth, from the
    // step that takes the request, already shows the vector 0x0040 and SP lowered by two for the
    // pushed return address.
    EXPECT_NE(trace[2].find("SP: FFFE PC: 0102"), std::string::npos) << trace[2];
    EXPECT_NE(trace[3].find("SP: FFFC PC: 0040"), std::string::npos) << trace[3];
}

// A loop that reads VRAM and OAM through the gates, writes WRAM and calls a
// subroutine, so that frames are made of uneven steps.
const std::vector<uint8_t> BUSY_LOOP = {
    0x21, 0x00, 0x80,  // 0100 LD HL,8000
    0x2A,              // 0103 LD A,(HL+)
    0xEA, 0x00, 0xC0,  // 0104 LD (C000),A
    0xFA, 0x10, 0xFE,  // 0107 LD A,(FE10)
    0xCD, 0x10, 0x01,  // 010A CALL 0110
    0x18, 0xF4,        // 010D JR 0103
    0x00,              // 010F
    0x3C,              // 0110 INC A
    0xC9,              // 0111 RET
};

TEST(CpuTrace, TraceLeavesTheCyclesOfEachFrameUnchanged)
{
    // Same program twice, differing only in CPULogging.
    Machine traced(BUSY_LOOP, "1");
    Machine quiet(BUSY_LOOP, "0");

    for (int frame = 0; frame < 3; ++frame) {
        traced.Frames(1);
        quiet.Frames(1);
        // Compared after every frame rather than only at the end, so a difference shows up in the
        // frame where it happens.
        ASSERT_EQ(traced.emulator->cycles, quiet.emulator->cycles) << "frame " << frame;
    }
    // More than a thousand lines shows that the traced machine really did log its steps.
    EXPECT_GT(traced.TraceLines().size(), 1000u);
    EXPECT_TRUE(quiet.TraceLines().empty());
}

TEST(CpuTrace, OnlyExactlyOneSwitchesTheTraceOn)
{
    // Values close to "1" that must not turn tracing on; the setting is compared as an exact
    // string.
    for (const std::string value : {"0", " 1", "01", "1 ", "true"}) {
        Machine machine({0x00, 0x00}, value);
        machine.Steps(2);
        EXPECT_TRUE(machine.TraceLines().empty()) << "CPULogging=\"" << value << "\"";
    }
}

// ---- Instruction listing ----

struct ListingCase {
    // Written at WRAM_CODE by Listing. line is the expected output without its trailing newline.
    std::vector<uint8_t> bytes;
    std::string line;
};

TEST(CpuListing, ShowsLabelOpcodeAndFormattedMnemonic)
{
    // Operands are printed as raw hex. A word is shown high byte first, so C3 50 01 gives 0150.
    // Relative and signed bytes are shown as stored, with no jump target worked out and no sign:
    // JR NZ,FE and ADD SP,FF. Prefixed rows show the second byte as the opcode.
    const ListingCase cases[] = {
        {{0x00}, "NO_PREFIX (00)\tNOP"},
        {{0xC3, 0x50, 0x01}, "NO_PREFIX (C3)\tJP 0150"},
        {{0x20, 0xFE}, "NO_PREFIX (20)\tJR NZ,FE"},
        {{0x18, 0x80}, "NO_PREFIX (18)\tJR 80"},
        {{0xE8, 0xFF}, "NO_PREFIX (E8)\tADD SP,FF"},
        {{0xF8, 0x02}, "NO_PREFIX (F8)\tLD HL,SP+02"},
        {{0x08, 0x34, 0x12}, "NO_PREFIX (08)\tLD (1234),SP"},
        {{0x36, 0x05}, "NO_PREFIX (36)\tLD (HL),05"},
        {{0xE0, 0x44}, "NO_PREFIX (E0)\tLD (FF00+44),A"},
        {{0xF0, 0x0F}, "NO_PREFIX (F0)\tLD A,(FF00+0F)"},
        {{0xE2}, "NO_PREFIX (E2)\tLD (FF00+C),A"},
        {{0xF2}, "NO_PREFIX (F2)\tLD A,(FF00+C)"},
        {{0xC7}, "NO_PREFIX (C7)\tRST 00h"},
        {{0xDF}, "NO_PREFIX (DF)\tRST 18h"},
        {{0xFF}, "NO_PREFIX (FF)\tRST 38h"},
        {{0x41}, "NO_PREFIX (41)\tLD B,C"},
        {{0x46}, "NO_PREFIX (46)\tLD B,(HL)"},
        {{0x70}, "NO_PREFIX (70)\tLD (HL),B"},
        {{0x76}, "NO_PREFIX (76)\tHALT"},
        {{0x7F}, "NO_PREFIX (7F)\tLD A,A"},
        {{0x80}, "NO_PREFIX (80)\tADD A,B"},
        {{0x96}, "NO_PREFIX (96)\tSUB A,(HL)"},
        {{0xAF}, "NO_PREFIX (AF)\tXOR A,A"},
        {{0xBE}, "NO_PREFIX (BE)\tCP A,(HL)"},
        {{0xFE, 0x90}, "NO_PREFIX (FE)\tCP A,90"},
        {{0xD3}, "NO_PREFIX (D3)\tUNUSED"},
        {{0xCB, 0x00}, "PREFIX_CB (00)\tRLC B"},
        {{0xCB, 0x11}, "PREFIX_CB (11)\tRL C"},
        {{0xCB, 0x36}, "PREFIX_CB (36)\tSWAP (HL)"},
        {{0xCB, 0x3F}, "PREFIX_CB (3F)\tSRL A"},
        {{0xCB, 0x40}, "PREFIX_CB (40)\tBIT 0,B"},
        {{0xCB, 0x7C}, "PREFIX_CB (7C)\tBIT 7,H"},
        {{0xCB, 0x86}, "PREFIX_CB (86)\tRES 0,(HL)"},
        {{0xCB, 0xFF}, "PREFIX_CB (FF)\tSET 7,A"},
    };
    // One machine for every case. Each case supplies all the operand bytes its instruction reads,
    // so bytes left over from earlier cases never show.
    Machine machine({});
    for (const ListingCase& c : cases) {
        EXPECT_EQ(machine.Listing(c.bytes), c.line + "\n");
    }
}

TEST(CpuListing, OperandReadWrapsToTheBottomOfTheAddressSpace)
{
    // LD A,n in IE at 0xFFFF takes its operand from ROM address 0x0000.
    Machine machine({}, "1", {0x42});
    // The operand is read from 0xFFFF plus one, worked out in 16 bits, which is 0x0000. That is
    // where rom_start put 0x42.
    EXPECT_EQ(machine.Listing({0x3E}, 0xFFFF), "NO_PREFIX (3E)\tLD A,42\n");
}

TEST(CpuListing, ChangesNeitherStateNorCycles)
{
    // The post-boot PC points at a prefixed instruction, so the listing reads two bytes without
    // any editor moving PC.
    Machine machine({0xCB, 0x7C});
    const std::vector<std::string> before = machine.Status();
    const int32_t cycles = machine.emulator->cycles;

    // Called without Listing, so no editor touches the state between the two dumps.
    Captured([&] { machine.Cpu().Debug_PrintCurrentInstruction(); });

    EXPECT_EQ(machine.Status(), before);
    EXPECT_EQ(machine.emulator->cycles, cycles);
}

TEST(CpuListing, OperandWidthOfEveryUnprefixedOpcode)
{
    // Opcodes whose listing must show a two-byte operand; byte_operand lists those that must show
    // one byte. Every other unprefixed opcode must show no operand.
    const std::set<int> word_operand = {0x01, 0x08, 0x11, 0x21, 0x31, 0xC2, 0xC3, 0xC4, 0xCA,
                                        0xCC, 0xCD, 0xD2, 0xD4, 0xDA, 0xDC, 0xEA, 0xFA};
    const std::set<int> byte_operand = {0x18, 0x20, 0x28, 0x30, 0x38, 0xE8, 0xF8, 0x06, 0x0E,
                                        0x16, 0x1E, 0x26, 0x2E, 0x36, 0x3E, 0xC6, 0xCE, 0xD6,
                                        0xDE, 0xE0, 0xE6, 0xEE, 0xF0, 0xF6, 0xFE};
    Machine machine({});
    for (int opcode = 0; opcode < 256; ++opcode) {
        // 0xCB is listed as a prefixed instruction that takes the next byte as its opcode, so it
        // has no operand field to check.
        if (opcode == 0xCB) {
            continue;
        }
        // Operand bytes that no mnemonic text contains.
        const std::string line = machine.Listing({static_cast<uint8_t>(opcode), 0x9D, 0x5E});
        // Only the text after the tab is searched, so the opcode label in parentheses cannot give
        // a false match.
        const std::string text = line.substr(line.find('\t') + 1);
        const bool shows_word = text.find("5E9D") != std::string::npos;
        // The byte check runs only when no word was found, because "5E9D" contains "9D".
        const bool shows_byte = !shows_word && text.find("9D") != std::string::npos;
        EXPECT_EQ(shows_word, word_operand.count(opcode) == 1) << line;
        EXPECT_EQ(shows_byte, byte_operand.count(opcode) == 1) << line;
        // Braces in the output would mean a mnemonic's fmt placeholder was printed instead of
        // filled in.
        EXPECT_EQ(text.find_first_of("{}"), std::string::npos) << line;
    }
}

TEST(CpuListing, EveryPrefixedOpcodeNamesItsOperationBitAndRegister)
{
    // In a prefixed opcode, bits 0-2 pick the register and bits 3-5 pick either the shift kind or
    // the bit number. Bits 6-7 choose shifts (0), BIT (1), RES (2) or SET (3). Example: for 0x7C,
    // the field is 7, the group is 1 and the register is 4, giving "BIT 7,H".
    const char* const registers[8] = {"B", "C", "D", "E", "H", "L", "(HL)", "A"};
    const char* const shifts[8] = {"RLC", "RRC", "RL", "RR", "SLA", "SRA", "SWAP", "SRL"};
    // Entry 0 is never used, because opcodes below 0x40 take the shift branch.
    const char* const bit_operations[4] = {"", "BIT", "RES", "SET"};
    Machine machine({});
    for (int opcode = 0; opcode < 256; ++opcode) {
        const int field = (opcode >> 3) & 7;
        const std::string operation = opcode < 0x40
                                          ? fmt::format("{} ", shifts[field])
                                          : fmt::format("{} {},", bit_operations[opcode >> 6], field);
        const std::string expected =
            fmt::format("PREFIX_CB ({0:02X})\t", opcode) + operation + registers[opcode & 7] + "\n";
        // The trailing 0x9D must not appear, since no prefixed instruction reads an operand.
        EXPECT_EQ(machine.Listing({0xCB, static_cast<uint8_t>(opcode), 0x9D}), expected);
    }
}

TEST(CpuListing, UnusedRowsAreExactlyTheOpcodesTheCpuRejects)
{
    Machine machine({});
    std::set<int> listed_unused;
    std::set<int> rejected;
    for (int opcode = 0; opcode < 256; ++opcode) {
        const uint8_t byte = static_cast<uint8_t>(opcode);
        // Listing writes the opcode and two zero bytes at WRAM_CODE, and Step below executes those
        // same bytes.
        if (machine.Listing({byte, 0x00, 0x00}) == fmt::format("NO_PREFIX ({0:02X})\tUNUSED\n", opcode)) {
            listed_unused.insert(opcode);
        }
        // Reset and then moving PC back to WRAM_CODE undo whatever the previous Step changed, such
        // as a jump, a call, or a lowered SP.
        machine.Cpu().Reset();
        machine.SetWord(5, WRAM_CODE);
        try {
            // An opcode the CPU rejects makes Step throw runtime_error. Jumps, HALT and the rest
            // simply execute.
            machine.Cpu().Step();
        } catch (const std::runtime_error&) {
            rejected.insert(opcode);
        }
    }
    EXPECT_EQ(listed_unused.size(), 11u);
    // The set of opcodes listed as UNUSED must equal the set the CPU rejects.
    EXPECT_EQ(listed_unused, rejected);
}

// ---- Status dump ----

TEST(CpuStatus, PostBootDumpHasTwentyOneLines)
{
    Machine machine({});
    // The number in parentheses is the index that the editors take for that register or flag.
    // Empty strings are the blank separator lines, and the final one shows the dump ends with a
    // blank line.
    const std::vector<std::string> expected = {
        "*CPU STATUS*", "8-bit registers:", "A(7)=$01", "B(1)=$00", "C(0)=$13", "D(3)=$00",
        "E(2)=$D8", "H(5)=$01", "L(4)=$4D", "", "Flags:", "Z(7)=1 N(6)=0 H(5)=1 C(4)=1", "",
        "16-bit registers:", "AF(3)=$01B0", "BC(0)=$0013", "DE(1)=$00D8", "HL(2)=$014D",
        "SP(4)=$FFFE", "PC(5)=$0100", ""};
    EXPECT_EQ(machine.Status(), expected);
}

// ---- Editors ----

struct RegisterEdit {
    // number is looked up in the 8-bit or the 16-bit numbering, as byte_register says. The same
    // number can mean different registers: 1 is B or DE, and 4 is L or SP.
    int number;
    int value;
    bool byte_register;
    std::string message;
    std::vector<std::string> dump_lines;
};

TEST(CpuEditors, RegisterEditorStoresLowBitsAndPrintsTheValuePassed)
{
    // The confirmation prints the value as passed, in decimal, while the register keeps only its
    // low bits. For example, 300 is 0x12C, so A becomes 0x2C, and 0x1C000 leaves SP at 0xC000.
    // Writing F or AF stores the low nibble too, as AF=$01BF shows.
    const RegisterEdit cases[] = {
        {7, 300, true, "the value of A is now set to 300", {"A(7)=$2C", "AF(3)=$2CB0"}},
        {1, 0xAB, true, "the value of B is now set to 171", {"B(1)=$AB", "BC(0)=$AB13"}},
        {4, 0x99, true, "the value of L is now set to 153", {"L(4)=$99", "HL(2)=$0199"}},
        {6, 0xBF, true, "the value of F is now set to 191",
         {"AF(3)=$01BF", "Z(7)=1 N(6)=0 H(5)=1 C(4)=1"}},
        {3, 0x12FF, false, "the value of AF is now set to 4863",
         {"A(7)=$12", "AF(3)=$12FF", "Z(7)=1 N(6)=1 H(5)=1 C(4)=1"}},
        {0, 0x1234, false, "the value of BC is now set to 4660", {"B(1)=$12", "C(0)=$34"}},
        {1, 0xBEEF, false, "the value of DE is now set to 48879", {"D(3)=$BE", "E(2)=$EF"}},
        {4, 0x1C000, false, "the value of SP is now set to 114688", {"SP(4)=$C000"}},
        {5, 0x2C123, false, "the value of PC is now set to 180515", {"PC(5)=$C123"}},
    };
    for (const RegisterEdit& c : cases) {
        // A fresh machine for each case, so edits never build on each other.
        Machine machine({});
        const std::string printed =
            Captured([&] { machine.Cpu().Debug_EditRegister(c.number, c.value, c.byte_register); });
        EXPECT_EQ(printed, c.message + "\n");
        const std::vector<std::string> dump = machine.Status();
        for (const std::string& line : c.dump_lines) {
            EXPECT_TRUE(Contains(dump, line)) << c.message << ": missing " << line;
        }
    }
}

struct FlagEdit {
    int flag;
    int value;
    std::string message;
    std::string flag_line;
    std::string af_line;
};

TEST(CpuEditors, FlagEditorSetsOneBitAndNamesTheFlag)
{
    // After the boot hand-over F is 0xB0: Z, H and C set. Any nonzero value sets.
    const FlagEdit cases[] = {
        {7, 0, "flag Z is now set to 0", "Z(7)=0 N(6)=0 H(5)=1 C(4)=1", "AF(3)=$0130"},
        {6, 1, "flag N is now set to 1", "Z(7)=1 N(6)=1 H(5)=1 C(4)=1", "AF(3)=$01F0"},
        {5, 0, "flag H is now set to 0", "Z(7)=1 N(6)=0 H(5)=0 C(4)=1", "AF(3)=$0190"},
        {4, 0, "flag C is now set to 0", "Z(7)=1 N(6)=0 H(5)=1 C(4)=0", "AF(3)=$01A0"},
        {6, 5, "flag N is now set to 1", "Z(7)=1 N(6)=1 H(5)=1 C(4)=1", "AF(3)=$01F0"},
        {7, -1, "flag Z is now set to 1", "Z(7)=1 N(6)=0 H(5)=1 C(4)=1", "AF(3)=$01B0"},
    };
    // Example: clearing Z takes F from 0xB0 to 0xB0 & ~0x80 = 0x30, so AF shows $0130. The message
    // prints 0 or 1 rather than the value passed, so 5 and -1 both report 1.
    for (const FlagEdit& c : cases) {
        Machine machine({});
        EXPECT_EQ(Captured([&] { machine.Cpu().Debug_EditFlag(c.flag, c.value); }), c.message + "\n");
        const std::vector<std::string> dump = machine.Status();
        EXPECT_EQ(dump[11], c.flag_line) << c.message;
        EXPECT_EQ(dump[14], c.af_line) << c.message;
    }
}

struct OutOfRange {
    // The editor call to try on a fresh machine; message is its expected output without the
    // newline.
    std::function<void(CPU&)> edit;
    std::string message;
};

TEST(CpuEditors, NumbersOutsideTheBlockChangeNothing)
{
    // Accepted numbers are 0-7 for 8-bit registers, 0-5 for 16-bit registers, and 4-7 for flags.
    // Any other number, negative ones included, is printed back as given.
    const OutOfRange cases[] = {
        {[](CPU& cpu) { cpu.Debug_EditRegister(8, 1, true); }, "there is no 8-bit register 8"},
        {[](CPU& cpu) { cpu.Debug_EditRegister(-1, 1, true); }, "there is no 8-bit register -1"},
        {[](CPU& cpu) { cpu.Debug_EditRegister(6, 1, false); }, "there is no 16-bit register 6"},
        {[](CPU& cpu) { cpu.Debug_EditRegister(-2, 1, false); }, "there is no 16-bit register -2"},
        {[](CPU& cpu) { cpu.Debug_EditFlag(3, 1); }, "there is no flag 3"},
        {[](CPU& cpu) { cpu.Debug_EditFlag(8, 1); }, "there is no flag 8"},
        {[](CPU& cpu) { cpu.Debug_EditFlag(-100, 0); }, "there is no flag -100"},
    };
    for (const OutOfRange& c : cases) {
        Machine machine({});
        const std::vector<std::string> before = machine.Status();
        EXPECT_EQ(Captured([&] { c.edit(machine.Cpu()); }), c.message + "\n");
        // The whole dump must match, so not even a partial change is allowed.
        EXPECT_EQ(machine.Status(), before) << c.message;
    }
}

}
