// The 1920 x 1080 design canvas on the window: the UI viewport (the window less the display's
// safe-area insets when the canvas would reach into them) and the letterbox that maps window
// pixels to canvas units inside it. Pure functions; any thread.
#pragma once

#include "core/SafeAreaInsets.h"

namespace nyra::ui {

inline constexpr float kCanvasWidth = 1920.0f;
inline constexpr float kCanvasHeight = 1080.0f;

// A rectangle in window pixels.
struct UIViewport {
    float x = 0, y = 0, w = 0, h = 0;
};

// canvas = (window - origin) * scale
struct CanvasMapping {
    float scaleX = 1, scaleY = 1;
    float originX = 0, originY = 0;
};

// The canvas letterboxed at 16:9 into the viewport (bars at the sides or at the top and
// bottom); scale 1 and the viewport's corner as origin when its width or height is not positive.
CanvasMapping ComputeCanvasMapping(const UIViewport& viewport);
inline void MapToCanvas(const CanvasMapping& m, float px, float py, float& cx, float& cy) {
    cx = (px - m.originX) * m.scaleX;
    cy = (py - m.originY) * m.scaleY;
}

// The rectangle the canvas is letterboxed into: the whole window, or the window less the
// insets when they are sane (each pair at most half the window) and the canvas letterboxed
// into the whole window would reach into one of them by more than half a pixel.
UIViewport ComputeUIViewport(float windowWidth, float windowHeight, const core::SafeAreaInsets& insets);

} // namespace nyra::ui
