/*
 * Tests Cartridge by writing made-up ROM images into a temporary folder, building a Cartridge on
 * each with a Logger whose message-box hook records into a list, and checking the loaded flag, the
 * header fields, the log file's lines and the recorded boxes. The fixture gives each test a fresh
 * folder and logger. Loops over cases either make their own TempDir and logger per case or call
 * SetUp again, so each case is checked against its own output. Battery tests write 0x0A to address
 * 0x0000, the MBC1 RAM-enable value, before touching 0xA000-0xBFFF, then look for the .sav file
 * the cartridge writes beside the image.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "Cartridge.h"
#include "Logger.h"
#include "NamedPipe.h"
#include "TempDir.h"

namespace {

// Header offsets in the image. The title starts at 0x134, and the checksum covers everything from
// there up to the byte before CHECKSUM_AT.
constexpr std::size_t TITLE_AT = 0x134;
constexpr std::size_t TYPE_AT = 0x147;
constexpr std::size_t ROM_SIZE_AT = 0x148;
constexpr std::size_t RAM_SIZE_AT = 0x149;
constexpr std::size_t CHECKSUM_AT = 0x14D;
// One byte more than a battery file may hold (8 MiB): such a file is not read.
constexpr std::uintmax_t LARGER_THAN_ANY_SAVE = 8 * 1024 * 1024 + 1;

using Image = std::vector<unsigned char>;

// Starts at zero and subtracts each byte plus one over 0x134 to 0x14C, wrapping to 8 bits. For an
// all-zero header that is 25 subtractions of 1, so 256 - 25 = 231 = 0xE7, the value
// ChecksumOfAnAllZeroHeaderIsE7 relies on.
uint8_t HeaderChecksum(const Image& image)
{
    uint8_t value = 0;
    for (std::size_t offset = TITLE_AT; offset < CHECKSUM_AT; ++offset) {
        // The sum is done in int; the cast brings it back modulo 256, so a negative result wraps
        // (0 - 0 - 1 becomes 0xFF).
        value = static_cast<uint8_t>(value - image[offset] - 1);
    }
    return value;
}

// A 32 KiB image, every byte distinct from its neighbours, with a header that
// holds the given fields and a matching checksum.
Image MakeRom(const std::string& title, uint8_t type, uint8_t rom_size = 0, uint8_t ram_size = 0)
{
    // Bytes step by 7 modulo 256, so neighbours never match. Byte 0 is 0x03 and byte 1 is 0x0A,
    // the value LinkToAnImageLoadsTheImage reads at address 0.
    Image image(0x8000);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    // Zeroes the whole checksummed range first, so a short title is zero-padded and the header
    // bytes not set below read as zero.
    std::fill(image.begin() + TITLE_AT, image.begin() + CHECKSUM_AT, 0x00);
    std::copy(title.begin(), title.end(), image.begin() + TITLE_AT);
    image[TYPE_AT] = type;
    image[ROM_SIZE_AT] = rom_size;
    image[RAM_SIZE_AT] = ram_size;
    // The checksum is computed last because it covers the type and size codes written just above.
    image[CHECKSUM_AT] = HeaderChecksum(image);
    return image;
}

// Boxes the logger would have shown, in order. RecordBox is a free function with no access to the
// fixture, so the record lives here and SetUp clears it.
std::vector<std::pair<Severity, std::string>> shown_boxes;

void RecordBox(Severity severity, const char* message)
{
    shown_boxes.emplace_back(severity, message);
}

// Expected log-line prefix: the severity is padded to seven characters inside brackets, followed
// by the logging method's name.
std::string Info(const std::string& message)
{
    return "[INFO   ] [Cartridge::ParseHeader] " + message;
}

std::string Warning(const std::string& message)
{
    return "[WARNING] [Cartridge::ParseHeader] " + message;
}

// The last line logged when construction refuses a cartridge type. NamesOrFlagsEachHeaderCode
// checks that the log ends with it exactly when the cartridge is not loaded.
const std::string STOP_LINE =
    "[WARNING] [Cartridge::Cartridge] This cartridge type is possibly unknown or not yet supported. Stopping.";

class CartridgeTest : public ::testing::Test {
protected:
    // Runs before each test. Path tests also call it directly between cases to get an empty box
    // list and a new logger.
    void SetUp() override
    {
        shown_boxes.clear();
        // The log goes into the temp folder so that LogLines can read it back.
        logger = std::make_shared<Logger>(dir.File("log.txt"));
        logger->SetDoMessageBox(RecordBox);
    }

    // Creates any parent folders first, so names like "my.gbroms/alpha.gb" can be written.
    std::string WriteRom(const std::string& name, const Image& image)
    {
        const std::string path = dir.File(name);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileBytes(path, image);
        return path;
    }

    // The lines logged since the logger's own first line.
    std::vector<std::string> LogLines()
    {
        std::istringstream text(ReadFileText(dir.File("log.txt")));
        std::vector<std::string> lines;
        std::string line;
        // Drops the first line, which is written by the logger itself rather than by the
        // cartridge.
        std::getline(text, line);
        while (std::getline(text, line)) {
            lines.push_back(line);
        }
        return lines;
    }

    TempDir dir;
    std::shared_ptr<Logger> logger;
};

// Type 0x03 with ROM code 1 and RAM code 2 gives 64 KByte and 8 KB. The log must hold exactly
// these six lines in this order, and a valid cartridge shows no box.
TEST_F(CartridgeTest, LogsEveryHeaderFieldInOrderForAValidCartridge)
{
    const std::string path = WriteRom("tetris.gb", MakeRom("TETRIS", 0x03, 0x01, 0x02));

    Cartridge cartridge(path, logger);

    EXPECT_TRUE(cartridge.loaded);
    ASSERT_NE(cartridge.rom, nullptr);
    EXPECT_EQ(cartridge.GetTitle(), "TETRIS");
    EXPECT_TRUE(cartridge.checksum_ok);
    const std::vector<std::string> expected = {
        Info("Opened " + path),
        Info("title: TETRIS"),
        Info("cartridge type: MBC1+RAM+BATTERY"),
        Info("ROM size: 64 KByte"),
        Info("RAM size: 8 KB"),
        Info("Checksum okay"),
    };
    EXPECT_EQ(LogLines(), expected);
    EXPECT_TRUE(shown_boxes.empty());
}

// One header-code case: the line that must appear somewhere in the log, and whether the cartridge
// keeps a ROM.
struct CodeCase {
    const char* name;
    uint8_t type;
    uint8_t rom_size;
    uint8_t ram_size;
    std::string expected_line;
    bool loaded;
};

// Each case gets its own folder and logger, so its log holds only that case's lines and STOP_LINE
// can be checked at the end.
TEST_F(CartridgeTest, NamesOrFlagsEachHeaderCode)
{
    const CodeCase cases[] = {
        {"rom-only", 0x00, 0x00, 0x00, Info("cartridge type: ROM ONLY"), true},
        {"mbc1", 0x01, 0x06, 0x00, Info("ROM size: 2 MByte"), true},
        {"mbc1-ram", 0x02, 0x00, 0x03, Info("cartridge type: MBC1+RAM"), true},
        {"mbc2 named but unsupported", 0x05, 0x00, 0x00, Info("cartridge type: MBC2"), false},
        {"mbc2 battery", 0x06, 0x00, 0x00, Info("cartridge type: MBC2+RAM+BATTERY"), false},
        {"type without a row", 0x04, 0x00, 0x00, Warning("Unknown cartridge type (04)"), false},
        {"type FF", 0xFF, 0x00, 0x00, Warning("Unknown cartridge type (FF)"), false},
        {"unknown ROM size still loads", 0x01, 0x52, 0x00, Warning("Unknown cartridge ROM size (52)"), true},
        {"RAM code 1", 0x00, 0x00, 0x01, Info("RAM size: - (Unused)"), true},
        {"RAM code 5", 0x00, 0x00, 0x05, Info("RAM size: 64 KB"), true},
        {"unknown RAM size", 0x00, 0x00, 0x07, Warning("Unknown cartridge RAM size (07)"), true},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir case_dir;
        auto case_logger = std::make_shared<Logger>(case_dir.File("log.txt"));
        const std::string path = case_dir.File("case.gb");
        WriteFileBytes(path, MakeRom("CODES", c.type, c.rom_size, c.ram_size));

        Cartridge cartridge(path, case_logger);

        const std::string log = ReadFileText(case_dir.File("log.txt"));
        EXPECT_NE(log.find(c.expected_line + "\n"), std::string::npos) << log;
        EXPECT_EQ(cartridge.loaded, c.loaded);
        EXPECT_EQ(cartridge.rom != nullptr, c.loaded);
        // The size check keeps the start position from going below zero, where compare would throw
        // instead of returning a mismatch.
        const bool stopped = log.size() >= STOP_LINE.size() + 1
            && log.compare(log.size() - STOP_LINE.size() - 1, STOP_LINE.size(), STOP_LINE) == 0;
        EXPECT_EQ(stopped, !c.loaded) << log;
    }
}

// Type 0x04 is refused. Both warnings appear as boxes in this order, and SaveRAM still reports
// success while writing no file.
TEST_F(CartridgeTest, UnsupportedTypeShowsItsWarningsAndSavesNothing)
{
    const std::string path = WriteRom("mbc2.gb", MakeRom("X", 0x04));

    Cartridge cartridge(path, logger);

    const std::vector<std::pair<Severity, std::string>> expected = {
        {Severity::Warning, "Unknown cartridge type (04)"},
        {Severity::Warning, "This cartridge type is possibly unknown or not yet supported. Stopping."},
    };
    EXPECT_EQ(shown_boxes, expected);
    EXPECT_TRUE(cartridge.SaveRAM());
    EXPECT_FALSE(std::filesystem::exists(dir.File("mbc2.sav")));
}

// The title stops at the first zero byte or after sixteen bytes (the seventeenth, 'Q', is
// dropped). A leading zero gives an empty title, and bytes above 0x7F pass through as given.
TEST_F(CartridgeTest, TitleTakesBytesUpToTheFirstZeroOrSixteen)
{
    const struct {
        std::string bytes;
        std::string title;
    } cases[] = {
        {std::string("ABCDE\0\0\0", 8), "ABCDE"},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOP"},
        {std::string("\0ABC", 4), ""},
        {"MY GAME  \xC3\xA9", "MY GAME  \xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Image image = MakeRom("", 0x00);
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + TITLE_AT);
        TempDir case_dir;
        const std::string path = case_dir.File("title.gb");
        WriteFileBytes(path, image);
        auto case_logger = std::make_shared<Logger>(case_dir.File("log.txt"));

        Cartridge cartridge(path, case_logger);

        EXPECT_EQ(cartridge.GetTitle(), c.title);
        EXPECT_NE(ReadFileText(case_dir.File("log.txt")).find(Info("title: " + c.title) + "\n"),
                  std::string::npos);
    }
}

// In an all-zero image the type is ROM ONLY, so it loads either way. Only the stored checksum
// decides the verdict, which is the last log line, plus one box when it fails.
TEST_F(CartridgeTest, ChecksumOfAnAllZeroHeaderIsE7)
{
    for (const uint8_t stored : {uint8_t{0xE7}, uint8_t{0xE6}}) {
        SCOPED_TRACE(static_cast<int>(stored));
        // The fixture's logger and box list are shared by both rounds; clearing the boxes here
        // keeps the count per round, and back() reads only the latest verdict.
        shown_boxes.clear();
        Image image(0x8000, 0x00);
        image[CHECKSUM_AT] = stored;
        const std::string path = WriteRom("zero.gb", image);

        Cartridge cartridge(path, logger);

        EXPECT_EQ(cartridge.checksum_ok, stored == 0xE7);
        EXPECT_TRUE(cartridge.loaded);
        const std::string verdict
            = stored == 0xE7 ? Info("Checksum okay") : Warning("Checksum verification failed");
        EXPECT_EQ(LogLines().back(), verdict);
        EXPECT_EQ(shown_boxes.size(), stored == 0xE7 ? 0u : 1u);
    }
}

// Flipping bits just outside the range (0x133, 0x14E) leaves the checksum valid; any flip from
// 0x134 through 0x14C breaks it.
TEST_F(CartridgeTest, ChecksumCoversExactlyTitleToByte14C)
{
    const struct {
        std::size_t offset;
        bool still_ok;
    } cases[] = {{0x133, true}, {0x134, false}, {0x144, false}, {0x14C, false}, {0x14E, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        Image image = MakeRom("SUM", 0x00);
        image[c.offset] ^= 0x5A;
        const std::string path = WriteRom("sum.gb", image);

        Cartridge cartridge(path, logger);

        EXPECT_EQ(cartridge.checksum_ok, c.still_ok);
    }
}

TEST_F(CartridgeTest, MissingFileLogsAnErrorAndThrows)
{
    const std::string path = dir.File("absent.gb");

    try {
        Cartridge cartridge(path, logger);
        FAIL() << "no exception";
    } catch (const std::system_error& error) {
        // rfind with a start position of 0 tests for a prefix: the message must begin with "failed
        // to open" and the path, with ENOENT as the error code.
        EXPECT_EQ(std::string(error.what()).rfind("failed to open " + path, 0), 0u) << error.what();
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    const std::vector<std::string> expected = {"[ERROR  ] [Cartridge::ParseHeader] Unable to open " + path};
    EXPECT_EQ(LogLines(), expected);
    ASSERT_EQ(shown_boxes.size(), 1u);
    EXPECT_EQ(shown_boxes[0].first, Severity::Error);
}

// A 0x140-byte file ends before the type and size bytes, which then read as zero, so it loads as
// ROM ONLY. ROM reads past the file's end return 0xFF.
TEST_F(CartridgeTest, HeaderBytesBeyondAShortFileCountAsZero)
{
    Image image(0x140, 0x11);
    const std::string title = "SHORT";
    std::copy(title.begin(), title.end(), image.begin() + TITLE_AT);
    image[TITLE_AT + title.size()] = 0x00;
    const std::string path = WriteRom("short.gb", image);

    Cartridge cartridge(path, logger);

    EXPECT_EQ(cartridge.GetTitle(), "SHORT");
    EXPECT_EQ(cartridge.type_code, 0x00);
    EXPECT_EQ(cartridge.rom_size_code, 0x00);
    EXPECT_EQ(cartridge.ram_size_code, 0x00);
    ASSERT_TRUE(cartridge.loaded);
    EXPECT_EQ(cartridge.rom->ReadByte(0x013F), 0x11);
    EXPECT_EQ(cartridge.rom->ReadByte(0x0140), 0xFF);
    EXPECT_EQ(cartridge.rom->ReadByte(0x7FFF), 0xFF);
}

// A pipe, a folder, an empty file and an unreadable file are each refused with a runtime_error,
// one Warning box and one log line. The pipe's reader must not be left blocked in open or read.
TEST_F(CartridgeTest, PathThatHoldsNoImageIsRefusedWithAWarningAndNeverBlocks)
{
    const NamedPipe pipe(dir.File("pipe.gb"));
    const std::string folder = dir.File("folder.gb");
    std::filesystem::create_directory(folder);
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {pipe.Path(), "is not a regular file"},
        {folder, "is not a regular file"},
        {WriteRom("empty.gb", {}), "is empty"},
        // Names a regular file, but reading its start fails.
        {"/proc/self/mem", "cannot be read: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh box list and logger per case, so each case must show exactly one box and one log
        // line.
        SetUp();

        EXPECT_THROW(Cartridge(c.path, logger), std::runtime_error);

        const std::string message = "The ROM image " + c.path + " " + c.reason;
        ASSERT_EQ(shown_boxes.size(), 1u);
        EXPECT_EQ(shown_boxes[0].first, Severity::Warning);
        EXPECT_EQ(shown_boxes[0].second.rfind(message, 0), 0u) << shown_boxes[0].second;
        const std::vector<std::string> lines = LogLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind(Warning(message), 0), 0u) << lines[0];
    }
    EXPECT_FALSE(pipe.ReaderGotStuck());
}

// A symbolic link is followed: the title and byte 0 (0x03 from MakeRom's fill) come from the
// target image.
TEST_F(CartridgeTest, LinkToAnImageLoadsTheImage)
{
    const std::string target = WriteRom("roms/real.gb", MakeRom("LINKED", 0x00));
    const std::string link = dir.File("link.gb");
    std::filesystem::create_symlink(target, link);

    Cartridge cartridge(link, logger);

    EXPECT_EQ(cartridge.GetTitle(), "LINKED");
    ASSERT_TRUE(cartridge.loaded);
    EXPECT_EQ(cartridge.rom->ReadByte(0x0000), 0x03);
}

// A 0x150-byte MBC1 image still loads. Reads past its end, including the switchable bank at
// 0x4000, return 0xFF.
TEST_F(CartridgeTest, ShortMbc1ImageReadsFFBeyondItsEnd)
{
    Image image(0x150, 0x00);
    image[TYPE_AT] = 0x01;
    const std::string path = WriteRom("tiny.gb", image);

    Cartridge cartridge(path, logger);

    ASSERT_TRUE(cartridge.loaded);
    EXPECT_EQ(cartridge.rom->ReadByte(0x0147), 0x01);
    EXPECT_EQ(cartridge.rom->ReadByte(0x0150), 0xFF);
    EXPECT_EQ(cartridge.rom->ReadByte(0x4000), 0xFF);
}

// On ROM ONLY, writes to 0x0000-0x7FFF leave every byte as in the image. RAM reads give 0xFF after
// writes, and SaveRAM succeeds without creating a file.
TEST_F(CartridgeTest, RomOnlyMapsTheImageStraightAndHasNoRam)
{
    const Image image = MakeRom("PLAIN", 0x00);
    const std::string path = WriteRom("plain.gb", image);
    Cartridge cartridge(path, logger);
    ASSERT_TRUE(cartridge.loaded);
    CartridgeROMBase& rom = *cartridge.rom;

    for (const uint16_t address : {0x0000, 0x0147, 0x4000, 0x7FFF}) {
        rom.WriteByte(address, 0x03);
    }
    for (const uint16_t address : {0xA000, 0xB123, 0xBFFF}) {
        rom.RamWriteByte(address, 0x00);
    }

    for (const uint16_t address : {0x0000, 0x3FFF, 0x4000, 0x7FFF}) {
        EXPECT_EQ(rom.ReadByte(address), image[address]) << address;
    }
    for (const uint16_t address : {0xA000, 0xB123, 0xBFFF}) {
        EXPECT_EQ(rom.RamReadByte(address), 0xFF) << address;
    }
    EXPECT_TRUE(cartridge.SaveRAM());
    EXPECT_FALSE(std::filesystem::exists(dir.File("plain.sav")));
}

// The stem is cut at the first ".gb" in the file name, which also matches ".gbc", but never in a
// folder name. The match is case-sensitive, so "LOUD.GB" gets ".sav" appended. A name with no
// match also gets ".sav" appended.
TEST_F(CartridgeTest, BatteryFileIsNamedFromTheFileNameBeforeItsFirstDotGb)
{
    const struct {
        std::string rom;
        std::string battery;
    } cases[] = {
        {"game.gb", "game.sav"},
        {"color.gbc", "color.sav"},
        {"a.gb/b.gb", "a.gb/b.sav"},
        {"my.gbroms/other.bin", "my.gbroms/other.bin.sav"},
        {"LOUD.GB", "LOUD.GB.sav"},
        {"other.bin", "other.bin.sav"},
        {"back\\slash.gbc", "back\\slash.sav"}, // a backslash belongs to a file name here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom);
        const std::string path = WriteRom(c.rom, MakeRom("STEM", 0x03, 0x00, 0x01));
        Cartridge cartridge(path, logger);

        EXPECT_TRUE(cartridge.SaveRAM());

        // With RAM code 1 the battery file is 0x800 bytes.
        EXPECT_EQ(ReadFileBytes(dir.File(c.battery)).size(), 0x800u);
        EXPECT_EQ(FilesIn(dir.Path(), ".sav"), std::vector<std::string>{c.battery});
        // Removed before the next case so that FilesIn finds only that case's file.
        std::filesystem::remove(dir.File(c.battery));
    }
}

// A ".gb" in a folder's name once cut the battery file's name there, so that
// every game in the folder shared one save beside it.
TEST_F(CartridgeTest, GamesInAFolderNamedWithDotGbSaveApart)
{
    // Two games in one folder with different RAM bytes. Each must read back its own value, and no
    // shared "my.sav" may appear beside the folder.
    const std::pair<std::string, uint8_t> games[] = {{"alpha", 0xA1}, {"beta", 0xB2}};
    for (const auto& [name, value] : games) {
        Cartridge cartridge(WriteRom("my.gbroms/" + name + ".gb", MakeRom("APART", 0x03, 0x00, 0x02)), logger);
        cartridge.rom->WriteByte(0x0000, 0x0A);
        cartridge.rom->RamWriteByte(0xA000, value);
        ASSERT_TRUE(cartridge.SaveRAM());
    }

    for (const auto& [name, value] : games) {
        SCOPED_TRACE(name);
        Cartridge again(dir.File("my.gbroms/" + name + ".gb"), logger);
        again.rom->WriteByte(0x0000, 0x0A);
        EXPECT_EQ(again.rom->RamReadByte(0xA000), value);
    }
    EXPECT_EQ(FilesIn(dir.Path(), ".sav").size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(dir.File("my.sav")));
}

// A save made under the earlier name is not stranded: it is read while no
// file lies at the new name, and saves go to the new name from then on. The
// old file is never written, renamed or removed.
TEST_F(CartridgeTest, SaveUnderTheEarlierNameIsReadAndLeftAsItIs)
{
    const struct {
        const char* name;
        std::size_t old_length;
    } cases[] = {{"whole", 0x2000}, {"shorter than the RAM", 0x800}};
    // The earlier name cut at the folder's ".gb", giving "my.sav" beside the folder.
    const std::string old_file = dir.File("my.sav");
    const std::string new_file = dir.File("my.gbroms/alpha.sav");
    const std::string rom = WriteRom("my.gbroms/alpha.gb", MakeRom("EARLIER", 0x03, 0x00, 0x02));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With no file at the new name, the cartridge has to fall back to the old one.
        std::filesystem::remove(new_file);
        Image old_save(c.old_length);
        for (std::size_t i = 0; i < old_save.size(); ++i) {
            old_save[i] = static_cast<unsigned char>(i * 5 + 1);
        }
        WriteFileBytes(old_file, old_save);
        // Setting the old file's time to the clock's epoch, and recording its inode, shows
        // afterwards that it was neither rewritten nor replaced.
        std::filesystem::last_write_time(old_file, std::filesystem::file_time_type{});
        struct stat before {};
        ASSERT_EQ(stat(old_file.c_str(), &before), 0);
        {
            Cartridge cartridge(rom, logger);
            cartridge.rom->WriteByte(0x0000, 0x0A);
            EXPECT_EQ(cartridge.rom->RamReadByte(0xA7FF), old_save[0x7FF]);
            // 0xBFFF is RAM offset 0x1FFF. A 0x800-byte old save does not reach it, so it reads
            // zero.
            EXPECT_EQ(cartridge.rom->RamReadByte(0xBFFF), c.old_length > 0x1FFF ? old_save[0x1FFF] : 0x00);
            cartridge.rom->RamWriteByte(0xA000, 0x99);

            ASSERT_TRUE(cartridge.SaveRAM());
        }

        // The new file is the old contents padded with zeros to 0x2000 (8 KB for RAM code 2), with
        // byte 0 changed to 0x99.
        Image expected = old_save;
        expected.resize(0x2000, 0x00);
        expected[0] = 0x99;
        EXPECT_EQ(ReadFileBytes(new_file), expected);
        EXPECT_EQ(ReadFileBytes(old_file), old_save);
        struct stat after {};
        ASSERT_EQ(stat(old_file.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(std::filesystem::last_write_time(old_file), std::filesystem::file_time_type{});

        Cartridge again(rom, logger);
        again.rom->WriteByte(0x0000, 0x0A);
        // The old file's byte 0 is 0x01 (0 * 5 + 1), so reading 0x99 proves the new file was
        // chosen.
        EXPECT_EQ(again.rom->RamReadByte(0xA000), 0x99) << "the new file is read, not the old one";
    }
}

// A save under the earlier name that this run cannot read may still be the
// player's: the game starts with blank RAM and its save is refused under both
// names, as for an unreadable file at the new name.
TEST_F(CartridgeTest, UnreadableSaveUnderTheEarlierNameBlocksTheSave)
{
    const std::string old_file = dir.File("my.sav");
    const std::string rom = WriteRom("my.gbroms/alpha.gb", MakeRom("EARLIER", 0x03, 0x00, 0x02));
    // Ways the old name can fail to read: a folder, or a file one byte over the limit. resize_file
    // pads with zeros and keeps the first byte 0x5A, which still_there checks.
    const struct {
        const char* name;
        void (*make)(const std::string& path);
        bool (*still_there)(const std::string& path);
    } cases[] = {
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         [](const std::string& path) { return std::filesystem::is_directory(path); }},
        {"larger than any save",
         [](const std::string& path) {
             WriteFileBytes(path, Image(16, 0x5A));
             std::filesystem::resize_file(path, LARGER_THAN_ANY_SAVE);
         },
         [](const std::string& path) {
             return std::filesystem::file_size(path) == LARGER_THAN_ANY_SAVE && ReadFileBytes(path)[0] == 0x5A;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(old_file);
        Cartridge cartridge(rom, logger);
        cartridge.rom->WriteByte(0x0000, 0x0A);
        // The RAM starts blank, and SaveRAM then refuses: nothing is written at the new name and
        // the old entry is left as it was.
        EXPECT_EQ(cartridge.rom->RamReadByte(0xA000), 0x00);
        cartridge.rom->RamWriteByte(0xA000, 0x77);

        EXPECT_FALSE(cartridge.SaveRAM());

        EXPECT_FALSE(std::filesystem::exists(dir.File("my.gbroms/alpha.sav")));
        EXPECT_TRUE(c.still_there(old_file));
        // Cleared so the next case can make its own entry at the old name.
        std::filesystem::remove(old_file);
    }
}

// Paths reach the cartridge as UTF-8 text; a folder name beyond ASCII must
// lead to the image and to the battery file beside it, and show in the log
// as given.
TEST_F(CartridgeTest, FolderNameBeyondAsciiReachesTheImageAndTheBatteryFile)
{
    const std::string folder = "roms-\xC3\xA4\xE6\x97\xA5\xE6\x9C\xAC"; // roms-ä日本 in UTF-8
    const Image image = MakeRom("TOBU", 0x03, 0x00, 0x02);
    const std::string path = WriteRom(folder + "/tobu.gb", image);
    {
        Cartridge cartridge(path, logger);
        ASSERT_TRUE(cartridge.loaded);
        EXPECT_EQ(cartridge.rom->ReadByte(0x0150), image[0x0150]);
        cartridge.rom->WriteByte(0x0000, 0x0A);
        cartridge.rom->RamWriteByte(0xA000, 0x5A);
        EXPECT_TRUE(cartridge.SaveRAM());
    }
    // The battery file lands in the non-ASCII folder at 8 KB for RAM code 2.
    EXPECT_EQ(ReadFileBytes(dir.File(folder + "/tobu.sav")).size(), 0x2000u);

    Cartridge again(path, logger);
    again.rom->WriteByte(0x0000, 0x0A);
    EXPECT_EQ(again.rom->RamReadByte(0xA000), 0x5A);
    // The first log line shows the path bytes exactly as given.
    EXPECT_EQ(LogLines().at(0), Info("Opened " + path));
}

TEST_F(CartridgeTest, SaveRAMReportsABatteryFileThatCannotBeWritten)
{
    const std::string path = WriteRom("blocked.gb", MakeRom("BLOCKED", 0x03, 0x00, 0x02));
    // A folder at the battery file's name makes the write fail, and SaveRAM reports that by
    // returning false.
    std::filesystem::create_directory(dir.File("blocked.sav"));
    Cartridge cartridge(path, logger);

    EXPECT_FALSE(cartridge.SaveRAM());
}

// Type 0x13 prints as "unk", ROM code 2 as 128 KByte and RAM code 3 as 32 KB. The checksum flag
// prints as 1, followed by a blank line.
TEST_F(CartridgeTest, PrintBasicInformationNamesEachCode)
{
    const std::string path = WriteRom("info.gb", MakeRom("INFO", 0x13, 0x02, 0x03));
    Cartridge cartridge(path, logger);

    testing::internal::CaptureStdout();
    cartridge.PrintBasicInformation();
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(printed,
              "**BASIC CARTRIDGE INFORMATION**\n"
              "TITLE: INFO\n"
              "TYPE: unk\n"
              "ROM SIZE: 128 KByte\n"
              "RAM SIZE: 32 KB\n"
              "CHECKSUM OKAY: 1\n"
              "\n");
}

}
