// Replacing a file's contents when its last step, the move of the finished
// temporary file over the old one, fails. This program's rename is made to
// fail on purpose: as it may on any system, with the old file in its place,
// or as ReplaceFileW may on Windows, after the old file has left its name.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "FileAccess.h"
#include "TempDir.h"

namespace {

enum class RenameFailure {
    NONE,
    // Fails, and nothing has moved.
    OLD_FILE_STAYS,
    // Fails after the file at the new name has been taken away.
    OLD_FILE_GONE,
};

RenameFailure rename_failure = RenameFailure::NONE;

// Makes every rename of this program fail, as it says, while it lives.
class FailingRenames {
public:
    explicit FailingRenames(RenameFailure failure) { rename_failure = failure; }
    ~FailingRenames() { rename_failure = RenameFailure::NONE; }
    FailingRenames(const FailingRenames&) = delete;
    FailingRenames& operator=(const FailingRenames&) = delete;
};

}

// The rename of the C library, which file_access moves a temporary file over
// the old one with, as this program has it: the system's, or a failing one.
extern "C" int rename(const char* from, const char* to) noexcept
{
    if (rename_failure == RenameFailure::NONE) {
        return renameat(AT_FDCWD, from, AT_FDCWD, to);
    }
    if (rename_failure == RenameFailure::OLD_FILE_GONE) {
        unlink(to);
    }
    errno = EIO;
    return -1;
}

namespace {

using Bytes = std::vector<unsigned char>;

// The contents of the temporary files ("*.tmp") in a folder.
std::vector<Bytes> TemporaryFilesIn(const std::filesystem::path& folder)
{
    std::vector<Bytes> found;
    for (const std::string& name : FilesIn(folder, ".tmp")) {
        found.push_back(ReadFileBytes((folder / name).string()));
    }
    return found;
}

// A failed move is reported. The temporary file is removed while the old file
// still lies at its name; once nothing lies there, it holds the only whole
// copy of the new contents, and stays.
TEST(ReplaceFileContents, AFailedMoveLeavesAWholeCopyOfTheOldOrTheNewContents)
{
    const Bytes old_bytes(0x2000, 0x11);
    const Bytes new_bytes(0x3000, 0x5A);
    const struct {
        const char* name;
        bool old_file;
        RenameFailure failure;
        std::optional<Bytes> left_at_the_name;
        std::vector<Bytes> temporary_files;
    } cases[] = {
        {"old file in place", true, RenameFailure::OLD_FILE_STAYS, old_bytes, {}},
        {"old file moved away", true, RenameFailure::OLD_FILE_GONE, std::nullopt, {new_bytes}},
        {"first save", false, RenameFailure::OLD_FILE_STAYS, std::nullopt, {new_bytes}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::string save = dir.File("game.sav");
        if (c.old_file) {
            WriteFileBytes(save, old_bytes);
        }
        {
            const FailingRenames failing(c.failure);
            EXPECT_FALSE(file_access::ReplaceFileContents(save, {new_bytes.begin(), new_bytes.end()}));
        }

        if (c.left_at_the_name) {
            EXPECT_EQ(ReadFileBytes(save), *c.left_at_the_name);
        } else {
            EXPECT_FALSE(std::filesystem::exists(save));
        }
        EXPECT_EQ(TemporaryFilesIn(dir.Path()), c.temporary_files);
    }
}

}
