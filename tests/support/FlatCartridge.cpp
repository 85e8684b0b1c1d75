#include "FlatCartridge.h"

#include <memory>
#include <stdexcept>

#include "Emulator.h"
#include "MemoryController.h"

namespace {

constexpr uint16_t ROM_MASK = 0x7FFF;
constexpr uint16_t RAM_MASK = 0x1FFF;

}

FlatCartridge::FlatCartridge()
    : CartridgeROMBase("")
{
}

uint8_t FlatCartridge::ReadByte(uint16_t address)
{
    return rom_bytes[address & ROM_MASK];
}

void FlatCartridge::WriteByte(uint16_t address, uint8_t value)
{
    rom_bytes[address & ROM_MASK] = value;
}

uint8_t FlatCartridge::RamReadByte(uint16_t address)
{
    return ram_bytes[address & RAM_MASK];
}

void FlatCartridge::RamWriteByte(uint16_t address, uint8_t value)
{
    ram_bytes[address & RAM_MASK] = value;
}

FlatCartridge& InstallFlatCartridge(Emulator& emulator)
{
    MemoryController& mmu = *emulator.mmu;
    if (!mmu.cartridge) {
        throw std::logic_error("load a ROM before installing a flat cartridge");
    }
    auto flat = std::make_unique<FlatCartridge>();
    FlatCartridge& result = *flat;
    mmu.cartridge->rom = std::move(flat);
    mmu.AttachCartridgeController();
    return result;
}
