#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "RomImage.h"

// Low bytes of the I/O registers, as "LDH (n),A" (E0 n) and "LDH A,(n)"
// (F0 n) take them. Programs are written against the machine's outside, not
// its sources: the benchmarks built on them also build against earlier
// versions of the core, for speed comparisons.
namespace io {
constexpr uint8_t P1 = 0x00;
constexpr uint8_t DIV = 0x04;
constexpr uint8_t TIMA = 0x05;
constexpr uint8_t TMA = 0x06;
constexpr uint8_t TAC = 0x07;
constexpr uint8_t IF = 0x0F;
constexpr uint8_t LCDC = 0x40;
constexpr uint8_t STAT = 0x41;
constexpr uint8_t SCY = 0x42;
constexpr uint8_t SCX = 0x43;
constexpr uint8_t LY = 0x44;
constexpr uint8_t LYC = 0x45;
constexpr uint8_t DMA = 0x46;
constexpr uint8_t BGP = 0x47;
constexpr uint8_t OBP0 = 0x48;
constexpr uint8_t OBP1 = 0x49;
constexpr uint8_t WY = 0x4A;
constexpr uint8_t WX = 0x4B;
constexpr uint8_t IE = 0xFF;
}

// Game Boy machine code put together instruction by instruction, each one
// its bytes with the assembly as a comment beside it. Jumps, calls and
// address operands may name a label instead of an address; labels and named
// constants (symbols) are resolved when the code is built. Code may come in
// several segments (the interrupt vectors, the main program, a routine that
// the program copies to high RAM), each started by Org.
class CodeBuilder {
public:
    // Starts the first segment at the address.
    explicit CodeBuilder(uint16_t origin = RomImage::CODE_START);

    // Starts a new segment at the address.
    CodeBuilder& Org(uint16_t address);
    // One instruction (or data) as bytes.
    CodeBuilder& Op(std::initializer_list<uint8_t> bytes);
    CodeBuilder& Data(const std::vector<uint8_t>& bytes);
    // Names the current address.
    CodeBuilder& Label(const std::string& name);
    // Names a value: a variable's address, for instance.
    CodeBuilder& Symbol(const std::string& name, uint16_t value);
    // An opcode with a signed 8-bit offset to a label: "JR label" (0x18)
    // and "JR cc,label" (0x20, 0x28, 0x30, 0x38).
    CodeBuilder& Relative(uint8_t opcode, const std::string& label);
    // An opcode with a 16-bit operand that is a label's or a symbol's value:
    // "JP", "CALL", "LD rr,nn", "LD (nn),A", "LD A,(nn)" and the like.
    CodeBuilder& Absolute(uint8_t opcode, const std::string& label);

    // The address the next byte goes to.
    uint16_t Here() const;
    // The value of a label or symbol; raises std::out_of_range for a name
    // that was never defined.
    uint16_t Value(const std::string& name) const;
    const std::map<std::string, uint16_t>& Symbols() const { return symbols; }

    // The bytes of a code builder with one segment, references resolved.
    std::vector<uint8_t> Build() const;
    // Places every segment at its address in the image, references
    // resolved. Raises std::out_of_range for an undefined name, a relative
    // jump out of reach or a segment outside the image.
    RomImage& PlaceInto(RomImage& rom) const;

private:
    struct Segment {
        uint16_t origin;
        std::vector<uint8_t> bytes;
    };
    struct Reference {
        size_t segment;
        size_t offset;
        std::string name;
        bool relative;
    };

    void Define(const std::string& name, uint16_t value);
    std::vector<Segment> Resolved() const;

    std::vector<Segment> segments;
    std::vector<Reference> references;
    std::map<std::string, uint16_t> symbols;
};
