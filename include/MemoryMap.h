#pragma once

#include <cstdint>

// Where everything sits in the 64 KiB address space: the areas, the I/O
// registers and the PPU's tile data and tile maps. Every unit that names an
// address takes it from here.
namespace memory_map {

// The areas in address order; each runs up to the start of the next one.
constexpr uint16_t ROM_BANK_0_START = 0x0000;    // the cartridge's fixed ROM bank
constexpr uint16_t ROM_BANK_N_START = 0x4000;    // its switchable ROM bank
constexpr uint16_t VRAM_START = 0x8000;
constexpr uint16_t EXTERNAL_RAM_START = 0xA000;  // the cartridge's RAM
constexpr uint16_t WRAM_START = 0xC000;
constexpr uint16_t ECHO_START = 0xE000;          // work RAM from 0xC000 again
constexpr uint16_t OAM_START = 0xFE00;
constexpr uint16_t UNUSED_START = 0xFEA0;
constexpr uint16_t IO_START = 0xFF00;
constexpr uint16_t HRAM_START = 0xFF80;
constexpr uint16_t REG_IE = 0xFFFF;              // the last byte: the interrupt enable register

// The boot ROM overlays 0x0000 up to, not including, this address while it is mapped.
constexpr uint16_t BOOT_ROM_END = 0x0100;

constexpr int VRAM_SIZE = EXTERNAL_RAM_START - VRAM_START;
constexpr int OAM_SIZE = UNUSED_START - OAM_START;
constexpr int IO_SIZE = HRAM_START - IO_START;
constexpr int HRAM_SIZE = REG_IE - HRAM_START;
constexpr int BOOT_ROM_SIZE = BOOT_ROM_END - ROM_BANK_0_START;

// The I/O registers.
constexpr uint16_t REG_P1 = 0xFF00;        // joypad
constexpr uint16_t REG_SB = 0xFF01;        // serial data
constexpr uint16_t REG_SC = 0xFF02;        // serial control
constexpr uint16_t REG_DIV = 0xFF04;
constexpr uint16_t REG_TIMA = 0xFF05;
constexpr uint16_t REG_TMA = 0xFF06;
constexpr uint16_t REG_TAC = 0xFF07;
constexpr uint16_t REG_IF = 0xFF0F;
constexpr uint16_t REG_LCDC = 0xFF40;
constexpr uint16_t REG_STAT = 0xFF41;
constexpr uint16_t REG_SCY = 0xFF42;
constexpr uint16_t REG_SCX = 0xFF43;
constexpr uint16_t REG_LY = 0xFF44;
constexpr uint16_t REG_LYC = 0xFF45;
constexpr uint16_t REG_DMA = 0xFF46;
constexpr uint16_t REG_BGP = 0xFF47;
constexpr uint16_t REG_OBP0 = 0xFF48;
constexpr uint16_t REG_OBP1 = 0xFF49;
constexpr uint16_t REG_WY = 0xFF4A;
constexpr uint16_t REG_WX = 0xFF4B;
constexpr uint16_t REG_BOOT_OFF = 0xFF50;  // a write unmaps the boot ROM

// Tile data in VRAM, 16 bytes a tile. Sprites always number their tiles 0 to
// 255 from 0x8000; the background and the window do so with LCDC bit 4 set,
// and with it clear number them -128 to 127 around 0x9000.
constexpr uint16_t TILE_DATA_UNSIGNED = 0x8000;
constexpr uint16_t TILE_DATA_SIGNED = 0x9000;
constexpr int TILE_BYTES = 16;

// The two 32 x 32 tile maps of the background and the window.
constexpr uint16_t TILE_MAP_LOW = 0x9800;
constexpr uint16_t TILE_MAP_HIGH = 0x9C00;

// The areas that the PPU closes to the CPU while it reads them.
constexpr bool InVRAM(uint16_t address)
{
    return address >= VRAM_START && address < EXTERNAL_RAM_START;
}

constexpr bool InOAM(uint16_t address)
{
    return address >= OAM_START && address < UNUSED_START;
}

// The tile map that an LCDC map-select bit chooses.
constexpr uint16_t TileMap(bool high_map)
{
    return high_map ? TILE_MAP_HIGH : TILE_MAP_LOW;
}

// The first byte of a background or window tile, by the LCDC tile-data bit.
constexpr int BackgroundTileAddress(bool unsigned_tiles, uint8_t tile)
{
    return unsigned_tiles ? TILE_DATA_UNSIGNED + TILE_BYTES * tile
                          : TILE_DATA_SIGNED + TILE_BYTES * static_cast<int8_t>(tile);
}

}  // namespace memory_map
