#pragma once

#include <string>

// Kinds of immediate operand that follow an opcode.
constexpr int OPERAND_NONE = 0;
constexpr int OPERAND_U8 = 1;
constexpr int OPERAND_S8 = 2;
constexpr int OPERAND_U16 = 3;

// An instruction's assembler text, a {fmt} format string with at most one
// field ("{0:02X}" or "{0:04X}") where the operand stands, and the kind of
// that operand.
struct OpcodeInfo {
    std::string mnemonic;
    int operand_kind;
};
