// The check that setup.sh runs on ctest's results (check_test_results.py):
// it fails a run in which a test did not run or a test's name can change from
// build to build. Tried on small result files written as ctest writes them
// (ctest --output-junit).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TempDir.h"

namespace {

namespace fs = std::filesystem;

// Far longer than the check takes; a check that hangs fails its case.
constexpr const char* CHECK_TIME_LIMIT = "30";
constexpr const char* CPU_REFERENCE = "CPUReference.EveryApplicableCaseOfEveryDefinedOpcodePasses";
constexpr const char* SHELL_TEST = "FrontendShell.TimerTicksRunFrames";
constexpr const char* FILES_TEST = "Win32Files.ReadsUtf8Paths";

// A test in the results: its name and the status ctest gave it ("run",
// "fail", "notrun" for a skip, "disabled").
using Result = std::pair<const char*, const char*>;

// The results as ctest writes them: a skipped test has a <skipped> element
// besides its status, a disabled one neither time nor output.
std::string ResultsFile(const std::vector<Result>& results)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"(empty)\"\n\ttests=\"" +
                       std::to_string(results.size()) + "\"\n\tfailures=\"0\"\n\tdisabled=\"0\"\n\tskipped=\"0\"\n"
                       "\thostname=\"\"\n\ttime=\"1\"\n\ttimestamp=\"2026-12-15T09:07:26\"\n\t>\n";
    for (const auto& [name, status] : results) {
        text += "\t<testcase name=\"" + std::string(name) + "\" classname=\"" + name + "\" time=\"0.01\" status=\"" +
                status + "\">\n";
        if (std::string(status) == "notrun") {
            text += "\t\t<skipped message=\"SKIP_REGULAR_EXPRESSION_MATCHED\"/>\n";
        }
        if (std::string(status) == "fail") {
            text += "\t\t<failure message=\"\"/>\n";
        }
        text += "\t\t<system-out>[ RUN      ] " + std::string(name) + "\n</system-out>\n\t</testcase>\n";
    }
    return text + "</testsuite>";
}

// What lies where the CPU reference cases' data set is looked for.
enum class DataSet { ABSENT, EMPTY_FOLDER, FILE };

struct Outcome {
    int exit_code = -1;
    std::string said; // standard output and error
};

// Runs the check on the results file and the data set's path, with skips
// allowed or not.
Outcome RunCheck(const TempDir& dir, const std::string& results, const fs::path& data_set, bool skips_allowed)
{
    const std::string said = dir.File("said");
    const pid_t child = fork();
    if (child == 0) {
        const int output = open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(output, STDOUT_FILENO);
        dup2(output, STDERR_FILENO);
        if (skips_allowed) {
            setenv("VEMLO_ALLOW_SKIP", "1", 1);
        } else {
            unsetenv("VEMLO_ALLOW_SKIP");
        }
        execlp("timeout", "timeout", CHECK_TIME_LIMIT, VEMLO_PYTHON, VEMLO_RESULTS_CHECK, results.c_str(),
               data_set.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return {};
    }
    return {WEXITSTATUS(status), ReadFileText(said)};
}

// Runs the check on a results file of the tests given, with the data set as
// the case has it.
Outcome CheckResults(const std::vector<Result>& results, DataSet data_set, bool skips_allowed)
{
    const TempDir dir;
    const std::string file = dir.File("test-results.xml");
    WriteFileText(file, ResultsFile(results));
    const fs::path folder = dir.Path() / "sm83";
    if (data_set == DataSet::EMPTY_FOLDER) {
        fs::create_directory(folder);
    }
    if (data_set == DataSet::FILE) {
        WriteFileText(folder.string(), "");
    }
    return RunCheck(dir, file, folder, skips_allowed);
}

TEST(TestResultsCheck, FailsARunInWhichATestDidNotRun)
{
    const struct {
        const char* name;
        std::vector<Result> results;
        bool skips_allowed;
        DataSet data_set;
        int exit_code;
        std::vector<std::string> said; // each must be in the output
    } cases[] = {
        {"every test ran", {{SHELL_TEST, "run"}, {CPU_REFERENCE, "run"}}, false, DataSet::EMPTY_FOLDER, 0, {}},
        {"a failed test is ctest's to report", {{SHELL_TEST, "fail"}}, false, DataSet::ABSENT, 0, {}},
        {"a skipped test",
         {{SHELL_TEST, "notrun"}, {FILES_TEST, "run"}},
         false,
         DataSet::ABSENT,
         1,
         {"These tests did not run:\n  FrontendShell.TimerTicksRunFrames\n", "VEMLO_ALLOW_SKIP=1 allows skips"}},
        {"a disabled test", {{FILES_TEST, "disabled"}}, false, DataSet::ABSENT, 1, {"  Win32Files.ReadsUtf8Paths\n"}},
        {"skipped tests where skips are allowed",
         {{SHELL_TEST, "notrun"}, {FILES_TEST, "disabled"}},
         true,
         DataSet::ABSENT,
         0,
         {"  FrontendShell.TimerTicksRunFrames\n  Win32Files.ReadsUtf8Paths\n", "(allowed by VEMLO_ALLOW_SKIP=1)"}},
        {"the CPU reference cases skipped without their data set",
         {{CPU_REFERENCE, "notrun"}, {SHELL_TEST, "run"}},
         false,
         DataSet::ABSENT,
         0,
         {}},
        {"the CPU reference cases skipped with a folder there",
         {{CPU_REFERENCE, "notrun"}},
         false,
         DataSet::EMPTY_FOLDER,
         1,
         {"  CPUReference.EveryApplicableCaseOfEveryDefinedOpcodePasses\n"}},
        {"the CPU reference cases skipped with a file there",
         {{CPU_REFERENCE, "notrun"}},
         false,
         DataSet::FILE,
         1,
         {"  CPUReference.EveryApplicableCaseOfEveryDefinedOpcodePasses\n"}},
        {"another test skipped without the data set",
         {{CPU_REFERENCE, "notrun"}, {SHELL_TEST, "notrun"}},
         false,
         DataSet::ABSENT,
         1,
         {"These tests did not run:\n  FrontendShell.TimerTicksRunFrames\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = CheckResults(c.results, c.data_set, c.skips_allowed);

        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.said;
        for (const std::string& part : c.said) {
            EXPECT_NE(outcome.said.find(part), std::string::npos) << part << " not in:\n" << outcome.said;
        }
        if (c.exit_code == 0 && !c.skips_allowed) {
            EXPECT_EQ(outcome.said, "");
        }
    }
}

// A case named with its parameter's printed bytes (as GoogleTest lists it,
// pointers included) cannot be named the same way in the next build.
TEST(TestResultsCheck, FailsARunWithATestNameThatIsLongOrHoldsABlank)
{
    const std::string with_bytes = "Files/ConfigFileTest.ReadsEachLineByTheFirstEqualsSign/LfLines  # GetParam() = "
                                   "16-byte object &lt;C6-90 C8-CA 5A-55 00-00 A6-90 C8-CA&gt;";
    const std::string long_name = "Suite.Test/" + std::string(140, 'a');
    const std::string longest_allowed = "Suite.Test/" + std::string(139, 'a');
    const struct {
        std::string name;
        bool passes;
    } cases[] = {{with_bytes, false}, {long_name, false}, {longest_allowed, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = CheckResults({{SHELL_TEST, "run"}, {c.name.c_str(), "run"}}, DataSet::ABSENT, true);

        EXPECT_EQ(outcome.exit_code, c.passes ? 0 : 1) << outcome.said;
        if (!c.passes) {
            EXPECT_NE(outcome.said.find("hold a blank:\n  " + c.name.substr(0, 30)), std::string::npos)
                << outcome.said;
        }
    }
}

// Results that cannot be read say nothing of what ran: the run fails.
TEST(TestResultsCheck, ResultsThatCannotBeReadFailTheRun)
{
    const TempDir dir;
    const std::string broken = dir.File("broken.xml");
    WriteFileText(broken, ResultsFile({{SHELL_TEST, "run"}}).substr(0, 200));
    const std::string missing = dir.File("missing.xml");
    for (const std::string& results : {broken, missing}) {
        SCOPED_TRACE(results);
        const Outcome outcome = RunCheck(dir, results, dir.Path() / "sm83", false);
        EXPECT_EQ(outcome.exit_code, 1);
        EXPECT_NE(outcome.said.find("cannot read ctest's results " + results), std::string::npos) << outcome.said;
    }
}

} // namespace
