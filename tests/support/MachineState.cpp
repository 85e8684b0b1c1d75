/*
 * Takes a snapshot of an emulator for comparison and reports the first field in which two
 * snapshots differ. Capture reads CPU latches through the test access, memories byte by byte
 * through the memory controller, and PPU fields directly. FirstDifference feeds every field, in a
 * fixed order, to a Comparison that records only the first mismatch. Every Comparison call after
 * that returns at once, so the order of calls decides which difference is reported.
 */
#include "MachineState.h"

#include <fmt/core.h>

#include "CPU.h"
#include "CPUTestAccess.h"
#include "CartridgeMBC1ROM.h"
#include "Emulator.h"
#include "InterruptManager.h"
#include "JoyPad.h"
#include "MemoryController.h"
#include "MemoryMap.h"
#include "PPU.h"
#include "Timer.h"

using namespace memory_map;

namespace {

constexpr int REGISTER_BLOCK_SIZE = 10;
// Index i here must name the byte CPUTestAccess::Byte returns for i, because Capture and
// FirstDifference both walk 0..9 in step.
const char* const REGISTER_NAMES[REGISTER_BLOCK_SIZE] = {"C", "B", "E", "D", "L", "H", "F", "A", "SP low", "SP high"};
const char* const SPRITE_FIELDS[5] = {"x", "y", "tile", "flags", "OAM address"};
// Capture pushes exactly these five values per sprite, so line_sprites holds five ints for each
// sprite.
constexpr int SPRITE_FIELD_COUNT = 5;

// Goes through ReadByte, so whatever the controller maps at each address is what gets read; start
// + i is cast to 16 bits and wraps past 0xFFFF.
std::vector<uint8_t> ReadArea(const MemoryController& mmu, uint16_t start, int size)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i) {
        bytes[static_cast<size_t>(i)] = mmu.ReadByte(static_cast<uint16_t>(start + i));
    }
    return bytes;
}

// Walks the fields of two states in order and keeps the first difference.
class Comparison {
public:
    // Shown must have an overload for T; int32_t fields such as cycles use the int one.
    template <typename T>
    void Value(const std::string& name, const T& first, const T& second)
    {
        if (found.empty() && first != second) {
            found = fmt::format("{}: {} / {}", name, Shown(first), Shown(second));
        }
    }

    // Byte by byte, named by address.
    void Bytes(const std::string& name, uint32_t start, const std::vector<uint8_t>& first,
               const std::vector<uint8_t>& second)
    {
        // Equal vectors and an earlier difference both end here, so a byte loop runs only on the
        // first mismatching area.
        if (!found.empty() || first == second) {
            return;
        }
        if (first.size() != second.size()) {
            found = fmt::format("{} size: {} / {}", name, first.size(), second.size());
            return;
        }
        for (size_t i = 0; i < first.size(); ++i) {
            if (first[i] != second[i]) {
                // The address is start plus the index: WRAM starts at 0xC000, so index 0x12 prints
                // "WRAM 0xC012: …".
                found = fmt::format("{} 0x{:04X}: 0x{:02X} / 0x{:02X}", name, start + i, first[i], second[i]);
                return;
            }
        }
    }

    void Screen(const std::vector<uint8_t>& first, const std::vector<uint8_t>& second, int width)
    {
        if (!found.empty() || first == second) {
            return;
        }
        // A width of zero or less would divide by zero below, so such buffers are reported as
        // plain bytes from address 0.
        if (first.size() != second.size() || width <= 0) {
            Bytes("screen buffer", 0, first, second);
            return;
        }
        for (size_t i = 0; i < first.size(); ++i) {
            if (first[i] != second[i]) {
                // Four bytes per pixel: with width 160, byte 1285 is pixel 321, reported as (1, 2)
                // byte 1.
                const size_t pixel = i / 4;
                found = fmt::format("screen pixel ({}, {}) byte {}: 0x{:02X} / 0x{:02X}", pixel % width,
                                    pixel / width, i % 4, first[i], second[i]);
                return;
            }
        }
    }

    void Sprites(const std::vector<int>& first, const std::vector<int>& second)
    {
        if (!found.empty() || first == second) {
            return;
        }
        if (first.size() != second.size()) {
            // Differing lengths are reported as sprite counts, the length divided by five.
            found = fmt::format("line sprites: {} / {}", first.size() / SPRITE_FIELD_COUNT,
                                second.size() / SPRITE_FIELD_COUNT);
            return;
        }
        for (size_t i = 0; i < first.size(); ++i) {
            if (first[i] != second[i]) {
                // Byte 7, for instance, names sprite 1 and its field "tile"; found is still empty
                // here, so Value records it.
                Value(fmt::format("line sprite {} {}", i / SPRITE_FIELD_COUNT, SPRITE_FIELDS[i % SPRITE_FIELD_COUNT]),
                      first[i], second[i]);
                return;
            }
        }
    }

    std::string found;

private:
    static std::string Shown(bool value) { return value ? "true" : "false"; }
    static std::string Shown(uint8_t value) { return fmt::format("0x{:02X}", value); }
    static std::string Shown(uint16_t value) { return fmt::format("0x{:04X}", value); }
    static std::string Shown(int value) { return fmt::format("{}", value); }
};

}

MachineState MachineState::Capture(Emulator& emulator)
{
    MachineState state;
    CPU& cpu = *emulator.cpu;
    for (int i = 0; i < REGISTER_BLOCK_SIZE; ++i) {
        state.registers[static_cast<size_t>(i)] = CPUTestAccess::Byte(cpu, i);
    }
    state.pc = CPUTestAccess::PC(cpu);
    // IME is read from the interrupt manager, not from the CPU.
    state.ime = emulator.interrupt_manager->GetIME();
    state.ei_delay = CPUTestAccess::EIDelay(cpu);
    state.halted = CPUTestAccess::Halted(cpu);
    state.halt_bug = CPUTestAccess::HaltBug(cpu);

    state.cycles = emulator.cycles;
    state.last_frame_cycles = emulator.last_frame_cycles;
    state.divider = emulator.timer->divider;

    const MemoryController& mmu = *emulator.mmu;
    state.vram = ReadArea(mmu, VRAM_START, VRAM_SIZE);
    // Covers work RAM up to the echo area; the echo itself is not read.
    state.wram = ReadArea(mmu, WRAM_START, ECHO_START - WRAM_START);
    state.oam = ReadArea(mmu, OAM_START, OAM_SIZE);
    state.hram = ReadArea(mmu, HRAM_START, HRAM_SIZE);
    // Copied from the controller's array directly rather than through ReadByte, unlike the
    // memories above.
    state.io_registers.assign(mmu.io_registers.begin(), mmu.io_registers.end());
    state.ie = mmu.ie_register;
    state.p1 = emulator.joypad->ReadP1();

    // Without a cartridge the bank numbers stay -1 and cartridge_ram stays empty; another
    // controller type leaves the banks at -1 but still fills the RAM window.
    if (const Cartridge* cartridge = mmu.GetCartridge()) {
        if (auto* mbc1 = dynamic_cast<CartridgeMBC1ROM*>(cartridge->rom.get())) {
            state.rom_bank_low = mbc1->CalcZeroBankNumber();
            state.rom_bank_high = mbc1->CalcHighBankNumber();
        }
        state.cartridge_ram = ReadArea(mmu, EXTERNAL_RAM_START, WRAM_START - EXTERNAL_RAM_START);
    }

    const PPU& ppu = *emulator.ppu;
    state.dot = ppu.dot;
    state.pixel_x = ppu.pixel_x;
    state.window_line = ppu.window_line;
    state.window_y_reached = ppu.window_y_reached;
    state.fetching_window = ppu.fetcher->FetchingWindowPixels();
    state.lcd_was_off = ppu.lcd_was_off;
    // Walks a local list built from the PPU's, because PopFront consumes it and the PPU is only
    // reached as const.
    for (PPU::SpriteList left = ppu.line_sprites; !left.Empty(); left.PopFront()) {
        const Sprite& sprite = left.Front();
        state.line_sprites.insert(state.line_sprites.end(),
                                  {sprite.x, sprite.y, sprite.tile, sprite.flags, sprite.oam_address});
    }
    state.screen_width = emulator.screen_width;
    state.screen = ppu.screen_buffer;
    return state;
}

// Cheap scalars come before the bulk memories and the screen comes last, so a register mismatch is
// reported before the memory it caused to differ.
std::string MachineState::FirstDifference(const MachineState& other) const
{
    Comparison compare;
    for (int i = 0; i < REGISTER_BLOCK_SIZE; ++i) {
        compare.Value(std::string("register ") + REGISTER_NAMES[i], registers[static_cast<size_t>(i)],
                      other.registers[static_cast<size_t>(i)]);
    }
    compare.Value("PC", pc, other.pc);
    compare.Value("IME", ime, other.ime);
    compare.Value("EI delay", ei_delay, other.ei_delay);
    compare.Value("halted", halted, other.halted);
    compare.Value("halt bug", halt_bug, other.halt_bug);
    compare.Value("T-cycles", cycles, other.cycles);
    compare.Value("last frame end", last_frame_cycles, other.last_frame_cycles);
    compare.Value("divider", divider, other.divider);
    compare.Bytes("I/O", IO_START, io_registers, other.io_registers);
    compare.Value("IE", ie, other.ie);
    compare.Value("P1 as read", p1, other.p1);
    compare.Value("PPU dot", dot, other.dot);
    compare.Value("PPU pixel x", pixel_x, other.pixel_x);
    compare.Value("PPU window line", window_line, other.window_line);
    compare.Value("PPU window y reached", window_y_reached, other.window_y_reached);
    compare.Value("PPU fetching window", fetching_window, other.fetching_window);
    compare.Value("PPU LCD was off", lcd_was_off, other.lcd_was_off);
    compare.Sprites(line_sprites, other.line_sprites);
    compare.Bytes("VRAM", VRAM_START, vram, other.vram);
    compare.Bytes("WRAM", WRAM_START, wram, other.wram);
    compare.Bytes("OAM", OAM_START, oam, other.oam);
    compare.Bytes("HRAM", HRAM_START, hram, other.hram);
    compare.Value("MBC1 bank at 0x0000", rom_bank_low, other.rom_bank_low);
    compare.Value("MBC1 bank at 0x4000", rom_bank_high, other.rom_bank_high);
    compare.Bytes("cartridge RAM", EXTERNAL_RAM_START, cartridge_ram, other.cartridge_ram);
    // Checked before the screen: Screen runs only when nothing differed so far, so both states
    // share the width it divides by.
    compare.Value("screen width", screen_width, other.screen_width);
    compare.Screen(screen, other.screen, screen_width);
    return compare.found;
}

// Prints only PC and clock, so a failing equality does not dump whole memories.
void PrintTo(const MachineState& state, std::ostream* out)
{
    *out << fmt::format("machine state at PC 0x{:04X}, T-cycle {}", state.pc, state.cycles);
}
