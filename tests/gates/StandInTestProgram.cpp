// A GoogleTest program that does what the test running it asks, for the tests
// of the programs that every test program runs through (run_test_program.sh,
// run_under_wine.sh). Its one argument after GoogleTest's own says what its
// first case does; the second case passes, so a program that ended early
// misses it, and is skipped after a failure, so a failed run has a skip too.
//   pass          passes
//   fail          fails an assertion
//   skip          is skipped
//   exit-0        ends the program with exit code 0, as code under test calling exit() would
//   exit-77       the same with 77, the exit code of a test program skipped whole
//   signal        ends the program by a signal (SIGTERM)
//   leak          passes, and the program ends with 23 once every case has
//                 finished, as LeakSanitizer does when it finds a leak
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

constexpr int LEAK_EXIT_CODE = 23;

std::string asked;

TEST(StandIn, DoesWhatItIsAsked)
{
    if (asked == "fail") {
        FAIL() << "failed, as asked";
    }
    if (asked == "skip") {
        GTEST_SKIP() << "skipped, as asked";
    }
    if (asked == "exit-0") {
        std::exit(0);
    }
    if (asked == "exit-77") {
        std::exit(77);
    }
    if (asked == "signal") {
        std::raise(SIGTERM);
    }
    EXPECT_TRUE(asked == "pass" || asked == "leak") << "'" << asked << "' is not a behaviour of this program";
}

TEST(StandIn, RunsAfterTheFirst)
{
    if (asked == "fail") {
        GTEST_SKIP() << "skipped after the failure, as asked";
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1) {
        asked = argv[1];
    }
    const int result = RUN_ALL_TESTS();
    return asked == "leak" ? LEAK_EXIT_CODE : result;
}
