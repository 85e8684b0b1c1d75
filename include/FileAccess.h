#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

// The file access of the cartridges, the boot ROM, the settings and the log:
// reading only regular files, without ever blocking on a named pipe or a
// device, and replacing a file's contents so that neither a crash nor a power
// cut leaves it broken.
//
// Paths travel through the program as UTF-8 text: the front-end hands them
// over so, the settings file holds them so and the log shows them so. The
// functions here take such text and open the file whatever its characters.
namespace file_access {

// The path of the system that a UTF-8 text names: on Windows through UTF-16,
// since a narrow path there is read in the ANSI code page, which cannot hold
// every character; elsewhere byte for byte. Text that is not UTF-8 names no
// file on Windows: it gives an empty path.
std::filesystem::path PathFromUtf8(const std::string& text);

enum class ReadProblem {
    NONE,
    // Missing, not permitted, or refused by the system.
    CANNOT_OPEN,
    // A folder, a named pipe, a device or anything else that is not a file.
    NOT_REGULAR_FILE,
    // Opened, but a read failed before the end.
    READ_FAILED,
    // Larger than the caller takes (ReadWholeRegularFile).
    TOO_LARGE,
};

struct ReadResult {
    ReadProblem problem = ReadProblem::NONE;
    // The system's reason when there is a problem.
    std::error_code error;
    // The bytes read from the start of the file: all of them, or the first
    // `limit` ones. Empty when there is a problem.
    std::vector<uint8_t> bytes;
};

// Reads a regular file from its start, at most `limit` bytes. Anything else at
// the path is refused before it is opened, and the opened file is checked
// again, so a path swapped meanwhile for a pipe cannot block the reader.
ReadResult ReadRegularFile(const std::string& path, std::size_t limit);

// Reads a regular file whole, as ReadRegularFile does, when it holds at most
// `max_size` bytes; a larger one is refused (TOO_LARGE) once that much of it
// has been read, however large it is.
ReadResult ReadWholeRegularFile(const std::string& path, std::size_t max_size);

// Whether something other than a regular file (a folder, a named pipe, a
// device) lies at the path: a file that may not be opened to read or write.
bool IsOtherThanRegularFile(const std::string& path);

// Replaces the contents of the file at the path with the bytes, or creates it.
// The bytes go to a temporary file beside it, which is flushed to the disk and
// then renamed over the file; the folder is flushed after the rename. A
// symbolic link at the path stays: the file it leads to is replaced. A file
// that is read-only (no one may write it) is not replaced. Returns false when
// it is not, or when any step fails, a flush included. The old file then
// stays whole unless the rename itself was done, or, on Windows, the
// replacement failed after moving the old file away from its name. No
// temporary file is left behind, but when a failed move leaves nothing at the
// path: the temporary file then holds the only whole copy of the bytes, and
// stays.
//
// Each call makes a temporary file of its own, under a name that nothing else
// holds ("<file>.<process>-<count>.tmp", or "vemlo-<process>-<count>.tmp"
// where the file's own name leaves no room for more), so that saves of the
// same file by two programs at once each land whole, one after the other. One
// left by a save that was cut short (a crash, a power cut) stays, since it
// may belong to a save still under way; the fixed name "<file>.tmp", which
// earlier versions used, is cleared.
bool ReplaceFileContents(const std::string& path, const std::vector<uint8_t>& bytes);

}
