#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CartridgeMBC1ROM.h"
#include "FileSizeLimit.h"
#include "NamedPipe.h"
#include "TempDir.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One flush to the disk, as the battery save asked for it.
struct Flush {
    bool regular_file;
    bool folder;
    // Which file or folder was flushed.
    dev_t device;
    ino_t inode;
    // What the battery file held at that moment.
    Bytes battery_file;
};

// Whether the flush was of the file or folder now at the path.
bool FlushedWhatIsAt(const Flush& flush, const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && info.st_dev == flush.device && info.st_ino == flush.inode;
}

std::vector<Flush> flushes;
std::string watched_battery_file;
std::size_t failing_flush = SIZE_MAX;
int failing_flush_error = 0;

// Records the flushes of a save into `flushes` while it lives, and has one of
// them fail with an error.
class FlushSpy {
public:
    explicit FlushSpy(const std::string& battery_file, std::size_t failing = SIZE_MAX, int error = 0)
    {
        flushes.clear();
        watched_battery_file = battery_file;
        failing_flush = failing;
        failing_flush_error = error;
    }
    ~FlushSpy()
    {
        watched_battery_file.clear();
        failing_flush = SIZE_MAX;
    }
    FlushSpy(const FlushSpy&) = delete;
    FlushSpy& operator=(const FlushSpy&) = delete;
};

}

// The core calls the C library's fsync by name; this program's own comes
// first, so the tests can watch every flush and make one fail.
extern "C" int fsync(int descriptor)
{
    if (watched_battery_file.empty()) {
        return static_cast<int>(syscall(SYS_fsync, descriptor));
    }
    struct stat info {};
    fstat(descriptor, &info);
    flushes.push_back({S_ISREG(info.st_mode), S_ISDIR(info.st_mode), info.st_dev, info.st_ino,
                       ReadFileBytes(watched_battery_file)});
    if (flushes.size() - 1 == failing_flush) {
        errno = failing_flush_error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, descriptor));
}

namespace {

constexpr uint32_t BANK = 0x4000;
// One byte more than a battery file may hold (8 MiB): such a file is not read.
constexpr std::uintmax_t LARGER_THAN_ANY_SAVE = 8 * 1024 * 1024 + 1;

// Bytes at the same place in two different banks differ, and so do
// neighbouring bytes within a bank.
unsigned char PatternByte(uint32_t offset)
{
    return static_cast<unsigned char>((offset / BANK) * 0x25 + (offset % BANK) * 0x0B);
}

Bytes PatternImage(uint32_t banks)
{
    Bytes image(banks * BANK);
    for (uint32_t offset = 0; offset < image.size(); ++offset) {
        image[offset] = PatternByte(offset);
    }
    return image;
}

// A child process still running after this long is ended by SIGALRM, so
// that one that hangs fails its test instead of holding the parent up.
constexpr unsigned CHILD_TIME_LIMIT_SECONDS = 30;

// Runs the body in a child process, which ends with the body's result as its
// exit code; returns the child's id, or -1 when there is no child.
pid_t InChild(const std::function<int()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        alarm(CHILD_TIME_LIMIT_SECONDS);
        _exit(body());
    }
    return child;
}

// The exit code of a child that has ended, or -1 when it was killed.
int ExitCodeOf(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

enum Variant : uint8_t { NO_RAM = 0, RAM = 1, RAM_AND_BATTERY = 2 };

void EnableRam(CartridgeMBC1ROM& mbc)
{
    mbc.WriteByte(0x0000, 0x0A);
}

// What a program that loads an 8 KiB battery cartridge, changes its RAM and
// saves it found on the way, as a child's exit code.
enum Outcome {
    SAVE_REFUSED,
    SAVED,
    RAM_NOT_BLANK,
    STILL_PRIVILEGED,
    CANNOT_READ_ROM,
    CANNOT_WRITE_FOLDER,
    FILE_READABLE,
    FILE_NOT_WRITABLE,
    OTHER_FILE_UNREADABLE,
};

std::string OutcomeName(int outcome)
{
    const char* const names[] = {
        "save refused",          "saved",
        "RAM not blank",         "still privileged",
        "cannot read the ROM",   "cannot write into the folder",
        "battery file readable", "battery file not writable",
        "the other file cannot be read",
    };
    return outcome >= 0 && outcome < static_cast<int>(std::size(names)) ? names[outcome] : "ended by a signal";
}

// Loads the game, which must start with blank RAM, changes it and saves it.
Outcome ChangeAndSave(const std::string& rom)
{
    CartridgeMBC1ROM mbc(rom, 0, 2, RAM_AND_BATTERY);
    EnableRam(mbc);
    if (mbc.RamReadByte(0xA000) != 0x00) {
        return RAM_NOT_BLANK;
    }
    mbc.RamWriteByte(0xA000, 0x77);
    return mbc.SaveRAM() ? SAVED : SAVE_REFUSED;
}

// Something at a battery file's path that is there but cannot be read; a
// named pipe is held by what `make` returns.
struct UnreadableBatteryFile {
    const char* name;
    std::unique_ptr<NamedPipe> (*make)(const std::string& path);
    bool (*still_there)(const std::string& path);
};

const UnreadableBatteryFile UNREADABLE_BATTERY_FILES[] = {
    {"a folder",
     [](const std::string& path) {
         std::filesystem::create_directory(path);
         return std::unique_ptr<NamedPipe>();
     },
     [](const std::string& path) { return std::filesystem::is_directory(path); }},
    {"a named pipe", [](const std::string& path) { return std::make_unique<NamedPipe>(path); },
     [](const std::string& path) { return std::filesystem::is_fifo(path); }},
    {"larger than any save",
     [](const std::string& path) {
         WriteFileBytes(path, Bytes(16, 0x5A));
         std::filesystem::resize_file(path, LARGER_THAN_ANY_SAVE);
         return std::unique_ptr<NamedPipe>();
     },
     [](const std::string& path) {
         return std::filesystem::file_size(path) == LARGER_THAN_ANY_SAVE && ReadFileBytes(path)[0] == 0x5A;
     }},
};

// The permission tests' program runs as a user of its own: the tests' user,
// or, when they run as root (who may read any file), the unprivileged nobody.
constexpr uid_t NOBODY = 65534;
constexpr auto WRITE_ONLY = std::filesystem::perms::owner_write;

// Lets the program's user write the file but not read it.
void MakeWriteOnly(const std::string& path)
{
    std::filesystem::permissions(path, WRITE_ONLY);
    if (getuid() == 0) {
        EXPECT_EQ(chown(path.c_str(), NOBODY, static_cast<gid_t>(-1)), 0);
    }
}

// Runs ChangeAndSave in a child process as the program's user, who must reach
// the ROM, write into the battery file's folder, write the battery file but
// not read it, and read the other file when one is named. Returns the name of
// what the child found.
std::string SaveAsUserWhoCannotRead(const std::string& rom, const std::string& battery_file,
                                    const std::string& other_file = "")
{
    std::filesystem::permissions(rom, std::filesystem::perms(0644));
    const pid_t program = InChild([&]() -> int {
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(NOBODY) != 0 || setuid(NOBODY) != 0)) {
            return STILL_PRIVILEGED;
        }
        if (geteuid() == 0 || getuid() == 0) {
            return STILL_PRIVILEGED;
        }
        if (access(rom.c_str(), R_OK) != 0) {
            return CANNOT_READ_ROM;
        }
        const std::string folder = std::filesystem::path(battery_file).parent_path().string();
        if (access(folder.c_str(), W_OK | X_OK) != 0) {
            return CANNOT_WRITE_FOLDER;
        }
        if (access(battery_file.c_str(), R_OK) == 0) {
            return FILE_READABLE;
        }
        if (access(battery_file.c_str(), W_OK) != 0) {
            return FILE_NOT_WRITABLE;
        }
        if (!other_file.empty() && access(other_file.c_str(), R_OK) != 0) {
            return OTHER_FILE_UNREADABLE;
        }
        return ChangeAndSave(rom);
    });
    int status = 0;
    if (program <= 0 || waitpid(program, &status, 0) != program) {
        return "no child process";
    }
    return OutcomeName(ExitCodeOf(status));
}

class Mbc1Test : public ::testing::Test {
protected:
    std::unique_ptr<CartridgeMBC1ROM> Make(uint8_t rom_size_code, uint8_t ram_size_code, uint8_t variant,
                                           uint32_t banks = 2)
    {
        WriteFileBytes(rom_path, PatternImage(banks));
        return std::make_unique<CartridgeMBC1ROM>(rom_path, rom_size_code, ram_size_code, variant);
    }

    // An 8 KiB battery cartridge that has read the old battery file and then
    // changed its first RAM byte to 0x00.
    std::unique_ptr<CartridgeMBC1ROM> MakeWithChangedSave(const Bytes& old_contents)
    {
        WriteFileBytes(sav_path, old_contents);
        auto mbc = Make(0, 2, RAM_AND_BATTERY);
        EnableRam(*mbc);
        mbc->RamWriteByte(0xA000, 0x00);
        return mbc;
    }

    TempDir dir;
    const std::string rom_path = dir.File("game.gb");
    const std::string sav_path = dir.File("game.sav");
};

TEST_F(Mbc1Test, StartsWithBankZeroLowAndBankOneHigh)
{
    auto mbc = Make(1, 0, NO_RAM, 4);

    for (const uint16_t address : {0x0000, 0x1234, 0x3FFF, 0x4000, 0x5678, 0x7FFF}) {
        EXPECT_EQ(mbc->ReadByte(address), PatternByte(address)) << address;
    }
}

struct Write {
    uint16_t address;
    uint8_t value;
};

struct BankCase {
    const char* name;
    uint8_t rom_size_code;
    uint32_t banks_in_image;
    std::vector<Write> writes;
    uint32_t high_bank;
    uint32_t low_bank;
};

TEST_F(Mbc1Test, SelectsBanksThroughItsRegisters)
{
    const BankCase cases[] = {
        {"bank register write", 4, 32, {{0x2100, 0x13}}, 0x13, 0},
        {"zero selects one", 4, 32, {{0x2000, 0x05}, {0x2000, 0x00}}, 1, 0},
        {"0x20 selects one", 4, 32, {{0x3FFF, 0x20}}, 1, 0},
        {"0x40 selects one", 4, 32, {{0x2000, 0x40}}, 1, 0},
        {"0x60 selects one", 4, 32, {{0x2000, 0x60}}, 1, 0},
        {"mask after the zero test", 0, 2, {{0x2000, 0x02}}, 0, 0},
        {"code 0 odd bank", 0, 2, {{0x2000, 0x03}}, 1, 0},
        {"code 1 mask", 1, 4, {{0x2000, 0x05}}, 1, 0},
        {"code 5 mode 0", 5, 64, {{0x2000, 0x02}, {0x4000, 0x01}}, 0x22, 0},
        {"code 5 mode 1", 5, 64, {{0x2000, 0x02}, {0x4000, 0x01}, {0x6000, 0x01}}, 0x22, 0x20},
        {"code 5 ignores bit 1", 5, 64, {{0x4000, 0x02}, {0x6000, 0x01}}, 0x01, 0x00},
        {"code 4 ignores secondary", 4, 32, {{0x5FFF, 0x03}, {0x7FFF, 0x01}}, 0x01, 0x00},
        {"code 6 top bank", 6, 128, {{0x2000, 0x1F}, {0x4000, 0x03}}, 0x7F, 0},
        {"code 6 bit 0 gives 0x20", 6, 128, {{0x4000, 0x01}, {0x6000, 0x01}}, 0x21, 0x20},
        {"code 6 bit 1 gives 0x40", 6, 128, {{0x2000, 0x03}, {0x4000, 0x02}, {0x6000, 0x01}}, 0x43, 0x40},
        {"mode 1 then mode 0", 6, 128, {{0x4000, 0x03}, {0x6000, 0x01}, {0x6000, 0x00}}, 0x61, 0},
        {"code 7 uses five bits", 7, 2, {{0x2000, 0x35}}, 0x15, 0},
        {"code 0x52 uses five bits", 0x52, 2, {{0x2000, 0xF3}}, 0x13, 0},
        {"bank beyond a short image", 4, 2, {{0x2000, 0x05}}, 5, 0},
        {"low bank beyond a short image", 5, 2, {{0x4000, 0x01}, {0x6000, 0x01}}, 0x21, 0x20},
    };
    for (const BankCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto mbc = Make(c.rom_size_code, 0, NO_RAM, c.banks_in_image);
        const uint32_t image_size = c.banks_in_image * BANK;
        const auto expected = [&](uint32_t offset) {
            return offset < image_size ? PatternByte(offset) : 0xFF;
        };

        for (const Write& write : c.writes) {
            mbc->WriteByte(write.address, write.value);
        }

        EXPECT_EQ(mbc->CalcHighBankNumber(), c.high_bank);
        for (const uint16_t in_bank : {0x0000, 0x0ABC, 0x3FFF}) {
            EXPECT_EQ(mbc->ReadByte(0x4000 + in_bank), expected(c.high_bank * BANK + in_bank)) << in_bank;
            EXPECT_EQ(mbc->ReadByte(in_bank), expected(c.low_bank * BANK + in_bank)) << in_bank;
        }
        // The bytes the memory map reads without calling in: the same bank,
        // or none where the image does not hold it whole.
        for (const auto& [area, bank] : {std::pair<uint16_t, uint32_t>{0x0000, c.low_bank}, {0x4000, c.high_bank}}) {
            const uint8_t* mapped = mbc->MappedBank(area);
            ASSERT_EQ(mapped != nullptr, (bank + 1) * BANK <= image_size) << area;
            for (const uint16_t in_bank : {0x0000, 0x0ABC, 0x3FFF}) {
                if (mapped != nullptr) {
                    EXPECT_EQ(mapped[in_bank], mbc->ReadByte(area + in_bank)) << area + in_bank;
                }
            }
        }
    }
}

TEST_F(Mbc1Test, AnImageLargerThanAnyCartridgeStillServesItsBanks)
{
    // 9 MiB: more than the largest header size; the reachable banks read as usual.
    auto mbc = Make(6, 0, NO_RAM, 9 * 64);
    mbc->WriteByte(0x4000, 0x03);
    mbc->WriteByte(0x2000, 0x1F);

    EXPECT_EQ(mbc->ReadByte(0x4000), PatternByte(0x7F * BANK));
    EXPECT_EQ(mbc->ReadByte(0x7FFF), PatternByte(0x7F * BANK + 0x3FFF));
}

TEST_F(Mbc1Test, RamEnableLooksAtTheLowNibbleOnly)
{
    const struct {
        uint8_t value;
        bool enables;
    } cases[] = {{0x0A, true}, {0x1A, true}, {0xFA, true}, {0x00, false}, {0x0B, false}, {0xA0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.value));
        auto mbc = Make(0, 2, RAM);
        EnableRam(*mbc);
        mbc->RamWriteByte(0xA000, 0x42);

        mbc->WriteByte(0x1FFF, c.value);

        EXPECT_EQ(mbc->RamReadByte(0xA000), c.enables ? 0x42 : 0xFF);
    }
}

TEST_F(Mbc1Test, DisabledRamReadsFFAndDropsWrites)
{
    auto mbc = Make(0, 2, RAM);
    EnableRam(*mbc);
    mbc->RamWriteByte(0xA010, 0x11);
    mbc->WriteByte(0x0000, 0x00);

    mbc->RamWriteByte(0xA010, 0x22);

    EXPECT_EQ(mbc->RamReadByte(0xA010), 0xFF);
    EnableRam(*mbc);
    EXPECT_EQ(mbc->RamReadByte(0xA010), 0x11);
}

TEST_F(Mbc1Test, TypeWithoutRamAnswersFF)
{
    auto mbc = Make(0, 2, NO_RAM);
    EnableRam(*mbc);

    mbc->RamWriteByte(0xA000, 0x00);

    EXPECT_EQ(mbc->RamReadByte(0xA000), 0xFF);
}

TEST_F(Mbc1Test, SmallRamRepeatsOverTheWholeArea)
{
    auto small = Make(0, 1, RAM);
    EnableRam(*small);
    small->RamWriteByte(0xA000, 0x5C);
    for (const uint16_t address : {0xA800, 0xB000, 0xB800}) {
        EXPECT_EQ(small->RamReadByte(address), 0x5C) << address;
    }

    auto full = Make(0, 2, RAM);
    EnableRam(*full);
    full->RamWriteByte(0xA000, 0x5C);
    EXPECT_EQ(full->RamReadByte(0xA800), 0x00);
    EXPECT_EQ(full->RamReadByte(0xB000), 0x00);
}

TEST_F(Mbc1Test, LargeRamIsBankedInModeOneOnly)
{
    auto mbc = Make(0, 3, RAM_AND_BATTERY);
    EnableRam(*mbc);
    mbc->WriteByte(0x4000, 0x02);
    mbc->WriteByte(0x6000, 0x01);
    mbc->RamWriteByte(0xA123, 0x5A);

    EXPECT_EQ(mbc->RamReadByte(0xA123), 0x5A);
    mbc->WriteByte(0x6000, 0x00);
    EXPECT_EQ(mbc->RamReadByte(0xA123), 0x00);
    mbc->RamWriteByte(0xA123, 0x77);

    ASSERT_TRUE(mbc->SaveRAM());
    const Bytes saved = ReadFileBytes(sav_path);
    ASSERT_EQ(saved.size(), 0x8000u);
    EXPECT_EQ(saved[0x4123], 0x5A);
    EXPECT_EQ(saved[0x0123], 0x77);
}

TEST_F(Mbc1Test, SaveWritesOnlyForRamWithBattery)
{
    const struct {
        const char* name;
        uint8_t variant;
        uint8_t ram_size_code;
        bool writes_file;
        std::size_t size;
    } cases[] = {
        {"battery 32 KiB", RAM_AND_BATTERY, 3, true, 0x8000},
        {"battery 8 KiB", RAM_AND_BATTERY, 2, true, 0x2000},
        {"battery without RAM size", RAM_AND_BATTERY, 0, true, 0},
        {"RAM without battery", RAM, 3, false, 0},
        {"no RAM", NO_RAM, 3, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(sav_path);
        auto mbc = Make(0, c.ram_size_code, c.variant);

        EXPECT_TRUE(mbc->SaveRAM());

        ASSERT_EQ(std::filesystem::exists(sav_path), c.writes_file);
        if (c.writes_file) {
            EXPECT_EQ(ReadFileBytes(sav_path), Bytes(c.size, 0x00));
        }
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
    }
}

TEST_F(Mbc1Test, BatteryFileSurvivesANewController)
{
    auto first = Make(0, 3, RAM_AND_BATTERY);
    EnableRam(*first);
    first->WriteByte(0x6000, 0x01);
    first->WriteByte(0x4000, 0x03);
    first->RamWriteByte(0xBFFF, 0x9D);
    ASSERT_TRUE(first->SaveRAM());

    CartridgeMBC1ROM second(rom_path, 0, 3, RAM_AND_BATTERY);
    EnableRam(second);
    second.WriteByte(0x6000, 0x01);
    second.WriteByte(0x4000, 0x03);

    EXPECT_EQ(second.RamReadByte(0xBFFF), 0x9D);
}

// A battery file shorter than the cartridge's RAM (cut short, or left empty)
// fills the start of the RAM; the game still finds all of its RAM, unmirrored,
// and the next save writes it whole. A longer file is kept whole, byte for
// byte, and so is the length of a RAM whose size code gives none.
TEST_F(Mbc1Test, BatteryFileFillsTheStartOfTheRam)
{
    const struct {
        const char* name;
        uint8_t ram_size_code;
        std::size_t file_length;
        std::size_t ram_length;
        uint8_t bank; // the secondary register, in banking mode 1
        uint16_t address;
        std::size_t lands_at;
    } cases[] = {
        {"code 1, empty file", 1, 0, 0x800, 0, 0xA7FF, 0x7FF},
        {"code 1, short file", 1, 0x400, 0x800, 0, 0xA400, 0x400},
        {"code 2, empty file", 2, 0, 0x2000, 0, 0xBFFF, 0x1FFF},
        {"code 2, 2 KiB file", 2, 0x800, 0x2000, 0, 0xA800, 0x800},
        {"code 2, 4 KiB file", 2, 0x1000, 0x2000, 0, 0xB005, 0x1005},
        {"code 3, empty file", 3, 0, 0x8000, 3, 0xBFFF, 0x7FFF},
        {"code 3, one bank in the file", 3, 0x2000, 0x8000, 1, 0xA000, 0x2000},
        {"code 1, longer file mirrors by its length", 1, 0x1000, 0x1000, 0, 0xB005, 0x0005},
        {"code 2, longer file", 2, 0x3000, 0x3000, 0, 0xBFFF, 0x1FFF},
        {"code 3, longer file", 3, 0x9000, 0x9000, 3, 0xBFFF, 0x7FFF},
        {"code 0 takes the file's length", 0, 0x1000, 0x1000, 0, 0xA123, 0x123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes battery(c.file_length);
        for (std::size_t i = 0; i < battery.size(); ++i) {
            battery[i] = static_cast<unsigned char>(0x80 | (i * 7));
        }
        WriteFileBytes(sav_path, battery);
        auto mbc = Make(0, c.ram_size_code, RAM_AND_BATTERY);
        EnableRam(*mbc);
        mbc->WriteByte(0x6000, 0x01);
        mbc->WriteByte(0x4000, c.bank);

        mbc->RamWriteByte(c.address, 0x5E);

        Bytes expected = battery;
        expected.resize(c.ram_length, 0x00);
        expected[c.lands_at] = 0x5E;
        EXPECT_EQ(mbc->RamReadByte(c.address), 0x5E);
        mbc->WriteByte(0x4000, 0x00);
        EXPECT_EQ(mbc->RamReadByte(0xA000), expected[0]);
        ASSERT_TRUE(mbc->SaveRAM());
        EXPECT_EQ(ReadFileBytes(sav_path), expected);
    }
}

TEST_F(Mbc1Test, EmptyRamReadsFFAndDropsWrites)
{
    const struct {
        const char* name;
        uint8_t ram_size_code;
        bool empty_battery_file;
    } cases[] = {
        {"code 0", 0, false},
        {"code 4", 4, false},
        {"code 5", 5, false},
        {"code 9", 9, false},
        {"code 0 with empty battery file", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(sav_path);
        if (c.empty_battery_file) {
            WriteFileBytes(sav_path, {});
        }
        auto mbc = Make(0, c.ram_size_code, RAM);
        EnableRam(*mbc);
        mbc->WriteByte(0x6000, 0x01);
        mbc->WriteByte(0x4000, 0x03);

        for (const uint16_t address : {0xA000, 0xB7FF, 0xBFFF}) {
            mbc->RamWriteByte(address, 0x12);
            EXPECT_EQ(mbc->RamReadByte(address), 0xFF) << address;
        }
    }
}

TEST_F(Mbc1Test, BatteryPathThatIsAFolderLeavesTheRamZeroed)
{
    std::filesystem::create_directory(sav_path);
    auto mbc = Make(0, 2, RAM_AND_BATTERY);
    EnableRam(*mbc);

    EXPECT_EQ(mbc->RamReadByte(0xA000), 0x00);
    EXPECT_EQ(mbc->RamReadByte(0xBFFF), 0x00);
}

// A battery file that is there but cannot be read may still hold the player's
// save: the game starts with zeroed RAM, and its own save is refused rather
// than written over the file.
TEST_F(Mbc1Test, BatteryFileThatCannotBeReadIsNeverOverwritten)
{
    for (const auto& c : UNREADABLE_BATTERY_FILES) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<NamedPipe> pipe = c.make(sav_path);
        auto mbc = Make(0, 2, RAM_AND_BATTERY);
        EnableRam(*mbc);
        EXPECT_EQ(mbc->RamReadByte(0xA000), 0x00);
        mbc->RamWriteByte(0xA000, 0x77);

        EXPECT_FALSE(mbc->SaveRAM());

        EXPECT_TRUE(c.still_there(sav_path));
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
        EXPECT_FALSE(pipe && pipe->ReaderGotStuck());
        std::filesystem::remove(sav_path);
    }
}

// A battery file that its owner may write but not read: only the missing read
// permission keeps the save from replacing it (a read-only file is refused
// anyway).
TEST_F(Mbc1Test, BatteryFileWithoutReadPermissionIsNeverOverwritten)
{
    const Bytes old_contents(0x2000, 0x6E);
    WriteFileBytes(rom_path, PatternImage(2));
    WriteFileBytes(sav_path, old_contents);
    MakeWriteOnly(sav_path);
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);

    EXPECT_EQ(SaveAsUserWhoCannotRead(rom_path, sav_path), "save refused");

    EXPECT_EQ(std::filesystem::status(sav_path).permissions(), WRITE_ONLY);
    std::filesystem::permissions(sav_path, std::filesystem::perms::owner_read);
    EXPECT_EQ(ReadFileBytes(sav_path), old_contents);
    EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
}

// A ROM in a folder named with ".gb" once had its save under the folder's
// name cut there (the earlier name). That one is read only while nothing lies
// at the new name: a save there that cannot be read may be the player's own,
// so the game starts with blank RAM, its save is refused and both files stay
// as they were.
TEST_F(Mbc1Test, UnreadableSaveAtTheNewNameKeepsTheEarlierOneUnread)
{
    const std::filesystem::path folder = dir.Path() / "my.gbroms";
    const std::string rom = (folder / "alpha.gb").string();
    const std::string new_file = (folder / "alpha.sav").string();
    const std::string earlier_file = dir.File("my.sav");
    const Bytes earlier_contents(0x2000, 0x6E);
    std::filesystem::create_directory(folder);
    WriteFileBytes(rom, PatternImage(2));
    WriteFileBytes(earlier_file, earlier_contents);
    const auto expect_earlier_file_kept = [&] {
        EXPECT_EQ(ReadFileBytes(earlier_file), earlier_contents);
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
    };
    for (const auto& c : UNREADABLE_BATTERY_FILES) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<NamedPipe> pipe = c.make(new_file);

        EXPECT_EQ(OutcomeName(ChangeAndSave(rom)), "save refused");

        EXPECT_TRUE(c.still_there(new_file));
        expect_earlier_file_kept();
        EXPECT_FALSE(pipe && pipe->ReaderGotStuck());
        std::filesystem::remove(new_file);
    }

    SCOPED_TRACE("no read permission");
    const Bytes new_contents(0x2000, 0x3C);
    WriteFileBytes(new_file, new_contents);
    MakeWriteOnly(new_file);
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::all);
    std::filesystem::permissions(folder, std::filesystem::perms::all);

    EXPECT_EQ(SaveAsUserWhoCannotRead(rom, new_file, earlier_file), "save refused");

    EXPECT_EQ(std::filesystem::status(new_file).permissions(), WRITE_ONLY);
    std::filesystem::permissions(new_file, std::filesystem::perms::owner_read);
    EXPECT_EQ(ReadFileBytes(new_file), new_contents);
    expect_earlier_file_kept();
}

TEST_F(Mbc1Test, SaveReplacesTheOldBatteryFileWhole)
{
    WriteFileBytes(sav_path, Bytes(0x8000, 0xAB));
    auto mbc = Make(0, 2, RAM_AND_BATTERY);
    EnableRam(*mbc);
    mbc->RamWriteByte(0xA001, 0x01);

    ASSERT_TRUE(mbc->SaveRAM());

    Bytes expected(0x8000, 0xAB);
    expected[1] = 0x01;
    EXPECT_EQ(ReadFileBytes(sav_path), expected);
    EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
}

TEST_F(Mbc1Test, SaveKeepsThePermissionsOfTheOldFile)
{
    for (const std::filesystem::perms perms : {std::filesystem::perms(0600), std::filesystem::perms(0660)}) {
        SCOPED_TRACE(static_cast<int>(perms));
        auto mbc = MakeWithChangedSave(Bytes(0x2000, 0xAB));
        std::filesystem::permissions(sav_path, perms);

        ASSERT_TRUE(mbc->SaveRAM());

        EXPECT_EQ(std::filesystem::status(sav_path).permissions(), perms);
        EXPECT_EQ(ReadFileBytes(sav_path)[0], 0x00);
    }
}

// A save its owner made read-only is kept as it is, though the folder would
// let a rename replace it, and the failed save is reported.
TEST_F(Mbc1Test, SaveOverAReadOnlyFileFailsAndLeavesIt)
{
    const Bytes old_contents(0x2000, 0x6E);
    for (const std::filesystem::perms perms : {std::filesystem::perms(0444), std::filesystem::perms(0400)}) {
        SCOPED_TRACE(static_cast<int>(perms));
        auto mbc = MakeWithChangedSave(old_contents);
        std::filesystem::permissions(sav_path, perms);

        EXPECT_FALSE(mbc->SaveRAM());

        EXPECT_EQ(std::filesystem::status(sav_path).permissions(), perms);
        EXPECT_EQ(ReadFileBytes(sav_path), old_contents);
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
        std::filesystem::permissions(sav_path, std::filesystem::perms(0644));
    }
}

TEST_F(Mbc1Test, SaveOverAFolderFailsAndLeavesIt)
{
    auto mbc = MakeWithChangedSave(Bytes(0x2000, 0x6E));
    std::filesystem::remove(sav_path);
    std::filesystem::create_directory(sav_path);

    EXPECT_FALSE(mbc->SaveRAM());

    EXPECT_TRUE(std::filesystem::is_directory(sav_path));
    EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
}

TEST_F(Mbc1Test, SaveThatCannotBeWrittenWholeKeepsTheOldFile)
{
    const Bytes old_contents(0x2000, 0x6E);
    auto mbc = MakeWithChangedSave(old_contents);
    {
        // The disk fills up half way through the new file.
        const FileSizeLimit limit(0x1000);
        EXPECT_FALSE(mbc->SaveRAM());
    }
    EXPECT_EQ(ReadFileBytes(sav_path), old_contents);
    EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
}

// What an interrupted save of an earlier version left at the one temporary
// name it used is cleared; a folder there is not, and the save goes on.
TEST_F(Mbc1Test, LeftoverTemporaryFileIsCleared)
{
    const std::string temporary = sav_path + ".tmp";
    const NamedPipe pipe(dir.File("pipe"));
    const struct {
        const char* name;
        void (*leave)(const std::string& temporary, const std::string& pipe);
        bool stays;
    } cases[] = {
        {"half-written file", [](const std::string& tmp, const std::string&) { WriteFileBytes(tmp, {1, 2, 3}); },
         false},
        {"link to a device",
         [](const std::string& tmp, const std::string&) { std::filesystem::create_symlink("/dev/full", tmp); },
         false},
        {"link to a named pipe",
         [](const std::string& tmp, const std::string& fifo) { std::filesystem::create_symlink(fifo, tmp); },
         false},
        {"a folder", [](const std::string& tmp, const std::string&) { std::filesystem::create_directory(tmp); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(sav_path);
        auto mbc = Make(0, 2, RAM_AND_BATTERY);
        EnableRam(*mbc);
        mbc->RamWriteByte(0xA000, 0x31);
        c.leave(temporary, pipe.Path());

        EXPECT_TRUE(mbc->SaveRAM());

        Bytes expected(0x2000, 0x00);
        expected[0] = 0x31;
        EXPECT_EQ(ReadFileBytes(sav_path), expected);
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), c.stays ? std::vector<std::string>{"game.sav.tmp"}
                                                        : std::vector<std::string>{});
        std::filesystem::remove(temporary);
    }
    EXPECT_FALSE(pipe.ReaderGotStuck());
}

// Two programs saving the same game at the same moment, over and over: each
// save lands whole, and a reader watching the file only ever finds one whole
// save in it.
TEST_F(Mbc1Test, TwoProgramsSavingAtOnceEachLandWhole)
{
    constexpr int SAVES = 150;
    const unsigned char earlier_save = 0x11;
    const std::vector<unsigned char> versions = {earlier_save, 0xA2, 0xB3};
    WriteFileBytes(sav_path, Bytes(0x2000, earlier_save));
    const std::shared_ptr<CartridgeMBC1ROM> games[] = {Make(0, 2, RAM_AND_BATTERY), Make(0, 2, RAM_AND_BATTERY)};
    for (int i = 0; i < 2; ++i) {
        EnableRam(*games[i]);
        for (uint32_t address = 0xA000; address <= 0xBFFF; ++address) {
            games[i]->RamWriteByte(static_cast<uint16_t>(address), versions[i + 1]);
        }
    }
    const auto saver = [](const std::shared_ptr<CartridgeMBC1ROM>& game) {
        return [game] {
            int failed = 0;
            for (int save = 0; save < SAVES; ++save) {
                failed += game->SaveRAM() ? 0 : 1;
            }
            return failed == 0 ? 0 : 1;
        };
    };
    const auto is_whole_save = [&](const Bytes& contents) {
        return contents.size() == 0x2000
            && std::any_of(versions.begin(), versions.end(), [&](unsigned char value) {
                   return std::all_of(contents.begin(), contents.end(), [&](unsigned char b) { return b == value; });
               });
    };

    pid_t programs[] = {InChild(saver(games[0])), InChild(saver(games[1]))};
    ASSERT_GT(programs[0], 0);
    ASSERT_GT(programs[1], 0);
    int statuses[2] = {};
    int running = 2;
    int reads = 0;
    int broken_reads = 0;
    while (running > 0) {
        broken_reads += is_whole_save(ReadFileBytes(sav_path)) ? 0 : 1;
        ++reads;
        for (int i = 0; i < 2; ++i) {
            if (programs[i] > 0 && waitpid(programs[i], &statuses[i], WNOHANG) == programs[i]) {
                programs[i] = 0;
                --running;
            }
        }
    }

    EXPECT_EQ(ExitCodeOf(statuses[0]), 0) << "a save of the first program failed";
    EXPECT_EQ(ExitCodeOf(statuses[1]), 0) << "a save of the second program failed";
    EXPECT_EQ(broken_reads, 0) << "of " << reads << " reads";
    const Bytes left = ReadFileBytes(sav_path);
    EXPECT_TRUE(is_whole_save(left) && left[0] != earlier_save);
    EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
}

TEST_F(Mbc1Test, SaveIntoAMissingFolderFails)
{
    CartridgeMBC1ROM mbc(dir.File("missing/game.gb"), 0, 2, RAM_AND_BATTERY);

    EXPECT_FALSE(mbc.SaveRAM());
    EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// A save whose name is as long as the file system takes has no room for the
// usual temporary name beside it; it is saved through a short one.
TEST_F(Mbc1Test, SaveWithTheLongestNameLands)
{
    const std::string stem = dir.File(std::string(255 - 4, 'n'));
    WriteFileBytes(stem + ".gb", PatternImage(2));
    CartridgeMBC1ROM mbc(stem + ".gb", 0, 2, RAM_AND_BATTERY);
    EnableRam(mbc);
    for (const unsigned char value : {0x5A, 0xA5}) {
        SCOPED_TRACE(static_cast<int>(value));
        mbc.RamWriteByte(0xA000, value);

        ASSERT_TRUE(mbc.SaveRAM());

        EXPECT_EQ(ReadFileBytes(stem + ".sav")[0], value);
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
    }
}

TEST_F(Mbc1Test, SaveIsFlushedBeforeTheRenameAndTheFolderAfterIt)
{
    const Bytes old_contents(0x2000, 0x6E);
    auto mbc = MakeWithChangedSave(old_contents);
    const FlushSpy spy(sav_path);

    ASSERT_TRUE(mbc->SaveRAM());

    ASSERT_EQ(flushes.size(), 2u);
    EXPECT_TRUE(flushes[0].regular_file);
    EXPECT_TRUE(FlushedWhatIsAt(flushes[0], sav_path)) << "the new file, which is now the save";
    EXPECT_EQ(flushes[0].battery_file, old_contents) << "flushed before it replaces the old one";
    EXPECT_TRUE(flushes[1].folder);
    EXPECT_TRUE(FlushedWhatIsAt(flushes[1], dir.Path().string())) << "the save's folder, after the rename";
    EXPECT_EQ(flushes[1].battery_file[0], 0x00);
}

TEST_F(Mbc1Test, FailedFlushIsAFailedSave)
{
    const Bytes old_contents(0x2000, 0x6E);
    Bytes new_contents = old_contents;
    new_contents[0] = 0x00;
    const struct {
        const char* name;
        std::size_t failing_flush;
        int error;
        bool saved;
        Bytes left;
    } cases[] = {
        {"new file", 0, EIO, false, old_contents},
        {"folder", 1, EIO, false, new_contents},
        {"folder on a file system that cannot flush folders", 1, EINVAL, true, new_contents},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mbc = MakeWithChangedSave(old_contents);
        const FlushSpy spy(sav_path, c.failing_flush, c.error);

        EXPECT_EQ(mbc->SaveRAM(), c.saved);

        EXPECT_EQ(ReadFileBytes(sav_path), c.left);
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
    }
}

TEST_F(Mbc1Test, LinkedBatteryFileStaysALinkToTheNewSave)
{
    const std::filesystem::path saves = dir.Path() / "saves";
    std::filesystem::create_directory(saves);
    const struct {
        const char* name;
        std::filesystem::path link_target; // as written in the link at sav_path
        std::filesystem::path file;        // where the save ends up
        bool existed;
    } cases[] = {
        {"absolute", saves / "a.sav", saves / "a.sav", true},
        {"relative", "saves/b.sav", saves / "b.sav", true},
        {"through a second link", "second.sav", saves / "c.sav", true},
        {"to a file not made yet", saves / "d.sav", saves / "d.sav", false},
    };
    std::filesystem::create_symlink(saves / "c.sav", dir.Path() / "second.sav");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(sav_path);
        std::filesystem::create_symlink(c.link_target, sav_path);
        if (c.existed) {
            WriteFileBytes(c.file.string(), Bytes(0x2000, 0x6E));
        }
        auto mbc = Make(0, 2, RAM_AND_BATTERY);
        EnableRam(*mbc);
        EXPECT_EQ(mbc->RamReadByte(0xA000), c.existed ? 0x6E : 0x00) << "read through the link";
        mbc->RamWriteByte(0xA000, 0x42);
        const FlushSpy spy(sav_path);

        ASSERT_TRUE(mbc->SaveRAM());

        ASSERT_EQ(flushes.size(), 2u);
        EXPECT_TRUE(FlushedWhatIsAt(flushes[0], c.file.string())) << "the new file, where the link leads";
        EXPECT_TRUE(flushes[1].folder);
        EXPECT_TRUE(FlushedWhatIsAt(flushes[1], c.file.parent_path().string()))
            << "the folder that holds the file, where it was renamed, not the link's";
        EXPECT_TRUE(std::filesystem::is_symlink(sav_path));
        EXPECT_EQ(std::filesystem::read_symlink(sav_path), c.link_target);
        Bytes expected(0x2000, c.existed ? 0x6E : 0x00);
        expected[0] = 0x42;
        EXPECT_EQ(ReadFileBytes(c.file.string()), expected);
        EXPECT_EQ(FilesIn(saves, ".tmp"), std::vector<std::string>{});
    }
}

TEST_F(Mbc1Test, LinkLoopFailsTheSaveAndKeepsTheLinks)
{
    const std::string other = dir.File("other.sav");
    std::filesystem::create_symlink(other, sav_path);
    std::filesystem::create_symlink(sav_path, other);
    auto mbc = Make(0, 2, RAM_AND_BATTERY);

    EXPECT_FALSE(mbc->SaveRAM());

    EXPECT_EQ(std::filesystem::read_symlink(sav_path), other);
    EXPECT_EQ(std::filesystem::read_symlink(other), sav_path);
}

TEST_F(Mbc1Test, BatteryFileThatIsANamedPipeLeavesTheRamZeroed)
{
    const NamedPipe pipe(sav_path);
    auto mbc = Make(0, 2, RAM_AND_BATTERY);
    EnableRam(*mbc);

    EXPECT_EQ(mbc->RamReadByte(0xA000), 0x00);
    EXPECT_FALSE(pipe.ReaderGotStuck());
}

}
