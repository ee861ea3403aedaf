// The per-frame state of a named input action.
#pragma once

#include <cstdint>

namespace nyra::core {

// Pressed and Held both mean "down"; Pressed only in the first frame of a press (but see
// InputSystem::UpdateActions for gamepad buttons, which keep no previous-frame state).
enum class ActionState : uint8_t {
    None = 0,     // not down now, not down in the previous frame
    Pressed = 1,  // down now, not before
    Held = 2,     // down now and before
    Released = 3, // up now, down before
};

inline bool IsDown(ActionState state) { return state == ActionState::Pressed || state == ActionState::Held; }

} // namespace nyra::core
