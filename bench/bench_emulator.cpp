#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchFrames.h"
#include "Emulator.h"
#include "TestMachine.h"
#include "TestPrograms.h"

namespace {

// Adds a running count into every byte of work RAM, page after page, for
// ever: loads, stores, arithmetic, compares and jumps, with the LCD on.
const std::vector<uint8_t> busy_loop = {
    0x21, 0x00, 0xC0, // 0150 LD HL,0xC000
    0x06, 0x00,       // 0153 LD B,0
    0x7E,             // 0155 LOOP: LD A,(HL)
    0x80,             // 0156 ADD A,B
    0x22,             // 0157 LD (HL+),A
    0x04,             // 0158 INC B
    0x7C,             // 0159 LD A,H
    0xFE, 0xD0,       // 015A CP 0xD0
    0x20, 0xF7,       // 015C JR NZ,LOOP
    0x26, 0xC0,       // 015E LD H,0xC0
    0x18, 0xF3,       // 0160 JR LOOP
};

// A program that halts with no interrupt enabled: the frame is all PPU and
// timer work.
const std::vector<uint8_t> halted = {0x76};

// Frames run before timing, so that a program has set itself up (the game
// scene fills VRAM with the LCD off first) and runs as it keeps running.
constexpr int WARM_UP_FRAMES = 30;

void RunFrames(benchmark::State& state, const std::vector<uint8_t>& code)
{
    TestMachine machine;
    if (!machine.Load(RomImage().Code(code))) {
        state.SkipWithError("the ROM did not load");
        return;
    }
    TimeFrames(state, *machine.emulator);
}

void RunProgram(benchmark::State& state, const TestProgram& program)
{
    TestMachine machine;
    if (!LoadTestProgram(machine, program)) {
        state.SkipWithError("the ROM did not load");
        return;
    }
    machine.Frames(WARM_UP_FRAMES);
    TimeFrames(state, *machine.emulator);
}

void BM_FramesBusyCPU(benchmark::State& state)
{
    RunFrames(state, busy_loop);
}

void BM_FramesHaltedCPU(benchmark::State& state)
{
    RunFrames(state, halted);
}

// Busy all frame with the LCD on, with a game's mix of instructions: calls,
// loops over tables in work RAM, 16-bit sums, bit operations, high RAM
// variables, copies from ROM.
void BM_FramesCPUBound(benchmark::State& state)
{
    RunProgram(state, CpuBoundProgram());
}

// A game's frame: halted most of the time, woken by VBlank (OAM DMA from a
// shadow table, scrolling), an LY=LYC split and the timer; sixteen moving
// sprites, six on one line, and the window over the bottom quarter.
void BM_FramesGameScene(benchmark::State& state)
{
    RunProgram(state, GameSceneProgram());
}

}

BENCHMARK(BM_FramesBusyCPU)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesHaltedCPU)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesCPUBound)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesGameScene)->Unit(benchmark::kMicrosecond);
