#pragma once

#include <cstdint>

#include "GBComponent.h"

class Emulator;

// Button numbers: bit n of the button state; 0 to 3 the direction group,
// 4 to 7 the action group.
constexpr int BUTTON_RIGHT = 0;
constexpr int BUTTON_LEFT = 1;
constexpr int BUTTON_UP = 2;
constexpr int BUTTON_DOWN = 3;
constexpr int BUTTON_A = 4;
constexpr int BUTTON_B = 5;
constexpr int BUTTON_SELECT = 6;
constexpr int BUTTON_START = 7;

// The eight buttons and the joypad register P1.
class JoyPad final : public GBComponent {
public:
    explicit JoyPad(Emulator* emulator);

    void Init() override;
    void Reset() override;
    void Debug_PrintStatus() override;

    // A number outside 0 to 7 names no button and is ignored.
    void PressButton(int button);
    void ReleaseButton(int button);
    uint8_t ReadP1() const;

private:
    Emulator* emulator;
    uint8_t* reg_p1;
    uint8_t buttons = 0xFF;
};
