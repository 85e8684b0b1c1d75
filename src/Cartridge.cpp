/*
 * Reads a cartridge image's header, logs what it finds, and picks the bank controller that serves
 * the image's bytes. The constructor calls ParseHeader first, which fills title, the three header
 * codes and checksum_ok from the start of the file. It then chooses a controller by the type code,
 * and sets loaded only when one is made; SaveRAM relies on that flag so a cartridge of an
 * unsupported type never touches rom. PrintBasicInformation and the log messages share the same
 * code-to-name tables.
 */
#include "Cartridge.h"

#include <algorithm>
#include <array>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "CartridgeMBC1ROM.h"
#include "CartridgePlainROM.h"
#include "FileAccess.h"

namespace {

// Names for the header's type code; the constructor builds controllers only for 0x00 to 0x03, so
// the MBC2 rows name types that are then refused.
const std::unordered_map<uint8_t, std::string> cart_types = {
    {0x00, "ROM ONLY"},
    {0x01, "MBC1"},
    {0x02, "MBC1+RAM"},
    {0x03, "MBC1+RAM+BATTERY"},
    {0x05, "MBC2"},
    {0x06, "MBC2+RAM+BATTERY"},
};

const std::unordered_map<uint8_t, std::string> rom_sizes = {
    {0, "32 KByte"},
    {1, "64 KByte"},
    {2, "128 KByte"},
    {3, "256 KByte"},
    {4, "512 KByte"},
    {5, "1 MByte"},
    {6, "2 MByte"},
    {7, "4 MByte"},
    {8, "8 MByte"},
};

const std::unordered_map<uint8_t, std::string> ram_sizes = {
    {0, "0"},
    {1, "- (Unused)"},
    {2, "8 KB"},
    {3, "32 KB"},
    {4, "128 KB"},
    {5, "64 KB"},
};

// The header block is file offsets 0x100-0x14E; offsets below are relative to it.
constexpr std::size_t HEADER_START = 0x100;
constexpr std::size_t HEADER_SIZE = 79;
// Title, type, ROM size, RAM size and checksum sit at file offsets 0x134, 0x147, 0x148, 0x149 and
// 0x14D.
constexpr std::size_t TITLE_OFFSET = 0x34;
constexpr std::size_t TITLE_LENGTH = 16;
constexpr std::size_t TYPE_CODE_OFFSET = 0x47;
constexpr std::size_t ROM_SIZE_OFFSET = 0x48;
constexpr std::size_t RAM_SIZE_OFFSET = 0x49;
constexpr std::size_t CHECKSUM_OFFSET = 0x4D;

const std::string PARSE_HEADER_ORIGIN = "Cartridge::ParseHeader";

using HeaderBlock = std::array<uint8_t, HEADER_SIZE>;

std::string GetValue(const std::unordered_map<uint8_t, std::string>& table, uint8_t code)
{
    const auto row = table.find(code);
    // The "unk" result is the marker LogCodeName tests for, so the two must change together.
    return row == table.end() ? "unk" : row->second;
}

// Bytes beyond the end of a short file stay 0x00.
HeaderBlock HeaderBlockOf(const std::vector<uint8_t>& start_of_file)
{
    HeaderBlock header{};
    // A file of 0x100 bytes or fewer yields an all-zero block, so all its header codes read as
    // 0x00.
    if (start_of_file.size() > HEADER_START) {
        std::copy(start_of_file.begin() + HEADER_START, start_of_file.end(), header.begin());
    }
    return header;
}

// Why the file at a path cannot hold a ROM image, for a refusal message.
std::string RefusalReason(const file_access::ReadResult& contents)
{
    switch (contents.problem) {
    case file_access::ReadProblem::NOT_REGULAR_FILE:
        return "is not a regular file";
    case file_access::ReadProblem::READ_FAILED:
        return "cannot be read: " + contents.error.message();
    default: // read whole, with nothing in it
        return "is empty";
    }
}

uint8_t HeaderChecksum(const HeaderBlock& header)
{
    uint8_t value = 0;
    // Runs over the 25 bytes from the title up to the checksum byte, subtracting each byte plus
    // one modulo 256; for example, 25 zero bytes give 0 - 25 = 0xE7.
    for (std::size_t offset = TITLE_OFFSET; offset < CHECKSUM_OFFSET; ++offset) {
        value = static_cast<uint8_t>(value - header[offset] - 1);
    }
    return value;
}

// A header code's name at level Info, or the code in hexadecimal at level
// Warning when the table has no name for it.
void LogCodeName(Logger& logger, std::string name, uint8_t code, fmt::format_string<uint8_t&> unknown,
                 fmt::format_string<std::string&> known)
{
    // For example, type code 0x1B has no row and logs "Unknown cartridge type (1B)".
    if (name == "unk") {
        logger.DoLog(Severity::Warning, PARSE_HEADER_ORIGIN, unknown, code);
        return;
    }
    logger.DoLog(Severity::Info, PARSE_HEADER_ORIGIN, known, name);
}

}

Cartridge::Cartridge(const std::string& path, std::shared_ptr<Logger> logger)
{
    // ParseHeader must run first: the switch reads the codes it sets, and it throws before any
    // controller is made when the file cannot be used.
    ParseHeader(path, logger);
    switch (type_code) {
    case 0x00:
        rom = std::make_unique<CartridgePlainROM>(path);
        break;
    case 0x01:
    case 0x02:
    case 0x03:
        // Types 0x01, 0x02 and 0x03 become variants 0, 1 and 2, which the MBC1 controller reads as
        // no RAM, RAM, and RAM with a battery.
        rom = std::make_unique<CartridgeMBC1ROM>(path, rom_size_code, ram_size_code,
                                                 static_cast<uint8_t>(type_code - 0x01));
        break;
    default:
        logger->DoLog(Severity::Warning, "Cartridge::Cartridge",
                      "This cartridge type is possibly unknown or not yet supported. Stopping.");
        // Returning here leaves loaded false and rom empty.
        return;
    }
    loaded = true;
}

void Cartridge::ParseHeader(const std::string& path, std::shared_ptr<Logger> logger)
{
    const file_access::ReadResult start_of_file = file_access::ReadRegularFile(path, HEADER_START + HEADER_SIZE);
    if (start_of_file.problem == file_access::ReadProblem::CANNOT_OPEN) {
        logger->DoLog(Severity::Error, PARSE_HEADER_ORIGIN, "Unable to open {}", path);
        // A file that cannot be opened is an error carrying the system's error code; every other
        // refusal below is a warning and a runtime_error.
        throw std::system_error(start_of_file.error, "failed to open " + path);
    }
    if (start_of_file.problem != file_access::ReadProblem::NONE || start_of_file.bytes.empty()) {
        const std::string reason = RefusalReason(start_of_file);
        logger->DoLog(Severity::Warning, PARSE_HEADER_ORIGIN, "The ROM image {} {}.", path, reason);
        throw std::runtime_error("cannot load " + path + ": it " + reason);
    }
    logger->DoLog(Severity::Info, PARSE_HEADER_ORIGIN, "Opened {}", path);

    const HeaderBlock header = HeaderBlockOf(start_of_file.bytes);
    // Takes at most 16 title bytes, stopping at the first 0x00.
    for (std::size_t i = 0; i < TITLE_LENGTH && header[TITLE_OFFSET + i] != 0x00; ++i) {
        title += static_cast<char>(header[TITLE_OFFSET + i]);
    }
    type_code = header[TYPE_CODE_OFFSET];
    rom_size_code = header[ROM_SIZE_OFFSET];
    ram_size_code = header[RAM_SIZE_OFFSET];
    // A mismatch is only logged; the cartridge still loads.
    checksum_ok = HeaderChecksum(header) == header[CHECKSUM_OFFSET];

    logger->DoLog(Severity::Info, PARSE_HEADER_ORIGIN, "title: {}", title);
    LogCodeName(*logger, GetValue(cart_types, type_code), type_code,
                "Unknown cartridge type ({0:02X})", "cartridge type: {}");
    LogCodeName(*logger, GetValue(rom_sizes, rom_size_code), rom_size_code,
                "Unknown cartridge ROM size ({0:02X})", "ROM size: {}");
    LogCodeName(*logger, GetValue(ram_sizes, ram_size_code), ram_size_code,
                "Unknown cartridge RAM size ({0:02X})", "RAM size: {}");
    if (checksum_ok) {
        logger->DoLog(Severity::Info, PARSE_HEADER_ORIGIN, "Checksum okay");
    } else {
        logger->DoLog(Severity::Warning, PARSE_HEADER_ORIGIN, "Checksum verification failed");
    }
}

std::string Cartridge::GetTitle() const
{
    return title;
}

bool Cartridge::SaveRAM()
{
    // Without a controller there is nothing to save, so this reports success.
    return loaded ? rom->SaveRAM() : true;
}

void Cartridge::PrintBasicInformation()
{
    // Unknown codes print as "unk", and the checksum result as 1 or 0.
    std::cout << "**BASIC CARTRIDGE INFORMATION**" << '\n'
              << "TITLE: " << title << '\n'
              << "TYPE: " << GetValue(cart_types, type_code) << '\n'
              << "ROM SIZE: " << GetValue(rom_sizes, rom_size_code) << '\n'
              << "RAM SIZE: " << GetValue(ram_sizes, ram_size_code) << '\n'
              << "CHECKSUM OKAY: " << (checksum_ok ? 1 : 0) << '\n'
              << '\n';
}
