/*
 * Emulates the picture unit. Update spends a number of dots, dispatching on the STAT mode to OAM
 * search, pixel transfer, horizontal blank or vertical blank; each runs until its dots are spent
 * or the mode changes. OAM search gathers the line's sprites. Pixel transfer drives the
 * PixelFetcher and writes the resulting colours into screen_buffer as four-byte blue, green, red,
 * alpha pixels. The blanks count dots to each line's end, advance LY and compare it with LYC. With
 * preview_background set, the game picture sits inside a border drawn from the background map at
 * each VBlank.
 */
#include "PPU.h"

#include <iostream>
#include <sstream>

#include <fmt/core.h>

#include "Emulator.h"
#include "EmulatorConfig.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "MemoryMap.h"

namespace {

constexpr int LINE_DOTS = 456;
constexpr int OAM_SEARCH_DOTS = 80;
constexpr int VISIBLE_LINES = Emulator::SCREEN_HEIGHT;
constexpr int LAST_LINE = 153;
constexpr int GAME_WIDTH = Emulator::SCREEN_WIDTH;
constexpr int GAME_HEIGHT = Emulator::SCREEN_HEIGHT;

// The wide preview: a 24-pixel border around the game picture.
constexpr int PREVIEW_WIDTH = Emulator::PREVIEW_WIDTH;
constexpr int PREVIEW_HEIGHT = Emulator::PREVIEW_HEIGHT;
constexpr int BORDER = 24;

void StorePixel(uint8_t* destination, uint8_t blue, uint8_t green, uint8_t red)
{
    destination[0] = blue;
    destination[1] = green;
    destination[2] = red;
    destination[3] = 255;
}

bool OnPreviewFrame(int x, int y)
{
    // The frame is a one-pixel line just outside the game picture: columns BORDER - 1 and BORDER +
    // GAME_WIDTH, and rows BORDER - 1 and BORDER + GAME_HEIGHT.
    const bool vertical_edge = (x == BORDER - 1 || x == BORDER + GAME_WIDTH) && y >= BORDER - 1 &&
                               y <= BORDER + GAME_HEIGHT;
    const bool horizontal_edge = (y == BORDER - 1 || y == BORDER + GAME_HEIGHT) && x >= BORDER - 1 &&
                                 x <= BORDER + GAME_WIDTH;
    return vertical_edge || horizontal_edge;
}

bool InGamePicture(int cell_x, int cell_y)
{
    // Only the cell's top-left pixel is tested, so DrawWideBackground skips whole 8-by-8 cells.
    return cell_x >= BORDER && cell_x <= BORDER + GAME_WIDTH - 1 && cell_y >= BORDER &&
           cell_y <= BORDER + GAME_HEIGHT - 1;
}

}  // namespace

// The register pointers are taken once here, so emulator->mmu must exist before the PPU is built.
PPU::PPU(Emulator* emulator)
    : emulator(emulator),
      reg_lcdc(emulator->mmu->IORegister(memory_map::REG_LCDC)),
      reg_stat(emulator->mmu->IORegister(memory_map::REG_STAT)),
      reg_scy(emulator->mmu->IORegister(memory_map::REG_SCY)),
      reg_scx(emulator->mmu->IORegister(memory_map::REG_SCX)),
      reg_ly(emulator->mmu->IORegister(memory_map::REG_LY)),
      reg_lyc(emulator->mmu->IORegister(memory_map::REG_LYC)),
      reg_bgp(emulator->mmu->IORegister(memory_map::REG_BGP)),
      reg_obp0(emulator->mmu->IORegister(memory_map::REG_OBP0)),
      reg_obp1(emulator->mmu->IORegister(memory_map::REG_OBP1)),
      reg_wy(emulator->mmu->IORegister(memory_map::REG_WY)),
      reg_wx(emulator->mmu->IORegister(memory_map::REG_WX)),
      fetcher(std::make_unique<PixelFetcher>(this)),
      screen_buffer(static_cast<size_t>(emulator->screen_width) * emulator->screen_height * 4, 0)
{
    InitRGBTuple(colours[0], emulator->config->GetValue("Color0"));
    InitRGBTuple(colours[1], emulator->config->GetValue("Color1"));
    InitRGBTuple(colours[2], emulator->config->GetValue("Color2"));
    InitRGBTuple(colours[3], emulator->config->GetValue("Color3"));
}

PPU::~PPU() = default;

void PPU::Init()
{
    ClearScreen();
    *reg_scx = 0;
    lcd_was_off = false;
    window_y_reached = false;
    window_line = 0;
}

void PPU::Reset()
{
    *reg_lcdc = 0x91;
    *reg_stat = 0x85;
    *reg_scy = 0x00;
    *reg_scx = 0x00;
    *reg_ly = 0x00;
    *reg_lyc = 0x00;
    *reg_bgp = 0xFC;
    *reg_obp0 = 0xFF;
    *reg_obp1 = 0xFF;
    *reg_wy = 0x00;
    *reg_wx = 0x00;
    lcd_was_off = false;
    window_y_reached = false;
    window_line = 0;
}

void PPU::Update(int dots)
{
    // Switching the LCD off takes effect once: mode 0, LY 0, dot 0 and a cleared screen. After
    // that, Update does nothing until the LCD is on again.
    if (!bLCDEnabled()) {
        if (!lcd_was_off) {
            SetMode(0);
            *reg_ly = 0;
            dot = 0;
            ClearScreen();
            lcd_was_off = true;
        }
        return;
    }
    if (lcd_was_off) {
        // Turning on restarts at OAM search through SetMode, so no STAT interrupt is requested and
        // line_sprites is not cleared.
        SetMode(2);
        lcd_was_off = false;
    }
    // Each Run method returns the dots it used and stops at a mode change, so the loop hands the
    // rest to the next mode.
    while (dots > 0) {
        switch (GetMode()) {
        case 2:
            dots -= RunOAMSearch(dots);
            break;
        case 3:
            dots -= RunPixelTransfer(dots);
            break;
        case 0:
            dots -= RunHBlank(dots);
            break;
        default:
            dots -= RunVBlank(dots);
            break;
        }
    }
}

int PPU::RunOAMSearch(int dots)
{
    int used = 0;
    while (used < dots && GetMode() == 2) {
        DoOAMSearch();
        ++used;
    }
    return used;
}

int PPU::RunPixelTransfer(int dots)
{
    uint8_t shades[GAME_WIDTH];
    int used = 0;
    while (used < dots && GetMode() == 3) {
        int pixels = 0;
        // The fetcher runs every dot it can batch, writing the new shades and their count into
        // pixels. They end just before pixel_x, so drawing starts at pixel_x - pixels.
        const int plain = fetcher->RunPlainDots(dots - used, shades, pixels);
        dot += plain;
        used += plain;
        DrawShades(pixel_x - pixels, *reg_ly, shades, pixels);
        if (pixel_x == GAME_WIDTH) {
            SwitchMode(0);
            break;
        }
        // A dot the batch could not take, such as the start of a sprite or the window, runs on its
        // own through DoPixelTransfer.
        if (used < dots) {
            DoPixelTransfer();
            ++used;
        }
    }
    return used;
}

int PPU::RunHBlank(int dots)
{
    // The idle dots skip to the line's last dot, which DoHBlank runs to end the line. Example: dot
    // 300 with 200 dots skips 155 to dot 455; DoHBlank then ends the line, and 156 dots are used.
    const int idle = SkipIdleDots(dots);
    if (idle == dots) {
        return idle;
    }
    DoHBlank();
    return idle + 1;
}

int PPU::RunVBlank(int dots)
{
    // The window must match WY again in the next frame's OAM search before it can show.
    window_y_reached = false;
    const int idle = SkipIdleDots(dots);
    if (idle == dots) {
        return idle;
    }
    DoVBlank();
    return idle + 1;
}

int PPU::SkipIdleDots(int dots)
{
    const int idle = std::max(0, std::min(dots, LINE_DOTS - 1 - dot));
    dot += idle;
    return idle;
}

uint8_t PPU::CPUReadVRAM(uint16_t address)
{
    // VRAM is blocked during pixel transfer, and OAM during OAM search and pixel transfer; blocked
    // reads give 0xFF and blocked writes are dropped.
    if (GetMode() == 3) {
        return 0xFF;
    }
    return emulator->mmu->ReadByte(address);
}

uint8_t PPU::CPUReadOAM(uint16_t address)
{
    if (GetMode() >= 2) {
        return 0xFF;
    }
    return emulator->mmu->ReadByte(address);
}

void PPU::CPUWriteVRAM(uint16_t address, uint8_t value)
{
    if (GetMode() == 3) {
        return;
    }
    emulator->mmu->WriteByte(address, value);
}

void PPU::CPUWriteOAM(uint16_t address, uint8_t value)
{
    if (GetMode() >= 2) {
        return;
    }
    emulator->mmu->WriteByte(address, value);
}

// Only the two mode bits change; the upper six bits of STAT are kept.
void PPU::SetMode(int mode)
{
    *reg_stat = static_cast<uint8_t>((*reg_stat & 0xFC) | mode);
}

int PPU::GetMode() const
{
    return *reg_stat & 3;
}

void PPU::SwitchMode(int mode)
{
    bool stat_request = false;
    switch (mode) {
    case 0:
        SetMode(0);
        stat_request = bHBlankStatInterrupt();
        break;
    case 2:
        SetMode(2);
        stat_request = bOAMStatInterrupt();
        line_sprites.Clear();
        break;
    case 3:
        SetMode(3);
        fetcher->InitFetcher();
        break;
    case 1:
        SetMode(1);
        stat_request = bVBlankStatInterrupt();
        // VBlank is requested on every entry to mode 1, whatever STAT enables, and the wide
        // preview is redrawn here once per frame.
        emulator->interrupt_manager->RequestInterrupt(INT_VBLANK);
        if (emulator->preview_background) {
            DrawWideBackground();
        }
        break;
    default:
        return;
    }
    if (stat_request) {
        emulator->interrupt_manager->RequestInterrupt(INT_LCD_STAT);
    }
}

void PPU::LYCompare()
{
    // Called after each line ends, this sets or clears STAT bit 2 and, on a match, requests a STAT
    // interrupt when that is enabled.
    if (*reg_ly != *reg_lyc) {
        *reg_stat &= static_cast<uint8_t>(~0x04);
        return;
    }
    *reg_stat |= 0x04;
    if (bCoincidenceStatInterrupt()) {
        emulator->interrupt_manager->RequestInterrupt(INT_LCD_STAT);
    }
}

void PPU::DoOAMSearch()
{
    // window_y_reached latches on the first dot of a line's search when LY equals WY, and stays
    // true until the vertical blank.
    if (dot == 0 && !window_y_reached) {
        window_y_reached = *reg_ly == *reg_wy;
    }
    // One OAM entry is read every two dots: dot 0 reads entry 0 at OAM_START and dot 78 reads
    // entry 39 at OAM_START + 156, until the list is full.
    if ((dot & 1) == 0 && line_sprites.Size() < SpriteList::CAPACITY) {
        ExamineOAMEntry(static_cast<uint16_t>(memory_map::OAM_START + 4 * (dot / 2)));
    }
    ++dot;
    if (dot == OAM_SEARCH_DOTS) {
        line_sprites.Sort();
        SwitchMode(3);
    }
}

void PPU::ExamineOAMEntry(uint16_t address)
{
    const MemoryController& mmu = *emulator->mmu;
    const int y = mmu.ReadByte(address);
    const int height = bSprite8x16() ? 16 : 8;
    const int line = *reg_ly + 16;
    if (line < y || line >= y + height) {
        return;
    }
    const uint8_t x = mmu.ReadByte(static_cast<uint16_t>(address + 1));
    if (x == 0) {
        return;
    }
    uint8_t tile = mmu.ReadByte(static_cast<uint16_t>(address + 2));
    if (height == 16) {
        // Tall sprites always start at an even tile; the fetcher reaches the second tile through
        // the row offset.
        tile &= 0xFE;
    }
    const uint8_t flags = mmu.ReadByte(static_cast<uint16_t>(address + 3));
    line_sprites.PushBack(Sprite{x, static_cast<uint8_t>(y), tile, flags, address});
}

void PPU::DoPixelTransfer()
{
    ++dot;
    fetcher->TickFetcher();
    // No pixel leaves while the FIFO is empty, while a sprite is being fetched, or while a
    // scrolled-off pixel is being dropped.
    if (!fetcher->Ready()) {
        return;
    }
    const Pixel pixel = fetcher->FetchPixel();
    DrawPixel(pixel_x, *reg_ly, colours[pixel.shade & 3]);
    ++pixel_x;
    if (pixel_x == GAME_WIDTH) {
        SwitchMode(0);
    }
}

void PPU::DoHBlank()
{
    ++dot;
    if (dot < LINE_DOTS) {
        return;
    }
    dot = 0;
    ++*reg_ly;
    // window_line counts only the lines on which the window was fetched.
    if (fetcher->FetchingWindowPixels()) {
        ++window_line;
    }
    SwitchMode(*reg_ly == VISIBLE_LINES ? 1 : 2);
    LYCompare();
}

void PPU::DoVBlank()
{
    window_y_reached = false;
    ++dot;
    if (dot < LINE_DOTS) {
        return;
    }
    dot = 0;
    ++*reg_ly;
    if (*reg_ly > LAST_LINE) {
        *reg_ly = 0;
        window_line = 0;
        SwitchMode(2);
    }
    LYCompare();
}

void PPU::DrawPixel(int x, int y, const rgb_tuple& colour)
{
    if (x < 0 || x >= GAME_WIDTH || y < 0 || y >= GAME_HEIGHT) {
        return;
    }
    const size_t offset = PixelOffset(x, y);
    if (offset + 4 > screen_buffer.size()) {
        return;
    }
    StorePixel(&screen_buffer[offset], colour.blue, colour.green, colour.red);
}

void PPU::DrawShades(int x, int y, const uint8_t* shades, int count)
{
    if (count <= 0) {
        return;
    }
    const bool inside = x >= 0 && x + count <= GAME_WIDTH && y >= 0 && y < GAME_HEIGHT &&
                        PixelOffset(x + count - 1, y) + 4 <= screen_buffer.size();
    if (!inside) {
        for (int i = 0; i < count; ++i) {
            DrawPixel(x + i, y, colours[shades[i] & 3]);
        }
        return;
    }
    uint8_t* destination = &screen_buffer[PixelOffset(x, y)];
    for (int i = 0; i < count; ++i, destination += 4) {
        const rgb_tuple& colour = colours[shades[i] & 3];
        StorePixel(destination, colour.blue, colour.green, colour.red);
    }
}

size_t PPU::PixelOffset(int x, int y) const
{
    const size_t width = static_cast<size_t>(emulator->screen_width);
    if (emulator->preview_background) {
        // In preview mode the game picture starts BORDER pixels in: pixel (0, 0) is at (24 × width
        // + 24) × 4.
        return ((static_cast<size_t>(y) + BORDER) * width + static_cast<size_t>(x) + BORDER) * 4;
    }
    return (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
}

void PPU::ClearScreen()
{
    const rgb_tuple& colour = colours[0];
    for (size_t offset = 0; offset + 4 <= screen_buffer.size(); offset += 4) {
        StorePixel(&screen_buffer[offset], colour.blue, colour.green, colour.red);
    }
}

void PPU::InitRGBTuple(rgb_tuple& colour, const std::string& text)
{
    uint8_t* components[3] = {&colour.red, &colour.green, &colour.blue};
    std::istringstream stream(text);
    std::string piece;
    for (uint8_t* component : components) {
        // The text is three hex parts split on dots, red then green then blue, so "FF.80.00" gives
        // 255, 128 and 0. Parts missing at the end are not set, and std::stoul throws on a part
        // that is not hex.
        if (!std::getline(stream, piece, '.')) {
            return;
        }
        *component = static_cast<uint8_t>(std::stoul(piece, nullptr, 16) & 0xFF);
    }
}

void PPU::DrawWideBackground()
{
    if (screen_buffer.size() != static_cast<size_t>(PREVIEW_WIDTH) * PREVIEW_HEIGHT * 4) {
        return;
    }
    const MemoryController& mmu = *emulator->mmu;
    const uint16_t map_base = memory_map::TileMap(bBackgroundTileMap());
    const bool unsigned_tiles = bBackgroundAndWindowTileData();
    const int scx = *reg_scx;
    const int scy = *reg_scy;
    const uint8_t bgp = *reg_bgp;
    for (int cell_y = 0; cell_y < PREVIEW_HEIGHT; cell_y += 8) {
        for (int cell_x = 0; cell_x < PREVIEW_WIDTH; cell_x += 8) {
            if (InGamePicture(cell_x, cell_y)) {
                continue;
            }
            for (int y = cell_y; y < cell_y + 8; ++y) {
                for (int x = cell_x; x < cell_x + 8; ++x) {
                    uint8_t* destination = &screen_buffer[(static_cast<size_t>(y) * PREVIEW_WIDTH + x) * 4];
                    if (OnPreviewFrame(x, y)) {
                        StorePixel(destination, 0, 0, 0);
                        continue;
                    }
                    // Preview coordinates are shifted by the border and the scroll, then wrapped
                    // to the 256-pixel map: x 0 with SCX 0 reads map pixel column 232.
                    const int bx = (x + scx - BORDER) & 0xFF;
                    const int by = (y + scy - BORDER) & 0xFF;
                    const uint8_t tile = mmu.ReadByte(static_cast<uint16_t>(map_base + bx / 8 + 32 * (by / 8)));
                    const int tile_base = memory_map::BackgroundTileAddress(unsigned_tiles, tile);
                    const uint16_t row = static_cast<uint16_t>(tile_base + 2 * (by & 7));
                    const uint8_t low = mmu.ReadByte(row);
                    const uint8_t high = mmu.ReadByte(static_cast<uint16_t>(row + 1));
                    const int bit = 7 - (bx & 7);
                    const uint8_t number = static_cast<uint8_t>((((high >> bit) & 1) << 1) | ((low >> bit) & 1));
                    const rgb_tuple& colour = colours[GetColour(number, bgp)];
                    // The border is dimmed to three quarters: a component of 200 becomes 150.
                    StorePixel(destination, static_cast<uint8_t>(3 * colour.blue / 4),
                               static_cast<uint8_t>(3 * colour.green / 4), static_cast<uint8_t>(3 * colour.red / 4));
                }
            }
        }
    }
}

void PPU::PrintPalette(uint8_t palette)
{
    std::cout << fmt::format("Info for palette ${0:04X}:", palette) << std::endl;
    std::cout << fmt::format("Bit 1-0 - {}", palette & 3) << std::endl;
    std::cout << fmt::format("Bit 3-2 - {}", (palette >> 2) & 3) << std::endl;
    std::cout << fmt::format("Bit 5-4 - {}", (palette >> 4) & 3) << std::endl;
    std::cout << fmt::format("Bit 7-6 - {}", (palette >> 6) & 3) << std::endl;
    std::cout << std::endl;
}

void PPU::Debug_PrintStatus()
{
    std::cout << "*PPU STATUS*" << std::endl;
    std::cout << fmt::format("LCDC={0:08b}b", *reg_lcdc) << std::endl;
    std::cout << fmt::format("LCDEnable={:d} WindowEnable={:d} SpriteEnable={:d} BGAndWindowEnable={:d}",
                             bLCDEnabled(), bWindowEnabled(), bSpriteEnabled(), bBGAndWindowEnabled())
              << std::endl;
    std::cout << fmt::format("STAT={0:08b}b", *reg_stat) << std::endl;
    std::cout << fmt::format("WX={} WY={}", *reg_wx, *reg_wy) << std::endl;
    std::cout << fmt::format("SCX={} SCY={}", *reg_scx, *reg_scy) << std::endl;
    std::cout << fmt::format("LY={} LYC={}", *reg_ly, *reg_lyc) << std::endl;
    std::cout << std::endl;
    PrintPalette(*reg_bgp);
    PrintPalette(*reg_obp0);
    PrintPalette(*reg_obp1);
}
