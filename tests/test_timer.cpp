/*
 * Exercises the timer by hand, starting from the state after the boot ROM. Each test writes TAC,
 * TIMA and TMA through the memory controller, then feeds Update cycle counts. It then reads back
 * TIMA, IF, the divider and the interrupt log.
 */
#include <gtest/gtest.h>

#include <string>

#include "Emulator.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "TestMachine.h"
#include "Timer.h"

namespace {

constexpr uint8_t TIMER_BIT = 0x04;

// A machine in its state after the boot ROM; the tests drive the timer by
// hand, as the frame loop does after each step.
class TimerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(machine.Load(RomImage())); }

    // Clears IF last, so the next Update is the only source of a request the test sees.
    void Program(uint8_t tac, uint8_t tima, uint8_t tma)
    {
        mmu.WriteByte(0xFF07, tac);
        mmu.WriteByte(0xFF05, tima);
        mmu.WriteByte(0xFF06, tma);
        *emulator.interrupt_manager->reg_if = 0x00;
    }

    uint8_t TIMA() const { return mmu.ReadByte(0xFF05); }
    uint8_t IF() const { return *emulator.interrupt_manager->reg_if; }

    // Interrupt logging is on, so each timer request leaves a "TIMER interrupt requested" line for
    // the overflow test to count.
    TestMachine machine{SettingOverrides{{"InterruptLogging", "1"}}};
    Emulator& emulator = *machine.emulator;
    MemoryController& mmu = *emulator.mmu;
    Timer& timer = *emulator.timer;
};

TEST_F(TimerTest, StartStates)
{
    EXPECT_EQ(timer.divider, 0xABCC);
    EXPECT_EQ(mmu.ReadByte(0xFF04), 0xAB);
    EXPECT_EQ(mmu.ReadByte(0xFF07), 0xF8);
    // 0xABCC + 52 (0x34) = 0xAC00, so DIV's upper byte moves from 0xAB to 0xAC.
    timer.Update(52);
    EXPECT_EQ(timer.divider, 0xAC00);
    EXPECT_EQ(mmu.ReadByte(0xFF04), 0xAC);

    // Resets the divider, TIMA and TMA to zero, while TAC still reads 0xF8.
    emulator.InitComponents();
    EXPECT_EQ(timer.divider, 0x0000);
    EXPECT_EQ(TIMA(), 0x00);
    EXPECT_EQ(mmu.ReadByte(0xFF06), 0x00);
    EXPECT_EQ(mmu.ReadByte(0xFF07), 0xF8);
}

TEST_F(TimerTest, EachClockSelectHasItsRate)
{
    // Indexed by TAC's low two bits, with 0x04 enabling the timer. For select 1, 12 cycles leave
    // TIMA at 0, 4 more make 1, and 48 more make 4.
    const int periods[] = {1024, 16, 64, 256};
    for (int select = 0; select < 4; ++select) {
        SCOPED_TRACE(select);
        emulator.InitComponents();
        Program(static_cast<uint8_t>(0x04 | select), 0x00, 0x00);
        timer.Update(periods[select] - 4);
        EXPECT_EQ(TIMA(), 0x00);
        timer.Update(4);
        EXPECT_EQ(TIMA(), 0x01);
        timer.Update(3 * periods[select]);
        EXPECT_EQ(TIMA(), 0x04);
    }
}

TEST_F(TimerTest, OverflowReloadsFromTMAAndRequestsEachTime)
{
    struct Case {
        uint8_t tma;
        int cycles;
        uint8_t tima;
        int requests;
    };
    // TIMA starts at 0xFF with period 16. For TMA 0xFE, 48 cycles give 0xFE, 0xFF, then 0xFE
    // again, which is two overflows and two requests.
    const Case cases[] = {{0x80, 16, 0x80, 1}, {0xFF, 32, 0xFF, 2}, {0x00, 16, 0x00, 1}, {0xFE, 48, 0xFE, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.tma));
        const int before = CountOf(machine.LogText(), "TIMER interrupt requested");
        emulator.InitComponents();
        Program(0x05, 0xFF, c.tma);
        timer.Update(c.cycles);
        EXPECT_EQ(TIMA(), c.tima);
        EXPECT_EQ(IF(), TIMER_BIT);
        EXPECT_EQ(CountOf(machine.LogText(), "TIMER interrupt requested") - before, c.requests);
    }
}

TEST_F(TimerTest, DisabledTimerOnlyAdvancesDivider)
{
    Program(0x04, 0x10, 0x00);
    timer.Update(1000);
    mmu.WriteByte(0xFF07, 0x00);
    const uint16_t divider = timer.divider;
    timer.Update(5000);
    EXPECT_EQ(timer.divider, static_cast<uint16_t>(divider + 5000));
    EXPECT_EQ(TIMA(), 0x10);
    EXPECT_EQ(IF(), 0x00);

    // The 1000 counted before the pause still count.
    mmu.WriteByte(0xFF07, 0x04);
    // 1000 + 24 = 1024, one full period of select 0, even though the divider moved on by 5000
    // meanwhile.
    timer.Update(24);
    EXPECT_EQ(TIMA(), 0x11);
}

TEST_F(TimerTest, ShorterPeriodSpendsTheRemainder)
{
    Program(0x04, 0x00, 0x00);
    timer.Update(1000);
    mmu.WriteByte(0xFF07, 0x05);
    EXPECT_EQ(TIMA(), 0x00);
    // 1004 = 62 × 16 + 12, so 62 ticks are spent at once. The 12 left over need 4 more cycles to
    // reach 63.
    timer.Update(4);
    EXPECT_EQ(TIMA(), 62);
    timer.Update(3);
    EXPECT_EQ(TIMA(), 62);
    timer.Update(1);
    EXPECT_EQ(TIMA(), 63);
}

TEST_F(TimerTest, DividerWriteLeavesTimerCounting)
{
    Program(0x05, 0x20, 0x00);
    timer.Update(8);
    // Any value written to DIV zeroes the divider. The 8 cycles before and 8 after still add up to
    // one period of 16.
    mmu.WriteByte(0xFF04, 0x7F);
    EXPECT_EQ(timer.divider, 0x0000);
    timer.Update(8);
    EXPECT_EQ(TIMA(), 0x21);
    EXPECT_EQ(timer.divider, 0x0008);
}

TEST_F(TimerTest, DividerWrapsQuietly)
{
    timer.divider = 0xFFF0;
    // 0xFFF0 + 0x20 wraps to 0x0010. TAC 0xF8 has bit 2 clear, so TIMA and IF stay as they were.
    timer.Update(0x20);
    EXPECT_EQ(timer.divider, 0x0010);
    EXPECT_EQ(TIMA(), 0x00);
    EXPECT_EQ(IF(), 0xE0);
}

TEST_F(TimerTest, StatusDump)
{
    ::testing::internal::CaptureStdout();
    timer.Debug_PrintStatus();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "*TIMER STATUS*\nDIV=$ABCC\nTIMA=$00\nTMA=$00\nTAC=11111000b\n\n");
}

}
