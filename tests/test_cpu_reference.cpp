// Runs the third-party single-step CPU cases: each case sets the registers and
// memory, executes one instruction and compares registers, memory and the
// number of machine cycles.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "CPUTestMachine.h"
#include "MemoryController.h"
#include "MiniJson.h"

namespace {

// HALT and STOP case files are skipped entirely. For DI, EI and RETI, CompareIME replaces the
// case's IME expectation.
constexpr int OPCODE_STOP = 0x10;
constexpr int OPCODE_HALT = 0x76;
constexpr int OPCODE_DI = 0xF3;
constexpr int OPCODE_EI = 0xFB;
constexpr int OPCODE_RETI = 0xD9;
// Failures reported in full; the rest are only counted.
constexpr int REPORTED_FAILURES = 20;

// Describes one case file: its path, and the opcode taken from its name. prefixed is set when the
// name starts with "cb ", meaning the CB-prefixed table.
struct CaseFile {
    std::filesystem::path path;
    bool prefixed = false;
    int opcode = 0;
};

// Addresses whose memory-map behaviour is not plain memory: echo RAM, the
// unused area, the I/O registers and IE.
bool HasSideEffects(int64_t address)
{
    // All ranges are inclusive: 0xE000–0xFDFF, 0xFEA0–0xFEFF, 0xFF00–0xFF7F, plus the single
    // address 0xFFFF.
    return (address >= 0xE000 && address <= 0xFDFF) || (address >= 0xFEA0 && address <= 0xFEFF) ||
           (address >= 0xFF00 && address <= 0xFF7F) || address == 0xFFFF;
}

// A case is skipped if any RAM entry in its initial or final state, or any bus cycle, lands on
// such an address, because the rig's memory map need not act as plain memory there.
bool TouchesSideEffects(const JsonValue& test)
{
    for (const char* state : {"initial", "final"}) {
        for (const JsonValue& pair : test.At(state).At("ram").items) {
            if (HasSideEffects(pair.items.at(0).Int())) {
                return true;
            }
        }
    }
    for (const JsonValue& cycle : test.At("cycles").items) {
        // Each cycle entry is [address, data, pin text]. Only cycles whose pin text contains r or
        // w count as bus accesses, so idle cycles never cause a skip.
        const std::string& pins = cycle.items.at(2).text;
        const bool bus = pins.find('r') != std::string::npos || pins.find('w') != std::string::npos;
        if (bus && HasSideEffects(cycle.items.at(0).Int())) {
            return true;
        }
    }
    return false;
}

// Only .json entries are kept. The opcode is parsed as hex from the first two characters of the
// name, or from the two after the "cb " prefix. Sorting by path fixes the run order, since
// directory_iterator's order is unspecified.
std::vector<CaseFile> ListCaseFiles(const std::filesystem::path& folder)
{
    std::vector<CaseFile> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".json") {
            continue;
        }
        CaseFile file;
        file.path = entry.path();
        file.prefixed = name.rfind("cb ", 0) == 0;
        file.opcode = std::stoi(name.substr(file.prefixed ? 3 : 0, 2), nullptr, 16);
        files.push_back(file);
    }
    std::sort(files.begin(), files.end(), [](const CaseFile& a, const CaseFile& b) { return a.path < b.path; });
    return files;
}

// One CPUTestMachine is reused across all cases. SetUp rewrites the registers, IME, EI countdown,
// IE, IF and the listed RAM before each step; nothing else is reset between cases.
class ReferenceRunner {
public:
    // Runs one case; returns a description of every difference, empty when it passed.
    std::string Run(const CaseFile& file, const JsonValue& test)
    {
        const JsonValue& initial = test.At("initial");
        SetUp(initial);
        // Step returns T-cycles. Dividing by 4 gives machine cycles, which are compared with the
        // length of the case's cycles list.
        const int cycles = rig.Step() / 4;
        std::string differences;
        const JsonValue& final_state = test.At("final");
        CompareRegisters(final_state, differences);
        CompareIME(file, initial, final_state, differences);
        // Only addresses listed in the final state are checked; other memory the instruction
        // touches goes unseen.
        for (const JsonValue& pair : final_state.At("ram").items) {
            const auto address = static_cast<uint16_t>(pair.items.at(0).Int());
            const int expected = static_cast<int>(pair.items.at(1).Int());
            const int actual = rig.Peek(address);
            if (actual != expected) {
                differences += fmt::format(" [{0:04X}]={1} want {2}", address, actual, expected);
            }
        }
        const auto expected_cycles = static_cast<int>(test.At("cycles").items.size());
        if (cycles != expected_cycles) {
            differences += fmt::format(" cycles={} want {}", cycles, expected_cycles);
        }
        return differences;
    }

private:
    struct Register {
        const char* name;
        int index;
    };
    // This table lists the byte registers by JSON key and rig index. SetUp and CompareRegisters
    // share it, so both cover the same eight registers.
    static constexpr Register BYTE_REGISTERS[] = {
        {"a", BLOCK_A}, {"b", BLOCK_B}, {"c", BLOCK_C}, {"d", BLOCK_D},
        {"e", BLOCK_E}, {"f", BLOCK_F}, {"h", BLOCK_H}, {"l", BLOCK_L},
    };

    void SetUp(const JsonValue& initial)
    {
        for (const Register& reg : BYTE_REGISTERS) {
            rig.Byte(reg.index) = static_cast<uint8_t>(initial.At(reg.name).Int());
        }
        rig.SetWord(WORD_SP, static_cast<uint16_t>(initial.At("sp").Int()));
        rig.PC() = static_cast<uint16_t>(initial.At("pc").Int());
        // Clears any countdown left by an earlier EI case, so it cannot switch IME on during this
        // step.
        CPUTestAccess::EIDelay(rig.cpu) = 0;
        if (initial.At("ime").Int() != 0) {
            rig.interrupts.EnableIME();
        } else {
            rig.interrupts.DisableIME();
        }
        const JsonValue* ie = initial.Find("ie");
        // The ie field is optional in the case data; when it is absent, IE is set to 0.
        rig.emulator.mmu->ie_register = static_cast<uint8_t>(ie != nullptr ? ie->Int() : 0);
        // IF is cleared so that no request is pending when the step begins.
        rig.IF() = 0x00;
        for (const JsonValue& pair : initial.At("ram").items) {
            rig.Poke(static_cast<uint16_t>(pair.items.at(0).Int()), {static_cast<uint8_t>(pair.items.at(1).Int())});
        }
    }

    void CompareRegisters(const JsonValue& final_state, std::string& differences)
    {
        for (const Register& reg : BYTE_REGISTERS) {
            const int expected = static_cast<int>(final_state.At(reg.name).Int());
            if (rig.Byte(reg.index) != expected) {
                differences += fmt::format(" {}={} want {}", reg.name, rig.Byte(reg.index), expected);
            }
        }
        // SP and PC are compared as whole words against the case's numeric values.
        const int sp = rig.Word(WORD_SP);
        if (sp != final_state.At("sp").Int()) {
            differences += fmt::format(" sp={} want {}", sp, final_state.At("sp").Int());
        }
        if (rig.PC() != final_state.At("pc").Int()) {
            differences += fmt::format(" pc={} want {}", rig.PC(), final_state.At("pc").Int());
        }
    }

    // EI only arms its countdown, DI switches IME off and RETI switches it on
    // at once; every other instruction leaves IME as the case says.
    void CompareIME(const CaseFile& file, const JsonValue& initial, const JsonValue& final_state,
                    std::string& differences)
    {
        int64_t expected = final_state.At("ime").Int();
        if (!file.prefixed && file.opcode == OPCODE_EI) {
            // For example, an EI case starting with ime 0 expects IME to stay 0 after its single
            // step, whatever the final state says.
            expected = initial.At("ime").Int();
        } else if (!file.prefixed && file.opcode == OPCODE_DI) {
            expected = 0;
        } else if (!file.prefixed && file.opcode == OPCODE_RETI) {
            expected = 1;
        }
        const bool ime = rig.interrupts.GetIME();
        if (ime != (expected != 0)) {
            differences += fmt::format(" ime={:d} want {}", ime, expected);
        }
    }

    CPUTestMachine rig;
};

TEST(CPUReference, EveryApplicableCaseOfEveryDefinedOpcodePasses)
{
    // Skipped only where the data set is absent; one that is there must hold
    // its cases in the folder of their version.
    const std::filesystem::path data_set(VEMLO_SM83_DIR);
    std::error_code error;
    // The error_code overload of status does not throw. Only a data set that is missing entirely
    // skips the test.
    if (std::filesystem::status(data_set, error).type() == std::filesystem::file_type::not_found) {
        GTEST_SKIP() << "no reference cases at " << data_set;
    }
    // Cases must sit in the v1 subfolder of the data set.
    const std::filesystem::path folder = data_set / "v1";
    const std::filesystem::file_status status = std::filesystem::status(folder, error);
    ASSERT_TRUE(std::filesystem::is_directory(status))
        << folder << " is no folder of reference cases" << (error ? ": " + error.message() : "");
    const std::vector<CaseFile> files = ListCaseFiles(folder);
    ASSERT_FALSE(files.empty()) << "no reference cases (*.json) in " << folder;
    ReferenceRunner runner;
    int ran = 0;
    int skipped = 0;
    int failed = 0;
    for (const CaseFile& file : files) {
        const JsonValue cases = ParseJson(ReadFileText(file.path.string()));
        // Unprefixed HALT and STOP cases are counted as skipped and never run.
        const bool excluded = !file.prefixed && (file.opcode == OPCODE_HALT || file.opcode == OPCODE_STOP);
        int ran_here = 0;
        for (const JsonValue& test : cases.items) {
            if (excluded || TouchesSideEffects(test)) {
                ++skipped;
                continue;
            }
            ++ran;
            ++ran_here;
            const std::string differences = runner.Run(file, test);
            if (differences.empty()) {
                continue;
            }
            // Every failure is counted, but only the first REPORTED_FAILURES are reported in full,
            // which keeps the output bounded.
            if (++failed <= REPORTED_FAILURES) {
                ADD_FAILURE() << test.At("name").text << ":" << differences;
            }
        }
        // Every file that was not excluded must run at least one case. A file whose cases all
        // touch side-effect addresses fails here.
        if (!excluded) {
            EXPECT_GT(ran_here, 0) << file.path.filename() << " had no applicable case";
        }
    }
    std::cout << fmt::format("reference cases: {} ran, {} skipped, {} failed", ran, skipped, failed) << std::endl;
    RecordProperty("ran", ran);
    RecordProperty("skipped", skipped);
    EXPECT_EQ(failed, 0);
    // More than 40000 cases must have run, so a data set reduced by filtering or missing files
    // fails.
    EXPECT_GT(ran, 40000);
}

// Exercises the reader on what the cases use: objects, nested arrays, strings with escaped quotes,
// and integers including negatives. At and Int throw on a missing key or the wrong type.
TEST(CPUReference, JsonReaderTakesTheCaseSubsetAndRejectsTheRest)
{
    const JsonValue value = ParseJson(R"( {"name":"a \"b\"", "list":[1, -2, [3]], "empty":{}} )");
    EXPECT_EQ(value.At("name").text, "a \"b\"");
    ASSERT_EQ(value.At("list").items.size(), 3u);
    EXPECT_EQ(value.At("list").items[1].Int(), -2);
    EXPECT_EQ(value.At("list").items[2].items[0].Int(), 3);
    EXPECT_TRUE(value.At("empty").members.empty());
    EXPECT_EQ(value.Find("missing"), nullptr);
    EXPECT_THROW(value.At("missing"), std::runtime_error);
    EXPECT_THROW(value.At("name").Int(), std::runtime_error);

    for (const char* bad : {"", "[1,", "{\"a\" 1}", "[1] x", "\"open", "1.5", "true", "[99999999999999999999]",
                            "\"\\u0041\""}) {
        EXPECT_THROW(ParseJson(bad), std::runtime_error) << bad;
    }
    // A run of 1000 unclosed brackets must also throw rather than being accepted.
    EXPECT_THROW(ParseJson(std::string(1000, '[')), std::runtime_error);
}

}
