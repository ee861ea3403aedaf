// The screens of the game by id, and the stack of those shown (the top is the one the player
// deals with). The engine owns one, registers its built-in screens and pushes the HUD; game
// modules and scripts register menus and push, pop and switch through the same operations.
//
// Stack changes asked for while the manager runs screen code (HandleInput, Update, Render, a
// lifecycle call or a callback inside one of those, such as a menu action) are applied in
// order when that pass ends, so no screen's code runs on a tree or a stack that changed under
// it. Outside such a pass they apply at once. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "rhi/UIDrawContext.h"
#include "ui/CanvasMapping.h"
#include "ui/Screen.h"

namespace nyra::core {
class InputSystem;
}

namespace nyra::ui {

class ScreenManager {
public:
    ScreenManager();
    // Destroys every registered screen; stacked screens get no OnExit.
    ~ScreenManager();
    ScreenManager(const ScreenManager&) = delete;
    ScreenManager& operator=(const ScreenManager&) = delete;

    // Files the screen under its id and owns it; null does nothing. A screen registered
    // earlier under the id is destroyed; when it is stacked it gets OnExit and the new screen
    // takes its place on the stack (with OnEnter).
    void RegisterScreen(std::unique_ptr<screens::Screen> screen);
    // Each logs a warning and changes nothing when refused: an unregistered id, a screen
    // already stacked, an empty stack.
    void PushScreen(screens::ScreenId id);
    void PopScreen();
    // OnExit on every stacked screen from the top down, then the target alone (OnEnter).
    void SwitchTo(screens::ScreenId id);
    // Runs OnEnter again on the top screen so that it rebuilds its texts (a locale change);
    // with the developer console on top, where the command was typed, on the screen beneath
    // it. Stack changes the screen asks for apply after it. The screen, or null when the stack
    // holds no such screen.
    screens::Screen* ReenterTop();

    // The registered screen, stacked or not; null when none.
    screens::Screen* FindScreen(screens::ScreenId id) const;
    // Bottom first.
    const std::vector<screens::Screen*>& GetStack() const { return m_Stack; }
    screens::Screen* GetTop() const { return m_Stack.empty() ? nullptr : m_Stack.back(); }
    size_t GetRegisteredCount() const { return m_Screens.size(); }

    // The window-to-canvas mapping the screens hit-test the pointer with; the engine sets it
    // every frame before offering input. Every registered screen reads this one.
    void SetPointerMapping(const CanvasMapping& mapping) { m_PointerMapping = mapping; }
    const CanvasMapping& GetPointerMapping() const { return m_PointerMapping; }

    // ---- Per frame, in this order -------------------------------------------------------------
    // The developer console toggle: on the frame the Grave key goes down (capture clear), pops
    // the console when it is on top, else pushes it.
    void UpdateConsoleToggle(const core::InputSystem& input);
    // Offers the frame's input to the top screen only; its answer (false with an empty stack).
    bool OfferInput(const core::InputSystem& input);
    // Update(dt) on every stacked screen, from the top down.
    void UpdateScreens(double dt);
    // Render from the topmost opaque screen (or the bottom) up to the top.
    void RenderScreens(UIDrawContext& ctx);

    // Marks screen code running outside the calls above (the engine's menu hook): stack
    // changes wait until the outermost scope ends.
    class PassScope {
    public:
        explicit PassScope(ScreenManager& manager);
        ~PassScope();
        PassScope(const PassScope&) = delete;
        PassScope& operator=(const PassScope&) = delete;

    private:
        ScreenManager& m_Manager;
    };

private:
    enum class OpKind : uint8_t { Push, Pop, Switch, Replace };
    struct PendingOp {
        OpKind kind;
        screens::ScreenId id;
        screens::Screen* previous;  // Replace: the screen leaving the stack for the id's current one
    };
    struct IdHash {
        size_t operator()(screens::ScreenId id) const;
    };

    void Request(const PendingOp& op);
    void Drain();
    void Apply(const PendingOp& op);
    bool IsStacked(const screens::Screen* screen) const;

    std::unordered_map<screens::ScreenId, std::unique_ptr<screens::Screen>, IdHash> m_Screens;
    std::vector<screens::Screen*> m_Stack;
    std::vector<PendingOp> m_Pending;
    // Screens replaced while their code may still be running; freed once no pass runs.
    std::vector<std::unique_ptr<screens::Screen>> m_Retired;
    int m_PassDepth = 0;
    CanvasMapping m_PointerMapping;
    bool m_ConsoleTogglePrevious = false;
};

} // namespace nyra::ui
