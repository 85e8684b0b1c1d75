// The file access as only Windows shows it: the texts of its errors, a save
// replaced with what the old file carried, and a save's name.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "Cartridge.h"
#include "Emulator.h"
#include "FileAccess.h"
#include "Logger.h"
#include "RomImage.h"
#include "SkipOrFail.h"
#include "TempDir.h"
#include "TestMachine.h"

namespace {

// A handle that another program might hold, closed when the object goes.
class OpenHandle {
public:
    OpenHandle(const std::string& path, DWORD access, DWORD sharing)
        : handle(CreateFileA(path.c_str(), access, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    ~OpenHandle()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
    OpenHandle(const OpenHandle&) = delete;
    OpenHandle& operator=(const OpenHandle&) = delete;

    bool IsOpen() const { return handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE handle;
};

// ---- The texts of errors ---------------------------------------------------

// The C library's errno values carry its own texts, not those of the Windows
// error codes with the same numbers ("Invalid data" for EACCES, "Not ready"
// for EISDIR).
TEST(WindowsErrorTexts, RefusedFilesAreExplainedInTheCLibrarysWords)
{
    TempDir dir;
    std::filesystem::create_directory(dir.File("folder.bin"));
    WriteFileBytes(dir.File("held.bin"), std::vector<unsigned char>(256, 0x00));
    // Another program holds the file open and shares it with nobody.
    const OpenHandle holder(dir.File("held.bin"), GENERIC_READ, 0);
    ASSERT_TRUE(holder.IsOpen());
    const struct {
        std::string path;
        file_access::ReadProblem problem;
        std::string text;
    } cases[] = {
        {dir.File("folder.bin"), file_access::ReadProblem::NOT_REGULAR_FILE, "Is a directory"},
        {dir.File("held.bin"), file_access::ReadProblem::CANNOT_OPEN, "Permission denied"},
        {dir.File("absent.bin"), file_access::ReadProblem::CANNOT_OPEN, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const file_access::ReadResult result = file_access::ReadRegularFile(c.path, 256);
        EXPECT_EQ(result.problem, c.problem);
        EXPECT_EQ(result.error.message(), c.text);

        // As the start-up reports a boot ROM it cannot read.
        auto logger = std::make_shared<Logger>(dir.File("emulation_log.txt"));
        auto config = MakeConfig(dir, {{"UseBootROM", "1"}, {"BootROMPath", c.path}});
        try {
            Emulator emulator(logger, config);
            ADD_FAILURE() << "the boot ROM was taken";
        } catch (const std::system_error& error) {
            EXPECT_EQ(std::string(error.what()), "failed to open " + c.path + ": " + c.text);
        }
    }
}

// ---- Replacing a save -------------------------------------------------------

class WindowsReplaceTest : public ::testing::Test {
protected:
    const std::vector<unsigned char> old_bytes = std::vector<unsigned char>(8192, 0x11);
    // Larger than the old contents and unlike them at every offset.
    std::vector<unsigned char> new_bytes = std::vector<unsigned char>(32768);

    void SetUp() override
    {
        for (std::size_t i = 0; i < new_bytes.size(); ++i) {
            new_bytes[i] = static_cast<unsigned char>(i * 13 + 7);
        }
    }

    bool Replace() { return file_access::ReplaceFileContents(save, {new_bytes.begin(), new_bytes.end()}); }
    DWORD Attributes() const { return GetFileAttributesA(save.c_str()); }

    TempDir dir;
    const std::string save = dir.File("game.sav");
};

// Wine keeps hidden and system (in an extended attribute of the file, where the
// file system has them); not content-indexed is lost by Wine itself.
TEST_F(WindowsReplaceTest, TheNewSaveKeepsTheOldOnesAttributes)
{
    const DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const DWORD attributes : {DWORD{FILE_ATTRIBUTE_HIDDEN}, DWORD{FILE_ATTRIBUTE_SYSTEM}, kept}) {
        SCOPED_TRACE(attributes);
        SetFileAttributesA(save.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteFileBytes(save, old_bytes);
        ASSERT_TRUE(SetFileAttributesA(save.c_str(), attributes));
        if ((Attributes() & attributes) != attributes) {
            VEMLO_SKIP_OR_FAIL("this file system keeps no hidden or system attribute");
        }

        ASSERT_TRUE(Replace());

        EXPECT_EQ(ReadFileBytes(save), new_bytes);
        EXPECT_EQ(Attributes() & kept, attributes);
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"game.sav"});
    }
}

TEST_F(WindowsReplaceTest, ASaveThatIsNotThereYetIsMade)
{
    ASSERT_TRUE(Replace());

    EXPECT_EQ(ReadFileBytes(save), new_bytes);
    EXPECT_EQ(Attributes() & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY), 0u);
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"game.sav"});
}

// A save whose name is as long as a folder takes leaves no room for the usual
// temporary name beside it; it is saved through a short one.
TEST_F(WindowsReplaceTest, ASaveWithTheLongestNameIsMade)
{
    const std::string longest = dir.File(std::string(255 - 4, 'n') + ".sav");
    for (int save = 0; save < 2; ++save) {
        SCOPED_TRACE(save);
        ASSERT_TRUE(file_access::ReplaceFileContents(longest, {new_bytes.begin(), new_bytes.end()}));

        EXPECT_EQ(ReadFileBytes(longest), new_bytes);
        EXPECT_EQ(FilesIn(dir.Path(), ".tmp"), std::vector<std::string>{});
    }
}

// A save marked read-only, or held open by another program that lets nobody
// delete it, stays as it was; the failure is reported and nothing is left
// beside it.
TEST_F(WindowsReplaceTest, ASaveThatMayNotBeReplacedStaysWhole)
{
    const struct {
        const char* name;
        std::function<std::unique_ptr<OpenHandle>(const std::string&)> hold;
    } cases[] = {
        {"read-only",
         [](const std::string& path) {
             SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_READONLY);
             return nullptr;
         }},
        {"held open",
         [](const std::string& path) {
             return std::make_unique<OpenHandle>(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetFileAttributesA(save.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteFileBytes(save, old_bytes);
        const std::unique_ptr<OpenHandle> holder = c.hold(save);

        EXPECT_FALSE(Replace());

        EXPECT_EQ(ReadFileBytes(save), old_bytes);
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"game.sav"});
    }
    SetFileAttributesA(save.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- Naming a save ----------------------------------------------------------

// A backslash separates folders on Windows: the battery file's name is cut at
// the first ".gb" of the ROM's file name, not of a folder's name before it.
TEST(WindowsSaveName, AGameInAFolderNamedWithDotGbSavesBesideItself)
{
    TempDir dir;
    const std::string folder = dir.Path().string() + "\\dir.gb";
    const std::string rom = folder + "\\game.gb";
    ASSERT_EQ(rom.find('/'), std::string::npos) << rom;
    std::filesystem::create_directory(folder);
    RomImage(0x03, 0x00, 0x02).WriteTo(rom); // MBC1+RAM+BATTERY, 8 KiB of RAM
    {
        Cartridge cartridge(rom, std::make_shared<Logger>(dir.File("emulation_log.txt")));
        ASSERT_TRUE(cartridge.loaded);
        cartridge.rom->WriteByte(0x0000, 0x0A); // RAM on
        cartridge.rom->RamWriteByte(0xA000, 0x5A);

        ASSERT_TRUE(cartridge.SaveRAM());
    }

    std::vector<unsigned char> ram(0x2000, 0x00);
    ram[0] = 0x5A;
    EXPECT_EQ(ReadFileBytes(folder + "\\game.sav"), ram);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "dir.sav"));
}

}
