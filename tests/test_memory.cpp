/*
 * Exercises MemoryController inside a TestMachine. It covers the address map's areas and mirrors,
 * the write rules of the I/O registers, the registers served by the joypad and the timer, OAM DMA
 * and word access. It also covers loading and replacing cartridges with battery saves, the boot
 * ROM overlay and the debug printers. MemoryTest loads MarkedRom in SetUp, so known bytes show
 * which cartridge is mapped. Failure cases check what each kind of refused load throws or returns
 * and which cartridge stays mapped, and log text is checked by counting exact lines. Two concepts
 * with static_asserts require at compile time that neither the cartridge nor its controller can be
 * reassigned from outside the map.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "CPU.h"
#include "Emulator.h"
#include "FlatCartridge.h"
#include "JoyPad.h"
#include "MemoryController.h"
#include "MemoryControllerTestAccess.h"
#include "NamedPipe.h"
#include "TestMachine.h"
#include "Timer.h"

namespace {

// These are cartridge header values for RomImage. TYPE_MBC2 serves as a type the map refuses to
// use, and RAM_8K yields a battery save of 8192 bytes.
constexpr uint8_t TYPE_ROM_ONLY = 0x00;
constexpr uint8_t TYPE_MBC1_RAM_BATTERY = 0x03;
constexpr uint8_t TYPE_MBC2 = 0x05;
constexpr uint8_t RAM_8K = 0x02;

// A ROM-only image whose bytes at the entry point and in the upper bank are
// recognisable.
RomImage MarkedRom()
{
    // Address 0x0000 reads 0xA0 once the boot ROM overlay is off, 0x0101 reads 0xC3 and 0x7FFF
    // reads 0x7E. Tests use these bytes to tell whether this cartridge is still mapped.
    return RomImage(TYPE_ROM_ONLY).Place(0x0000, {0xA0, 0xA1}).Place(0x0100, {0x00, 0xC3}).Place(0x7FFF, {0x7E});
}

RomImage BatteryRom()
{
    // GetTitle returns "BATTERY" for this image, which tells a test that this cartridge replaced
    // an earlier one.
    return RomImage(TYPE_MBC1_RAM_BATTERY, 0x00, RAM_8K).Title("BATTERY");
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(machine.Load(MarkedRom())); }

    TestMachine machine;
    // These references bind after machine is constructed, which requires machine to be declared
    // first.
    Emulator& emulator = *machine.emulator;
    MemoryController& mmu = *emulator.mmu;
};

// Init zeroes every I/O register but keeps IE, the cartridge pointer and the cartridge's bytes.
TEST_F(MemoryTest, InitClearsRegisterBlockOnly)
{
    mmu.io_registers.fill(0x77);
    mmu.ie_register = 0x5A;
    const Cartridge* cartridge = mmu.GetCartridge();
    mmu.Init();
    for (uint8_t value : mmu.io_registers) {
        EXPECT_EQ(value, 0x00);
    }
    EXPECT_EQ(mmu.ie_register, 0x5A);
    EXPECT_EQ(mmu.GetCartridge(), cartridge);
    EXPECT_EQ(mmu.ReadByte(0x0100), 0x00);
    EXPECT_EQ(mmu.ReadByte(0x0101), 0xC3);
}

// VRAM, all of work RAM (also its unmapped half), OAM, then high RAM, each
// byte the next rand().
TEST_F(MemoryTest, InitFillsMemoriesFromRandomSequence)
{
    // Seeding twice with the same value lets the lambda replay the rand() sequence that Init
    // consumed. After work RAM it discards 0x2000 values, the ones that filled the unmapped half.
    // OAM is 160 bytes and high RAM runs from 0xFF80 to 0xFFFE.
    std::srand(1234);
    mmu.Init();
    std::srand(1234);
    const auto expect_area = [&](uint16_t start, int length, int skipped_after) {
        for (int i = 0; i < length; ++i) {
            ASSERT_EQ(mmu.ReadByte(static_cast<uint16_t>(start + i)), static_cast<uint8_t>(std::rand()))
                << "address " << start + i;
        }
        for (int i = 0; i < skipped_after; ++i) {
            std::rand();
        }
    };
    expect_area(0x8000, 0x2000, 0);
    expect_area(0xC000, 0x2000, 0x2000);
    expect_area(0xFE00, 160, 0);
    expect_area(0xFF80, 127, 0);
}

TEST_F(MemoryTest, EchoAreaMirrorsWorkRAM)
{
    // Echo addresses 0xE000-0xFDFF are the work RAM addresses plus 0x2000; for example, 0xF123
    // mirrors 0xD123. Each pair is checked in both directions.
    const std::pair<uint16_t, uint16_t> mirrors[] = {{0xE000, 0xC000}, {0xF123, 0xD123}, {0xFDFF, 0xDDFF}};
    for (const auto& [echo, base] : mirrors) {
        SCOPED_TRACE(echo);
        mmu.WriteByte(base, 0x3C);
        EXPECT_EQ(mmu.ReadByte(echo), 0x3C);
        mmu.WriteByte(echo, 0xC3);
        EXPECT_EQ(mmu.ReadByte(base), 0xC3);
    }
}

TEST_F(MemoryTest, PlainStoresKeepWhatIsWritten)
{
    const uint16_t addresses[] = {0x8000, 0x9FFF, 0xC000, 0xDFFF, 0xFE00, 0xFE9F, 0xFF01, 0xFF45, 0xFF80, 0xFFFE};
    for (uint16_t address : addresses) {
        SCOPED_TRACE(address);
        mmu.WriteByte(address, 0x5D);
        EXPECT_EQ(mmu.ReadByte(address), 0x5D);
    }
    // A write to 0xFFFF goes to ie_register rather than to the io_registers array.
    mmu.WriteByte(0xFFFF, 0x1F);
    EXPECT_EQ(mmu.ie_register, 0x1F);
}

TEST_F(MemoryTest, UnusedAreaReadsZeroAndIgnoresWrites)
{
    for (uint16_t address : {0xFEA0, 0xFEC7, 0xFEFF}) {
        mmu.WriteByte(address, 0xAB);
        EXPECT_EQ(mmu.ReadByte(address), 0x00);
    }
}

TEST_F(MemoryTest, RegisterWriteRules)
{
    struct Case {
        const char* name;
        uint16_t address;
        uint8_t before;
        uint8_t value;
        uint8_t stored;
    };
    // A STAT write keeps bits 0-2 and 7 of the old value and takes bits 3-6 from the new one. For
    // example, (0x85 & 0x87) | (0xFF & 0x78) = 0xFD, and (0xFD & 0x87) | (0x00 & 0x78) = 0x85.
    const Case cases[] = {
        {"STAT keeps mode, compare flag and bit 7", 0xFF41, 0x85, 0xFF, 0xFD},
        {"STAT takes bits 3-6 only", 0xFF41, 0xFD, 0x00, 0x85},
        {"LY is cleared by any write", 0xFF44, 0x90, 0x33, 0x00},
        {"IF is stored whole", 0xFF0F, 0x00, 0xE4, 0xE4},
        {"P1 is stored whole", 0xFF00, 0xCF, 0x10, 0x10},
        {"DMA does not store its value", 0xFF46, 0x00, 0xC1, 0x00},
        {"boot ROM switch stores while unmapped", 0xFF50, 0x00, 0x01, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference sets the stored value directly, bypassing WriteByte's rules, and then
        // reads back what WriteByte left there.
        uint8_t& stored = mmu.io_registers[c.address - 0xFF00];
        stored = c.before;
        mmu.WriteByte(c.address, c.value);
        EXPECT_EQ(stored, c.stored);
    }
}

TEST_F(MemoryTest, P1ReadsThroughJoyPad)
{
    // The written value stays in io_registers, but reads of 0xFF00 come from JoyPad::ReadP1, which
    // gives 0xEE with Right pressed after this write.
    mmu.WriteByte(0xFF00, 0x20);
    emulator.joypad->PressButton(BUTTON_RIGHT);
    EXPECT_EQ(mmu.io_registers[0x00], 0x20);
    EXPECT_EQ(mmu.ReadByte(0xFF00), emulator.joypad->ReadP1());
    EXPECT_EQ(mmu.ReadByte(0xFF00), 0xEE);
}

TEST_F(MemoryTest, DividerReadsHighByteAndAnyWriteClearsIt)
{
    Timer& timer = *emulator.timer;
    // The 0x42 in io_registers is never what 0xFF04 returns. Reads give the high byte of
    // timer.divider (0xABCC gives 0xAB), and writes clear the divider while leaving the array slot
    // unchanged.
    mmu.io_registers[0x04] = 0x42;
    timer.divider = 0xABCC;
    EXPECT_EQ(mmu.ReadByte(0xFF04), 0xAB);
    mmu.WriteByte(0xFF04, 0x99);
    EXPECT_EQ(timer.divider, 0x0000);
    EXPECT_EQ(mmu.ReadByte(0xFF04), 0x00);
    EXPECT_EQ(mmu.io_registers[0x04], 0x42);
}

TEST_F(MemoryTest, TimerControlIsStoredWhole)
{
    // TAC is stored in the timer's reg_tac. Both the value read back and the timer's ClockSelect
    // follow it.
    mmu.WriteByte(0xFF07, 0x04);
    EXPECT_EQ(*emulator.timer->reg_tac, 0x04);
    mmu.WriteByte(0xFF07, 0x05);
    EXPECT_EQ(mmu.ReadByte(0xFF07), 0x05);
    EXPECT_EQ(emulator.timer->ClockSelect(), 1);
}

TEST_F(MemoryTest, DMACopiesSourcePageIntoOAM)
{
    struct Case {
        uint8_t page;
        uint16_t source;
    };
    // Each source is the page times 0x100, except page 0xE2, whose source is the work RAM that the
    // echo area mirrors. Page 0x00 copies cartridge ROM, so its bytes are not written first. OAM
    // is filled with 0xEE beforehand so that any uncopied byte would show.
    const Case cases[] = {{0xC1, 0xC100}, {0x80, 0x8000}, {0xE2, 0xC200}, {0x00, 0x0000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.page));
        for (int i = 0; i < 160; ++i) {
            if (c.source >= 0x8000) {
                mmu.WriteByte(static_cast<uint16_t>(c.source + i), static_cast<uint8_t>(i * 7 + c.page));
            }
            mmu.WriteByte(static_cast<uint16_t>(0xFE00 + i), 0xEE);
        }
        mmu.WriteByte(0xFF46, c.page);
        for (int i = 0; i < 160; ++i) {
            ASSERT_EQ(mmu.ReadByte(static_cast<uint16_t>(0xFE00 + i)),
                      mmu.ReadByte(static_cast<uint16_t>(c.source + i)))
                << "byte " << i;
        }
        // 0xFF46 reads 0x00 after every transfer, because the write rules keep the value out of
        // the register.
        EXPECT_EQ(mmu.ReadByte(0xFF46), 0x00);
    }
    // The last case copied ROM, so OAM byte 0 holds MarkedRom's 0xA0.
    EXPECT_EQ(mmu.ReadByte(0xFE00), 0xA0);
}

TEST_F(MemoryTest, DMAFromOAMLeavesItUnchanged)
{
    for (int i = 0; i < 160; ++i) {
        mmu.WriteByte(static_cast<uint16_t>(0xFE00 + i), static_cast<uint8_t>(255 - i));
    }
    // Page 0xFE makes OAM its own source, and each byte must come out unchanged.
    mmu.WriteByte(0xFF46, 0xFE);
    for (int i = 0; i < 160; ++i) {
        ASSERT_EQ(mmu.ReadByte(static_cast<uint16_t>(0xFE00 + i)), 255 - i);
    }
}

TEST_F(MemoryTest, WordsWrapAroundTheAddressSpace)
{
    mmu.ie_register = 0x1F;
    // Words are little-endian and the second byte wraps around. At 0xFFFF, IE gives 0x1F as the
    // low byte and 0x0000 gives 0xA0 as the high byte.
    EXPECT_EQ(mmu.ReadWord(0xFFFF), 0xA01F);
    EXPECT_EQ(mmu.ReadWord(0xC010), mmu.ReadByte(0xC010) | (mmu.ReadByte(0xC011) << 8));
    mmu.WriteWord(0xC020, 0xBEEF);
    EXPECT_EQ(mmu.ReadByte(0xC020), 0xEF);
    EXPECT_EQ(mmu.ReadByte(0xC021), 0xBE);
}

TEST(MemoryWithoutCartridge, CartridgeAreasReadOpenBus)
{
    TestMachine machine;
    MemoryController& mmu = *machine.emulator->mmu;
    // InitComponents without any Load leaves no cartridge. Its ROM and RAM areas read 0xFF, writes
    // there change nothing, and a DMA from page 0x40 fills OAM with 0xFF.
    machine.emulator->InitComponents();
    for (uint16_t address : {0x0000, 0x00FF, 0x4000, 0x7FFF, 0xA000, 0xBFFF}) {
        SCOPED_TRACE(address);
        mmu.WriteByte(address, 0x0A);
        EXPECT_EQ(mmu.ReadByte(address), 0xFF);
    }
    mmu.WriteByte(0xFF46, 0x40);
    EXPECT_EQ(mmu.ReadByte(0xFE00), 0xFF);
    EXPECT_EQ(mmu.ReadByte(0xFE9F), 0xFF);
}

TEST(MemoryWithoutCartridge, UnsupportedTypeIsInstalledButUnusable)
{
    TestMachine machine;
    MemoryController& mmu = *machine.emulator->mmu;
    ASSERT_TRUE(machine.Load(MarkedRom(), "first.gb"));
    // The refused MBC2 image still replaces the cartridge, and its areas then read 0xFF.
    EXPECT_FALSE(machine.Load(RomImage(TYPE_MBC2).Place(0x0000, {0x12}), "mbc2.gb"));
    ASSERT_NE(mmu.GetCartridge(), nullptr);
    EXPECT_EQ(mmu.GetCartridge()->type_code, TYPE_MBC2);
    for (uint16_t address : {0x0000, 0x0100, 0x7FFF, 0xA000, 0xBFFF}) {
        mmu.WriteByte(address, 0x0A);
        EXPECT_EQ(mmu.ReadByte(address), 0xFF);
    }
    const std::string log = machine.LogText();
    // The last success line comes before any mention of mbc2.gb, and only the first load reset the
    // components.
    const auto last_load = log.rfind("[MMU::LoadROM] Current ROM loaded");
    EXPECT_LT(last_load, log.find("mbc2.gb"));
    EXPECT_EQ(CountOf(log, "--Emulator::ResetComponents--"), 1);
}

TEST(MemoryLoadROM, PathThatCannotBeLoadedRaisesAndKeepsPreviousCartridge)
{
    TestMachine machine;
    MemoryController& mmu = *machine.emulator->mmu;
    const NamedPipe pipe(machine.dir.Path() / "pipe.gb");
    const std::string folder = machine.dir.File("folder.gb");
    std::filesystem::create_directory(folder);
    const std::string empty = machine.dir.File("empty.gb");
    WriteFileBytes(empty, {});
    // A missing file throws std::system_error. A pipe, a directory or an empty file is refused for
    // its content with std::runtime_error.
    const struct {
        std::string path;
        bool system_error; // else a refusal of what the path holds
    } cases[] = {
        {machine.dir.File("missing.gb"), true},
        {pipe.Path(), false},
        {folder, false},
        {empty, false},
    };
    ASSERT_TRUE(machine.Load(MarkedRom()));
    const Cartridge* previous = mmu.GetCartridge();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (c.system_error) {
            EXPECT_THROW(mmu.LoadROM(c.path), std::system_error);
        } else {
            EXPECT_THROW(mmu.LoadROM(c.path), std::runtime_error);
        }
        // After each failure the first cartridge stays mapped, both the object and its bytes.
        EXPECT_EQ(mmu.GetCartridge(), previous);
        EXPECT_EQ(mmu.ReadByte(0x7FFF), 0x7E);
    }
    // Trying to load the pipe must not leave its reader stuck.
    EXPECT_FALSE(pipe.ReaderGotStuck());
}

// Code outside the map can replace neither the cartridge nor its bank
// controller behind the map's back, so the controller the map keeps at hand
// is always the current cartridge's.
template <typename Map>
concept CartridgeAssignable = requires(Map& map) { map.cartridge = nullptr; };
// This concept holds when the rom member can be assigned through the pointer GetCartridge returns.
// The static_assert below requires that it cannot.
template <typename Map>
concept ControllerAssignable = requires(Map& map) { map.GetCartridge()->rom = nullptr; };
// These are checked at compile time: if either assignment becomes valid, this file fails to
// compile.
static_assert(!CartridgeAssignable<MemoryController>);
static_assert(!ControllerAssignable<MemoryController>);

// Replaces the first cartridge of a machine with the one in the file.
using ReplaceCartridge = void (*)(TestMachine& machine, const std::string& path);

// After every way of replacing the cartridge, the map reads and writes the new
// one; reaching the old one would read freed memory, which the sanitizer build
// reports.
TEST(MemoryCartridge, ReplacedCartridgeIsTheOneTheMapUses)
{
    // Both cases load MarkedRom first and then replace it with a battery image. That image differs
    // at 0x7FFF (0x5E instead of 0x7E) and has 8 KiB of RAM.
    const struct {
        const char* name;
        ReplaceCartridge replace;
    } cases[] = {
        {"loaded", [](TestMachine& machine, const std::string& path) { ASSERT_TRUE(machine.LoadFile(path)); }},
        {"installed", [](TestMachine& machine, const std::string& path) {
             MemoryControllerTestAccess::InstallCartridge(*machine.emulator->mmu,
                                                          std::make_unique<Cartridge>(path, machine.logger));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachine machine;
        ASSERT_TRUE(machine.Load(MarkedRom(), "first.gb"));
        MemoryController& mmu = *machine.emulator->mmu;
        const std::string second = BatteryRom().Place(0x7FFF, {0x5E}).WriteTo(machine.dir.File("second.gb"));
        c.replace(machine, second);
        ASSERT_NE(mmu.GetCartridge(), nullptr);
        EXPECT_EQ(mmu.GetCartridge()->GetTitle(), "BATTERY");
        EXPECT_EQ(mmu.ReadByte(0x7FFF), 0x5E);
        // As in BatteryTest, the 0x0A write to 0x0000 comes before any RAM access. The byte
        // written at 0xA000 must then read back through the new cartridge.
        mmu.WriteByte(0x0000, 0x0A);
        mmu.WriteByte(0xA000, 0x42);
        EXPECT_EQ(mmu.ReadByte(0xA000), 0x42);
    }
}

TEST(MemoryCartridge, ReplacedControllerIsTheOneTheMapUses)
{
    TestMachine machine;
    ASSERT_TRUE(machine.Load(MarkedRom()));
    MemoryController& mmu = *machine.emulator->mmu;
    const Cartridge* cartridge = mmu.GetCartridge();
    // InstallFlatCartridge replaces only the bank controller. The Cartridge object stays, its rom
    // member becomes the FlatCartridge, and a write to 0x7FFF must land in it and read back
    // through the map.
    FlatCartridge& flat = InstallFlatCartridge(*machine.emulator);
    EXPECT_EQ(mmu.GetCartridge(), cartridge);
    EXPECT_EQ(mmu.GetCartridge()->rom.get(), &flat);
    mmu.WriteByte(0x7FFF, 0x3C);
    EXPECT_EQ(mmu.ReadByte(0x7FFF), 0x3C);
    EXPECT_EQ(flat.ReadByte(0x7FFF), 0x3C);
}

class BatteryTest : public ::testing::Test {
protected:
    static constexpr uint8_t saved[] = {0x11, 0x22, 0x33, 0x44};

    // Loads the battery image as game.gb, so its save file is game.sav in the same directory. It
    // then writes the four saved bytes at the start of the cartridge RAM.
    void LoadGameAndWriteRAM()
    {
        ASSERT_TRUE(machine.Load(BatteryRom(), "game.gb"));
        mmu.WriteByte(0x0000, 0x0A);
        for (std::size_t i = 0; i < sizeof(saved); ++i) {
            mmu.WriteByte(static_cast<uint16_t>(0xA000 + i), saved[i]);
        }
    }

    TestMachine machine;
    MemoryController& mmu = *machine.emulator->mmu;
};

TEST_F(BatteryTest, LoadingAnotherROMSavesThePreviousRAM)
{
    LoadGameAndWriteRAM();
    // Switching cartridges writes the old RAM out: 8192 bytes, of which the first four are the
    // ones written.
    ASSERT_TRUE(machine.Load(MarkedRom(), "other.gb"));
    const std::vector<unsigned char> file = ReadFileBytes(machine.dir.File("game.sav"));
    ASSERT_EQ(file.size(), 8192u);
    EXPECT_EQ(std::vector<unsigned char>(file.begin(), file.begin() + 4),
              std::vector<unsigned char>(std::begin(saved), std::end(saved)));
}

TEST_F(BatteryTest, LoadingTheSameROMAgainReadsTheFreshSave)
{
    LoadGameAndWriteRAM();
    // Reloading game.gb first saves its RAM to game.sav and then reads that file back in, so the
    // RAM holds the four bytes again.
    ASSERT_TRUE(machine.Load(BatteryRom(), "game.gb"));
    mmu.WriteByte(0x0000, 0x0A);
    for (std::size_t i = 0; i < sizeof(saved); ++i) {
        EXPECT_EQ(mmu.ReadByte(static_cast<uint16_t>(0xA000 + i)), saved[i]);
    }
}

TEST_F(BatteryTest, FailedSaveWarnsAndLoadGoesOn)
{
    const std::filesystem::path blocker = machine.dir.Path() / "game.sav";
    // A non-empty directory named game.sav stands where the save must go, so writing it fails. The
    // load must still succeed and log exactly one warning.
    std::filesystem::create_directory(blocker);
    WriteFileText((blocker / "keep").string(), "x");
    LoadGameAndWriteRAM();
    EXPECT_TRUE(machine.Load(MarkedRom(), "other.gb"));
    EXPECT_EQ(mmu.ReadByte(0x7FFF), 0x7E);
    EXPECT_EQ(CountOf(machine.LogText(),
                      "[WARNING] [MMU::LoadROM] Unable to save the battery RAM of the previous cartridge\n"),
              1);
}

TEST_F(BatteryTest, ReloadKeepsBankControllerState)
{
    LoadGameAndWriteRAM();
    // After InitComponents, ReloadROM keeps the RAM readable without another 0x0A write. Its log
    // line must follow the last reset line.
    machine.emulator->InitComponents();
    mmu.ReloadROM();
    EXPECT_EQ(mmu.ReadByte(0xA000), saved[0]);
    const std::string log = machine.LogText();
    const auto reset = log.rfind("--Emulator::ResetComponents--");
    const auto reloaded = log.find("[INFO   ] [MMU::ReloadROM] Current ROM reloaded\n");
    ASSERT_NE(reloaded, std::string::npos);
    EXPECT_LT(reset, reloaded);
}

class BootROMTest : public ::testing::Test {
protected:
    // A machine that maps the boot ROM image, written before it is built.
    std::unique_ptr<TestMachine> MakeMachine(std::size_t image_size, const char* mmu_logging = "0")
    {
        // Byte i of the image is 0xB0 ^ i; for example, byte 0x0F is 0xBF. The file must exist
        // before TestMachine is built from these settings.
        std::vector<unsigned char> image(image_size);
        for (std::size_t i = 0; i < image_size; ++i) {
            image[i] = static_cast<unsigned char>(0xB0 ^ i);
        }
        WriteFileBytes(boot_dir.File("boot.bin"), image);
        return std::make_unique<TestMachine>(SettingOverrides{
            {"UseBootROM", "1"}, {"BootROMPath", boot_dir.File("boot.bin")}, {"MMULogging", mmu_logging}});
    }

    TempDir boot_dir;
};

TEST_F(BootROMTest, OverlayCoversFirstPageUntilSwitchedOff)
{
    auto machine = MakeMachine(256);
    MemoryController& mmu = *machine->emulator->mmu;
    ASSERT_TRUE(machine->Load(MarkedRom()));
    // With the boot ROM in use, execution starts at 0x0000. The image covers 0x0000-0x00FF, while
    // 0x0101 still reads the cartridge.
    EXPECT_EQ(machine->emulator->cpu->GetPC(), 0x0000);
    EXPECT_EQ(mmu.ReadByte(0x0000), 0xB0);
    EXPECT_EQ(mmu.ReadByte(0x00FF), 0xB0 ^ 0xFF);
    EXPECT_EQ(mmu.ReadByte(0x0101), 0xC3);

    // Writing 0x00 to 0xFF50 unmaps the image and uncovers MarkedRom's bytes. InitComponents
    // followed by ReloadROM maps the image again.
    mmu.WriteByte(0xFF50, 0x00);
    EXPECT_EQ(mmu.ReadByte(0xFF50), 0x00);
    EXPECT_EQ(mmu.ReadByte(0x0000), 0xA0);
    EXPECT_EQ(mmu.ReadByte(0x0001), 0xA1);

    machine->emulator->InitComponents();
    mmu.ReloadROM();
    EXPECT_EQ(mmu.ReadByte(0x0000), 0xB0);
}

TEST_F(BootROMTest, WritesUnderOverlayNeverReachCartridge)
{
    struct Case {
        const char* logging;
        int lines;
    };
    // Under the overlay, the 0x0A write never reaches the cartridge, so its RAM stays unusable and
    // reads 0xFF. The warning line appears only when MMULogging is set to 1.
    for (const Case& c : {Case{"1", 1}, Case{"0", 0}}) {
        SCOPED_TRACE(c.logging);
        auto machine = MakeMachine(256, c.logging);
        MemoryController& mmu = *machine->emulator->mmu;
        ASSERT_TRUE(machine->Load(BatteryRom()));
        mmu.WriteByte(0x0000, 0x0A);
        EXPECT_EQ(mmu.ReadByte(0x0000), 0xB0);
        mmu.WriteByte(0xA000, 0x42);
        EXPECT_EQ(mmu.ReadByte(0xA000), 0xFF);
        EXPECT_EQ(CountOf(machine->LogText(),
                          "[WARNING] [MMU::WriteByte] Attempted to write to $00-$FF; address=0000\n"),
                  c.lines);
    }
}

TEST_F(BootROMTest, ShortImageLeavesRestOpenBus)
{
    // A 16-byte image covers only 0x0000-0x000F. The rest of the first page reads 0xFF rather than
    // the cartridge.
    auto machine = MakeMachine(16);
    MemoryController& mmu = *machine->emulator->mmu;
    ASSERT_TRUE(machine->Load(MarkedRom()));
    EXPECT_EQ(mmu.ReadByte(0x000F), 0xB0 ^ 0x0F);
    for (uint16_t address : {0x0010, 0x0080, 0x00FF}) {
        EXPECT_EQ(mmu.ReadByte(address), 0xFF);
    }
}

TEST(BootROMUnusable, ConstructionLogsAndRaises)
{
    TempDir dir;
    const NamedPipe pipe(dir.Path() / "pipe.bin");
    std::filesystem::create_directory(dir.File("folder.bin"));
    // Log lines show at most 64 characters of a path, followed by a note of its full length.
    const std::string long_path = dir.File(std::string(100, 'b'));
    const struct {
        std::string path;
        std::string shown; // in the log line
    } cases[] = {
        {dir.File("absent.bin"), dir.File("absent.bin")},
        {pipe.Path(), pipe.Path()},
        {dir.File("folder.bin"), dir.File("folder.bin")},
        // Names a regular file, but reading its start fails.
        {"/proc/self/mem", "/proc/self/mem"},
        {long_path, long_path.substr(0, 64) + "... (cut; the value has " + std::to_string(long_path.size()) +
                        " characters)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // A fresh Logger empties the log file each round, so each case's line is searched for on
        // its own.
        auto logger = std::make_shared<Logger>(dir.File("emulation_log.txt"));
        auto config = MakeConfig(dir, {{"UseBootROM", "1"}, {"BootROMPath", c.path}});
        // Each unusable path must make Emulator construction throw std::system_error after logging
        // the error.
        EXPECT_THROW(Emulator(logger, config), std::system_error);
        EXPECT_TRUE(Contains(ReadFileText(dir.File("emulation_log.txt")),
                             "[ERROR  ] [MMU::InitBootROM] Failed to open " + c.shown + "\n"));
    }
    EXPECT_FALSE(pipe.ReaderGotStuck());
}

TEST_F(MemoryTest, PrintersShowAddressesAndBytes)
{
    mmu.WriteByte(0xFFF0, 0x0C);
    ::testing::internal::CaptureStdout();
    mmu.Debug_PrintMemory(0xFFF0);
    mmu.Debug_EditMemory(0xC00A, 0x9B);
    // A range from 0x1234 to 0x1234 prints only the header, so the end address is excluded.
    mmu.Debug_PrintMemoryRange(0x1234, 0x1234);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "memory value at $FFF0 is $0C\n"
                   "memory value at $C00A is now changed to $9B\n"
                   "address: value\n");
    EXPECT_EQ(mmu.ReadByte(0xC00A), 0x9B);

    ::testing::internal::CaptureStdout();
    mmu.Debug_PrintMemoryRange(0xFFF0, 0xFFFF);
    const std::string range = ::testing::internal::GetCapturedStdout();
    // The range 0xFFF0 to 0xFFFF gives the header plus fifteen lines, 16 newlines in all, with no
    // line for $FFFF.
    EXPECT_EQ(CountOf(range, "\n"), 16);
    EXPECT_TRUE(Contains(range, "$FFF0: $0C\n"));
    EXPECT_FALSE(Contains(range, "$FFFF"));
}

}
