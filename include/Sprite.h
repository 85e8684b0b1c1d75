#pragma once

#include <cstdint>

// A sprite selected by the OAM search for the current line.
struct Sprite {
    uint8_t x;              // screen x of the left column plus 8
    uint8_t y;              // screen y of the top row plus 16
    uint8_t tile;           // bit 0 cleared for 8x16 sprites
    uint8_t flags;          // 7 behind background, 6 Y flip, 5 X flip, 4 palette OBP1
    uint16_t oam_address;   // 0xFE00 + 4 n for entry n

    // Left to right; among equal x the lower OAM entry first.
    bool operator<(const Sprite& other) const
    {
        if (x != other.x) {
            return x < other.x;
        }
        return oam_address < other.oam_address;
    }
};
