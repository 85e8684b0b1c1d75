// The front-end object on its own: the key map and the screenshot files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "FileSizeLimit.h"
#include "FrontendHarness.h"
#include "MemoryController.h"
#include "PPU.h"

namespace {

namespace fs = std::filesystem;

// The joypad register: ButtonLines writes a group's select bits to it and reads that group's four
// button lines back from its low half.
constexpr uint16_t P1 = 0xFF00;
constexpr uint8_t SELECT_DIRECTIONS = 0x20;
constexpr uint8_t SELECT_ACTIONS = 0x10;

// The front-end object with settings read from "config.ini" in the current
// directory, written with the overrides.
std::unique_ptr<GameBoyWindows> MakeFrontEnd(const TempDir& dir, const std::map<std::string, std::string>& overrides)
{
    // The scenario's child has already changed into dir, so the "config.ini" written here is the
    // one InitSettings reads from the current directory.
    WriteSettings(dir, overrides);
    auto settings = std::make_shared<EmulatorConfig>();
    settings->InitSettings();
    // logger is the shared log that RunChild made fresh for this child.
    return std::make_unique<GameBoyWindows>(logger, settings);
}

// The joypad lines of one group as the program reads them: bit n is 0 while
// button n of the group is held.
uint8_t ButtonLines(GameBoyWindows& gb, uint8_t group)
{
    gb.emulator->mmu->WriteByte(P1, group);
    // Only the low four bits are the lines; the upper bits are masked off.
    return gb.emulator->mmu->ReadByte(P1) & 0x0F;
}

TEST(FrontendObject, KeysPressAndReleaseTheirButtons)
{
    struct Key {
        WPARAM code;
        uint8_t group;
        uint8_t line;
    };
    const Key keys[] = {
        {VK_RIGHT, SELECT_DIRECTIONS, 0}, {VK_LEFT, SELECT_DIRECTIONS, 1}, {VK_UP, SELECT_DIRECTIONS, 2},
        {VK_DOWN, SELECT_DIRECTIONS, 3},  {'A', SELECT_ACTIONS, 0},        {'S', SELECT_ACTIONS, 1},
        {VK_SPACE, SELECT_ACTIONS, 2},    {VK_RETURN, SELECT_ACTIONS, 3},
    };
    TempDir dir;
    RunScenario(dir, [&] {
        auto gb = MakeFrontEnd(dir, {});
        for (const Key& key : keys) {
            SCOPED_TRACE(testing::Message() << "key 0x" << std::hex << key.code);
            gb->HandleKeyDown(key.code);
            EXPECT_EQ(ButtonLines(*gb, key.group), 0x0F & ~(1 << key.line));
            // A second key-down with no key-up between must leave the button held, and the one
            // key-up after it must release it.
            gb->HandleKeyDown(key.code); // auto-repeat
            EXPECT_EQ(ButtonLines(*gb, key.group), 0x0F & ~(1 << key.line));
            gb->HandleKeyUp(key.code);
            EXPECT_EQ(ButtonLines(*gb, key.group), 0x0F);
        }
        // None of these keys is mapped: 'B', lowercase 'a' (only 'A' is), Shift, Escape and 0x10D,
        // which lies outside the byte range. Each leaves both groups at 0x0F, and none is released
        // afterwards, so a wrongly mapped key would also show in the checks of the keys that
        // follow it.
        for (WPARAM other : {WPARAM{'B'}, WPARAM{'a'}, WPARAM{VK_SHIFT}, WPARAM{VK_ESCAPE}, WPARAM{0x10D}}) {
            gb->HandleKeyDown(other);
            EXPECT_EQ(ButtonLines(*gb, SELECT_DIRECTIONS), 0x0F) << other;
            EXPECT_EQ(ButtonLines(*gb, SELECT_ACTIONS), 0x0F) << other;
        }
    });
}

struct Bmp {
    std::vector<unsigned char> bytes;

    uint32_t U32(size_t at) const
    {
        // U32 copies the bytes in host order, which matches the file's little-endian fields only
        // on a little-endian host; U16 assembles its two bytes little-endian on any host.
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    }
    uint16_t U16(size_t at) const { return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8); }
};

fs::path BesideExecutable(const std::string& name)
{
    // Screenshots are looked for beside the running test executable, not in dir, so every case
    // removes its file before the next one runs.
    return fs::read_symlink("/proc/self/exe").parent_path() / name;
}

// A screen buffer in which every byte tells its pixel apart, alpha 255.
void FillPattern(std::vector<uint8_t>& pixels)
{
    for (size_t i = 0; i < pixels.size(); ++i) {
        // Byte i holds (i / 4 * 7 + i % 4) & 0xFF, and every fourth byte holds 255: pixel 0 is 0,
        // 1, 2, 255 and pixel 1 is 7, 8, 9, 255.
        pixels[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>((i / 4 * 7 + i % 4) & 0xFF);
    }
}

TEST(FrontendObject, ScreenshotsAreScaledBottomUpBmpFiles)
{
    struct Case {
        std::string scale;
        std::string preview;
        int32_t width;
        int32_t height;
    };
    // With PreviewBackground on, the expected picture is 208 x 192 before scaling, so scale 2
    // gives 416 x 384.
    const Case cases[] = {{"1", "0", 160, 144}, {"3", "0", 480, 432}, {"2", "1", 416, 384}};
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + c.scale + " preview " + c.preview);
        TempDir dir;
        RunScenario(dir, [&] {
            auto gb = MakeFrontEnd(dir, {{"ScreenScaleFactor", c.scale}, {"PreviewBackground", c.preview}});
            std::vector<uint8_t>& pixels = gb->emulator->ppu->screen_buffer;
            FillPattern(pixels);
            gb->CaptureScreen();
            ASSERT_EQ(gb->screenshot_count, 1);
            const fs::path file = BesideExecutable("screenshot0.bmp");
            const Bmp bmp{ReadFileBytes(file.string())};
            fs::remove(file);
            // At scale 1 this is 160 * 144 * 4 = 92160 bytes, after a 54-byte header.
            const uint32_t image_size = static_cast<uint32_t>(c.width * c.height * 4);
            ASSERT_EQ(bmp.bytes.size(), 54 + image_size);
            EXPECT_EQ(bmp.bytes[0], 'B');
            EXPECT_EQ(bmp.bytes[1], 'M');
            EXPECT_EQ(bmp.U32(2), 54 + image_size);
            EXPECT_EQ(bmp.U32(6), 0u);
            // The 54 bytes are a 14-byte file header and a 40-byte info header; a positive height
            // at offset 22 marks the rows as stored bottom-up, and offsets 38 to 53 (resolution
            // and palette counts) must all be zero.
            EXPECT_EQ(bmp.U32(10), 54u);
            EXPECT_EQ(bmp.U32(14), 40u);
            EXPECT_EQ(bmp.U32(18), static_cast<uint32_t>(c.width));
            EXPECT_EQ(bmp.U32(22), static_cast<uint32_t>(c.height));
            EXPECT_EQ(bmp.U16(26), 1);
            EXPECT_EQ(bmp.U16(28), 32);
            EXPECT_EQ(bmp.U32(30), 0u);
            EXPECT_EQ(bmp.U32(34), image_size);
            for (size_t at = 38; at < 54; at += 4) {
                EXPECT_EQ(bmp.U32(at), 0u) << at;
            }
            const int scale = std::stoi(c.scale);
            const int source_width = c.width / scale;
            int mismatches = 0;
            for (int row = 0; row < c.height; ++row) { // counted from the top of the picture
                const size_t stored = static_cast<size_t>(c.height - 1 - row);
                for (int column = 0; column < c.width; ++column) {
                    // Each pixel of the picture repeats the source pixel at (row / scale, column /
                    // scale): at scale 3, row 0 column 4 comes from source bytes 4 to 7 and is
                    // stored in row 431.
                    const size_t source = (static_cast<size_t>(row / scale) * source_width + column / scale) * 4;
                    const size_t target = 54 + (stored * c.width + column) * 4;
                    mismatches += std::memcmp(&pixels[source], &bmp.bytes[target], 4) != 0 ? 1 : 0;
                }
            }
            // The pixels that differ are counted, so a wrong picture gives one failure rather than
            // thousands.
            EXPECT_EQ(mismatches, 0);
            EXPECT_NE(LogLineIndex("[INFO   ] [Emulator::CaptureScreen] Screenshot saved (file=screenshot0.bmp)"), -1);
        });
    }
}

TEST(FrontendObject, FailedScreenshotKeepsItsNumberAndLeavesNoFile)
{
    TempDir dir;
    RunScenario(dir, [&] {
        auto gb = MakeFrontEnd(dir, {{"ScreenScaleFactor", "1"}});
        FillPattern(gb->emulator->ppu->screen_buffer);
        const fs::path first = BesideExecutable("screenshot0.bmp");
        const fs::path second = BesideExecutable("screenshot1.bmp");
        gb->CaptureScreen();
        EXPECT_TRUE(fs::is_regular_file(first));

        // The file cannot be created: a folder has its name.
        fs::create_directory(second);
        gb->CaptureScreen();
        fs::remove(second);
        // A failed attempt leaves the count at 1, so the next attempt aims at screenshot1.bmp
        // again.
        EXPECT_EQ(gb->screenshot_count, 1);
        EXPECT_EQ(LogLinesWith("[WARNING] [Emulator::CaptureScreen] Unable to save a screenshot"), 1);

        // A link to a device has its name: no file, so it is left as it is.
        fs::create_symlink("/dev/full", second);
        gb->CaptureScreen();
        EXPECT_TRUE(fs::is_symlink(second));
        fs::remove(second);
        EXPECT_EQ(gb->screenshot_count, 1);
        EXPECT_EQ(LogLinesWith("[WARNING] [Emulator::CaptureScreen] Unable to save a screenshot"), 2);

        // The file is created but cannot be written whole: the disk is full.
        {
            const FileSizeLimit limit(1000);
            // The limit holds only inside this block, so the capture after it writes normally.
            gb->CaptureScreen();
        }
        // symlink_status also catches a link that is left behind.
        EXPECT_FALSE(fs::exists(fs::symlink_status(second))) << "the partial file is removed";
        EXPECT_EQ(gb->screenshot_count, 1);
        EXPECT_EQ(LogLinesWith("[WARNING] [Emulator::CaptureScreen] Unable to save a screenshot"), 3);

        gb->CaptureScreen();
        // The first capture that succeeds after the three failures takes number 1, and no
        // screenshot2.bmp appears.
        EXPECT_EQ(gb->screenshot_count, 2);
        EXPECT_EQ(fs::file_size(second), 54u + 160 * 144 * 4);
        EXPECT_FALSE(fs::exists(BesideExecutable("screenshot2.bmp")));
        fs::remove(first);
        fs::remove(second);
    });
}

TEST(FrontendObject, ScreenshotScalesOutsideTheBmpLimitsAreRefused)
{
    struct Case {
        std::string scale;
        std::string preview;
    };
    // The scales 0 and -1 are below 1. At 160 x 144 and scale 153, or 208 x 192 and scale 116, the
    // image takes more than 2^31 - 1 bytes (2157373440 and 2149515264), while at 152 or 115 it
    // still fits.
    const Case cases[] = {{"0", "0"}, {"-1", "0"}, {"153", "0"}, {"116", "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + c.scale + " preview " + c.preview);
        TempDir dir;
        RunScenario(dir, [&] {
            auto gb = MakeFrontEnd(dir, {{"ScreenScaleFactor", c.scale}, {"PreviewBackground", c.preview}});
            gb->CaptureScreen();
            EXPECT_EQ(gb->screenshot_count, 0);
            EXPECT_EQ(LogLinesWith("[WARNING] [Emulator::CaptureScreen] Unable to save a screenshot"), 1);
            EXPECT_FALSE(fs::exists(BesideExecutable("screenshot0.bmp")));
        });
    }
}

} // namespace
