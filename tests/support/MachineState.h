#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

class Emulator;

// Everything about a machine that a program, the screen or the debug output
// can show, taken at one moment: for comparing two runs of the same program
// (two ways of scheduling the units must leave equal states at every frame
// end). Memories are read through the memory map without the PPU's gates.
//
// Not covered, being out of reach of the tests without changes to the
// classes: the PixelFetcher's pipeline (its FIFOs and fetch steps), the
// timer's TIMA accumulator and period, the interrupt manager's HALT mode,
// the joypad's button state (P1 as read is covered), whether the boot ROM is
// mapped, and the MBC1 registers and RAM beyond what the bank numbers and
// the 0xA000-0xBFFF window show.
struct MachineState {
    // CPU: the register block C, B, E, D, L, H, F, A, SP low, SP high.
    std::array<uint8_t, 10> registers{};
    uint16_t pc = 0;
    bool ime = false;
    int ei_delay = 0;
    bool halted = false;
    bool halt_bug = false;

    int32_t cycles = 0;
    int32_t last_frame_cycles = 0;
    uint16_t divider = 0;

    std::vector<uint8_t> vram;
    std::vector<uint8_t> wram;
    std::vector<uint8_t> oam;
    std::vector<uint8_t> hram;
    std::vector<uint8_t> io_registers;
    uint8_t ie = 0;
    uint8_t p1 = 0;

    // MBC1 bank numbers at 0x0000 and 0x4000 (-1 for other controllers) and
    // the cartridge RAM window as the CPU reads it.
    int rom_bank_low = -1;
    int rom_bank_high = -1;
    std::vector<uint8_t> cartridge_ram;

    // PPU: the mode and LY are in io_registers (STAT, LY).
    int dot = 0;
    int pixel_x = 0;
    int window_line = 0;
    bool window_y_reached = false;
    bool fetching_window = false;
    bool lcd_was_off = false;
    // The sprites left for the line: x, y, tile, flags, OAM address each.
    std::vector<int> line_sprites;
    int screen_width = 0;
    std::vector<uint8_t> screen;

    static MachineState Capture(Emulator& emulator);

    bool operator==(const MachineState& other) const = default;
    // "" when the states are equal, else the first field that differs with
    // both values, such as "WRAM 0xC012: 0x00 / 0x5A".
    std::string FirstDifference(const MachineState& other) const;
};

// A short form for test failure messages: the program counter and clock.
void PrintTo(const MachineState& state, std::ostream* out);
