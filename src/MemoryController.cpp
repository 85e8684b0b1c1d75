/*
 * Routes the CPU's 16-bit address space to the boot ROM overlay, the cartridge, video RAM, work
 * RAM and its echo, OAM, the I/O registers, high RAM and IE. ReadRouted and WriteRouted choose the
 * target by the top four address bits. MapPages keeps two page tables of direct pointers for the
 * plain areas, and it must run again whenever the cartridge, its banks or the boot overlay change.
 * Reads and writes of the timer and picture-unit registers first bring those units up to the CPU,
 * and writes also make them replan. A cartridge comes in through LoadROM or InstallCartridge, and
 * StartCartridge then either resets the components or maps the boot ROM.
 */
#include "MemoryController.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>
#include <system_error>

#include <fmt/core.h>

#include "Emulator.h"
#include "FileAccess.h"
#include "JoyPad.h"
#include "MemoryMap.h"
#include "Timer.h"

using namespace memory_map;

namespace {

// STAT bits 3-6 are the program's; the mode, the LY=LYC flag and bit 7 are not.
constexpr uint8_t STAT_WRITABLE = 0x78;

bool IsTimerRegister(uint16_t address)
{
    return address >= REG_DIV && address <= REG_TAC;
}

// LCDC to WX, OAM DMA among them.
bool IsPPURegister(uint16_t address)
{
    return address >= REG_LCDC && address <= REG_WX;
}

// Power-on contents of a memory: the low byte of each next rand().
template <std::size_t SIZE>
void FillRandom(std::array<uint8_t, SIZE>& memory)
{
    for (uint8_t& byte : memory) {
        byte = static_cast<uint8_t>(std::rand());
    }
}

std::string Hex4(uint16_t value)
{
    return fmt::format("{0:04X}", value);
}

std::string Hex2(uint8_t value)
{
    return fmt::format("{0:02X}", value);
}

}

MemoryController::MemoryController(Emulator* emulator)
    : emulator(emulator),
      logging(emulator->config->GetSwitch("MMULogging")),
      use_boot_rom(emulator->config->GetSwitch("UseBootROM"))
{
    if (use_boot_rom) {
        InitBootROM();
    }
    MapPages();
}

MemoryController::~MemoryController() = default;

void MemoryController::InitBootROM()
{
    const std::string path = emulator->config->GetValue("BootROMPath");
    // A folder, a named pipe or a file that fails while it is read is no more
    // use than a missing one.
    const file_access::ReadResult image = file_access::ReadRegularFile(path, boot_rom.size());
    if (image.problem != file_access::ReadProblem::NONE) {
        emulator->logger->DoLog(Severity::Error, "MMU::InitBootROM", "Failed to open {}",
                                EmulatorConfig::ShortenValue(path));
        // A missing or unreadable boot image stops construction with the read's error code.
        throw std::system_error(image.error, "failed to open " + path);
    }
    // A short image leaves the rest of the overlay reading 0xFF, like an empty bus.
    boot_rom.fill(0xFF);
    std::copy(image.bytes.begin(), image.bytes.end(), boot_rom.begin());
}

void MemoryController::Init()
{
    FillRandom(vram);
    FillRandom(wram);
    FillRandom(oam);
    // Registers start at zero rather than random, and Reset leaves every memory as it is.
    io_registers.fill(0x00);
    FillRandom(hram);
}

void MemoryController::Reset() {}

void MemoryController::Debug_PrintStatus() {}

bool MemoryController::LoadROM(const std::string& path)
{
    // The old cartridge's battery RAM is written out first; a failure only warns, and the new ROM
    // still loads.
    if (!SaveCartridgeRAM()) {
        emulator->logger->DoLog(Severity::Warning, "MMU::LoadROM",
                                "Unable to save the battery RAM of the previous cartridge");
    }
    // The new cartridge is installed even when it fails to load. In that case rom stays null, so
    // ROM and cartridge RAM reads give 0xFF and writes there are dropped.
    InstallCartridge(std::make_unique<Cartridge>(path, emulator->logger));
    if (!cartridge->loaded) {
        return false;
    }
    StartCartridge();
    emulator->logger->DoLog(Severity::Info, "MMU::LoadROM", "Current ROM loaded");
    return true;
}

void MemoryController::InstallCartridge(std::unique_ptr<Cartridge> next)
{
    // rom is taken from next before the move, because next is empty after it.
    rom = next && next->loaded ? next->rom.get() : nullptr;
    cartridge = std::move(next);
    MapPages();
}

// Plain pages: the ROM banks that the cartridge shows (not the page under
// the boot ROM overlay), work RAM and the first page of its echo.
void MemoryController::MapPages()
{
    // Every page not set below stays null, among them video RAM, cartridge RAM, OAM and the I/O
    // area.
    read_pages.fill(nullptr);
    write_pages.fill(nullptr);
    const auto map_bank = [this](uint16_t area) {
        const uint8_t* bank = rom != nullptr ? rom->MappedBank(area) : nullptr;
        // Each bank spans ROM_BANK_N_START minus ROM_BANK_0_START bytes and is mapped one
        // PAGE_SIZE page at a time; a null bank leaves its pages null.
        for (int offset = 0; bank != nullptr && offset < ROM_BANK_N_START - ROM_BANK_0_START; offset += PAGE_SIZE) {
            read_pages[(area + offset) >> PAGE_SHIFT] = bank + offset;
        }
    };
    map_bank(ROM_BANK_0_START);
    map_bank(ROM_BANK_N_START);
    if (boot_rom_mapped) {
        read_pages[ROM_BANK_0_START >> PAGE_SHIFT] = nullptr;
    }
    const auto map_ram = [this](uint16_t start, uint8_t* bytes) {
        read_pages[start >> PAGE_SHIFT] = bytes;
        write_pages[start >> PAGE_SHIFT] = bytes;
    };
    for (int offset = 0; offset < ECHO_START - WRAM_START; offset += PAGE_SIZE) {
        map_ram(static_cast<uint16_t>(WRAM_START + offset), wram.data() + offset);
    }
    // Only the echo's first page shares work RAM's first page; the rest of the echo is served by
    // the routed paths.
    map_ram(ECHO_START, wram.data());
}

bool MemoryController::SaveCartridgeRAM()
{
    // With no cartridge there is nothing to save, which counts as success.
    return !cartridge || cartridge->SaveRAM();
}

void MemoryController::ReloadROM()
{
    StartCartridge();
    emulator->logger->DoLog(Severity::Info, "MMU::ReloadROM", "Current ROM reloaded");
}

void MemoryController::StartCartridge()
{
    // Without the boot ROM the components are reset straight away. With it, the overlay is mapped
    // and stays until a write to REG_BOOT_OFF removes it.
    if (!use_boot_rom) {
        emulator->ResetComponents();
        return;
    }
    boot_rom_mapped = true;
    MapPages();
}

uint8_t MemoryController::ReadRouted(uint16_t address) const
{
    switch (address >> 12) {
    case 0x0:
        // While the overlay is mapped, addresses below BOOT_ROM_END read the boot image, and the
        // rest of the first 4 KiB falls through to the cartridge.
        if (boot_rom_mapped && address < BOOT_ROM_END) {
            return boot_rom[address];
        }
        [[fallthrough]];
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
        return rom != nullptr ? rom->ReadByte(address) : 0xFF;
    case 0x8:
    case 0x9:
        return vram[address - VRAM_START];
    case 0xA:
    case 0xB:
        return rom != nullptr ? rom->RamReadByte(address) : 0xFF;
    case 0xC:
    case 0xD:
        return wram[address - WRAM_START];
    case 0xE:
        return wram[address - ECHO_START];
    default:
        // From 0xF000 up to OAM is still the echo of work RAM.
        if (address < OAM_START) {
            return wram[address - ECHO_START];
        }
        return ReadHighArea(address);
    }
}

uint8_t MemoryController::ReadHighArea(uint16_t address) const
{
    // Between UNUSED_START and IO_START, reads give 0 and writes are dropped.
    if (address < UNUSED_START) {
        return oam[address - OAM_START];
    }
    if (address < IO_START) {
        return 0x00;
    }
    if (address < HRAM_START) {
        return ReadRegister(address);
    }
    if (address < REG_IE) {
        return hram[address - HRAM_START];
    }
    return ie_register;
}

// The picture unit and the timer may run behind the CPU: a read of their
// registers shows them brought up to date.
uint8_t MemoryController::ReadRegister(uint16_t address) const
{
    if (IsTimerRegister(address)) {
        emulator->CatchUpTimer();
    } else if (IsPPURegister(address)) {
        emulator->CatchUpPPUForRead();
    }
    // P1 is built from the buttons on each read, not taken from the stored byte.
    if (address == REG_P1) {
        return emulator->joypad->ReadP1();
    }
    if (address == REG_DIV) {
        // DIV shows the divider's high byte: a divider of 0x1234 reads 0x12.
        return static_cast<uint8_t>(emulator->timer->divider >> 8);
    }
    return io_registers[address - IO_START];
}

void MemoryController::WriteRouted(uint16_t address, uint8_t value)
{
    switch (address >> 12) {
    case 0x0:
        // Writes to the overlay are dropped, and they are logged when MMULogging is on.
        if (boot_rom_mapped && address < BOOT_ROM_END) {
            if (logging) {
                emulator->logger->DoLog(Severity::SilentWarning, "MMU::WriteByte",
                                        "Attempted to write to $00-$FF; address={0:04X}", address);
            }
            return;
        }
        [[fallthrough]];
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
    case 0x6:
    case 0x7:
        // A ROM write can switch banks, so the page table is rebuilt after it.
        if (rom != nullptr) {
            rom->WriteByte(address, value);
            MapPages();
        }
        return;
    case 0x8:
    case 0x9:
        vram[address - VRAM_START] = value;
        return;
    case 0xA:
    case 0xB:
        if (rom != nullptr) {
            rom->RamWriteByte(address, value);
        }
        return;
    case 0xC:
    case 0xD:
        wram[address - WRAM_START] = value;
        return;
    case 0xE:
        wram[address - ECHO_START] = value;
        return;
    default:
        if (address < OAM_START) {
            wram[address - ECHO_START] = value;
            return;
        }
        WriteHighArea(address, value);
        return;
    }
}

void MemoryController::WriteHighArea(uint16_t address, uint8_t value)
{
    if (address < UNUSED_START) {
        oam[address - OAM_START] = value;
        return;
    }
    if (address < IO_START) {
        return;
    }
    if (address < HRAM_START) {
        WriteRegister(address, value);
        return;
    }
    if (address < REG_IE) {
        hram[address - HRAM_START] = value;
        return;
    }
    ie_register = value;
}

// A write to a register of the picture unit or the timer changes what the
// unit does from the start of the running step on: the unit is brought up to
// that moment first and plans its next interrupt request afresh after.
void MemoryController::WriteRegister(uint16_t address, uint8_t value)
{
    if (IsTimerRegister(address)) {
        emulator->CatchUpTimer();
        StoreRegister(address, value);
        emulator->ReplanTimer();
        return;
    }
    if (IsPPURegister(address)) {
        emulator->CatchUpPPU();
        StoreRegister(address, value);
        emulator->ReplanPPU();
        return;
    }
    StoreRegister(address, value);
}

void MemoryController::StoreRegister(uint16_t address, uint8_t value)
{
    uint8_t& stored = io_registers[address - IO_START];
    switch (address) {
    // Any write to DIV clears the whole divider, whatever the value.
    case REG_DIV:
        emulator->timer->divider = 0;
        return;
    case REG_TAC: {
        Timer& timer = *emulator->timer;
        const int previous_select = timer.ClockSelect();
        *timer.reg_tac = value;
        if (timer.ClockSelect() != previous_select) {
            timer.UpdateFreq();
        }
        return;
    }
    case REG_STAT:
        // Example: stored 0x85 and value 0xFF give (0x85 & 0x87) | 0x78 = 0xFD.
        stored = static_cast<uint8_t>((stored & ~STAT_WRITABLE) | (value & STAT_WRITABLE));
        return;
    case REG_LY:
        // Any write to LY resets it to 0.
        stored = 0x00;
        return;
    case REG_DMA:
        // The whole block is copied before this write returns, and the written value is not kept
        // in io_registers.
        DMATransfer(value);
        return;
    case REG_BOOT_OFF:
        stored = value;
        // Once removed, the overlay comes back only through StartCartridge.
        boot_rom_mapped = false;
        MapPages();
        return;
    default:
        stored = value;
        return;
    }
}

uint16_t MemoryController::ReadWord(uint16_t address) const
{
    // Little-endian: the byte at address is the low half, and address 0xFFFF pairs with 0x0000.
    const uint8_t low = ReadByte(address);
    const uint8_t high = ReadByte(static_cast<uint16_t>(address + 1));
    return static_cast<uint16_t>(low | (high << 8));
}

void MemoryController::WriteWord(uint16_t address, uint16_t value)
{
    WriteByte(address, static_cast<uint8_t>(value));
    WriteByte(static_cast<uint16_t>(address + 1), static_cast<uint8_t>(value >> 8));
}

void MemoryController::DMATransfer(uint8_t value)
{
    // Example: 0xC1 copies OAM_SIZE bytes from 0xC100 on into OAM, through the ordinary read and
    // write paths.
    const uint16_t source = static_cast<uint16_t>(value << 8);
    for (int i = 0; i < OAM_SIZE; ++i) {
        const uint8_t byte = ReadByte(static_cast<uint16_t>(source + i));
        WriteByte(static_cast<uint16_t>(OAM_START + i), byte);
    }
}

void MemoryController::Debug_PrintMemory(uint16_t address)
{
    std::cout << "memory value at $" << Hex4(address) << " is $" << Hex2(ReadByte(address)) << std::endl;
}

void MemoryController::Debug_EditMemory(uint16_t address, uint8_t value)
{
    WriteByte(address, value);
    std::cout << "memory value at $" << Hex4(address) << " is now changed to $" << Hex2(value) << std::endl;
}

void MemoryController::Debug_PrintMemoryRange(uint16_t start, uint16_t end)
{
    std::cout << "address: value" << std::endl;
    // end is exclusive: start 0x10 with end 0x10 prints nothing.
    for (uint32_t address = start; address < end; ++address) {
        const uint16_t at = static_cast<uint16_t>(address);
        std::cout << "$" << Hex4(at) << ": $" << Hex2(ReadByte(at)) << std::endl;
    }
}
