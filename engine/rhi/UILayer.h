// One entry of the renderer's per-frame list of UI command lists (Renderer::uiLayers). The
// main loop appends one layer per list each frame; EndFrame draws them over the finished
// frame in order and then empties the list.
#pragma once

#include <cstdint>

namespace nyra::ui {
class UIDrawContext;
}

namespace nyra::rhi {

struct UILayer {
    // The list to draw; it must live until EndFrame. A null or empty list is skipped.
    const ui::UIDrawContext* context = nullptr;
    // 1: the list is in display pixels. Anything else: a 1920 x 1080 canvas fitted (pillarboxed
    // or letterboxed) into the rect, or into the whole display when the rect's width or height
    // is 1 or less.
    uint8_t mode = 0;
    float x = 0, y = 0, width = 0, height = 0; // display pixels
};

} // namespace nyra::rhi
