#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A cartridge's bank controller: answers the CPU's reads and writes of the
// ROM area 0x0000-0x7FFF and the external RAM area 0xA000-0xBFFF. Holds the
// whole ROM image in memory.
class CartridgeROMBase {
public:
    // Takes the stem of the path and reads the whole image. A path that is not
    // a readable regular file leaves the image empty.
    explicit CartridgeROMBase(const std::string& path);
    virtual ~CartridgeROMBase() = default;
    CartridgeROMBase(const CartridgeROMBase&) = delete;
    CartridgeROMBase& operator=(const CartridgeROMBase&) = delete;

    // Reads the battery file into the controller's RAM; nothing to read here.
    virtual void LoadSAVIfExists() {}
    virtual uint8_t ReadByte(uint16_t address) = 0;
    virtual void WriteByte(uint16_t address, uint8_t value) = 0;
    virtual uint8_t RamReadByte(uint16_t address) = 0;
    virtual void RamWriteByte(uint16_t address, uint8_t value) = 0;
    // Writes battery-backed RAM to the battery file. Returns true on success
    // or when there is nothing to save, false when the file could not be
    // written: it then holds the old save whole, or the new one when only
    // the flush of its folder failed.
    virtual bool SaveRAM() = 0;
    // The 16 KiB that the ROM area from `area` (0x0000 or 0x4000) shows now,
    // for reads without a call each; null where ReadByte must answer (the
    // image holds no whole bank there, or the controller does not say).
    virtual const uint8_t* MappedBank([[maybe_unused]] uint16_t area) { return nullptr; }

protected:
    // The 16 KiB bank of the image from the offset, or null when the image
    // ends before the bank does.
    const uint8_t* BankAt(uint32_t offset) const
    {
        return offset + BANK_SIZE <= rom_data.size() ? rom_data.data() + offset : nullptr;
    }

    static constexpr uint32_t BANK_SIZE = 0x4000;

    // The image byte at an offset, or 0xFF beyond the end of the image.
    uint8_t RomByte(uint32_t offset) const
    {
        return offset < rom_data.size() ? rom_data[offset] : 0xFF;
    }

    // The ROM path up to the first ".gb" in its file name (the whole path
    // when the file name holds none); the battery file is named from it.
    std::string stem;
    // The ROM path up to its first ".gb" anywhere, a folder's name included:
    // the stem of battery files that earlier versions saved.
    std::string earlier_stem;
    std::vector<uint8_t> rom_data;
};
