/*
 * Decides when a menu key counts as newly pressed, whether the top screen takes the input, and
 * where the UI's input context sits in the context stack.
 */
#include "ui/ScreenInput.h"

#include <memory>

#include "core/InputContext.h"
#include "core/InputSystem.h"
#include "ui/ScreenManager.h"
#include "ui/screens/MenuScreen.h"

namespace nyra::ui {

bool EscapeEdge::Update(const core::InputSystem& input) {
    // Both buttons share one state, so pressing Start while Escape is held gives no second edge.
    const bool down = !input.IsCaptured() &&
                      (input.IsKeyDown(core::Key::Escape) || input.IsPadButtonDown(core::PadButton::Start));
    const bool rising = down && !m_Previous;
    m_Previous = down;
    return rising;
}

bool TopScreenTakesInput(const ScreenManager& manager, bool handled) {
    if (handled) return true;
    // A menu on top takes input even if it handled nothing; with no top screen the cast yields
    // null, so the answer is false.
    return dynamic_cast<const screens::MenuScreen*>(manager.GetTop()) != nullptr;
}

void SyncUIInputContext(core::InputSystem& input, bool block) {
    const auto& contexts = input.Contexts();
    const bool onTop = !contexts.empty() && contexts.back() && contexts.back()->Name() == kUIInputContextName;
    // Already on top: repeated calls create no new context.
    if (block && onTop) return;
    bool present = onTop;
    for (const auto& context : contexts)
        if (context && context->Name() == kUIInputContextName) present = true;
    // A context pushed above it since (a project's bindings) must not read through: move it up.
    if (present) input.RemoveContext(kUIInputContextName);
    if (block) input.PushContext(std::make_shared<core::InputContext>(kUIInputContextName, false));
}

} // namespace nyra::ui
