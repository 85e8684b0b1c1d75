#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Cartridge.h"
#include "GBComponent.h"
#include "MemoryMap.h"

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
    uint8_t ReadByte(uint16_t address) const
    {
        const uint8_t* plain = PlainByte(address);
        return plain != nullptr ? *plain : ReadRouted(address);
    }
    void WriteByte(uint16_t address, uint8_t value)
    {
        uint8_t* plain = WritablePlainByte(address);
        if (plain != nullptr) {
            *plain = value;
            return;
        }
        WriteRouted(address, value);
    }
    // The byte at the address when it lies in plain memory (the ROM banks
    // the cartridge shows, work RAM), which reads and writes reach without
    // any routing; null elsewhere. Here, so that the CPU's accesses inline.
    const uint8_t* PlainByte(uint16_t address) const
    {
        const uint8_t* page = read_pages[address >> PAGE_SHIFT];
        return page != nullptr ? page + (address & PAGE_MASK) : nullptr;
    }
    uint8_t* WritablePlainByte(uint16_t address)
    {
        uint8_t* page = write_pages[address >> PAGE_SHIFT];
        return page != nullptr ? page + (address & PAGE_MASK) : nullptr;
    }
    // ReadByte and WriteByte past the plain pages, by area: for the CPU's
    // bus, which has tried PlainByte itself before the PPU's gates.
    uint8_t ReadRouted(uint16_t address) const;
    void WriteRouted(uint16_t address, uint8_t value);
    uint16_t ReadWord(uint16_t address) const;
    void WriteWord(uint16_t address, uint16_t value);
    void DMATransfer(uint8_t value);
    void Debug_PrintMemory(uint16_t address);
    void Debug_EditMemory(uint16_t address, uint8_t value);
    void Debug_PrintMemoryRange(uint16_t start, uint16_t end);
    // The current cartridge, or null before the first load. Read only: the
    // cartridge and its bank controller change only through LoadROM.
    const Cartridge* GetCartridge() const { return cartridge.get(); }
    // Has the current cartridge write its battery RAM. False only when a
    // battery file should have been written and could not be.
    bool SaveCartridgeRAM();
    // The byte of the I/O block that holds the register at the address; the
    // units that own a register keep this pointer.
    uint8_t* IORegister(uint16_t address) { return &io_registers[address - memory_map::IO_START]; }
    // VRAM and OAM as ReadByte shows them, for the PPU's own reads.
    const uint8_t* VRAMData() const { return vram.data(); }
    const uint8_t* OAMData() const { return oam.data(); }

private:
    // Tests install cartridges and bank controllers through InstallCartridge.
    friend class MemoryControllerTestAccess;

    static constexpr int PAGE_SHIFT = 12;
    static constexpr int PAGE_SIZE = 1 << PAGE_SHIFT;
    static constexpr uint16_t PAGE_MASK = PAGE_SIZE - 1;
    static constexpr int PAGE_COUNT = 0x10000 / PAGE_SIZE;

    void InitBootROM();
    // Starts the current cartridge: with the boot ROM mapped over it when
    // the boot ROM is used, else in the state the boot ROM leaves behind.
    void StartCartridge();
    // Points the page tables at what answers each 4 KiB page plainly; called
    // whenever that may have changed (cartridge, bank, boot ROM overlay).
    void MapPages();
    // Makes the cartridge the current one and points the map at its bank
    // controller (none for an unusable cartridge) in the same step, so the
    // two never disagree.
    void InstallCartridge(std::unique_ptr<Cartridge> next);
    // 0xFE00-0xFFFF: OAM, the unused area, the I/O block, high RAM and IE.
    uint8_t ReadHighArea(uint16_t address) const;
    void WriteHighArea(uint16_t address, uint8_t value);
    uint8_t ReadRegister(uint16_t address) const;
    void WriteRegister(uint16_t address, uint8_t value);
    // The write with the register's own rule.
    void StoreRegister(uint16_t address, uint8_t value);

    std::array<uint8_t, memory_map::VRAM_SIZE> vram{};
    std::array<uint8_t, 16384> wram{};
    std::array<uint8_t, memory_map::OAM_SIZE> oam{};
    std::array<uint8_t, memory_map::HRAM_SIZE> hram{};
    Emulator* emulator;
    bool logging = false;
    bool use_boot_rom = false;
    bool boot_rom_mapped = false;
    std::array<uint8_t, memory_map::BOOT_ROM_SIZE> boot_rom{};

public:
    std::array<uint8_t, memory_map::IO_SIZE> io_registers{};
    uint8_t ie_register = 0;

private:
    std::unique_ptr<Cartridge> cartridge;
    // The bank controller of the current cartridge, or null while there is
    // no usable cartridge; those areas then read 0xFF and ignore writes.
    CartridgeROMBase* rom = nullptr;
    // By page: the bytes that a read or a write reaches directly, or null.
    std::array<const uint8_t*, PAGE_COUNT> read_pages{};
    std::array<uint8_t*, PAGE_COUNT> write_pages{};
};
