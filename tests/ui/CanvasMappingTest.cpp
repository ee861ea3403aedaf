// The canvas on the window: the letterbox mapping of pointer positions and the UI viewport's
// safe-area rule.
#include <gtest/gtest.h>

#include "ui/CanvasMapping.h"

using namespace nyra::ui;

TEST(CanvasMapping, PointerMapsThroughTheLetterbox) {
    struct Case {
        const char* what;
        UIViewport viewport;
        CanvasMapping expected;
    };
    const Case cases[] = {
        {"16:9", {0, 0, 1920, 1080}, {1, 1, 0, 0}},
        {"16:9 half size", {0, 0, 960, 540}, {2, 2, 0, 0}},
        // 21:9: content 1920 x 1080 centred in 2520 wide, bars of 300 at the sides.
        {"21:9", {0, 0, 2520, 1080}, {1, 1, 300, 0}},
        // 4:3: content 1024 x 576 centred in 768 high, bars of 96 at the top and bottom.
        {"4:3", {0, 0, 1024, 768}, {1.875f, 1.875f, 0, 96}},
        {"offset viewport", {10, 20, 1920, 1080}, {1, 1, 10, 20}},
        {"zero width", {5, 6, 0, 1080}, {1, 1, 5, 6}},
        {"zero size", {0, 0, 0, 0}, {1, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        const CanvasMapping m = ComputeCanvasMapping(c.viewport);
        EXPECT_FLOAT_EQ(m.scaleX, c.expected.scaleX) << c.what;
        EXPECT_FLOAT_EQ(m.scaleY, c.expected.scaleY) << c.what;
        EXPECT_FLOAT_EQ(m.originX, c.expected.originX) << c.what;
        EXPECT_FLOAT_EQ(m.originY, c.expected.originY) << c.what;
    }
    // The centre of the window is the centre of the canvas at every shape.
    for (const UIViewport& v : {UIViewport{0, 0, 2520, 1080}, UIViewport{0, 0, 1024, 768}, UIViewport{0, 0, 320, 180}}) {
        float x = 0, y = 0;
        MapToCanvas(ComputeCanvasMapping(v), v.w / 2, v.h / 2, x, y);
        EXPECT_NEAR(x, 960, 1e-3);
        EXPECT_NEAR(y, 540, 1e-3);
    }
    float x = 0, y = 0;
    MapToCanvas(ComputeCanvasMapping({0, 0, 2520, 1080}), 300, 0, x, y);
    EXPECT_FLOAT_EQ(x, 0);  // the left bar ends where the canvas starts
}

TEST(CanvasMapping, ViewportLeavesOutInsetsTheCanvasWouldReach) {
    using nyra::core::SafeAreaInsets;
    struct Case {
        const char* what;
        float w, h;
        SafeAreaInsets insets;
        UIViewport expected;
    };
    const Case cases[] = {
        {"no insets", 1920, 1080, {}, {0, 0, 1920, 1080}},
        {"notch the canvas reaches", 1920, 1080, {0, 0, 40, 0}, {40, 0, 1880, 1080}},
        {"notch inside the bars", 2520, 1080, {0, 0, 100, 100}, {0, 0, 2520, 1080}},
        {"half a pixel of slack", 1920, 1080, {0.4f, 0, 0, 0}, {0, 0, 1920, 1080}},
        {"insets over half the width", 1920, 1080, {0, 0, 500, 500}, {0, 0, 1920, 1080}},
        {"top and bottom", 1920, 1080, {30, 20, 0, 0}, {0, 30, 1920, 1030}},
        {"zero size", 0, 0, {10, 10, 10, 10}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const UIViewport v = ComputeUIViewport(c.w, c.h, c.insets);
        EXPECT_FLOAT_EQ(v.x, c.expected.x) << c.what;
        EXPECT_FLOAT_EQ(v.y, c.expected.y) << c.what;
        EXPECT_FLOAT_EQ(v.w, c.expected.w) << c.what;
        EXPECT_FLOAT_EQ(v.h, c.expected.h) << c.what;
    }
}
