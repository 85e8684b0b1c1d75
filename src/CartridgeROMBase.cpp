#include "CartridgeROMBase.h"

#include "FileAccess.h"

namespace {

// The largest cartridge a header can describe (ROM size code 8). Nothing
// beyond it can be addressed, so a larger file is read only that far.
constexpr std::size_t MAX_IMAGE_SIZE = 8 * 1024 * 1024;

// Everything before the first ".gb" in the path, or the whole path.
std::string StemOf(const std::string& path)
{
    const auto match = path.find(".gb");
    return match == std::string::npos ? path : path.substr(0, match);
}

}

CartridgeROMBase::CartridgeROMBase(const std::string& path)
    : stem(StemOf(path))
    , rom_data(file_access::ReadRegularFile(path, MAX_IMAGE_SIZE).bytes)
{
}
