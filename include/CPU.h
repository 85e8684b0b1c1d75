#pragma once

#include <array>
#include <cstdint>

#include "GBComponent.h"

class Emulator;

// The Game Boy CPU interpreter: registers, bus timing, interrupt entry and
// one instruction per step.
class CPU final : public GBComponent {
public:
    // Bit numbers of the flags in F.
    static const int FLAG_Z = 7;
    static const int FLAG_N = 6;
    static const int FLAG_H = 5;
    static const int FLAG_C = 4;

    // A 16-bit register: two adjacent bytes of the register block, low byte
    // first. Writing the word changes both bytes and the other way round.
    class Word {
    public:
        Word() = default;
        explicit Word(uint8_t* low) : low(low) {}
        uint16_t Get() const { return static_cast<uint16_t>(low[0] | (low[1] << 8)); }
        void Set(uint16_t value)
        {
            low[0] = static_cast<uint8_t>(value);
            low[1] = static_cast<uint8_t>(value >> 8);
        }

    private:
        uint8_t* low = nullptr;
    };

    explicit CPU(Emulator* emulator);
    CPU(const CPU&) = delete;
    CPU& operator=(const CPU&) = delete;

    void Init() override;
    void Reset() override;
    void Debug_PrintStatus() override;

    // Bus access: one machine cycle per byte.
    uint8_t ReadByte(uint16_t address) const;
    void WriteByte(uint16_t address, uint8_t value);
    uint16_t ReadWord(uint16_t address) const;
    void WriteWord(uint16_t address, uint16_t value);
    uint8_t NextByte();
    uint16_t NextWord();

    bool IsFlagSet(int flag) const;
    void ModifyFlag(int flag, int value);

    void Push(uint16_t value);
    uint16_t Pop();
    void Call(uint16_t address);
    bool Condition(int code);

    void HandleInterrupt(int interrupt);
    bool isHalted() const;
    void Resume();

    void Step();
    uint16_t GetPC() const;

    void HandlePrefixCB();
    void RotateBitsLeft(uint8_t& value, bool circular, bool clear_z);
    void RotateBitsRight(uint8_t& value, bool circular, bool clear_z);
    void ShiftBitsLeft(uint8_t& value);
    void ShiftBitsRight(uint8_t& value, bool logical);

    void Debug_LogState();
    void Debug_PrintCurrentInstruction();
    void Debug_EditRegister(int number, int value, bool byte_register);
    void Debug_EditFlag(int flag, int value);

private:
    // The 16-bit register of a word index of the block: 0 BC, 1 DE, 2 HL, 3 AF, 4 SP.
    Word WordAt(int index) { return Word(&regs[2 * index]); }

    // The block C, B, E, D, L, H, F, A, SP low, SP high.
    std::array<uint8_t, 10> regs{};
    uint8_t* reg_a;
    uint8_t* reg_f;
    // Byte registers by the 3-bit register field: B, C, D, E, H, L, F, A.
    std::array<uint8_t*, 8> reg8;
    Word reg_bc;
    Word reg_hl;
    Word reg_sp;
    uint16_t pc = 0;
    // By the 2-bit pair field: BC, DE, HL, SP.
    std::array<Word, 4> reg16;
    // Address registers of the loads between A and memory: BC, DE, HL, HL.
    std::array<Word, 4> reg16_mem;
    // PUSH and POP: BC, DE, HL, AF.
    std::array<Word, 4> reg16_stack;
    int ei_delay = 0;
    bool halted = false;
    bool halt_bug = false;
    Emulator* emulator;
    bool logging;
};
