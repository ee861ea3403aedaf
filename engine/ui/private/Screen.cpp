#include "ui/Screen.h"

#include "ui/CanvasMapping.h"

namespace nyra::screens {

Screen::~Screen() = default;

void Screen::Render(ui::UIDrawContext& ctx) {
    if (!m_Root) return;
    m_Root->Layout({0.0f, 0.0f, ui::kCanvasWidth, ui::kCanvasHeight});
    m_Root->Draw(ctx);
}

} // namespace nyra::screens
