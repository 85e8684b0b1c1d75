#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/core.h>

#include "FileAccess.h"

// Level of a log message. Levels 2 and 3 are also shown to the user through
// the message-box hook.
enum class Severity : int {
    Info = 0,
    SilentWarning = 1,
    Warning = 2,
    Error = 3,
};

// Level names, indexed by Severity.
static const std::string severity_str[4] = {"INFO", "WARNING", "WARNING", "ERROR"};

// Shows a message to the user: the level and the formatted message alone.
using MessageBoxHook = void (*)(Severity severity, const char* message);

// The one log sink of the program: a text file kept open for the whole run,
// one flushed line per call.
class Logger {
public:
    explicit Logger(const std::string& file_name)
    {
        // A named pipe would hold the open up until something read it, and a
        // folder or a device is no log.
        if (!file_access::IsOtherThanRegularFile(file_name)) {
            log_file.open(file_name, std::ios::out | std::ios::trunc);
        }
        if (!log_file.is_open()) {
            throw std::runtime_error("Logger::Logger: Unable to create a file for logging!");
        }
        WriteLine(fmt::format("{} created", file_name));
    }

    ~Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    void SetDoMessageBox(MessageBoxHook hook) { message_box_hook = hook; }

    template <typename... Args>
    void DoLog(Severity severity, const std::string& origin, fmt::format_string<Args...> format,
               Args&&... args)
    {
        const std::string message = fmt::format(format, std::forward<Args>(args)...);
        const bool shown = severity == Severity::Warning || severity == Severity::Error;
        if (shown && message_box_hook != nullptr) {
            message_box_hook(severity, message.c_str());
        }
        WriteLine(fmt::format("[{:<7}] [{}] {}", severity_str[static_cast<int>(severity)], origin, message));
    }

private:
    void WriteLine(const std::string& line)
    {
        log_file << line + '\n';
        log_file.flush();
    }

    std::ofstream log_file;
    MessageBoxHook message_box_hook = nullptr;
};
