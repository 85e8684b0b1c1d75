#pragma once

#include <cstdint>
#include <deque>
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

    void Update(int dots);
    uint8_t CPUReadVRAM(uint16_t address);
    uint8_t CPUReadOAM(uint16_t address);
    void CPUWriteVRAM(uint16_t address, uint8_t value);
    void CPUWriteOAM(uint16_t address, uint8_t value);

    bool bLCDEnabled() const;
    bool bWindowTileMap() const;
    bool bWindowEnabled() const;
    bool bBackgroundAndWindowTileData() const;
    bool bBackgroundTileMap() const;
    bool bSprite8x16() const;
    bool bSpriteEnabled() const;
    bool bBGAndWindowEnabled() const;
    bool bCoincidenceStatInterrupt() const;
    bool bOAMStatInterrupt() const;
    bool bVBlankStatInterrupt() const;
    bool bHBlankStatInterrupt() const;

    uint8_t GetColour(uint8_t colour_number, uint8_t palette) const;
    void DrawPixel(int x, int y, const rgb_tuple& colour);
    void ClearScreen();
    void InitRGBTuple(rgb_tuple& colour, const std::string& text);
    void DrawWideBackground();
    void PrintPalette(uint8_t palette);

private:
    void SetMode(int mode);
    int GetMode() const;
    void SwitchMode(int mode);
    void LYCompare();
    void DoOAMSearch();
    void DoPixelTransfer();
    void DoHBlank();
    void DoVBlank();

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
    std::deque<Sprite> line_sprites;
    int pixel_x = 0;
    int window_line = 0;
    bool window_y_reached = false;
    std::unique_ptr<PixelFetcher> fetcher;
    std::vector<uint8_t> screen_buffer;
};
