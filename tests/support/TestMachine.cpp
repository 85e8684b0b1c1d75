/*
 * Runs a headless emulator inside a temporary folder for tests. MakeConfig writes config.ini from
 * the defaults plus overrides and has EmulatorConfig read it while that folder is current.
 * TestMachine creates the folder, logger, config and Emulator in member order. Each load
 * re-initialises the components before the ROM is read. Steps, Frames and RunTo drive the machine,
 * and CountOf and ScreenShade inspect the log and pixels.
 */
#include "TestMachine.h"

#include <sstream>

#include "CPU.h"
#include "MemoryController.h"

namespace {

const char* const setting_keys[] = {
    "ScreenScaleFactor", "UseBootROM", "BootROMPath", "CPULogging", "MMULogging", "InterruptLogging",
    "Color0",            "Color1",     "Color2",      "Color3",     "PreviewBackground",
};

const char* const LOG_FILE_NAME = "emulation_log.txt";

}

std::shared_ptr<EmulatorConfig> MakeConfig(const TempDir& dir, const SettingOverrides& overrides)
{
    EmulatorConfig defaults;
    defaults.DoDefaultSettings();
    SettingOverrides settings;
    // Every listed key gets its default first so the file is complete. Overrides then replace
    // those values or add new keys, and the map writes them sorted by key.
    for (const char* key : setting_keys) {
        settings[key] = defaults.GetValue(key);
    }
    for (const auto& [key, value] : overrides) {
        settings[key] = value;
    }
    std::ostringstream text;
    for (const auto& [key, value] : settings) {
        text << key << '=' << value << '\n';
    }
    WriteFileText(dir.File("config.ini"), text.str());

    auto config = std::make_shared<EmulatorConfig>();
    // InitSettings reads config.ini from the current directory. The folder stays current only
    // until in_dir goes out of scope at return.
    ScopedCurrentDir in_dir(dir.Path());
    config->InitSettings();
    return config;
}

int CountOf(const std::string& text, const std::string& part)
{
    int count = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

int ScreenShade(const PPU& ppu, int x, int y)
{
    // Each pixel is four bytes in blue, green, red, alpha order. Pixel (2, 1) starts at
    // (SCREEN_WIDTH + 2) * 4.
    const size_t offset = (static_cast<size_t>(y) * Emulator::SCREEN_WIDTH + x) * 4;
    for (int shade = 0; shade < 4; ++shade) {
        const rgb_tuple& colour = ppu.colours[shade];
        // The first matching shade wins, so when palette colours coincide the lower shade is
        // reported.
        if (ppu.screen_buffer[offset] == colour.blue && ppu.screen_buffer[offset + 1] == colour.green &&
            ppu.screen_buffer[offset + 2] == colour.red && ppu.screen_buffer[offset + 3] == 255) {
            return shade;
        }
    }
    return -1;
}

TestMachine::TestMachine(const SettingOverrides& overrides)
    : logger(std::make_shared<Logger>(dir.File(LOG_FILE_NAME))),
      config(MakeConfig(dir, overrides)),
      emulator(std::make_unique<Emulator>(logger, config))
{
}

TestMachine::~TestMachine() = default;

bool TestMachine::Load(const RomImage& rom, const std::string& file_name)
{
    return LoadFile(rom.WriteTo(dir.File(file_name)));
}

bool TestMachine::LoadFile(const std::string& path)
{
    // Re-initialising first puts the machine in its power-on state, so every load restarts it.
    emulator->InitComponents();
    return emulator->mmu->LoadROM(path);
}

void TestMachine::Steps(int steps)
{
    emulator->Debug_Step(serial, steps);
}

void TestMachine::Frames(int frames)
{
    for (int frame = 0; frame < frames; ++frame) {
        emulator->Update();
    }
}

bool TestMachine::RunTo(uint16_t address)
{
    for (int step = 0; step < MAX_STEPS; ++step) {
        // The address is checked before each step, so a machine already there returns true without
        // stepping. The check after the loop catches arrival on the last step.
        if (emulator->cpu->GetPC() == address) {
            return true;
        }
        Steps(1);
    }
    return emulator->cpu->GetPC() == address;
}

std::string TestMachine::Serial() const
{
    return {serial.begin(), serial.end()};
}

std::string TestMachine::LogText() const
{
    return ReadFileText(dir.File(LOG_FILE_NAME));
}
