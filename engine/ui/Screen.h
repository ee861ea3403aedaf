// A full-canvas screen of the screen stack: built in code, usually around a widget tree laid
// out on the 1920 x 1080 canvas; it gets lifecycle calls, a per-frame update, a per-frame render
// into the UI draw list and the frame's input while it is on top. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include <vector>

#include "core/Key.h"
#include "rhi/UIDrawContext.h"
#include "ui/CanvasMapping.h"
#include "ui/Widget.h"

namespace nyra::core {
class InputSystem;
}

namespace nyra::ui {
class ButtonWidget;
}

namespace nyra::screens {

// One byte per screen. 64..255 belong to the menus scripts define by name; the others that are
// not built in are free for game modules (the sample module uses 1, 3 and 14).
using ScreenId = uint8_t;
inline constexpr ScreenId kSplashScreenId = 0;
inline constexpr ScreenId kHUDScreenId = 5;
inline constexpr ScreenId kGameOverScreenId = 6;
inline constexpr ScreenId kCreditsScreenId = 7;
inline constexpr ScreenId kDevConsoleScreenId = 8;
inline constexpr ScreenId kSaveLoadScreenId = 9;
inline constexpr ScreenId kInventoryScreenId = 10;
inline constexpr ScreenId kDialogueScreenId = 11;
inline constexpr ScreenId kFirstScriptMenuId = 64;

// state values
inline constexpr uint8_t kScreenExited = 0;
inline constexpr uint8_t kScreenEntered = 2;

class Screen {
public:
    explicit Screen(ScreenId id) : m_Id(id) {}
    // Destroys whatever tree is left.
    virtual ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // The screen was pushed or switched to.
    virtual void OnEnter() = 0;
    // The screen was popped or switched away from.
    virtual void OnExit() = 0;
    // The screen became the top again because the one above it was popped.
    virtual void OnResume() {}
    // Once a frame while stacked; dt in seconds of wall-clock time (at most 0.25).
    virtual void Update(double dt) { (void)dt; }
    // Default: the root laid out in (0, 0, 1920, 1080), then drawn.
    virtual void Render(ui::UIDrawContext& ctx);
    // The frame's input while this screen is on top; true means it took the input.
    virtual bool HandleInput(const core::InputSystem& input) {
        (void)input;
        return false;
    }
    // True when the screens below need not be drawn.
    virtual bool IsOpaque() const { return false; }

    // The letterbox that maps window pixels to the canvas, read when the screen hit-tests the
    // pointer; the screen manager attaches its own (kept current by the engine). Without one
    // the pointer is taken as canvas units.
    void SetPointerMapping(const ui::CanvasMapping* mapping) { m_PointerMapping = mapping; }

    ScreenId GetId() const { return m_Id; }
    uint8_t GetState() const { return m_State; }
    ui::Widget* GetRoot() const { return m_Root.get(); }

protected:
    void SetState(uint8_t state) { m_State = state; }
    // Replaces the tree (destroying the previous one); null just destroys it. While a button
    // callback runs (RunButton) the previous tree is kept until the callback has returned.
    void SetRoot(std::unique_ptr<ui::Widget> root);
    // Runs the button's onClick; a tree the callback rebuilds or drops outlives it.
    void RunButton(ui::ButtonWidget& button);
    // The pointer of the input in canvas units.
    void PointerOnCanvas(const core::InputSystem& input, float& x, float& y) const;

private:
    ScreenId m_Id;
    uint8_t m_State = kScreenExited;
    std::unique_ptr<ui::Widget> m_Root;
    std::vector<std::unique_ptr<ui::Widget>> m_RetiredRoots;
    int m_CallbackDepth = 0;
    const ui::CanvasMapping* m_PointerMapping = nullptr;
};

// A press: down this frame, up in the previous one (capture clear).
bool KeyPressed(const core::InputSystem& input, core::Key key);
bool LeftMousePressed(const core::InputSystem& input);

} // namespace nyra::screens
