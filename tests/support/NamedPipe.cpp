#include "NamedPipe.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far longer than a refusal takes, even in a sanitizer build.
constexpr auto PATIENCE = std::chrono::seconds(5);
constexpr auto RETRY = std::chrono::milliseconds(50);
constexpr int NONE = -1;

// Takes what the pipe holds. Returns the reader while a writer still has the
// pipe open; closes it and returns NONE once none has.
int TakeWhatIsWritten(int reader)
{
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(reader, buffer, sizeof(buffer))) > 0) {
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
        return reader;
    }
    close(reader);
    return NONE;
}

}

NamedPipe::NamedPipe(std::filesystem::path path)
    : path(std::move(path))
{
    if (mkfifo(this->path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the named pipe " + this->path.string());
    }
    handle = open(this->path.c_str(), O_PATH | O_CLOEXEC);
    if (handle < 0) {
        std::filesystem::remove(this->path);
        throw std::runtime_error("cannot hold the named pipe " + this->path.string());
    }
    guard = std::thread([this] { Guard(); });
}

NamedPipe::~NamedPipe()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
    }
    finished.notify_all();
    guard.join();
    close(handle);
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Once the test has had its time, frees whoever waits on the pipe, again and
// again until the object goes. While it takes a freed writer's output it keeps
// the pipe open to read, so that writer never meets a pipe without a reader.
void NamedPipe::Guard()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (finished.wait_for(lock, PATIENCE, [this] { return done; })) {
        return;
    }
    int reader = NONE;
    while (!finished.wait_for(lock, RETRY, [this] { return done; })) {
        if (reader != NONE) {
            reader = TakeWhatIsWritten(reader);
            continue;
        }
        FreeReader();
        reader = FreeWriter();
    }
    if (reader != NONE) {
        close(reader);
    }
}

// A writer that opens without blocking gets in only while a reader has the
// pipe open or waits in its open; its close then ends that reader's wait or
// read with the end of the file.
void NamedPipe::FreeReader()
{
    const int writer = Reopen(O_WRONLY | O_NONBLOCK);
    if (writer >= 0) {
        reader_stuck = true;
        close(writer);
    }
}

// A reader that opens without blocking lets a writer waiting in its open in;
// a writer that has the pipe open shows as a read that would wait (or as
// data) rather than the end of the file. Returns the reader while such a
// writer is there, else NONE.
int NamedPipe::FreeWriter()
{
    const int reader = Reopen(O_RDONLY | O_NONBLOCK);
    if (reader < 0) {
        return NONE;
    }
    const int kept = TakeWhatIsWritten(reader);
    if (kept != NONE) {
        writer_stuck = true;
    }
    return kept;
}

// Opens the pipe the handle holds, wherever it lies now: a test may rename it.
int NamedPipe::Reopen(int flags) const
{
    const std::string held = "/proc/self/fd/" + std::to_string(handle);
    return open(held.c_str(), flags | O_CLOEXEC);
}
