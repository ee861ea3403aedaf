#include "ui/Screen.h"

#include <functional>

#include "core/InputSystem.h"
#include "ui/CanvasMapping.h"
#include "ui/Widgets.h"

namespace nyra::screens {

Screen::~Screen() = default;

void Screen::Render(ui::UIDrawContext& ctx) {
    if (!m_Root) return;
    m_Root->Layout({0.0f, 0.0f, ui::kCanvasWidth, ui::kCanvasHeight});
    m_Root->Draw(ctx);
}

void Screen::SetRoot(std::unique_ptr<ui::Widget> root) {
    if (m_CallbackDepth > 0 && m_Root) m_RetiredRoots.push_back(std::move(m_Root));
    m_Root = std::move(root);
}

void Screen::RunButton(ui::ButtonWidget& button) {
    if (!button.onClick) return;
    // NOTE: a copy, and the trees it replaces kept: the callback may rebuild or drop the tree
    // that holds the button (save, delete, back), so neither may die while it runs.
    const std::function<void()> callback = button.onClick;
    ++m_CallbackDepth;
    callback();
    if (--m_CallbackDepth == 0) m_RetiredRoots.clear();
}

void Screen::PointerOnCanvas(const core::InputSystem& input, float& x, float& y) const {
    const ui::CanvasMapping identity;
    ui::MapToCanvas(m_PointerMapping ? *m_PointerMapping : identity, input.GetMouseX(), input.GetMouseY(), x, y);
}

bool KeyPressed(const core::InputSystem& input, core::Key key) { return input.IsKeyDown(key) && !input.WasKeyDown(key); }

bool LeftMousePressed(const core::InputSystem& input) {
    return input.IsMouseButtonDown(core::MouseButton::Left) && !input.WasMouseButtonDown(core::MouseButton::Left);
}

} // namespace nyra::screens
