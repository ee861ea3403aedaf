// The engine's key codes and their names, as bindings spell them ("W", "LeftShift", "Grave").
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nyra::core {

enum class Key : uint16_t {
    Unknown = 0,
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Space, Enter, Escape, Tab, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
    Up, Down, Left, Right, LeftShift, RightShift, LeftCtrl, RightCtrl, LeftAlt, RightAlt,
    Comma, Period, Slash, Semicolon, Quote, LeftBracket, RightBracket, Backslash, Minus, Equals, Grave,
    NumPad0, NumPad1, NumPad2, NumPad3, NumPad4, NumPad5, NumPad6, NumPad7, NumPad8, NumPad9,
    NumPadEnter, NumPadPlus, NumPadMinus, NumPadMultiply, NumPadDivide, NumPadDecimal,
    CapsLock, NumLock, ScrollLock, PrintScreen, Pause,
};

inline constexpr int kKeyCount = 102;

// The key's name ("Unknown" for a value outside the table).
std::string_view KeyName(Key key);
// Case-insensitive, whole-name lookup; "Unknown" itself is found like any other name.
std::optional<Key> FindKeyByName(std::string_view name);

// Maps an SDL scancode (the int value of SDL_Scancode) to the engine's key; every key of the
// table above has its scancode, anything else gives Unknown.
Key MapScancodeToKey(int sdlScancode);

} // namespace nyra::core
