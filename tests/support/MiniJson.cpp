/*
 * Parses the JSON subset that JsonValue models with a recursive descent Parser over a borrowed
 * string, raising std::runtime_error with the byte offset on the first fault. Value dispatches on
 * the next non-space character to Object, Array, String or Integer, passing a depth that is
 * capped. Document requires that only whitespace follows the top value. Lookups on the result scan
 * members in document order.
 */
#include "MiniJson.h"

#include <stdexcept>

namespace {

// Deeper nesting than any reference case has is refused instead of
// recursing without bound.
constexpr int MAX_DEPTH = 64;

// Holds a reference to the text, so it must not outlive the string; ParseJson keeps it as a
// temporary within one call.
class Parser {
public:
    explicit Parser(const std::string& text) : text(text) {}

    JsonValue Document()
    {
        JsonValue value = Value(0);
        SkipSpace();
        // Input such as "1 2" fails here, at offset 2.
        if (position != text.size()) {
            Fail("trailing text");
        }
        return value;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const
    {
        throw std::runtime_error("JSON: " + what + " at offset " + std::to_string(position));
    }

    void SkipSpace()
    {
        while (position < text.size() &&
               (text[position] == ' ' || text[position] == '\n' || text[position] == '\r' || text[position] == '\t')) {
            ++position;
        }
    }

    // Callers may index text[position] after this, since it fails at end of input.
    char Peek()
    {
        SkipSpace();
        if (position >= text.size()) {
            Fail("unexpected end");
        }
        return text[position];
    }

    void Expect(char wanted)
    {
        if (Peek() != wanted) {
            Fail(std::string("expected '") + wanted + "'");
        }
        ++position;
    }

    JsonValue Value(int depth)
    {
        // The top value has depth 0, so values nested up to 64 levels deep are accepted and the
        // 65th level is refused.
        if (depth > MAX_DEPTH) {
            Fail("nesting too deep");
        }
        const char next = Peek();
        if (next == '{') {
            return Object(depth);
        }
        if (next == '[') {
            return Array(depth);
        }
        if (next == '"') {
            JsonValue value;
            value.kind = JsonValue::Kind::String;
            value.text = String();
            return value;
        }
        // Anything else, including true, false and null, goes to Integer and fails there with
        // "unexpected character".
        return Integer();
    }

    JsonValue Object(int depth)
    {
        JsonValue value;
        value.kind = JsonValue::Kind::Object;
        Expect('{');
        if (Peek() == '}') {
            ++position;
            return value;
        }
        while (true) {
            // After a comma this also refuses a trailing one: "{"a":1,}" fails with "expected a
            // key".
            if (Peek() != '"') {
                Fail("expected a key");
            }
            std::string key = String();
            Expect(':');
            // Duplicate keys are all kept in order; Find returns the first.
            value.members.emplace_back(std::move(key), Value(depth + 1));
            if (Peek() == '}') {
                ++position;
                return value;
            }
            Expect(',');
        }
    }

    JsonValue Array(int depth)
    {
        JsonValue value;
        value.kind = JsonValue::Kind::Array;
        Expect('[');
        if (Peek() == ']') {
            ++position;
            return value;
        }
        while (true) {
            value.items.push_back(Value(depth + 1));
            if (Peek() == ']') {
                ++position;
                return value;
            }
            // "[1,]" fails next, in Integer on the ']'.
            Expect(',');
        }
    }

    // A string without escapes other than \" \\ and \/.
    std::string String()
    {
        Expect('"');
        std::string result;
        while (true) {
            if (position >= text.size()) {
                Fail("unterminated string");
            }
            const char c = text[position++];
            if (c == '"') {
                return result;
            }
            if (c != '\\') {
                result += c;
                continue;
            }
            if (position >= text.size()) {
                Fail("unterminated string");
            }
            const char escaped = text[position++];
            if (escaped != '"' && escaped != '\\' && escaped != '/') {
                Fail("unsupported escape");
            }
            result += escaped;
        }
    }

    JsonValue Integer()
    {
        JsonValue value;
        bool negative = false;
        // Peek has already checked that position is inside the text; a lone "-" then fails as
        // having no digits.
        if (text[position] == '-') {
            negative = true;
            ++position;
        }
        const std::size_t start = position;
        int64_t magnitude = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            // Refuses before multiplying, so the largest accepted magnitude is 922337203685477579
            // × 10 + 9 = 9223372036854775799.
            if (magnitude > (INT64_MAX - 9) / 10) {
                Fail("integer too large");
            }
            magnitude = magnitude * 10 + (text[position] - '0');
            ++position;
        }
        if (position == start) {
            Fail("unexpected character");
        }
        value.integer = negative ? -magnitude : magnitude;
        return value;
    }

    const std::string& text;
    std::size_t position = 0;
};

}

// A linear scan, and only members are searched, so any kind other than an object yields null.
const JsonValue* JsonValue::Find(const std::string& key) const
{
    for (const auto& [name, value] : members) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

const JsonValue& JsonValue::At(const std::string& key) const
{
    const JsonValue* value = Find(key);
    if (value == nullptr) {
        throw std::runtime_error("JSON: no member \"" + key + "\"");
    }
    return *value;
}

int64_t JsonValue::Int() const
{
    if (kind != Kind::Integer) {
        throw std::runtime_error("JSON: not an integer");
    }
    return integer;
}

JsonValue ParseJson(const std::string& text)
{
    return Parser(text).Document();
}
