/*
 * Exposes the pixel fetcher's private counters, latches and FIFOs to tests as flat vectors of
 * ints, with constant name tables that describe each position.
 */
#pragma once

#include <vector>

#include "PixelFIFO.h"
#include "PixelFetcher.h"

// Reaches the pixel fetcher's pipeline for tests.
class PixelFetcherTestAccess {
public:
    // The counters and latches, in the order of LATCH_NAMES.
    static std::vector<int> Latches(const PixelFetcher& fetcher)
    {
        const Sprite& sprite = fetcher.sprite;
        // The order here must match LATCH_NAMES entry for entry; tests pair the two by index.
        return {fetcher.column,      fetcher.bg_step,      fetcher.sprite_step,  fetcher.bg_ticks,
                fetcher.sprite_ticks, fetcher.fetching_sprite, sprite.x,            sprite.y,
                sprite.tile,         sprite.flags,         sprite.oam_address,   fetcher.data_address,
                fetcher.bg_tile,     fetcher.bg_low,       fetcher.bg_high,      fetcher.sprite_tile,
                fetcher.sprite_low,  fetcher.sprite_high};
    }
    static constexpr const char* LATCH_NAMES[] = {
        "column",           "background step", "sprite step",     "background ticks",   "sprite ticks",
        "fetching sprite",  "sprite x",        "sprite y",        "sprite tile",        "sprite flags",
        "sprite OAM address", "data address",  "background tile", "background low",     "background high",
        "sprite tile read", "sprite low",      "sprite high",
    };
    // Derived from the table, so it stays at 18 only while the table and Latches grow together.
    static constexpr int LATCH_COUNT = sizeof(LATCH_NAMES) / sizeof(LATCH_NAMES[0]);
    static constexpr const char* PIXEL_FIELDS[] = {"shade", "colour 0", "background on", "behind background"};
    static constexpr int PIXEL_FIELD_COUNT = sizeof(PIXEL_FIELDS) / sizeof(PIXEL_FIELDS[0]);

    // The pixels queued in a FIFO from the output end, four numbers each:
    // shade, colour 0, background on, behind background.
    static std::vector<int> Queued(const PixelFetcher& fetcher, bool sprites)
    {
        // A local FIFO initialised from the chosen member, indexed from 0 at the output end.
        PixelFIFO fifo = sprites ? fetcher.sprite_fifo : fetcher.bg_fifo;
        std::vector<int> pixels;
        for (int i = 0; i < fifo.Size(); ++i) {
            const Pixel& pixel = fifo[i];
            // PIXEL_FIELDS must follow this order of four values.
            pixels.insert(pixels.end(), {pixel.shade, pixel.colour_zero, pixel.bg_enabled, pixel.behind_bg});
        }
        return pixels;
    }
};
