/*
 * Checks InterruptManager on a loaded test machine: which IF bit a request sets, how HALT picks
 * its mode from IME, IE and IF, which pending interrupt is served and at what T-cycle cost, how
 * waking from HALT differs with IME on and off, and what the manager logs. The fixture loads a
 * short program, steps once and marks the log's length, so NewMessages returns only the manager's
 * lines written after that mark; tests that need a fresh slate per case move the mark themselves.
 * IF and IE are reached directly through the manager's register pointers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CPU.h"
#include "Emulator.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "TestMachine.h"

namespace {

constexpr uint8_t NOP = 0x00;
constexpr uint8_t HALT = 0x76;
constexpr uint8_t EI = 0xFB;

// The messages of the manager's lines in a piece of the log.
std::vector<std::string> ManagerMessages(const std::string& log)
{
    std::vector<std::string> messages;
    const std::string marker = "[InterruptManager::";
    // Each marker gives the text after its next "] " up to the newline, or up to the log's end
    // when no newline follows.
    for (auto at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const auto start = log.find("] ", at) + 2;
        messages.push_back(log.substr(start, log.find('\n', start) - start));
    }
    return messages;
}

class InterruptTest : public ::testing::Test {
protected:
    void Load(const std::vector<uint8_t>& code = {NOP})
    {
        ASSERT_TRUE(machine.Load(RomImage().Code(code)));
        // One step after loading; the mark set next leaves the load and that step out of
        // NewMessages.
        machine.Steps(1);
        log_start = machine.LogText().size();
    }

    int32_t CyclesOf(void (InterruptManager::*operation)())
    {
        // Calls the given member on the manager and returns the T-cycles it added to the clock.
        const int32_t before = emulator.cycles;
        (interrupts.*operation)();
        return emulator.cycles - before;
    }

    std::vector<std::string> NewMessages() const { return ManagerMessages(machine.LogText().substr(log_start)); }

    // Logging is on so the manager writes the lines NewMessages reads. The references below are
    // set in declaration order, and each depends on the member above it.
    TestMachine machine{SettingOverrides{{"InterruptLogging", "1"}}};
    Emulator& emulator = *machine.emulator;
    InterruptManager& interrupts = *emulator.interrupt_manager;
    uint8_t& reg_if = *interrupts.reg_if;
    uint8_t& reg_ie = *interrupts.reg_ie;
    std::size_t log_start = 0;
};

TEST_F(InterruptTest, StartStates)
{
    Load();
    EXPECT_FALSE(interrupts.GetIME());
    // After loading, IF reads with its top three bits set and IE clear; InitComponents then clears
    // IME and IF.
    EXPECT_EQ(emulator.mmu->ReadByte(0xFF0F), 0xE0);
    EXPECT_EQ(emulator.mmu->ReadByte(0xFFFF), 0x00);
    interrupts.EnableIME();
    emulator.InitComponents();
    EXPECT_FALSE(interrupts.GetIME());
    EXPECT_EQ(emulator.mmu->ReadByte(0xFF0F), 0x00);
    EXPECT_EQ(emulator.mmu->ReadByte(0xFFFF), 0x00);
}

TEST_F(InterruptTest, RequestSetsOnlyItsBit)
{
    Load();
    const struct {
        int interrupt;
        uint8_t bit;
    } cases[] = {{INT_VBLANK, 0x01}, {INT_LCD_STAT, 0x02}, {INT_TIMER, 0x04}, {INT_SERIAL, 0x08},
                 {INT_JOYPAD, 0x10}, {-1, 0x00},          {5, 0x00},         {8, 0x00},
                 {31, 0x00},         {-100, 0x00}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interrupt);
        reg_if = 0x00;
        reg_ie = 0x00;
        interrupts.RequestInterrupt(c.interrupt);
        // Each request is made twice: the bit is set once, but both calls are logged. Numbers
        // outside 0 to 4 set no bit and log nothing, since the message list holds only the five
        // valid ones.
        interrupts.RequestInterrupt(c.interrupt);
        EXPECT_EQ(reg_if, c.bit);
        EXPECT_EQ(reg_ie, 0x00);
    }
    EXPECT_EQ(NewMessages(), (std::vector<std::string>{
                                 "VBLANK interrupt requested", "VBLANK interrupt requested",
                                 "LCD_STAT interrupt requested", "LCD_STAT interrupt requested",
                                 "TIMER interrupt requested", "TIMER interrupt requested",
                                 "SERIAL interrupt requested", "SERIAL interrupt requested",
                                 "JOYPAD interrupt requested", "JOYPAD interrupt requested"}));
}

TEST_F(InterruptTest, HaltModeFollowsIMEAndPendingBits)
{
    struct Case {
        bool ime;
        uint8_t ie;
        uint8_t if_bits;
        bool halts;
        const char* message;
    };
    const Case cases[] = {
        {true, 0x00, 0x00, true, "HALT_MODE0"},  {true, 0x01, 0x01, true, "HALT_MODE0"},
        {false, 0x04, 0x00, true, "HALT_MODE1"}, {false, 0x04, 0x1B, true, "HALT_MODE1"},
        {false, 0x04, 0x04, false, "HALT_MODE2"}, {false, 0xE0, 0xE0, false, "HALT_MODE2"},
    };
    // With IME on, HALT halts in mode 0. With IME off, it halts in mode 1 only when IE & IF is
    // zero, as with 0x04 & 0x1B. Any pending enabled bit gives mode 2 and no halt, even among the
    // top three bits, as 0xE0 & 0xE0 shows.
    Load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.ime) {
            interrupts.EnableIME();
        } else {
            interrupts.DisableIME();
        }
        reg_ie = c.ie;
        reg_if = c.if_bits;
        // The mark moves for each case so that case sees only its own message.
        log_start = machine.LogText().size();
        EXPECT_EQ(interrupts.SetHaltMode(), c.halts);
        EXPECT_EQ(NewMessages(), std::vector<std::string>{c.message});
        interrupts.ResetHaltMode();
    }
}

TEST_F(InterruptTest, LowestPendingEnabledInterruptIsServedOnePerStep)
{
    Load();
    // IE 0x15 & IF 0x16 leaves timer (bit 2) and joypad (bit 4) pending. The lowest, timer, is
    // served at 0x50 for 20 T-cycles; it clears only its IF bit (0x16 to 0x12) and turns IME off.
    reg_ie = 0x15;
    reg_if = 0x16;
    interrupts.EnableIME();
    EXPECT_EQ(CyclesOf(&InterruptManager::InterruptRoutine), 20);
    EXPECT_EQ(emulator.cpu->GetPC(), 0x50);
    EXPECT_EQ(reg_if, 0x12);
    EXPECT_FALSE(interrupts.GetIME());

    // With IME now off, a second call costs nothing and leaves PC where it is.
    EXPECT_EQ(CyclesOf(&InterruptManager::InterruptRoutine), 0);
    EXPECT_EQ(emulator.cpu->GetPC(), 0x50);

    interrupts.EnableIME();
    interrupts.InterruptRoutine();
    // Joypad is served next, at 0x60; bit 1 stays in IF because IE does not enable it.
    EXPECT_EQ(emulator.cpu->GetPC(), 0x60);
    EXPECT_EQ(reg_if, 0x02);
}

TEST_F(InterruptTest, NothingPendingOrIMEOffCostsNothing)
{
    struct Case {
        bool ime;
        uint8_t ie;
        uint8_t if_bits;
    };
    // The cases are no enabled bit, an empty IF, IME off, and only the top three bits set: none
    // costs anything, PC stays at 0x0150, and IF is left as written.
    const Case cases[] = {{true, 0x00, 0x1F}, {true, 0x1F, 0x00}, {false, 0x1F, 0x1F}, {true, 0xE0, 0xE0}};
    Load();
    for (const Case& c : cases) {
        if (c.ime) {
            interrupts.EnableIME();
        } else {
            interrupts.DisableIME();
        }
        reg_ie = c.ie;
        reg_if = c.if_bits;
        EXPECT_EQ(CyclesOf(&InterruptManager::InterruptRoutine), 0);
        EXPECT_EQ(emulator.cpu->GetPC(), 0x0150);
        EXPECT_EQ(reg_if, c.if_bits);
    }
}

TEST_F(InterruptTest, HaltThatDidNotHaltBlocksServiceUntilReset)
{
    Load();
    reg_ie = 0x04;
    reg_if = 0x04;
    // IME off with an enabled request pending gives the no-halt mode; while that mode lasts,
    // InterruptRoutine serves nothing, even with IME on.
    EXPECT_FALSE(interrupts.SetHaltMode());
    interrupts.EnableIME();
    interrupts.InterruptRoutine();
    EXPECT_EQ(emulator.cpu->GetPC(), 0x0150);
    interrupts.ResetHaltMode();
    interrupts.InterruptRoutine();
    EXPECT_EQ(emulator.cpu->GetPC(), 0x0050);
}

TEST_F(InterruptTest, ProgramWrittenSerialRequestIsServed)
{
    Load();
    // Writes to 0xFFFF and 0xFF0F through the memory bus land in IE and IF; serial is served at
    // 0x58.
    emulator.mmu->WriteByte(0xFFFF, 0x08);
    emulator.mmu->WriteByte(0xFF0F, 0x08);
    interrupts.EnableIME();
    interrupts.InterruptRoutine();
    EXPECT_EQ(emulator.cpu->GetPC(), 0x58);
}

// A HALT with IME off wakes at a cost of 4 T-cycles and goes on after the
// HALT; with IME on it wakes for free and enters the handler.
TEST_F(InterruptTest, WakeFromHaltCosts)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
        int steps_to_halt;
        uint16_t halted_at;
        int interrupt;
        int32_t wake_step_cycles;
        uint16_t pc_after;
        uint8_t if_after;
        std::vector<std::string> messages;
    };
    // Each wake step also runs one 4-cycle instruction. With IME off, that is the one after the
    // HALT at 0x0151, and IF stays set. With IME on, it is at the VBlank vector 0x40, after a
    // 20-cycle service, and IF is cleared.
    const Case cases[] = {
        {"IME off", {HALT, NOP}, 1, 0x0151, INT_TIMER, 4 + 4, 0x0152, 0x04, {"-1"}},
        {"IME on", {EI, NOP, HALT, NOP}, 3, 0x0153, INT_VBLANK, 20 + 4, 0x0041, 0x00, {"-1", "Now handling VBLANK", "DI"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(c.code);
        reg_ie = static_cast<uint8_t>(1 << c.interrupt);
        // Two steps past the HALT, with the one enabled interrupt not yet requested, the CPU must
        // still be halted.
        machine.Steps(c.steps_to_halt + 2);
        ASSERT_EQ(emulator.cpu->GetPC(), c.halted_at);
        ASSERT_TRUE(emulator.cpu->isHalted());

        reg_if = 0x00;
        interrupts.RequestInterrupt(c.interrupt);
        log_start = machine.LogText().size();
        const int32_t before = emulator.cycles;
        machine.Steps(1);
        EXPECT_EQ(emulator.cycles - before, c.wake_step_cycles);
        EXPECT_EQ(emulator.cpu->GetPC(), c.pc_after);
        EXPECT_EQ(reg_if, c.if_after);
        EXPECT_FALSE(emulator.cpu->isHalted());
        EXPECT_EQ(NewMessages(), c.messages);
    }
}

TEST_F(InterruptTest, StatusDump)
{
    Load();
    ::testing::internal::CaptureStdout();
    interrupts.Debug_PrintStatus();
    // IF and IE print as eight binary digits followed by b.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "*INTERRUPT MANAGER STATUS*\nIME=0\nIF=11100000b\nIE=00000000b\n\n");
}

}
