#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Cartridge.h"
#include "GBComponent.h"

class Emulator;

// The 64 KiB address space: the console's own memories, the I/O register
// block, IE, the boot ROM overlay and the current cartridge.
class MemoryController final : public GBComponent {
public:
    explicit MemoryController(Emulator* emulator);
    ~MemoryController();
    MemoryController(const MemoryController&) = delete;
    MemoryController& operator=(const MemoryController&) = delete;

    void Init() override;
    void Reset() override;
    void Debug_PrintStatus() override;

    // Installs a new cartridge from the ROM file and starts the machine.
    // Returns false when the cartridge type has no bank controller.
    bool LoadROM(const std::string& path);
    void ReloadROM();
    uint8_t ReadByte(uint16_t address) const;
    void WriteByte(uint16_t address, uint8_t value);
    uint16_t ReadWord(uint16_t address) const;
    void WriteWord(uint16_t address, uint16_t value);
    void DMATransfer(uint8_t value);
    void Debug_PrintMemory(uint16_t address);
    void Debug_EditMemory(uint16_t address, uint8_t value);
    void Debug_PrintMemoryRange(uint16_t start, uint16_t end);
    // Points the map at the bank controller that the current cartridge holds
    // now: for a controller put into the cartridge after it was loaded.
    void AttachCartridgeController();

private:
    void InitBootROM();
    // 0xFE00-0xFFFF: OAM, the unused area, the I/O block, high RAM and IE.
    uint8_t ReadHighArea(uint16_t address) const;
    void WriteHighArea(uint16_t address, uint8_t value);
    void WriteRegister(uint16_t address, uint8_t value);

    std::array<uint8_t, 8192> vram{};
    std::array<uint8_t, 16384> wram{};
    std::array<uint8_t, 160> oam{};
    std::array<uint8_t, 127> hram{};
    Emulator* emulator;
    bool logging = false;
    bool use_boot_rom = false;
    bool boot_rom_mapped = false;
    std::array<uint8_t, 256> boot_rom{};
    // The bank controller of the current cartridge, or null while there is
    // no usable cartridge; those areas then read 0xFF and ignore writes.
    CartridgeROMBase* rom = nullptr;

public:
    std::array<uint8_t, 128> io_registers{};
    uint8_t ie_register = 0;
    std::unique_ptr<Cartridge> cartridge;
};
