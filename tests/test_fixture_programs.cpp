// The test programs of tests/support do what they say, and run the same way
// twice: the ground for comparing two ways of running the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "CPU.h"
#include "CPUTestAccess.h"
#include "Emulator.h"
#include "InterruptManager.h"
#include "MachineState.h"
#include "MemoryController.h"
#include "PPU.h"
#include "RandomProgram.h"
#include "TestMachine.h"
#include "TestPrograms.h"
#include "Timer.h"

namespace {

// Frames each pair of runs is compared over; the game scene and undefined-opcode tests also use it
// as a warm-up length and a frame cap.
constexpr int FRAMES = 8;
constexpr int WIDTH = Emulator::SCREEN_WIDTH;
constexpr int HEIGHT = Emulator::SCREEN_HEIGHT;
// Where the sampling programs leave their records: one byte per sample in the VRAM/OAM test, two
// per sample (DIV, then TIMA) in the timer test.
constexpr uint16_t RING = 0xC000;
// How many seeded random programs FixtureAndRandomPrograms adds to the fixtures for the two-run
// comparison.
constexpr uint32_t RANDOM_SEEDS = 8;

// A test program loaded into a machine of its own.
class ProgramRun {
public:
    // A program that fails to load throws with its name, so the test stops there instead of
    // running an empty machine.
    explicit ProgramRun(const TestProgram& program) : program(program)
    {
        if (!LoadTestProgram(machine, program)) {
            throw std::runtime_error(program.name + " did not load");
        }
    }

    Emulator& Machine() { return *machine.emulator; }
    bool Frame() { return RunFrame(Machine()); }
    // An ASSERT failure here returns from Frames only, not from the calling test, which goes on to
    // its own checks.
    void Frames(int frames)
    {
        for (int frame = 0; frame < frames; ++frame) {
            ASSERT_TRUE(Frame()) << program.name << " stopped in frame " << frame;
        }
    }
    uint8_t Peek(uint16_t address) { return Machine().mmu->ReadByte(address); }
    uint8_t Read(const std::string& symbol) { return Peek(program.Symbol(symbol)); }
    // The symbol holds the low byte and symbol_high the high one, so 0x34 and 0x12 read as 0x1234.
    int ReadWide(const std::string& symbol) { return Read(symbol) | (Read(symbol + "_high") << 8); }
    int Shade(int x, int y) { return ScreenShade(*Machine().ppu, x, y); }
    // Steps until the program counter is at the symbol, at most a few frames.
    void StepTo(const std::string& symbol)
    {
        // RunTo reports whether the address was reached; if not, the failure names the program and
        // the symbol.
        ASSERT_TRUE(machine.RunTo(program.Symbol(symbol))) << program.name << " never reached " << symbol;
    }
    // Reads register A through the test accessor; the OAM DMA test takes the DMA source page from
    // it.
    uint8_t RegisterA() { return CPUTestAccess::Byte(*Machine().cpu, BLOCK_A); }

    // Held by value, so the symbols that Read and StepTo look up stay with the run.
    TestProgram program;
    TestMachine machine;
};

// The shades of a screen area, counted.
int CountShade(ProgramRun& run, int shade, int left, int top, int right, int bottom)
{
    // The rectangle is half-open: columns left to right-1 and rows top to bottom-1.
    int count = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            count += run.Shade(x, y) == shade;
        }
    }
    return count;
}

bool AllShade(ProgramRun& run, int shade, int left, int top, int right, int bottom)
{
    // Compares the count with the rectangle's area; for 0, 0, WIDTH, 40 that is WIDTH*40 pixels.
    // An empty rectangle counts as all of any shade.
    return CountShade(run, shade, left, top, right, bottom) == (right - left) * (bottom - top);
}

// Runs of one shade along a row.
int RunsOfShade(ProgramRun& run, int shade, int y)
{
    int runs = 0;
    for (int x = 0; x < WIDTH; ++x) {
        // A pixel starts a run when it has the shade and the pixel to its left does not, or it is
        // in column 0; shades 3,3,0,3 give 2 runs.
        runs += run.Shade(x, y) == shade && (x == 0 || run.Shade(x - 1, y) != shade);
    }
    return runs;
}

// ---- Each program runs the same twice ----

class EveryProgram : public ::testing::TestWithParam<TestProgram> {};

TEST_P(EveryProgram, TwoRunsShowTheSameStateAtEveryFrameEnd)
{
    const TestProgram& program = GetParam();
    ProgramRun first(program);
    ProgramRun second(program);
    // Both machines advance one frame at a time, and their whole captured state must match at
    // every frame end; FirstDifference returns an empty string when nothing differs.
    for (int frame = 0; frame < FRAMES; ++frame) {
        const bool completed = first.Frame();
        ASSERT_EQ(completed, second.Frame()) << "frame " << frame;
        const MachineState state = MachineState::Capture(first.Machine());
        ASSERT_EQ(state.FirstDifference(MachineState::Capture(second.Machine())), "") << "frame " << frame;
        // A frame that stops early is allowed only for programs marked to end by a fault, and it
        // ends the comparison there.
        if (!completed) {
            ASSERT_TRUE(program.ends_by_fault) << program.name << " stopped in frame " << frame;
            return;
        }
    }
    // Every frame completed, so a program marked to end by a fault did not.
    EXPECT_FALSE(program.ends_by_fault) << program.name << " never stopped";
}

// Each program's name becomes its test name, so names must be unique and use only characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, ::testing::ValuesIn(FixtureAndRandomPrograms(RANDOM_SEEDS)),
                         [](const ::testing::TestParamInfo<TestProgram>& info) { return info.param.name; });

// ---- What each program claims ----

TEST(FixturePrograms, CpuBoundRunsAllFrameWithTheLcdOn)
{
    ProgramRun run(CpuBoundProgram());
    // After two frames, each of three frames must advance the pass counter by at least two; the
    // uint8_t cast keeps the difference right across wraparound, so 0xFF to 0x01 counts as 2.
    run.Frames(2);
    for (int frame = 0; frame < 3; ++frame) {
        const uint8_t passes = run.Read("passes");
        run.Frames(1);
        EXPECT_GE(static_cast<uint8_t>(run.Read("passes") - passes), 2);
        EXPECT_FALSE(run.Machine().cpu->isHalted());
        EXPECT_TRUE(run.Machine().ppu->bLCDEnabled());
    }
}

TEST(FixturePrograms, GameSceneIsMostlyHaltedAndShowsSpritesWindowAndScrolling)
{
    ProgramRun run(GameSceneProgram());
    run.Frames(FRAMES);
    Emulator& machine = run.Machine();

    // The background scrolls: the lines above the sprites change.
    std::vector<int> top;
    for (int x = 0; x < WIDTH; ++x) {
        // Row 8 is saved before one more frame and compared with row 8 after it.
        top.push_back(run.Shade(x, 8));
    }
    const uint8_t scroll_x = run.Read("scroll_x");
    run.Frames(1);
    // scroll_x moves by one per frame and wraps from 255 to 0.
    EXPECT_EQ(run.Read("scroll_x"), static_cast<uint8_t>(scroll_x + 1));
    int changed = 0;
    for (int x = 0; x < WIDTH; ++x) {
        changed += run.Shade(x, 8) != top[static_cast<size_t>(x)];
    }
    EXPECT_GT(changed, 0);
    // After FRAMES frames, the program's frame counter must be at least FRAMES-1, and the music
    // and STAT counters must show their handlers ran.
    EXPECT_GT(run.Read("frames"), FRAMES - 2);
    EXPECT_GT(run.Read("music_ticks"), 0);
    EXPECT_GT(run.Read("stat_hits"), 0);
    // Sprites are the only shade 3 above the window; the formation is six
    // sprites on lines 24-31.
    EXPECT_EQ(RunsOfShade(run, 3, 28), 6);
    EXPECT_GT(CountShade(run, 3, 0, 32, WIDTH, 112), 8 * 30);
    EXPECT_TRUE(AllShade(run, 3, 0, 112, WIDTH, HEIGHT));

    // Halted for most of a frame's T-cycles.
    int32_t halted = 0;
    const int32_t start = machine.cycles;
    // Steps one instruction at a time until a frame's worth of T-cycles has passed. Each step's
    // cycles go to the halted total when the CPU was halted before that step. MAX_STEPS bounds the
    // loop.
    for (int step = 0; step < TestMachine::MAX_STEPS && machine.cycles - start < Emulator::FRAME_CYCLES; ++step) {
        const bool was_halted = machine.cpu->isHalted();
        const int32_t before = machine.cycles;
        run.machine.Steps(1);
        halted += was_halted ? machine.cycles - before : 0;
    }
    // Without a full frame measured, the three-quarters bound below would rest on a partial frame.
    ASSERT_GE(machine.cycles - start, Emulator::FRAME_CYCLES)
        << TestMachine::MAX_STEPS << " steps ran short of a frame";
    EXPECT_GT(halted, Emulator::FRAME_CYCLES * 3 / 4);

    // Stopped at dma_started, the 160 OAM bytes from 0xFE00 must equal the 160 bytes from 0xC000.
    run.StepTo("dma_started");
    for (uint16_t i = 0; i < 160; ++i) {
        ASSERT_EQ(run.Peek(static_cast<uint16_t>(0xFE00 + i)), run.Peek(static_cast<uint16_t>(0xC000 + i))) << i;
    }
}

TEST(FixturePrograms, HaltTimerWakesWithAndWithoutServiceAndRepeatsAfterAPendingHalt)
{
    ProgramRun run(HaltTimerProgram());
    run.Frames(4);
    EXPECT_GT(run.Read("serviced"), 20);
    EXPECT_GT(run.Read("woken"), 20);
    EXPECT_EQ(run.Read("replayed"), 2);
}

TEST(FixturePrograms, HaltLcdIsWokenByVBlankEachStatSourceAndLyc)
{
    ProgramRun run(HaltLcdProgram());
    const char* const counters[] = {"vblanks", "stat_mode0", "stat_mode1", "stat_mode2", "lyc_hits"};
    // One total per counter, summed over nine frames.
    std::vector<int> totals(std::size(counters), 0);
    // Counts within a frame stay below 256, so the byte counters add up.
    for (int frame = 0; frame < 9; ++frame) {
        std::vector<uint8_t> before;
        for (const char* counter : counters) {
            before.push_back(run.Read(counter));
        }
        run.Frames(1);
        for (size_t i = 0; i < before.size(); ++i) {
            // Each frame's change is taken modulo 256 before it is added, so 250 before and 10
            // after adds 16.
            totals[i] += static_cast<uint8_t>(run.Read(counters[i]) - before[i]);
        }
    }
    EXPECT_GE(totals[0], 8);        // VBlank
    EXPECT_GT(totals[1], 2 * 100);  // HBlank
    EXPECT_GE(totals[2], 2);        // VBlank through STAT
    EXPECT_GT(totals[3], 2 * 100);  // OAM search
    EXPECT_GE(totals[4], 6);        // LY=LYC
}

TEST(FixturePrograms, MidlineWritesSplitLinesAtVaryingPoints)
{
    ProgramRun run(MidlineWritesProgram());
    run.Frames(6);
    int split_lines = 0;
    std::set<int> split_points;
    for (int y = 0; y < HEIGHT; ++y) {
        // Shades 1 and 2 come from one palette, 0 and 3 from the other.
        const auto first_palette = [&](int x) { return run.Shade(x, y) == 1 || run.Shade(x, y) == 2; };
        // Scans right from x=1 for the first pixel whose palette group differs from the one at
        // x=0; that x, if any, is the line's split point.
        int x = 1;
        while (x < WIDTH && first_palette(x) == first_palette(0)) {
            ++x;
        }
        if (x < WIDTH) {
            ++split_lines;
            split_points.insert(x);
        }
    }
    // At least eight split lines, with at least four different split points among them.
    EXPECT_GE(split_lines, 8);
    EXPECT_GE(split_points.size(), 4u);
}

TEST(FixturePrograms, OamDmaCopiesEachSourceAndTheSpritesShow)
{
    ProgramRun run(OamDmaProgram());
    run.Frames(5);
    std::set<int> pages;
    for (int dma = 0; dma < 3; ++dma) {
        run.StepTo("dma_started");
        // At dma_started, register A holds the source page: A=0xC1 means the copy came from
        // 0xC100.
        const uint16_t source = static_cast<uint16_t>(run.RegisterA() << 8);
        pages.insert(run.RegisterA());
        for (uint16_t i = 0; i < 160; ++i) {
            ASSERT_EQ(run.Peek(static_cast<uint16_t>(0xFE00 + i)), run.Peek(static_cast<uint16_t>(source + i)))
                << "page " << (source >> 8) << " byte " << i;
        }
        // One step moves off the dma_started symbol before the next StepTo looks for the following
        // DMA.
        run.machine.Steps(1);
    }
    // The three DMAs must have come from exactly these pages: one in ROM and two in work RAM.
    EXPECT_EQ(pages, (std::set<int>{0x40, 0xC0, 0xC1}));
    run.Frames(1);
    // More than 640 shade-3 pixels, the area of ten 8x8 tiles.
    EXPECT_GT(CountShade(run, 3, 0, 0, WIDTH, HEIGHT), 10 * 8 * 8);
}

TEST(FixturePrograms, WindowShowsFromWyAndWxAndFollowsTheSwitches)
{
    ProgramRun run(WindowProgram());
    run.Frames(6);
    // A line or two of leeway where an interrupt handler changes the window.
    EXPECT_TRUE(AllShade(run, 0, 0, 0, WIDTH, 40));
    EXPECT_TRUE(AllShade(run, 0, 0, 40, 80, 89));
    EXPECT_TRUE(AllShade(run, 3, 80, 40, WIDTH, 89));
    // Rows 89 to 91, 109 to 111 and 124 to 126 are left unchecked for that leeway.
    EXPECT_TRUE(AllShade(run, 0, 0, 92, WIDTH, 109));
    EXPECT_TRUE(AllShade(run, 3, 80, 112, WIDTH, 124));
    EXPECT_TRUE(AllShade(run, 0, 0, 112, 40, HEIGHT));
    EXPECT_TRUE(AllShade(run, 3, 40, 127, WIDTH, HEIGHT));
}

TEST(FixturePrograms, SpritesShowWithTheirLimitsPrioritiesFlipsAndSizes)
{
    ProgramRun run(SpritesProgram());
    run.Frames(6);
    // Twelve sprites on lines 16-23: the first ten in OAM show.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(run.Shade(12 * i + 3, 20), i < 10 ? 1 : 0) << "sprite " << i;
    }
    // Behind the background: hidden by its shade 3 half only.
    EXPECT_TRUE(AllShade(run, 3, 40, 48, 44, 56));
    EXPECT_TRUE(AllShade(run, 1, 44, 48, 48, 56));
    // The left column flipped to the right, the top row to the bottom.
    EXPECT_TRUE(AllShade(run, 3, 67, 48, 68, 56));
    EXPECT_TRUE(AllShade(run, 0, 60, 48, 67, 56));
    EXPECT_TRUE(AllShade(run, 3, 80, 55, 88, 56));
    EXPECT_TRUE(AllShade(run, 0, 80, 48, 88, 55));
    // 8x16 below line 96: both tiles.
    EXPECT_TRUE(AllShade(run, 1, 100, 100, 108, 108));
    EXPECT_TRUE(AllShade(run, 2, 100, 108, 108, 116));
    // Overlap: the sprite with the lower x is drawn over the other.
    EXPECT_TRUE(AllShade(run, 1, 120, 48, 128, 56));
    EXPECT_TRUE(AllShade(run, 2, 128, 48, 132, 56));
}

TEST(FixturePrograms, LcdOffMidFrameClearsTheScreenAndResetsLyAndTheMode)
{
    ProgramRun run(LcdOffOnProgram());
    run.Frames(4);
    // toggles is read now so the LCD switches over the next frames can be counted.
    const uint8_t toggles = run.Read("toggles");
    EXPECT_GT(CountShade(run, 3, 0, 0, WIDTH, 50), 0);
    // Stopped at lcd_is_off, the LCD flag is already clear; one step later, the whole screen must
    // be shade 0.
    run.StepTo("lcd_is_off");
    EXPECT_FALSE(run.Machine().ppu->bLCDEnabled());
    run.machine.Steps(1);
    EXPECT_TRUE(AllShade(run, 0, 0, 0, WIDTH, HEIGHT));
    run.Frames(3);
    // The program's records of LY and STAT, taken while the LCD was off, must show LY 0 and STAT
    // mode bits 0.
    EXPECT_EQ(run.Read("off_ly"), 0);
    EXPECT_EQ(run.Read("off_stat") & 0x03, 0);
    // At least two more switches over three frames; the cast handles wraparound.
    EXPECT_GE(static_cast<uint8_t>(run.Read("toggles") - toggles), 2);
}

TEST(FixturePrograms, UndefinedOpcodeEndsTheFrameMidway)
{
    ProgramRun run(UndefinedOpcodeProgram());
    int frame = 0;
    // Runs until a frame fails to complete, for at most FRAMES frames.
    while (frame < FRAMES && run.Frame()) {
        ++frame;
    }
    ASSERT_LT(frame, FRAMES);
    Emulator& machine = run.Machine();
    // The stop leaves PC at after_undefined, with three VBlanks counted, fewer than a frame's
    // T-cycles since the last frame end, and exactly one log line for the opcode.
    EXPECT_EQ(machine.cpu->GetPC(), run.program.Symbol("after_undefined"));
    EXPECT_EQ(run.Read("vblanks"), 3);
    EXPECT_LT(machine.cycles - machine.last_frame_cycles, Emulator::FRAME_CYCLES);
    EXPECT_EQ(CountOf(run.machine.LogText(), "Unknown opcode: $D3"), 1);
}

TEST(FixturePrograms, VramAndOamRefuseTheCpuInTheirModes)
{
    ProgramRun run(VramOamGatesProgram());
    run.Frames(4);
    // Capped at 0x1000 so the reads stay within 0x1000 bytes from RING, whatever the 16-bit count
    // holds.
    const int samples = std::min(run.ReadWide("samples"), 0x1000);
    ASSERT_GT(samples, 1000);
    // By the mode STAT showed just before the accesses: samples, VRAM and
    // OAM values that stuck.
    int count[4] = {};
    int vram[4] = {};
    int oam[4] = {};
    for (int i = 0; i < samples; ++i) {
        // Each sample byte holds the mode in bits 0-1, bit 2 set when the VRAM access stuck, and
        // bit 3 set when the OAM one did.
        const uint8_t sample = run.Peek(static_cast<uint16_t>(RING + i));
        const int mode = sample & 3;
        ++count[mode];
        vram[mode] += (sample >> 2) & 1;
        oam[mode] += (sample >> 3) & 1;
    }
    // Each of the four modes needs more than 50 samples for the percentages below to rest on.
    for (int mode = 0; mode < 4; ++mode) {
        EXPECT_GT(count[mode], 50) << "mode " << mode;
    }
    // The accesses come some cycles after the STAT read, so near the end of
    // a mode they meet the next one.
    EXPECT_GE(vram[1] * 100, count[1] * 95);
    EXPECT_GE(oam[1] * 100, count[1] * 95);
    EXPECT_GE(vram[0] * 100, count[0] * 95);
    EXPECT_LE(oam[2] * 100, count[2] * 5);
    EXPECT_LE(vram[3] * 100, count[3] * 50);
}

TEST(FixturePrograms, TimerReadsSeeDivAndTimaMoveAndDivReset)
{
    ProgramRun run(TimerReadsProgram());
    run.Frames(3);
    // Two bytes per sample, so 0x800 samples fill 0x1000 bytes from RING.
    const int samples = std::min(run.ReadWide("samples"), 0x800);
    ASSERT_GT(samples, 200);
    std::set<int> divs;
    std::set<int> timas;
    for (int i = 0; i < samples; ++i) {
        const uint8_t div = run.Peek(static_cast<uint16_t>(RING + 2 * i));
        divs.insert(div);
        timas.insert(run.Peek(static_cast<uint16_t>(RING + 2 * i + 1)));
        // Every 32nd sample after the first must read DIV as 0.
        if (i > 0 && i % 32 == 0) {
            EXPECT_EQ(div, 0) << "sample " << i;
        }
    }
    // At least 64 distinct DIV values and 8 distinct TIMA values show both counters moving, and
    // more than four timer interrupts must have been taken.
    EXPECT_GE(divs.size(), 64u);
    EXPECT_GE(timas.size(), 8u);
    EXPECT_GT(run.Read("timer_interrupts"), 4);
}

TEST(FixturePrograms, RandomProgramsDependOnTheSeedOnly)
{
    // The same seed gives byte-identical ROMs; a different seed gives a different one.
    EXPECT_EQ(RandomProgram(5).rom.Build(), RandomProgram(5).rom.Build());
    EXPECT_NE(RandomProgram(5).rom.Build(), RandomProgram(6).rom.Build());
}

// ---- The state comparison names what differs ----

TEST(MachineStateTest, FirstDifferenceNamesTheFieldAndBothValues)
{
    // A change to make, and the prefix that FirstDifference's text must start with afterwards.
    struct Case {
        const char* what;
        std::function<void(Emulator&)> change;
        std::string expected;
    };
    // Each case changes one field. In the screen case, (2*WIDTH+3)*4+1 is byte 1 of pixel (3, 2),
    // at four bytes per pixel and WIDTH pixels per row.
    const Case cases[] = {
        {"register", [](Emulator& e) { CPUTestAccess::Byte(*e.cpu, BLOCK_D) ^= 0x01; }, "register D: 0x"},
        {"program counter", [](Emulator& e) { ++CPUTestAccess::PC(*e.cpu); }, "PC: 0x"},
        {"clock", [](Emulator& e) { e.cycles += 4; }, "T-cycles: "},
        {"halt mode", [](Emulator& e) { e.interrupt_manager->SetHaltMode(); }, "halt mode: "},
        {"divider", [](Emulator& e) { ++e.timer->divider; }, "divider: 0x"},
        {"timer period", [](Emulator& e) { e.mmu->WriteByte(0xFF07, e.mmu->ReadByte(0xFF07) ^ 0x01); },
         "TIMA period: "},
        {"PPU dot", [](Emulator& e) { ++e.ppu->dot; }, "PPU dot: "},
        {"line sprites",
         [](Emulator& e) {
             // Empties a non-empty list or adds one sprite to an empty one, so the list differs
             // either way.
             PPU::SpriteList& sprites = e.ppu->line_sprites;
             if (!sprites.Empty()) {
                 sprites.Clear();
                 return;
             }
             sprites.PushBack(Sprite{8, 16, 0, 0, 0xFE00});
         },
         "line sprite"},
        {"fetcher", [](Emulator& e) { e.ppu->fetcher->TickFetcher(); }, "fetcher 0 background ticks: "},
        {"I/O", [](Emulator& e) { e.mmu->io_registers[0x42] ^= 0x10; }, "I/O 0xFF42: 0x"},
        {"work RAM", [](Emulator& e) { e.mmu->WriteByte(0xD123, e.mmu->ReadByte(0xD123) ^ 0x80); }, "WRAM 0xD123: 0x"},
        {"OAM", [](Emulator& e) { e.mmu->WriteByte(0xFE07, e.mmu->ReadByte(0xFE07) ^ 0x01); }, "OAM 0xFE07: 0x"},
        {"screen", [](Emulator& e) { e.ppu->screen_buffer[(2 * WIDTH + 3) * 4 + 1] ^= 0xFF; },
         "screen pixel (3, 2) byte 1: 0x"},
    };
    ProgramRun run(CpuBoundProgram());
    run.Frames(1);
    MachineState before = MachineState::Capture(run.Machine());
    // Two captures of an untouched machine must be equal and report no difference; otherwise the
    // cases below would prove nothing.
    ASSERT_EQ(before, MachineState::Capture(run.Machine()));
    ASSERT_EQ(before.FirstDifference(MachineState::Capture(run.Machine())), "");
    // Each change is compared with the state just before it.
    for (const Case& c : cases) {
        c.change(run.Machine());
        const MachineState after = MachineState::Capture(run.Machine());
        EXPECT_NE(before, after) << c.what;
        const std::string difference = before.FirstDifference(after);
        // rfind from position 0 returns 0 only when the difference starts with the expected text,
        // so this is a prefix check.
        EXPECT_EQ(difference.rfind(c.expected, 0), 0u) << c.what << ": " << difference;
        before = after;
    }
}

}
