// Frames per second of the picture unit: a scrolling scene with the window
// and ten 8x16 sprites on each of four bands of lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchFrames.h"
#include "CodeBuilder.h"
#include "Emulator.h"
#include "PPU.h"
#include "RomImage.h"
#include "TestMachine.h"

namespace {

constexpr uint16_t OAM_TABLE = 0x0400;
constexpr int SPRITE_BANDS = 4;
constexpr int SPRITES_PER_BAND = 10;
// LCD on, window map 0x9C00, window on, tiles at 0x8000, background map
// 0x9800, 8x16 sprites, sprites on, background on.
constexpr uint8_t SCENE_LCDC = 0xE7;

// OAM contents: four bands of ten 8x16 sprites, every sprite of a band on
// the same 16 lines, with mixed flips, palettes and priorities.
std::vector<uint8_t> SpriteTable()
{
    std::vector<uint8_t> table;
    for (int band = 0; band < SPRITE_BANDS; ++band) {
        for (int i = 0; i < SPRITES_PER_BAND; ++i) {
            const int y = 16 + 36 * band;
            const int x = 8 + 15 * i + band;
            const int tile = 2 * (band * SPRITES_PER_BAND + i);
            const int flags = ((i & 1) << 5) | ((i & 2) << 5) | ((i & 4) << 2) | ((i == 9) << 7);
            table.insert(table.end(), {static_cast<uint8_t>(y), static_cast<uint8_t>(x),
                                       static_cast<uint8_t>(tile), static_cast<uint8_t>(flags)});
        }
    }
    return table;
}

// Switches the LCD off, fills VRAM with a pattern (tiles and both maps),
// copies the sprite table to OAM, sets palettes and the window, switches the
// LCD on with everything enabled, then scrolls SCX and SCY once per frame.
std::vector<uint8_t> SceneProgram()
{
    CodeBuilder code;
    code.Op({0xF3})                  // DI
        .Op({0x3E, 0x00})            // LD A,0
        .Op({0xE0, io::LCDC})        // LDH (LCDC),A
        .Op({0x21, 0x00, 0x80})      // LD HL,0x8000
        .Label("fill")
        .Op({0x7D})                  // LD A,L
        .Op({0xAC})                  // XOR H
        .Op({0x22})                  // LD (HL+),A
        .Op({0x7C})                  // LD A,H
        .Op({0xFE, 0xA0})            // CP 0xA0
        .Relative(0x20, "fill")      // JR NZ,fill
        .Op({0x21, 0x00, 0xFE})                        // LD HL,0xFE00
        .Op({0x11, OAM_TABLE & 0xFF, OAM_TABLE >> 8})  // LD DE,table
        .Op({0x0E, 4 * SPRITE_BANDS * SPRITES_PER_BAND})  // LD C,160
        .Label("copy")
        .Op({0x1A})                  // LD A,(DE)
        .Op({0x13})                  // INC DE
        .Op({0x22})                  // LD (HL+),A
        .Op({0x0D})                  // DEC C
        .Relative(0x20, "copy")      // JR NZ,copy
        .Op({0x3E, 0xE4, 0xE0, io::BGP})        // BGP
        .Op({0x3E, 0xD2, 0xE0, io::OBP0})       // OBP0
        .Op({0x3E, 0x1B, 0xE0, io::OBP1})       // OBP1
        .Op({0x3E, 0x28, 0xE0, io::WY})         // WY 40
        .Op({0x3E, 0x57, 0xE0, io::WX})         // WX 87
        .Op({0x3E, SCENE_LCDC, 0xE0, io::LCDC})  // LCDC
        .Label("main_loop")
        .Op({0xF0, io::LY, 0xFE, 0x90})         // LDH A,(LY); CP 144
        .Relative(0x20, "main_loop")            // JR NZ,main_loop
        .Op({0xF0, io::SCX, 0x3C, 0xE0, io::SCX})  // SCX += 1
        .Op({0xF0, io::SCY, 0x3C, 0xE0, io::SCY})  // SCY += 1
        .Label("leave_vblank")
        .Op({0xF0, io::LY, 0xFE, 0x90})         // LDH A,(LY); CP 144
        .Relative(0x28, "leave_vblank")         // JR Z,leave_vblank
        .Relative(0x18, "main_loop");           // JR main_loop
    return code.Build();
}

void LoadScene(TestMachine& machine)
{
    RomImage rom;
    rom.Code(SceneProgram()).Place(OAM_TABLE, SpriteTable());
    machine.Load(rom);
    // Filling VRAM takes a few frames; the scene is ready once the LCD is on.
    for (int frame = 0; frame < 60 && *machine.emulator->ppu->reg_lcdc != SCENE_LCDC; ++frame) {
        machine.Frames(1);
    }
    machine.Frames(2);
}

// The whole machine running the scene: CPU, memory map, timer and PPU.
void BM_SceneFrames(benchmark::State& state)
{
    TestMachine machine;
    LoadScene(machine);
    TimeFrames(state, *machine.emulator);
}
BENCHMARK(BM_SceneFrames)->Unit(benchmark::kMicrosecond);

// The PPU alone, stepped like the frame loop steps it (4 to 24 dots at a
// time), over the same scene.
void BM_PPUFrameDots(benchmark::State& state)
{
    TestMachine machine;
    LoadScene(machine);
    PPU& ppu = *machine.emulator->ppu;
    static constexpr int STEP_DOTS[] = {8, 12, 4, 16, 8, 12, 24, 8};
    for (auto _ : state) {
        int dots = 0;
        for (int i = 0; dots < Emulator::FRAME_CYCLES; i = (i + 1) % 8) {
            ppu.Update(STEP_DOTS[i]);
            dots += STEP_DOTS[i];
        }
    }
    CountFrames(state);
}
BENCHMARK(BM_PPUFrameDots)->Unit(benchmark::kMicrosecond);

}  // namespace
