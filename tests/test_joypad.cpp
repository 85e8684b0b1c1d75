/*
 * Checks JoyPad through P1 at 0xFF00: which button group a write selects, what a read returns for
 * held buttons, when a press requests the joypad interrupt, and that numbers outside the eight
 * buttons do nothing. Each test starts from a loaded blank ROM with IF cleared, so any IF bit seen
 * afterwards comes from the joypad.
 */
#include <gtest/gtest.h>

#include "Emulator.h"
#include "InterruptManager.h"
#include "JoyPad.h"
#include "MemoryController.h"
#include "TestMachine.h"

namespace {

constexpr uint8_t JOYPAD_BIT = 0x10;

class JoyPadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(machine.Load(RomImage()));
        ClearIF();
    }

    void ClearIF() { *emulator.interrupt_manager->reg_if = 0x00; }
    uint8_t IF() const { return *emulator.interrupt_manager->reg_if; }

    TestMachine machine;
    Emulator& emulator = *machine.emulator;
    MemoryController& mmu = *emulator.mmu;
    JoyPad& joypad = *emulator.joypad;
};

TEST_F(JoyPadTest, StartStatesSelectBothGroupsWithNothingPressed)
{
    // After loading, P1 reads 0xCF. InitComponents stores 0xC0, which selects both groups, yet the
    // read stays 0xCF: no low bit is pulled, so the B press made before it no longer shows.
    EXPECT_EQ(mmu.io_registers[0x00], 0xCF);
    EXPECT_EQ(mmu.ReadByte(0xFF00), 0xCF);
    joypad.PressButton(BUTTON_B);
    emulator.InitComponents();
    EXPECT_EQ(mmu.io_registers[0x00], 0xC0);
    EXPECT_EQ(mmu.ReadByte(0xFF00), 0xCF);
}

TEST_F(JoyPadTest, P1ShowsSelectedGroups)
{
    struct Case {
        uint8_t written;
        uint8_t read;
    };
    // A written 0 bit selects a group: 0x20 selects the directions and 0x10 the buttons. Right and
    // A both pull bit 0 low, so 0xEE, 0xDE and 0xCE have it clear, while 0x30 selects neither
    // group and reads 0xFF.
    const Case cases[] = {{0x20, 0xEE}, {0x10, 0xDE}, {0x30, 0xFF}, {0x00, 0xCE}};
    joypad.PressButton(BUTTON_RIGHT);
    joypad.PressButton(BUTTON_A);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.written));
        mmu.WriteByte(0xFF00, c.written);
        EXPECT_EQ(mmu.ReadByte(0xFF00), c.read);
    }
    joypad.ReleaseButton(BUTTON_A);
    mmu.WriteByte(0xFF00, 0x10);
    // With A released and only the buttons selected, no low bit is pulled: 0xDF.
    EXPECT_EQ(mmu.ReadByte(0xFF00), 0xDF);
}

TEST_F(JoyPadTest, PressInSelectedGroupRequestsInterrupt)
{
    struct Case {
        uint8_t p1;
        int button;
        bool requested;
    };
    const Case cases[] = {
        {0x10, BUTTON_START, true},  {0x10, BUTTON_RIGHT, false}, {0x20, BUTTON_DOWN, true},
        {0x20, BUTTON_A, false},     {0x00, BUTTON_SELECT, true}, {0x30, BUTTON_UP, false},
    };
    // Components are reset and IF cleared for each case; only a press in a selected group requests
    // the interrupt, with 0x00 selecting both groups and 0x30 neither.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        emulator.ResetComponents();
        ClearIF();
        mmu.WriteByte(0xFF00, c.p1);
        joypad.PressButton(c.button);
        EXPECT_EQ(IF(), c.requested ? JOYPAD_BIT : 0x00);
    }
}

TEST_F(JoyPadTest, RepeatsAndReleasesRequestNothing)
{
    mmu.WriteByte(0xFF00, 0x20);
    joypad.PressButton(BUTTON_LEFT);
    ClearIF();
    joypad.PressButton(BUTTON_LEFT);
    // Pressing a held button again and releasing it request nothing; only a fresh press does.
    joypad.ReleaseButton(BUTTON_LEFT);
    EXPECT_EQ(IF(), 0x00);
    joypad.PressButton(BUTTON_LEFT);
    EXPECT_EQ(IF(), JOYPAD_BIT);
}

TEST_F(JoyPadTest, ButtonPressedWhileUnselectedShowsOnSelection)
{
    mmu.WriteByte(0xFF00, 0x10);
    joypad.PressButton(BUTTON_RIGHT);
    EXPECT_EQ(IF(), 0x00);
    mmu.WriteByte(0xFF00, 0x20);
    // The press made while its group was unselected requested nothing, yet it shows in bit 0 once
    // that group is selected.
    EXPECT_EQ(mmu.ReadByte(0xFF00), 0xEE);
}

TEST_F(JoyPadTest, NumbersOutsideTheEightButtonsAreIgnored)
{
    mmu.WriteByte(0xFF00, 0x00);
    joypad.PressButton(BUTTON_A);
    ClearIF();
    // With both groups selected and A held, each out-of-range number must leave IF clear and the
    // read at 0xCE.
    for (const int number : {-1, 8, 31, 32, 40, -100}) {
        SCOPED_TRACE(number);
        joypad.PressButton(number);
        joypad.ReleaseButton(number);
        EXPECT_EQ(IF(), 0x00);
        EXPECT_EQ(mmu.ReadByte(0xFF00), 0xCE);
    }
}

TEST_F(JoyPadTest, StatusDump)
{
    joypad.PressButton(BUTTON_A);
    ::testing::internal::CaptureStdout();
    joypad.Debug_PrintStatus();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "*JoyPad STATUS*\nP1=11001110b\nRight=0 Left=0 Up=0 Down=0 A=1 B=0 Select=0 Start=0\n\n");
}

}
