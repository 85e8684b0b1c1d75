/*
 * Installs a bank controller whose ROM and RAM are flat arrays, with every address masked into
 * range, and swaps it into the loaded cartridge through the memory map's installer.
 */
#include "FlatCartridge.h"

#include <memory>

#include "Emulator.h"
#include "MemoryControllerTestAccess.h"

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
    // Masking folds any address into the 32 KiB array, so 0x8123 reaches index 0x0123.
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
    auto flat = std::make_unique<FlatCartridge>();
    // Taken before the move empties flat; the cartridge owns the controller afterwards, so the
    // reference holds only while that cartridge keeps it.
    FlatCartridge& result = *flat;
    MemoryControllerTestAccess::ReplaceController(*emulator.mmu, std::move(flat));
    return result;
}
