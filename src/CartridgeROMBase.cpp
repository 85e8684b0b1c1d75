#include "CartridgeROMBase.h"

#include <fstream>

#include "Utf8Path.h"

namespace {

// The largest cartridge a header can describe (ROM size code 8). Nothing
// beyond it can be addressed, so a larger file is read only that far.
constexpr std::streamsize MAX_IMAGE_SIZE = 8 * 1024 * 1024;

// Everything before the first ".gb" in the path, or the whole path.
std::string StemOf(const std::string& path)
{
    const auto match = path.find(".gb");
    return match == std::string::npos ? path : path.substr(0, match);
}

}

CartridgeROMBase::CartridgeROMBase(const std::string& path)
    : stem(StemOf(path))
{
    std::ifstream file(PathFromUtf8(path), std::ios::binary);
    rom_data.resize(MAX_IMAGE_SIZE);
    file.read(reinterpret_cast<char*>(rom_data.data()), MAX_IMAGE_SIZE);
    rom_data.resize(static_cast<std::size_t>(file.gcount()));
    rom_data.shrink_to_fit();
}
