// Module path, path joining and plain file output on POSIX calls.
#include "PlatformState.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace win32_subset {

namespace {

// New files ask for read and write for owner, group and others; the process umask then removes
// bits, so with umask 022 a new file gets 0644.
constexpr mode_t NEW_FILE_MODE = 0666; // narrowed by the umask

// A file handle is the descriptor plus one, so that 0 and -1 never name a file.
HANDLE HandleOf(int descriptor)
{
    // The descriptor is widened to pointer size before the shift, so descriptor 0 becomes handle 1
    // and descriptor 5 becomes handle 6.
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(descriptor) + 1);
}

int DescriptorOf(HANDLE handle)
{
    // Both null and INVALID_HANDLE_VALUE map to -1, so callers reject either with a single
    // descriptor < 0 test.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle) - 1);
}

int OpenFlagsFor(DWORD access, DWORD creation)
{
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    // Access with neither GENERIC_READ nor GENERIC_WRITE still opens read-only; O_CLOEXEC keeps
    // the descriptor out of programs started through exec.
    int flags = O_CLOEXEC | (reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY);
    switch (creation) {
    case CREATE_NEW:
        return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
        return flags | O_CREAT | O_TRUNC;
    case OPEN_ALWAYS:
        return flags | O_CREAT;
    case TRUNCATE_EXISTING:
        return flags | O_TRUNC;
    case OPEN_EXISTING:
        return flags;
    // Any other creation value gives -1, which CreateFileA reports as EINVAL before touching the
    // file system.
    default:
        return -1;
    }
}

void RememberError()
{
    // The raw errno value is stored, not a Windows error code, and GetLastError hands it back
    // unchanged.
    State().last_error = static_cast<DWORD>(errno);
}

} // namespace

} // namespace win32_subset

using namespace win32_subset;

DWORD GetModuleFileNameA(HMODULE, LPSTR file_name, DWORD size)
{
    if (file_name == nullptr || size == 0) {
        return 0;
    }
    char path[4096];
    // readlink writes no terminator and returns the byte count, so length, not a terminator, marks
    // where the path ends.
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length < 0) {
        RememberError();
        file_name[0] = '\0';
        return 0;
    }
    // Like Windows: a path that does not fit is cut short and the full size returned.
    const auto copied = static_cast<DWORD>(std::min<ssize_t>(length, static_cast<ssize_t>(size - 1)));
    std::memcpy(file_name, path, copied);
    file_name[copied] = '\0';
    // A 30-byte path with size 10 copies 9 bytes plus the terminator and returns 10; a path that
    // fits returns its length without the terminator.
    return copied < static_cast<DWORD>(length) ? size : copied;
}

LPSTR PathCombineA(LPSTR dest, LPCSTR directory, LPCSTR file)
{
    // Only one of directory and file may be null; a null one is treated as an empty string.
    if (dest == nullptr || (directory == nullptr && file == nullptr)) {
        return nullptr;
    }
    const std::string dir = directory != nullptr ? directory : "";
    const std::string name = file != nullptr ? file : "";
    std::string joined;
    // An absolute file name replaces the directory, as does an empty directory: "/a" with "/b/c"
    // gives "/b/c".
    if (dir.empty() || (!name.empty() && name.front() == '/')) {
        joined = name;
    } else if (name.empty()) {
        joined = dir;
    } else {
        // A trailing backslash also counts as a separator, so "dir\" with "x" gives "dir\x" with
        // no slash added.
        const bool has_separator = dir.back() == '/' || dir.back() == '\\';
        joined = dir + (has_separator ? "" : "/") + name;
    }
    // MAX_PATH includes the terminator, so a joined length of MAX_PATH or more fails and leaves
    // dest as an empty string.
    if (joined.size() >= MAX_PATH) {
        dest[0] = '\0';
        return nullptr;
    }
    std::memcpy(dest, joined.c_str(), joined.size() + 1);
    return dest;
}

HANDLE CreateFileA(LPCSTR file_name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD, HANDLE)
{
    const int flags = OpenFlagsFor(access, creation);
    if (file_name == nullptr || flags == -1) {
        State().last_error = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    // Opened without blocking and then checked: a path on Windows names a file
    // or a folder, never a named pipe that would hold the open up for ever.
    const int descriptor = open(file_name, flags | O_NONBLOCK | O_NOCTTY, NEW_FILE_MODE);
    if (descriptor < 0) {
        RememberError();
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    // Directories, devices and FIFOs are refused with EACCES after they have been opened, and
    // their descriptor is closed again.
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        State().last_error = EACCES;
        return INVALID_HANDLE_VALUE;
    }
    // Blocking mode is restored, so later WriteFile calls wait for the write instead of failing
    // with EAGAIN.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return HandleOf(descriptor);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytes_to_write, LPDWORD bytes_written, LPOVERLAPPED)
{
    if (bytes_written != nullptr) {
        *bytes_written = 0;
    }
    const int descriptor = DescriptorOf(file);
    if (descriptor < 0 || (buffer == nullptr && bytes_to_write > 0)) {
        State().last_error = EBADF;
        return FALSE;
    }
    const auto* bytes = static_cast<const char*>(buffer);
    DWORD total = 0;
    while (total < bytes_to_write) {
        // write may store fewer bytes than asked for, so the loop resumes at bytes + total until
        // every byte is written.
        const ssize_t written = write(descriptor, bytes + total, bytes_to_write - total);
        // A signal that interrupts the call before anything is written just repeats it.
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A zero return also ends the loop, so the loop cannot spin without progress.
        if (written <= 0) {
            RememberError();
            break;
        }
        total += static_cast<DWORD>(written);
    }
    if (bytes_written != nullptr) {
        *bytes_written = total;
    }
    // A partial write returns FALSE but still reports the number of bytes that were written.
    return total == bytes_to_write ? TRUE : FALSE;
}

BOOL CloseHandle(HANDLE object)
{
    const int descriptor = DescriptorOf(object);
    // Any failure of close is reported as EBADF, whatever errno said.
    if (descriptor < 0 || close(descriptor) != 0) {
        State().last_error = EBADF;
        return FALSE;
    }
    return TRUE;
}
