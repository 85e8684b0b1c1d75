#include "FrontendHarness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "SkipOrFail.h"
#include "TestMachine.h"

namespace {

constexpr int SCENARIO_PASSED = 0;
constexpr int SCENARIO_FAILED = 1;
constexpr int SCENARIO_NOT_STARTED = 77;
// What the child writes on its report once the scenario has run whole: a
// child that ends without it ended in the middle, whatever its exit code.
constexpr char SCENARIO_FINISHED[] = "finished";
constexpr int NO_WINDOW_EXIT_CODE = 99;
constexpr unsigned SCENARIO_TIME_LIMIT_SECONDS = 60;
constexpr UINT_PTR EMULATION_TIMER_ID = 1;
constexpr UINT RUN_ITEMS[] = {1, 2, 3, 4};

// The failures the running test has recorded; a child starts with those of
// its parent.
int FailuresSoFar()
{
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int failures = 0;
    for (int part = 0; part < result->total_part_count(); ++part) {
        failures += result->GetTestPartResult(part).failed() ? 1 : 0;
    }
    return failures;
}

// The scenario, in the child. When the layer cannot start, the child writes
// why to `report` and the calling test decides whether that skips or fails;
// once the scenario has run, it writes SCENARIO_FINISHED there.
[[noreturn]] void RunChild(const TempDir& dir, const std::function<void()>& scenario,
                           std::optional<win32_testing::ScreenSize> screen, int report)
{
    // A scenario that hangs ends by this signal and fails its test.
    alarm(SCENARIO_TIME_LIMIT_SECONDS);
    const int earlier_failures = FailuresSoFar();
    if (chdir(dir.Path().c_str()) != 0) {
        std::_Exit(SCENARIO_FAILED);
    }
    // What static initialisation does for a fresh program, here in the
    // scenario's own folder.
    logger = std::make_shared<Logger>("emulation_log.txt");
    config = std::make_shared<EmulatorConfig>();
    const win32_testing::StartResult started = win32_testing::Start(screen);
    if (!started.Ok()) {
        const ssize_t written = write(report, started.failure.data(), started.failure.size());
        std::exit(written >= 0 ? SCENARIO_NOT_STARTED : SCENARIO_FAILED);
    }
    win32_testing::ResetForTest();
    scenario();
    EXPECT_EQ(win32_testing::LibraryWarnings(), std::vector<std::string>{});
    std::fflush(nullptr);
    const bool told = write(report, SCENARIO_FINISHED, sizeof(SCENARIO_FINISHED) - 1) >= 0;
    std::exit(told && FailuresSoFar() == earlier_failures ? SCENARIO_PASSED : SCENARIO_FAILED);
}

// What the ended child wrote to the report.
std::string ReadReport(int report)
{
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(report, buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(got));
    }
    return text;
}

std::string DescribeSignal(int signal_number)
{
    if (signal_number == SIGALRM) {
        return "the scenario did not end within " + std::to_string(SCENARIO_TIME_LIMIT_SECONDS) + " s";
    }
    return "the scenario ended by signal " + std::to_string(signal_number);
}

} // namespace

void RunScenario(const TempDir& dir, const std::function<void()>& scenario,
                 std::optional<win32_testing::ScreenSize> screen)
{
    // One X server for the scenarios of this program, started before the
    // fork (a scenario on a screen of another size starts one of its own).
    const win32_testing::StartResult display = win32_testing::StartDisplay();
    if (!display.Ok()) {
        VEMLO_SKIP_OR_FAIL(display.failure);
    }
    // Read only once the child has ended: never waits.
    int report[2];
    ASSERT_EQ(pipe2(report, O_CLOEXEC | O_NONBLOCK), 0);
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        close(report[0]);
        RunChild(dir, scenario, screen, report[1]);
    }
    close(report[1]);
    int status = 0;
    const pid_t ended = waitpid(child, &status, 0);
    const std::string reported = ReadReport(report[0]);
    close(report[0]);
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFEXITED(status)) << DescribeSignal(WTERMSIG(status));
    if (WEXITSTATUS(status) == SCENARIO_NOT_STARTED && !reported.empty() && reported != SCENARIO_FINISHED) {
        VEMLO_SKIP_OR_FAIL(reported);
    }
    ASSERT_EQ(reported, SCENARIO_FINISHED) << "the scenario ended (exit code " << WEXITSTATUS(status)
                                           << ") before it finished";
    EXPECT_EQ(WEXITSTATUS(status), SCENARIO_PASSED) << "the scenario's failures are reported above";
}

HWND MainWindow()
{
    const std::vector<HWND> windows = win32_testing::Windows();
    return windows.empty() ? nullptr : windows.front();
}

int RunApplication(const std::vector<Step>& steps)
{
    size_t next = 0;
    bool closing = false;
    win32_testing::SetIdleHook([&] {
        HWND window = MainWindow();
        if (next < steps.size()) {
            steps[next++](window);
            // Something must be queued, or the message loop waits for ever.
            if (win32_testing::QuitRequested()) {
                return;
            }
            HWND still_there = MainWindow();
            if (still_there == nullptr || !PostMessageA(still_there, WM_NULL, 0, 0)) {
                PostQuitMessage(NO_WINDOW_EXIT_CODE);
            }
            return;
        }
        if (window == nullptr || closing) {
            PostQuitMessage(NO_WINDOW_EXIT_CODE);
            return;
        }
        closing = true;
        win32_testing::SimulateCloseButton(window);
    });
    char command_line[] = "";
    const int result = WinMain(nullptr, nullptr, command_line, SW_SHOW);
    win32_testing::SetIdleHook({});
    EXPECT_EQ(next, steps.size()) << "the application ended before every step ran";
    return result;
}

void WriteSettings(const TempDir& dir, const std::map<std::string, std::string>& overrides)
{
    std::map<std::string, std::string> present;
    for (const auto& [key, value] : overrides) {
        if (value != ABSENT) {
            present[key] = value;
        }
    }
    MakeConfig(dir, present);
    std::istringstream lines(ReadFileText(dir.File("config.ini")));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find('='));
        const auto found = overrides.find(key);
        if (found == overrides.end() || found->second != ABSENT) {
            kept += line + "\n";
        }
    }
    WriteFileText(dir.File("config.ini"), kept);
}

std::string WindowTitle(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof(text));
    return text;
}

bool ItemGreyed(HWND window, UINT id)
{
    return (GetMenuState(GetMenu(window), id, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

bool RunItemsGreyed(HWND window)
{
    const bool first = ItemGreyed(window, RUN_ITEMS[0]);
    for (UINT id : RUN_ITEMS) {
        EXPECT_EQ(ItemGreyed(window, id), first) << "item " << id << " differs from item 1";
    }
    return first;
}

bool EmulationTimerRunning(HWND window)
{
    return win32_testing::TimerRunning(window, EMULATION_TIMER_ID);
}

void Choose(HWND window, UINT id)
{
    EXPECT_TRUE(win32_testing::ChooseMenuItem(window, id)) << "item " << id << " cannot be chosen";
    win32_testing::PumpUntilIdle();
}

void Tick(HWND window)
{
    EXPECT_TRUE(win32_testing::FireTimer(window, EMULATION_TIMER_ID)) << "the emulation timer is not running";
    win32_testing::PumpUntilIdle();
}

std::string LogText()
{
    return ReadFileText("emulation_log.txt");
}

std::vector<std::string> LogLines()
{
    std::istringstream stream(LogText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

int LogLineIndex(const std::string& part)
{
    const std::vector<std::string> lines = LogLines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].find(part) != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int LogLinesWith(const std::string& part)
{
    int count = 0;
    for (const std::string& line : LogLines()) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

int BoxesWith(const std::string& part)
{
    int count = 0;
    for (const auto& box : win32_testing::MessageBoxes()) {
        count += box.text.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

RomImage LoopingRom(const std::string& title)
{
    RomImage rom;
    rom.Title(title).Code({0x18, 0xFE}); // JR -2
    return rom;
}

RomImage RomWithCode(const std::vector<uint8_t>& code, uint8_t type_code, uint8_t ram_size_code)
{
    RomImage rom(type_code, 0x00, ram_size_code);
    rom.Code(code);
    return rom;
}
