// with_private_session, and through it the private X server and home of the
// GUI tests: a server or home that cannot be had is a failure that says why
// (a skip only where skips are allowed), a server that did not come up is not
// left running, and a stop signal never leaves the home behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SkipOrFail.h"
#include "TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto RUN_LIMIT = 60s;
constexpr auto WATCH_LIMIT = 20s;
constexpr auto WATCH_PAUSE = 1ms;

// The stand-in for Xvfb, on PATH in place of the real one: notes its process
// id and ignores SIGTERM, so that only a server stopped in earnest ends, then
// behaves as FAKE_XVFB says, and stays (silent: with its report still open).
// Its arguments start "-displayfd N".
constexpr const char* FAKE_XVFB = R"(#!/bin/sh
echo $$ >> "$FAKE_XVFB_PIDS"
trap '' TERM
case "$FAKE_XVFB" in
exit) exit 1 ;;
closed) eval "exec $2>&-" ;;
unserved) eval "echo 64999 >&$2" ;;
esac
exec sleep 30
)";

// A with_private_session run in a folder of its own: TMPDIR is there, and so
// are its standard error and the fake server's notes.
class Session {
public:
    Session()
    {
        fs::create_directory(tmp());
        fs::create_directory(bin());
        WriteFileText((bin() / "Xvfb").string(), FAKE_XVFB);
        fs::permissions(bin() / "Xvfb", fs::perms::owner_all);
    }

    ~Session()
    {
        if (process > 0 && !exit_status) {
            kill(process, SIGKILL);
            waitpid(process, nullptr, 0);
        }
        for (const pid_t fake : FakeServers()) {
            kill(fake, SIGKILL);
        }
    }

    fs::path tmp() const { return dir.Path() / "tmp"; }
    fs::path bin() const { return dir.Path() / "bin"; }

    // Starts with_private_session COMMAND... with the environment changed by
    // the settings; a setting "PATH=" + bin() puts the fake server first.
    void Start(const std::vector<std::string>& command, const std::vector<std::string>& settings = {})
    {
        process = fork();
        ASSERT_GE(process, 0);
        if (process > 0) {
            return;
        }
        setenv("TMPDIR", tmp().c_str(), 1);
        setenv("FAKE_XVFB_PIDS", (dir.Path() / "fake-pids").c_str(), 1);
        unsetenv("VEMLO_ALLOW_SKIP");
        for (const std::string& setting : settings) {
            putenv(const_cast<char*>(setting.c_str()));
        }
        const int errors = open((dir.Path() / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errors, STDERR_FILENO);
        std::vector<char*> arguments{const_cast<char*>(VEMLO_WITH_PRIVATE_SESSION)};
        for (const std::string& argument : command) {
            arguments.push_back(const_cast<char*>(argument.c_str()));
        }
        arguments.push_back(nullptr);
        execv(arguments[0], arguments.data());
        std::_Exit(126);
    }

    // Waits for the run to end (failing the test when it does not in time);
    // its exit code, or none when a signal ended it.
    std::optional<int> ExitCode()
    {
        if (!exit_status) {
            exit_status = WaitForExit();
        }
        if (!exit_status || !WIFEXITED(*exit_status)) {
            return std::nullopt;
        }
        return WEXITSTATUS(*exit_status);
    }

    std::string Errors() const { return ReadFileText((dir.Path() / "stderr").string()); }

    // Whether the condition came true within the limit.
    static bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit = WATCH_LIMIT)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(WATCH_PAUSE);
        }
        return true;
    }

    // The fake servers that were started and still run.
    std::vector<pid_t> FakeServers() const
    {
        std::istringstream notes(ReadFileText((dir.Path() / "fake-pids").string()));
        std::vector<pid_t> running;
        for (pid_t fake = 0; notes >> fake;) {
            if (kill(fake, 0) == 0) {
                running.push_back(fake);
            }
        }
        return running;
    }

    bool HomeLeft() const { return !fs::is_empty(tmp()); }

    pid_t process = -1;

private:
    std::optional<int> WaitForExit()
    {
        int status = 0;
        if (!WaitUntil([&] { return waitpid(process, &status, WNOHANG) != 0; }, RUN_LIMIT)) {
            ADD_FAILURE() << "with_private_session did not end within " << RUN_LIMIT.count() << " s";
            return std::nullopt;
        }
        return status;
    }

    TempDir dir;
    std::optional<int> exit_status;
};

struct NoSessionCase {
    const char* name;
    const char* fake_xvfb; // the fake server's behaviour; nullptr: no Xvfb on PATH
    bool tmpdir_usable;
    const char* reason;
};

void PrintTo(const NoSessionCase& c, std::ostream* out)
{
    *out << c.name;
}

class NoSession : public ::testing::TestWithParam<NoSessionCase> {};

// The fake server first on PATH (or no Xvfb at all), behaving as the case
// says, and the case's TMPDIR.
std::vector<std::string> SettingsFor(const Session& session, const NoSessionCase& c)
{
    std::vector<std::string> settings{"PATH=" + (session.bin() / "none").string()};
    if (c.fake_xvfb != nullptr) {
        settings = {"PATH=" + session.bin().string() + ":/usr/bin:/bin", std::string("FAKE_XVFB=") + c.fake_xvfb};
    }
    if (!c.tmpdir_usable) {
        settings.push_back("TMPDIR=" + (session.tmp() / "missing").string());
    }
    return settings;
}

// Each way the session cannot be had ends the run soon with the reason, and
// with no server or home left behind.
TEST_P(NoSession, EndsTheRunWithTheReason)
{
    const NoSessionCase& c = GetParam();
    Session session;
    session.Start({"/bin/true"}, SettingsFor(session, c));
    EXPECT_EQ(session.ExitCode(), 1);
    EXPECT_NE(session.Errors().find(c.reason), std::string::npos) << session.Errors();
    EXPECT_TRUE(Session::WaitUntil([&] { return session.FakeServers().empty(); }))
        << "a server that did not come up is still running";
    EXPECT_FALSE(session.HomeLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoSession,
    ::testing::Values(
        NoSessionCase{"NoXvfb", nullptr, true,
                      "no X server of its own: Xvfb cannot be run: is it installed and on PATH?"},
        NoSessionCase{"NoTemporaryFolder", nullptr, false, "no home of its own: no temporary folder to make it in"},
        NoSessionCase{"XvfbEndsAtOnce", "exit", true,
                      "no X server of its own: Xvfb exited with code 1 before it reported its display (5 tries)"},
        NoSessionCase{"XvfbClosesItsReport", "closed", true,
                      "no X server of its own: Xvfb closed its report without a display number and was stopped"},
        NoSessionCase{"XvfbStaysSilent", "silent", true,
                      "no X server of its own: Xvfb did not report its display within 20 s and was stopped"},
        NoSessionCase{"XvfbRefusesConnections", "unserved", true,
                      "no X server of its own: Xvfb on :64999 refused connections for 5 s and was stopped"}),
    [](const ::testing::TestParamInfo<NoSessionCase>& info) { return std::string(info.param.name); });

// Where the person running the tests allows skips, a missing session is a
// skip (the exit code CTest takes for one), still with the reason.
TEST(PrivateSession, NoSessionIsASkipWhereSkipsAreAllowed)
{
    Session session;
    std::vector<std::string> settings = SettingsFor(session, {"NoXvfb", nullptr, true, ""});
    settings.push_back("VEMLO_ALLOW_SKIP=1");
    session.Start({"/bin/true"}, settings);
    EXPECT_EQ(session.ExitCode(), SKIP_EXIT_CODE);
    EXPECT_NE(session.Errors().find("Xvfb cannot be run"), std::string::npos) << session.Errors();
}

struct CommandCase {
    const char* name;
    std::vector<std::string> command;
    int exit_code;
};

void PrintTo(const CommandCase& c, std::ostream* out)
{
    *out << c.name;
}

class RunWithACommand : public ::testing::TestWithParam<CommandCase> {};

// The run ends as its command did, on the real X server: a test run through
// it (the whole Windows test run among them) can fail only through this.
TEST_P(RunWithACommand, EndsWithTheCommandsExitCode)
{
    const CommandCase& c = GetParam();
    Session session;
    session.Start(c.command);
    EXPECT_EQ(session.ExitCode(), c.exit_code) << session.Errors();
    EXPECT_FALSE(session.HomeLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunWithACommand,
    ::testing::Values(CommandCase{"Passes", {"/bin/sh", "-c", "exit 0"}, 0},
                      CommandCase{"Fails", {"/bin/sh", "-c", "exit 1"}, 1},
                      CommandCase{"FailsWithItsOwnCode", {"/bin/sh", "-c", "exit 3"}, 3},
                      CommandCase{"IsSkippedWhole", {"/bin/sh", "-c", "exit 77"}, 77},
                      CommandCase{"EndedByASignal", {"/bin/sh", "-c", "kill -KILL $$"}, 128 + SIGKILL},
                      CommandCase{"CannotBeRun", {"/no-such-program"}, 127}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return std::string(info.param.name); });

// SIGTERM before the command has started (once the home exists) ends the run,
// and one while the command runs goes to the command; either way the home is
// removed.
TEST(PrivateSession, StopSignalRemovesTheHome)
{
    for (const bool command_started : {false, true}) {
        SCOPED_TRACE(command_started ? "while the command runs" : "before the command starts");
        Session session;
        const fs::path started = session.tmp().parent_path() / "started";
        session.Start({"/bin/sh", "-c", "touch \"$0\"; exec sleep 30", started.string()});
        ASSERT_TRUE(Session::WaitUntil([&] {
            return command_started ? fs::exists(started) : session.HomeLeft();
        }));
        kill(session.process, SIGTERM);
        EXPECT_EQ(session.ExitCode(), 128 + SIGTERM);
        EXPECT_FALSE(session.HomeLeft()) << "the home is left behind";
    }
}

} // namespace
