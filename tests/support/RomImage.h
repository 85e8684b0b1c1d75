#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A cartridge ROM image built in memory: a valid header (title, type, size
// codes, header checksum) and code bytes placed where a test wants them.
class RomImage {
public:
    // Where Code() places a program: right after the header, reached from
    // the entry point 0x0100 by a jump.
    static constexpr uint16_t CODE_START = 0x0150;

    explicit RomImage(uint8_t type_code = 0x00, uint8_t rom_size_code = 0x00, uint8_t ram_size_code = 0x00);

    RomImage& Title(const std::string& text);
    // Bytes at an address of the image; the header fields are written over
    // them when the image is built.
    RomImage& Place(uint16_t address, const std::vector<uint8_t>& bytes);
    // A program at CODE_START, with "JP CODE_START" at the entry point.
    RomImage& Code(const std::vector<uint8_t>& bytes);

    // The whole image, 32 KiB shifted left by the ROM size code.
    std::vector<unsigned char> Build() const;
    // Builds the image into a file and returns its path.
    std::string WriteTo(const std::string& path) const;

private:
    uint8_t type_code;
    uint8_t rom_size_code;
    uint8_t ram_size_code;
    std::string title = "VEMLOTEST";
    std::vector<unsigned char> bytes;
};
