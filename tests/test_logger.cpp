/*
 * Checks a Logger that writes each DoLog call as one line "[LEVEL  ] [origin] message" to a file
 * whose first line is the path followed by " created". Each test builds its loggers inside scopes,
 * so their destructors run before the file is read back. RecordingHook is installed with
 * SetDoMessageBox and records every call together with the file text read during that call, which
 * shows whether the hook ran before the line was written. The fixture clears these records in
 * SetUp. Construction must throw std::runtime_error on paths that cannot hold a log file, and must
 * not block on a named pipe.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Logger.h"
#include "NamedPipe.h"
#include "TempDir.h"

namespace {

struct HookCall {
    Severity severity;
    std::string message;
    std::string file_when_called;
};

// These are globals because RecordingHook receives only a severity and a message. SetUp empties
// hook_calls so that calls from an earlier test never count.
std::vector<HookCall> hook_calls;
std::string hooked_log_path;

void RecordingHook(Severity severity, const char* message)
{
    hook_calls.push_back({severity, message, ReadFileText(hooked_log_path)});
}

class LoggerTest : public testing::Test {
protected:
    void SetUp() override
    {
        hook_calls.clear();
        hooked_log_path = log_path;
    }

    // dir is declared before log_path, so it already exists when log_path's initialiser calls
    // dir.File.
    TempDir dir;
    std::string log_path = dir.File("emulation_log.txt");
};

// The second logger empties what the first wrote, so the file holds only its own header and its
// own line.
TEST_F(LoggerTest, FirstLineNamesTheFileAndASecondRunEmptiesIt)
{
    {
        Logger logger(log_path);
        logger.DoLog(Severity::Info, "First", "run one");
    }
    {
        Logger logger(log_path);
        logger.DoLog(Severity::Info, "Second", "run two");
    }
    EXPECT_EQ(ReadFileText(log_path),
              log_path + " created\n"
              "[INFO   ] [Second] run two\n");
}

struct LevelCase {
    Severity severity;
    const char* line;
    bool hooked;
};

class LoggerLevelTest : public LoggerTest, public testing::WithParamInterface<LevelCase> {};

TEST_P(LoggerLevelTest, WritesTheLevelNameAndCallsTheHookForLevelsTwoAndThree)
{
    const LevelCase& level = GetParam();
    {
        Logger logger(log_path);
        logger.SetDoMessageBox(RecordingHook);
        logger.DoLog(level.severity, "Unit::Method", "value {}", 42);
    }
    const std::string first_line = log_path + " created\n";
    EXPECT_EQ(ReadFileText(log_path), first_line + level.line + "\n");
    if (!level.hooked) {
        EXPECT_TRUE(hook_calls.empty());
        return;
    }
    ASSERT_EQ(hook_calls.size(), 1u);
    EXPECT_EQ(hook_calls[0].severity, level.severity);
    EXPECT_EQ(hook_calls[0].message, "value 42");
    // The box comes first: its line is not in the file yet while it is open.
    EXPECT_EQ(hook_calls[0].file_when_called, first_line);
}

// SilentWarning writes the same WARNING label as Warning but, like Info, never calls the hook. The
// instances are named Level0 to Level3 by index.
INSTANTIATE_TEST_SUITE_P(
    AllLevels, LoggerLevelTest,
    testing::Values(LevelCase{Severity::Info, "[INFO   ] [Unit::Method] value 42", false},
                    LevelCase{Severity::SilentWarning, "[WARNING] [Unit::Method] value 42", false},
                    LevelCase{Severity::Warning, "[WARNING] [Unit::Method] value 42", true},
                    LevelCase{Severity::Error, "[ERROR  ] [Unit::Method] value 42", true}),
    [](const testing::TestParamInfo<LevelCase>& info) { return "Level" + std::to_string(info.index); });

TEST_F(LoggerTest, WithoutAHookAWarningIsStillWritten)
{
    {
        Logger logger(log_path);
        logger.DoLog(Severity::Error, "X", "no box");
    }
    EXPECT_EQ(ReadFileText(log_path), log_path + " created\n[ERROR  ] [X] no box\n");
}

// The origin is written as given, braces and all, while the message is the format string. "{{"
// becomes "{", "${0:02X}" prints 0x0D as "$0D", and "{1}" prints the unsigned char as the number
// 13.
TEST_F(LoggerTest, FormatsThroughFmtAndKeepsTheOriginAsWritten)
{
    {
        Logger logger(log_path);
        const unsigned char opcode = 0x0D;
        logger.DoLog(Severity::Info, "{origin}", "a {{brace}}");
        logger.DoLog(Severity::Info, "CPU", "op ${0:02X} {1}", opcode, opcode);
    }
    EXPECT_EQ(ReadFileText(log_path), log_path + " created\n"
                                      "[INFO   ] [{origin}] a {brace}\n"
                                      "[INFO   ] [CPU] op $0D 13\n");
}

TEST_F(LoggerTest, EachLineIsInTheFileBeforeDoLogReturns)
{
    // The logger is still alive when the file is read, so the line must already be in the file
    // when DoLog returns.
    Logger logger(log_path);
    logger.DoLog(Severity::Info, "A", "one");
    EXPECT_EQ(ReadFileText(log_path), log_path + " created\n[INFO   ] [A] one\n");
}

TEST_F(LoggerTest, AFileThatCannotBeCreatedRaises)
{
    const std::string path = dir.File("missing-folder/emulation_log.txt");
    try {
        Logger logger(path);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Logger::Logger: Unable to create a file for logging!");
    }
}

// Opening a named pipe to write would wait for a reader for ever.
TEST_F(LoggerTest, APathThatIsNoFileRaisesWithoutWaiting)
{
    // A directory and a named pipe stand at the two paths. After both constructions throw, the
    // pipe must still be a FIFO and WriterGotStuck must report false.
    std::filesystem::create_directory(dir.File("folder.txt"));
    const NamedPipe pipe(dir.File("pipe.txt"));
    for (const std::string& path : {dir.File("folder.txt"), pipe.Path()}) {
        SCOPED_TRACE(path);
        EXPECT_THROW(Logger logger(path), std::runtime_error);
    }
    EXPECT_TRUE(std::filesystem::is_fifo(pipe.Path()));
    EXPECT_FALSE(pipe.WriterGotStuck()) << "the logger waited in its open of the named pipe";
}

}
