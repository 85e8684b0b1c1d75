// The application shell driven through the Win32 layer: start-up, the menu
// and its states, loading, pausing, stopping, faults and shutdown.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>

#include <gdk/gdk.h>

#include "FrontendHarness.h"
#include "NamedPipe.h"

namespace {

// These are the menu command ids. The first test checks that each item's id equals its position,
// so File's items run from 0 to 5 and Help's About is 6. Exit (5) has no constant and is passed as
// a literal further down.
constexpr UINT LOAD_ROM = 0;
constexpr UINT RELOAD_ROM = 1;
constexpr UINT PAUSE_EMULATION = 2;
constexpr UINT STOP_EMULATION = 3;
constexpr UINT SCREENSHOT = 4;
constexpr UINT ABOUT = 6;

// The client area's size.
std::pair<LONG, LONG> ClientSize(HWND window)
{
    RECT rect{};
    GetClientRect(window, &rect);
    // The width and height come from the rectangle's extents; for the default window this returns
    // {480, 432}.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// On a first run in an empty folder, the missing settings file is reported in an ownerless warning
// box before this step runs. The window is fixed-size at 480 by 432, three times the 160 by 144 of
// the scale-1 size implied by the next test. Until a ROM is loaded, only Load, Exit and About are
// usable and no emulation timer is set.
TEST(FrontendShell, FirstStartCreatesSettingsShowsMenusAndShutsDownCleanly)
{
    TempDir dir;
    RunScenario(dir, [] {
        const int result = RunApplication({[](HWND window) {
            ASSERT_NE(window, nullptr);
            // Exactly one box is expected: the settings warning is the only box allowed before the
            // first step.
            ASSERT_EQ(win32_testing::MessageBoxes().size(), 1u);
            const auto& box = win32_testing::MessageBoxes()[0];
            EXPECT_EQ(box.owner, nullptr);
            EXPECT_EQ(box.caption, "WARNING");
            EXPECT_EQ(box.text, "The configuration file was not found, so the new one created with default settings.");
            EXPECT_EQ(box.type & MB_ICONMASK, static_cast<UINT>(MB_ICONWARNING));

            EXPECT_EQ(WindowTitle(window), "Vemlo");
            EXPECT_EQ(ClientSize(window), std::make_pair(LONG{480}, LONG{432}));
            EXPECT_FALSE(win32_testing::IsResizable(window));
            const std::vector<std::pair<std::string, std::string>> expected = {
                {"File", "Load ROM"},   {"File", "Reload ROM"}, {"File", "Pause emulation"},
                {"File", "Stop emulation"}, {"File", "Screenshot"}, {"File", "Exit"},
                {"Help", "About"},
            };
            const auto items = win32_testing::ListMenuItems(window);
            ASSERT_EQ(items.size(), expected.size());
            // Walking by index checks order and ids together: item n must carry id n, which the
            // LOAD_ROM to ABOUT constants rely on.
            for (size_t id = 0; id < items.size(); ++id) {
                EXPECT_EQ(items[id].id, id);
                EXPECT_EQ(std::make_pair(items[id].popup, items[id].text), expected[id]);
            }
            EXPECT_FALSE(ItemGreyed(window, 0));
            EXPECT_TRUE(RunItemsGreyed(window));
            EXPECT_FALSE(ItemGreyed(window, 5));
            EXPECT_FALSE(ItemGreyed(window, 6));
            EXPECT_FALSE(EmulationTimerRunning(window));
        }});
        EXPECT_EQ(result, 0);
        // The log must hold exactly these lines in this order, so CleanUp's line being last shows
        // nothing was written after shutdown began.
        const auto lines = LogLines();
        const std::vector<std::string> expected_log = {
            "emulation_log.txt created",
            "[WARNING] [WinMain.Initialize] The configuration file was not found, so the new one created with default "
            "settings.",
            "[INFO   ] [GameBoyWindows::LogSystemInfo] Operating system: Linux",
            "[INFO   ] [GameBoyWindows::LogSystemInfo] Renderer: SDL",
            "[INFO   ] [GameBoyWindows::CleanUp] Cleaning up resources...",
        };
        EXPECT_EQ(lines, expected_log);
        // The settings file created at start-up must still be there after the program exits.
        EXPECT_TRUE(std::filesystem::exists("config.ini"));
    });
}

// Each case pairs a scale with PreviewBackground. "0" gives 160 by 144 per unit, so 2 gives 320 by
// 288. "1" and "-1" both give 208 by 192 per unit, so 3 gives 624 by 576 and 1 gives 208 by 192.
// Valid settings exist, so no box may appear.
TEST(FrontendShell, ClientAreaIsTheScreenTimesTheScale)
{
    struct Case {
        std::string scale;
        std::string preview;
        LONG width;
        LONG height;
    };
    const Case cases[] = {{"2", "0", 320, 288}, {"3", "1", 624, 576}, {"1", "-1", 208, 192}};
    for (const Case& c : cases) {
        SCOPED_TRACE("ScreenScaleFactor=" + c.scale + " PreviewBackground=" + c.preview);
        // A fresh folder for each case keeps one case's settings and log out of the next.
        TempDir dir;
        WriteSettings(dir, {{"ScreenScaleFactor", c.scale}, {"PreviewBackground", c.preview}});
        RunScenario(dir, [&] {
            EXPECT_EQ(RunApplication({[&](HWND window) {
                          EXPECT_EQ(ClientSize(window), std::make_pair(c.width, c.height));
                          EXPECT_TRUE(win32_testing::MessageBoxes().empty());
                      }}),
                      0);
        });
    }
}

// One application run walks the menu's states. The steps run in order on the same window, so each
// starts from what the previous step left: a running game, a paused one, a cancelled load, a
// stopped game, then a refused load.
TEST(FrontendShell, CommandsMoveBetweenIdleRunningAndPaused)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string good = LoopingRom("ABC").WriteTo(dir.File("abc.gb"));
    // The application refuses this cartridge with a warning box, as the last step checks.
    const std::string unsupported = RomImage(0x05).WriteTo(dir.File("mbc2.gb"));
    RunScenario(dir, [&] {
        const auto label = [](HWND window) { return win32_testing::MenuItemLabel(window, PAUSE_EMULATION); };
        const int result = RunApplication({
            [&](HWND window) {
                win32_testing::SetOpenFileAnswer(good);
                Choose(window, LOAD_ROM);
                EXPECT_EQ(WindowTitle(window), "Vemlo [ABC]");
                EXPECT_FALSE(RunItemsGreyed(window));
                EXPECT_TRUE(EmulationTimerRunning(window));
                // The emulation timer has id 1, and it is expected with a period of 14.
                EXPECT_EQ(win32_testing::TimerPeriod(window, 1), 14u);
                const int paints = win32_testing::PaintsDispatched(window);
                // One tick must dispatch exactly one paint.
                Tick(window);
                EXPECT_EQ(win32_testing::PaintsDispatched(window), paints + 1) << "one paint per frame";
            },
            [&](HWND window) {
                Choose(window, PAUSE_EMULATION);
                EXPECT_EQ(label(window), "Resume emulation");
                EXPECT_FALSE(EmulationTimerRunning(window));
                EXPECT_FALSE(RunItemsGreyed(window));
                // Reload runs the game again while the item still offers Resume.
                Choose(window, RELOAD_ROM);
                EXPECT_TRUE(EmulationTimerRunning(window));
                // Reload restarts the timer but leaves the label at Resume, so the label and the
                // timer no longer agree here.
                EXPECT_EQ(label(window), "Resume emulation");
                EXPECT_NE(LogLineIndex("Current ROM reloaded"), -1);
                // The timer is already running from the reload, so this choice only flips the
                // label back to Pause; the timer stays on.
                Choose(window, PAUSE_EMULATION);
                EXPECT_EQ(label(window), "Pause emulation");
                EXPECT_TRUE(EmulationTimerRunning(window));
                Choose(window, PAUSE_EMULATION);
                EXPECT_EQ(label(window), "Resume emulation");
                EXPECT_FALSE(EmulationTimerRunning(window));
                Choose(window, PAUSE_EMULATION);
                EXPECT_TRUE(EmulationTimerRunning(window));
            },
            [&](HWND window) {
                // A cancelled dialog stops the game and changes nothing else.
                win32_testing::SetOpenFileAnswer(std::nullopt);
                Choose(window, LOAD_ROM);
                EXPECT_FALSE(EmulationTimerRunning(window));
                EXPECT_FALSE(RunItemsGreyed(window));
                EXPECT_EQ(WindowTitle(window), "Vemlo [ABC]");
                // Reload still uses the last good path after the cancelled dialog, so the game
                // starts again.
                Choose(window, RELOAD_ROM);
                EXPECT_TRUE(EmulationTimerRunning(window));
            },
            [&](HWND window) {
                const int paints = win32_testing::PaintsDispatched(window);
                // Stopping repaints once and re-initialises the emulator, which shows in the log
                // as the InitComponents line right after the stop line.
                Choose(window, STOP_EMULATION);
                EXPECT_EQ(win32_testing::PaintsDispatched(window), paints + 1);
                EXPECT_TRUE(RunItemsGreyed(window));
                EXPECT_FALSE(EmulationTimerRunning(window));
                const int stopped = LogLineIndex("[GameBoyWindows::StopEmulation] Emulation stopped");
                ASSERT_GE(stopped, 0);
                // at() throws if the stop line is the last line, so a missing follow-up line fails
                // the test instead of being read past the end.
                EXPECT_NE(LogLines().at(stopped + 1).find("--Emulator::InitComponents--"), std::string::npos);
            },
            [&](HWND window) {
                win32_testing::SetOpenFileAnswer(good);
                Choose(window, LOAD_ROM);
                EXPECT_TRUE(EmulationTimerRunning(window));
                // The boxes are cleared so the count below sees only the box for the refused
                // cartridge.
                win32_testing::ClearMessageBoxes();
                win32_testing::SetOpenFileAnswer(unsupported);
                const int paints = win32_testing::PaintsDispatched(window);
                // The refused cartridge leaves the run items greyed and the timer off, yet the
                // title still names the last good game, ABC.
                Choose(window, LOAD_ROM);
                EXPECT_EQ(win32_testing::PaintsDispatched(window), paints + 1);
                EXPECT_EQ(win32_testing::MessageBoxes().size(), 1u) << "the cartridge's warning";
                EXPECT_TRUE(RunItemsGreyed(window));
                EXPECT_FALSE(EmulationTimerRunning(window));
                EXPECT_EQ(WindowTitle(window), "Vemlo [ABC]");
            },
        });
        EXPECT_EQ(result, 0);
    });
}

// Load is chosen without setting an answer first, so this test only inspects the dialog request;
// the run items stay greyed afterwards.
TEST(FrontendShell, OpenFileDialogAsksForRomFiles)
{
    TempDir dir;
    WriteSettings(dir);
    RunScenario(dir, [] {
        RunApplication({[](HWND window) {
            Choose(window, LOAD_ROM);
            ASSERT_EQ(win32_testing::OpenFileRequests().size(), 1u);
            const auto& request = win32_testing::OpenFileRequests()[0];
            EXPECT_EQ(request.owner, window);
            EXPECT_EQ(request.struct_size, sizeof(OPENFILENAMEA));
            EXPECT_EQ(request.filter, (std::vector<std::string>{"ROM files (*.gb)", "*.gb"}));
            // 260 is the Win32 MAX_PATH length.
            EXPECT_EQ(request.max_file, 260u);
            EXPECT_EQ(request.flags, static_cast<DWORD>(OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY));
            EXPECT_EQ(request.default_extension, "gb");
            EXPECT_EQ(request.initial_file, "");
            EXPECT_TRUE(RunItemsGreyed(window));
        }});
    });
}

// The dialog returns a path that was never written. The expected result matches a failed load: one
// "Unable to open" box, greyed run items, no timer, and the title still naming GOOD.
TEST(FrontendShell, RomFileThatCannotBeOpenedLeavesTheStateOfAFailedLoad)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string good = LoopingRom("GOOD").WriteTo(dir.File("good.gb"));
    const std::string missing = dir.File("gone.gb");
    RunScenario(dir, [&] {
        EXPECT_EQ(RunApplication({[&](HWND window) {
                      win32_testing::SetOpenFileAnswer(good);
                      Choose(window, LOAD_ROM);
                      win32_testing::SetOpenFileAnswer(missing);
                      Choose(window, LOAD_ROM);
                      EXPECT_EQ(BoxesWith("Unable to open " + missing), 1);
                      EXPECT_TRUE(RunItemsGreyed(window));
                      EXPECT_FALSE(EmulationTimerRunning(window));
                      EXPECT_EQ(WindowTitle(window), "Vemlo [GOOD]");
                      // About must still work afterwards; its box is not checked, so only a crash
                      // or a hang here would fail the test.
                      Choose(window, ABOUT);
                  }}),
                  0);
    });
}

// Three paths pass the dialog but hold no image: a FIFO, a directory and a zero-byte file. Each
// case first loads GOOD, so the refusal is seen to stop a running game and keep its title.
TEST(FrontendShell, RomPathThatHoldsNoImageIsRefusedWithAWarningAndNeverBlocks)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string good = LoopingRom("GOOD").WriteTo(dir.File("good.gb"));
    const std::string folder = dir.File("folder.gb");
    std::filesystem::create_directory(folder);
    const std::string empty = dir.File("empty.gb");
    // A zero-byte file must be reported as empty.
    WriteFileBytes(empty, {});
    RunScenario(dir, [&] {
        // Made here, so that its guard watches this process.
        const NamedPipe pipe(dir.Path() / "pipe.gb");
        const std::pair<std::string, std::string> cases[] = {
            {pipe.Path(), "is not a regular file."},
            {folder, "is not a regular file."},
            {empty, "is empty."},
        };
        EXPECT_EQ(RunApplication({[&](HWND window) {
                      for (const auto& [path, reason] : cases) {
                          SCOPED_TRACE(path);
                          win32_testing::SetOpenFileAnswer(good);
                          Choose(window, LOAD_ROM);
                          // If GOOD did not start, the rest of the case would prove nothing, so
                          // the assertion ends the step here.
                          ASSERT_TRUE(EmulationTimerRunning(window));
                          win32_testing::ClearMessageBoxes();
                          win32_testing::SetOpenFileAnswer(path);
                          Choose(window, LOAD_ROM);
                          ASSERT_EQ(win32_testing::MessageBoxes().size(), 1u);
                          const auto& box = win32_testing::MessageBoxes()[0];
                          EXPECT_EQ(box.caption, "WARNING");
                          // For the empty case the text reads "The ROM image <dir>/empty.gb is
                          // empty.": the path and the reason are joined by single spaces.
                          EXPECT_EQ(box.text, "The ROM image " + path + " " + reason);
                          EXPECT_TRUE(RunItemsGreyed(window));
                          EXPECT_FALSE(EmulationTimerRunning(window));
                          EXPECT_EQ(WindowTitle(window), "Vemlo [GOOD]");
                      }
                  }}),
                  0);
        // This is checked after RunApplication returns, so any blocking on the pipe during the
        // loads shows up here.
        EXPECT_FALSE(pipe.ReaderGotStuck());
    });
}

// The faulty program reaches opcode $D3 on its first tick. The frame reports the opcode once in a
// box, stops emulation and greys the run items. The second step shows that About still works and
// that another game loads and runs.
TEST(FrontendShell, UndefinedOpcodeStopsEmulationAndTheApplicationStaysUsable)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string faulty = RomWithCode({0x00, 0xD3}).WriteTo(dir.File("faulty.gb"));
    const std::string good = LoopingRom("GOOD").WriteTo(dir.File("good.gb"));
    RunScenario(dir, [&] {
        EXPECT_EQ(RunApplication({
                      [&](HWND window) {
                          win32_testing::SetOpenFileAnswer(faulty);
                          Choose(window, LOAD_ROM);
                          Tick(window);
                          EXPECT_EQ(BoxesWith("Unknown opcode: $D3"), 1);
                          EXPECT_TRUE(RunItemsGreyed(window));
                          EXPECT_FALSE(EmulationTimerRunning(window));
                          EXPECT_GE(LogLineIndex("Emulation stopped"), 0);
                      },
                      [&](HWND window) {
                          // The boxes are cleared so the About box is the only one counted.
                          win32_testing::ClearMessageBoxes();
                          Choose(window, ABOUT);
                          ASSERT_EQ(win32_testing::MessageBoxes().size(), 1u);
                          const auto& about = win32_testing::MessageBoxes()[0];
                          EXPECT_EQ(about.owner, window);
                          EXPECT_EQ(about.caption, "About Vemlo v1");
                          EXPECT_EQ(about.text, "i have no idea what to write here");
                          EXPECT_EQ(about.type & MB_ICONMASK, static_cast<UINT>(MB_ICONINFORMATION));
                          win32_testing::SetOpenFileAnswer(good);
                          Choose(window, LOAD_ROM);
                          // The new cartridge ungreys the run items and keeps running after a
                          // tick, so the fault left nothing stuck.
                          EXPECT_FALSE(RunItemsGreyed(window));
                          Tick(window);
                          EXPECT_TRUE(EmulationTimerRunning(window));
                      },
                  }),
                  0);
    });
}

// While the fault box opened inside a frame is up, the modal action posts every command, a key and
// a timer tick, then pumps them. Each check afterwards shows one of these was ignored: no second
// fault box, no dialog, no reload, an unchanged label and a single stop. Screenshot is the
// exception and is expected to run.
TEST(FrontendShell, NothingReentersTheEmulatorWhileABoxInsideAFrameIsOpen)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string faulty = RomWithCode({0xD3}).WriteTo(dir.File("faulty.gb"));
    const std::string other = LoopingRom("OTHER").WriteTo(dir.File("other.gb"));
    RunScenario(dir, [&] {
        EXPECT_EQ(RunApplication({[&](HWND window) {
                      win32_testing::SetOpenFileAnswer(faulty);
                      Choose(window, LOAD_ROM);
                      const size_t dialogs_before = win32_testing::OpenFileRequests().size();
                      win32_testing::SetOpenFileAnswer(other);
                      // The pump below can open further modal boxes that call this action again.
                      // The flag makes those nested calls return at once instead of recursing.
                      bool inside = false;
                      win32_testing::SetModalAction([&] {
                          if (inside) {
                              return;
                          }
                          inside = true;
                          for (UINT id : {LOAD_ROM, RELOAD_ROM, PAUSE_EMULATION, STOP_EMULATION}) {
                              PostMessageA(window, WM_COMMAND, id, 0);
                          }
                          PostMessageA(window, WM_COMMAND, SCREENSHOT, 0);
                          PostMessageA(window, WM_KEYDOWN, 'A', 0);
                          win32_testing::FireTimer(window, 1);
                          win32_testing::PumpUntilIdle();
                          inside = false;
                      });
                      Tick(window);
                      // The action is reset so later boxes trigger nothing.
                      win32_testing::SetModalAction({});
                      EXPECT_EQ(BoxesWith("Unknown opcode"), 1) << "a second frame ran inside the first";
                      EXPECT_EQ(win32_testing::OpenFileRequests().size(), dialogs_before);
                      EXPECT_EQ(LogLineIndex("Current ROM reloaded"), -1);
                      EXPECT_EQ(win32_testing::MenuItemLabel(window, PAUSE_EMULATION), "Pause emulation");
                      EXPECT_EQ(LogLinesWith("Emulation stopped"), 1) << "only the fault stops emulation";
                      EXPECT_GE(LogLineIndex("Screenshot"), 0) << "Screenshot works inside the box";
                      EXPECT_TRUE(RunItemsGreyed(window));
                      EXPECT_FALSE(EmulationTimerRunning(window));
                      // The screenshot is written beside the test executable, not in the temporary
                      // folder, so it has to be removed from there.
                      std::filesystem::remove(std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                              "screenshot0.bmp");
                  }}),
                  0);
    });
}

// The unsupported cartridge's warning box opens during the load. While it is up, the modal action
// queues Pause twice and Reload; none of them may start the timer or change the Pause label.
TEST(FrontendShell, WhileALoadShowsABoxTheTimerCannotBeStarted)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string unsupported = RomImage(0x05).WriteTo(dir.File("mbc2.gb"));
    RunScenario(dir, [&] {
        EXPECT_EQ(RunApplication({[&](HWND window) {
                      win32_testing::SetOpenFileAnswer(unsupported);
                      win32_testing::SetModalAction([&] {
                          PostMessageA(window, WM_COMMAND, PAUSE_EMULATION, 0);
                          PostMessageA(window, WM_COMMAND, PAUSE_EMULATION, 0);
                          PostMessageA(window, WM_COMMAND, RELOAD_ROM, 0);
                      });
                      Choose(window, LOAD_ROM);
                      win32_testing::SetModalAction({});
                      EXPECT_FALSE(EmulationTimerRunning(window));
                      EXPECT_TRUE(RunItemsGreyed(window));
                      EXPECT_EQ(win32_testing::MenuItemLabel(window, PAUSE_EMULATION), "Pause emulation");
                  }}),
                  0);
    });
}

TEST(FrontendShell, UnknownCommandsDoNothing)
{
    TempDir dir;
    WriteSettings(dir);
    RunScenario(dir, [] {
        EXPECT_EQ(RunApplication({[](HWND window) {
                      // Ids 7 and 8 lie just past ABOUT, and 0xFFFF is the largest 16-bit id. Each
                      // must return 0 without a box or a SetTimer call.
                      for (WPARAM id : {7, 8, 0xFFFF}) {
                          EXPECT_EQ(SendMessageA(window, WM_COMMAND, id, 0), 0);
                      }
                      EXPECT_TRUE(RunItemsGreyed(window));
                      EXPECT_TRUE(win32_testing::MessageBoxes().empty());
                      EXPECT_EQ(win32_testing::SetTimerCalls(), 0);
                  }}),
                  0);
    });
}

// An MBC1 cartridge with battery-backed RAM whose program keeps copying the
// action buttons' lines of P1 into the first RAM byte.
RomImage ButtonRecorderRom()
{
    // The jump offset $F5 is -11. After the JR the PC is at offset 16, so the jump lands at 16 -
    // 11 = 5, the loop label.
    return RomWithCode(
        {
            0x3E, 0x0A,       // LD A,$0A
            0xEA, 0x00, 0x00, // LD ($0000),A  ; RAM on
            0x3E, 0x10,       // loop: LD A,$10
            0xE0, 0x00,       // LDH ($00),A   ; select the action buttons
            0xF0, 0x00,       // LDH A,($00)
            0xEA, 0x00, 0xA0, // LD ($A000),A
            0x18, 0xF5,       // JR loop
        },
        0x03, 0x02);
}

// Runs the recorder in a folder of its own: loads it, takes the steps and
// closes the window; then, still in that folder, checks the program's result.
void RunWithRecorder(const Step& steps, const std::function<void(int result)>& check)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string rom = ButtonRecorderRom().WriteTo(dir.File("recorder.gb"));
    RunScenario(dir, [&] {
        // The steps run after the load, inside the single application step.
        const int result = RunApplication({[&](HWND window) {
            win32_testing::SetOpenFileAnswer(rom);
            Choose(window, LOAD_ROM);
            steps(window);
        }});
        check(result);
    });
}

// Runs the recorder with the A key held for a frame, then the further steps;
// then checks what the game last read from P1, as its battery file holds it.
void RunRecorder(const Step& steps, const std::function<void(uint8_t p1)>& check)
{
    RunWithRecorder(
        [&](HWND window) {
            // Only the press is sent. The release is left to the caller's steps, so the frame run
            // by Tick reads A as held.
            EXPECT_TRUE(win32_testing::SimulateKey(window, 'a', true)); // GDK's keyval of the A key
            // The key message is pumped to the window before the frame runs.
            win32_testing::PumpUntilIdle();
            Tick(window);
            steps(window);
        },
        [&](int result) {
            EXPECT_EQ(result, 0);
            const auto saved = ReadFileBytes("recorder.sav");
            // The save must hold the full 8192 bytes, but only byte 0, the one the program writes,
            // is checked.
            ASSERT_EQ(saved.size(), 8192u);
            check(saved[0]);
        });
}

// Nothing releases A, so the last frame before closing reads it as held. The battery RAM is saved
// at close, and CleanUp's line being the last log line shows nothing was logged after it.
TEST(FrontendShell, KeysReachTheGameAndBatteryRamIsSavedOnClose)
{
    RunRecorder([](HWND) {},
                [](uint8_t p1) {
                    // 0xDE and the 0xDF of the next test differ only in bit 0, which is clear
                    // while A is held.
                    EXPECT_EQ(p1, 0xDE) << "P1 with the action group selected and A held";
                    const int clean_up = LogLineIndex("[INFO   ] [GameBoyWindows::CleanUp] Cleaning up resources...");
                    EXPECT_NE(clean_up, -1);
                    EXPECT_EQ(clean_up, static_cast<int>(LogLines().size()) - 1);
                });
}

// A key let go where the window's key-ups do not see it must not leave its
// button held: let go with Alt down (the menu's key), or after the focus went
// to another window.
TEST(FrontendShell, KeysLetGoOutsideTheGameReleaseTheirButtons)
{
    // Each case lets go of A in a way the window's key-up handling does not see. The button must
    // read as released on the next frame, giving 0xDF.
    const struct {
        const char* name;
        void (*let_go)(HWND window);
    } cases[] = {
        {"with Alt held",
         [](HWND window) { EXPECT_FALSE(win32_testing::SimulateKey(window, 'a', false, GDK_MOD1_MASK)); }},
        {"in another window", [](HWND window) { win32_testing::SimulateFocusOut(window); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunRecorder(
            [&](HWND window) {
                // After the let-go, the test pumps and ticks so the game records P1 again before
                // the window closes.
                c.let_go(window);
                win32_testing::PumpUntilIdle();
                Tick(window);
            },
            [](uint8_t p1) { EXPECT_EQ(p1, 0xDF) << "P1 with the action group selected and no button held"; });
    }
}

// A timer that cannot be set again on Resume ends the program with code 1;
// the game played so far is saved all the same.
TEST(FrontendShell, FailingTimerEndsTheProgramWithCodeOneAndSavesTheBatteryRam)
{
    // The test ticks once so the game writes byte 0, pauses, then makes SetTimer fail before
    // resuming. Resume must show one Error box owned by the window and end the run with code 1.
    // CleanUp still saves 0xDF, since A is never pressed here.
    RunWithRecorder(
        [](HWND window) {
            Tick(window);
            Choose(window, PAUSE_EMULATION);
            win32_testing::SetTimerFails(true);
            Choose(window, PAUSE_EMULATION);
            EXPECT_EQ(BoxesWith("Could not set timer!"), 1);
            // back() is the newest box, so the timer error must be the last box shown.
            const auto& box = win32_testing::MessageBoxes().back();
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.owner, window);
        },
        [](int result) {
            EXPECT_EQ(result, 1);
            EXPECT_NE(LogLineIndex("Cleaning up resources..."), -1);
            const auto saved = ReadFileBytes("recorder.sav");
            ASSERT_EQ(saved.size(), 8192u);
            EXPECT_EQ(saved[0], 0xDF) << "what the game wrote before the timer failed";
        });
}

// The session ending (log-off, shut-down, the display gone) may end the
// process without WM_DESTROY: WM_ENDSESSION saves the battery RAM first. A
// session that goes on after all saves nothing.
TEST(FrontendShell, EndOfSessionSavesTheBatteryRam)
{
    // With ending true, the handler saves all 8192 bytes at once and stops the timer. With false,
    // the read finds no saved bytes and the timer keeps running. In both cases the normal close
    // afterwards exits with 0.
    for (const bool ending : {true, false}) {
        SCOPED_TRACE(ending ? "session ends" : "session goes on");
        RunWithRecorder(
            [&](HWND window) {
                Tick(window);
                EXPECT_EQ(SendMessageA(window, WM_ENDSESSION, ending ? TRUE : FALSE, 0), 0);
                const auto saved = ReadFileBytes("recorder.sav");
                // The file is read before the window closes, so any bytes here can only come from
                // the WM_ENDSESSION handling.
                EXPECT_EQ(saved.size(), ending ? 8192u : 0u);
                EXPECT_EQ(EmulationTimerRunning(window), !ending);
            },
            [](int result) { EXPECT_EQ(result, 0); });
    }
}

// A directory named recorder.sav makes the save at close fail. The exit code stays 0, one warning
// box appears, and the warning is the last log line, right after CleanUp's own line.
TEST(FrontendShell, BatteryRamThatCannotBeSavedIsReportedOnClose)
{
    TempDir dir;
    WriteSettings(dir);
    const std::string rom = ButtonRecorderRom().WriteTo(dir.File("recorder.gb"));
    std::filesystem::create_directory(dir.File("recorder.sav"));
    RunScenario(dir, [&] {
        EXPECT_EQ(RunApplication({[&](HWND window) {
                      win32_testing::SetOpenFileAnswer(rom);
                      Choose(window, LOAD_ROM);
                      Tick(window);
                      Choose(window, 5); // Exit
                  }}),
                  0);
        EXPECT_EQ(BoxesWith("Unable to save the battery RAM"), 1);
        const auto lines = LogLines();
        // The assertion guards the index lines.size() - 2 below, which would wrap around with
        // fewer than two lines.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "[INFO   ] [GameBoyWindows::CleanUp] Cleaning up resources...");
        EXPECT_EQ(lines.back(), "[WARNING] [GameBoyWindows::CleanUp] Unable to save the battery RAM");
    });
}

} // namespace
