#pragma once

#include <filesystem>
#include <string>

// Paths travel through the program as UTF-8 text: the front-end hands them
// over so, the settings file holds them so and the log shows them so. This
// turns such a text into a path that the file streams and std::filesystem
// open whatever its characters (on Windows through UTF-16, since a narrow
// path there is read in the ANSI code page; elsewhere byte for byte).
// Text that is not UTF-8 names no file on Windows: it gives an empty path.
std::filesystem::path PathFromUtf8(const std::string& text);
