// How the frame's input reaches the screens, beside the stack's own steps
// (ScreenManager::UpdateConsoleToggle, screens::DriveTopMenu, ScreenManager::OfferInput):
//
//   toggle (Grave) -> menu hook (a MenuScreen on top) -> HandleInput of the top screen ->
//   the blocking "UI" input context follows whether the top screen took the input.
//
// While the "UI" context tops the input contexts (no actions, no pass-through), game actions
// and axes read None / 0 from the next UpdateActions on. Main thread only.
#pragma once

namespace nyra::core {
class InputSystem;
}

namespace nyra::ui {

class ScreenManager;

inline constexpr const char* kUIInputContextName = "UI";

// The menus' back press: true on the frame (capture clear and (Escape or gamepad Start down))
// becomes true.
class EscapeEdge {
public:
    bool Update(const core::InputSystem& input);

private:
    bool m_Previous = false;
};

// True when the top screen takes the frame's input away from the game: it answered
// HandleInput with true, or it is a menu (driven by the menu hook).
bool TopScreenTakesInput(const ScreenManager& manager, bool handled);

// Keeps the blocking "UI" context on top of the input contexts exactly while `block`.
void SyncUIInputContext(core::InputSystem& input, bool block);

} // namespace nyra::ui
