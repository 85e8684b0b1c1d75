/*
 * Loads the settings from config.ini into the settings map and answers lookups by key.
 * InitSettings must run before the getters. It parses the file's key=value lines, or, when no file
 * exists, fills in the defaults, writes them out as a new file and returns true. A file that
 * exists but is not a regular file or cannot be read makes it throw. QuoteValue and ShortenValue
 * format a value for messages, cutting a long one at a character boundary.
 */
#include "EmulatorConfig.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <fmt/core.h>

#include "FileAccess.h"

namespace {

const char* const CONFIG_FILE_NAME = "config.ini";

struct DefaultSetting {
    const char* key;
    const char* value;
};

// DoDefaultSettings gives each key here its value, replacing any already set.
const DefaultSetting DEFAULT_SETTINGS[] = {
    {"ScreenScaleFactor", "3"},
    {"UseBootROM", "0"},
    {"BootROMPath", ""},
    {"CPULogging", "0"},
    {"MMULogging", "0"},
    {"InterruptLogging", "0"},
    {"Color0", "E0.F8.D0"},
    {"Color1", "88.C0.70"},
    {"Color2", "34.68.56"},
    {"Color3", "08.18.20"},
    {"PreviewBackground", "0"},
};

// A character is counted at its first byte; the bytes that continue a UTF-8
// sequence (10xxxxxx) are not, so a cut never splits one.
bool StartsCharacter(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

// Where a value is cut for a message: the byte offset at which the character
// after its first SHOWN_VALUE_LENGTH ones begins, or npos when there is none.
std::size_t CutOffset(const std::string& value)
{
    std::size_t characters = 0;
    for (std::size_t offset = 0; offset < value.size(); ++offset) {
        // The post-increment compares the count before this character, so the first character left
        // out is number SHOWN_VALUE_LENGTH counting from zero; with a limit of 2, "héllo" is cut
        // at byte 3, after "hé".
        if (StartsCharacter(value[offset]) && characters++ == EmulatorConfig::SHOWN_VALUE_LENGTH) {
            return offset;
        }
    }
    return std::string::npos;
}

// The value between the quotes, cut after SHOWN_VALUE_LENGTH characters and
// then marked with its whole length.
std::string ShownValue(const std::string& value, const std::string& quote)
{
    const std::size_t cut = CutOffset(value);
    if (cut == std::string::npos) {
        return quote + value + quote;
    }
    const auto characters = std::count_if(value.begin(), value.end(), StartsCharacter);
    return fmt::format("{}{}{}... (cut; the value has {} characters)", quote, value.substr(0, cut), quote, characters);
}

}

bool EmulatorConfig::InitSettings()
{
    const file_access::ReadResult contents = file_access::ReadWholeRegularFile(CONFIG_FILE_NAME, MAX_FILE_SIZE);
    if (contents.error == std::errc::no_such_file_or_directory) {
        DoDefaultSettings();
        std::ofstream out(CONFIG_FILE_NAME, std::ios::out | std::ios::trunc | std::ios::binary);
        for (const auto& [key, value] : settings) {
            // Lines end in CR LF, which the reader below strips.
            out << key << '=' << value << "\r\n";
        }
        return true;
    }
    if (contents.problem == file_access::ReadProblem::NOT_REGULAR_FILE) {
        throw std::runtime_error(fmt::format("the settings file \"{}\" is not a regular file.", CONFIG_FILE_NAME));
    }
    if (contents.problem != file_access::ReadProblem::NONE) {
        throw std::runtime_error(fmt::format("the settings file \"{}\" cannot be read.", CONFIG_FILE_NAME));
    }

    std::istringstream file(std::string(contents.bytes.begin(), contents.bytes.end()));
    std::string line;
    while (std::getline(file, line)) {
        // Only a line that ended with a newline loses a trailing CR, so a last unterminated line
        // keeps it.
        const bool ended_by_newline = !file.eof();
        if (ended_by_newline && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            // A line without '=' maps to itself, and a later line for the same key overwrites an
            // earlier one.
            settings[line] = line;
            continue;
        }
        settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return false;
}

std::string EmulatorConfig::GetValue(const std::string& key)
{
    // Unknown keys are inserted with an empty value, so GetSwitch gives false and GetInt's
    // std::stoi throws std::invalid_argument for them.
    return settings[key];
}

void EmulatorConfig::DoDefaultSettings()
{
    for (const auto& [key, value] : DEFAULT_SETTINGS) {
        settings.insert_or_assign(key, std::string(value));
    }
}

bool EmulatorConfig::GetSwitch(const std::string& key)
{
    return GetValue(key) == "1";
}

int EmulatorConfig::GetInt(const std::string& key)
{
    return std::stoi(GetValue(key));
}

std::string EmulatorConfig::QuoteValue(const std::string& value)
{
    return ShownValue(value, "\"");
}

std::string EmulatorConfig::ShortenValue(const std::string& value)
{
    return ShownValue(value, "");
}
