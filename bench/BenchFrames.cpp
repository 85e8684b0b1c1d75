/*
 * Each timed iteration runs one emulator Update, and the iteration count is reported as frames per
 * second.
 */
#include "BenchFrames.h"

#include "Emulator.h"

void TimeFrames(benchmark::State& state, Emulator& emulator)
{
    for (auto _ : state) {
        emulator.Update();
    }
    CountFrames(state);
}

void CountFrames(benchmark::State& state)
{
    // kIsRate divides the iteration count by the elapsed time, giving frames per second.
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
