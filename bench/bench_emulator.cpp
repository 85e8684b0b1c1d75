#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "Emulator.h"
#include "TestMachine.h"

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

void RunFrames(benchmark::State& state, const std::vector<uint8_t>& code)
{
    TestMachine machine;
    if (!machine.Load(RomImage().Code(code))) {
        state.SkipWithError("the ROM did not load");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        machine.emulator->Update();
        ++frames;
    }
    state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_FramesBusyCPU(benchmark::State& state)
{
    RunFrames(state, busy_loop);
}

void BM_FramesHaltedCPU(benchmark::State& state)
{
    RunFrames(state, halted);
}

}

BENCHMARK(BM_FramesBusyCPU)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesHaltedCPU)->Unit(benchmark::kMicrosecond);
