/*
 * Creates and removes per-test temporary folders, switches the current directory for a scope, and
 * reads and writes whole files in binary mode. TempDir makes a uniquely named folder when
 * constructed and deletes it recursively when destroyed. ScopedCurrentDir remembers the current
 * directory and restores it when it goes.
 */
#include "TempDir.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <stdlib.h>

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#endif

#ifdef _WIN32
// Windows has no mkdtemp: _wmktemp_s gives a name that nothing has yet, and
// the folder is made there.
TempDir::TempDir()
{
    std::wstring pattern = (std::filesystem::temp_directory_path() / L"vemlo-test-XXXXXX").wstring();
    // The buffer size passed includes the terminating null, hence size() + 1. Either a failed name
    // or a failed _wmkdir throws, so no object is left without a folder.
    if (_wmktemp_s(pattern.data(), pattern.size() + 1) != 0 || _wmkdir(pattern.c_str()) != 0) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path = pattern;
}
#else
TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "vemlo-test-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in the buffer in place and creates the folder in the same call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    path = pattern;
}
#endif

TempDir::~TempDir()
{
    std::error_code ignored;
    // Owner permissions are added back to the folder first, so a test that took them away does not
    // block remove_all. Errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path, ignored);
}

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir)
    : previous(std::filesystem::current_path())
{
    // This throws if the folder cannot be made current; the destructor then never runs and nothing
    // needs restoring.
    std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir()
{
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing if the previous directory is gone.
    std::filesystem::current_path(previous, ignored);
}

std::vector<unsigned char> ReadFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    // A file that cannot be opened yields an empty result.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder, const std::string& extension)
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        // Only the entry's own name is matched, and directories are entries too. An empty
        // extension matches everything.
        if (entry.path().filename().string().ends_with(extension)) {
            found.push_back(std::filesystem::relative(entry.path(), folder).string());
        }
    }
    // Sorting makes the order independent of directory iteration.
    std::sort(found.begin(), found.end());
    return found;
}
