/*
 * Reads the bytes as UTF-8 into a path, or gives an empty path if conversion fails.
 */
#include "Utf8Path.h"

#include <system_error>

std::filesystem::path PathFromUtf8(const std::string& text)
{
    try {
        return std::filesystem::path(std::u8string(text.begin(), text.end()));
    } catch (const std::system_error&) {
        return {};
    }
}
