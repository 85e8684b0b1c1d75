#include "RandomProgram.h"

#include <random>
#include <string>

#include <fmt/core.h>

namespace {

constexpr int INTERRUPT_COUNT = 5;
constexpr uint8_t HANDLER_RESULTS = 0xC0;
constexpr int REG_HL_MEMORY = 6;

// Registers worth reading at any moment.
const uint8_t READABLE[] = {io::P1,   io::DIV, io::TIMA, io::TMA, io::TAC,  io::IF,   io::LCDC, io::STAT, io::SCY,
                            io::SCX,  io::LY,  io::LYC,  io::BGP, io::OBP0, io::OBP1, io::WY,   io::WX,   io::IE};

// Areas that loads and stores may reach: work RAM below the stack, high RAM
// below the handlers' results, VRAM and OAM (both behind the PPU's gates).
struct Area {
    uint16_t start;
    uint16_t size;
};
const Area AREAS[] = {{0xC000, 0x1000}, {0xC000, 0x1000}, {0xFF80, 0x40}, {0x8000, 0x2000}, {0xFE00, 0xA0}};

// DMA sources: ROM, VRAM and work RAM pages.
const uint8_t DMA_PAGES[] = {0x00, 0x01, 0x3F, 0x80, 0x9F, 0xC0, 0xC5, 0xCF, 0xD0};

class Generator {
public:
    explicit Generator(uint32_t seed) : random(seed) {}

    TestProgram Build(const std::string& name)
    {
        CodeBuilder code(INTERRUPT_VECTORS);
        Handlers(code);
        code.Org(0x0100).Absolute(0xC3, "start");  // JP start
        code.Org(RomImage::CODE_START).Label("start");
        Begin(code);
        code.Label("body");
        const int items = 120 + Below(80);
        for (int i = 0; i < items; ++i) {
            Item(code);
        }
        code.Absolute(0xC3, "body");  // JP body
        code.Label("sub");
        const int sub_items = 1 + Below(6);
        for (int i = 0; i < sub_items; ++i) {
            Plain(code);
        }
        code.Op({0xC9});  // RET
        return Finish(name, code);
    }

private:
    int Below(int count) { return static_cast<int>(random() % static_cast<uint32_t>(count)); }
    uint8_t Byte() { return static_cast<uint8_t>(random()); }
    template <typename T, std::size_t N>
    T Pick(const T (&choices)[N])
    {
        return choices[Below(static_cast<int>(N))];
    }
    // A register field other than (HL).
    int Register()
    {
        const int field = Below(7);
        return field == REG_HL_MEMORY ? 7 : field;
    }
    std::string NewLabel() { return fmt::format("l{}", labels++); }

    // "PUSH AF; LDH A,(register); LDH (result),A; POP AF; RETI" at each vector.
    void Handlers(CodeBuilder& code)
    {
        for (int interrupt = 0; interrupt < INTERRUPT_COUNT; ++interrupt) {
            if (interrupt > 0) {
                code.Org(static_cast<uint16_t>(INTERRUPT_VECTORS + 8 * interrupt));
            }
            code.Op({0xF5})                                                   // PUSH AF
                .Op({0xF0, Pick(READABLE)})                                   // LDH A,(register)
                .Op({0xE0, static_cast<uint8_t>(HANDLER_RESULTS + interrupt)})  // LDH (result),A
                .Op({0xF1})                                                   // POP AF
                .Op({0xD9});                                                  // RETI
        }
    }

    void Item(CodeBuilder& code)
    {
        const int kind = Below(100);
        if (kind < 40) {
            Plain(code);
        } else if (kind < 55) {
            Memory(code);
        } else if (kind < 65) {
            code.Op({0xF0, Pick(READABLE)});  // LDH A,(register)
        } else if (kind < 80) {
            RegisterWrite(code);
        } else if (kind < 83) {
            code.Op({Below(2) ? uint8_t{0xFB} : uint8_t{0xF3}});  // EI or DI
        } else if (kind < 87) {
            Delay(code);
        } else if (kind < 92) {
            SkipForward(code);
        } else if (kind < 95) {
            const uint8_t calls[] = {0xCD, 0xC4, 0xCC, 0xD4, 0xDC};
            code.Absolute(Pick(calls), "sub");  // CALL (cc,) sub
        } else if (kind < 98) {
            PushPop(code);
        } else {
            HaltOnTimer(code);
        }
    }

    // One instruction on registers only.
    void Plain(CodeBuilder& code)
    {
        const uint8_t fixed[] = {0x00, 0x07, 0x0F, 0x17, 0x1F, 0x27, 0x2F, 0x37, 0x3F};
        switch (Below(10)) {
        case 0:
            code.Op({static_cast<uint8_t>(0x40 + 8 * Register() + Register())});  // LD r,r'
            break;
        case 1:
        case 2:
            code.Op({static_cast<uint8_t>(0x80 + 8 * Below(8) + Register())});  // ALU A,r
            break;
        case 3:
            code.Op({static_cast<uint8_t>(0x04 + 8 * Register() + Below(2))});  // INC r, DEC r
            break;
        case 4:
            code.Op({static_cast<uint8_t>(0x06 + 8 * Register()), Byte()});  // LD r,n
            break;
        case 5:
            code.Op({static_cast<uint8_t>(0xC6 + 8 * Below(8)), Byte()});  // ALU A,n
            break;
        case 6:
            code.Op({Pick(fixed)});  // NOP, rotations of A, DAA, CPL, SCF, CCF
            break;
        case 7:
            code.Op({static_cast<uint8_t>(0x03 + 16 * Below(3) + 8 * Below(2))});  // INC rr, DEC rr
            break;
        case 8:
            code.Op({static_cast<uint8_t>(0x09 + 16 * Below(4))});  // ADD HL,rr
            break;
        default:
            code.Op({0xCB, static_cast<uint8_t>((Byte() & 0xF8) | Register())});  // CB op on a register
            break;
        }
    }

    uint16_t Address()
    {
        const Area area = Pick(AREAS);
        return static_cast<uint16_t>(area.start + Below(area.size));
    }

    // A load or store through a pointer set just before.
    void Memory(CodeBuilder& code)
    {
        const uint16_t address = Address();
        const uint8_t low = static_cast<uint8_t>(address);
        const uint8_t high = static_cast<uint8_t>(address >> 8);
        switch (Below(6)) {
        case 0:
            code.Op({0x01, low, high})                     // LD BC,address
                .Op({Below(2) ? uint8_t{0x02} : uint8_t{0x0A}});  // LD (BC),A or LD A,(BC)
            return;
        case 1:
            code.Op({0x11, low, high})                     // LD DE,address
                .Op({Below(2) ? uint8_t{0x12} : uint8_t{0x1A}});  // LD (DE),A or LD A,(DE)
            return;
        case 2:
            code.Op({Below(2) ? uint8_t{0xEA} : uint8_t{0xFA}, low, high});  // LD (nn),A or LD A,(nn)
            return;
        default:
            break;
        }
        code.Op({0x21, low, high});  // LD HL,address
        const uint8_t through_hl[] = {0x22, 0x2A, 0x32, 0x3A, 0x34, 0x35};
        switch (Below(6)) {
        case 0:
            code.Op({static_cast<uint8_t>(0x70 + Register())});  // LD (HL),r
            break;
        case 1:
            code.Op({static_cast<uint8_t>(0x46 + 8 * Register())});  // LD r,(HL)
            break;
        case 2:
            code.Op({static_cast<uint8_t>(0x86 + 8 * Below(8))});  // ALU A,(HL)
            break;
        case 3:
            code.Op({0x36, Byte()});  // LD (HL),n
            break;
        case 4:
            code.Op({Pick(through_hl)});  // LD (HL+/-),A, LD A,(HL+/-), INC (HL), DEC (HL)
            break;
        default:
            code.Op({0xCB, static_cast<uint8_t>((Byte() & 0xF8) | REG_HL_MEMORY)});  // CB op on (HL)
            break;
        }
    }

    // "LD A,value; LDH (register),A" with a value that suits the register.
    void RegisterWrite(CodeBuilder& code)
    {
        const uint8_t any_value[] = {io::STAT, io::SCY, io::SCX, io::LYC,  io::BGP,
                                     io::OBP0, io::OBP1, io::WY, io::WX, io::DIV, io::TIMA, io::TMA};
        uint8_t reg = Pick(any_value);
        uint8_t value = Byte();
        switch (Below(6)) {
        case 0:
            reg = io::LCDC;
            value = Below(10) == 0 ? static_cast<uint8_t>(value & 0x7F) : static_cast<uint8_t>(value | 0x80);
            break;
        case 1:
            reg = io::TAC;
            value = static_cast<uint8_t>((value & 0xF8) | Below(8));
            break;
        case 2:
            reg = Below(2) ? io::IF : io::IE;
            value &= 0x1F;
            break;
        case 3:
            reg = io::DMA;
            value = Pick(DMA_PAGES);
            break;
        default:
            break;
        }
        code.Op({0x3E, value})  // LD A,value
            .Op({0xE0, reg});   // LDH (register),A
    }

    void Delay(CodeBuilder& code)
    {
        const std::string loop = NewLabel();
        code.Op({0x06, static_cast<uint8_t>(1 + Below(40))})  // LD B,rounds
            .Label(loop)
            .Op({0x05})             // DEC B
            .Relative(0x20, loop);  // JR NZ,loop
    }

    // "JR cc" over a few instructions.
    void SkipForward(CodeBuilder& code)
    {
        const std::string skip = NewLabel();
        code.Relative(static_cast<uint8_t>(0x20 + 8 * Below(4)), skip);  // JR cc,skip
        const int count = 1 + Below(4);
        for (int i = 0; i < count; ++i) {
            Plain(code);
        }
        code.Label(skip);
    }

    void PushPop(CodeBuilder& code)
    {
        code.Op({static_cast<uint8_t>(0xC5 + 16 * Below(4))});  // PUSH rr
        const int count = Below(4);
        for (int i = 0; i < count; ++i) {
            Plain(code);
        }
        code.Op({static_cast<uint8_t>(0xC1 + 16 * Below(4))});  // POP rr
    }

    // The timer on at its fastest clock and its interrupt enabled, so that
    // the HALT ends within 4096 T-cycles whether IME is on or off.
    void HaltOnTimer(CodeBuilder& code)
    {
        code.Op({0x3E, 0x05})          // LD A,5
            .Op({0xE0, io::TAC})       // LDH (TAC),A
            .Op({0xF0, io::IE})        // LDH A,(IE)
            .Op({0xF6, 0x04})          // OR 4
            .Op({0xE0, io::IE})        // LDH (IE),A
            .Op({0x76})                // HALT
            .Op({0x00});               // NOP
    }

    std::mt19937 random;
    int labels = 0;
};

}

TestProgram RandomProgram(uint32_t seed)
{
    return Generator(seed).Build(fmt::format("random_{}", seed));
}

std::vector<TestProgram> FixtureAndRandomPrograms(uint32_t seeds)
{
    std::vector<TestProgram> programs = FixturePrograms();
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        programs.push_back(RandomProgram(seed));
    }
    return programs;
}
