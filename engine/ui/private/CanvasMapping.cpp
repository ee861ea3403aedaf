/*
 * Fits the fixed-size UI canvas into a window: one function picks the viewport, the whole window
 * or the part inside the safe-area insets, and the other turns a viewport into scales and an
 * origin.
 */
#include "ui/CanvasMapping.h"

#include "core/TouchControls.h"

namespace nyra::ui {

CanvasMapping ComputeCanvasMapping(const UIViewport& viewport) {
    // One letterbox for the whole engine: the touch controls map with the same function.
    const core::CanvasLetterbox box = core::ComputeCanvasLetterbox(viewport.w, viewport.h);
    CanvasMapping mapping;
    mapping.scaleX = box.scaleX;
    mapping.scaleY = box.scaleY;
    mapping.originX = viewport.x + box.offsetX;
    mapping.originY = viewport.y + box.offsetY;
    return mapping;
}

UIViewport ComputeUIViewport(float width, float height, const core::SafeAreaInsets& insets) {
    const UIViewport whole{0.0f, 0.0f, width, height};
    // The negated comparisons also catch NaN sizes, which would otherwise reach the divisions
    // below.
    if (!(width > 0.0f) || !(height > 0.0f)) return whole;
    if (insets.left + insets.right > width * 0.5f || insets.top + insets.bottom > height * 0.5f) return whole;
    const core::CanvasLetterbox box = core::ComputeCanvasLetterbox(width, height);
    // The scales are canvas units per pixel, so dividing by them gives the letterboxed picture's
    // size in pixels.
    const float contentW = kCanvasWidth / box.scaleX;
    const float contentH = kCanvasHeight / box.scaleY;
    constexpr float kSlack = 0.5f;
    // Insets that stay within the bars change nothing: a 100 pixel bar covers an inset of 100.4,
    // as 100 is not below 99.9.
    const bool intrudes = box.offsetX < insets.left - kSlack || box.offsetY < insets.top - kSlack ||
                          width - box.offsetX - contentW < insets.right - kSlack ||
                          height - box.offsetY - contentH < insets.bottom - kSlack;
    if (!intrudes) return whole;
    return {insets.left, insets.top, width - insets.left - insets.right, height - insets.top - insets.bottom};
}

} // namespace nyra::ui
