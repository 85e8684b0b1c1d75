// The lazy schedule, which brings the picture unit and the timer up to date
// only where their state can become visible, against the stepwise one, which
// advances both after every CPU step (the picture unit dot by dot): whole
// programs leave the same machine at every frame end, after every stretch of
// Debug_Step, where an undefined opcode ends a frame and while its error box
// is up, and write the same log with the trace and the interrupt log on.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "Emulator.h"
#include "JoyPad.h"
#include "MachineState.h"
#include "RandomProgram.h"
#include "TestMachine.h"
#include "TestPrograms.h"

namespace {

constexpr int FRAMES = 8;
constexpr uint32_t RANDOM_SEEDS = 12;

// The log from the ROM's title on: the lines before name the machine's own
// temporary folder.
std::string LogAfterLoading(const TestMachine& machine)
{
    const std::string log = machine.LogText();
    return log.substr(log.find("title:"));
}

// "" when the texts are the same, else their first line that differs, with
// its number.
std::string FirstDifferentLine(const std::string& stepwise, const std::string& lazy)
{
    if (stepwise == lazy) {
        return "";
    }
    std::istringstream stepwise_lines(stepwise);
    std::istringstream lazy_lines(lazy);
    for (int number = 1;; ++number) {
        std::string stepwise_line;
        std::string lazy_line;
        const bool stepwise_more = static_cast<bool>(std::getline(stepwise_lines, stepwise_line));
        const bool lazy_more = static_cast<bool>(std::getline(lazy_lines, lazy_line));
        if (!stepwise_more && !lazy_more) {
            return "only the end of the last line differs";
        }
        if (stepwise_more != lazy_more || stepwise_line != lazy_line) {
            return fmt::format("line {}:\n  stepwise: {}\n  lazy:     {}", number,
                               stepwise_more ? stepwise_line : "(the end)", lazy_more ? lazy_line : "(the end)");
        }
    }
}

// One program in two machines: the first runs the stepwise schedule, the
// second the lazy one.
class SchedulePair {
public:
    explicit SchedulePair(const TestProgram& program, const SettingOverrides& settings = {})
        : stepwise(settings), lazy(settings)
    {
        stepwise.emulator->schedule = Emulator::Schedule::STEPWISE;
        if (!LoadTestProgram(stepwise, program) || !LoadTestProgram(lazy, program)) {
            throw std::runtime_error(program.name + " did not load");
        }
    }

    // Runs a frame in each machine; false when either stopped before its end.
    bool Frame()
    {
        const bool stepwise_completed = RunFrame(*stepwise.emulator);
        const bool lazy_completed = RunFrame(*lazy.emulator);
        return stepwise_completed && lazy_completed;
    }

    // "" when both machines are in the same state, else what differs first.
    std::string Difference()
    {
        return MachineState::Capture(*stepwise.emulator).FirstDifference(MachineState::Capture(*lazy.emulator));
    }

    TestMachine stepwise;
    TestMachine lazy;
};

// Steps the machine; false when an undefined opcode ended the stretch.
bool Steps(TestMachine& machine, int steps)
{
    try {
        machine.Steps(steps);
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

std::string ProgramName(const ::testing::TestParamInfo<TestProgram>& info)
{
    return info.param.name;
}

class EverySchedule : public ::testing::TestWithParam<TestProgram> {};

TEST_P(EverySchedule, FramesEndInTheSameState)
{
    const TestProgram& program = GetParam();
    SchedulePair pair(program);
    for (int frame = 0; frame < FRAMES; ++frame) {
        const bool completed = RunFrame(*pair.stepwise.emulator);
        ASSERT_EQ(completed, RunFrame(*pair.lazy.emulator)) << "frame " << frame;
        ASSERT_EQ(pair.Difference(), "") << "frame " << frame << (completed ? "" : ", ended by the fault");
        if (!completed) {
            ASSERT_TRUE(program.ends_by_fault) << program.name << " stopped in frame " << frame;
            return;
        }
    }
    EXPECT_FALSE(program.ends_by_fault) << program.name << " never stopped";
}

// Stretches of one step up to more than a frame, so that they end in every
// mode and in the middle of halted stretches.
TEST_P(EverySchedule, DebugStepsEndInTheSameState)
{
    const int stretches[] = {1, 1, 2, 3, 5, 8, 13, 100, 1000, 4567, 20000, 1, 77, 12345, 3};
    const TestProgram& program = GetParam();
    SchedulePair pair(program);
    for (int round = 0; round < 3; ++round) {
        for (int steps : stretches) {
            const bool completed = Steps(pair.stepwise, steps);
            ASSERT_EQ(completed, Steps(pair.lazy, steps)) << steps << " steps";
            ASSERT_EQ(pair.Difference(), "") << "after a stretch of " << steps << " steps";
            if (!completed) {
                ASSERT_TRUE(program.ends_by_fault)
                    << program.name << " stopped in round " << round << ", a stretch of " << steps << " steps";
                return;
            }
        }
    }
    EXPECT_FALSE(program.ends_by_fault) << program.name << " never stopped";
}

INSTANTIATE_TEST_SUITE_P(Programs, EverySchedule, ::testing::ValuesIn(FixtureAndRandomPrograms(RANDOM_SEEDS)), ProgramName);

// Step by step through programs that meet the picture unit and the timer
// at nearly every step, once they have set themselves up: the state after
// each step is the same.
class EveryStep : public ::testing::TestWithParam<TestProgram> {};

TEST_P(EveryStep, EndsInTheSameState)
{
    const TestProgram& program = GetParam();
    SchedulePair pair(program);
    for (int frame = 0; frame < 2; ++frame) {
        ASSERT_TRUE(pair.Frame()) << program.name << " stopped in frame " << frame;
    }
    for (int step = 1; step <= 1500; ++step) {
        pair.stepwise.Steps(1);
        pair.lazy.Steps(1);
        ASSERT_EQ(pair.Difference(), "") << "after step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(BusyPrograms, EveryStep,
                         ::testing::Values(MidlineWritesProgram(), VramOamGatesProgram(), TimerReadsProgram(),
                                           RandomProgram(101)),
                         ProgramName);

// The trace line of every step and the interrupt manager's lines (requests
// among them, in the order the units make them) come out the same.
TEST(ScheduleEquivalence, LogsWithTraceAndInterruptsAreTheSame)
{
    const SettingOverrides logging = {{"CPULogging", "1"}, {"InterruptLogging", "1"}};
    const TestProgram programs[] = {HaltTimerProgram(), HaltLcdProgram(), TimerReadsProgram(), RandomProgram(7)};
    for (const TestProgram& program : programs) {
        SchedulePair pair(program, logging);
        for (int frame = 0; frame < 3; ++frame) {
            ASSERT_TRUE(pair.Frame()) << program.name << " stopped in frame " << frame;
        }
        ASSERT_EQ(pair.Difference(), "") << program.name;
        EXPECT_EQ(FirstDifferentLine(LogAfterLoading(pair.stepwise), LogAfterLoading(pair.lazy)), "") << program.name;
    }
}

// The border around the picture is drawn at VBlank entry, from the
// registers as they are then.
TEST(ScheduleEquivalence, WidePreviewIsTheSame)
{
    const TestProgram programs[] = {GameSceneProgram(), MidlineWritesProgram(), LcdOffOnProgram()};
    for (const TestProgram& program : programs) {
        SchedulePair pair(program, {{"PreviewBackground", "1"}});
        for (int frame = 0; frame < 4; ++frame) {
            ASSERT_TRUE(pair.Frame()) << program.name << " stopped in frame " << frame;
            ASSERT_EQ(pair.Difference(), "") << program.name << " frame " << frame;
        }
    }
}

// The counter passes the largest positive value inside a frame.
TEST(ScheduleEquivalence, CounterWrapChangesNothing)
{
    const TestProgram program = GameSceneProgram();
    SchedulePair pair(program);
    for (TestMachine* machine : {&pair.stepwise, &pair.lazy}) {
        machine->emulator->cycles = INT32_MAX - 30000;
        machine->emulator->last_frame_cycles = machine->emulator->cycles;
    }
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(pair.Frame()) << program.name << " stopped in frame " << frame;
        ASSERT_EQ(pair.Difference(), "") << "frame " << frame;
    }
}

// ---- What the error box of an undefined opcode can show ----

// The machine whose error box is up, and what was seen from inside its
// boxes: the state and the debug dump, taken as the box shows; a key press
// arrives meanwhile.
struct SeenInBox {
    std::vector<MachineState> states;
    std::vector<std::string> dumps;
};
Emulator* machine_in_box = nullptr;
SeenInBox* seen_in_box = nullptr;

void LookInsideBox(Severity, const char*)
{
    seen_in_box->states.push_back(MachineState::Capture(*machine_in_box));
    ::testing::internal::CaptureStdout();
    machine_in_box->Debug_PrintEmulatorStatus();
    seen_in_box->dumps.push_back(::testing::internal::GetCapturedStdout());
    machine_in_box->joypad->PressButton(BUTTON_START);
}

// Runs frames until the undefined opcode has ended one, then two more, as a
// front-end may go on after the fault; returns the state the fault left.
MachineState RunPastFault(TestMachine& machine, SeenInBox& seen)
{
    machine.logger->SetDoMessageBox(LookInsideBox);
    machine_in_box = machine.emulator.get();
    seen_in_box = &seen;
    for (int frame = 0; RunFrame(*machine.emulator); ++frame) {
        if (frame == 10) {
            throw std::runtime_error("the undefined opcode never ran");
        }
    }
    const MachineState after_fault = MachineState::Capture(*machine.emulator);
    for (int frame = 0; frame < 2; ++frame) {
        RunFrame(*machine.emulator);
    }
    machine_in_box = nullptr;
    seen_in_box = nullptr;
    return after_fault;
}

TEST(ScheduleEquivalence, ErrorBoxAndTheFramesAfterShowTheSame)
{
    SchedulePair pair(UndefinedOpcodeProgram());
    SeenInBox stepwise_box;
    SeenInBox lazy_box;
    const MachineState stepwise_fault = RunPastFault(pair.stepwise, stepwise_box);
    const MachineState lazy_fault = RunPastFault(pair.lazy, lazy_box);
    EXPECT_EQ(stepwise_fault.FirstDifference(lazy_fault), "");
    ASSERT_FALSE(stepwise_box.states.empty());
    ASSERT_EQ(stepwise_box.states.size(), lazy_box.states.size());
    for (size_t box = 0; box < stepwise_box.states.size(); ++box) {
        EXPECT_EQ(stepwise_box.states[box].FirstDifference(lazy_box.states[box]), "") << "box " << box;
        EXPECT_EQ(stepwise_box.dumps[box], lazy_box.dumps[box]) << "box " << box;
    }
    EXPECT_EQ(pair.Difference(), "");
}

}
