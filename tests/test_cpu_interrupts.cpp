// The step frame around the instructions: interrupt entry and priority, the
// EI countdown, DI and STOP, RETI, HALT in its three modes and the halt bug.

#include <gtest/gtest.h>

#include <cstdint>

#include "CPUTestMachine.h"

namespace {

// Programs under test are written here with rig.Code; return addresses pushed by an interrupt
// entry are checked as offsets from this address.
constexpr uint16_t CODE = 0xC100;
// SetUp loads this into SP, so after one interrupt entry has pushed its two-byte return address,
// SP reads STACK - 2.
constexpr uint16_t STACK = 0xD000;

// These are opcode bytes assembled by hand. ADD_A_N takes one immediate operand byte; the others
// are single bytes.
constexpr uint8_t NOP = 0x00;
constexpr uint8_t STOP = 0x10;
constexpr uint8_t INC_A = 0x3C;
constexpr uint8_t HALT = 0x76;
constexpr uint8_t RETI = 0xD9;
constexpr uint8_t DI = 0xF3;
constexpr uint8_t EI = 0xFB;
constexpr uint8_t ADD_A_N = 0xC6;

// These are IE and IF masks whose bit number equals the interrupt's number. The expectations below
// show VBLANK winning over TIMER when both are pending.
constexpr uint8_t BIT_VBLANK = 1 << INT_VBLANK;
constexpr uint8_t BIT_TIMER = 1 << INT_TIMER;

// gtest builds a fresh fixture for each test, so every test starts from SetUp's SP, with A = 0,
// IME off unless the test enables it, and a NOP at each handler.
class CPUSteps : public testing::Test {
protected:
    void SetUp() override
    {
        rig.SetWord(WORD_SP, STACK);
        rig.Byte(BLOCK_A) = 0;
        // Every handler starts with a NOP, so an entry is followed by one
        // cycle of handler code in the same step.
        for (uint16_t vector : {0x40, 0x48, 0x50, 0x58, 0x60}) {
            rig.Poke(vector, {NOP});
        }
    }

    // Reads the little-endian word at SP (low byte at sp, high byte at sp + 1), which is the
    // return address the latest interrupt entry pushed.
    uint16_t ReturnAddress() const
    {
        const uint16_t sp = CPUTestAccess::Word(rig.cpu, WORD_SP);
        return static_cast<uint16_t>(rig.Peek(sp) | (rig.Peek(static_cast<uint16_t>(sp + 1)) << 8));
    }

    // The rig is mutable so that the const ReturnAddress helper can use it.
    mutable CPUTestMachine rig;
};

TEST_F(CPUSteps, EntryServesTheLowestPendingInterruptOnlyAndCostsFiveCycles)
{
    rig.interrupts.EnableIME();
    rig.IE() = BIT_VBLANK | BIT_TIMER;
    rig.IF() = BIT_VBLANK | BIT_TIMER;
    rig.Code(CODE, {NOP});

    // The 24 cycles are 20 for the entry itself plus 4 for the handler's NOP. PC lands one past
    // the VBLANK vector, and only the TIMER bit is left in IF.
    EXPECT_EQ(rig.Step(), 20 + 4);
    EXPECT_EQ(rig.PC(), 0x41);
    EXPECT_EQ(rig.IF(), BIT_TIMER);
    EXPECT_FALSE(rig.interrupts.GetIME());
    EXPECT_EQ(rig.Word(WORD_SP), STACK - 2);
    EXPECT_EQ(ReturnAddress(), CODE);

    // IME is off now: the timer waits.
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_EQ(rig.PC(), 0x42);
}

TEST_F(CPUSteps, EachInterruptEntersItsOwnVector)
{
    // The vector is 0x40 + 8 × number, plus 1 for the handler NOP run in the same step. IME is
    // re-enabled each round because the previous entry switched it off.
    for (int interrupt = INT_VBLANK; interrupt <= INT_JOYPAD; ++interrupt) {
        rig.interrupts.EnableIME();
        rig.IE() = 0x1F;
        rig.IF() = static_cast<uint8_t>(1 << interrupt);
        rig.Code(CODE, {NOP});
        rig.Step();
        EXPECT_EQ(rig.PC(), 0x40 + 8 * interrupt + 1) << interrupt;
        EXPECT_EQ(rig.IF(), 0) << interrupt;
    }
}

TEST_F(CPUSteps, PendingInterruptWithoutIMEIsLeftAlone)
{
    rig.IE() = BIT_VBLANK;
    rig.IF() = BIT_VBLANK;
    rig.Code(CODE, {NOP});
    // With IME off, the request stays in IF and the NOP runs as usual for 4 cycles.
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_EQ(rig.PC(), CODE + 1);
    EXPECT_EQ(rig.IF(), BIT_VBLANK);
}

TEST_F(CPUSteps, EITakesEffectAfterTheSecondFollowingInstruction)
{
    rig.IE() = BIT_VBLANK;
    rig.IF() = BIT_VBLANK;
    rig.Code(CODE, {EI, INC_A, INC_A, INC_A});

    // Step one runs EI, step two the first INC_A and step three the second INC_A. IME reads on
    // only after step three, giving A = 2 and PC = CODE + 3.
    rig.Step();
    EXPECT_FALSE(rig.interrupts.GetIME());
    rig.Step();
    EXPECT_FALSE(rig.interrupts.GetIME());
    EXPECT_EQ(rig.PC(), CODE + 2);
    rig.Step();
    EXPECT_TRUE(rig.interrupts.GetIME()) << "on at the end of the second step after EI";
    EXPECT_EQ(rig.PC(), CODE + 3);
    EXPECT_EQ(rig.Byte(BLOCK_A), 2);

    // The 24 cycles are 20 for the entry plus 4 for the NOP. A pushed address of CODE + 3 with A
    // still 2 shows the entry came before the third INC_A.
    EXPECT_EQ(rig.Step(), 24);
    EXPECT_EQ(ReturnAddress(), CODE + 3) << "the third instruction after EI has not run";
    EXPECT_EQ(rig.Byte(BLOCK_A), 2);
}

TEST_F(CPUSteps, EIFollowedByDINeverEnables)
{
    // DI inside the countdown cancels it, so EIDelay ends at 0 and IME is off after every step.
    rig.Code(CODE, {EI, DI, NOP, NOP});
    for (int step = 0; step < 4; ++step) {
        rig.Step();
        EXPECT_FALSE(rig.interrupts.GetIME()) << step;
    }
    EXPECT_EQ(CPUTestAccess::EIDelay(rig.cpu), 0);
}

TEST_F(CPUSteps, DIWithoutCountdownSwitchesIMEOff)
{
    rig.interrupts.EnableIME();
    rig.Code(CODE, {DI});
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_FALSE(rig.interrupts.GetIME());
}

TEST_F(CPUSteps, EIWhileIMEIsOnOrWhileCountingChangesNothing)
{
    rig.interrupts.EnableIME();
    rig.Code(CODE, {EI});
    rig.Step();
    // EI with IME already on arms no countdown.
    EXPECT_EQ(CPUTestAccess::EIDelay(rig.cpu), 0);
    EXPECT_TRUE(rig.interrupts.GetIME());

    rig.interrupts.DisableIME();
    rig.Code(CODE, {EI, EI, NOP});
    rig.Step();
    rig.Step();
    // The first EI set the countdown; after the second EI it stands at 1, and the NOP in the next
    // step finishes it.
    EXPECT_EQ(CPUTestAccess::EIDelay(rig.cpu), 1) << "the second EI does not restart the countdown";
    rig.Step();
    EXPECT_TRUE(rig.interrupts.GetIME());
}

TEST_F(CPUSteps, StopIsOneByteAndActsAsDI)
{
    rig.interrupts.EnableIME();
    rig.Code(CODE, {STOP, NOP});
    // STOP costs 4 cycles, moves PC by one byte and clears IME, just as DI does.
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_EQ(rig.PC(), CODE + 1);
    EXPECT_FALSE(rig.interrupts.GetIME());
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_EQ(rig.PC(), CODE + 2);

    rig.Code(CODE, {EI, STOP, NOP, NOP});
    for (int step = 0; step < 4; ++step) {
        rig.Step();
    }
    EXPECT_FALSE(rig.interrupts.GetIME()) << "STOP cancels a running countdown";
}

TEST_F(CPUSteps, RETIEnablesAtOnceSoAPendingInterruptPreemptsTheReturnAddress)
{
    rig.IE() = BIT_TIMER;
    rig.IF() = BIT_TIMER;
    // Two bytes at SP form the return address 0xC300, low byte first.
    rig.Poke(STACK, {0x00, 0xC3});
    rig.Poke(0xC300, {INC_A});
    rig.Code(CODE, {RETI});

    // RETI costs 16 cycles, pops 0xC300 and sets IME with no delay.
    EXPECT_EQ(rig.Step(), 16);
    EXPECT_TRUE(rig.interrupts.GetIME());
    EXPECT_EQ(rig.PC(), 0xC300);

    // The pending timer is entered before INC_A at 0xC300 runs: PC is the timer vector 0x50 plus
    // its NOP, and A stays 0.
    rig.Step();
    EXPECT_EQ(rig.PC(), 0x51);
    EXPECT_EQ(ReturnAddress(), 0xC300);
    EXPECT_EQ(rig.Byte(BLOCK_A), 0);
}

TEST_F(CPUSteps, HaltWithIMEOnIdlesThenEntersTheInterruptWithoutWakeCost)
{
    rig.interrupts.EnableIME();
    rig.IE() = BIT_VBLANK;
    rig.Code(CODE, {HALT, INC_A});

    // HALT itself costs 4 cycles. With nothing in IE & IF, each halted step idles 4 cycles and PC
    // stays at CODE + 1.
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_TRUE(rig.cpu.isHalted());
    for (int step = 0; step < 3; ++step) {
        EXPECT_EQ(rig.Step(), 4);
        EXPECT_EQ(rig.PC(), CODE + 1);
    }

    rig.interrupts.RequestInterrupt(INT_VBLANK);
    // Wake and entry happen in one step of 24 = 20 + 4, with no wake cycles added. The pushed CODE
    // + 1 means INC_A is still to run.
    EXPECT_EQ(rig.Step(), 20 + 4);
    EXPECT_FALSE(rig.cpu.isHalted());
    EXPECT_EQ(rig.PC(), 0x41);
    EXPECT_EQ(ReturnAddress(), CODE + 1);
    EXPECT_EQ(rig.Byte(BLOCK_A), 0);
}

TEST_F(CPUSteps, HaltWithIMEOnHaltsEvenWithAnInterruptPending)
{
    // IME comes on at the start of the step that runs HALT, after that step's
    // interrupt check.
    rig.IE() = BIT_VBLANK;
    rig.IF() = BIT_VBLANK;
    rig.Code(CODE, {EI, NOP, HALT, INC_A});

    // These steps run EI, NOP and HALT. IME is on, yet HALT still halts; the following step enters
    // the handler with CODE + 3 pushed and INC_A not yet run.
    rig.Step();
    rig.Step();
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_TRUE(rig.interrupts.GetIME());
    EXPECT_TRUE(rig.cpu.isHalted());
    EXPECT_EQ(rig.Step(), 24);
    EXPECT_EQ(ReturnAddress(), CODE + 3);
    EXPECT_EQ(rig.Byte(BLOCK_A), 0);
}

TEST_F(CPUSteps, HaltWithIMEOffWakesForOneCycleAndRunsTheNextInstruction)
{
    rig.IE() = BIT_TIMER;
    rig.Code(CODE, {HALT, INC_A});

    EXPECT_EQ(rig.Step(), 4);
    EXPECT_TRUE(rig.cpu.isHalted());
    EXPECT_EQ(rig.Step(), 4);

    rig.interrupts.RequestInterrupt(INT_TIMER);
    // With IME off, a request set in IE wakes the CPU. The step costs 4 cycles for waking plus 4
    // for INC_A, and IF keeps the bit because nothing was serviced.
    EXPECT_EQ(rig.Step(), 4 + 4);
    EXPECT_FALSE(rig.cpu.isHalted());
    EXPECT_EQ(rig.Byte(BLOCK_A), 1);
    EXPECT_EQ(rig.PC(), CODE + 2);
    EXPECT_EQ(rig.IF(), BIT_TIMER) << "not serviced";
}

TEST_F(CPUSteps, InterruptNotEnabledInIEDoesNotWakeAHaltedCPU)
{
    rig.IE() = BIT_TIMER;
    rig.Code(CODE, {HALT, INC_A});
    rig.Step();
    rig.interrupts.RequestInterrupt(INT_VBLANK);
    // A request whose IE bit is clear neither wakes the CPU nor costs more than an idle step.
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_TRUE(rig.cpu.isHalted());
}

TEST_F(CPUSteps, EIThenHaltCountsDownOnlyInTheWakingStep)
{
    rig.IE() = BIT_VBLANK;
    rig.Code(CODE, {EI, HALT, INC_A, INC_A});

    rig.Step();
    rig.Step();
    EXPECT_TRUE(rig.cpu.isHalted());
    // After EI and HALT, one more instruction must complete before IME comes on, so the countdown
    // stands at 1.
    EXPECT_EQ(CPUTestAccess::EIDelay(rig.cpu), 1);
    rig.Step();
    EXPECT_EQ(CPUTestAccess::EIDelay(rig.cpu), 1) << "halted steps do not count";

    rig.interrupts.RequestInterrupt(INT_VBLANK);
    EXPECT_EQ(rig.Step(), 4 + 4) << "wake with IME off, then the instruction after HALT";
    EXPECT_TRUE(rig.interrupts.GetIME());
    EXPECT_EQ(rig.Byte(BLOCK_A), 1);

    // IME came on at the end of the waking step, so this step enters the handler before the second
    // INC_A runs, pushing CODE + 3.
    EXPECT_EQ(rig.Step(), 24);
    EXPECT_EQ(ReturnAddress(), CODE + 3);
}

TEST_F(CPUSteps, HaltBugRunsTheNextInstructionTwice)
{
    rig.IE() = BIT_TIMER;
    rig.IF() = BIT_TIMER;
    rig.Code(CODE, {HALT, INC_A, NOP});

    // HALT with IME off and IE & IF already set does not halt. PC moves past it, but the next
    // instruction is fetched without advancing PC.
    EXPECT_EQ(rig.Step(), 4);
    EXPECT_FALSE(rig.cpu.isHalted());
    EXPECT_EQ(rig.PC(), CODE + 1);
    // The first run of INC_A leaves PC at CODE + 1 with A = 1. The second run advances normally to
    // CODE + 2 with A = 2.
    rig.Step();
    EXPECT_EQ(rig.PC(), CODE + 1) << "sent back to the same instruction";
    EXPECT_EQ(rig.Byte(BLOCK_A), 1);
    rig.Step();
    EXPECT_EQ(rig.PC(), CODE + 2);
    EXPECT_EQ(rig.Byte(BLOCK_A), 2);
    EXPECT_FALSE(rig.cpu.isHalted());
}

TEST_F(CPUSteps, HaltBugRepeatsOperandBytesToo)
{
    rig.IE() = BIT_TIMER;
    rig.IF() = BIT_TIMER;
    rig.Code(CODE, {HALT, ADD_A_N, 5, NOP});
    rig.Step();
    // Each run of ADD A,5 costs 8 cycles. There are two runs, so A = 0 + 5 + 5 = 10, and PC ends
    // past the operand at CODE + 3.
    EXPECT_EQ(rig.Step(), 8);
    EXPECT_EQ(rig.Step(), 8);
    EXPECT_EQ(rig.Byte(BLOCK_A), 10);
    EXPECT_EQ(rig.PC(), CODE + 3);
}

TEST_F(CPUSteps, HaltBugAfterHaltBugRepeatsTheInstructionAfterTheSecondHalt)
{
    rig.IE() = BIT_TIMER;
    rig.IF() = BIT_TIMER;
    rig.Code(CODE, {HALT, HALT, INC_A, NOP});
    // The four steps run two HALTs, neither of which halts, then INC_A twice, giving A = 2 and PC
    // = CODE + 3.
    for (int step = 0; step < 4; ++step) {
        rig.Step();
        EXPECT_FALSE(rig.cpu.isHalted()) << step;
    }
    EXPECT_EQ(rig.Byte(BLOCK_A), 2);
    EXPECT_EQ(rig.PC(), CODE + 3);
}

TEST_F(CPUSteps, HaltBugDelaysServiceUntilTheRepeatedInstructionHasRunOnce)
{
    // EI directly before HALT: IME is still off when HALT runs.
    rig.IE() = BIT_VBLANK;
    rig.IF() = BIT_VBLANK;
    rig.Code(CODE, {EI, HALT, INC_A, NOP});

    rig.Step();
    rig.Step();
    EXPECT_FALSE(rig.cpu.isHalted());
    // IME came on at the end of this step, but INC_A ran only once: A = 1.
    EXPECT_EQ(rig.Step(), 4) << "nothing serviced while the halt bug is pending";
    EXPECT_TRUE(rig.interrupts.GetIME());
    EXPECT_EQ(rig.Byte(BLOCK_A), 1);
    // The entry happens with PC still on INC_A, so CODE + 2 is pushed and INC_A runs again after
    // the handler returns.
    EXPECT_EQ(rig.Step(), 24);
    EXPECT_EQ(ReturnAddress(), CODE + 2) << "the repeat is still to come";
}

}
