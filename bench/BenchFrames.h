#pragma once

#include <benchmark/benchmark.h>

class Emulator;

// Times one frame per iteration and reports frames per second. Kept out of
// line so that a profiler can measure exactly the timed frames
// (valgrind --tool=callgrind --toggle-collect='TimeFrames*').
void TimeFrames(benchmark::State& state, Emulator& emulator);
// The frames-per-second counter of a benchmark whose iterations are frames.
void CountFrames(benchmark::State& state);
