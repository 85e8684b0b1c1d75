#include "FileAccess.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <fmt/core.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace file_access {

namespace {

namespace fs = std::filesystem;

// Files are read in pieces of this size up to their real end: the size the
// system gives is only a hint (files under /proc give 0).
constexpr std::size_t READ_PIECE = 64 * 1024;
// More links in a row than this are taken for a loop.
constexpr int MAX_LINK_HOPS = 40;
// How many names a save tries for its temporary file before it gives up; a
// name is taken only by a save under way or one that was cut short.
constexpr int MAX_TEMPORARY_NAMES = 100;

// The few calls that differ between the systems, each on an open descriptor
// or a path as the system takes it.
#ifdef _WIN32
using FileInfo = struct _stat64;

int ProcessId() { return _getpid(); }

int StatPath(const fs::path& path, FileInfo& info) { return _wstat64(path.c_str(), &info); }
int StatOpen(int file, FileInfo& info) { return _fstat64(file, &info); }
bool IsRegular(const FileInfo& info) { return (info.st_mode & _S_IFMT) == _S_IFREG; }
bool IsFolder(const FileInfo& info) { return (info.st_mode & _S_IFMT) == _S_IFDIR; }
bool IsReadOnly(const FileInfo& info) { return (info.st_mode & _S_IWRITE) == 0; }
int OpenForReading(const fs::path& path) { return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT); }
int CreateNew(const fs::path& path)
{
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
long ReadSome(int file, uint8_t* buffer, std::size_t size) { return _read(file, buffer, static_cast<unsigned>(size)); }
long WriteSome(int file, const uint8_t* buffer, std::size_t size)
{
    return _write(file, buffer, static_cast<unsigned>(size));
}
// _commit flushes the file's buffers to the disk (FlushFileBuffers).
int FlushFile(int file) { return _commit(file); }
int CloseFile(int file) { return _close(file); }
// What of the old file's attributes the new one takes: how it is shown and
// whether it is indexed. Not read-only (a read-only file is not replaced), nor
// the archive bit, which the new file has from being written.
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The new file takes the old one's attributes, as on Linux its permissions.
// ReplaceFileW (MoveOver) keeps them as well, but not everywhere: Wine's
// moves the new file as it is. The file is open only to write, which lets its
// attributes be set but not read, so they are set whole: the archive bit that
// a new file has, and the kept ones. Times left at 0 are not changed.
void KeepPermissions(int file, const fs::path& old_file)
{
    const DWORD old_attributes = GetFileAttributesW(old_file.c_str());
    if (old_attributes == INVALID_FILE_ATTRIBUTES || (old_attributes & KEPT_ATTRIBUTES) == 0) {
        return;
    }
    FILE_BASIC_INFO changed{};
    changed.FileAttributes = FILE_ATTRIBUTE_ARCHIVE | (old_attributes & KEPT_ATTRIBUTES);
    SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(file)), FileBasicInfo, &changed,
                               sizeof(changed));
}
void RemoveFile(const fs::path& path) { _wunlink(path.c_str()); }

// Moves the file to a name that holds no file, written through to the disk,
// the folder's entry included, before it returns.
bool MoveWrittenThrough(const fs::path& from, const fs::path& to)
{
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// Flushes the file at the path to the disk, what the system keeps about it
// included: on NTFS that writes its journal, and with it a rename just done.
bool FlushNamedFile(const fs::path& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool flushed = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return flushed;
}

// An existing file is replaced with ReplaceFileW, which keeps on the new file
// what the old one carried: its attributes, its security descriptor, its
// other streams. The old file is first opened as ReplaceFileW opens it, so
// that one held open by a program that shares no deletion is refused before
// anything moves (Wine's ReplaceFileW would leave a file of its own beside
// it); a read-only one never comes this far.
// ReplaceFileW cannot write through, so the file is flushed under its new
// name. When it fails after moving the old file away (its two
// UNABLE_TO_MOVE_REPLACEMENT errors), the new file, whole and flushed, is all
// that is left, and it is moved into the free name; should that fail too, it
// stays under its temporary name. A name that holds no file yet gets the new
// file by a move written through.
bool MoveOver(const fs::path& from, const fs::path& to)
{
    const HANDLE old_file = CreateFileW(to.c_str(), GENERIC_READ | DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (old_file == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_FILE_NOT_FOUND && MoveWrittenThrough(from, to);
    }
    CloseHandle(old_file);
    if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return FlushNamedFile(to);
    }
    const DWORD error = GetLastError();
    return (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) &&
           MoveWrittenThrough(from, to);
}
// MoveOver has written the folder's entry to the disk already.
bool FlushFolderOf(const fs::path&) { return true; }
#else
using FileInfo = struct stat;

int ProcessId() { return getpid(); }

int StatPath(const fs::path& path, FileInfo& info) { return stat(path.c_str(), &info); }
int StatOpen(int file, FileInfo& info) { return fstat(file, &info); }
bool IsRegular(const FileInfo& info) { return S_ISREG(info.st_mode); }
bool IsFolder(const FileInfo& info) { return S_ISDIR(info.st_mode); }
bool IsReadOnly(const FileInfo& info) { return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0; }
// Without O_NONBLOCK, opening a named pipe waits for a writer, for ever.
int OpenForReading(const fs::path& path) { return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }
int CreateNew(const fs::path& path) { return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
long ReadSome(int file, uint8_t* buffer, std::size_t size) { return read(file, buffer, size); }
long WriteSome(int file, const uint8_t* buffer, std::size_t size) { return write(file, buffer, size); }
int FlushFile(int file) { return fsync(file); }
int CloseFile(int file) { return close(file); }
// The new file takes the old one's permissions, so that a save only its owner
// could read stays so. Without them it keeps those it was made with.
void KeepPermissions(int file, const fs::path& old_file)
{
    struct stat info {};
    if (stat(old_file.c_str(), &info) == 0) {
        fchmod(file, info.st_mode & 07777);
    }
}
void RemoveFile(const fs::path& path) { unlink(path.c_str()); }
bool MoveOver(const fs::path& from, const fs::path& to) { return rename(from.c_str(), to.c_str()) == 0; }

// A new name in a folder is only safe on the disk once the folder is flushed.
// A file system that cannot flush a folder (EINVAL) keeps no such promise to
// break, so that counts as done.
bool FlushFolderOf(const fs::path& file)
{
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        return false;
    }
    const bool flushed = fsync(descriptor) == 0 || errno == EINVAL;
    close(descriptor);
    return flushed;
}
#endif

// The C library's errno numbers are the same on every system; Windows' own
// error codes (GetLastError) are another set, in the system category.
std::error_code LastError()
{
    return {errno, std::generic_category()};
}

ReadResult Refusal(ReadProblem problem, std::error_code error)
{
    ReadResult result;
    result.problem = problem;
    result.error = error;
    return result;
}

// Why what a stat call found cannot be read, or nothing for a regular file.
std::optional<ReadResult> RefusalOf(int stat_result, const FileInfo& info)
{
    if (stat_result != 0) {
        return Refusal(ReadProblem::CANNOT_OPEN, LastError());
    }
    if (!IsRegular(info)) {
        return Refusal(ReadProblem::NOT_REGULAR_FILE, {IsFolder(info) ? EISDIR : EINVAL, std::generic_category()});
    }
    return std::nullopt;
}

// Appends what the file holds from the descriptor's position to its end, at
// most `limit` bytes in all.
bool ReadUpTo(int file, std::size_t limit, std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> piece(std::min(READ_PIECE, limit));
    while (bytes.size() < limit) {
        const long got = ReadSome(file, piece.data(), std::min(piece.size(), limit - bytes.size()));
        if (got == 0) {
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + got);
    }
    return true;
}

bool WriteAll(int file, const std::vector<uint8_t>& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const long done = WriteSome(file, bytes.data() + written, bytes.size() - written);
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        written += static_cast<std::size_t>(done);
    }
    return true;
}

// The path named a regular file, but what was opened may have been put in its
// place since; it is checked again before anything is read.
ReadResult ReadOpenFile(int file, std::size_t limit)
{
    FileInfo info{};
    if (std::optional<ReadResult> refusal = RefusalOf(StatOpen(file, info), info)) {
        return *refusal;
    }
    ReadResult result;
    result.bytes.reserve(std::min(static_cast<std::size_t>(info.st_size), limit));
    if (!ReadUpTo(file, limit, result.bytes)) {
        return Refusal(ReadProblem::READ_FAILED, LastError());
    }
    return result;
}

// The file that a chain of symbolic links ends at (the path itself when it is
// no link), or nothing for a loop or a link that cannot be read.
std::optional<fs::path> FileBehindLinks(fs::path path)
{
    for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
        std::error_code error;
        if (!fs::is_symlink(path, error)) {
            return path;
        }
        const fs::path target = fs::read_symlink(path, error);
        if (error) {
            return std::nullopt;
        }
        path = path.parent_path() / target;
    }
    return std::nullopt;
}

// Whether anything lies at the path; one that cannot be looked at counts as
// holding nothing.
bool SomethingLiesAt(const fs::path& path)
{
    FileInfo info{};
    return StatPath(path, info) == 0;
}

// Whether a file lies at the path that no one may write: its owner made it
// read-only to keep it as it is. Replacing it by a rename would need no
// more than the right to write into its folder.
bool IsReadOnlyFile(const fs::path& path)
{
    FileInfo info{};
    return StatPath(path, info) == 0 && IsRegular(info) && IsReadOnly(info);
}

// A temporary file's name beside the target: "<target>.<process>-<count>.tmp",
// or the short "vemlo-<process>-<count>.tmp" for a target whose own name
// leaves no room for more.
fs::path TemporaryName(const fs::path& target, bool short_name, unsigned long count)
{
    const std::string suffix = fmt::format("{}-{}.tmp", ProcessId(), count);
    if (short_name) {
        return target.parent_path() / ("vemlo-" + suffix);
    }
    fs::path temporary = target;
    temporary += "." + suffix;
    return temporary;
}

// Creates a new file beside the target under a name of its own and returns
// it open, or -1. A name is only taken where nothing lies yet, so two saves
// of the same file, by this program or another one, never write into one
// temporary file. A long name that cannot be made is tried once in short:
// the target's own name may leave no room for the suffix (Linux says so,
// Wine only that there is no such file).
int CreateTemporaryBeside(const fs::path& target, fs::path& temporary)
{
    static unsigned long count = 0;
    bool short_name = false;
    for (int attempt = 0; attempt < MAX_TEMPORARY_NAMES; ++attempt) {
        temporary = TemporaryName(target, short_name, count++);
        const int file = CreateNew(temporary);
        if (file >= 0) {
            return file;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (short_name) {
            return -1;
        }
        short_name = true;
    }
    return -1;
}

// Writes the bytes into a new temporary file beside the target, with the
// permissions of the target, and flushes them to the disk. Returns its path,
// or nothing when it could not be written whole: it is then removed again.
std::optional<fs::path> WriteTemporaryBeside(const fs::path& target, const std::vector<uint8_t>& bytes)
{
    fs::path temporary;
    const int file = CreateTemporaryBeside(target, temporary);
    if (file < 0) {
        return std::nullopt;
    }
    KeepPermissions(file, target);
    const bool flushed = WriteAll(file, bytes) && FlushFile(file) == 0;
    if (CloseFile(file) == 0 && flushed) {
        return temporary;
    }
    RemoveFile(temporary);
    return std::nullopt;
}

}

fs::path PathFromUtf8(const std::string& text)
{
    try {
        return fs::path(std::u8string(text.begin(), text.end()));
    } catch (const std::system_error&) {
        return {};
    }
}

ReadResult ReadRegularFile(const std::string& utf8_path, std::size_t limit)
{
    const fs::path path = PathFromUtf8(utf8_path);
    FileInfo info{};
    if (std::optional<ReadResult> refusal = RefusalOf(StatPath(path, info), info)) {
        return *refusal;
    }
    const int file = OpenForReading(path);
    if (file < 0) {
        return Refusal(ReadProblem::CANNOT_OPEN, LastError());
    }
    ReadResult result = ReadOpenFile(file, limit);
    CloseFile(file);
    return result;
}

ReadResult ReadWholeRegularFile(const std::string& path, std::size_t max_size)
{
    ReadResult result = ReadRegularFile(path, max_size + 1);
    if (result.bytes.size() > max_size) {
        return Refusal(ReadProblem::TOO_LARGE, {EFBIG, std::generic_category()});
    }
    return result;
}

bool IsOtherThanRegularFile(const std::string& utf8_path)
{
    FileInfo info{};
    return StatPath(PathFromUtf8(utf8_path), info) == 0 && !IsRegular(info);
}

bool ReplaceFileContents(const std::string& utf8_path, const std::vector<uint8_t>& bytes)
{
    const std::optional<fs::path> target = FileBehindLinks(PathFromUtf8(utf8_path));
    if (!target || IsReadOnlyFile(*target)) {
        return false;
    }
    // Earlier versions wrote every save through this one name; what lies
    // there is a leftover of a save that never finished.
    fs::path leftover = *target;
    leftover += ".tmp";
    RemoveFile(leftover);
    const std::optional<fs::path> temporary = WriteTemporaryBeside(*target, bytes);
    if (!temporary) {
        return false;
    }
    if (!MoveOver(*temporary, *target)) {
        // A move may fail after the old file has left its name (ReplaceFileW
        // can): the temporary file is then the only whole copy, and stays.
        if (SomethingLiesAt(*target)) {
            RemoveFile(*temporary);
        }
        return false;
    }
    return FlushFolderOf(*target);
}

}
