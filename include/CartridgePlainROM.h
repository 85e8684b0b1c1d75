#pragma once

#include <cstdint>
#include <string>

#include "CartridgeROMBase.h"

// A cartridge without a bank controller (type code 0x00): the image is mapped
// straight into 0x0000-0x7FFF and there is no external RAM.
class CartridgePlainROM final : public CartridgeROMBase {
public:
    explicit CartridgePlainROM(const std::string& path);

    uint8_t ReadByte(uint16_t address) override;
    void WriteByte(uint16_t address, uint8_t value) override;
    uint8_t RamReadByte(uint16_t address) override;
    void RamWriteByte(uint16_t address, uint8_t value) override;
    bool SaveRAM() override;
    const uint8_t* MappedBank(uint16_t area) override;
};
