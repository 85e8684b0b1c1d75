/*
 * Tests the settings reader, each test working in a fresh temporary folder made the current
 * directory, so InitSettings reads and writes "config.ini" there. Without a file, InitSettings
 * writes the defaults and returns true. With a file, it returns false, stores each line split at
 * its first '=', and leaves the file unchanged. A path that is no regular file, or a file over
 * MAX_FILE_SIZE, makes it throw std::runtime_error instead. GetValue, GetSwitch and GetInt then
 * read the stored text, and QuoteValue and ShortenValue shape values for messages.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "EmulatorConfig.h"
#include "NamedPipe.h"
#include "TempDir.h"

namespace {

// The exact bytes InitSettings writes when no file exists: keys in byte order (so "CPULogging"
// comes before "Color0", as 'P' sorts before 'o'), each line ended by CR LF.
const char* const DEFAULT_FILE =
    "BootROMPath=\r\n"
    "CPULogging=0\r\n"
    "Color0=E0.F8.D0\r\n"
    "Color1=88.C0.70\r\n"
    "Color2=34.68.56\r\n"
    "Color3=08.18.20\r\n"
    "InterruptLogging=0\r\n"
    "MMULogging=0\r\n"
    "PreviewBackground=0\r\n"
    "ScreenScaleFactor=3\r\n"
    "UseBootROM=0\r\n";

// Members are built in declaration order, so the folder exists before in_dir is given its path,
// and config is built only after that.
class ConfigTest : public testing::Test {
protected:
    TempDir dir;
    ScopedCurrentDir in_dir{dir.Path()};
    EmulatorConfig config;
};

TEST_F(ConfigTest, WithoutAFileTheDefaultsAreTakenAndWrittenInKeyOrder)
{
    EXPECT_TRUE(config.InitSettings());
    EXPECT_EQ(ReadFileText("config.ini"), DEFAULT_FILE);
    EXPECT_EQ(config.GetValue("ScreenScaleFactor"), "3");
    EXPECT_EQ(config.GetValue("Color2"), "34.68.56");
    EXPECT_EQ(config.GetValue("BootROMPath"), "");
    EXPECT_EQ(config.GetInt("PreviewBackground"), 0);
    EXPECT_FALSE(config.GetSwitch("UseBootROM"));
}

TEST_F(ConfigTest, TheWrittenDefaultsReadBackTheSame)
{
    ASSERT_TRUE(config.InitSettings());
    EmulatorConfig again;
    // The second reader finds the file the first one wrote, so it returns false, and every default
    // must read back as the same text.
    EXPECT_FALSE(again.InitSettings());
    for (const char* key : {"ScreenScaleFactor", "UseBootROM", "BootROMPath", "CPULogging", "MMULogging",
                            "InterruptLogging", "Color0", "Color1", "Color2", "Color3", "PreviewBackground"}) {
        EXPECT_EQ(again.GetValue(key), config.GetValue(key)) << key;
    }
}

// name becomes the GoogleTest case name; values lists only the keys checked after reading
// contents, and any other key goes unchecked.
struct FileCase {
    const char* name;
    const char* contents;
    std::map<std::string, std::string> values;
};

class ConfigFileTest : public ConfigTest, public testing::WithParamInterface<FileCase> {};

TEST_P(ConfigFileTest, ReadsEachLineByTheFirstEqualsSign)
{
    WriteFileText("config.ini", GetParam().contents);
    EXPECT_FALSE(config.InitSettings());
    for (const auto& [key, value] : GetParam().values) {
        EXPECT_EQ(config.GetValue(key), value) << "key '" << key << "'";
    }
}

// The cases trace the split at the first '=': "UseBootROM =1" stores "1" under "UseBootROM " with
// its blank, so "UseBootROM" reads empty. A line without '=' reads back its whole text under
// itself, and in "ValueWithEquals" only the first '=' splits.
INSTANTIATE_TEST_SUITE_P(
    Files, ConfigFileTest,
    testing::Values(
        FileCase{"LfLines", "UseBootROM=1\nColor0=01.02.03\n", {{"UseBootROM", "1"}, {"Color0", "01.02.03"}}},
        FileCase{"CrLfLines", "UseBootROM=1\r\nColor0=01.02.03\r\n", {{"UseBootROM", "1"}, {"Color0", "01.02.03"}}},
        FileCase{"LastLineWithoutEnd", "A=1\nB=2", {{"A", "1"}, {"B", "2"}}},
        FileCase{"ValueWithEquals", "BootROMPath=a=b.bin\n", {{"BootROMPath", "a=b.bin"}}},
        FileCase{"LastDuplicateWins", "ScreenScaleFactor=2\nScreenScaleFactor=4\n", {{"ScreenScaleFactor", "4"}}},
        FileCase{"BlankBeforeEqualsBelongsToTheKey", "UseBootROM =1\n", {{"UseBootROM", ""}, {"UseBootROM ", "1"}}},
        FileCase{"BlankAfterEqualsBelongsToTheValue", "UseBootROM= 1\n", {{"UseBootROM", " 1"}}},
        FileCase{"LineWithoutEquals", "justtext\n\n", {{"justtext", "justtext"}, {"", ""}}},
        FileCase{"EmptyValue", "BootROMPath=\n", {{"BootROMPath", ""}}},
        FileCase{"MissingKeysReadEmpty", "Color0=01.02.03\n", {{"ScreenScaleFactor", ""}, {"UseBootROM", ""}}},
        FileCase{"EmptyFile", "", {{"Color0", ""}}}),
    [](const testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// Reading a file that lacks keys adds no defaults: a missing key reads empty, and the file keeps
// the bytes it was written with.
TEST_F(ConfigTest, AnExistingFileIsNotCompletedOrRewritten)
{
    WriteFileText("config.ini", "Color0=01.02.03\n");
    EXPECT_FALSE(config.InitSettings());
    EXPECT_EQ(config.GetValue("ScreenScaleFactor"), "");
    EXPECT_EQ(config.GetValue("ScreenScaleFactor"), "");
    EXPECT_EQ(ReadFileText("config.ini"), "Color0=01.02.03\n");
}

// Why InitSettings refused the settings file, or "" when it read it.
std::string RefusalOf(EmulatorConfig& config)
{
    // Only std::runtime_error is caught, so any other exception leaves this function and fails the
    // test.
    try {
        config.InitSettings();
        return "";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

// Something at the name that is no file is left alone, and reading it never
// waits: a named pipe would hold an open up until something wrote to it.
TEST_F(ConfigTest, APathThatIsNoFileIsRefusedAndLeftAlone)
{
    std::filesystem::create_directory("folder");
    const NamedPipe pipe(dir.File("pipe"));
    const struct {
        const char* name;
        std::filesystem::file_type type;
    } others[] = {{"folder", std::filesystem::file_type::directory}, {"pipe", std::filesystem::file_type::fifo}};
    // Each other kind of file is moved to "config.ini" in turn and moved back afterwards, so every
    // pass starts from the same folder and the type check proves nothing replaced it.
    for (const auto& other : others) {
        SCOPED_TRACE(other.name);
        std::filesystem::rename(other.name, "config.ini");
        EXPECT_EQ(RefusalOf(config), "the settings file \"config.ini\" is not a regular file.");
        EXPECT_EQ(std::filesystem::status("config.ini").type(), other.type);
        std::filesystem::rename("config.ini", other.name);
    }
    EXPECT_FALSE(pipe.ReaderGotStuck());
}

// A settings file far larger than any real one is refused as one that cannot
// be read, and left as it is, instead of being read into memory whole: a
// sparse file of 64 GiB would end the start for want of memory.
TEST_F(ConfigTest, AFileFarLargerThanAnySettingsIsRefusedAndLeftAlone)
{
    // One byte over MAX_FILE_SIZE is the smallest size that must be refused; 64 << 30 is 64 GiB.
    // resize_file pads with zero bytes after the written line.
    const std::uintmax_t sizes[] = {EmulatorConfig::MAX_FILE_SIZE + 1, std::uintmax_t{64} << 30};
    for (const std::uintmax_t size : sizes) {
        SCOPED_TRACE(size);
        WriteFileText("config.ini", "ScreenScaleFactor=2\n");
        std::filesystem::resize_file("config.ini", size);
        EXPECT_EQ(RefusalOf(config), "the settings file \"config.ini\" cannot be read.");
        EXPECT_EQ(std::filesystem::file_size("config.ini"), size);
        // The first 20 bytes must still be the line written before resizing, which shows the file
        // was not rewritten; the value check after it shows nothing was read.
        std::ifstream file("config.ini", std::ios::binary);
        std::string start(20, '\0');
        file.read(start.data(), static_cast<std::streamsize>(start.size()));
        EXPECT_EQ(start, "ScreenScaleFactor=2\n");
        EXPECT_EQ(config.GetValue("ScreenScaleFactor"), "");
    }
}

TEST_F(ConfigTest, ALongValueStillReads)
{
    // The file is a little over 10 MiB, so it must be within MAX_FILE_SIZE for this read to
    // succeed.
    const std::string path(10 * 1024 * 1024, 'p');
    WriteFileText("config.ini", "BootROMPath=" + path + "\r\nScreenScaleFactor=2\r\n");

    EXPECT_FALSE(config.InitSettings());

    EXPECT_EQ(config.GetValue("BootROMPath"), path);
    EXPECT_EQ(config.GetInt("ScreenScaleFactor"), 2);
}

struct SwitchCase {
    const char* value;
    bool on;
};

class ConfigSwitchTest : public ConfigTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(ConfigSwitchTest, IsOnOnlyForExactlyOne)
{
    WriteFileText("config.ini", std::string("CPULogging=") + GetParam().value + "\n");
    config.InitSettings();
    EXPECT_EQ(config.GetSwitch("CPULogging"), GetParam().on) << "'" << GetParam().value << "'";
}

// A switch is on only for the exact text "1": a leading zero, a blank on either side, or "true"
// all leave it off.
INSTANTIATE_TEST_SUITE_P(Values, ConfigSwitchTest,
                         testing::Values(SwitchCase{"1", true}, SwitchCase{"0", false}, SwitchCase{"", false},
                                         SwitchCase{"01", false}, SwitchCase{"1 ", false},
                                         SwitchCase{" 1", false}, SwitchCase{"true", false}),
                         [](const testing::TestParamInfo<SwitchCase>& info) { return "Case" + std::to_string(info.index); });

struct IntCase {
    const char* value;
    int number;
};

class ConfigIntTest : public ConfigTest, public testing::WithParamInterface<IntCase> {};

TEST_P(ConfigIntTest, ReadsLikeStoi)
{
    WriteFileText("config.ini", std::string("ScreenScaleFactor=") + GetParam().value + "\n");
    config.InitSettings();
    EXPECT_EQ(config.GetInt("ScreenScaleFactor"), GetParam().number) << "'" << GetParam().value << "'";
}

// GetInt parses like std::stoi in base 10: leading blanks and a sign are taken, and parsing stops
// at the first non-digit, so "4x" gives 4 and "0x1" gives 0.
INSTANTIATE_TEST_SUITE_P(Values, ConfigIntTest,
                         testing::Values(IntCase{"3", 3}, IntCase{"4x", 4}, IntCase{" 2", 2}, IntCase{"-1", -1},
                                         IntCase{"+5", 5}, IntCase{"0x1", 0}),
                         [](const testing::TestParamInfo<IntCase>& info) { return "Case" + std::to_string(info.index); });

// std::stoi's errors reach the caller: "x3" has no leading digits, 99999999999 does not fit a
// 32-bit int, and a missing key reads as empty text, which has no digits.
TEST_F(ConfigTest, AnIntegerThatIsNotANumberRaises)
{
    WriteFileText("config.ini", "ScreenScaleFactor=x3\nPreviewBackground=99999999999\n");
    config.InitSettings();
    EXPECT_THROW(config.GetInt("ScreenScaleFactor"), std::invalid_argument);
    EXPECT_THROW(config.GetInt("PreviewBackground"), std::out_of_range);
    EXPECT_THROW(config.GetInt("Missing"), std::invalid_argument);
}

// Both helpers count UTF-8 characters, not bytes: they keep the first 64 characters and add the
// total count. QuoteValue puts the note after the closing quote, and ShortenValue adds the same
// note without quotes.
TEST(ConfigValueInMessages, LongValuesAreCutAfterSixtyFourCharactersWithTheirLength)
{
    const std::string sixty_four(64, '7');
    // "é" is two bytes and one character; a cut never splits it.
    std::string accented;
    // 70 "é" are 140 bytes; the expected head keeps 64 of them, 128 bytes, so the cut falls
    // between characters and the count says 70.
    for (int i = 0; i < 70; ++i) {
        accented += "\xC3\xA9";
    }
    std::string accented_head;
    for (int i = 0; i < 64; ++i) {
        accented_head += "\xC3\xA9";
    }
    const struct {
        std::string value;
        std::string quoted;
        std::string shortened;
    } cases[] = {
        {"", "\"\"", ""},
        {"abc", "\"abc\"", "abc"},
        {sixty_four, '"' + sixty_four + '"', sixty_four},
        {sixty_four + "8", '"' + sixty_four + "\"... (cut; the value has 65 characters)",
         sixty_four + "... (cut; the value has 65 characters)"},
        {accented, '"' + accented_head + "\"... (cut; the value has 70 characters)",
         accented_head + "... (cut; the value has 70 characters)"},
        {std::string(10 * 1024 * 1024, '3'), '"' + std::string(64, '3') + "\"... (cut; the value has 10485760 characters)",
         std::string(64, '3') + "... (cut; the value has 10485760 characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(EmulatorConfig::QuoteValue(c.value), c.quoted);
        EXPECT_EQ(EmulatorConfig::ShortenValue(c.value), c.shortened);
    }
}

}
