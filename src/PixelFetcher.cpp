#include "PixelFetcher.h"

#include <algorithm>
#include <climits>

#include "Emulator.h"
#include "MemoryController.h"
#include "MemoryMap.h"
#include "PPU.h"

namespace {

constexpr int SPRITE_WIDTH = 8;
constexpr int PPU_WIDTH = Emulator::SCREEN_WIDTH;

uint8_t ColourNumber(uint8_t low, uint8_t high, int bit)
{
    return static_cast<uint8_t>((((high >> bit) & 1) << 1) | ((low >> bit) & 1));
}

}  // namespace

PixelFetcher::PixelFetcher(PPU* ppu) : ppu(ppu) {}

void PixelFetcher::InitFetcher()
{
    column = 0;
    ppu->pixel_x = -(*ppu->reg_scx & 7);
    bg_step = 0;
    bg_ticks = 0;
    fetching_sprite = false;
    fetching_window = false;
    bg_fifo.Clear();
    sprite_fifo.Clear();
}

void PixelFetcher::TickFetcher()
{
    PPU::SpriteList& sprites = ppu->line_sprites;
    if (!fetching_sprite && ppu->bSpriteEnabled() && !sprites.Empty() &&
        sprites.Front().x - SPRITE_WIDTH <= ppu->pixel_x) {
        sprite = sprites.Front();
        sprite_step = 0;
        sprite_ticks = 0;
        fetching_sprite = true;
        sprites.PopFront();
    }
    if (fetching_sprite) {
        TickSpritePixFetcher();
        return;
    }
    if (!fetching_window && ppu->bWindowEnabled() && ppu->window_y_reached &&
        ppu->pixel_x >= *ppu->reg_wx - 7) {
        column = 0;
        bg_step = 0;
        fetching_window = true;
        bg_fifo.Clear();
    }
    TickBackgroundPixFetcher();
}

int PixelFetcher::PlainHorizon() const
{
    if (fetching_sprite) {
        return INT_MIN;
    }
    int horizon = PPU_WIDTH;
    const PPU::SpriteList& sprites = ppu->line_sprites;
    if (ppu->bSpriteEnabled() && !sprites.Empty()) {
        horizon = std::min(horizon, sprites.Front().x - SPRITE_WIDTH);
    }
    if (!fetching_window && ppu->bWindowEnabled() && ppu->window_y_reached) {
        horizon = std::min(horizon, *ppu->reg_wx - 7);
    }
    return horizon;
}

int PixelFetcher::RunPlainDots(int dots, uint8_t* shades, int& pixels)
{
    const int horizon = PlainHorizon();
    int pixel_x = ppu->pixel_x;
    int used = 0;
    pixels = 0;
    while (used < dots && pixel_x < horizon) {
        ++used;
        TickBackgroundPixFetcher();
        if (bg_fifo.IsEmpty()) {
            continue;
        }
        if (pixel_x < 0) {
            bg_fifo.Pop();
        } else {
            shades[pixels++] = FetchPixel().shade;
        }
        ++pixel_x;
    }
    ppu->pixel_x = pixel_x;
    return used;
}

bool PixelFetcher::Ready()
{
    if (bg_fifo.IsEmpty() || fetching_sprite) {
        return false;
    }
    if (ppu->pixel_x < 0) {
        bg_fifo.Pop();
        ++ppu->pixel_x;
        return false;
    }
    return true;
}

bool PixelFetcher::FetchingWindowPixels() const
{
    return fetching_window;
}

void PixelFetcher::TickBackgroundPixFetcher()
{
    ++bg_ticks;
    if (bg_ticks & 1) {
        return;
    }
    const MemoryController& mmu = *ppu->emulator->mmu;
    const int ly = *ppu->reg_ly;
    switch (bg_step) {
    case 0: {
        uint16_t map_base = memory_map::TILE_MAP_LOW;
        int tile_x = 0;
        int tile_row = 0;
        if (fetching_window) {
            map_base = memory_map::TileMap(ppu->bWindowTileMap());
            tile_x = column;
            tile_row = ppu->window_line / 8;
        } else {
            map_base = memory_map::TileMap(ppu->bBackgroundTileMap());
            tile_x = (column + *ppu->reg_scx / 8) % 32;
            tile_row = ((ly + *ppu->reg_scy) & 0xFF) / 8;
        }
        bg_tile = mmu.ReadByte(static_cast<uint16_t>(map_base + ((tile_x + 32 * tile_row) & 0x3FF)));
        bg_step = 1;
        break;
    }
    case 1: {
        const int tile_base = memory_map::BackgroundTileAddress(ppu->bBackgroundAndWindowTileData(), bg_tile);
        const int fine_row = fetching_window ? ppu->window_line % 8 : (ly + *ppu->reg_scy) & 7;
        data_address = static_cast<uint16_t>(tile_base + 2 * fine_row);
        bg_low = mmu.ReadByte(data_address);
        bg_step = 2;
        break;
    }
    case 2:
        bg_high = mmu.ReadByte(static_cast<uint16_t>(data_address + 1));
        bg_step = 3;
        break;
    default: {
        if (!bg_fifo.IsEmpty()) {
            return;
        }
        const uint8_t bgp = *ppu->reg_bgp;
        const bool bg_enabled = ppu->bBGAndWindowEnabled();
        for (int bit = 7; bit >= 0; --bit) {
            const uint8_t number = ColourNumber(bg_low, bg_high, bit);
            bg_fifo.Push(Pixel{ppu->GetColour(number, bgp), number == 0, bg_enabled, false});
        }
        ++column;
        bg_step = 0;
        break;
    }
    }
}

void PixelFetcher::TickSpritePixFetcher()
{
    ++sprite_ticks;
    if (sprite_ticks & 1) {
        return;
    }
    const MemoryController& mmu = *ppu->emulator->mmu;
    switch (sprite_step) {
    case 0:
        sprite_tile = sprite.tile;
        sprite_step = 1;
        break;
    case 1: {
        const int row = *ppu->reg_ly - (sprite.y - 16);
        const int last_row_offset = ppu->bSprite8x16() ? 30 : 14;
        const int row_offset = (sprite.flags & 0x40) ? last_row_offset - 2 * row : 2 * row;
        data_address = static_cast<uint16_t>(memory_map::TILE_DATA_UNSIGNED + memory_map::TILE_BYTES * sprite_tile +
                                             row_offset);
        sprite_low = mmu.ReadByte(data_address);
        sprite_step = 2;
        break;
    }
    case 2:
        sprite_high = mmu.ReadByte(static_cast<uint16_t>(data_address + 1));
        sprite_step = 3;
        break;
    default: {
        const uint8_t palette = (sprite.flags & 0x10) ? *ppu->reg_obp1 : *ppu->reg_obp0;
        const bool x_flip = (sprite.flags & 0x20) != 0;
        const bool behind_bg = (sprite.flags & 0x80) != 0;
        for (int i = 0; i < SPRITE_WIDTH; ++i) {
            if (sprite.x + i < SPRITE_WIDTH) {
                continue;
            }
            const uint8_t number = ColourNumber(sprite_low, sprite_high, x_flip ? i : 7 - i);
            const Pixel pixel{ppu->GetColour(number, palette), number == 0, false, behind_bg};
            if (i >= sprite_fifo.Size()) {
                sprite_fifo.Push(pixel);
            } else if (sprite_fifo[i].colour_zero) {
                sprite_fifo[i] = pixel;
            }
        }
        fetching_sprite = false;
        bg_step = 0;
        break;
    }
    }
}
