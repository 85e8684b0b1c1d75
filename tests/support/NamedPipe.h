#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

// A named pipe (FIFO) for a test of code that must never block on one. Opening
// a pipe to read waits for a writer, so a reader that does is set free after a
// few seconds by a writer that opens and closes the pipe: the test then fails
// on ReaderGotStuck() instead of hanging. The pipe is removed with the object.
class NamedPipe {
public:
    explicit NamedPipe(std::filesystem::path path);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    std::string Path() const { return path.string(); }
    // Whether a reader had to be set free.
    bool ReaderGotStuck() const { return reader_stuck; }

private:
    void Guard();

    std::filesystem::path path;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> reader_stuck{false};
    std::thread guard;
};
