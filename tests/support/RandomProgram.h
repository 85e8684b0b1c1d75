#pragma once

#include <cstdint>
#include <vector>

#include "TestPrograms.h"

// A random program, the same for the same seed: instructions that cannot
// leave the program (no jumps out of it, a balanced stack, no STOP and no
// undefined opcodes) mixed with reads and writes of the timer, interrupt and
// LCD registers, OAM DMA, VRAM and OAM accesses, EI and DI, HALT woken by the
// timer, calls and short loops, so that it meets the PPU and the timer at
// many points. Its body ("body") repeats for ever. Each interrupt has a
// handler that copies an I/O register to high RAM 0xFFC0 + its number.
TestProgram RandomProgram(uint32_t seed);

// The fixture programs (FixturePrograms), then the random programs of the
// seeds 1 to `seeds`.
std::vector<TestProgram> FixtureAndRandomPrograms(uint32_t seeds);
