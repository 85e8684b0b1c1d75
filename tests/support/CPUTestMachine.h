#pragma once

#include <cstdint>
#include <vector>

#include "CPU.h"
#include "CPUTestAccess.h"
#include "FlatCartridge.h"
#include "InterruptManager.h"
#include "TestMachine.h"

// A machine for CPU tests: loaded and reset as after the boot ROM, with a flat
// cartridge so that code and data can be put anywhere, and nothing pending in
// IF. Steps are taken on the CPU alone; the PPU and the timer stand still.
class CPUTestMachine {
public:
    explicit CPUTestMachine(const SettingOverrides& overrides = {});

    // Writes bytes through the memory map, starting at the address.
    void Poke(uint16_t address, const std::vector<uint8_t>& bytes);
    uint8_t Peek(uint16_t address) const;
    // Puts code at the address and points pc at it.
    void Code(uint16_t address, const std::vector<uint8_t>& bytes);
    // One CPU step; returns the T-cycles it took.
    int Step();

    uint8_t& Byte(int index) { return CPUTestAccess::Byte(cpu, index); }
    uint16_t Word(int index) { return CPUTestAccess::Word(cpu, index); }
    void SetWord(int index, uint16_t value) { CPUTestAccess::SetWord(cpu, index, value); }
    uint16_t& PC() { return CPUTestAccess::PC(cpu); }
    bool Flag(int flag) const { return cpu.IsFlagSet(flag); }
    uint8_t& IF() { return *interrupts.reg_if; }
    uint8_t& IE() { return *interrupts.reg_ie; }

    TestMachine machine;
    Emulator& emulator;
    CPU& cpu;
    InterruptManager& interrupts;
    FlatCartridge& cartridge;
};
