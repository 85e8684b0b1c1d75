#pragma once

// The common face of the six emulated units, so the emulator can put them
// into their power-on or post-boot state and dump them alike. Units are owned
// and destroyed by their concrete types, never through this base.
class GBComponent {
public:
    GBComponent() = default;

    // Power-on state: the state in which the boot ROM starts at 0x0000.
    virtual void Init() = 0;
    // The state the boot ROM leaves behind when it hands over at 0x0100.
    virtual void Reset() = 0;
    // Writes the unit's state to standard output.
    virtual void Debug_PrintStatus() = 0;

protected:
    ~GBComponent() = default;
    GBComponent(const GBComponent&) = default;
    GBComponent& operator=(const GBComponent&) = default;
};
