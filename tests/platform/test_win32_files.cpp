// Module path, path joining and file output of the Linux Win32 layer.
#include "Win32Subset.h"

#include "NamedPipe.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// One row of the PathCombineA table below: the directory and file given, and the joined path the
// call must write.
struct CombineCase {
    const char* directory;
    const char* file;
    const char* expected;
};

TEST(PathCombine, JoinsDirectoryAndFileWithOneSeparator)
{
    // Cases: a separator is added only where the directory lacks one. An empty directory gives the
    // file alone, an absolute file replaces the directory, and an empty file leaves the directory
    // as it is.
    const CombineCase cases[] = {
        {"/opt/vemlo", "screenshot0.bmp", "/opt/vemlo/screenshot0.bmp"},
        {"/opt/vemlo/", "screenshot0.bmp", "/opt/vemlo/screenshot0.bmp"},
        {"", "screenshot0.bmp", "screenshot0.bmp"},
        {"/opt/vemlo", "/tmp/abs.bmp", "/tmp/abs.bmp"},
        {"/opt/vemlo", "", "/opt/vemlo"},
    };
    for (const CombineCase& c : cases) {
        // The buffer starts as "garbage", so a call that left it unwritten cannot pass. The call
        // must also return the buffer it was given.
        char out[MAX_PATH] = "garbage";
        EXPECT_EQ(PathCombineA(out, c.directory, c.file), out) << c.directory << " + " << c.file;
        EXPECT_STREQ(out, c.expected);
    }
}

TEST(PathCombine, FailsWithEmptyResultWhenTheJoinDoesNotFitMaxPath)
{
    // Worked numbers: MAX_PATH-5 characters, plus '/', plus the 15 of "screenshot0.bmp", come to
    // MAX_PATH+11. That is more than the MAX_PATH-1 characters a MAX_PATH buffer can hold, so the
    // join fails and the buffer is emptied rather than left as "garbage".
    const std::string directory(MAX_PATH - 5, 'd');
    char out[MAX_PATH] = "garbage";
    EXPECT_EQ(PathCombineA(out, directory.c_str(), "screenshot0.bmp"), nullptr);
    EXPECT_STREQ(out, "");
    // MAX_PATH-7 characters, plus '/', plus the 5 of "a.bmp", come to exactly MAX_PATH-1: the
    // longest result that still fits with its terminator.
    const std::string fits(MAX_PATH - 1 - 6, 'd');
    EXPECT_NE(PathCombineA(out, fits.c_str(), "a.bmp"), nullptr);
    EXPECT_EQ(std::strlen(out), std::size_t{MAX_PATH - 1});
}

TEST(ModuleFileName, NamesThisExecutableAndTruncatesToTheBuffer)
{
    char path[MAX_PATH] = {};
    // The length returned counts no terminator, so it equals strlen. The path must name the same
    // file as /proc/self/exe.
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(length, std::strlen(path));
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));

    char small[8];
    // Filled with 'x' so that a missing terminator would show. With 8 bytes the call returns 8,
    // the buffer size, as its sign of truncation, and ends the buffer with '\0' after the first 7
    // characters of the path.
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), sizeof(small));
    EXPECT_EQ(small[7], '\0');
    EXPECT_EQ(std::string(small), std::string(path).substr(0, 7));
}

TEST(FileOutput, CreateAlwaysReplacesTheWholeFile)
{
    TempDir folder;
    const fs::path file = folder.Path() / "screenshot0.bmp";
    // The older content is longer than what is written next. CREATE_ALWAYS must cut the file, so
    // that exactly "BMxyz" remains with no tail of the old text.
    std::ofstream(file) << "an older and much longer content";

    HANDLE handle = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ASSERT_NE(handle, nullptr);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, "BM", 2, &written, nullptr));
    EXPECT_EQ(written, 2u);
    // A null count of bytes written must be accepted.
    EXPECT_TRUE(WriteFile(handle, "xyz", 3, nullptr, nullptr));
    EXPECT_TRUE(CloseHandle(handle));
    EXPECT_EQ(ReadFileText(file), "BMxyz");
}

TEST(FileOutput, FailuresAreReportedNotHidden)
{
    TempDir folder;
    // The folder does not exist, so the open fails with an error code set and creates nothing. The
    // folder itself, opened as a file, must fail too.
    const fs::path missing = folder.Path() / "no-such-folder" / "screenshot0.bmp";
    EXPECT_EQ(CreateFileA(missing.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_EQ(CreateFileA(folder.Path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr),
              INVALID_HANDLE_VALUE);

    // Preset to 7 so that a failed write is seen to reset the count to 0. Writing to or closing
    // INVALID_HANDLE_VALUE or nullptr each fail.
    DWORD written = 7;
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_FALSE(WriteFile(nullptr, "x", 1, &written, nullptr));
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(CloseHandle(nullptr));
}

// A named pipe at the path is refused at once, whether or not a reader holds
// it open: without one, opening it to write would wait for ever.
TEST(FileOutput, NamedPipeIsRefusedWithoutWaiting)
{
    TempDir folder;
    const NamedPipe named_pipe(folder.Path() / "screenshot0.bmp");
    const fs::path pipe = named_pipe.Path();
    // O_NONBLOCK lets the test open the reading end without waiting for a writer. The first
    // refusal is checked with this reader present, the second after it is closed.
    const int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(CreateFileA(pipe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    close(reader);

    EXPECT_EQ(CreateFileA(pipe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_NE(GetLastError(), 0u);
    // The FIFO must still be there, neither replaced nor removed by the refused open.
    EXPECT_TRUE(fs::is_fifo(pipe));
    EXPECT_FALSE(named_pipe.WriterGotStuck()) << "CreateFileA waited in its open of the named pipe";
}

TEST(FileOutput, CreateNewRefusesAnExistingFile)
{
    TempDir folder;
    const fs::path file = folder.Path() / "keep.txt";
    std::ofstream(file) << "keep";
    // CREATE_NEW on an existing path fails, and the file keeps its content "keep".
    EXPECT_EQ(CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadFileText(file), "keep");
}

} // namespace
