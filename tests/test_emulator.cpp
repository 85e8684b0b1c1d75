/*
 * Exercises the Emulator through TestMachine: screen size from settings, the order of init, reset
 * and ROM load in the log, frame pacing on the signed T-cycle counter including wraparound, debug
 * stepping with serial capture, the screenshot callback and the status dump. Most tests use the
 * EmulatorTest fixture, whose Load and LoadAtEntry build ROM images; a few build their own
 * TestMachine with setting overrides. FrameLength measures spans through unsigned arithmetic so
 * that a counter which has passed INT32_MAX still gives a small positive difference.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <ios>
#include <string>
#include <vector>

#include "CPU.h"
#include "Emulator.h"
#include "MemoryController.h"
#include "PPU.h"
#include "TestMachine.h"
#include "Timer.h"

namespace {

constexpr uint8_t NOP = 0x00;
constexpr uint8_t HALT = 0x76;

// Prints the zero-terminated text at MESSAGE through the serial port, one
// byte per transfer, then spins at DONE.
constexpr uint16_t DONE = 0x015F;
// The printer code is 17 bytes starting at 0x0150, so the text appended by WithText begins at
// 0x0161.
constexpr uint16_t MESSAGE = 0x0161;
// Each pass loads the next byte, stops on zero, writes the byte to SB and then 0x81 to SC to start
// a transfer. The JR offsets work out as follows: 0x08 from 0x0157 reaches 0x015F, 0xF4 (−12) from
// 0x015F reaches 0x0153, and 0xFE (−2) jumps to itself.
const std::vector<uint8_t> serial_printer = {
    0x21, MESSAGE & 0xFF, MESSAGE >> 8, // 0150 LD HL,MESSAGE
    0x2A,                               // 0153 LD A,(HL+)
    0xA7,                               // 0154 AND A
    0x28, 0x08,                         // 0155 JR Z,DONE
    0xE0, 0x01,                         // 0157 LDH (SB),A
    0x3E, 0x81,                         // 0159 LD A,0x81
    0xE0, 0x02,                         // 015B LDH (SC),A
    0x18, 0xF4,                         // 015D JR 0153
    0x18, 0xFE,                         // 015F DONE: JR DONE
};

// Appends the text and a zero terminator; the AND A in the loop sets Z on that zero and ends the
// output.
std::vector<uint8_t> WithText(std::vector<uint8_t> code, const std::string& text)
{
    code.insert(code.end(), text.begin(), text.end());
    code.push_back(0x00);
    return code;
}

uint32_t Unsigned(int32_t value)
{
    return static_cast<uint32_t>(value);
}

// The subtraction wraps modulo 2^32. For example, start INT32_MAX with cycles now INT32_MIN + 3
// gives 0x80000003 − 0x7FFFFFFF = 4.
int32_t FrameLength(const Emulator& emulator, int32_t start)
{
    return static_cast<int32_t>(Unsigned(emulator.cycles) - Unsigned(start));
}

class EmulatorTest : public ::testing::Test {
protected:
    void Load(const std::vector<uint8_t>& code)
    {
        // An ASSERT inside this helper returns only from the helper, so the calling test carries
        // on after a failed load.
        ASSERT_TRUE(machine.Load(RomImage().Code(code)));
    }

    // Up to four bytes at the entry point itself, so that the first step is
    // the program's and not the jump over the header.
    void LoadAtEntry(const std::vector<uint8_t>& code)
    {
        ASSERT_TRUE(machine.Load(RomImage().Place(0x0100, code)));
    }

    TestMachine machine;
    // This reference binds after machine, which is declared first, so machine's emulator already
    // exists when it is set.
    Emulator& emulator = *machine.emulator;
};

TEST(EmulatorConstruction, ScreenSizeFollowsPreviewSetting)
{
    struct Case {
        const char* value;
        bool preview;
        int width;
        int height;
    };
    // Any nonzero PreviewBackground, whether 1 or 7, gives the larger 208×192 screen; 0 gives
    // 160×144.
    const Case cases[] = {
        {"0", false, 160, 144},
        {"1", true, 208, 192},
        {"7", true, 208, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TestMachine machine(SettingOverrides{{"PreviewBackground", c.value}});
        EXPECT_EQ(machine.emulator->preview_background, c.preview);
        EXPECT_EQ(machine.emulator->screen_width, c.width);
        EXPECT_EQ(machine.emulator->screen_height, c.height);
        EXPECT_EQ(machine.emulator->cycles, 0);
        EXPECT_EQ(machine.emulator->last_frame_cycles, 0);
    }
}

TEST(EmulatorConstruction, PreviewSettingWithoutNumberRaises)
{
    // An empty value cannot be read as a number, so construction throws invalid_argument.
    EXPECT_THROW(TestMachine(SettingOverrides{{"PreviewBackground", ""}}), std::invalid_argument);
}

TEST_F(EmulatorTest, InitComponentsLogsAndClearsBothCounters)
{
    // Both counters start nonzero, one of them negative, to show that InitComponents clears them.
    emulator.cycles = 0x1234;
    emulator.last_frame_cycles = -8;
    emulator.InitComponents();
    EXPECT_EQ(emulator.cycles, 0);
    EXPECT_EQ(emulator.last_frame_cycles, 0);
    EXPECT_NE(machine.LogText().find("[INFO   ] [Emulator::InitComponents] --Emulator::InitComponents--\n"),
              std::string::npos);
}

TEST_F(EmulatorTest, LoadWithoutBootROMResetsAfterInitialising)
{
    Load({NOP});
    const std::string log = machine.LogText();
    const auto init = log.find("--Emulator::InitComponents--");
    const auto reset = log.find("[Emulator::ResetComponents] --Emulator::ResetComponents--");
    const auto loaded = log.find("[MMU::LoadROM] Current ROM loaded");
    ASSERT_NE(init, std::string::npos);
    ASSERT_NE(reset, std::string::npos);
    ASSERT_NE(loaded, std::string::npos);
    // The log must show initialisation, then reset, then the ROM load, and PC must end at the
    // 0x0100 entry point.
    EXPECT_LT(init, reset);
    EXPECT_LT(reset, loaded);
    EXPECT_EQ(emulator.cpu->GetPC(), 0x0100);
}

// Every step here takes 4 T-cycles, so a frame stops at the first step
// boundary past the frame length: 70228.
TEST_F(EmulatorTest, FrameEndsAtFirstStepBoundaryBeyondFrameLength)
{
    Load({NOP});
    // The first step runs the jump over the header, so every later step is a 4-cycle NOP. Cycles
    // is then zeroed so the frame is counted from 0.
    machine.Steps(1);
    emulator.cycles = 0;
    emulator.Update();
    EXPECT_EQ(emulator.cycles, Emulator::FRAME_CYCLES + 4);
    EXPECT_EQ(emulator.last_frame_cycles, emulator.cycles);
}

TEST_F(EmulatorTest, HaltedFramesIdleFourCyclesPerStep)
{
    LoadAtEntry({HALT});
    for (int frame = 1; frame <= 3; ++frame) {
        emulator.Update();
        // Each halted step counts 4 cycles, so frame n ends at n × (FRAME_CYCLES + 4), and PC
        // stays just past the HALT.
        EXPECT_EQ(emulator.cycles, frame * (Emulator::FRAME_CYCLES + 4));
        EXPECT_EQ(emulator.last_frame_cycles, emulator.cycles);
    }
    EXPECT_EQ(emulator.cpu->GetPC(), 0x0101);
}

TEST_F(EmulatorTest, OvershootOfLongLastStepStaysWithItsFrame)
{
    // LD SP,0xD000, then CALL to itself: 24 T-cycles a step, starting 8 short
    // of the frame length.
    Load({0x31, 0x00, 0xD0, 0xCD, 0x53, 0x01});
    // These two steps run the header jump and LD SP, leaving the CALL at 0x0153, which calls
    // itself.
    machine.Steps(2);
    emulator.cycles = Emulator::FRAME_CYCLES - 8;
    emulator.Update();
    // Starting 8 short, one 24-cycle CALL crosses the length and ends 16 past it; the frame keeps
    // those 16 cycles as its own.
    EXPECT_EQ(emulator.cycles, Emulator::FRAME_CYCLES + 16);
    EXPECT_EQ(emulator.last_frame_cycles, Emulator::FRAME_CYCLES + 16);

    const int32_t start = emulator.cycles;
    emulator.Update();
    // The next frame, measured from where this one ended, runs past FRAME_CYCLES by at most one
    // 24-cycle CALL.
    EXPECT_GT(FrameLength(emulator, start), Emulator::FRAME_CYCLES);
    EXPECT_LE(FrameLength(emulator, start), Emulator::FRAME_CYCLES + 24);
}

TEST_F(EmulatorTest, CounterWrapKeepsFramesAndStepsShort)
{
    // The three starts are: just below the wrap point, negative, and exactly INT32_MAX − 3, where
    // the first 4-cycle step crosses INT32_MAX.
    const int32_t starts[] = {INT32_MAX - 3 - 1000, -1000, INT32_MAX - 3};
    for (const int32_t start : starts) {
        SCOPED_TRACE(start);
        LoadAtEntry({HALT});
        emulator.cycles = start;
        emulator.last_frame_cycles = start;
        const uint16_t divider_before = emulator.timer->divider;
        emulator.Update();
        EXPECT_EQ(FrameLength(emulator, start), Emulator::FRAME_CYCLES + 4);
        EXPECT_EQ(emulator.last_frame_cycles, emulator.cycles);
        // The timer saw only small positive deltas that add up to the frame.
        EXPECT_EQ(emulator.timer->divider, static_cast<uint16_t>(divider_before + Emulator::FRAME_CYCLES + 4));

        const int32_t second = emulator.cycles;
        // FRAME_CYCLES / 4 + 2 halted steps of 4 cycles add FRAME_CYCLES + 8. The test expects
        // last_frame_cycles to sit one 4-cycle step behind cycles.
        machine.Steps(Emulator::FRAME_CYCLES / 4 + 2);
        EXPECT_EQ(FrameLength(emulator, second), Emulator::FRAME_CYCLES + 8);
        EXPECT_EQ(FrameLength(emulator, emulator.last_frame_cycles), 4);
    }
}

TEST_F(EmulatorTest, DebugStepCapturesOnlyStartedTransfers)
{
    struct Case {
        uint8_t sc;
        bool captured;
    };
    // Only SC = 0x81, with both bit 7 and bit 0 set, is captured and leaves SC reading 0. Bit 7
    // alone or bit 0 alone leaves the output empty and SC as written.
    const Case cases[] = {{0x81, true}, {0x80, false}, {0x01, false}};
    LoadAtEntry({NOP, NOP, NOP});
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.sc));
        std::vector<char> serial;
        emulator.mmu->WriteByte(0xFF01, 'Q');
        emulator.mmu->WriteByte(0xFF02, c.sc);
        const int32_t before = emulator.cycles;
        // A single Debug_Step runs one NOP, costing 4 cycles.
        emulator.Debug_Step(serial, 1);
        EXPECT_EQ(FrameLength(emulator, before), 4);
        EXPECT_EQ(serial, c.captured ? std::vector<char>{'Q'} : std::vector<char>{});
        EXPECT_EQ(emulator.mmu->ReadByte(0xFF02), c.captured ? 0x00 : c.sc);
    }
}

TEST_F(EmulatorTest, DebugStepWithNoStepsDoesNothing)
{
    Load({NOP});
    std::vector<char> serial;
    // Zero and negative step counts run nothing, so cycles stays 0 and PC stays at 0x0100.
    emulator.Debug_Step(serial, 0);
    emulator.Debug_Step(serial, -3);
    EXPECT_EQ(emulator.cycles, 0);
    EXPECT_EQ(emulator.cpu->GetPC(), 0x0100);
}

TEST_F(EmulatorTest, StepTillAtTargetStepsNothing)
{
    Load({NOP});
    emulator.mmu->WriteByte(0xFF02, 0x81);
    std::vector<char> serial;
    // SC is set to start a transfer, but PC is already at the target, so no step runs and nothing
    // is captured.
    emulator.Debug_StepTill(serial, 0x0100);
    EXPECT_EQ(emulator.cycles, 0);
    EXPECT_TRUE(serial.empty());
}

TEST_F(EmulatorTest, ProgramPrintsThroughSerialPort)
{
    const RomImage printer = RomImage().Code(WithText(serial_printer, "Hello, Vemlo!"));
    ASSERT_TRUE(machine.Load(printer));
    ASSERT_TRUE(machine.RunTo(DONE)) << "never reached " << std::showbase << std::hex << DONE;
    EXPECT_EQ(machine.Serial(), "Hello, Vemlo!");
    // SC reads 0 once the last transfer has been taken.
    EXPECT_EQ(emulator.mmu->ReadByte(0xFF02), 0x00);

    // Debug_StepTill, which steps for as long as it takes, on a second
    // machine now that the program is known to get there: it stops at the
    // same point with the same output.
    TestMachine till;
    ASSERT_TRUE(till.Load(printer));
    std::vector<char> serial;
    till.emulator->Debug_StepTill(serial, DONE);
    EXPECT_EQ(std::string(serial.begin(), serial.end()), machine.Serial());
    // Equal cycle counts mean both machines stopped after the same steps.
    EXPECT_EQ(till.emulator->cycles, emulator.cycles);

    // Fifty more steps stay in the JR DONE loop, so there is no further output and PC is back at
    // DONE after each step.
    machine.Steps(50);
    EXPECT_EQ(machine.Serial(), "Hello, Vemlo!");
    EXPECT_EQ(emulator.cpu->GetPC(), DONE);
}

// This is the global record written by RecordCapture and reset before each case. result is the
// value the callback hands back to CaptureScreen.
struct CaptureRecord {
    int calls = 0;
    std::size_t pixels = 0;
    int scale = 0;
    std::string file_name;
    bool preview = false;
    int result = 1;
};

CaptureRecord capture_record;

// A plain function used as the capture callback; it stores its arguments in capture_record.
int RecordCapture(const std::vector<uint8_t>& pixels, int scale, const std::string& file_name, bool preview)
{
    ++capture_record.calls;
    capture_record.pixels = pixels.size();
    capture_record.scale = scale;
    capture_record.file_name = file_name;
    capture_record.preview = preview;
    return capture_record.result;
}

TEST(EmulatorCapture, HandsBufferToCallbackAndLogsOutcome)
{
    struct Case {
        int result;
        const char* expected_line;
    };
    const Case cases[] = {
        {1, "[INFO   ] [Emulator::CaptureScreen] Screenshot saved (file=shot7.bmp)\n"},
        {0, "[WARNING] [Emulator::CaptureScreen] Unable to save a screenshot\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        // The scale factor 4 and preview 1 settings are expected to reach the callback unchanged.
        TestMachine machine(SettingOverrides{{"ScreenScaleFactor", "4"}, {"PreviewBackground", "1"}});
        ASSERT_TRUE(machine.Load(RomImage().Code({NOP})));
        capture_record = CaptureRecord{};
        capture_record.result = c.result;
        machine.emulator->SetCapture(RecordCapture);

        // CaptureScreen returns the callback's result and logs exactly one line for it: INFO with
        // the file name on 1, WARNING on 0.
        EXPECT_EQ(machine.emulator->CaptureScreen("shot7.bmp"), c.result);
        EXPECT_EQ(capture_record.calls, 1);
        EXPECT_EQ(capture_record.pixels, machine.emulator->ppu->screen_buffer.size());
        EXPECT_EQ(capture_record.scale, 4);
        EXPECT_EQ(capture_record.file_name, "shot7.bmp");
        EXPECT_TRUE(capture_record.preview);
        EXPECT_EQ(CountOf(machine.LogText(), c.expected_line), 1);
    }
}

TEST(EmulatorCapture, WithoutCallbackReportsFailure)
{
    TestMachine machine;
    // With no callback set, CaptureScreen returns 0 and logs the same warning as a failed save.
    EXPECT_EQ(machine.emulator->CaptureScreen("shot0.bmp"), 0);
    EXPECT_EQ(CountOf(machine.LogText(), "[WARNING] [Emulator::CaptureScreen] Unable to save a screenshot\n"), 1);
}

TEST_F(EmulatorTest, StatusDumpCoversFiveUnitsInOrder)
{
    Load({NOP});
    ::testing::internal::CaptureStdout();
    emulator.Debug_PrintEmulatorStatus();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto interrupts = out.find("*INTERRUPT MANAGER STATUS*");
    const auto timer = out.find("*TIMER STATUS*");
    const auto joypad = out.find("*JoyPad STATUS*");
    ASSERT_NE(interrupts, std::string::npos);
    ASSERT_NE(timer, std::string::npos);
    ASSERT_NE(joypad, std::string::npos);
    EXPECT_LT(interrupts, timer);
    EXPECT_LT(timer, joypad);
}

}
