#pragma once

#include <cstddef>
#include <map>
#include <string>

// The settings of "config.ini": eleven keys with string values, read once at
// start-up or created with their defaults.
class EmulatorConfig {
public:
    EmulatorConfig() = default;

    // Reads "config.ini", or takes the defaults and writes them to a new file
    // when there is none. Returns true when the defaults were taken. Something
    // at the name that cannot be read as a file (a folder, a named pipe, a
    // file without read permission, one over MAX_FILE_SIZE) is left alone:
    // std::runtime_error, whose text says why the settings cannot be had.
    bool InitSettings();
    // The value of a key; a key that is not present reads as "".
    std::string GetValue(const std::string& key);
    void DoDefaultSettings();

    // A switch is on only when its value is exactly "1".
    bool GetSwitch(const std::string& key);
    // A decimal integer as std::stoi reads it; raises std::invalid_argument or
    // std::out_of_range when the value holds no number that fits an int.
    int GetInt(const std::string& key);

    // Far more than any settings file holds; a larger "config.ini" is not
    // read into memory but refused as one that cannot be read.
    static constexpr std::size_t MAX_FILE_SIZE = 64 * 1024 * 1024;

    // Messages show at most the first SHOWN_VALUE_LENGTH characters of a
    // value, so that a huge one neither stalls a message box nor floods the
    // log; a longer value is cut there and marked with its whole length.
    static constexpr std::size_t SHOWN_VALUE_LENGTH = 64;
    // The value as a message quotes it: "value", or "first characters"
    // followed by the mark.
    static std::string QuoteValue(const std::string& value);
    // The value as a message shows it unquoted: the value, or its first
    // characters followed by the mark.
    static std::string ShortenValue(const std::string& value);

private:
    std::map<std::string, std::string> settings;
};
