#pragma once

#include <array>
#include <cstdint>
#include <cstring>

#include "Pixel.h"
#include "PixelFIFO.h"
#include "Sprite.h"

class PPU;

// Where the fetcher's plain runs put their pixels: the line's row in the
// screen buffer, and each shade's colour as the buffer stores a pixel (the
// bytes blue, green, red, 255, held in a word).
struct PixelRow {
    uint8_t* pixels;
    std::array<uint32_t, 4> shade_colours;

    void Put(int x, uint32_t colour) { std::memcpy(pixels + 4 * x, &colour, 4); }
    void PutShade(int x, uint8_t shade) { Put(x, shade_colours[shade & 3]); }
};

// The mode-3 pixel pipeline: a background/window fetcher and a sprite
// fetcher feeding two eight-pixel FIFOs.
class PixelFetcher {
public:
    explicit PixelFetcher(PPU* ppu);

    void InitFetcher();
    void TickFetcher();
    bool Ready();
    // Defined here, with MixPixels, so that the per-dot loops inline them.
    Pixel FetchPixel()
    {
        Pixel background = bg_fifo.Pop();
        if (background.bg_enabled) {
            return sprite_fifo.IsEmpty() ? background : MixPixels(background, sprite_fifo.Pop());
        }
        if (!sprite_fifo.IsEmpty()) {
            const Pixel sprite_pixel = sprite_fifo.Pop();
            if (!sprite_pixel.colour_zero) {
                return sprite_pixel;
            }
        }
        background.shade = 0;
        return background;
    }
    bool FetchingWindowPixels() const;
    // Runs up to `dots` mode-3 dots on which no sprite fetch and no window
    // can start, exactly as TickFetcher, Ready and FetchPixel would: it stops
    // before a dot that begins with PPU::pixel_x at the first x where one
    // could start, or at 160. The pixels that come out go to the row.
    // Returns the dots run.
    int RunPlainDots(int dots, PixelRow& row);
    // When a sprite fetch would start on the next dot and all its dots are
    // given, runs them at once, exactly as TickFetcher, Ready and FetchPixel
    // would (the last outputs a pixel when one is queued). Returns the dots
    // run, 0 otherwise.
    int RunSpriteFetch(int dots, PixelRow& row);

private:
    // Tests compare the whole pipeline of two machines.
    friend class PixelFetcherTestAccess;

    // A tile period: the background fetcher's phase 2 x step + (tick
    // parity) runs from 0 to 8; phases 2, 4 and 6 fetch the next tile row,
    // phase 8 pushes it once the FIFO is empty, and every dot outputs a
    // queued pixel while there is one (in a plain run). In steady running
    // seven are queued at each period start.
    static constexpr int TILE_PERIOD = 8;

    // Where the background/window fetcher finds the current line's tiles,
    // by the registers as they are when it is worked out.
    struct TileSource {
        const uint8_t* vram;
        uint16_t map_base;
        int tile_row;
        // The background's tile column counts from SCX / 8 and wraps at 32;
        // the window's is the fetcher's column.
        bool background;
        int scroll_column;
        bool unsigned_tiles;
        int fine_row;

        uint16_t NumberAddress(int column) const;
        uint16_t RowAddress(uint8_t tile) const;
        uint8_t Read(uint16_t address) const;
    };
    TileSource CurrentSource() const;

    void TickBackgroundPixFetcher();
    // The background fetcher's four steps.
    void FetchTileNumber();
    void FetchTileLow();
    void FetchTileHigh();
    void PushTileRow();
    // Steps 0 to 2 at once, from a source that stays as it is.
    void FetchTileRow(const TileSource& source);
    // Runs whole tile periods within the dots and below the horizon, or
    // else as much of the current one as fits. Returns the dots run, 0 when
    // none can run so.
    int RunTilePeriods(int dots, int horizon, PixelRow& row);
    void RunWholePeriods(int periods, PixelRow& row);
    // The dots of the current period from its phase on, at most to its push.
    void RunPeriodPart(int phase, int dots, PixelRow& row);
    // The front sprite starts its fetch on this dot.
    bool SpriteStartsNow() const;
    void StartSpriteFetch();
    // The sprite fetcher's four steps.
    void FetchSpriteTile();
    void FetchSpriteLow();
    void FetchSpriteHigh();
    void MixSpriteRow();
    // Ready and FetchPixel for `count` dots that each find a pixel queued:
    // on each, a pixel dropped by fine scrolling or one output.
    void TakePixels(int count, PixelRow& row);
    // That many tile periods in the middle of a run, each fetching the next
    // tile row and outputting all of it: as pushing the row and outputting
    // its pixels would, with no sprite pixels queued and no fine scrolling
    // left.
    void OutputTileRows(int count, const TileSource& source, PixelRow& row);
    uint8_t ReadVRAM(uint16_t address) const;
    void TickSpritePixFetcher();
    Pixel MixPixels(const Pixel& background, const Pixel& sprite_pixel) const
    {
        if (sprite_pixel.colour_zero) {
            return background;
        }
        if (sprite_pixel.behind_bg && !background.colour_zero) {
            return background;
        }
        return sprite_pixel;
    }
    // The first PPU::pixel_x at which a dot must take the full path.
    int PlainHorizon() const;

    PPU* ppu;
    int column = 0;
    int bg_step = 0;
    int sprite_step = 0;
    int bg_ticks = 0;
    int sprite_ticks = 0;
    bool fetching_sprite = false;
    bool fetching_window = false;
    Sprite sprite = {};
    uint16_t data_address = 0;
    uint8_t bg_tile = 0;
    uint8_t bg_low = 0;
    uint8_t bg_high = 0;
    uint8_t sprite_tile = 0;
    uint8_t sprite_low = 0;
    uint8_t sprite_high = 0;
    PixelFIFO bg_fifo;
    PixelFIFO sprite_fifo;
};
