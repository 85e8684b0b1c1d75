/*
 * Assembles test code into segments, each begun at an origin by Org, with labels and symbols
 * sharing one name table. Relative and Absolute emit an opcode plus zeroed placeholder bytes and
 * record where those bytes sit. Resolved patches a copy of the segments, so a label may be defined
 * after it is used. Build returns the bytes of a lone segment, and PlaceInto writes each segment
 * into a ROM image.
 */
#include "CodeBuilder.h"

#include <stdexcept>

CodeBuilder::CodeBuilder(uint16_t origin)
{
    Org(origin);
}

CodeBuilder& CodeBuilder::Org(uint16_t address)
{
    segments.push_back(Segment{address, {}});
    return *this;
}

CodeBuilder& CodeBuilder::Op(std::initializer_list<uint8_t> bytes)
{
    segments.back().bytes.insert(segments.back().bytes.end(), bytes);
    return *this;
}

CodeBuilder& CodeBuilder::Data(const std::vector<uint8_t>& bytes)
{
    segments.back().bytes.insert(segments.back().bytes.end(), bytes.begin(), bytes.end());
    return *this;
}

CodeBuilder& CodeBuilder::Label(const std::string& name)
{
    Define(name, Here());
    return *this;
}

CodeBuilder& CodeBuilder::Symbol(const std::string& name, uint16_t value)
{
    Define(name, value);
    return *this;
}

void CodeBuilder::Define(const std::string& name, uint16_t value)
{
    // emplace leaves an existing entry untouched and reports false, so a second definition throws
    // instead of moving a label.
    if (!symbols.emplace(name, value).second) {
        throw std::invalid_argument("the name " + name + " is defined twice");
    }
}

CodeBuilder& CodeBuilder::Relative(uint8_t opcode, const std::string& label)
{
    Op({opcode});
    // The offset is taken after the opcode is pushed, so it points at the operand byte that
    // Resolved patches.
    references.push_back(Reference{segments.size() - 1, segments.back().bytes.size(), label, true});
    return Op({0x00});
}

CodeBuilder& CodeBuilder::Absolute(uint8_t opcode, const std::string& label)
{
    Op({opcode});
    references.push_back(Reference{segments.size() - 1, segments.back().bytes.size(), label, false});
    return Op({0x00, 0x00});
}

uint16_t CodeBuilder::Here() const
{
    return static_cast<uint16_t>(segments.back().origin + segments.back().bytes.size());
}

uint16_t CodeBuilder::Value(const std::string& name) const
{
    const auto found = symbols.find(name);
    if (found == symbols.end()) {
        throw std::out_of_range("the name " + name + " is not defined");
    }
    return found->second;
}

std::vector<CodeBuilder::Segment> CodeBuilder::Resolved() const
{
    std::vector<Segment> result = segments;
    for (const Reference& reference : references) {
        Segment& segment = result[reference.segment];
        const uint16_t target = Value(reference.name);
        if (!reference.relative) {
            segment.bytes[reference.offset] = static_cast<uint8_t>(target);
            segment.bytes[reference.offset + 1] = static_cast<uint8_t>(target >> 8);
            continue;
        }
        // The jump offset counts from the byte after the one-byte operand; e.g. an operand at
        // 0x0201 gives a next instruction at 0x0202, and a target of 0x01F0 gives -18, stored as
        // 0xEE.
        const int next_instruction = segment.origin + static_cast<int>(reference.offset) + 1;
        const int offset = target - next_instruction;
        if (offset < -128 || offset > 127) {
            throw std::out_of_range("the label " + reference.name + " is out of reach of a relative jump");
        }
        segment.bytes[reference.offset] = static_cast<uint8_t>(offset);
    }
    return result;
}

std::vector<uint8_t> CodeBuilder::Build() const
{
    // Build returns bare bytes with no origin, so it only makes sense when there is exactly one
    // segment.
    if (segments.size() != 1) {
        throw std::logic_error("code in several segments is placed into a ROM image, not built alone");
    }
    return Resolved().front().bytes;
}

RomImage& CodeBuilder::PlaceInto(RomImage& rom) const
{
    for (const Segment& segment : Resolved()) {
        rom.Place(segment.origin, segment.bytes);
    }
    return rom;
}
