/*
 * Builds the CPU test machine by loading a ROM image into a TestMachine, binding references to its
 * CPU and interrupt manager, and installing a flat cartridge. Poke, Peek and Code go through the
 * MMU, and Step times a single CPU step.
 */
#include "CPUTestMachine.h"

#include <stdexcept>

#include "MemoryController.h"

namespace {

Emulator& LoadedEmulator(TestMachine& machine)
{
    if (!machine.Load(RomImage())) {
        throw std::runtime_error("the test ROM did not load");
    }
    return *machine.emulator;
}

}

CPUTestMachine::CPUTestMachine(const SettingOverrides& overrides)
    : machine(overrides),
      emulator(LoadedEmulator(machine)),
      cpu(*emulator.cpu),
      interrupts(*emulator.interrupt_manager),
      cartridge(InstallFlatCartridge(emulator))
{
    IF() = 0x00;
}

void CPUTestMachine::Poke(uint16_t address, const std::vector<uint8_t>& bytes)
{
    for (uint8_t value : bytes) {
        emulator.mmu->WriteByte(address, value);
        address = static_cast<uint16_t>(address + 1);
    }
}

uint8_t CPUTestMachine::Peek(uint16_t address) const
{
    return emulator.mmu->ReadByte(address);
}

void CPUTestMachine::Code(uint16_t address, const std::vector<uint8_t>& bytes)
{
    Poke(address, bytes);
    PC() = address;
}

int CPUTestMachine::Step()
{
    // Unsigned subtraction keeps the count right even if the cycle counter wraps during the step.
    const uint32_t before = static_cast<uint32_t>(emulator.cycles);
    cpu.Step();
    return static_cast<int>(static_cast<uint32_t>(emulator.cycles) - before);
}
