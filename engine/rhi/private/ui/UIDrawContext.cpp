/*
 * Records UI drawing calls as a list of commands in call order; nothing is rendered here. Each
 * drawing call appends one command, and BringRangesToFront reorders what has been recorded so far.
 */
#include "rhi/UIDrawContext.h"

namespace nyra::ui {

void UIDrawContext::DrawRect(const UIRect& rect, const UIColor& color) {
    m_Commands.push_back(UIDrawCommand{UIRectCommand{rect, color}});
}

void UIDrawContext::DrawRoundedRect(const UIRect& rect, const UIColor& color, float radius) {
    // Written as a negated test so that a NaN radius keeps the rounded form.
    if (radius < 0.5f) {
        DrawRect(rect, color);
        return;
    }
    m_Commands.push_back(UIDrawCommand{UIRoundedRectCommand{rect, color, radius}});
}

void UIDrawContext::DrawText(std::string_view text, UIPoint position, float size, const UIColor& color) {
    // The text is copied into the command, so the caller's buffer need not outlive the call.
    m_Commands.push_back(UIDrawCommand{UITextCommand{std::string(text), position, size, color, false}});
}

void UIDrawContext::DrawTextEx(std::string_view text, UIPoint position, float size, const UIColor& color) {
    m_Commands.push_back(UIDrawCommand{UITextCommand{std::string(text), position, size, color, true}});
}

void UIDrawContext::DrawLine(UIPoint from, UIPoint to, const UIColor& color, float thickness) {
    m_Commands.push_back(UIDrawCommand{UILineCommand{from, to, color, thickness}});
}

// Moves the commands in the ranges to the end of the list, keeping the order within both groups: A
// B C D E with range [1, 3) becomes A D E B C. Ranges must be ascending and must not overlap,
// because the cursor only moves forward. Indices taken before the call no longer match afterwards.
void UIDrawContext::BringRangesToFront(std::span<const UIDrawRange> ranges) {
    if (ranges.empty() || m_Commands.empty()) return;
    std::vector<UIDrawCommand> kept;
    std::vector<UIDrawCommand> raised;
    kept.reserve(m_Commands.size());
    size_t cursor = 0;
    for (size_t i = 0; i < m_Commands.size(); ++i) {
        while (cursor < ranges.size() && ranges[cursor].end <= i) ++cursor;
        const bool inRange = cursor < ranges.size() && i >= ranges[cursor].begin && i < ranges[cursor].end;
        (inRange ? raised : kept).push_back(std::move(m_Commands[i]));
    }
    for (UIDrawCommand& command : raised) kept.push_back(std::move(command));
    m_Commands = std::move(kept);
}

} // namespace nyra::ui
