// The scenario harness itself: every front-end test trusts it to fail the
// test when its scenario fails. Each scenario here runs, as a test would run
// it, in a child process of this test (a death test), which ends by telling
// whether the test failed and why.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "FrontendHarness.h"
#include "SkipOrFail.h"

namespace {

constexpr int TEST_PASSED = 0;
constexpr int TEST_FAILED = 1;

// Runs the scenario and ends the process: TEST_FAILED, with the failures'
// messages on standard error, when the test failed; TEST_PASSED otherwise.
[[noreturn]] void RunAndTell(const std::function<void()>& scenario)
{
    {
        const TempDir dir;
        RunScenario(dir, scenario);
    }
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int part = 0; part < result->total_part_count(); ++part) {
        std::fprintf(stderr, "%s\n", result->GetTestPartResult(part).message());
    }
    std::fflush(stderr);
    std::_Exit(::testing::Test::HasFailure() ? TEST_FAILED : TEST_PASSED);
}

TEST(FrontendHarness, AScenarioThatFailsOrEndsEarlyFailsItsTest)
{
    // One X server for the children, as for any test of scenarios.
    const win32_testing::StartResult display = win32_testing::StartDisplay();
    if (!display.Ok()) {
        VEMLO_SKIP_OR_FAIL(display.failure);
    }
    const struct {
        const char* name;
        void (*scenario)();
        int test_exit_code;
        const char* told;
    } cases[] = {
        {"a scenario that passes", [] { EXPECT_EQ(MainWindow(), nullptr); }, TEST_PASSED, ""},
        {"a failed check", [] { ADD_FAILURE() << "planted failure"; }, TEST_FAILED,
         "the scenario's failures are reported above"},
        {"a process ended with exit code 0", [] { std::_Exit(0); }, TEST_FAILED,
         "the scenario ended \\(exit code 0\\) before it finished"},
        {"a process ended with the code of a scenario that could not start", [] { std::_Exit(77); }, TEST_FAILED,
         "the scenario ended \\(exit code 77\\) before it finished"},
        {"a crash", [] { std::abort(); }, TEST_FAILED, "the scenario ended by signal 6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(RunAndTell(c.scenario), ::testing::ExitedWithCode(c.test_exit_code), c.told);
    }
}

} // namespace
