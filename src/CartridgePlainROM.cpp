/*
 * Serves the ROM image with no banking: reads return the byte at the address itself, writes are
 * ignored, RAM reads give 0xFF, and saving always succeeds.
 */
#include "CartridgePlainROM.h"

CartridgePlainROM::CartridgePlainROM(const std::string& path)
    : CartridgeROMBase(path)
{
}

uint8_t CartridgePlainROM::ReadByte(uint16_t address)
{
    return RomByte(address);
}

void CartridgePlainROM::WriteByte(uint16_t, uint8_t)
{
}

uint8_t CartridgePlainROM::RamReadByte(uint16_t)
{
    return 0xFF;
}

void CartridgePlainROM::RamWriteByte(uint16_t, uint8_t)
{
}

bool CartridgePlainROM::SaveRAM()
{
    return true;
}

const uint8_t* CartridgePlainROM::MappedBank(uint16_t area)
{
    return BankAt(area);
}
