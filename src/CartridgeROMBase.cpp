#include "CartridgeROMBase.h"

#include <fstream>
#include <iterator>

namespace {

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
    std::ifstream file(path, std::ios::binary);
    rom_data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}
