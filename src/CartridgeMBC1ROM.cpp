#include "CartridgeMBC1ROM.h"

#include <algorithm>
#include <iterator>
#include <system_error>
#include <utility>

#include "FileAccess.h"
#include "MemoryMap.h"

namespace {

// Mask for a ROM bank number written by the CPU, by ROM size code.
constexpr uint8_t rb_bitmask[7] = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x1F, 0x1F};
// Size codes beyond the table take five bits, as the largest sizes in it do.
constexpr uint8_t WIDE_ROM_BANK_MASK = 0x1F;

constexpr uint16_t RAM_AREA_MASK = 0x1FFF;
constexpr std::size_t RAM_BANK_SIZE = 0x2000;
// The largest RAM is 32 KiB; a battery file of more than this holds no save.
constexpr std::size_t MAX_BATTERY_FILE_SIZE = 8 * 1024 * 1024;

std::size_t RamSize(uint8_t ram_size_code)
{
    switch (ram_size_code) {
    case 1:
        return 0x800;
    case 2:
        return 0x2000;
    case 3:
        return 0x8000;
    default:
        return 0;
    }
}

std::string BatteryFileName(const std::string& stem)
{
    return stem + ".sav";
}

uint8_t RomBankMask(uint8_t rom_size_code)
{
    return rom_size_code < std::size(rb_bitmask) ? rb_bitmask[rom_size_code] : WIDE_ROM_BANK_MASK;
}

}

CartridgeMBC1ROM::CartridgeMBC1ROM(const std::string& path, uint8_t rom_size_code,
                                   uint8_t ram_size_code, uint8_t variant)
    : CartridgeROMBase(path)
    , rom_size_code(rom_size_code)
    , ram_size_code(ram_size_code)
    , has_ram(variant >= 1)
    , has_battery(variant >= 2)
    , ram(RamSize(ram_size_code), 0x00)
{
    LoadSAVIfExists();
}

// A battery file that is missing leaves the RAM as it is. One that is there
// but is not a regular file, cannot be read whole or is far larger than any
// cartridge's RAM leaves it so too, and is kept from being overwritten.
// A file shorter than the cartridge's RAM fills its start and the rest stays
// zero, so the game finds all of its RAM; a longer one is kept whole.
// When nothing lies at the name, a save under the earlier name (cut in a
// folder's name) is read instead. It is left as it is: saves go to the name
// from then on. One there that cannot be read keeps the save from being
// written under either name.
void CartridgeMBC1ROM::LoadSAVIfExists()
{
    file_access::ReadResult contents = file_access::ReadWholeRegularFile(BatteryFileName(stem), MAX_BATTERY_FILE_SIZE);
    if (contents.error == std::errc::no_such_file_or_directory && earlier_stem != stem) {
        contents = file_access::ReadWholeRegularFile(BatteryFileName(earlier_stem), MAX_BATTERY_FILE_SIZE);
    }
    if (contents.problem == file_access::ReadProblem::NONE) {
        ram = std::move(contents.bytes);
        ram.resize(std::max(ram.size(), RamSize(ram_size_code)), 0x00);
        return;
    }
    battery_file_kept = contents.error != std::errc::no_such_file_or_directory;
}

uint8_t CartridgeMBC1ROM::ReadByte(uint16_t address)
{
    return RomByte(BankOffset(address) + (address & (BANK_SIZE - 1)));
}

const uint8_t* CartridgeMBC1ROM::MappedBank(uint16_t area)
{
    return BankAt(BankOffset(area));
}

uint32_t CartridgeMBC1ROM::BankOffset(uint16_t address)
{
    if (address < memory_map::ROM_BANK_N_START) {
        const uint32_t bank = banking_mode ? CalcZeroBankNumber() : 0;
        return bank * BANK_SIZE;
    }
    return CalcHighBankNumber() * BANK_SIZE;
}

void CartridgeMBC1ROM::WriteByte(uint16_t address, uint8_t value)
{
    if (address < 0x2000) {
        ram_enabled = (value & 0x0F) == 0x0A;
    } else if (address < 0x4000) {
        rom_bank = (value & 0x1F) == 0 ? 1 : value & RomBankMask(rom_size_code);
    } else if (address < 0x6000) {
        secondary_bank = value & 0x03;
    } else {
        banking_mode = (value & 0x01) != 0;
    }
}

uint8_t CartridgeMBC1ROM::RamReadByte(uint16_t address)
{
    if (!has_ram || !ram_enabled) {
        return 0xFF;
    }
    const std::size_t index = RamIndex(address);
    return index < ram.size() ? ram[index] : 0xFF;
}

void CartridgeMBC1ROM::RamWriteByte(uint16_t address, uint8_t value)
{
    if (!has_ram || !ram_enabled) {
        return;
    }
    const std::size_t index = RamIndex(address);
    if (index < ram.size()) {
        ram[index] = value;
    }
}

// The battery file is replaced whole and flushed to the disk: a failure or a
// power cut at any point leaves either the old save or the new one.
bool CartridgeMBC1ROM::SaveRAM()
{
    if (!has_ram || !has_battery) {
        return true;
    }
    if (battery_file_kept) {
        return false;
    }
    return file_access::ReplaceFileContents(BatteryFileName(stem), ram);
}

uint8_t CartridgeMBC1ROM::CalcZeroBankNumber()
{
    uint8_t upper_bits = 0;
    if (rom_size_code == 5 || rom_size_code == 6) {
        upper_bits |= (secondary_bank & 0x01) << 5;
    }
    if (rom_size_code == 6) {
        upper_bits |= (secondary_bank & 0x02) << 5;
    }
    return upper_bits;
}

uint8_t CartridgeMBC1ROM::CalcHighBankNumber()
{
    return rom_bank | CalcZeroBankNumber();
}

std::size_t CartridgeMBC1ROM::RamIndex(uint16_t address) const
{
    const std::size_t offset = static_cast<uint16_t>(address - memory_map::EXTERNAL_RAM_START) & RAM_AREA_MASK;
    if (ram_size_code == 1 || ram_size_code == 2) {
        return ram.empty() ? 0 : offset % ram.size();
    }
    return banking_mode ? secondary_bank * RAM_BANK_SIZE + offset : offset;
}
