/*
 * Translates SDL scancodes into engine keys and converts between keys and their text names. A
 * scancode is tried first against ranges that run in step in both enums, then against a table of
 * single pairs, and becomes Key::Unknown when neither holds it. The names sit in one array indexed
 * by the key's numeric value, which both name lookups share, so the order of the Key enum matters
 * to all of this code.
 */
#include "core/Key.h"

#include <SDL_scancode.h>

#include "core/private/InputText.h"

namespace nyra::core {

namespace {

// Entry i names the key whose value is i, so adding or moving a key in the enum needs the same
// change here. Too many names fail to compile, but a missing one only leaves an empty entry at the
// end.
constexpr std::string_view kKeyNames[kKeyCount] = {
    "Unknown",
    "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
    "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z",
    "Num0", "Num1", "Num2", "Num3", "Num4", "Num5", "Num6", "Num7", "Num8", "Num9",
    "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
    "Space", "Enter", "Escape", "Tab", "Backspace", "Delete", "Insert", "Home", "End", "PageUp", "PageDown",
    "Up", "Down", "Left", "Right", "LeftShift", "RightShift", "LeftCtrl", "RightCtrl", "LeftAlt", "RightAlt",
    "Comma", "Period", "Slash", "Semicolon", "Quote", "LeftBracket", "RightBracket", "Backslash", "Minus",
    "Equals", "Grave",
    "NumPad0", "NumPad1", "NumPad2", "NumPad3", "NumPad4", "NumPad5", "NumPad6", "NumPad7", "NumPad8", "NumPad9",
    "NumPadEnter", "NumPadPlus", "NumPadMinus", "NumPadMultiply", "NumPadDivide", "NumPadDecimal",
    "CapsLock", "NumLock", "ScrollLock", "PrintScreen", "Pause",
};

// Scancodes whose keys are not in one of SDL's contiguous runs.
struct ScancodeKey {
    SDL_Scancode scancode;
    Key key;
};
// Both zero keys are listed singly because SDL places 0 after 9, while the names above put Num0
// before Num1. Treated as part of the digit run, SDL_SCANCODE_0 would be offset 9 from Num1 and
// land on F1.
constexpr ScancodeKey kSingles[] = {
    {SDL_SCANCODE_0, Key::Num0},
    {SDL_SCANCODE_SPACE, Key::Space}, {SDL_SCANCODE_RETURN, Key::Enter}, {SDL_SCANCODE_ESCAPE, Key::Escape},
    {SDL_SCANCODE_TAB, Key::Tab}, {SDL_SCANCODE_BACKSPACE, Key::Backspace}, {SDL_SCANCODE_DELETE, Key::Delete},
    {SDL_SCANCODE_INSERT, Key::Insert}, {SDL_SCANCODE_HOME, Key::Home}, {SDL_SCANCODE_END, Key::End},
    {SDL_SCANCODE_PAGEUP, Key::PageUp}, {SDL_SCANCODE_PAGEDOWN, Key::PageDown},
    {SDL_SCANCODE_UP, Key::Up}, {SDL_SCANCODE_DOWN, Key::Down}, {SDL_SCANCODE_LEFT, Key::Left},
    {SDL_SCANCODE_RIGHT, Key::Right},
    {SDL_SCANCODE_LSHIFT, Key::LeftShift}, {SDL_SCANCODE_RSHIFT, Key::RightShift},
    {SDL_SCANCODE_LCTRL, Key::LeftCtrl}, {SDL_SCANCODE_RCTRL, Key::RightCtrl},
    {SDL_SCANCODE_LALT, Key::LeftAlt}, {SDL_SCANCODE_RALT, Key::RightAlt},
    {SDL_SCANCODE_COMMA, Key::Comma}, {SDL_SCANCODE_PERIOD, Key::Period}, {SDL_SCANCODE_SLASH, Key::Slash},
    {SDL_SCANCODE_SEMICOLON, Key::Semicolon}, {SDL_SCANCODE_APOSTROPHE, Key::Quote},
    {SDL_SCANCODE_LEFTBRACKET, Key::LeftBracket}, {SDL_SCANCODE_RIGHTBRACKET, Key::RightBracket},
    {SDL_SCANCODE_BACKSLASH, Key::Backslash}, {SDL_SCANCODE_MINUS, Key::Minus},
    {SDL_SCANCODE_EQUALS, Key::Equals}, {SDL_SCANCODE_GRAVE, Key::Grave},
    {SDL_SCANCODE_KP_0, Key::NumPad0},
    {SDL_SCANCODE_KP_ENTER, Key::NumPadEnter}, {SDL_SCANCODE_KP_PLUS, Key::NumPadPlus},
    {SDL_SCANCODE_KP_MINUS, Key::NumPadMinus}, {SDL_SCANCODE_KP_MULTIPLY, Key::NumPadMultiply},
    {SDL_SCANCODE_KP_DIVIDE, Key::NumPadDivide}, {SDL_SCANCODE_KP_PERIOD, Key::NumPadDecimal},
    {SDL_SCANCODE_CAPSLOCK, Key::CapsLock}, {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock},
    {SDL_SCANCODE_SCROLLLOCK, Key::ScrollLock}, {SDL_SCANCODE_PRINTSCREEN, Key::PrintScreen},
    {SDL_SCANCODE_PAUSE, Key::Pause},
};

// Correct only while the enum keeps each run in SDL's order without gaps: for the C key delta is
// 2, and Key::A + 2 is Key::C.
Key Offset(Key first, int delta) { return static_cast<Key>(static_cast<int>(first) + delta); }

} // namespace

std::string_view KeyName(Key key) {
    const auto index = static_cast<size_t>(key);
    // A negative value would turn into a huge size_t, so this one comparison covers both ends of
    // the range.
    return index < static_cast<size_t>(kKeyCount) ? kKeyNames[index] : kKeyNames[0];
}

// Entry 0 takes part in the search, so the name "Unknown" yields a key, while an unlisted name
// yields nullopt.
std::optional<Key> FindKeyByName(std::string_view name) {
    for (int i = 0; i < kKeyCount; ++i) {
        if (detail::EqualsNoCase(name, kKeyNames[i])) return static_cast<Key>(i);
    }
    return std::nullopt;
}

Key MapScancodeToKey(int sdlScancode) {
    // SDL numbers letters, digits 1-9, F1-F12 and keypad 1-9 in contiguous runs.
    if (sdlScancode >= SDL_SCANCODE_A && sdlScancode <= SDL_SCANCODE_Z) return Offset(Key::A, sdlScancode - SDL_SCANCODE_A);
    if (sdlScancode >= SDL_SCANCODE_1 && sdlScancode <= SDL_SCANCODE_9) return Offset(Key::Num1, sdlScancode - SDL_SCANCODE_1);
    if (sdlScancode >= SDL_SCANCODE_F1 && sdlScancode <= SDL_SCANCODE_F12) return Offset(Key::F1, sdlScancode - SDL_SCANCODE_F1);
    if (sdlScancode >= SDL_SCANCODE_KP_1 && sdlScancode <= SDL_SCANCODE_KP_9) {
        return Offset(Key::NumPad1, sdlScancode - SDL_SCANCODE_KP_1);
    }
    for (const ScancodeKey& entry : kSingles) {
        if (entry.scancode == sdlScancode) return entry.key;
    }
    return Key::Unknown;
}

} // namespace nyra::core
