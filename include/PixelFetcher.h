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
    Pixel FetchPixel();
    bool FetchingWindowPixels() const;

private:
    void TickBackgroundPixFetcher();
    void TickSpritePixFetcher();
    Pixel MixPixels(const Pixel& background, const Pixel& sprite);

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
