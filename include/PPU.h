#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GBComponent.h"
#include "PixelFetcher.h"
#include "Sprite.h"

class Emulator;

// A screen colour.
struct rgb_tuple {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

// The LCD controller: the per-dot mode machine, the CPU's gates to VRAM and
// OAM, and the screen buffer.
class PPU final : public GBComponent {
public:
    explicit PPU(Emulator* emulator);
    ~PPU();
    PPU(const PPU&) = delete;
    PPU& operator=(const PPU&) = delete;

    void Init() override;
    void Reset() override;
    void Debug_PrintStatus() override;

    // Advances by that many dots as UpdateDotByDot does, taking whole
    // stretches at once where nothing inside them could come out otherwise
    // (the CPU and the other units stand still meanwhile).
    void Update(int dots);
    // Advances by that many dots, one at a time: the plain mode machine that
    // Update is checked against.
    void UpdateDotByDot(int dots);
    // What the two below answer when nothing of the kind can come: more
    // than a frame.
    static constexpr int NOTHING_AHEAD = 1 << 20;
    // The fewest dots after which the PPU may have requested an interrupt,
    // unless a register is written meanwhile. VRAM and OAM do not move it.
    int DotsUntilRequest() const;
    // The fewest dots after which LY, STAT or the mode by which the gates
    // decide may have changed, unless a register is written meanwhile.
    int DotsUntilRegistersChange() const;
    uint8_t CPUReadVRAM(uint16_t address);
    uint8_t CPUReadOAM(uint16_t address);
    void CPUWriteVRAM(uint16_t address, uint8_t value);
    void CPUWriteOAM(uint16_t address, uint8_t value);

    bool bLCDEnabled() const { return (*reg_lcdc & 0x80) != 0; }
    bool bWindowTileMap() const { return (*reg_lcdc & 0x40) != 0; }
    bool bWindowEnabled() const { return (*reg_lcdc & 0x20) != 0; }
    bool bBackgroundAndWindowTileData() const { return (*reg_lcdc & 0x10) != 0; }
    bool bBackgroundTileMap() const { return (*reg_lcdc & 0x08) != 0; }
    bool bSprite8x16() const { return (*reg_lcdc & 0x04) != 0; }
    bool bSpriteEnabled() const { return (*reg_lcdc & 0x02) != 0; }
    bool bBGAndWindowEnabled() const { return (*reg_lcdc & 0x01) != 0; }
    bool bCoincidenceStatInterrupt() const { return (*reg_stat & 0x40) != 0; }
    bool bOAMStatInterrupt() const { return (*reg_stat & 0x20) != 0; }
    bool bVBlankStatInterrupt() const { return (*reg_stat & 0x10) != 0; }
    bool bHBlankStatInterrupt() const { return (*reg_stat & 0x08) != 0; }
    // 16 in 8x16 mode, else 8.
    int SpriteHeight() const { return bSprite8x16() ? 16 : 8; }

    // The shade that the palette gives colour number 0 to 3.
    uint8_t GetColour(uint8_t colour_number, uint8_t palette) const
    {
        return static_cast<uint8_t>((palette >> (2 * (colour_number & 3))) & 3);
    }
    void DrawPixel(int x, int y, const rgb_tuple& colour);
    void ClearScreen();
    // Reads "RR.GG.BB" into the colour; raises what std::stoul raises for a
    // piece that is not a hexadecimal number.
    static void InitRGBTuple(rgb_tuple& colour, const std::string& text);
    void DrawWideBackground();
    void PrintPalette(uint8_t palette);

    // The sprites that the OAM search selected for the line: a fixed list of
    // at most ten, consumed from the front by the fetcher.
    class SpriteList {
    public:
        static constexpr int CAPACITY = 10;

        void Clear() { first = 0; last = 0; }
        bool Empty() const { return first == last; }
        int Size() const { return last - first; }
        const Sprite& Front() const { return sprites[first]; }
        void PopFront() { ++first; }
        // A full list ignores the sprite.
        void PushBack(const Sprite& sprite)
        {
            if (Size() == CAPACITY) {
                return;
            }
            if (last == CAPACITY) {
                std::copy(sprites.begin() + first, sprites.end(), sprites.begin());
                last -= first;
                first = 0;
            }
            sprites[last++] = sprite;
        }
        void Sort() { std::sort(sprites.begin() + first, sprites.begin() + last); }

    private:
        std::array<Sprite, CAPACITY> sprites{};
        int first = 0;
        int last = 0;
    };

private:
    // The LCD-off work, or the start after the LCD was switched on, that
    // comes before the dots of a call; false while the LCD is off.
    bool StartDots();
    // One dot of the current mode.
    void RunDot();
    // The first line end from now that requests an interrupt: 0 for the end
    // of the current line, 1 for the next, and so on.
    int LinesToRequestingLineEnd() const;
    void SetMode(int mode);
    int GetMode() const;
    void SwitchMode(int mode);
    void LYCompare();
    void DoOAMSearch();
    // The OAM search's dots from PPU::dot up to `end`: LY checked against WY
    // on dot 0, entry n examined on dot 2 n, and after dot 79 the sprites
    // sorted and mode 3 begun.
    void SearchOAMUntil(int end);
    // Examines the OAM entries of the dots from PPU::dot up to `end` and
    // appends the sprites on the current line.
    void SearchOAM(int end);
    void DoPixelTransfer();
    void DoHBlank();
    void DoVBlank();
    // Each runs dots of its mode, at most the given number, until the mode
    // changes; returns the dots taken.
    int RunOAMSearch(int dots);
    int RunPixelTransfer(int dots);
    int RunHBlank(int dots);
    int RunVBlank(int dots);
    // Moves the dot counter over the idle dots of an HBlank or VBlank line,
    // stopping one dot short of the line end; returns the dots taken.
    int SkipIdleDots(int dots);
    // The current line's row of the screen buffer for the fetcher's plain
    // runs; false when the line lies outside the picture.
    bool LineRow(PixelRow& row);
    // The byte offset of game pixel (x, y) in the screen buffer.
    size_t PixelOffset(int x, int y) const;

public:
    Emulator* emulator;
    uint8_t* reg_lcdc;
    uint8_t* reg_stat;
    uint8_t* reg_scy;
    uint8_t* reg_scx;
    uint8_t* reg_ly;
    uint8_t* reg_lyc;
    uint8_t* reg_bgp;
    uint8_t* reg_obp0;
    uint8_t* reg_obp1;
    uint8_t* reg_wy;
    uint8_t* reg_wx;
    rgb_tuple colours[4] = {};
    bool lcd_was_off = false;
    int dot = 0;
    SpriteList line_sprites;
    int pixel_x = 0;
    int window_line = 0;
    bool window_y_reached = false;
    std::unique_ptr<PixelFetcher> fetcher;
    std::vector<uint8_t> screen_buffer;
};
