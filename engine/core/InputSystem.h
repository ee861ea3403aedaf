// The process-wide holder of raw input (keys, mouse, gamepad, touch, typed text) and of the
// named actions and axes evaluated from the stack of input contexts. Main thread only.
//
// Each frame, in this order:
//   input.BeginFrame();            // previous-frame copies, per-frame sums cleared
//   window.PollEvents();           // the window's event hook calls input.OnSdlEvent
//   (touch step: TouchControls, input.OnTouch)
//   input.UpdateActions();
//   input.UpdateAxes();
// then gameplay reads GetActionState / GetAxis by name.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/ActionState.h"
#include "core/GestureTracker.h"
#include "core/InputBinding.h"
#include "core/InputContext.h"
#include "core/Key.h"

union SDL_Event;  // opaque here; only the platform layer (and tests) look inside

namespace nyra::core {

class PlatformWindow;

struct TouchFinger {
    int32_t id = 0;
    float x = 0, y = 0;
    float downX = 0, downY = 0;
    double downTime = 0;
    bool primary = false;
};

// What OnSdlEvent reaches beyond the input system; each may be empty. The owner clears them
// (SetEventHooks({})) before the window or the renderer goes away.
struct InputEventHooks {
    PlatformWindow* window = nullptr;                  // pixel density, Alt+Enter fullscreen toggle
    std::function<void(uint32_t, uint32_t)> resize;    // drawable size changed (the renderer's Resize)
    std::function<void(std::string_view)> text;        // typed text, also handed to the GUI
};

class InputSystem {
public:
    static InputSystem& Get();

    InputSystem() = default;
    InputSystem(const InputSystem&) = delete;
    InputSystem& operator=(const InputSystem&) = delete;

    void SetEventHooks(InputEventHooks hooks) { m_Hooks = std::move(hooks); }
    // Back to the state of a new instance: no contexts, nothing down, no hooks.
    void Reset();

    // Contexts: the last pushed is the top. Duplicates are allowed.
    void PushContext(std::shared_ptr<InputContext> context);
    // Removes every context of that name, keeping the order of the rest.
    void RemoveContext(std::string_view name);
    const std::vector<std::shared_ptr<InputContext>>& Contexts() const { return m_Contexts; }

    void BeginFrame();
    void UpdateActions();
    void UpdateAxes();

    // The window's event hook.
    void OnSdlEvent(const SDL_Event& event);
    // One touch event (times in milliseconds). The primary finger drives the mouse fields
    // while touch emulates the mouse; a quick tap becomes a one-frame left click.
    void OnTouch(int32_t id, TouchPhase phase, float x, float y, double time);

    // While captured (a text field or the console has the keyboard), keys, mouse buttons, pad
    // state and mouse motion read as idle and every action and axis as None / 0. The mouse
    // position and typed text still read normally.
    void SetCaptured(bool captured) { m_Captured = captured; }
    bool IsCaptured() const { return m_Captured; }

    // Results of the last UpdateActions / UpdateAxes; None / 0 for names no context defines.
    ActionState GetActionState(std::string_view action) const;
    float GetAxis(std::string_view axis) const;

    bool IsKeyDown(Key key) const;
    bool WasKeyDown(Key key) const;  // in the previous frame
    bool IsMouseButtonDown(MouseButton button) const;
    bool WasMouseButtonDown(MouseButton button) const;
    bool IsPadButtonDown(PadButton button) const;
    float GetPadAxis(PadAxis axis) const;
    float GetMouseX() const { return m_MouseX; }  // window pixels from the top-left corner
    float GetMouseY() const { return m_MouseY; }
    float GetMouseDeltaX() const { return m_Captured ? 0.0f : m_MouseDeltaX; }  // summed over the frame
    float GetMouseDeltaY() const { return m_Captured ? 0.0f : m_MouseDeltaY; }
    float GetWheel() const { return m_Wheel; }  // vertical, summed over the frame
    const std::string& GetText() const { return m_Text; }  // UTF-8 typed this frame
    int32_t GetBackspaceCount() const { return m_BackspaceCount; }

    // Written by the on-screen touch controls (and tests); raw axis values, not clamped.
    void SetPadButton(PadButton button, bool down);
    void SetPadAxis(PadAxis axis, float value);
    void SetKey(Key key, bool down);

    const std::vector<TouchFinger>& GetFingers() const { return m_Fingers; }
    GestureTracker& Gestures() { return m_Gestures; }
    const GestureTracker& Gestures() const { return m_Gestures; }
    void SetTouchEmulatesMouse(bool on) { m_TouchEmulatesMouse = on; }
    bool TouchEmulatesMouse() const { return m_TouchEmulatesMouse; }

private:
    // What arrived for one key or button since the frame began: a press and its release in
    // one event pump (a tap shorter than a frame) keep it down until the next frame starts,
    // and a release and a new press keep it up until then, so every press and every release
    // is seen in a frame of its own.
    struct PendingEdges {
        bool pressedThisFrame = false;
        bool releasedThisFrame = false;
        bool releaseNextFrame = false;
        bool pressNextFrame = false;
    };
    static void OnDown(bool& down, PendingEdges& edges);
    static void OnUp(bool& down, PendingEdges& edges);
    static void ApplyPending(bool& down, PendingEdges& edges);

    template <typename Visit>
    void WalkContexts(Visit&& visit) const;
    bool BindingDown(const InputBinding& binding) const;
    bool BindingWasDown(const InputBinding& binding) const;

    InputEventHooks m_Hooks;
    std::vector<std::shared_ptr<InputContext>> m_Contexts;
    std::array<bool, kKeyCount> m_Keys{};
    std::array<bool, kKeyCount> m_PrevKeys{};
    std::array<bool, kMouseButtonCount> m_MouseButtons{};
    std::array<bool, kMouseButtonCount> m_PrevMouseButtons{};
    std::array<PendingEdges, kKeyCount> m_KeyEdges{};
    std::array<PendingEdges, kMouseButtonCount> m_MouseEdges{};
    std::array<bool, kPadButtonCount> m_PadButtons{};
    std::array<float, kPadAxisCount> m_PadAxes{};
    float m_MouseX = 0, m_MouseY = 0;
    float m_MouseDeltaX = 0, m_MouseDeltaY = 0;
    float m_Wheel = 0;
    std::string m_Text;
    int32_t m_BackspaceCount = 0;
    std::vector<TouchFinger> m_Fingers;
    GestureTracker m_Gestures;
    bool m_TouchEmulatesMouse = true;
    bool m_TouchClickPending = false;
    bool m_Captured = false;
    struct NameHash {
        using is_transparent = void;
        size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };
    std::unordered_map<std::string, ActionState, NameHash, std::equal_to<>> m_ActionStates;
    std::unordered_map<std::string, float, NameHash, std::equal_to<>> m_AxisValues;
};

} // namespace nyra::core
