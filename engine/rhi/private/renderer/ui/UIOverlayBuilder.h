// The CPU half of the UI overlay: turns one UILayer's command list into batched triangles,
// scissors and descriptor-set changes, handed to a sink that records them (the renderer's sink
// writes Vulkan commands; tests record them in a list). No GPU types, so every rule of the
// overlay runs without a device. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "rhi/RHITypes.h"
#include "rhi/UILayer.h"

namespace nyra::ui {
class Font;
}

namespace nyra::rhi {

// One vertex of the UI pipeline (36 bytes): canvas position, UV, straight-alpha colour in sRGB
// and, in the bindless variant, the slot the fragment samples.
struct UIVertex {
    float x = 0, y = 0;
    float u = 0, v = 0;
    float r = 1, g = 1, b = 1, a = 1;
    uint32_t textureSlot = 0;
};
static_assert(sizeof(UIVertex) == 36);

// Vertices one frame may draw, over every layer; the rest of a frame's UI is cut.
inline constexpr uint32_t kMaxUIVertices = 262144;

// What the UI shaders are pushed once per layer (20 bytes).
struct UIPushConstants {
    float screenWidth = 0, screenHeight = 0; // the canvas size
    uint32_t fontAtlasSlot = 0;
    uint32_t preRotation = 0;  // quarter turns of the swap chain
    uint32_t encodeSrgb = 0;   // 1: the target is UNORM and the shader encodes sRGB itself
};
static_assert(sizeof(UIPushConstants) == 20);

struct UIScissor {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    bool operator==(const UIScissor&) const = default;
};

// Where a layer's canvas lands on the display: the canvas size and the content rectangle it
// is fitted into keeping its aspect.
struct UICanvasFit {
    float canvasWidth = 0, canvasHeight = 0;
    float left = 0, top = 0, width = 0, height = 0;
    float scaleX = 1, scaleY = 1;
};
UICanvasFit FitUICanvas(const UILayer& layer, float displayWidth, float displayHeight);

// A rectangle in unrotated framebuffer pixels mapped through the swap chain's pre-rotation
// (0..3 quarter turns) on an unrotated extent of width x height.
UIScissor PreRotateUIScissor(const UIScissor& scissor, uint32_t rotation, uint32_t width, uint32_t height);
Viewport PreRotateUIViewport(const Viewport& viewport, uint32_t rotation, uint32_t width, uint32_t height);
// Cut to the framebuffer of framebufferWidth x framebufferHeight: no negative corner, nothing
// past the edge (an empty rectangle when nothing is left).
UIScissor ClampUIScissor(const UIScissor& scissor, uint32_t framebufferWidth, uint32_t framebufferHeight);

// 1 when the swap chain's format is not an sRGB one, so the fragment shader must encode.
uint32_t UIEncodeSrgb(bool hasSwapchain, RHIFormat swapchainFormat);

// What the sink records. The vertices of Draw are the next `count` of the frame, starting at
// frame vertex `first` (the frame's cursor before the draw).
class UIOverlaySink {
public:
    virtual ~UIOverlaySink() = default;
    virtual void PushConstants(const UIPushConstants& constants) = 0;
    virtual void SetViewport(const Viewport& viewport) = 0;
    virtual void SetScissor(const UIScissor& scissor) = 0;
    // A set to bind at set 0 (the legacy variant's per-texture sets and the atlas set).
    virtual void BindSet(uint64_t set) = 0;
    virtual void Draw(const UIVertex* vertices, uint32_t first, uint32_t count) = 0;
};

inline constexpr int64_t kUnknownUITexture = -2;
inline constexpr int64_t kNoBindlessUISlot = -1;

struct UIOverlayContext {
    const ui::Font* font = nullptr;
    bool bindless = false;
    uint32_t fontAtlasSlot = 0;
    uint64_t fontAtlasSet = 0;     // the legacy variant's atlas set
    uint64_t boundSet = 0;         // the set bound before the layer
    // What an image command's handle names: kUnknownUITexture for a handle the renderer's
    // texture table never made (drawn as the plain tint), kNoBindlessUISlot for a texture
    // without a bindless slot (the atlas is sampled), else its bindless slot.
    std::function<int64_t(uint64_t)> lookupTexture;
    float displayWidth = 0, displayHeight = 0;
    bool hasSwapchain = false;
    RHIFormat swapchainFormat = RHIFormat::Undefined;
    uint32_t preRotation = 0;
    uint32_t extentWidth = 0, extentHeight = 0;           // unrotated (GetExtent)
    uint32_t framebufferWidth = 0, framebufferHeight = 0; // the image (GetImageExtent)
    uint32_t vertexCap = kMaxUIVertices;
};

// Records one layer. `cursor` is the frame's next free vertex; it advances by what was drawn.
void BuildUIOverlay(const UILayer& layer, const UIOverlayContext& context, uint32_t& cursor, UIOverlaySink& sink);

} // namespace nyra::rhi
