#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A JSON value of the small subset the CPU reference cases use: objects,
// arrays, strings and integers.
class JsonValue {
public:
    enum class Kind { Integer, String, Array, Object };

    Kind kind = Kind::Integer;
    int64_t integer = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member of an object by key, or null when there is none.
    const JsonValue* Find(const std::string& key) const;
    // The member by key; raises std::runtime_error when it is missing.
    const JsonValue& At(const std::string& key) const;
    // The integer; raises std::runtime_error for any other kind.
    int64_t Int() const;
};

// Parses a whole document. Raises std::runtime_error with the offset of the
// fault for anything outside the subset, for bad syntax and for trailing text.
JsonValue ParseJson(const std::string& text);
