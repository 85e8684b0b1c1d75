// The picture unit driven directly: VRAM, OAM and registers written through
// the memory map, then PPU::Update with counted dots. Frames are checked
// against a straightforward per-pixel model of the same rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Emulator.h"
#include "InterruptManager.h"
#include "MemoryController.h"
#include "PPU.h"
#include "TestMachine.h"

namespace {

// Each line is 456 dots and each frame 154 lines, 144 drawn and 10 of vertical blank, for 70224
// dots per frame.
constexpr int LINE = 456;
constexpr int FRAME = 154 * LINE;
constexpr int WIDTH = 160;
constexpr int HEIGHT = 144;

constexpr uint16_t LCDC = 0xFF40;
constexpr uint16_t STAT = 0xFF41;
constexpr uint16_t SCY = 0xFF42;
constexpr uint16_t SCX = 0xFF43;
constexpr uint16_t LY = 0xFF44;
constexpr uint16_t LYC = 0xFF45;
constexpr uint16_t BGP = 0xFF47;
constexpr uint16_t OBP0 = 0xFF48;
constexpr uint16_t OBP1 = 0xFF49;
constexpr uint16_t WY = 0xFF4A;
constexpr uint16_t WX = 0xFF4B;
constexpr uint16_t IF = 0xFF0F;

// These are IF bits 0 and 1, the VBlank and STAT requests.
constexpr uint8_t IF_VBLANK = 0x01;
constexpr uint8_t IF_STAT = 0x02;

// LCDC bits.
constexpr uint8_t LCD_ON = 0x80;
constexpr uint8_t WINDOW_MAP_9C00 = 0x40;
constexpr uint8_t WINDOW_ON = 0x20;
constexpr uint8_t TILES_8000 = 0x10;
constexpr uint8_t BG_MAP_9C00 = 0x08;
constexpr uint8_t SPRITES_8X16 = 0x04;
constexpr uint8_t SPRITES_ON = 0x02;
constexpr uint8_t BG_ON = 0x01;

// Sprite flags.
constexpr uint8_t BEHIND_BG = 0x80;
constexpr uint8_t Y_FLIP = 0x40;
constexpr uint8_t X_FLIP = 0x20;
constexpr uint8_t PALETTE_1 = 0x10;

// The fields are in OAM byte order. y and x are offset by 16 and 8, so y 16 and x 8 put the
// sprite's top-left pixel at screen (0, 0).
struct OamEntry {
    uint8_t y;
    uint8_t x;
    uint8_t tile;
    uint8_t flags;
};

// A machine in its power-on state with VRAM and OAM zeroed and the LCD-off
// work done: line 0, mode 0, dot 0.
class PpuTest : public ::testing::Test {
protected:
    // VRAM and OAM are zeroed through WriteByte after InitComponents, and Update(1) then runs the
    // LCD-off step. BGP and OBP0 of 0xE4 map colour n to shade n, while OBP1 of 0x1B maps n to 3 -
    // n.
    PpuTest() : emulator(*machine.emulator), mmu(*emulator.mmu), ppu(*emulator.ppu)
    {
        emulator.InitComponents();
        for (int address = 0x8000; address < 0xA000; ++address) {
            mmu.WriteByte(static_cast<uint16_t>(address), 0);
        }
        for (int address = 0xFE00; address < 0xFEA0; ++address) {
            mmu.WriteByte(static_cast<uint16_t>(address), 0);
        }
        ppu.Update(1);
        Reg(BGP) = 0xE4;
        Reg(OBP0) = 0xE4;
        Reg(OBP1) = 0x1B;
    }

    // Reg reaches io_registers directly and skips WriteByte's rules, so tests can set LY or whole
    // STAT bytes that a CPU write could not.
    uint8_t& Reg(uint16_t address) { return mmu.io_registers[address - 0xFF00]; }
    int Mode() { return Reg(STAT) & 3; }

    // Rows of eight colour numbers, '0' to '3', leftmost pixel first.
    void SetTile(uint16_t address, const std::vector<std::string>& rows)
    {
        // Each row is two bytes, bit plane 0 then bit plane 1, with column 0 in bit 7. For
        // example, "01230123" gives 0x55 and 0x33.
        for (size_t row = 0; row < rows.size(); ++row) {
            uint8_t low = 0;
            uint8_t high = 0;
            for (int column = 0; column < 8; ++column) {
                const int number = rows[row][column] - '0';
                low = static_cast<uint8_t>(low | ((number & 1) << (7 - column)));
                high = static_cast<uint8_t>(high | ((number >> 1) << (7 - column)));
            }
            mmu.WriteByte(static_cast<uint16_t>(address + 2 * row), low);
            mmu.WriteByte(static_cast<uint16_t>(address + 2 * row + 1), high);
        }
    }

    void FillTile(uint16_t address, int rows, int number)
    {
        SetTile(address, std::vector<std::string>(rows, std::string(8, static_cast<char>('0' + number))));
    }

    // Every tile byte and both maps filled with a fixed pseudo-random pattern.
    void FillVramPattern(uint32_t seed)
    {
        // One linear congruential step per byte, keeping the top byte, covers 0x8000-0x9FFF. Tile
        // data and both maps therefore get the same bytes for a given seed.
        for (int address = 0x8000; address < 0xA000; ++address) {
            seed = seed * 1664525u + 1013904223u;
            mmu.WriteByte(static_cast<uint16_t>(address), static_cast<uint8_t>(seed >> 24));
        }
    }

    void SetSprite(int n, const OamEntry& entry)
    {
        const uint16_t address = static_cast<uint16_t>(0xFE00 + 4 * n);
        mmu.WriteByte(address, entry.y);
        mmu.WriteByte(static_cast<uint16_t>(address + 1), entry.x);
        mmu.WriteByte(static_cast<uint16_t>(address + 2), entry.tile);
        mmu.WriteByte(static_cast<uint16_t>(address + 3), entry.flags);
    }

    // Switches the LCD on; the next dot is dot 0 of line 0 in mode 2.
    void LcdOn(uint8_t lcdc)
    {
        Reg(LCDC) = static_cast<uint8_t>(lcdc | LCD_ON);
        ppu.Update(0);
    }

    // The lengths of the runs of equal modes over the next dots, dot by dot.
    std::vector<std::pair<int, int>> ModeRuns(int dots)
    {
        // The mode is sampled before each one-dot update, so each run length counts dots. A plain
        // line gives {2, 80}, {3, 167}, {0, 209}.
        std::vector<std::pair<int, int>> runs;
        for (int i = 0; i < dots; ++i) {
            const int mode = Mode();
            if (runs.empty() || runs.back().first != mode) {
                runs.push_back({mode, 0});
            }
            ++runs.back().second;
            ppu.Update(1);
        }
        return runs;
    }

    // Dots until the IF bits show up, at most the limit; -1 when they do not.
    int DotsUntilRequest(uint8_t bits, int limit)
    {
        // The bits are checked before each dot and once more after the last, so a request in the
        // final dot returns the limit rather than -1.
        for (int i = 0; i < limit; ++i) {
            if ((Reg(IF) & bits) == bits) {
                return i;
            }
            ppu.Update(1);
        }
        return (Reg(IF) & bits) == bits ? limit : -1;
    }

    // The shade drawn at a game pixel, found among the four screen colours.
    int Shade(int x, int y) { return ScreenShade(ppu, x, y); }

    // The order is row-major: pixel (x, y) is at index y * 160 + x.
    std::vector<int> Picture()
    {
        std::vector<int> shades;
        for (int y = 0; y < HEIGHT; ++y) {
            for (int x = 0; x < WIDTH; ++x) {
                shades.push_back(Shade(x, y));
            }
        }
        return shades;
    }

    // Colour number of a pixel of the tile row at an address.
    int RowColour(uint16_t row_address, int bit)
    {
        const int low = mmu.ReadByte(row_address);
        const int high = mmu.ReadByte(static_cast<uint16_t>(row_address + 1));
        return (((high >> bit) & 1) << 1) | ((low >> bit) & 1);
    }

    // Colour number of background-map pixel (x, y) of a map.
    int MapColour(uint16_t map, int x, int y)
    {
        const uint8_t tile = mmu.ReadByte(static_cast<uint16_t>(map + (x / 8) + 32 * (y / 8)));
        // With LCDC bit 4 set, the tile number counts up from 0x8000. With it clear, the number is
        // signed from 0x9000, so 0x80 lies at 0x8800 and 0x7F at 0x97F0.
        const int base = (Reg(LCDC) & TILES_8000) ? 0x8000 + 16 * tile : 0x9000 + 16 * static_cast<int8_t>(tile);
        return RowColour(static_cast<uint16_t>(base + 2 * (y & 7)), 7 - (x & 7));
    }

    // Each colour number takes two bits, number 0 lowest. For example, 0x9C maps colour 1 to (0x9C
    // >> 2) & 3 = 3.
    int PaletteShade(uint8_t palette, int number) { return (palette >> (2 * number)) & 3; }

    // One frame as the rules describe it pixel by pixel, with the registers
    // as they are now. Valid for WX >= 7 and for sprites left of x = 8 only
    // when no other sprite is queued at the line start.
    std::vector<int> ModelPicture()
    {
        const uint8_t lcdc = Reg(LCDC);
        const int height = (lcdc & SPRITES_8X16) ? 16 : 8;
        const int window_left = Reg(WX) - 7;
        std::vector<int> shades;
        bool window_reached = false;
        int window_line = 0;
        for (int y = 0; y < HEIGHT; ++y) {
            // Once a line equals WY, the window stays reachable for the rest of the frame.
            // window_line counts only the lines that drew the window, so it can lag behind y.
            window_reached = window_reached || y == Reg(WY);
            const bool window_on_line = (lcdc & WINDOW_ON) && window_reached && window_left < WIDTH;
            std::vector<OamEntry> line_sprites;
            // At most ten sprites are taken per line, in OAM order. An x of 0 is skipped and never
            // counts toward the ten.
            for (int n = 0; n < 40 && line_sprites.size() < 10; ++n) {
                const uint16_t address = static_cast<uint16_t>(0xFE00 + 4 * n);
                const OamEntry entry{mmu.ReadByte(address), mmu.ReadByte(static_cast<uint16_t>(address + 1)),
                                     mmu.ReadByte(static_cast<uint16_t>(address + 2)),
                                     mmu.ReadByte(static_cast<uint16_t>(address + 3))};
                if (entry.x != 0 && y + 16 >= entry.y && y + 16 < entry.y + height) {
                    line_sprites.push_back(entry);
                }
            }
            // The sort is stable by x, so sprites with equal x keep their OAM order and the
            // earlier one wins.
            std::stable_sort(line_sprites.begin(), line_sprites.end(),
                             [](const OamEntry& a, const OamEntry& b) { return a.x < b.x; });
            for (int x = 0; x < WIDTH; ++x) {
                int bg_number = 0;
                if (window_on_line && x >= window_left) {
                    bg_number = MapColour((lcdc & WINDOW_MAP_9C00) ? 0x9C00 : 0x9800, x - window_left, window_line);
                } else {
                    bg_number = MapColour((lcdc & BG_MAP_9C00) ? 0x9C00 : 0x9800, (x + Reg(SCX)) & 0xFF,
                                          (y + Reg(SCY)) & 0xFF);
                }
                int shade = (lcdc & BG_ON) ? PaletteShade(Reg(BGP), bg_number) : 0;
                for (const OamEntry& sprite : line_sprites) {
                    const int column = x - (sprite.x - 8);
                    if (!(lcdc & SPRITES_ON) || column < 0 || column > 7) {
                        continue;
                    }
                    int row = y - (sprite.y - 16);
                    if (sprite.flags & Y_FLIP) {
                        row = height - 1 - row;
                    }
                    // 8x16 sprites ignore bit 0 of the tile number. Rows 8-15 then read the next
                    // tile, since each tile is 16 bytes.
                    const int tile = height == 16 ? (sprite.tile & 0xFE) : sprite.tile;
                    const int bit = (sprite.flags & X_FLIP) ? column : 7 - column;
                    const int number = RowColour(static_cast<uint16_t>(0x8000 + 16 * tile + 2 * row), bit);
                    if (number == 0) {
                        continue;
                    }
                    // A sprite hides behind background colours 1-3 only while the background is
                    // on. The loop stops at the first opaque sprite even when that sprite is
                    // hidden, so no later sprite shows through.
                    const bool hidden = (lcdc & BG_ON) && (sprite.flags & BEHIND_BG) && bg_number != 0;
                    if (!hidden) {
                        shade = PaletteShade((sprite.flags & PALETTE_1) ? Reg(OBP1) : Reg(OBP0), number);
                    }
                    break;
                }
                shades.push_back(shade);
            }
            if (window_on_line) {
                ++window_line;
            }
        }
        return shades;
    }

    TestMachine machine;
    Emulator& emulator;
    MemoryController& mmu;
    PPU& ppu;
};

// ---------------------------------------------------------------- modes

struct ModeLengthCase {
    const char* name;
    uint8_t scx;
    uint8_t lcdc;
    uint8_t wx;
    std::vector<OamEntry> sprites;
    int mode3;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const ModeLengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModeLengthTest : public PpuTest, public ::testing::WithParamInterface<ModeLengthCase> {};

TEST_P(ModeLengthTest, OneLineRunsSearchTransferAndHBlankWithinItsDots)
{
    const ModeLengthCase& c = GetParam();
    Reg(SCX) = c.scx;
    Reg(WX) = c.wx;
    for (size_t n = 0; n < c.sprites.size(); ++n) {
        SetSprite(static_cast<int>(n), c.sprites[n]);
    }
    LcdOn(c.lcdc);
    // Expected: 80 dots of mode 2, mode 3 for the case's length, mode 0 for the rest of the 456
    // dots, then one dot of mode 2 on the next line.
    const std::vector<std::pair<int, int>> expected = {{2, 80}, {3, c.mode3}, {0, LINE - 80 - c.mode3}, {2, 1}};
    EXPECT_EQ(ModeRuns(LINE + 1), expected);
}

// Mode 3 lengths: 167 for a plain line, plus SCX mod 8 (SCX 13 adds 5). A sprite at x 8 adds 8, a
// sprite at x 16 adds 14, and a window from WX 87 adds 6. Sprites off, sprites at x 0 or 168, and
// windows at WX 7 or 167 add nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, ModeLengthTest,
    ::testing::Values(ModeLengthCase{"plain", 0, BG_ON | TILES_8000, 0, {}, 167},
                      ModeLengthCase{"fine_scroll_3", 3, BG_ON | TILES_8000, 0, {}, 170},
                      ModeLengthCase{"fine_scroll_7", 7, BG_ON | TILES_8000, 0, {}, 174},
                      ModeLengthCase{"scroll_13", 13, BG_ON | TILES_8000, 0, {}, 172},
                      ModeLengthCase{"sprite_at_line_start", 0, BG_ON | SPRITES_ON, 0, {{16, 8, 1, 0}}, 175},
                      ModeLengthCase{"sprite_inside", 0, BG_ON | SPRITES_ON, 0, {{16, 16, 1, 0}}, 181},
                      ModeLengthCase{"sprites_off", 0, BG_ON, 0, {{16, 16, 1, 0}}, 167},
                      ModeLengthCase{"sprite_x_0", 0, BG_ON | SPRITES_ON, 0, {{16, 0, 1, 0}}, 167},
                      ModeLengthCase{"sprite_x_168", 0, BG_ON | SPRITES_ON, 0, {{16, 168, 1, 0}}, 167},
                      ModeLengthCase{"window_at_wx_7", 0, BG_ON | WINDOW_ON, 7, {}, 167},
                      ModeLengthCase{"window_at_wx_87", 0, BG_ON | WINDOW_ON, 87, {}, 173},
                      ModeLengthCase{"window_at_wx_167", 0, BG_ON | WINDOW_ON, 167, {}, 167}),
    [](const ::testing::TestParamInfo<ModeLengthCase>& info) { return std::string(info.param.name); });

TEST_F(PpuTest, FrameHas144DrawnLinesThenTenVBlankLines)
{
    LcdOn(BG_ON);
    Reg(IF) = 0;
    ppu.Update(144 * LINE - 1);
    EXPECT_EQ(Reg(LY), 143);
    EXPECT_EQ(Mode(), 0);
    EXPECT_EQ(Reg(IF) & IF_VBLANK, 0);
    ppu.Update(1);
    EXPECT_EQ(Reg(LY), 144);
    EXPECT_EQ(Mode(), 1);
    EXPECT_EQ(Reg(IF) & IF_VBLANK, IF_VBLANK);
    ppu.Update(10 * LINE - 1);
    EXPECT_EQ(Reg(LY), 153);
    EXPECT_EQ(Mode(), 1);
    ppu.Update(1);
    EXPECT_EQ(Reg(LY), 0);
    EXPECT_EQ(Mode(), 2);
}

TEST_F(PpuTest, AfterResetAWholeFrameOfVBlankPassesWithoutVBlankRequest)
{
    emulator.ResetComponents();
    Reg(IF) = 0;
    Reg(STAT) |= 0x40;
    EXPECT_EQ(Mode(), 1);
    ppu.Update(FRAME - 1);
    EXPECT_EQ(Mode(), 1);
    EXPECT_EQ(Reg(LY), 153);
    EXPECT_EQ(Reg(IF) & IF_VBLANK, 0);
    ppu.Update(1);
    EXPECT_EQ(Mode(), 2);
    EXPECT_EQ(Reg(LY), 0);
    EXPECT_EQ(Reg(STAT) & 0x04, 0x04);
    EXPECT_EQ(Reg(IF) & IF_STAT, IF_STAT);
}

TEST_F(PpuTest, CpuWriteToLyDuringVBlankLengthensIt)
{
    LcdOn(BG_ON);
    ppu.Update(150 * LINE);
    mmu.WriteByte(LY, 0x42);
    EXPECT_EQ(Reg(LY), 0);
    ppu.Update(153 * LINE);
    EXPECT_EQ(Mode(), 1);
    ppu.Update(LINE);
    EXPECT_EQ(Mode(), 2);
}

struct StatRequestCase {
    const char* name;
    uint8_t stat_bits;
    uint8_t lyc;
    uint8_t if_bits;
    int dots;
};

TEST_F(PpuTest, StatSourcesRequestAtTheirModeEntriesAndLineEnds)
{
    const StatRequestCase cases[] = {
        {"hblank", 0x08, 0xFF, IF_STAT, 80 + 167},
        {"oam search, not at LCD on", 0x20, 0xFF, IF_STAT, LINE},
        {"vblank", 0x10, 0xFF, IF_STAT | IF_VBLANK, 144 * LINE},
        {"lyc 5", 0x40, 5, IF_STAT, 5 * LINE},
        {"lyc 150", 0x40, 150, IF_STAT, 150 * LINE},
        {"none enabled", 0x00, 0, IF_STAT, -1},
    };
    for (const StatRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        Reg(LCDC) = 0;
        ppu.Update(1);
        Reg(STAT) = static_cast<uint8_t>((Reg(STAT) & 0x07) | c.stat_bits);
        Reg(LYC) = c.lyc;
        LcdOn(BG_ON);
        Reg(IF) = 0;
        EXPECT_EQ(DotsUntilRequest(c.if_bits, FRAME), c.dots);
    }
}

TEST_F(PpuTest, LyCompareFlagChangesOnlyAtLineEnds)
{
    LcdOn(BG_ON);
    Reg(STAT) |= 0x40;
    ppu.Update(3 * LINE + 100);
    Reg(IF) = 0;
    Reg(LYC) = 3;
    ppu.Update(LINE - 100 - 1);
    EXPECT_EQ(Reg(STAT) & 0x04, 0);
    EXPECT_EQ(Reg(IF), 0);
    Reg(LYC) = 4;
    ppu.Update(1);
    EXPECT_EQ(Reg(LY), 4);
    EXPECT_EQ(Reg(STAT) & 0x04, 0x04);
    EXPECT_EQ(Reg(IF) & IF_STAT, IF_STAT);
    ppu.Update(LINE);
    EXPECT_EQ(Reg(STAT) & 0x04, 0);
}

TEST_F(PpuTest, GatesRefuseTheCpuWhileThePpuHoldsTheMemory)
{
    struct GateCase {
        const char* name;
        int dots_after_lcd_on;
        bool lcd_on;
        int mode;
        bool vram_open;
        bool oam_open;
    };
    // OAM is closed in modes 2 and 3, and VRAM in mode 3. Closed reads give 0xFF and closed writes
    // are dropped. mmu.ReadByte reads past the gates, so it shows what the memory actually holds.
    const GateCase cases[] = {
        {"oam search", 10, true, 2, true, false},
        {"pixel transfer", 100, true, 3, false, false},
        {"hblank", 300, true, 0, true, true},
        {"vblank", 145 * LINE, true, 1, true, true},
        {"lcd off", 0, false, 0, true, true},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the LCD off, when both memories are open, so the known bytes can
        // be stored.
        Reg(LCDC) = 0;
        ppu.Update(1);
        mmu.WriteByte(0x8123, 0x5A);
        mmu.WriteByte(0xFE10, 0xA5);
        if (c.lcd_on) {
            LcdOn(BG_ON);
            ppu.Update(c.dots_after_lcd_on);
        }
        ASSERT_EQ(Mode(), c.mode);
        EXPECT_EQ(ppu.CPUReadVRAM(0x8123), c.vram_open ? 0x5A : 0xFF);
        EXPECT_EQ(ppu.CPUReadOAM(0xFE10), c.oam_open ? 0xA5 : 0xFF);
        ppu.CPUWriteVRAM(0x8123, 0x11);
        ppu.CPUWriteOAM(0xFE10, 0x22);
        EXPECT_EQ(mmu.ReadByte(0x8123), c.vram_open ? 0x11 : 0x5A);
        EXPECT_EQ(mmu.ReadByte(0xFE10), c.oam_open ? 0x22 : 0xA5);
    }
}

TEST_F(PpuTest, LcdOffStopsTheClockAndClearsTheScreenOnce)
{
    // BGP 0xFF makes every background pixel shade 3, so the clearing is visible.
    Reg(BGP) = 0xFF;
    LcdOn(BG_ON | TILES_8000);
    ppu.Update(40 * LINE + 200);
    ASSERT_EQ(Shade(0, 0), 3);
    // Even with every STAT source enabled, turning the LCD off requests nothing.
    Reg(STAT) |= 0x78;
    Reg(LCDC) = 0;
    Reg(IF) = 0;
    ppu.Update(4);
    EXPECT_EQ(Reg(LY), 0);
    EXPECT_EQ(Mode(), 0);
    EXPECT_EQ(Shade(0, 0), 0);
    EXPECT_EQ(Shade(159, 143), 0);

    // A pixel drawn after the clear survives a full frame with the LCD off. So the screen is
    // cleared once, not every frame, and LY stays 0.
    ppu.DrawPixel(5, 5, ppu.colours[2]);
    ppu.Update(FRAME);
    EXPECT_EQ(Shade(5, 5), 2);
    EXPECT_EQ(Reg(LY), 0);
    EXPECT_EQ(Reg(IF), 0);

    // Back on, the first dot is in mode 2, and switching the LCD on raises no request.
    LcdOn(BG_ON | TILES_8000);
    ppu.Update(1);
    EXPECT_EQ(Mode(), 2);
    EXPECT_EQ(Reg(IF), 0);
}

// A CPU write between two PPU steps: the register with some bits flipped.
struct RegisterFlip {
    uint16_t address;
    uint8_t bits;
};

// The same scene stepped dot by dot and updated in the uneven stretches that
// the frame loop gives the PPU, with the same register writes between them,
// ends in the same state.
TEST_F(PpuTest, UpdateInStretchesMatchesDotByDot)
{
    FillVramPattern(7);
    // Sprite n sits at y 16 + 3n and x 4 + 9n and uses tile n, with flags n * 16 cycling through
    // combinations of bits 4-7.
    for (int n = 0; n < 40; ++n) {
        SetSprite(n, {static_cast<uint8_t>(16 + 3 * n), static_cast<uint8_t>(4 + 9 * n), static_cast<uint8_t>(n),
                      static_cast<uint8_t>(n * 16)});
    }
    Reg(SCX) = 21;
    Reg(SCY) = 9;
    Reg(WY) = 30;
    Reg(WX) = 60;
    Reg(STAT) |= 0x78;
    Reg(LYC) = 77;
    const uint8_t lcdc = BG_ON | SPRITES_ON | WINDOW_ON | WINDOW_MAP_9C00 | SPRITES_8X16;

    TestMachine other_machine;
    Emulator& other = *other_machine.emulator;
    // The second machine gets the same VRAM, OAM and registers after its own LCD-off step, and
    // io_registers is copied whole.
    other.InitComponents();
    for (int address = 0x8000; address < 0xA000; ++address) {
        other.mmu->WriteByte(static_cast<uint16_t>(address), mmu.ReadByte(static_cast<uint16_t>(address)));
    }
    for (int address = 0xFE00; address < 0xFEA0; ++address) {
        other.mmu->WriteByte(static_cast<uint16_t>(address), mmu.ReadByte(static_cast<uint16_t>(address)));
    }
    other.ppu->Update(1);
    other.mmu->io_registers = mmu.io_registers;

    LcdOn(lcdc);
    // The dot-by-dot machine receives only the new LCDC value, without an Update(0) call.
    other.mmu->io_registers[0x40] = Reg(LCDC);
    // The nine steps add up to 1544 dots, which is not a multiple of 456, so the ends of the
    // stretches fall at varying dots of the line.
    const int steps[] = {4, 8, 12, 24, 20, 16, 457, 3, 1000};
    // From the second frame on, one write every third step: several per
    // line, landing in every mode.
    const RegisterFlip flips[] = {
        {SCX, 0x05},        {LCDC, SPRITES_ON}, {WX, 0x30},   {BGP, 0x1B},  {LCDC, SPRITES_ON}, {SCX, 0x07},
        {LCDC, WINDOW_ON},  {WX, 0x03},         {LCDC, BG_ON}, {LYC, 0x01}, {LCDC, WINDOW_ON},  {OBP0, 0xC3},
        {LCDC, TILES_8000}, {WY, 0x10},         {SCY, 0x11},  {LCDC, SPRITES_8X16}, {LY, 0x00}, {LCDC, LCD_ON},
        {WX, 0x07},         {LCDC, LCD_ON},
    };
    const int flip_count = static_cast<int>(sizeof(flips) / sizeof(flips[0]));
    int done = 0;
    // The run lasts four frames. After each step, STAT, LY, IF and the screen must match.
    for (int i = 0; done < 4 * FRAME; ++i) {
        const int step = steps[i % 9];
        ppu.Update(step);
        for (int dot = 0; dot < step; ++dot) {
            other.ppu->UpdateDotByDot(1);
        }
        done += step;
        ASSERT_EQ(Reg(STAT), other.mmu->io_registers[0x41]) << "after " << done << " dots";
        ASSERT_EQ(Reg(LY), other.mmu->io_registers[0x44]);
        ASSERT_EQ(Reg(IF), other.mmu->io_registers[0x0F]);
        ASSERT_TRUE(ppu.screen_buffer == other.ppu->screen_buffer) << "after " << done << " dots";
        // From the second frame on, every third step XORs a register with the flip's bits through
        // WriteByte on both machines, so the write rules apply alike. The LY flip resets LY, and
        // the LCD_ON flips switch the display off and back on.
        if (done < FRAME || i % 3 != 0) {
            continue;
        }
        const RegisterFlip& flip = flips[(i / 3) % flip_count];
        const uint8_t value = static_cast<uint8_t>(Reg(flip.address) ^ flip.bits);
        mmu.WriteByte(flip.address, value);
        other.mmu->WriteByte(flip.address, value);
    }
}

// ---------------------------------------------------------------- pictures

struct SceneCase {
    const char* name;
    uint8_t lcdc;
    uint8_t scx;
    uint8_t scy;
    uint8_t wx;
    uint8_t wy;
    std::vector<OamEntry> sprites;
};

void PrintTo(const SceneCase& c, std::ostream* os)
{
    *os << c.name;
}

class SceneTest : public PpuTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneTest, FrameMatchesThePixelModel)
{
    const SceneCase& c = GetParam();
    // BGP 0x9C and OBP1 0x2D differ from the identity mapping, so a wrong palette or colour number
    // changes the shade. The model reads the registers after the frame, and they stay as set here.
    FillVramPattern(12345);
    for (size_t n = 0; n < c.sprites.size(); ++n) {
        SetSprite(static_cast<int>(n), c.sprites[n]);
    }
    Reg(SCX) = c.scx;
    Reg(SCY) = c.scy;
    Reg(WX) = c.wx;
    Reg(WY) = c.wy;
    Reg(BGP) = 0x9C;
    Reg(OBP0) = 0xE4;
    Reg(OBP1) = 0x2D;
    LcdOn(c.lcdc);
    ppu.Update(FRAME);
    const std::vector<int> expected = ModelPicture();
    const std::vector<int> actual = Picture();
    for (int i = 0; i < WIDTH * HEIGHT; ++i) {
        ASSERT_EQ(actual[i], expected[i]) << "at x " << i % WIDTH << ", y " << i / WIDTH;
    }
}

std::vector<OamEntry> CrowdedLine()
{
    std::vector<OamEntry> sprites;
    sprites.push_back({40, 0, 3, 0});   // x 0: never selected, not counted
    for (int i = 0; i < 12; ++i) {
        sprites.push_back({static_cast<uint8_t>(40 + (i % 3)), static_cast<uint8_t>(150 - 12 * i),
                           static_cast<uint8_t>(i + 1), static_cast<uint8_t>((i % 4) << 4)});
    }
    sprites.push_back({60, 168, 5, 0});  // right of the screen
    sprites.push_back({0, 50, 5, 0});    // above the screen
    return sprites;
}

const uint8_t PLAIN = BG_ON | TILES_8000;

// WX 166 shows only column 159 of the window and WX 167 shows none, and WY 150 is never reached.
// Each sprite left of x 8 sits alone on its lines, as ModelPicture requires.
INSTANTIATE_TEST_SUITE_P(
    Frames, SceneTest,
    ::testing::Values(
        SceneCase{"background", PLAIN, 0, 0, 0, 0, {}},
        SceneCase{"fine_scroll", PLAIN, 3, 0, 0, 0, {}},
        SceneCase{"scroll_wraps_both_ways", PLAIN, 253, 250, 0, 0, {}},
        SceneCase{"signed_tiles_map_9C00", BG_ON | BG_MAP_9C00, 77, 31, 0, 0, {}},
        SceneCase{"window_wx_7", PLAIN | WINDOW_ON | WINDOW_MAP_9C00, 5, 0, 7, 20, {}},
        SceneCase{"window_wx_166", PLAIN | WINDOW_ON, 2, 0, 166, 0, {}},
        SceneCase{"window_wx_167_never", PLAIN | WINDOW_ON, 2, 0, 167, 0, {}},
        SceneCase{"window_inside", BG_ON | WINDOW_ON | WINDOW_MAP_9C00, 9, 3, 83, 100, {}},
        SceneCase{"window_below_screen", PLAIN | WINDOW_ON, 0, 0, 50, 150, {}},
        SceneCase{"sprites_8x8_flips_palettes",
                  PLAIN | SPRITES_ON,
                  0,
                  0,
                  0,
                  0,
                  {{16, 8, 1, 0}, {20, 12, 2, X_FLIP}, {30, 30, 3, Y_FLIP | PALETTE_1}, {31, 33, 4, X_FLIP | Y_FLIP},
                   {100, 160, 5, 0}, {150, 90, 6, PALETTE_1}}},
        SceneCase{"sprites_8x16",
                  PLAIN | SPRITES_ON | SPRITES_8X16,
                  6,
                  0,
                  0,
                  0,
                  {{16, 20, 0x13, 0}, {40, 50, 0x21, Y_FLIP}, {60, 70, 0x44, X_FLIP | Y_FLIP}, {10, 100, 7, 0}}},
        SceneCase{"overlapping_sprites_and_priority",
                  PLAIN | SPRITES_ON,
                  0,
                  0,
                  0,
                  0,
                  {{50, 40, 1, 0}, {50, 40, 2, PALETTE_1}, {52, 44, 3, BEHIND_BG}, {54, 36, 4, 0},
                   {70, 90, 5, BEHIND_BG}, {70, 93, 6, 0}}},
        SceneCase{"sprites_at_left_edge", PLAIN | SPRITES_ON, 5, 0, 0, 0, {{30, 3, 1, 0}, {60, 1, 2, X_FLIP}}},
        SceneCase{"crowded_line", PLAIN | SPRITES_ON, 0, 0, 0, 0, CrowdedLine()},
        SceneCase{"background_off", TILES_8000 | SPRITES_ON | WINDOW_ON, 0, 0, 7, 0,
                  {{40, 40, 1, 0}, {60, 60, 2, BEHIND_BG | PALETTE_1}}},
        SceneCase{"everything",
                  BG_ON | SPRITES_ON | WINDOW_ON | WINDOW_MAP_9C00 | SPRITES_8X16,
                  123,
                  45,
                  47,
                  60,
                  {{20, 10, 1, 0}, {70, 60, 2, BEHIND_BG}, {90, 120, 3, X_FLIP}, {100, 121, 4, Y_FLIP | PALETTE_1},
                   {150, 30, 5, 0}}}),
    [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

TEST_F(PpuTest, FineScrollHidesTheFirstPixelsOfTheFirstTile)
{
    // Row 0 of tile 1 reads 0,1,2,3,0,1,2,3, and map entry 0 points at it. SCX 3 starts screen x 0
    // at column 3 (colour 3), x 1 at column 4 (colour 0) and x 4 at column 7 (colour 3). x 5 falls
    // on map entry 1, tile 0, which is all colour 0.
    SetTile(0x8010, {"01230123"});
    mmu.WriteByte(0x9800, 1);
    Reg(SCX) = 3;
    LcdOn(PLAIN);
    ppu.Update(LINE);
    EXPECT_EQ(Shade(0, 0), 3);
    EXPECT_EQ(Shade(1, 0), 0);
    EXPECT_EQ(Shade(4, 0), 3);
    EXPECT_EQ(Shade(5, 0), 0);
}

TEST_F(PpuTest, TileNumbersAddressTheSignedAreaWhenLcdcBit4IsClear)
{
    FillTile(0x8800, 1, 2);  // tile 0x80
    FillTile(0x97F0, 1, 3);  // tile 0x7F
    FillTile(0x9000, 1, 1);  // tile 0x00
    // Unsigned tile 0 is colour 0, so reading 0x8000 for map entry 0x00 would show shade 0 instead
    // of 1.
    FillTile(0x8000, 1, 0);  // unsigned tile 0x00
    mmu.WriteByte(0x9800, 0x80);
    mmu.WriteByte(0x9801, 0x7F);
    mmu.WriteByte(0x9802, 0x00);
    LcdOn(BG_ON);
    ppu.Update(LINE);
    EXPECT_EQ(Shade(0, 0), 2);
    EXPECT_EQ(Shade(8, 0), 3);
    EXPECT_EQ(Shade(16, 0), 1);
}

TEST_F(PpuTest, SpriteFlipsPickTheMirroredRowAndColumn)
{
    const std::vector<std::string> arrow = {"30000000", "00000000", "00000000", "00000000",
                                            "00000000", "00000000", "00000000", "00000001"};
    SetTile(0x8020, arrow);                                          // tile 2
    SetTile(0x8030, {"00000000", "00000000", "00000000", "00000000", // tile 3: second half
                     "00000000", "00000000", "00000000", "00000002"});
    SetSprite(0, {16, 8, 2, 0});                      // at (0, 0)
    SetSprite(1, {16, 20, 2, X_FLIP});                // at (12, 0)
    SetSprite(2, {16, 40, 2, Y_FLIP});                // at (32, 0)
    SetSprite(3, {32, 60, 3, Y_FLIP});                // 8x16: tile 2, rows 0-15, flipped
    // All four sprites are 8x16 here, so tiles 2 and 3 together form each one. Sprite 2's Y flip
    // puts tile 2's row 0 at screen row 15. Sprite 3, also flipped, shows tile 3's row 7 at screen
    // row 16, with colour 2 in column 7 (x 59).
    LcdOn(PLAIN | SPRITES_ON | SPRITES_8X16);
    ppu.Update(FRAME);
    EXPECT_EQ(Shade(0, 0), 3);
    EXPECT_EQ(Shade(7, 7), 1);
    EXPECT_EQ(Shade(19, 0), 3);   // X flip: colour 3 in the rightmost column
    EXPECT_EQ(Shade(12, 7), 1);
    EXPECT_EQ(Shade(32, 15), 3);  // Y flip of 8x16: row 0 shows at the bottom
    EXPECT_EQ(Shade(32, 0), 0);
    EXPECT_EQ(Shade(59, 16), 2);  // sprite 3 at y 16: its top row is tile 3's last row
    EXPECT_EQ(Shade(52, 31), 3);
}

TEST_F(PpuTest, TenSpritesPerLineInOamOrder)
{
    FillTile(0x8010, 8, 3);
    SetSprite(0, {16, 0, 1, 0});  // x 0 does not count
    for (int n = 1; n <= 12; ++n) {
        // Sprites 1-12 sit at x 148 down to 16, which is screen x 140 down to 8. Only sprites 1-10
        // are drawn: the first ten in OAM order after the x-0 sprite.
        SetSprite(n, {16, static_cast<uint8_t>(160 - 12 * n), 1, 0});
    }
    LcdOn(PLAIN | SPRITES_ON);
    ppu.Update(LINE);
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Shade(160 - 12 * n - 8, 0), n <= 10 ? 3 : 0);
    }
}

TEST_F(PpuTest, WindowLineCounterAdvancesOnlyOnLinesThatShowedTheWindow)
{
    // Map row r of 0x9C00 uses tile r + 1, filled with colour r, so the shade tells which window
    // tile row was drawn.
    for (int row = 0; row < 4; ++row) {
        FillTile(static_cast<uint16_t>(0x8010 + 16 * row), 8, row);
        mmu.WriteByte(static_cast<uint16_t>(0x9C00 + 32 * row), static_cast<uint8_t>(row + 1));
    }
    Reg(WX) = 7;
    LcdOn(PLAIN | WINDOW_ON | WINDOW_MAP_9C00);
    ppu.Update(10 * LINE);
    Reg(LCDC) &= static_cast<uint8_t>(~WINDOW_ON);
    ppu.Update(10 * LINE);
    Reg(LCDC) |= WINDOW_ON;
    ppu.Update(LINE);
    // Window rows 0-9 on lines 0-9, then row 10 (tile row 1) on line 20.
    EXPECT_EQ(Shade(0, 9), 1);
    EXPECT_EQ(Shade(0, 20), 1);
    ppu.Update(6 * LINE);
    EXPECT_EQ(Shade(0, 26), 2);
}

struct LeftWindowCase {
    uint8_t wx;
    uint8_t scx;
    int first_column;
};

TEST_F(PpuTest, WindowLeftOfX7StartsWithTheHiddenColumnsDropped)
{
    // Every row alike: the window line counter carries over from case to case.
    SetTile(0x8010, std::vector<std::string>(8, "01230123"));
    mmu.WriteByte(0x9C00, 1);
    // Each case gives WX, SCX and the window column expected at screen x 0. The expected shade (x
    // + first_column) % 4 follows from the repeating 0123 row and BGP 0xE4.
    const LeftWindowCase cases[] = {{3, 0, 0}, {3, 5, 4}, {3, 2, 2}, {0, 7, 7}, {6, 6, 1}};
    for (const LeftWindowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "WX " << int(c.wx) << " SCX " << int(c.scx));
        Reg(LCDC) = 0;
        ppu.Update(1);
        Reg(WX) = c.wx;
        Reg(SCX) = c.scx;
        LcdOn(PLAIN | WINDOW_ON | WINDOW_MAP_9C00);
        ppu.Update(LINE);
        for (int x = 0; x + c.first_column < 8; ++x) {
            EXPECT_EQ(Shade(x, 0), (x + c.first_column) % 4) << "x " << x;
        }
    }
}

TEST_F(PpuTest, TransparentSpritePixelShowsShadeZeroWithBackgroundOff)
{
    SetTile(0x8010, {"01010101"});
    Reg(OBP0) = 0xFF;  // colour 0 would be shade 3
    Reg(BGP) = 0xFF;
    SetSprite(0, {16, 8, 1, 0});
    LcdOn(TILES_8000 | SPRITES_ON);
    ppu.Update(LINE);
    // Shade 0 where the sprite's colour is 0, and beyond the sprite, shows that colour 0 is
    // transparent. It also shows that with the background off, nothing goes through BGP 0xFF.
    EXPECT_EQ(Shade(0, 0), 0);
    EXPECT_EQ(Shade(1, 0), 3);
    EXPECT_EQ(Shade(2, 0), 0);
    EXPECT_EQ(Shade(100, 0), 0);
}

TEST_F(PpuTest, SpritesSwitchedOnMidLineAreFetchedFromThen)
{
    FillTile(0x8010, 8, 3);
    SetSprite(0, {16, 16, 1, 0});   // screen x 8-15, passed while sprites are off
    SetSprite(1, {16, 120, 1, 0});  // screen x 112-119
    LcdOn(PLAIN);
    // Sprites come on 60 dots into mode 3, after pixels 0-52 are out. Sprite 0's span, x 8-15, has
    // already passed, yet it is drawn at once over x 53-60, while sprite 1 shows at its own place.
    ppu.Update(80 + 60);  // pixels 0-52 are out
    Reg(LCDC) |= SPRITES_ON;
    ppu.Update(LINE - 80 - 60);
    EXPECT_EQ(Shade(8, 0), 0);
    EXPECT_EQ(Shade(52, 0), 0);
    EXPECT_EQ(Shade(53, 0), 3);  // the passed sprite is fetched at once
    EXPECT_EQ(Shade(60, 0), 3);
    EXPECT_EQ(Shade(61, 0), 0);
    EXPECT_EQ(Shade(112, 0), 3);
    EXPECT_EQ(Shade(119, 0), 3);
    EXPECT_EQ(Shade(120, 0), 0);
}

TEST_F(PpuTest, SpritesLeftUndrawnWhenTheLcdWentOffCountOnTheNextLine)
{
    FillTile(0x8010, 8, 3);
    for (int n = 0; n < 5; ++n) {
        SetSprite(n, {16, 150, 1, 0});  // screen x 142-149
    }
    LcdOn(PLAIN | SPRITES_ON);
    ppu.Update(80 + 20);
    Reg(LCDC) = 0;
    ppu.Update(1);
    for (int n = 0; n < 5; ++n) {
        SetSprite(n, {0, 0, 0, 0});
    }
    const uint8_t new_x[] = {8, 20, 30, 40, 50, 60};
    for (int n = 0; n < 6; ++n) {
        SetSprite(10 + n, {16, new_x[n], 1, 0});
    }
    LcdOn(PLAIN | SPRITES_ON);
    ppu.Update(LINE);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(Shade(new_x[n] - 8, 0), 3) << "x " << int(new_x[n]);
    }
    EXPECT_EQ(Shade(52, 0), 0);  // the eleventh sprite of the line
    // The five leftover sprites still draw at x 142 and take five of the ten places. Only five new
    // sprites fit, so the sixth (screen x 52) is missing.
    EXPECT_EQ(Shade(142, 0), 3);
}

// A sprite chosen for line 100 whose row is fetched after LY was reset (as
// a CPU write does) or after the sprite size shrank reads the row of its own
// tile that the low bits of its line give: never memory before VRAM.
TEST_F(PpuTest, SpriteFetchedForAnotherLineReadsInsideItsTile)
{
    const struct {
        const char* name;
        OamEntry sprite;
        uint8_t lcdc;
        uint8_t changed_ly;
        uint8_t changed_lcdc;
        int shown_row;  // the row of the picture that the sprite's pixels reach
        int shade;      // the shade of the tile row it reads
    } cases[] = {
        // Row 0 - 100 = -100, whose low three bits give row 4.
        {"LY reset", {116, 88, 0, 0}, PLAIN | SPRITES_ON, 0, LCD_ON | PLAIN | SPRITES_ON, 0, 3},
        // Row 15 of a flipped 8x16 sprite is row 7 of an 8x8 one, flipped: row 0.
        {"8x16 to 8x8", {101, 88, 0, Y_FLIP}, PLAIN | SPRITES_ON | SPRITES_8X16, 100, LCD_ON | PLAIN | SPRITES_ON,
         100, 2},
    };
    // Tile 0 has colour 2 in row 0 and colour 3 in row 4, so the shade tells which row was
    // fetched.
    SetTile(0x8000, {"22222222", "00000000", "00000000", "00000000", "33333333", "00000000", "00000000", "00000000"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetSprite(0, c.sprite);
        LcdOn(c.lcdc);
        // This runs 100 lines, then the 80 dots of mode 2 and 20 dots into mode 3.
        ppu.Update(100 * LINE + 80 + 20);  // line 100, mode 3, short of x 80
        ASSERT_EQ(Mode(), 3);
        Reg(LY) = c.changed_ly;
        Reg(LCDC) = c.changed_lcdc;
        ppu.Update(LINE);
        EXPECT_EQ(Shade(80, c.shown_row), c.shade);
        Reg(LCDC) = 0;
        ppu.Update(1);
    }
}

TEST_F(PpuTest, SpriteListKeepsTheTenFirstAndConsumesFromTheFront)
{
    // SpriteList holds ten entries, so the eleventh PushBack (x 90) is dropped. Sort orders by x,
    // so 91 leads. Popping 91 and 92 and pushing 5 and 95 refills the list, both 95s come out, and
    // the list ends empty.
    PPU::SpriteList list;
    for (int n = 0; n < 11; ++n) {
        list.PushBack(Sprite{static_cast<uint8_t>(100 - n), 0, 0, 0, static_cast<uint16_t>(0xFE00 + 4 * n)});
    }
    EXPECT_EQ(list.Size(), 10);
    list.Sort();
    EXPECT_EQ(list.Front().x, 91);
    list.PopFront();
    list.PopFront();
    list.PushBack(Sprite{5, 0, 0, 0, 0xFE80});
    list.PushBack(Sprite{95, 0, 0, 0, 0xFE84});
    EXPECT_EQ(list.Size(), 10);
    list.Sort();
    const int expected[] = {5, 93, 94, 95, 95, 96, 97, 98, 99, 100};
    for (int x : expected) {
        ASSERT_FALSE(list.Empty());
        EXPECT_EQ(list.Front().x, x);
        list.PopFront();
    }
    EXPECT_TRUE(list.Empty());
}

}  // namespace
