/*
 * Places widget trees and turns them into draw commands. A container's Layout settles its own rect
 * first, then hands a rectangle to each child that is not collapsed, so sizes flow from the root
 * down. Draw reads the rects stored by that pass and emits the widget's own shapes before its
 * children's. Layout therefore has to run before Draw, and again after a change to bounds, padding
 * or visibility, or the old rectangles are drawn.
 */
#include "ui/Widgets.h"

namespace nyra::ui {
namespace {
const UIColor kWhite{1, 1, 1, 1};

// Must skip the same children as the loops in the box and grid layouts, since the result is the
// divisor for their slots.
size_t CountLaidOut(const std::vector<std::unique_ptr<Widget>>& children) {
    size_t n = 0;
    for (const auto& child : children)
        if (child->visibility != kCollapsed) ++n;
    return n;
}
} // namespace

void PanelWidget::Layout(const UIRect& offered) {
    // Explicit bounds replace the offered rectangle entirely, and margin is then not applied.
    rect = HasBounds() ? bounds : Inset(offered, margin);
    const UIRect content = Inset(rect, padding);
    // Chosen from the bounds each child was given, not from its last layout, so that children
    // without bounds follow the content rectangle when the padding changes.
    for (const auto& child : children) {
        if (child->visibility == kCollapsed) continue;
        child->Layout(child->HasBounds() ? child->bounds : content);
    }
}

void PanelWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    const UIRect& r = rect;
    if (background.a > 0.0f) ctx.DrawRect(r, background);
    if (borderThickness > 0.0f) {
        ctx.DrawLine({r.x, r.y}, {r.x + r.w, r.y}, borderColor, borderThickness);
        ctx.DrawLine({r.x + r.w, r.y}, {r.x + r.w, r.y + r.h}, borderColor, borderThickness);
        ctx.DrawLine({r.x + r.w, r.y + r.h}, {r.x, r.y + r.h}, borderColor, borderThickness);
        ctx.DrawLine({r.x, r.y + r.h}, {r.x, r.y}, borderColor, borderThickness);
    }
    DrawChildren(ctx);
}

void BoxWidget::Layout(const UIRect& offered) {
    rect = Inset(offered, margin);
    const size_t n = CountLaidOut(children);
    // Leaves before the division by n below; rect is already up to date by then.
    if (n == 0) return;
    const UIRect content = Inset(rect, padding);
    const float gaps = n >= 2 ? static_cast<float>(n - 1) * spacing : 0.0f;
    const bool horizontal = direction == kHorizontal;
    // Equal shares of what the gaps leave: a content height of 100 with three children and spacing
    // 5 gives (100 - 10) / 3 = 30, at offsets 0, 35 and 70.
    const float share = ((horizontal ? content.w : content.h) - gaps) / static_cast<float>(n);
    float cursor = horizontal ? content.x : content.y;
    for (const auto& child : children) {
        if (child->visibility == kCollapsed) continue;
        if (horizontal) child->Layout({cursor, content.y, share, content.h});
        else child->Layout({content.x, cursor, content.w, share});
        cursor += share + spacing;
    }
}

void GridWidget::Layout(const UIRect& offered) {
    rect = Inset(offered, margin);
    const size_t n = CountLaidOut(children);
    if (n == 0) return;
    const UIRect content = Inset(rect, padding);
    // A column count of 0 is treated as 1, because cols is a divisor below.
    const uint32_t cols = columns < 1 ? 1 : columns;
    // Integer division rounded up, so a partly filled last row still counts: 7 children in 3
    // columns give (2 + 7) / 3 = 3 rows.
    const uint32_t rows = (cols - 1 + static_cast<uint32_t>(n)) / cols;
    const float cellW = cols == 1 ? content.w : (content.w - static_cast<float>(cols - 1) * horizontalSpacing) / static_cast<float>(cols);
    const float cellH = rows == 1 ? content.h : (content.h - static_cast<float>(rows - 1) * verticalSpacing) / static_cast<float>(rows);
    // Advances only for children that get a cell, so collapsed ones leave no hole. In 3 columns, k
    // = 4 lands in column 1, row 1.
    uint32_t k = 0;
    for (const auto& child : children) {
        if (child->visibility == kCollapsed) continue;
        const float column = static_cast<float>(k % cols);
        const float row = static_cast<float>(k / cols);
        child->Layout({content.x + column * (cellW + horizontalSpacing), content.y + row * (cellH + verticalSpacing), cellW, cellH});
        ++k;
    }
}

void TextWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    if (centered) ctx.DrawTextEx(text, {rect.x + rect.w * 0.5f, rect.y}, fontSize, color);
    else ctx.DrawText(text, {rect.x, rect.y}, fontSize, color);
    DrawChildren(ctx);
}

void ProgressBarWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    ctx.DrawRect(rect, backgroundColor);
    // value is the filled fraction: 0.25 on a rect 200 wide draws a bar 50 wide.
    ctx.DrawRect({rect.x, rect.y, rect.w * value, rect.h}, barColor);
    DrawChildren(ctx);
}

void ImageWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    if (texture != 0) {
        ctx.Push(UIDrawCommand{UIImageCommand{rect, texture, uvOrigin[0], uvOrigin[1], uvSize[0], uvSize[1], tint}});
    } else {
        // Without a texture, a magenta rectangle marks the image's place.
        ctx.DrawRect(rect, {1, 0, 1, 1});
    }
    DrawChildren(ctx);
}

void ButtonWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    // Pressed is tested first, so it wins over hovered.
    const float g = pressed ? 0.15f : (hovered ? 0.4f : 0.3f);
    ctx.DrawRect(rect, {g, g, g, 1});
    // NOTE: the label starts at the centre point; it is not centred on it.
    ctx.DrawText(label, {rect.x + rect.w * 0.5f, rect.y + rect.h * 0.5f}, 14, kWhite);
    DrawChildren(ctx);
}

void CheckboxWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    ctx.DrawRect({rect.x, rect.y, 16, 16}, {0.2f, 0.2f, 0.2f, 1});
    if (checked) ctx.DrawRect({rect.x + 3, rect.y + 3, 10, 10}, kWhite);
    ctx.DrawText(label, {rect.x + 20, rect.y + 8}, 14, kWhite);
    DrawChildren(ctx);
}

void SliderWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    ctx.DrawText(label, {rect.x, rect.y}, 14, kWhite);
    ctx.DrawRect({rect.x, rect.y + 20, rect.w, 4}, {0.3f, 0.3f, 0.3f, 1});
    const float range = max - min;
    // An empty or inverted range draws no fill instead of dividing by zero. With min 10, max 20
    // and value 15, t is 0.5.
    const float t = range > 0.0f ? (value - min) / range : 0.0f;
    ctx.DrawRect({rect.x, rect.y + 20, t * rect.w, 4}, {0, 0, 1, 1});
    DrawChildren(ctx);
}

void SliderWidget::SetValue(float v) {
    const float next = v < min ? min : (v < max ? v : max);
    // Compared after clamping, so pushing further past an end does not call onChanged again.
    if (next == value) return;
    // Stored before the callback, which can then read the new value from the slider too.
    value = next;
    if (onChanged) onChanged(value);
}

void TextInputWidget::Draw(UIDrawContext& ctx) {
    if (!IsDrawn()) return;
    ctx.DrawText(label, {rect.x, rect.y}, 14, kWhite);
    ctx.DrawRect({rect.x, rect.y + 18, rect.w, 24}, {0.15f, 0.15f, 0.15f, 1});
    ctx.DrawText(value, {rect.x + 4, rect.y + 30}, 14, kWhite);
    DrawChildren(ctx);
}

void TextInputWidget::SetValue(std::string s) {
    if (s.size() > maxLength) s.resize(maxLength);
    value = std::move(s);
}

} // namespace nyra::ui
