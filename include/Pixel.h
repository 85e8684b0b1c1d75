#pragma once

#include <cstdint>

// One pixel in the pipeline, after the palette.
struct Pixel {
    uint8_t shade;      // 0 to 3
    bool colour_zero;   // colour number 0 before the palette; transparent for sprites
    bool bg_enabled;    // background pixels: LCDC bit 0 when made; false for sprites
    bool behind_bg;     // sprite pixels: give way to background colours 1-3
};
