#pragma once

#include <cstdint>

#include "Pixel.h"
#include "PixelFIFO.h"
#include "Sprite.h"

class PPU;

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
    // could start, or at 160. The shades of the pixels that come out go to
    // `shades` (room for 160), their number to `pixels`. Returns the dots run.
    int RunPlainDots(int dots, uint8_t* shades, int& pixels);

private:
    void TickBackgroundPixFetcher();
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
