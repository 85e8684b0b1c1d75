#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CartridgeROMBase.h"

// The MBC1 bank controller (type codes 0x01-0x03): 16 KiB ROM banks under
// four registers, external RAM at 0xA000-0xBFFF and, with a battery, the
// ".sav" file beside the ROM image.
class CartridgeMBC1ROM final : public CartridgeROMBase {
public:
    // variant: 0 no RAM, 1 RAM, 2 RAM and battery.
    CartridgeMBC1ROM(const std::string& path, uint8_t rom_size_code, uint8_t ram_size_code,
                     uint8_t variant);

    void LoadSAVIfExists() override;
    uint8_t ReadByte(uint16_t address) override;
    void WriteByte(uint16_t address, uint8_t value) override;
    uint8_t RamReadByte(uint16_t address) override;
    void RamWriteByte(uint16_t address, uint8_t value) override;
    bool SaveRAM() override;
    const uint8_t* MappedBank(uint16_t area) override;

    // The bank shown at 0x0000-0x3FFF in banking mode 1.
    uint8_t CalcZeroBankNumber();
    // The bank shown at 0x4000-0x7FFF.
    uint8_t CalcHighBankNumber();

private:
    // Where in the image the bank that the ROM area of the address shows begins.
    uint32_t BankOffset(uint16_t address);
    // The index into ram that an address of 0xA000-0xBFFF reaches; ram.size()
    // when it reaches no byte.
    std::size_t RamIndex(uint16_t address) const;

    uint8_t rom_size_code;
    uint8_t ram_size_code;
    uint8_t rom_bank = 1;
    uint8_t secondary_bank = 0;
    bool has_ram = false;
    bool has_battery = false;
    bool ram_enabled = false;
    bool banking_mode = false;
    std::vector<uint8_t> ram;
    // A battery file lies at the name but could not be read: it is never
    // replaced, since it may hold a save that only this run cannot read.
    bool battery_file_kept = false;
};
