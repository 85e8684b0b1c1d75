// Frames per second of the picture unit: a scrolling scene with the window
// and ten 8x16 sprites on each of four bands of lines.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "Emulator.h"
#include "MemoryController.h"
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

// Machine code assembled byte by byte, with relative jumps back to labels.
class Program {
public:
    void Emit(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t byte : bytes) {
            code.push_back(byte);
        }
    }
    size_t Here() const { return code.size(); }
    // "JR cc, label" (or plain JR with opcode 0x18) back to an earlier label.
    void JumpBack(uint8_t opcode, size_t label)
    {
        const int offset = static_cast<int>(label) - static_cast<int>(code.size() + 2);
        Emit({opcode, static_cast<uint8_t>(offset)});
    }

    std::vector<uint8_t> code;
};

// Switches the LCD off, fills VRAM with a pattern (tiles and both maps),
// copies the sprite table to OAM, sets palettes and the window, switches the
// LCD on with everything enabled, then scrolls SCX and SCY once per frame.
std::vector<uint8_t> SceneProgram()
{
    Program program;
    program.Emit({
        0xF3,              // DI
        0x3E, 0x00,        // LD A,0
        0xE0, 0x40,        // LDH (LCDC),A
        0x21, 0x00, 0x80,  // LD HL,0x8000
    });
    const size_t fill = program.Here();
    program.Emit({
        0x7D,        // LD A,L
        0xAC,        // XOR H
        0x22,        // LD (HL+),A
        0x7C,        // LD A,H
        0xFE, 0xA0,  // CP 0xA0
    });
    program.JumpBack(0x20, fill);  // JR NZ
    program.Emit({
        0x21, 0x00, 0xFE,                             // LD HL,0xFE00
        0x11, OAM_TABLE & 0xFF, OAM_TABLE >> 8,       // LD DE,table
        0x0E, 4 * SPRITE_BANDS * SPRITES_PER_BAND,    // LD C,160
    });
    const size_t copy = program.Here();
    program.Emit({
        0x1A,  // LD A,(DE)
        0x13,  // INC DE
        0x22,  // LD (HL+),A
        0x0D,  // DEC C
    });
    program.JumpBack(0x20, copy);  // JR NZ
    program.Emit({
        0x3E, 0xE4, 0xE0, 0x47,  // BGP
        0x3E, 0xD2, 0xE0, 0x48,  // OBP0
        0x3E, 0x1B, 0xE0, 0x49,  // OBP1
        0x3E, 0x28, 0xE0, 0x4A,  // WY 40
        0x3E, 0x57, 0xE0, 0x4B,  // WX 87
        0x3E, SCENE_LCDC, 0xE0, 0x40,  // LCDC
    });
    const size_t main_loop = program.Here();
    program.Emit({0xF0, 0x44, 0xFE, 0x90});  // LDH A,(LY); CP 144
    program.JumpBack(0x20, main_loop);                     // JR NZ
    program.Emit({
        0xF0, 0x43, 0x3C, 0xE0, 0x43,  // SCX += 1
        0xF0, 0x42, 0x3C, 0xE0, 0x42,  // SCY += 1
    });
    const size_t leave_vblank = program.Here();
    program.Emit({0xF0, 0x44, 0xFE, 0x90});  // LDH A,(LY); CP 144
    program.JumpBack(0x28, leave_vblank);                  // JR Z
    program.JumpBack(0x18, main_loop);                     // JR
    return program.code;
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
    for (auto _ : state) {
        machine.emulator->Update();
    }
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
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
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PPUFrameDots)->Unit(benchmark::kMicrosecond);

}  // namespace
