// The picture side of the PPU: colour settings, the buffer layout, the wide
// background preview and the status printers.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Emulator.h"
#include "MemoryController.h"
#include "PPU.h"
#include "Pixel.h"
#include "PixelFIFO.h"
#include "TestMachine.h"

namespace {

constexpr int LINE = 456;

// Mirrors one buffer pixel's four bytes in buffer order. The defaulted == lets EXPECT_EQ compare
// whole pixels.
struct Bgra {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t alpha;
    bool operator==(const Bgra&) const = default;
};

Bgra BufferPixel(const PPU& ppu, int width, int x, int y)
{
    // y is widened before the multiply, so the index is computed in size_t. Example: width 160,
    // (159, 143) gives (143*160 + 159) * 4 = 92156, the byte checked in
    // PixelsAreBlueGreenRedOpaqueRowByRow.
    const size_t offset = (static_cast<size_t>(y) * width + x) * 4;
    return {ppu.screen_buffer[offset], ppu.screen_buffer[offset + 1], ppu.screen_buffer[offset + 2],
            ppu.screen_buffer[offset + 3]};
}

Bgra Opaque(const rgb_tuple& colour)
{
    return {colour.blue, colour.green, colour.red, 255};
}

Bgra Dimmed(const rgb_tuple& colour)
{
    // Each channel becomes 3*c/4 using integer division. The byte is promoted to int first, so
    // 3*255 = 765 cannot wrap, and the result is 191. Example: 0xD0 = 208 gives 624/4 = 156 =
    // 0x9C.
    return {static_cast<uint8_t>(3 * colour.blue / 4), static_cast<uint8_t>(3 * colour.green / 4),
            static_cast<uint8_t>(3 * colour.red / 4), 255};
}

void ExpectColour(const rgb_tuple& colour, int red, int green, int blue)
{
    EXPECT_EQ(colour.red, red);
    EXPECT_EQ(colour.green, green);
    EXPECT_EQ(colour.blue, blue);
}

TEST(PpuColours, DefaultSettingsGiveTheFourShades)
{
    TestMachine machine;
    const PPU& ppu = *machine.emulator->ppu;
    ExpectColour(ppu.colours[0], 0xE0, 0xF8, 0xD0);
    ExpectColour(ppu.colours[1], 0x88, 0xC0, 0x70);
    ExpectColour(ppu.colours[2], 0x34, 0x68, 0x56);
    ExpectColour(ppu.colours[3], 0x08, 0x18, 0x20);
}

TEST(PpuColours, SettingTextsParseAsHexadecimalPieces)
{
    struct Case {
        const char* text;
        int red;
        int green;
        int blue;
    };
    // The expected values fix these rules. Pieces split on dots and read as hex. A missing or
    // trailing-empty piece leaves 0, and a fourth piece is ignored. 1FF keeps its low byte 0xFF,
    // and an 0x prefix is accepted. Leading space is skipped, -1 wraps to 0xFF, and 7zz stops at
    // the first non-hex digit.
    const Case cases[] = {
        {"E0.F8.D0", 0xE0, 0xF8, 0xD0},   {"E0.F8", 0xE0, 0xF8, 0x00},     {"", 0x00, 0x00, 0x00},
        {"E0.F8.D0.11", 0xE0, 0xF8, 0xD0}, {"1FF.00.00", 0xFF, 0x00, 0x00}, {"0x20.0x40.0x60", 0x20, 0x40, 0x60},
        {" a.-1.7zz", 0x0A, 0xFF, 0x07},   {"10.20.", 0x10, 0x20, 0x00},
    };
    TestMachine machine;
    PPU& ppu = *machine.emulator->ppu;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from zero means a piece the parser leaves untouched also reads 0, so these
        // cases don't show whether absent pieces are written.
        rgb_tuple colour{};
        ppu.InitRGBTuple(colour, c.text);
        ExpectColour(colour, c.red, c.green, c.blue);
    }
}

TEST(PpuColours, MalformedPiecesRaise)
{
    TestMachine machine;
    PPU& ppu = *machine.emulator->ppu;
    rgb_tuple colour{};
    EXPECT_THROW(ppu.InitRGBTuple(colour, "E0..D0"), std::invalid_argument);
    EXPECT_THROW(ppu.InitRGBTuple(colour, "GG.00.00"), std::invalid_argument);
    // An empty piece or a non-hex piece raises invalid_argument. A piece too long to convert
    // raises out_of_range instead.
    EXPECT_THROW(ppu.InitRGBTuple(colour, "FFFFFFFFFFFFFFFFFFFF.00.00"), std::out_of_range);
}

TEST(PpuColours, MalformedSettingStopsTheEmulatorConstruction)
{
    const SettingOverrides malformed = {{"Color2", "ZZ.00.00"}};
    // The exception escapes the TestMachine constructor, so colour settings are parsed while the
    // emulator is built.
    EXPECT_THROW(TestMachine machine(malformed), std::invalid_argument);
}

TEST(PpuColours, CustomSettingsReachTheBuffer)
{
    TestMachine machine(SettingOverrides{{"Color0", "01.02.03"}});
    Emulator& emulator = *machine.emulator;
    // The constructor alone leaves every buffer byte zero, alpha included. InitComponents fills
    // the whole picture with colour 0, so the first and last pixels both read Color0 01.02.03 in
    // blue, green, red order.
    EXPECT_EQ(BufferPixel(*emulator.ppu, 160, 0, 0), (Bgra{0, 0, 0, 0}));
    emulator.InitComponents();
    EXPECT_EQ(BufferPixel(*emulator.ppu, 160, 0, 0), (Bgra{3, 2, 1, 255}));
    EXPECT_EQ(BufferPixel(*emulator.ppu, 160, 159, 143), (Bgra{3, 2, 1, 255}));
}

TEST(PpuPalette, ShadeComesFromTwoPaletteBitsPerColourNumber)
{
    TestMachine machine;
    const PPU& ppu = *machine.emulator->ppu;
    // GetColour returns bits 2n+1 and 2n of the palette. 0xE4 = 11 10 01 00, so colour 2 reads
    // bits 5-4 = 2. For 0x3F, colour 3 reads bits 7-6 = 0. For 0x0C, colour 1 reads bits 3-2 = 3.
    EXPECT_EQ(ppu.GetColour(2, 0xE4), 2);
    EXPECT_EQ(ppu.GetColour(0, 0xFC), 0);
    EXPECT_EQ(ppu.GetColour(3, 0x3F), 0);
    EXPECT_EQ(ppu.GetColour(1, 0x0C), 3);
}

TEST(PpuBuffer, PixelsAreBlueGreenRedOpaqueRowByRow)
{
    TestMachine machine;
    PPU& ppu = *machine.emulator->ppu;
    ASSERT_EQ(ppu.screen_buffer.size(), 160u * 144u * 4u);
    ppu.DrawPixel(159, 143, ppu.colours[0]);
    ppu.DrawPixel(1, 0, ppu.colours[3]);
    // Bytes 92156-92159 are pixel (159, 143), the last one. They hold colour 0 (E0.F8.D0) as D0,
    // F8, E0, then alpha FF.
    EXPECT_EQ(ppu.screen_buffer[92156], 0xD0);
    EXPECT_EQ(ppu.screen_buffer[92157], 0xF8);
    EXPECT_EQ(ppu.screen_buffer[92158], 0xE0);
    EXPECT_EQ(ppu.screen_buffer[92159], 0xFF);
    EXPECT_EQ(BufferPixel(ppu, 160, 1, 0), (Bgra{0x20, 0x18, 0x08, 255}));
    // A pixel never drawn stays all zero, so DrawPixel wrote only its own four bytes.
    EXPECT_EQ(BufferPixel(ppu, 160, 0, 0), (Bgra{0, 0, 0, 0}));
}

TEST(PpuBuffer, DrawingOutsideThePictureChangesNothing)
{
    TestMachine machine;
    PPU& ppu = *machine.emulator->ppu;
    const std::vector<uint8_t> before = ppu.screen_buffer;
    // Both axes are probed past each end, and the whole buffer is compared, so a write anywhere
    // would fail.
    ppu.DrawPixel(-1, 0, ppu.colours[3]);
    ppu.DrawPixel(160, 0, ppu.colours[3]);
    ppu.DrawPixel(0, 144, ppu.colours[3]);
    ppu.DrawPixel(0, -5, ppu.colours[3]);
    EXPECT_EQ(ppu.screen_buffer, before);
}

// ---------------------------------------------------------------- preview

class PreviewTest : public ::testing::Test {
protected:
    // The preview adds a 24-pixel border on each side: 160 + 48 = 208 wide, 144 + 48 = 192 tall.
    static constexpr int WIDTH = 208;

    // Members are initialised in declaration order, and machine is declared before emulator and
    // ppu, so both references bind to a machine that already exists.
    PreviewTest() : machine(SettingOverrides{{"PreviewBackground", "1"}}), emulator(*machine.emulator), ppu(*emulator.ppu)
    {
        emulator.InitComponents();
        MemoryController& mmu = *emulator.mmu;
        // Clearing all of 0x8000-0x9FFF zeroes tile data and both maps. Every map entry then
        // points at tile 0, which is colour 0 throughout.
        for (int address = 0x8000; address < 0xA000; ++address) {
            mmu.WriteByte(static_cast<uint16_t>(address), 0);
        }
        // Tile 1 is colour 3 throughout; map entry (31, 31) of 0x9800 uses it.
        for (int address = 0x8010; address < 0x8020; ++address) {
            mmu.WriteByte(static_cast<uint16_t>(address), 0xFF);
        }
        // 0x9BFF = 0x9800 + 31*32 + 31: 32 entries per map row.
        mmu.WriteByte(0x9BFF, 1);
        Reg(0xFF40) = 0x10;  // LCD off, tiles at 0x8000
        // 0xE4 maps colour n to shade n, so colour 3 shows colours[3].
        Reg(0xFF47) = 0xE4;
    }

    // Writes straight into the register array rather than through WriteByte.
    uint8_t& Reg(uint16_t address) { return emulator.mmu->io_registers[address - 0xFF00]; }

    TestMachine machine;
    Emulator& emulator;
    PPU& ppu;
};

TEST_F(PreviewTest, BufferIsWideAndGamePictureSitsInsideTheBorder)
{
    ASSERT_EQ(ppu.screen_buffer.size(), 208u * 192u * 4u);
    ppu.DrawPixel(0, 0, ppu.colours[3]);
    // Game pixel (0, 0) lands at buffer (24, 24): (24*208 + 24) * 4 = 20064. That byte is the blue
    // of colour 3 (0x20), and 20067 is its alpha.
    EXPECT_EQ(ppu.screen_buffer[20064], 0x20);
    EXPECT_EQ(ppu.screen_buffer[20067], 0xFF);
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 24, 24), Opaque(ppu.colours[3]));
    ppu.DrawPixel(159, 143, ppu.colours[2]);
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 183, 167), Opaque(ppu.colours[2]));
}

TEST_F(PreviewTest, BorderShowsTheDimmedBackgroundInsideABlackFrame)
{
    Reg(0xFF43) = 0;  // SCX
    Reg(0xFF42) = 0;  // SCY
    ppu.DrawPixel(0, 0, ppu.colours[1]);
    ppu.DrawWideBackground();
    // Buffer (0, 0) shows map position (232, 232): tile (29, 29), colour 0.
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 0, 0), Dimmed(ppu.colours[0]));
    // Map tile (31, 31) covers map x and y 248-255: buffer 16-23.
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 16, 16), Dimmed(ppu.colours[3]));
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 22, 22), Dimmed(ppu.colours[3]));
    // Buffer x 15 is map x 247, inside tile 30, which is colour 0.
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 15, 16), Dimmed(ppu.colours[0]));
    // The frame is a one-pixel black ring just outside the game picture, which spans 24-183 by
    // 24-167.
    for (const auto& [x, y] : {std::pair{23, 23}, {184, 23}, {23, 168}, {184, 168}, {100, 23}, {23, 100}}) {
        EXPECT_EQ(BufferPixel(ppu, WIDTH, x, y), (Bgra{0, 0, 0, 255})) << x << "," << y;
    }
    // Pixels beside the frame's ends still show background: (22, 23) is map (254, 255), inside
    // tile (31, 31).
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 22, 23), Dimmed(ppu.colours[3]));
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 185, 100), Dimmed(ppu.colours[0]));
    // The game pixel drawn before the preview survives DrawWideBackground.
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 24, 24), Opaque(ppu.colours[1]));
}

TEST_F(PreviewTest, BorderFollowsTheScrollRegisters)
{
    // Together with the zero-scroll case, buffer x equals map x - SCX + 24, modulo 256. So SCX 24
    // puts map x 0 at buffer x 0, and SCY 32 puts map y 8 at buffer y 0.
    Reg(0xFF43) = 24;  // SCX: buffer x 0 shows map x 0
    Reg(0xFF42) = 32;  // SCY: buffer y 0 shows map y 8
    // 0x9820 is row 1, column 0: map pixels x 0-7, y 8-15, which land at buffer 0-7 on both axes.
    emulator.mmu->WriteByte(0x9820, 1);  // map tile (0, 1)
    ppu.DrawWideBackground();
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 0, 0), Dimmed(ppu.colours[3]));
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 7, 7), Dimmed(ppu.colours[3]));
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 8, 0), Dimmed(ppu.colours[0]));
}

TEST_F(PreviewTest, VBlankEntryRedrawsTheBorderAndLcdOffClearsIt)
{
    ppu.Update(1);
    // 0x91 turns the LCD on with tiles at 0x8000 and background enabled. 144 whole lines then
    // bring the PPU to vertical blank, where the border is expected to be redrawn.
    Reg(0xFF40) = 0x91;
    ppu.Update(144 * LINE);
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 0, 0), Dimmed(ppu.colours[0]));
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 16, 16), Dimmed(ppu.colours[3]));
    Reg(0xFF40) = 0x00;
    ppu.Update(1);
    // With the LCD off again, the border, frame included, reads opaque colour 0.
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 16, 16), Opaque(ppu.colours[0]));
    EXPECT_EQ(BufferPixel(ppu, WIDTH, 23, 23), Opaque(ppu.colours[0]));
}

TEST(PpuPreview, DimmingTakesThreeQuartersRoundedDown)
{
    TestMachine machine(SettingOverrides{{"PreviewBackground", "1"}, {"Color0", "E0.F8.D0"}, {"Color3", "08.01.FF"}});
    const PPU& ppu = *machine.emulator->ppu;
    // Color0 gives blue 208 -> 0x9C, green 248 -> 0xBA, red 224 -> 0xA8.
    EXPECT_EQ(Dimmed(ppu.colours[0]), (Bgra{0x9C, 0xBA, 0xA8, 255}));
    // The helper above states the rule; the preview must write the same.
    Emulator& emulator = *machine.emulator;
    emulator.InitComponents();
    for (int address = 0x8000; address < 0xA000; ++address) {
        // Filling all of VRAM with 0xFF makes every map entry tile 255 and every tile colour 3.
        // The result therefore holds whichever map and tile addressing LCDC selects.
        emulator.mmu->WriteByte(static_cast<uint16_t>(address), 0xFF);
    }
    emulator.mmu->io_registers[0x47] = 0xE4;
    emulator.ppu->DrawWideBackground();
    // Color3 08.01.FF dims to blue 765/4 = 0xBF, green 3/4 = 0, red 24/4 = 6. (5, 5) lies in the
    // border.
    EXPECT_EQ(BufferPixel(*emulator.ppu, 208, 5, 5), (Bgra{0xBF, 0x00, 0x06, 255}));
}

// ---------------------------------------------------------------- printers

TEST(PpuPrinters, PaletteDumpListsTheFourShades)
{
    TestMachine machine;
    testing::internal::CaptureStdout();
    // The dump lists the 2-bit fields from low to high: 0xFC = 11 11 11 00.
    machine.emulator->ppu->PrintPalette(0xFC);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Info for palette $00FC:\nBit 1-0 - 0\nBit 3-2 - 3\nBit 5-4 - 3\nBit 7-6 - 3\n\n");
}

TEST(PpuPrinters, StatusDumpAfterReset)
{
    TestMachine machine;
    Emulator& emulator = *machine.emulator;
    emulator.ResetComponents();
    // Offsets from 0xFF00: 0x4B is WX, 0x4A is WY, 0x43 is SCX and 0x45 is LYC, as the printed
    // lines confirm.
    emulator.mmu->io_registers[0x4B] = 7;
    emulator.mmu->io_registers[0x4A] = 16;
    emulator.mmu->io_registers[0x43] = 200;
    emulator.mmu->io_registers[0x45] = 9;
    testing::internal::CaptureStdout();
    emulator.ppu->Debug_PrintStatus();
    const std::string expected =
        "*PPU STATUS*\n"
        "LCDC=10010001b\n"
        "LCDEnable=1 WindowEnable=0 SpriteEnable=0 BGAndWindowEnable=1\n"
        "STAT=10000101b\n"
        "WX=7 WY=16\n"
        "SCX=200 SCY=0\n"
        "LY=0 LYC=9\n"
        "\n"
        "Info for palette $00FC:\nBit 1-0 - 0\nBit 3-2 - 3\nBit 5-4 - 3\nBit 7-6 - 3\n\n"
        "Info for palette $00FF:\nBit 1-0 - 3\nBit 3-2 - 3\nBit 5-4 - 3\nBit 7-6 - 3\n\n"
        "Info for palette $00FF:\nBit 1-0 - 3\nBit 3-2 - 3\nBit 5-4 - 3\nBit 7-6 - 3\n\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// ---------------------------------------------------------------- FIFO

TEST(PixelFifo, RingKeepsOrderAcrossTheWrap)
{
    PixelFIFO fifo;
    EXPECT_TRUE(fifo.IsEmpty());
    for (int round = 0; round < 3; ++round) {
        for (uint8_t shade = 0; shade < 5; ++shade) {
            fifo.Push(Pixel{shade, false, true, false});
        }
        EXPECT_EQ(fifo.Size(), 5);
        // Indexing counts from the front, so [4] is the last pixel pushed.
        EXPECT_EQ(fifo[4].shade, 4);
        // operator[] gives a writable reference. After one Pop, the same pixel sits at index 0,
        // since indices follow the front.
        fifo[1].colour_zero = true;
        EXPECT_EQ(fifo.Pop().shade, 0);
        EXPECT_TRUE(fifo[0].colour_zero);
        for (uint8_t shade = 1; shade < 5; ++shade) {
            EXPECT_EQ(fifo.Pop().shade, shade);
        }
        EXPECT_TRUE(fifo.IsEmpty());
    }
    fifo.Push(Pixel{2, false, false, false});
    // Clear empties the ring even when it holds pixels.
    fifo.Clear();
    EXPECT_EQ(fifo.Size(), 0);
}

}  // namespace
