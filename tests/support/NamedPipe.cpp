#include "NamedPipe.h"

#include <chrono>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far longer than a refusal takes, even in a sanitizer build.
constexpr auto PATIENCE = std::chrono::seconds(5);
constexpr auto RETRY = std::chrono::milliseconds(50);

}

NamedPipe::NamedPipe(std::filesystem::path path)
    : path(std::move(path))
{
    if (mkfifo(this->path.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the named pipe " + this->path.string());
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
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A writer that opens without blocking gets in only while a reader has the
// pipe open or waits in its open; its close then ends that reader's wait or
// read with the end of the file.
void NamedPipe::Guard()
{
    std::unique_lock<std::mutex> lock(mutex);
    if (finished.wait_for(lock, PATIENCE, [this] { return done; })) {
        return;
    }
    while (!finished.wait_for(lock, RETRY, [this] { return done; })) {
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) {
            reader_stuck = true;
            close(writer);
        }
    }
}
