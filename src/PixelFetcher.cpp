/*
 * Produces the pixels of one line for the PPU. The background and window fetcher runs four steps
 * on alternate dots (tile number, low byte, high byte, push) and feeds bg_fifo. When a sprite's
 * left edge reaches ppu->pixel_x, a sprite fetch pauses the background and mixes the sprite's row
 * into sprite_fifo. Besides the dot-by-dot TickFetcher path, RunPlainDots batches the dots before
 * the next point where a sprite or the window must start, and OutputTileRows writes whole tile
 * rows straight to a PixelRow. ppu->pixel_x is shared by both paths: it starts negative for fine
 * scroll, and both advance it.
 */
#include "PixelFetcher.h"

#include <algorithm>
#include <climits>

#include "Emulator.h"
#include "MemoryController.h"
#include "MemoryMap.h"
#include "PPU.h"

namespace {

constexpr int SPRITE_WIDTH = 8;
// A sprite fetch takes the dot it starts on and the seven after it.
constexpr int SPRITE_FETCH_DOTS = 8;
constexpr int PPU_WIDTH = Emulator::SCREEN_WIDTH;

uint8_t ColourNumber(uint8_t low, uint8_t high, int bit)
{
    return static_cast<uint8_t>((((high >> bit) & 1) << 1) | ((low >> bit) & 1));
}

// Bit i of a byte moved to bit 2 i, so that a tile row's two bytes make one
// word of its eight colour numbers, the leftmost pixel's in the top two bits.
constexpr std::array<uint16_t, 256> SpreadBits()
{
    std::array<uint16_t, 256> spread{};
    for (int byte = 0; byte < 256; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            // Example: a low byte 0x80 spreads to 0x4000, and the same high byte, shifted once
            // more, becomes 0x8000, so the leftmost pixel's colour number is 3.
            spread[byte] |= static_cast<uint16_t>(((byte >> bit) & 1) << (2 * bit));
        }
    }
    return spread;
}

constexpr std::array<uint16_t, 256> spread_bits = SpreadBits();

}  // namespace

PixelFetcher::PixelFetcher(PPU* ppu) : ppu(ppu) {}

void PixelFetcher::InitFetcher()
{
    column = 0;
    // The first SCX mod 8 pixels are fetched and then dropped: SCX 13 starts pixel_x at -5.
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
    // A due sprite is served before any background step, and the background fetcher stands still
    // while it is fetched.
    if (!fetching_sprite && SpriteStartsNow()) {
        StartSpriteFetch();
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

bool PixelFetcher::SpriteStartsNow() const
{
    const PPU::SpriteList& sprites = ppu->line_sprites;
    // Sprites are taken from the front only: a sprite at x 8 is due once pixel_x reaches 0.
    return ppu->bSpriteEnabled() && !sprites.Empty() && sprites.Front().x - SPRITE_WIDTH <= ppu->pixel_x;
}

void PixelFetcher::StartSpriteFetch()
{
    PPU::SpriteList& sprites = ppu->line_sprites;
    sprite = sprites.Front();
    sprite_step = 0;
    sprite_ticks = 0;
    fetching_sprite = true;
    sprites.PopFront();
}

int PixelFetcher::PlainHorizon() const
{
    if (fetching_sprite) {
        return INT_MIN;
    }
    // This is the nearest point where per-dot work must resume: the line's end, the next sprite's
    // start or the window's start.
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

int PixelFetcher::RunPlainDots(int dots, PixelRow& row)
{
    const int horizon = PlainHorizon();
    int used = 0;
    while (used < dots && ppu->pixel_x < horizon) {
        // Whole or partial tile periods go first; when none fits, one dot is ticked and at most
        // one queued pixel leaves.
        const int run = RunTilePeriods(dots - used, horizon, row);
        if (run > 0) {
            used += run;
            continue;
        }
        TickBackgroundPixFetcher();
        if (!bg_fifo.IsEmpty()) {
            TakePixels(1, row);
        }
        ++used;
    }
    return used;
}

int PixelFetcher::RunTilePeriods(int dots, int horizon, PixelRow& row)
{
    // phase counts dots inside the tile period: bg_step 2 with an odd bg_ticks is phase 5.
    const int phase = 2 * bg_step + (bg_ticks & 1);
    const int queued = bg_fifo.Size();
    // The push comes on phase 8 only when the FIFO has emptied by then.
    const bool pushes = queued < TILE_PERIOD - phase;
    if (phase == 0 && pushes) {
        // The last dot of a whole period begins with PPU::pixel_x past all
        // the queued pixels; the periods after the first queue seven.
        const int room = horizon - ppu->pixel_x - queued;
        // Periods are capped by the dots given and by the fewest periods that reach the horizon,
        // found by rounding the division up: a room of 1 still takes one period.
        const int periods = room > 0 ? std::min(dots / TILE_PERIOD, (room - 1) / TILE_PERIOD + 1) : 0;
        if (periods > 0) {
            RunWholePeriods(periods, row);
            return periods * TILE_PERIOD;
        }
    }
    // The rest of this period, or what of it begins below the horizon: a
    // queued pixel leaves each dot while there is one.
    int part = std::min(dots, pushes ? TILE_PERIOD - phase : TILE_PERIOD - 1 - phase);
    // The part is cut so that the last pixel it outputs lies before the horizon.
    if (part > 0 && ppu->pixel_x + std::min(part - 1, queued) >= horizon) {
        part = horizon - ppu->pixel_x;
    }
    if (part <= 0) {
        return 0;
    }
    RunPeriodPart(phase, part, row);
    return part;
}

void PixelFetcher::RunWholePeriods(int periods, PixelRow& row)
{
    // The queue is drained first, so the periods below start on an empty FIFO.
    TakePixels(bg_fifo.Size(), row);
    const TileSource source = CurrentSource();
    int period = 1;
    // Periods go through the FIFO while the sprite FIFO holds pixels or pixel_x is negative; once
    // neither holds, the rest are drawn straight by OutputTileRows.
    for (; period < periods && !(sprite_fifo.IsEmpty() && ppu->pixel_x >= 0); ++period) {
        FetchTileRow(source);
        PushTileRow();
        TakePixels(TILE_PERIOD, row);
    }
    OutputTileRows(periods - period, source, row);
    // The last period is fetched and pushed but gives only one pixel, leaving the rest queued as
    // the dot-by-dot path would.
    FetchTileRow(source);
    PushTileRow();
    TakePixels(1, row);
    bg_ticks += periods * TILE_PERIOD;
}

void PixelFetcher::RunPeriodPart(int phase, int dots, PixelRow& row)
{
    const int end = phase + dots;
    // One queued pixel leaves per dot, but none on the period's last dot, which the push handles.
    TakePixels(std::min(std::min(end, TILE_PERIOD - 1) - phase, bg_fifo.Size()), row);
    // The steps fall on phases 2, 4 and 6 and the push on the period's end, matching the even
    // ticks of TickBackgroundPixFetcher.
    if (phase < 2 && end >= 2) {
        FetchTileNumber();
    }
    if (phase < 4 && end >= 4) {
        FetchTileLow();
    }
    if (phase < 6 && end >= 6) {
        FetchTileHigh();
    }
    if (end == TILE_PERIOD) {
        PushTileRow();
        TakePixels(1, row);
    }
    bg_ticks += dots;
}

void PixelFetcher::TakePixels(int count, PixelRow& row)
{
    for (int i = 0; i < count; ++i) {
        // A negative pixel_x means a fine-scroll pixel: it is popped but not shown.
        if (ppu->pixel_x < 0) {
            bg_fifo.Pop();
        } else {
            row.PutShade(ppu->pixel_x, FetchPixel().shade);
        }
        ++ppu->pixel_x;
    }
}

void PixelFetcher::OutputTileRows(int count, const TileSource& source, PixelRow& row)
{
    if (count <= 0) {
        return;
    }
    // FetchPixel gives a background pixel shade 0 when the background is off.
    const uint8_t bgp = ppu->bBGAndWindowEnabled() ? *ppu->reg_bgp : 0;
    std::array<uint32_t, 4> colours{};
    for (uint8_t number = 0; number < 4; ++number) {
        colours[number] = row.shade_colours[ppu->GetColour(number, bgp)];
    }
    // Locals throughout: the pixel stores could otherwise change any member.
    const TileSource from = source;
    uint8_t* pixels = row.pixels + 4 * ppu->pixel_x;
    int next_column = column;
    for (int tile = 0; tile < count; ++tile, ++next_column, pixels += 4 * TILE_PERIOD) {
        bg_tile = from.Read(from.NumberAddress(next_column));
        data_address = from.RowAddress(bg_tile);
        bg_low = from.Read(data_address);
        bg_high = from.Read(static_cast<uint16_t>(data_address + 1));
        // numbers holds the row's eight colour numbers, leftmost in bits 15-14; pixel i takes bits
        // 2 (7 - i).
        const unsigned numbers = spread_bits[bg_low] | (spread_bits[bg_high] << 1);
        for (int i = 0; i < TILE_PERIOD; ++i) {
            std::memcpy(pixels + 4 * i, &colours[(numbers >> (2 * (7 - i))) & 3], 4);
        }
    }
    column = next_column;
    // Leaves the fetcher at the tile-number step of the next column, as a push would.
    bg_step = 0;
    ppu->pixel_x += count * TILE_PERIOD;
}

bool PixelFetcher::Ready()
{
    if (bg_fifo.IsEmpty() || fetching_sprite) {
        return false;
    }
    // Each dropped scroll pixel takes one dot with no output.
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
    // Steps act only on even ticks, so each step takes two dots.
    if (bg_ticks & 1) {
        return;
    }
    switch (bg_step) {
    case 0:
        FetchTileNumber();
        break;
    case 1:
        FetchTileLow();
        break;
    case 2:
        FetchTileHigh();
        break;
    default:
        // The push waits, one tick pair at a time, until the FIFO is empty, which stalls the
        // fetcher.
        if (bg_fifo.IsEmpty()) {
            PushTileRow();
        }
        break;
    }
}

PixelFetcher::TileSource PixelFetcher::CurrentSource() const
{
    TileSource source{};
    source.vram = ppu->emulator->mmu->VRAMData();
    source.unsigned_tiles = ppu->bBackgroundAndWindowTileData();
    source.background = !fetching_window;
    if (fetching_window) {
        source.map_base = memory_map::TileMap(ppu->bWindowTileMap());
        source.tile_row = ppu->window_line / 8;
        source.fine_row = ppu->window_line % 8;
        return source;
    }
    const int y = (*ppu->reg_ly + *ppu->reg_scy) & 0xFF;
    source.map_base = memory_map::TileMap(ppu->bBackgroundTileMap());
    source.tile_row = y / 8;
    source.fine_row = y & 7;
    source.scroll_column = *ppu->reg_scx / 8;
    return source;
}

uint16_t PixelFetcher::TileSource::NumberAddress(int column) const
{
    // The background's column wraps at 32 (neither number is ever negative).
    const int tile_x = background ? (column + scroll_column) & 31 : column;
    return static_cast<uint16_t>(map_base + ((tile_x + 32 * tile_row) & 0x3FF));
}

uint8_t PixelFetcher::TileSource::Read(uint16_t address) const
{
    return vram[address - memory_map::VRAM_START];
}

uint16_t PixelFetcher::TileSource::RowAddress(uint8_t tile) const
{
    return static_cast<uint16_t>(memory_map::BackgroundTileAddress(unsigned_tiles, tile) + 2 * fine_row);
}

// Each step reads the registers as they are on its own dot.
void PixelFetcher::FetchTileNumber()
{
    // Reads come straight from the VRAM data, so they are not blocked in mode 3 the way CPU reads
    // are.
    bg_tile = ReadVRAM(CurrentSource().NumberAddress(column));
    bg_step = 1;
}

void PixelFetcher::FetchTileLow()
{
    data_address = CurrentSource().RowAddress(bg_tile);
    bg_low = ReadVRAM(data_address);
    bg_step = 2;
}

void PixelFetcher::FetchTileHigh()
{
    bg_high = ReadVRAM(static_cast<uint16_t>(data_address + 1));
    bg_step = 3;
}

void PixelFetcher::FetchTileRow(const TileSource& source)
{
    bg_tile = source.Read(source.NumberAddress(column));
    data_address = source.RowAddress(bg_tile);
    bg_low = source.Read(data_address);
    bg_high = source.Read(static_cast<uint16_t>(data_address + 1));
    bg_step = 3;
}

void PixelFetcher::PushTileRow()
{
    const uint8_t bgp = *ppu->reg_bgp;
    const bool bg_enabled = ppu->bBGAndWindowEnabled();
    for (int bit = 7; bit >= 0; --bit) {
        const uint8_t number = ColourNumber(bg_low, bg_high, bit);
        bg_fifo.Push(Pixel{ppu->GetColour(number, bgp), number == 0, bg_enabled, false});
    }
    ++column;
    bg_step = 0;
}

uint8_t PixelFetcher::ReadVRAM(uint16_t address) const
{
    return ppu->emulator->mmu->VRAMData()[address - memory_map::VRAM_START];
}

void PixelFetcher::TickSpritePixFetcher()
{
    ++sprite_ticks;
    if (sprite_ticks & 1) {
        return;
    }
    switch (sprite_step) {
    case 0:
        FetchSpriteTile();
        break;
    case 1:
        FetchSpriteLow();
        break;
    case 2:
        FetchSpriteHigh();
        break;
    default:
        MixSpriteRow();
        break;
    }
}

void PixelFetcher::FetchSpriteTile()
{
    sprite_tile = sprite.tile;
    sprite_step = 1;
}

// The row within the sprite comes from the low bits of the line alone: one
// chosen for another line (LY was reset meanwhile) or another height (LCDC
// bit 2 changed) still reads a row of its own tile.
void PixelFetcher::FetchSpriteLow()
{
    const int height = ppu->SpriteHeight();
    // Example: LY 5 with a sprite at y 16 and height 8 gives row 5; with y-flip (flag 0x40) it
    // reads row 2, at offset 4.
    const int row = (*ppu->reg_ly - (sprite.y - 16)) & (height - 1);
    const int row_offset = 2 * ((sprite.flags & 0x40) ? height - 1 - row : row);
    // Sprite tiles always come from the unsigned tile area.
    data_address = static_cast<uint16_t>(memory_map::TILE_DATA_UNSIGNED + memory_map::TILE_BYTES * sprite_tile +
                                         row_offset);
    sprite_low = ReadVRAM(data_address);
    sprite_step = 2;
}

void PixelFetcher::FetchSpriteHigh()
{
    sprite_high = ReadVRAM(static_cast<uint16_t>(data_address + 1));
    sprite_step = 3;
}

void PixelFetcher::MixSpriteRow()
{
    const uint8_t palette = (sprite.flags & 0x10) ? *ppu->reg_obp1 : *ppu->reg_obp0;
    const bool x_flip = (sprite.flags & 0x20) != 0;
    const bool behind_bg = (sprite.flags & 0x80) != 0;
    for (int i = 0; i < SPRITE_WIDTH; ++i) {
        // Columns left of the screen are skipped: a sprite at x 3 drops its first five columns.
        if (sprite.x + i < SPRITE_WIDTH) {
            continue;
        }
        const uint8_t number = ColourNumber(sprite_low, sprite_high, x_flip ? i : 7 - i);
        const Pixel pixel{ppu->GetColour(number, palette), number == 0, false, behind_bg};
        // A pixel already queued by an earlier sprite is replaced only when it is transparent, so
        // the earlier sprite wins an overlap.
        if (i >= sprite_fifo.Size()) {
            sprite_fifo.Push(pixel);
        } else if (sprite_fifo[i].colour_zero) {
            sprite_fifo[i] = pixel;
        }
    }
    fetching_sprite = false;
    bg_step = 0;
}

int PixelFetcher::RunSpriteFetch(int dots, PixelRow& row)
{
    if (dots < SPRITE_FETCH_DOTS || fetching_sprite || !SpriteStartsNow()) {
        return 0;
    }
    StartSpriteFetch();
    // Its four steps on dots 2, 4, 6 and 8; the background stands still.
    sprite_ticks = SPRITE_FETCH_DOTS;
    FetchSpriteTile();
    FetchSpriteLow();
    FetchSpriteHigh();
    MixSpriteRow();
    // Output resumes on the last dot.
    if (!bg_fifo.IsEmpty()) {
        TakePixels(1, row);
    }
    return SPRITE_FETCH_DOTS;
}
