/*
 * Collects keyboard, mouse, controller and touch input and turns it into named actions and axes.
 * BeginFrame comes first in a frame: it saves the old key and mouse state and clears the per-frame
 * sums. OnSdlEvent and OnTouch then change the current state, after which UpdateActions and
 * UpdateAxes read it through the context stack and store the results that GetActionState and
 * GetAxis return. While m_Captured is set the state is still recorded, but the queries on keys,
 * buttons, axes and actions answer as if nothing were pressed.
 */
#include "core/InputSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <SDL.h>

#include "core/BackRequest.h"
#include "core/PlatformWindow.h"

namespace nyra::core {

namespace {

// SDL numbers the middle button before the right one, while the engine's table of names has Right
// second, so the number cannot simply be cast.
MouseButton MapMouseButton(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_BUTTON_RIGHT: return MouseButton::Right;
        case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
        case SDL_BUTTON_X1: return MouseButton::Button4;
        case SDL_BUTTON_X2: return MouseButton::Button5;
        default: return MouseButton::Left;  // SDL_BUTTON_LEFT and any unknown button
    }
}

// -1 for controller buttons the engine has no name for (paddles, touchpad, misc).
int MapPadButton(uint8_t sdlButton) {
    switch (sdlButton) {
        case SDL_CONTROLLER_BUTTON_A: return static_cast<int>(PadButton::A);
        case SDL_CONTROLLER_BUTTON_B: return static_cast<int>(PadButton::B);
        case SDL_CONTROLLER_BUTTON_X: return static_cast<int>(PadButton::X);
        case SDL_CONTROLLER_BUTTON_Y: return static_cast<int>(PadButton::Y);
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: return static_cast<int>(PadButton::LeftBumper);
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: return static_cast<int>(PadButton::RightBumper);
        case SDL_CONTROLLER_BUTTON_BACK: return static_cast<int>(PadButton::Back);
        case SDL_CONTROLLER_BUTTON_START: return static_cast<int>(PadButton::Start);
        case SDL_CONTROLLER_BUTTON_GUIDE: return static_cast<int>(PadButton::Guide);
        case SDL_CONTROLLER_BUTTON_LEFTSTICK: return static_cast<int>(PadButton::LeftStick);
        case SDL_CONTROLLER_BUTTON_RIGHTSTICK: return static_cast<int>(PadButton::RightStick);
        case SDL_CONTROLLER_BUTTON_DPAD_UP: return static_cast<int>(PadButton::DPadUp);
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return static_cast<int>(PadButton::DPadDown);
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return static_cast<int>(PadButton::DPadLeft);
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return static_cast<int>(PadButton::DPadRight);
        default: return -1;
    }
}

bool KeyIndexValid(Key key) { return static_cast<size_t>(key) < static_cast<size_t>(kKeyCount); }

} // namespace

InputSystem& InputSystem::Get() {
    static InputSystem instance;
    return instance;
}

// Drops the hooks and contexts too, so they must be set again afterwards. The gesture thresholds
// survive, since GestureTracker::Reset leaves them alone.
void InputSystem::Reset() {
    m_Hooks = {};
    m_Contexts.clear();
    m_Keys = {};
    m_PrevKeys = {};
    m_MouseButtons = {};
    m_PrevMouseButtons = {};
    m_KeyEdges = {};
    m_MouseEdges = {};
    m_PadButtons = {};
    m_PadAxes = {};
    m_MouseX = m_MouseY = m_MouseDeltaX = m_MouseDeltaY = m_Wheel = 0;
    m_Text.clear();
    m_BackspaceCount = 0;
    m_Fingers.clear();
    m_Gestures.Reset();
    m_TouchEmulatesMouse = true;
    m_TouchClickPending = false;
    m_Captured = false;
    m_ActionStates.clear();
    m_AxisValues.clear();
}

void InputSystem::PushContext(std::shared_ptr<InputContext> context) {
    // WalkContexts dereferences the entries unchecked, so a null one must not get in.
    if (context) m_Contexts.push_back(std::move(context));
}

void InputSystem::RemoveContext(std::string_view name) {
    std::erase_if(m_Contexts, [&](const std::shared_ptr<InputContext>& c) { return c->Name() == name; });
}

// Frames see a key as one value, so a press and release inside one pump would cancel out. The edge
// flags spread such changes over two frames: the first takes effect now, the opposite one at the
// next BeginFrame.
void InputSystem::OnDown(bool& down, PendingEdges& edges) {
    if (edges.releaseNextFrame) {
        // Pressed again before its tap was seen: it simply stays down.
        edges.releaseNextFrame = false;
        return;
    }
    if (down) return;  // a key repeat
    if (edges.releasedThisFrame) {
        // Released and pressed again within the pump: the release is this frame's, the press
        // the next one's.
        edges.pressNextFrame = true;
        return;
    }
    down = true;
    edges.pressedThisFrame = true;
}

void InputSystem::OnUp(bool& down, PendingEdges& edges) {
    if (edges.pressNextFrame) {
        edges.pressNextFrame = false;
        return;
    }
    if (!down) return;
    // Pressed in this same pump, so down stays true for one frame and ApplyPending lets go at the
    // next start. UpdateActions then sees the press in this frame and the release in the next.
    if (edges.pressedThisFrame) {
        edges.releaseNextFrame = true;
        return;
    }
    down = false;
    edges.releasedThisFrame = true;
}

// At most one of the two flags is set, as the first change in a frame decides which way the
// delayed one goes. Clearing the edges lets the new frame start afresh.
void InputSystem::ApplyPending(bool& down, PendingEdges& edges) {
    if (edges.releaseNextFrame) down = false;
    if (edges.pressNextFrame) down = true;
    edges = {};
}

void InputSystem::BeginFrame() {
    // The copies must come before ApplyPending and before the touch click is let go. A tapped key
    // then has true as its previous and false as its current value, which reads as Released;
    // copied later, the release would be missed.
    m_PrevKeys = m_Keys;
    m_PrevMouseButtons = m_MouseButtons;
    for (size_t i = 0; i < m_Keys.size(); ++i) ApplyPending(m_Keys[i], m_KeyEdges[i]);
    for (size_t i = 0; i < m_MouseButtons.size(); ++i) ApplyPending(m_MouseButtons[i], m_MouseEdges[i]);
    m_MouseDeltaX = m_MouseDeltaY = 0;
    m_Wheel = 0;
    m_Text.clear();
    m_BackspaceCount = 0;
    // A tap is a one-frame click: the button it pressed goes up at the next frame start.
    if (m_TouchClickPending) {
        m_MouseButtons[static_cast<size_t>(MouseButton::Left)] = false;
        m_TouchClickPending = false;
    }
    // Gesture events from the last frame are dropped here, so readers have until the next
    // BeginFrame to take them.
    m_Gestures.ClearEvents();
}

// Visits from the last pushed context down and stops after the first without PassThrough, which is
// itself still visited.
template <typename Visit>
void InputSystem::WalkContexts(Visit&& visit) const {
    for (auto it = m_Contexts.rbegin(); it != m_Contexts.rend(); ++it) {
        visit(**it);
        if (!(*it)->PassThrough()) break;
    }
}

bool InputSystem::BindingDown(const InputBinding& b) const {
    switch (b.kind) {
        case BindingKind::Key: {
            if (!KeyIndexValid(b.key) || !m_Keys[static_cast<size_t>(b.key)]) return false;
            // Either the left or the right modifier will do, and extra modifiers do not matter: a
            // plain S binding is also down while Ctrl+S is held.
            if (b.shift && !m_Keys[static_cast<size_t>(Key::LeftShift)] && !m_Keys[static_cast<size_t>(Key::RightShift)]) return false;
            if (b.ctrl && !m_Keys[static_cast<size_t>(Key::LeftCtrl)] && !m_Keys[static_cast<size_t>(Key::RightCtrl)]) return false;
            if (b.alt && !m_Keys[static_cast<size_t>(Key::LeftAlt)] && !m_Keys[static_cast<size_t>(Key::RightAlt)]) return false;
            return true;
        }
        case BindingKind::MouseButton: {
            const auto i = static_cast<size_t>(b.mouseButton);
            return i < m_MouseButtons.size() && m_MouseButtons[i];
        }
        case BindingKind::Gamepad: {
            const auto i = static_cast<size_t>(b.padButton);
            return i < m_PadButtons.size() && m_PadButtons[i];
        }
    }
    return false;
}

bool InputSystem::BindingWasDown(const InputBinding& b) const {
    // Modifiers are not considered here, and pad buttons keep no previous-frame state.
    switch (b.kind) {
        case BindingKind::Key: return KeyIndexValid(b.key) && m_PrevKeys[static_cast<size_t>(b.key)];
        case BindingKind::MouseButton: {
            const auto i = static_cast<size_t>(b.mouseButton);
            return i < m_PrevMouseButtons.size() && m_PrevMouseButtons[i];
        }
        case BindingKind::Gamepad: return false;
    }
    return false;
}

void InputSystem::UpdateActions() {
    m_ActionStates.clear();
    WalkContexts([&](const InputContext& context) {
        for (const InputActionDef& action : context.Actions()) {
            // The first context to name an action owns it, even when its state is None, so a lower
            // context cannot answer for it.
            if (m_ActionStates.find(action.name) != m_ActionStates.end()) continue;
            bool down = false, before = false;
            for (const InputBinding& binding : action.bindings) {
                // The bindings are merged before the states are compared. With W and Up on one
                // action, pressing Up while W is held keeps it Held rather than giving a second
                // Pressed.
                down = down || BindingDown(binding);
                before = before || BindingWasDown(binding);
            }
            const ActionState state = down ? (before ? ActionState::Held : ActionState::Pressed)
                                           : (before ? ActionState::Released : ActionState::None);
            m_ActionStates.emplace(action.name, state);
        }
    });
}

void InputSystem::UpdateAxes() {
    m_AxisValues.clear();
    WalkContexts([&](const InputContext& context) {
        for (const InputAxisDef& axis : context.Axes()) {
            if (m_AxisValues.find(axis.name) != m_AxisValues.end()) continue;
            float sum = 0.0f;
            for (const InputBinding& b : axis.bindings) {
                // Keys add their scale, so with -1 on A and +1 on D holding both gives 0. Mouse
                // buttons add nothing to an axis.
                if (b.kind == BindingKind::Key && KeyIndexValid(b.key) && m_Keys[static_cast<size_t>(b.key)]) {
                    sum += b.scale;
                } else if (b.kind == BindingKind::Gamepad && static_cast<size_t>(b.padAxis) < m_PadAxes.size()) {
                    sum += m_PadAxes[static_cast<size_t>(b.padAxis)] * b.scale;
                }
            }
            // Clamped before the dead zone is applied, so two full inputs cannot exceed 1.
            const float v = std::clamp(sum, -1.0f, 1.0f);
            const float sign = v >= 0.0f ? 1.0f : -1.0f;
            const float m = std::fabs(v);
            float value;
            if (m < axis.deadZone) {
                value = 0.0f;
            } else if (m > axis.saturation || axis.saturation <= axis.deadZone) {
                // NOTE: a saturation at or below the dead zone would divide by zero or flip the
                // sign; such an axis simply switches from 0 to full.
                value = sign;
            } else {
                // Stretches the range between dead zone and saturation to 0..1, so the value does
                // not jump at the edge. With 0.2 and 0.9, an input of -0.55 gives 0.35 / 0.7 =
                // 0.5, stored as -0.5.
                value = (m - axis.deadZone) / (axis.saturation - axis.deadZone) * sign;
            }
            m_AxisValues.emplace(axis.name, value);
        }
    });
}

// An unknown name and an idle action look the same to the caller. The answer dates from the last
// UpdateActions, not from the events since.
ActionState InputSystem::GetActionState(std::string_view action) const {
    if (m_Captured) return ActionState::None;
    const auto it = m_ActionStates.find(action);
    return it == m_ActionStates.end() ? ActionState::None : it->second;
}

float InputSystem::GetAxis(std::string_view axis) const {
    if (m_Captured) return 0.0f;
    const auto it = m_AxisValues.find(axis);
    return it == m_AxisValues.end() ? 0.0f : it->second;
}

bool InputSystem::IsKeyDown(Key key) const {
    return !m_Captured && KeyIndexValid(key) && m_Keys[static_cast<size_t>(key)];
}

// State as saved by BeginFrame; down now but not then marks a fresh press.
bool InputSystem::WasKeyDown(Key key) const {
    return !m_Captured && KeyIndexValid(key) && m_PrevKeys[static_cast<size_t>(key)];
}

bool InputSystem::IsMouseButtonDown(MouseButton button) const {
    const auto i = static_cast<size_t>(button);
    return !m_Captured && i < m_MouseButtons.size() && m_MouseButtons[i];
}

bool InputSystem::WasMouseButtonDown(MouseButton button) const {
    const auto i = static_cast<size_t>(button);
    return !m_Captured && i < m_PrevMouseButtons.size() && m_PrevMouseButtons[i];
}

bool InputSystem::IsPadButtonDown(PadButton button) const {
    const auto i = static_cast<size_t>(button);
    return !m_Captured && i < m_PadButtons.size() && m_PadButtons[i];
}

float InputSystem::GetPadAxis(PadAxis axis) const {
    const auto i = static_cast<size_t>(axis);
    return (!m_Captured && i < m_PadAxes.size()) ? m_PadAxes[i] : 0.0f;
}

void InputSystem::SetPadButton(PadButton button, bool down) {
    const auto i = static_cast<size_t>(button);
    if (i < m_PadButtons.size()) m_PadButtons[i] = down;
}

// The value is stored as given; UpdateAxes clamps its sum, but GetPadAxis returns the value
// unchanged.
void InputSystem::SetPadAxis(PadAxis axis, float value) {
    const auto i = static_cast<size_t>(axis);
    if (i < m_PadAxes.size()) m_PadAxes[i] = value;
}

// Writes the state directly, without the edge flags of OnDown and OnUp, so a press and release set
// within one frame leave no trace.
void InputSystem::SetKey(Key key, bool down) {
    if (KeyIndexValid(key) && key != Key::Unknown) m_Keys[static_cast<size_t>(key)] = down;
}

void InputSystem::OnSdlEvent(const SDL_Event& original) {
    // Works on a copy, so the scaling below does not reach the caller's event.
    SDL_Event event = original;
    PlatformWindow* window = m_Hooks.window;

    float density = window ? window->GetPixelDensity() : 1.0f;
    // Written as a negation so that NaN falls back to 1 along with zero and negative values.
    if (!(density > 0.0f)) density = 1.0f;
    if (density != 1.0f) {
        // Pointer coordinates arrive in window units; the engine works in pixels. Relative
        // motion is already in raw device units while the mouse is in relative mode.
        switch (event.type) {
            case SDL_MOUSEMOTION:
                // The conversion cuts off fractions: 3 at density 1.5 is 4.5 and becomes 4.
                event.motion.x = static_cast<Sint32>(static_cast<float>(event.motion.x) * density);
                event.motion.y = static_cast<Sint32>(static_cast<float>(event.motion.y) * density);
                // The window cannot be null here: without one the density is 1 and this branch is
                // skipped.
                if (!window->IsRelativeMouseMode()) {
                    event.motion.xrel = static_cast<Sint32>(static_cast<float>(event.motion.xrel) * density);
                    event.motion.yrel = static_cast<Sint32>(static_cast<float>(event.motion.yrel) * density);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                event.button.x = static_cast<Sint32>(static_cast<float>(event.button.x) * density);
                event.button.y = static_cast<Sint32>(static_cast<float>(event.button.y) * density);
                break;
            case SDL_MOUSEWHEEL:
                event.wheel.mouseX = static_cast<Sint32>(static_cast<float>(event.wheel.mouseX) * density);
                event.wheel.mouseY = static_cast<Sint32>(static_cast<float>(event.wheel.mouseY) * density);
                break;
            default: break;
        }
    }

    switch (event.type) {
        case SDL_KEYDOWN: {
            const Key key = MapScancodeToKey(event.key.keysym.scancode);
            if (key != Key::Unknown) {
                OnDown(m_Keys[static_cast<size_t>(key)], m_KeyEdges[static_cast<size_t>(key)]);
                // Counted for key repeats too, which OnDown ignores, so a held Backspace goes on
                // counting.
                if (key == Key::Backspace) ++m_BackspaceCount;
            }
            // The platform's back button: answered by the engine as an Escape press.
            if (event.key.keysym.scancode == SDL_SCANCODE_AC_BACK && event.key.repeat == 0) RequestPlatformBack();
            // The repeat test keeps a held Alt+Enter from switching back and forth.
            if (event.key.keysym.sym == SDLK_RETURN && (event.key.keysym.mod & KMOD_ALT) != 0 && event.key.repeat == 0 &&
                window) {
                window->SetFullscreen(!window->IsFullscreen());
            }
            break;
        }
        case SDL_KEYUP: {
            const Key key = MapScancodeToKey(event.key.keysym.scancode);
            if (key != Key::Unknown) OnUp(m_Keys[static_cast<size_t>(key)], m_KeyEdges[static_cast<size_t>(key)]);
            break;
        }
        case SDL_TEXTINPUT: {
            const char* text = event.text.text;
            // The buffer is fixed-size; never read past it even if SDL left it unterminated.
            const size_t length = strnlen(text, sizeof(event.text.text));
            m_Text.append(text, length);
            // The view points into the local event copy, so the hook must copy the text if it
            // wants to keep it.
            if (m_Hooks.text) m_Hooks.text(std::string_view(text, length));
            break;
        }
        case SDL_MOUSEMOTION:
            // Several motions can arrive in one frame: the position takes the last, while the
            // deltas add up until BeginFrame.
            m_MouseX = static_cast<float>(event.motion.x);
            m_MouseY = static_cast<float>(event.motion.y);
            m_MouseDeltaX += static_cast<float>(event.motion.xrel);
            m_MouseDeltaY += static_cast<float>(event.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            const auto button = static_cast<size_t>(MapMouseButton(event.button.button));
            if (down) OnDown(m_MouseButtons[button], m_MouseEdges[button]);
            else OnUp(m_MouseButtons[button], m_MouseEdges[button]);
            // A press can arrive without a motion before it, so the pointer is moved to where the
            // click happened.
            if (down) {
                m_MouseX = static_cast<float>(event.button.x);
                m_MouseY = static_cast<float>(event.button.y);
            }
            break;
        }
        case SDL_MOUSEWHEEL:
            m_Wheel += event.wheel.preciseY;
            break;
        case SDL_CONTROLLERAXISMOTION:
            if (event.caxis.axis < kPadAxisCount) {
                // SDL's axis number is the index itself, so PadAxis must keep SDL's order; buttons
                // go through MapPadButton instead. SDL reports -32768 to 32767, so the lowest
                // value comes out slightly below -1.
                m_PadAxes[event.caxis.axis] = static_cast<float>(event.caxis.value) / 32767.0f;
            }
            break;
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            const int button = MapPadButton(event.cbutton.button);
            if (button >= 0) m_PadButtons[static_cast<size_t>(button)] = event.type == SDL_CONTROLLERBUTTONDOWN;
            break;
        }
        case SDL_CONTROLLERDEVICEREMOVED:
            // A controller pulled out with a button held would leave it down for good.
            m_PadButtons = {};
            m_PadAxes = {};
            break;
        case SDL_WINDOWEVENT: {
            const uint8_t what = event.window.event;
            // The size-changed event is this platform's drawable-size change; a plain resize
            // reports window units, which are pixels only at density 1.
            if (what == SDL_WINDOWEVENT_SIZE_CHANGED || (what == SDL_WINDOWEVENT_RESIZED && density == 1.0f)) {
                int w = event.window.data1, h = event.window.data2;
                // The event's own numbers are replaced by the size in pixels when there is a
                // window to ask; otherwise they are used as they came.
                if (what == SDL_WINDOWEVENT_SIZE_CHANGED && window && window->GetSDLWindow()) {
                    SDL_GetWindowSizeInPixels(window->GetSDLWindow(), &w, &h);
                }
                if (w > 0 && h > 0 && m_Hooks.resize) m_Hooks.resize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
            }
            break;
        }
        default: break;
    }
}

void InputSystem::OnTouch(int32_t id, TouchPhase phase, float x, float y, double time) {
    // The tracker sees each finger, whatever the mouse emulation below does with it.
    m_Gestures.OnTouch(id, phase, x, y, time);

    auto it = std::find_if(m_Fingers.begin(), m_Fingers.end(), [&](const TouchFinger& f) { return f.id == id; });
    switch (phase) {
        case TouchPhase::Down: {
            if (it == m_Fingers.end()) {
                TouchFinger finger;
                finger.id = id;
                // One finger at a time drives the mouse: at first the one that lands when no other
                // is down.
                finger.primary = m_Fingers.empty();
                m_Fingers.push_back(finger);
                it = m_Fingers.end() - 1;
            }
            it->x = it->downX = x;
            it->y = it->downY = y;
            it->downTime = time;
            // Landing moves the pointer but presses nothing; the click waits for the lift, when it
            // is known whether this was a tap.
            if (it->primary && m_TouchEmulatesMouse) {
                m_MouseX = x;
                m_MouseY = y;
            }
            break;
        }
        case TouchPhase::Move: {
            if (it == m_Fingers.end()) break;
            const float dx = x - it->x, dy = y - it->y;
            it->x = x;
            it->y = y;
            if (it->primary && m_TouchEmulatesMouse) {
                m_MouseX = x;
                m_MouseY = y;
                m_MouseDeltaX += dx;
                m_MouseDeltaY += dy;
            }
            break;
        }
        case TouchPhase::Up:
        case TouchPhase::Cancel: {
            if (it == m_Fingers.end()) break;
            // Copied because the erase destroys the entry, while its down point and time are still
            // needed.
            const TouchFinger finger = *it;
            m_Fingers.erase(it);
            // The oldest remaining finger takes over the pointer.
            if (finger.primary && !m_Fingers.empty()) m_Fingers.front().primary = true;
            if (finger.primary && phase == TouchPhase::Up && m_TouchEmulatesMouse) {
                const float dx = x - finger.downX, dy = y - finger.downY;
                const float limit = m_Gestures.tapMaxDistance;
                // Compares squares to spare the root. The distance runs from the down point to the
                // lift point, with the tracker's own limits.
                if (dx * dx + dy * dy <= limit * limit && time - finger.downTime <= m_Gestures.tapMaxTime) {
                    // Set directly, without OnDown: the button counts as down for the rest of this
                    // frame, and m_TouchClickPending makes BeginFrame let it go, which the next
                    // frame sees as the release.
                    m_MouseButtons[static_cast<size_t>(MouseButton::Left)] = true;
                    m_MouseX = x;
                    m_MouseY = y;
                    m_TouchClickPending = true;
                }
            }
            break;
        }
    }
}

} // namespace nyra::core
