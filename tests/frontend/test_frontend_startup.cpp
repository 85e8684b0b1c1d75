// Start-up failures end the program with a clear message and a non-zero exit
// code instead of a crash; an SDL2 failure takes the window down cleanly.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "FrontendHarness.h"
#include "NamedPipe.h"

namespace {

// One unusable-settings case: the values to write and a fragment the error box must contain.
struct BadSetting {
    std::map<std::string, std::string> settings;
    std::string named; // the key and value the message must name
};

// Each case must end the program with the start-up failure code before any window exists. It must
// show one ERROR box containing the fragment and log the cannot-start line. The ABSENT case must
// quote an empty value. For 153 and for 116 with the preview background, the fragment is the
// allowed range: 152 without the preview and 115 with it.
TEST(FrontendStartUp, UnusableSettingsEndTheProgramBeforeTheWindowOpens)
{
    const BadSetting cases[] = {
        {{{"ScreenScaleFactor", "abc"}}, "ScreenScaleFactor has the value \"abc\""},
        {{{"ScreenScaleFactor", ABSENT}}, "ScreenScaleFactor has the value \"\""},
        {{{"ScreenScaleFactor", "0"}}, "ScreenScaleFactor has the value \"0\""},
        {{{"ScreenScaleFactor", "-2"}}, "ScreenScaleFactor has the value \"-2\""},
        {{{"ScreenScaleFactor", "153"}}, "from 1 to 152"},
        {{{"ScreenScaleFactor", "116"}, {"PreviewBackground", "1"}}, "from 1 to 115"},
        {{{"ScreenScaleFactor", "99999999999"}}, "ScreenScaleFactor has the value \"99999999999\""},
        {{{"PreviewBackground", "on"}}, "PreviewBackground has the value \"on\""},
        {{{"Color2", "GG.00.00"}}, "Color2 has the value \"GG.00.00\""},
        {{{"Color0", "E0..D0"}}, "Color0 has the value \"E0..D0\""},
    };
    for (const BadSetting& c : cases) {
        SCOPED_TRACE(c.named);
        TempDir dir;
        WriteSettings(dir, c.settings);
        RunScenario(dir, [&] {
            // The step list is empty, because the program must end before a window opens.
            EXPECT_EQ(RunApplication({}), START_UP_FAILURE_EXIT_CODE);
            EXPECT_TRUE(win32_testing::Windows().empty());
            ASSERT_EQ(win32_testing::MessageBoxes().size(), 1u);
            const auto& box = win32_testing::MessageBoxes()[0];
            EXPECT_EQ(box.caption, "ERROR");
            EXPECT_NE(box.text.find(c.named), std::string::npos) << box.text;
            EXPECT_NE(LogLineIndex("[ERROR  ] [WinMain] Vemlo cannot start"), -1);
        });
    }
}

TEST(FrontendStartUp, ScaleBoundIsWhatBmpSizesAllow)
{
    // These are the bounds the range messages above name: 152 without the preview background and
    // 115 with it.
    EXPECT_EQ(GameBoyWindows::MaxScale(false), 152);
    EXPECT_EQ(GameBoyWindows::MaxScale(true), 115);
}

// A missing boot ROM must give the open-failure box and the cannot-start box once each. No window
// may remain, and no CleanUp line may appear in the log.
TEST(FrontendStartUp, MissingBootRomIsReportedOnceAndEndsTheProgram)
{
    TempDir dir;
    WriteSettings(dir, {{"UseBootROM", "1"}, {"BootROMPath", "no_such_boot.bin"}});
    RunScenario(dir, [] {
        // Messages that reach the window procedure while the boot ROM's error
        // box is open must not build the front-end a second time.
        bool inside = false;
        win32_testing::SetModalAction([&] {
            if (inside) {
                return;
            }
            inside = true;
            // While the error box is open, each window gets a paint, a tick of timer 1 and command
            // 0 (Load).
            for (HWND window : win32_testing::Windows()) {
                SendMessageA(window, WM_PAINT, 0, 0);
                SendMessageA(window, WM_TIMER, 1, 0);
                SendMessageA(window, WM_COMMAND, 0, 0);
            }
            inside = false;
        });
        EXPECT_EQ(RunApplication({}), START_UP_FAILURE_EXIT_CODE);
        EXPECT_EQ(BoxesWith("Failed to open no_such_boot.bin"), 1);
        EXPECT_EQ(BoxesWith("the boot ROM image \"no_such_boot.bin\" (setting BootROMPath) cannot be opened"), 1);
        EXPECT_TRUE(win32_testing::Windows().empty());
        EXPECT_EQ(LogLineIndex("Cleaning up resources..."), -1);
    });
}

TEST(FrontendStartUp, BootRomPathThatHoldsNoImageEndsTheProgramAsAMissingOne)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder.bin"));
    // The paths are a FIFO, a directory and the process's own memory file. The folder is made
    // once, and the settings file is rewritten in the same folder on each pass.
    const std::string paths[] = {dir.File("pipe.bin"), dir.File("folder.bin"), "/proc/self/mem"};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        WriteSettings(dir, {{"UseBootROM", "1"}, {"BootROMPath", path}});
        RunScenario(dir, [&] {
            // Made here, so that its guard watches this process.
            const NamedPipe pipe(dir.File("pipe.bin"));
            EXPECT_EQ(RunApplication({}), START_UP_FAILURE_EXIT_CODE);
            EXPECT_EQ(BoxesWith("Failed to open " + path), 1);
            EXPECT_EQ(BoxesWith("the boot ROM image \"" + path + "\" (setting BootROMPath) cannot be opened"), 1);
            EXPECT_TRUE(win32_testing::Windows().empty());
            // This is checked after RunApplication returns, so any blocking on the pipe while
            // opening the boot ROM shows up here.
            EXPECT_FALSE(pipe.ReaderGotStuck());
        });
    }
}

TEST(FrontendStartUp, HugeSettingValuesAreCutInTheBoxesAndTheLog)
{
    // 1024 * 1024 = 1,048,576 characters, the length the cut note must report.
    const std::string huge(1024 * 1024, '3');
    // The same length, not a number and not a colour.
    std::string not_number = huge;
    not_number.front() = 'x';
    std::string not_colour = huge;
    not_colour.front() = 'G';
    const std::map<std::string, std::string> cases[] = {
        {{"ScreenScaleFactor", huge}},
        {{"PreviewBackground", not_number}},
        {{"Color1", not_colour}},
        {{"UseBootROM", "1"}, {"BootROMPath", huge}},
    };
    for (const auto& settings : cases) {
        // The trace names the last key in the map's order; for the boot ROM case that is
        // UseBootROM.
        SCOPED_TRACE(settings.rbegin()->first);
        TempDir dir;
        WriteSettings(dir, settings);
        RunScenario(dir, [&] {
            EXPECT_EQ(RunApplication({}), START_UP_FAILURE_EXIT_CODE);
            const auto& boxes = win32_testing::MessageBoxes();
            ASSERT_FALSE(boxes.empty());
            // The last box must quote the value only up to the cut note. Every box must stay under
            // 400 characters and the log under 4096 bytes, so the megabyte value never appears
            // whole.
            EXPECT_NE(boxes.back().text.find("\"... (cut; the value has 1048576 characters)"), std::string::npos)
                << boxes.back().text;
            for (const auto& box : boxes) {
                EXPECT_LT(box.text.size(), 400u);
            }
            EXPECT_LT(LogText().size(), 4096u);
        });
    }
}

TEST(FrontendStartUp, MissingLogFileIsReportedWithoutTheLogger)
{
    TempDir dir;
    WriteSettings(dir);
    RunScenario(dir, [] {
        logger.reset(); // what static initialisation leaves when the log cannot be created
        EXPECT_EQ(RunApplication({}), START_UP_FAILURE_EXIT_CODE);
        ASSERT_EQ(win32_testing::MessageBoxes().size(), 1u);
        EXPECT_NE(win32_testing::MessageBoxes()[0].text.find("\"emulation_log.txt\" cannot be created"),
                  std::string::npos);
        EXPECT_TRUE(win32_testing::Windows().empty());
    });
}

// Far larger than any settings file, without taking room on the disk.
constexpr std::uintmax_t SPARSE_SETTINGS_SIZE = std::uintmax_t{64} << 30;

// Two settings files cannot be read: a directory and a 64 GiB sparse file. Each must end the
// program with the failure code and its own message, and the file must be left as it was.
TEST(FrontendStartUp, SettingsFileThatCannotBeReadEndsTheProgramAndStays)
{
    const struct {
        const char* name;
        void (*make)(const std::filesystem::path& path);
        std::string message;
        bool (*still_there)(const std::filesystem::path& path);
    } cases[] = {
        {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directory(path); },
         "Vemlo cannot start: the settings file \"config.ini\" is not a regular file.",
         [](const std::filesystem::path& path) { return std::filesystem::is_directory(path); }},
        {"a sparse file of 64 GiB",
         [](const std::filesystem::path& path) {
             WriteFileText(path.string(), "ScreenScaleFactor=3\n");
             // The file is extended to 64 << 30 = 68,719,476,736 bytes; on file systems with
             // sparse files this takes almost no disk space.
             std::filesystem::resize_file(path, SPARSE_SETTINGS_SIZE);
         },
         "Vemlo cannot start: the settings file \"config.ini\" cannot be read.",
         [](const std::filesystem::path& path) { return std::filesystem::file_size(path) == SPARSE_SETTINGS_SIZE; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::filesystem::path settings = dir.Path() / "config.ini";
        c.make(settings);
        RunScenario(dir, [&] {
            EXPECT_EQ(RunApplication({}), START_UP_FAILURE_EXIT_CODE);
            EXPECT_TRUE(win32_testing::Windows().empty());
            EXPECT_EQ(BoxesWith(c.message), 1);
            EXPECT_NE(LogLineIndex("[ERROR  ] [WinMain] Vemlo cannot start"), -1);
        });
        // This is checked outside RunScenario with the full path, showing the program neither
        // removed nor replaced the file.
        EXPECT_TRUE(c.still_there(settings));
    }
}

TEST(FrontendStartUp, SdlFailureTakesTheWindowDownAndReportsIt)
{
    TempDir dir;
    WriteSettings(dir);
    RunScenario(dir, [] {
        // A driver name that does not exist makes SDL's initialisation fail inside window
        // creation.
        setenv("SDL_VIDEODRIVER", "no_such_driver", 1);
        EXPECT_EQ(RunApplication({}), START_UP_FAILURE_EXIT_CODE);
        EXPECT_EQ(BoxesWith("[SDL Error] Couldn't initialize SDL: "), 1);
        EXPECT_EQ(BoxesWith("Window Creation Failed!"), 1);
        // The expected log order is the SDL error, then CleanUp for the destroyed window, then the
        // Renderer line.
        const int error = LogLineIndex("[ERROR  ] [GameBoyWindows::Create] [SDL Error] Couldn't initialize SDL: ");
        const int clean_up = LogLineIndex("Cleaning up resources...");
        const int info = LogLineIndex("Renderer: SDL");
        EXPECT_NE(error, -1);
        EXPECT_GT(clean_up, error);
        EXPECT_GT(info, clean_up) << "WM_CREATE goes on after destroying the window";
    });
}

} // namespace
