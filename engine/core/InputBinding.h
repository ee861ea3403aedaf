// One source of an input action or axis, and the text form project files use:
//   "W", "LeftShift", "Mouse:Left", "Pad:A", "PadAxis:LeftX" (any letter case, blanks trimmed).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/Key.h"

namespace nyra::core {

enum class BindingKind : uint8_t { Key = 0, MouseButton = 1, Gamepad = 2 };

enum class MouseButton : uint8_t { Left = 0, Right, Middle, Button4, Button5 };
inline constexpr int kMouseButtonCount = 5;

enum class PadButton : uint8_t {
    A = 0, B, X, Y, LeftBumper, RightBumper, Back, Start, Guide, LeftStick, RightStick,
    DPadUp, DPadDown, DPadLeft, DPadRight,
};
inline constexpr int kPadButtonCount = 15;

// Same numbering as SDL's controller axes. Sticks run about -1..1 (y positive downwards),
// triggers 0..1.
enum class PadAxis : uint8_t { LeftX = 0, LeftY, RightX, RightY, LeftTrigger, RightTrigger };
inline constexpr int kPadAxisCount = 6;

struct InputBinding {
    BindingKind kind = BindingKind::Key;
    Key key = Key::Unknown;                         // kind Key
    MouseButton mouseButton = MouseButton::Left;    // kind MouseButton
    PadButton padButton = PadButton::A;             // kind Gamepad, read by actions
    PadAxis padAxis = PadAxis::LeftX;               // kind Gamepad, read by axes
    bool shift = false, ctrl = false, alt = false;  // kind Key: the modifier must be down too
    float scale = 1.0f;                             // multiplier for axes
};

// Parses one binding text. Returns nothing for an empty text, "Unknown", or a name outside
// its prefix's table (a "PadAxis:" or "Pad:" text is never retried as a key name). The parser
// sets only the field it read, the kind and the scale; modifiers stay off.
std::optional<InputBinding> ParseInputBinding(std::string_view text, float scale);

std::string_view PadButtonName(PadButton button);
std::string_view PadAxisName(PadAxis axis);
std::string_view MouseButtonName(MouseButton button);

} // namespace nyra::core
