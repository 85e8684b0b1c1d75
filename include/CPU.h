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
    bool isHalted() const { return halted; }
    void Resume();

    void Step();
    // Runs up to `most` steps at once while they are all the same idle step
    // of a halted CPU (no enabled interrupt pending, no trace line to write);
    // returns how many ran, 0 when Step has more to do.
    int IdleSteps(int most);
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
    // Tests read and set the registers directly.
    friend class CPUTestAccess;

    // The 16-bit register of a word index of the block: 0 BC, 1 DE, 2 HL, 3 AF, 4 SP.
    Word WordAt(int index) { return Word(&regs[2 * index]); }

    // Runs the handler of an opcode.
    void Execute(uint8_t opcode);

    // All four flags at once.
    void SetFlags(bool zero, bool subtract, bool half_carry, bool carry);
    // Arithmetic and logic on A, shared by the register, (HL) and immediate forms.
    void AluAdd(uint8_t value, bool with_carry);
    void AluSub(uint8_t value, bool with_carry);
    void AluAnd(uint8_t value);
    void AluXor(uint8_t value);
    void AluOr(uint8_t value);
    void AluCompare(uint8_t value);
    uint16_t AddSPOffsetValue();

    // Handlers of the unprefixed opcodes; those that take the opcode read
    // their operand fields from it.
    void Nop();
    void LoadPairImmediate(uint8_t opcode);
    void LoadIndirectA(uint8_t opcode);
    void IncrementPair(uint8_t opcode);
    void IncrementRegister(uint8_t opcode);
    void DecrementRegister(uint8_t opcode);
    void LoadRegisterImmediate(uint8_t opcode);
    void RotateLeftA(uint8_t opcode);
    void LoadAddressSP();
    void AddHLPair(uint8_t opcode);
    void LoadAIndirect(uint8_t opcode);
    void DecrementPair(uint8_t opcode);
    void RotateRightA(uint8_t opcode);
    void DisableInterrupts();
    void JumpRelative();
    void JumpRelativeIf(uint8_t opcode);
    void DecimalAdjust();
    void Complement();
    void IncrementMemory();
    void DecrementMemory();
    void LoadMemoryImmediate();
    void SetCarry();
    void ComplementCarry();
    void LoadRegisterRegister(uint8_t opcode);
    void LoadRegisterMemory(uint8_t opcode);
    void LoadMemoryRegister(uint8_t opcode);
    void Halt();
    void AddRegister(uint8_t opcode);
    void AddMemory(uint8_t opcode);
    void SubRegister(uint8_t opcode);
    void SubMemory(uint8_t opcode);
    void AndRegister(uint8_t opcode);
    void AndMemory();
    void XorRegister(uint8_t opcode);
    void XorMemory();
    void OrRegister(uint8_t opcode);
    void OrMemory();
    void CompareRegister(uint8_t opcode);
    void CompareMemory();
    void ReturnIf(uint8_t opcode);
    void PopPair(uint8_t opcode);
    void JumpIf(uint8_t opcode);
    void Jump();
    void CallIf(uint8_t opcode);
    void PushPair(uint8_t opcode);
    void AddImmediate(uint8_t opcode);
    void Restart(uint8_t opcode);
    void Return();
    void PrefixCB();
    void CallImmediate();
    void SubImmediate(uint8_t opcode);
    void ReturnInterrupt();
    void UnknownOpcode(uint8_t opcode);
    void LoadHighA();
    void LoadHighCA();
    void AndImmediate();
    void AddSPOffset();
    void JumpHL();
    void LoadAddressA();
    void XorImmediate();
    void LoadAHigh();
    void LoadAHighC();
    void OrImmediate();
    void LoadHLSPOffset();
    void LoadSPHL();
    void LoadAAddress();
    void EnableInterrupts();
    void CompareImmediate();

    // Handlers of the CB-prefixed opcodes, by the opcode after the prefix.
    void RotateLeftRegister(uint8_t op);
    void RotateLeftMemory(uint8_t op);
    void RotateRightRegister(uint8_t op);
    void RotateRightMemory(uint8_t op);
    void ShiftLeftArithmeticRegister(uint8_t op);
    void ShiftLeftArithmeticMemory();
    void ShiftRightArithmeticRegister(uint8_t op);
    void ShiftRightArithmeticMemory();
    void SwapRegister(uint8_t op);
    void SwapMemory();
    void ShiftRightLogicalRegister(uint8_t op);
    void ShiftRightLogicalMemory();
    void TestBitRegister(uint8_t op);
    void TestBitMemory(uint8_t op);
    void ResetBitRegister(uint8_t op);
    void ResetBitMemory(uint8_t op);
    void SetBitRegister(uint8_t op);
    void SetBitMemory(uint8_t op);
    uint8_t Swap(uint8_t value);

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
    // Set by a HALT that took the halt-bug path in the running step, so that
    // the step does not replay the HALT itself.
    bool halt_bug_in_step = false;
    Emulator* emulator;
    bool logging;
};
