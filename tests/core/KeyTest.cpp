/*
 * Checks the mapping from SDL scancodes to the engine's keys, and from keys to names and back. The
 * first test compares hand-written pairs, the second walks the whole scancode range to show that
 * the mapping is one to one outside Unknown, and the third feeds each key's name back through the
 * lookup. The tests share no state, so their order does not matter.
 */
#include "core/Key.h"

#include <SDL_scancode.h>
#include <gtest/gtest.h>

using nyra::core::FindKeyByName;
using nyra::core::Key;
using nyra::core::KeyName;
using nyra::core::MapScancodeToKey;

TEST(KeyMap, EveryKeyOfTheTableComesFromItsScancode) {
    struct Case {
        SDL_Scancode scancode;
        Key key;
    };
    // The last rows pin the fallback: a scancode with no key of its own, such as F13, gives
    // Unknown, and so does SDL_NUM_SCANCODES, which lies one past the end of the range.
    const Case cases[] = {
        {SDL_SCANCODE_A, Key::A}, {SDL_SCANCODE_M, Key::M}, {SDL_SCANCODE_Z, Key::Z},
        {SDL_SCANCODE_0, Key::Num0}, {SDL_SCANCODE_1, Key::Num1}, {SDL_SCANCODE_9, Key::Num9},
        {SDL_SCANCODE_F1, Key::F1}, {SDL_SCANCODE_F12, Key::F12},
        {SDL_SCANCODE_SPACE, Key::Space}, {SDL_SCANCODE_RETURN, Key::Enter}, {SDL_SCANCODE_ESCAPE, Key::Escape},
        {SDL_SCANCODE_TAB, Key::Tab}, {SDL_SCANCODE_BACKSPACE, Key::Backspace}, {SDL_SCANCODE_DELETE, Key::Delete},
        {SDL_SCANCODE_INSERT, Key::Insert}, {SDL_SCANCODE_HOME, Key::Home}, {SDL_SCANCODE_END, Key::End},
        {SDL_SCANCODE_PAGEUP, Key::PageUp}, {SDL_SCANCODE_PAGEDOWN, Key::PageDown}, {SDL_SCANCODE_UP, Key::Up},
        {SDL_SCANCODE_DOWN, Key::Down}, {SDL_SCANCODE_LEFT, Key::Left}, {SDL_SCANCODE_RIGHT, Key::Right},
        {SDL_SCANCODE_LSHIFT, Key::LeftShift}, {SDL_SCANCODE_RSHIFT, Key::RightShift},
        {SDL_SCANCODE_LCTRL, Key::LeftCtrl}, {SDL_SCANCODE_RCTRL, Key::RightCtrl},
        {SDL_SCANCODE_LALT, Key::LeftAlt}, {SDL_SCANCODE_RALT, Key::RightAlt},
        {SDL_SCANCODE_COMMA, Key::Comma}, {SDL_SCANCODE_PERIOD, Key::Period}, {SDL_SCANCODE_SLASH, Key::Slash},
        {SDL_SCANCODE_SEMICOLON, Key::Semicolon}, {SDL_SCANCODE_APOSTROPHE, Key::Quote},
        {SDL_SCANCODE_LEFTBRACKET, Key::LeftBracket}, {SDL_SCANCODE_RIGHTBRACKET, Key::RightBracket},
        {SDL_SCANCODE_BACKSLASH, Key::Backslash}, {SDL_SCANCODE_MINUS, Key::Minus},
        {SDL_SCANCODE_EQUALS, Key::Equals}, {SDL_SCANCODE_GRAVE, Key::Grave},
        {SDL_SCANCODE_KP_0, Key::NumPad0}, {SDL_SCANCODE_KP_1, Key::NumPad1}, {SDL_SCANCODE_KP_5, Key::NumPad5},
        {SDL_SCANCODE_KP_9, Key::NumPad9}, {SDL_SCANCODE_KP_ENTER, Key::NumPadEnter},
        {SDL_SCANCODE_KP_PLUS, Key::NumPadPlus}, {SDL_SCANCODE_KP_MINUS, Key::NumPadMinus},
        {SDL_SCANCODE_KP_MULTIPLY, Key::NumPadMultiply}, {SDL_SCANCODE_KP_DIVIDE, Key::NumPadDivide},
        {SDL_SCANCODE_KP_PERIOD, Key::NumPadDecimal}, {SDL_SCANCODE_CAPSLOCK, Key::CapsLock},
        {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock}, {SDL_SCANCODE_SCROLLLOCK, Key::ScrollLock},
        {SDL_SCANCODE_PRINTSCREEN, Key::PrintScreen}, {SDL_SCANCODE_PAUSE, Key::Pause},
        {SDL_SCANCODE_LGUI, Key::Unknown}, {SDL_SCANCODE_F13, Key::Unknown}, {SDL_SCANCODE_UNKNOWN, Key::Unknown},
        {static_cast<SDL_Scancode>(SDL_NUM_SCANCODES), Key::Unknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MapScancodeToKey(c.scancode), c.key) << "scancode " << c.scancode;
    }
}

TEST(KeyMap, NoTwoScancodesShareAKeyAndEveryKeyIsReached) {
    int hits[nyra::core::kKeyCount] = {};
    for (int sc = 0; sc < SDL_NUM_SCANCODES; ++sc) ++hits[static_cast<int>(MapScancodeToKey(sc))];
    // Key 0 is Unknown and is left out, because many scancodes land there (LGUI and F13 both add
    // to hits[0]). For the rest, 0 hits means a key no scancode reaches and 2 means a shared one.
    for (int k = 1; k < nyra::core::kKeyCount; ++k) {
        EXPECT_EQ(hits[k], 1) << KeyName(static_cast<Key>(k));
    }
}

TEST(KeyMap, NamesRoundTripInAnyCase) {
    for (int k = 0; k < nyra::core::kKeyCount; ++k) {
        const Key key = static_cast<Key>(k);
        std::string lower(KeyName(key));
        // The cast to unsigned char matters because std::tolower is undefined for negative values
        // other than EOF, and plain char may be signed.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The lookup returns an optional, so a name that is not found compares unequal to the key
        // and fails here too.
        EXPECT_EQ(FindKeyByName(lower), key) << lower;
    }
    EXPECT_EQ(KeyName(static_cast<Key>(500)), "Unknown");
    EXPECT_FALSE(FindKeyByName("Num10").has_value());
}
