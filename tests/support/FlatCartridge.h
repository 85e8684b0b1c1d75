#pragma once

#include <array>
#include <cstdint>

#include "CartridgeROMBase.h"

class Emulator;

// A bank controller for CPU tests: the ROM area 0x0000-0x7FFF and the RAM area
// 0xA000-0xBFFF are plain bytes that read back what was written.
class FlatCartridge final : public CartridgeROMBase {
public:
    FlatCartridge();

    uint8_t ReadByte(uint16_t address) override;
    void WriteByte(uint16_t address, uint8_t value) override;
    uint8_t RamReadByte(uint16_t address) override;
    void RamWriteByte(uint16_t address, uint8_t value) override;
    bool SaveRAM() override { return true; }

private:
    std::array<uint8_t, 0x8000> rom_bytes{};
    std::array<uint8_t, 0x2000> ram_bytes{};
};

// Puts a flat bank controller into the emulator's loaded cartridge, and so into
// the memory map. The emulator must have loaded a ROM before.
FlatCartridge& InstallFlatCartridge(Emulator& emulator);
