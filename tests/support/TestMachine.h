#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Emulator.h"
#include "EmulatorConfig.h"
#include "Logger.h"
#include "PPU.h"
#include "RomImage.h"
#include "TempDir.h"

// Settings that differ from the defaults, by key.
using SettingOverrides = std::map<std::string, std::string>;

// Writes "config.ini" into a folder, with the default settings changed by the
// overrides, and reads it back the way the program does at start-up.
std::shared_ptr<EmulatorConfig> MakeConfig(const TempDir& dir, const SettingOverrides& overrides = {});

// How many times a part occurs in a text (such as a log line in the log).
int CountOf(const std::string& text, const std::string& part);

// The shade (0 to 3) of game pixel (x, y) in the screen buffer of a PPU
// without the background preview, found among its four colours; -1 for a
// pixel in none of them.
int ScreenShade(const PPU& ppu, int x, int y);

// A whole emulator run headless in a temporary folder: its own settings, its
// log file and ROM files there, and the serial output of the program.
class TestMachine {
public:
    // The most steps a test waits through for the program, in RunTo among
    // others. Each step takes at least one machine cycle: four frames or more.
    static constexpr int MAX_STEPS = Emulator::FRAME_CYCLES;

    explicit TestMachine(const SettingOverrides& overrides = {});
    ~TestMachine();
    TestMachine(const TestMachine&) = delete;
    TestMachine& operator=(const TestMachine&) = delete;

    // Writes the image into the folder under the name, puts the machine into
    // its power-on state and loads the ROM, as the front-end does.
    bool Load(const RomImage& rom, const std::string& file_name = "test.gb");
    bool LoadFile(const std::string& path);

    void Steps(int steps);
    void Frames(int frames);
    // Steps until the program counter is at the address, at most MAX_STEPS
    // steps; false when it never got there.
    bool RunTo(uint16_t address);
    // Everything the program sent through the serial port so far.
    std::string Serial() const;
    std::string LogText() const;

    TempDir dir;
    std::shared_ptr<Logger> logger;
    std::shared_ptr<EmulatorConfig> config;
    std::unique_ptr<Emulator> emulator;

private:
    std::vector<char> serial;
};
