#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CodeBuilder.h"
#include "RomImage.h"

class Emulator;
class TestMachine;

// A Game Boy program built in memory for tests and benchmarks: its ROM image
// and the addresses of its labels and variables by name.
struct TestProgram {
    std::string name;
    RomImage rom;
    std::map<std::string, uint16_t> symbols;
    // Meant to end a frame early on a fault (an undefined opcode): a run of
    // any other program that stops is a failure.
    bool ends_by_fault = false;

    // Raises std::out_of_range for a name the program does not have.
    uint16_t Symbol(const std::string& symbol) const;
};

// The program's name, for test failure messages.
void PrintTo(const TestProgram& program, std::ostream* out);

// Each program exercises one area of the machine; the comment says what it
// does and which of its variables show it. They run for ever (but for the
// one that ends on an undefined opcode) and touch no cartridge RAM.

// Busy all frame with the LCD on: moves sixteen objects through a table,
// sums and scrambles another, copies ROM into work RAM, through calls,
// 8- and 16-bit arithmetic, loads and stores in work and high RAM.
// "passes" counts the rounds of the main loop.
TestProgram CpuBoundProgram();
// A game's frame: halted until VBlank, which runs OAM DMA from a shadow
// table in work RAM through a routine in high RAM and sets the scroll; an
// LY=LYC interrupt at line 56 scrolls the lower part faster; a timer
// interrupt ticks "music_ticks". Sixteen 8x8 sprites, six of them on one
// line, move each frame; the window (shade 3) covers lines 112 to 143.
// Sprites show in shade 3 and the background in shades 0 to 2.
TestProgram GameSceneProgram();
// HALT and the timer interrupt (256 T-cycles apart): halted with IME on the
// handler counts "serviced"; halted with IME off the CPU wakes without
// service and counts "woken"; HALT with IME off and the interrupt already
// pending does not halt and the instruction after it runs twice, which
// leaves 2 in "replayed".
TestProgram HaltTimerProgram();
// Halted in a loop, woken by the LCD interrupts: VBlank counts "vblanks"
// and rotates the STAT source each frame among HBlank, OAM search and
// VBlank, always with LY=LYC (LYC moves on by 37 lines each frame). The STAT
// handler counts by the mode it sees ("stat_mode0" to "stat_mode3"; an
// entry for the OAM search may see mode 3 already) and counts entries with
// the LY=LYC flag set in "lyc_hits".
TestProgram HaltLcdProgram();
// On each visible line, after a delay that grows with LY & 15, writes BGP
// (0xE4 on even lines, 0xCC on odd ones: background colours show as shades
// 1 and 2 under the one and 3 and 0 under the other) and one of SCX, SCY,
// WX or the window switch, so the writes land in mode 2, mode 3 and HBlank.
// Lines whose write lands in mode 3 show both pairs of shades.
TestProgram MidlineWritesProgram();
// OAM DMA through a routine in high RAM, at VBlank and at line 72, from a
// rotation of three sources: two tables in work RAM (0xC000, 0xC100) and
// one in ROM (0x4000). "dma_started" is the routine's address right after
// the DMA write. Sprites are tile 1, solid shade 3, on a shade 0 background.
TestProgram OamDmaProgram();
// The window (solid shade 3, background shade 0) from WY 40 at WX 87 (x 80
// on), switched off at line 90 and on again at line 110 by LY=LYC
// interrupts, moved to WX 47 (x 40 on) at line 125; VBlank restores it.
TestProgram WindowProgram();
// Still sprites on a shade 0 background, 8x8 above line 96 and 8x16 from
// there on (the LY=LYC handler switches, VBlank switches back): twelve solid
// shade 1 sprites on lines 16-23 at x = 12 i, of which the first ten show;
// a sprite behind the background at (40, 48) where the background tile is
// shade 3 on its left half; an X-flipped left-column tile at (60, 48), a
// Y-flipped top-row tile at (80, 48); an 8x16 sprite at (100, 100), shade 1
// above and 2 below; at (120, 48) a shade 1 sprite overlapping a shade 2
// one at (124, 48), the lower x drawn over the other.
TestProgram SpritesProgram();
// Waits for VBlank, then for line 50, switches the LCD off ("lcd_is_off"),
// keeps LY and STAT as read while off in "off_ly" and "off_stat", waits,
// switches it on and counts "toggles". The background is shade 3.
TestProgram LcdOffOnProgram();
// Counts VBlanks ("vblanks") while halted; after the third, at line 70,
// runs the undefined opcode 0xD3, which ends the frame; "after_undefined"
// is the address after it.
TestProgram UndefinedOpcodeProgram();
// Writes a new value to VRAM 0x9FF0 and OAM 0xFE9C, reads both back and
// records a byte per sample in a ring at 0xC000-0xCFFF: bits 0-1 the mode
// STAT showed just before, bit 2 set when the VRAM value stuck, bit 3 when
// the OAM value stuck. The sample count is in "samples" (16 bits, the high
// byte in "samples_high").
TestProgram VramOamGatesProgram();
// Reads DIV and TIMA in pairs into a ring at 0xC000-0xCFFF after growing
// delays; resets DIV after every 32nd sample (so samples 32, 64, ... read
// DIV right after a reset), moves TAC through its four clocks every 64
// samples, halts until the timer interrupt every 16 ("timer_interrupts"
// counts them). The sample count is in "samples" (16 bits, as above).
TestProgram TimerReadsProgram();

// All of the above.
std::vector<TestProgram> FixturePrograms();

// The first interrupt vector; interrupt n jumps to INTERRUPT_VECTORS + 8 n.
constexpr uint16_t INTERRUPT_VECTORS = 0x0040;

// The opening of every program: interrupts off and the stack near the top of
// work RAM (0xDFF0), above the tables and rings the programs keep from 0xC000.
void Begin(CodeBuilder& code);
// A new program: the entry point jumps to "start" at RomImage::CODE_START,
// and each interrupt number given jumps to the handler label given with it.
CodeBuilder NewProgram(std::initializer_list<std::pair<int, const char*>> handlers = {});
// The program's ROM image and symbols.
TestProgram Finish(const std::string& name, const CodeBuilder& code);

// Seeds the power-on contents of RAM (which come from rand()) so that runs
// are repeatable, then loads the program as the front-end loads a ROM.
bool LoadTestProgram(TestMachine& machine, const TestProgram& program);
// Runs one frame. Returns false when an undefined opcode ended it early; the
// machine is then as the fault left it.
bool RunFrame(Emulator& emulator);
