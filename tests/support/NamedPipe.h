#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

// A named pipe (FIFO) for a test of code that must never block on one. Opening
// a pipe waits for the other end, and writing waits for room, so code that
// does either is set free after a few seconds: a reader by a writer that opens
// and closes the pipe, a writer by a reader that takes whatever it writes
// until it closes. The test then fails on ReaderGotStuck() or WriterGotStuck()
// instead of hanging. The guard reaches the pipe wherever it lies, under
// another name too once the test has renamed it. The pipe is removed (at the
// path it was made at) with the object.
class NamedPipe {
public:
    explicit NamedPipe(std::filesystem::path path);
    ~NamedPipe();
    NamedPipe(const NamedPipe&) = delete;
    NamedPipe& operator=(const NamedPipe&) = delete;

    std::string Path() const { return path.string(); }
    // Whether a reader had to be set free.
    bool ReaderGotStuck() const { return reader_stuck; }
    // Whether a writer had to be set free.
    bool WriterGotStuck() const { return writer_stuck; }

private:
    void Guard();
    void FreeReader();
    int FreeWriter();
    int Reopen(int flags) const;

    std::filesystem::path path;
    // The pipe itself, held without opening it for reading or writing.
    int handle = -1;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::atomic<bool> reader_stuck{false};
    std::atomic<bool> writer_stuck{false};
    std::thread guard;
};
