#pragma once

#include <memory>
#include <stdexcept>
#include <utility>

#include "Cartridge.h"
#include "CartridgeROMBase.h"
#include "MemoryController.h"

// Puts cartridges and bank controllers into the memory map for tests, always
// through the map's own installing operation, so that the map's cached bank
// controller follows every change.
class MemoryControllerTestAccess {
public:
    static void InstallCartridge(MemoryController& mmu, std::unique_ptr<Cartridge> cartridge)
    {
        mmu.InstallCartridge(std::move(cartridge));
    }

    // Gives the current cartridge another bank controller: the cartridge
    // leaves the map, takes the controller and is installed again.
    static void ReplaceController(MemoryController& mmu, std::unique_ptr<CartridgeROMBase> controller)
    {
        if (!mmu.cartridge) {
            throw std::logic_error("load a ROM before replacing its bank controller");
        }
        std::unique_ptr<Cartridge> cartridge = std::move(mmu.cartridge);
        cartridge->rom = std::move(controller);
        mmu.InstallCartridge(std::move(cartridge));
    }
};
