/*
 * Builds a cartridge image in memory. The constructor sizes a zeroed buffer from the ROM size
 * code, and Place and Code copy program bytes into it. Build works on a copy, writing the header
 * fields over it and then the header checksum.
 */
#include "RomImage.h"

#include <algorithm>
#include <stdexcept>

#include "TempDir.h"

namespace {

constexpr std::size_t BASE_ROM_SIZE = 0x8000;
constexpr std::size_t TITLE_ADDRESS = 0x0134;
constexpr std::size_t TITLE_LENGTH = 16;
constexpr std::size_t TYPE_ADDRESS = 0x0147;
constexpr std::size_t ROM_SIZE_ADDRESS = 0x0148;
constexpr std::size_t RAM_SIZE_ADDRESS = 0x0149;
constexpr std::size_t CHECKSUM_ADDRESS = 0x014D;
constexpr uint16_t ENTRY_POINT = 0x0100;
constexpr uint8_t OPCODE_JP = 0xC3;

}

RomImage::RomImage(uint8_t type_code, uint8_t rom_size_code, uint8_t ram_size_code)
    : type_code(type_code),
      rom_size_code(rom_size_code),
      ram_size_code(ram_size_code),
      bytes(BASE_ROM_SIZE << std::min<int>(rom_size_code, 8), 0x00)
{
}

RomImage& RomImage::Title(const std::string& text)
{
    title = text.substr(0, TITLE_LENGTH);
    return *this;
}

RomImage& RomImage::Place(uint16_t address, const std::vector<uint8_t>& code)
{
    // The sum is taken in size_t: 3 bytes at 0x7FFE in a 32 KiB image reach 0x8001 and throw.
    if (address + code.size() > bytes.size()) {
        throw std::out_of_range("code does not fit the ROM image");
    }
    std::copy(code.begin(), code.end(), bytes.begin() + address);
    return *this;
}

RomImage& RomImage::Code(const std::vector<uint8_t>& code)
{
    // The jump target is little-endian: 0x0150 becomes C3 50 01.
    Place(ENTRY_POINT, {OPCODE_JP, CODE_START & 0xFF, CODE_START >> 8});
    return Place(CODE_START, code);
}

std::vector<unsigned char> RomImage::Build() const
{
    std::vector<unsigned char> image = bytes;
    // Zeroing the field first pads a short title with zeros instead of leaving placed bytes.
    std::fill(image.begin() + TITLE_ADDRESS, image.begin() + TITLE_ADDRESS + TITLE_LENGTH, 0x00);
    std::copy(title.begin(), title.end(), image.begin() + TITLE_ADDRESS);
    image[TYPE_ADDRESS] = type_code;
    image[ROM_SIZE_ADDRESS] = rom_size_code;
    image[RAM_SIZE_ADDRESS] = ram_size_code;
    uint8_t checksum = 0;
    for (std::size_t address = TITLE_ADDRESS; address < CHECKSUM_ADDRESS; ++address) {
        // Each header byte from 0x0134 to 0x014C is subtracted plus one, wrapping at 8 bits.
        checksum = static_cast<uint8_t>(checksum - image[address] - 1);
    }
    image[CHECKSUM_ADDRESS] = checksum;
    return image;
}

std::string RomImage::WriteTo(const std::string& path) const
{
    WriteFileBytes(path, Build());
    return path;
}
