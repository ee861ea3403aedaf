// An input snapshot the UI tests drive frame by frame, through the same SDL events the window
// delivers (keys, text, mouse) or the input system's setters (gamepad).
#pragma once

#include <SDL2/SDL.h>

#include <cstring>
#include <string>

#include "core/InputSystem.h"

namespace nyra::test {

class UiInput {
public:
    // The next frame: previous states take the current ones, typed text is cleared.
    void NextFrame() { input.BeginFrame(); }
    void Key(core::Key key, bool down) { input.SetKey(key, down); }
    void Pad(core::PadButton button, bool down) { input.SetPadButton(button, down); }
    void Stick(float x, float y) {
        input.SetPadAxis(core::PadAxis::LeftX, x);
        input.SetPadAxis(core::PadAxis::LeftY, y);
    }
    void MoveMouse(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        input.OnSdlEvent(e);
    }
    void MouseButton(bool down) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.x = static_cast<int>(input.GetMouseX());
        e.button.y = static_cast<int>(input.GetMouseY());
        input.OnSdlEvent(e);
    }
    void Type(const std::string& text) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        std::strncpy(e.text.text, text.c_str(), sizeof(e.text.text) - 1);
        input.OnSdlEvent(e);
    }
    // A key press as the window reports it (Backspace is counted).
    void PressScancode(SDL_Scancode code, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.scancode = code;
        input.OnSdlEvent(e);
    }

    core::InputSystem input;
};

} // namespace nyra::test
