#pragma once

#include "InterruptManager.h"

// Reaches the interrupt manager's halt mode for tests.
class InterruptManagerTestAccess {
public:
    static int HaltMode(const InterruptManager& manager) { return manager.halt_mode; }
};
