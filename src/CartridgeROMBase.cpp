#include "CartridgeROMBase.h"

#include "FileAccess.h"

namespace {

// The largest cartridge a header can describe (ROM size code 8). Nothing
// beyond it can be addressed, so a larger file is read only that far.
constexpr std::size_t MAX_IMAGE_SIZE = 8 * 1024 * 1024;

// Where the file name begins: after the last folder separator, which on
// Windows may also be a backslash.
std::size_t FileNameStart(const std::string& path)
{
#ifdef _WIN32
    const auto separator = path.find_last_of("/\\");
#else
    const auto separator = path.rfind('/');
#endif
    return separator == std::string::npos ? 0 : separator + 1;
}

// Everything before the first ".gb" found from `from` on, or the whole path.
std::string CutAtDotGb(const std::string& path, std::size_t from)
{
    const auto match = path.find(".gb", from);
    return match == std::string::npos ? path : path.substr(0, match);
}

}

CartridgeROMBase::CartridgeROMBase(const std::string& path)
    : stem(CutAtDotGb(path, FileNameStart(path)))
    , earlier_stem(CutAtDotGb(path, 0))
    , rom_data(file_access::ReadRegularFile(path, MAX_IMAGE_SIZE).bytes)
{
}
