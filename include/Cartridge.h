#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CartridgeROMBase.h"
#include "Logger.h"

// The cartridge whose ROM image the user chose: its header and the bank
// controller that answers the CPU.
class Cartridge {
public:
    // Parses the header and makes the bank controller. Raises
    // std::system_error when the file cannot be opened, and std::runtime_error
    // (after a warning) when the path is not a regular file, or the file is
    // empty or cannot be read.
    Cartridge(const std::string& path, std::shared_ptr<Logger> logger);
    ~Cartridge() = default;
    Cartridge(const Cartridge&) = delete;
    Cartridge& operator=(const Cartridge&) = delete;

    void ParseHeader(const std::string& path, std::shared_ptr<Logger> logger);
    std::string GetTitle() const;
    // Has a battery-backed controller write its RAM. Returns false only when a
    // battery file should have been written and could not be.
    bool SaveRAM();
    void PrintBasicInformation();

    std::string title;
    uint8_t type_code = 0;
    uint8_t rom_size_code = 0;
    uint8_t ram_size_code = 0;
    bool checksum_ok = false;
    std::unique_ptr<CartridgeROMBase> rom;
    bool loaded = false;
};
