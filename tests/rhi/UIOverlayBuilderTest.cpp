// The UI overlay's CPU half over a recording sink: what each command kind emits, text layout
// against the glyph metrics, the clip stack, the canvas fit, the pre-rotated scissors, the
// frame's vertex cap and the sRGB rule. A small hand-made font keeps the metrics exact.
#include "rhi/private/renderer/ui/UIOverlayBuilder.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rhi/Font.h"
#include "rhi/UIDrawContext.h"

namespace nyra::rhi {
namespace {

// Glyph metrics at a baked height of 10: 'A' is 6 x 8 with its top 8 above the baseline and
// advances 7; the space has no box and advances 3. Everything else is the space.
ui::Font TestFont() {
    ui::Font f;
    f.loaded = true;
    f.pixelHeight = 10;
    f.ascent = 8;
    f.lineHeight = 12;
    f.atlasSize = 64;
    f.whiteTexel[0] = 0.99f;
    f.whiteTexel[1] = 0.98f;
    f.glyphs[0].advance = 3;
    ui::FontGlyph& a = f.glyphs['A' - 32];
    a = {0.1f, 0.2f, 0.3f, 0.4f, 1, -8, 6, 8, 7};
    return f;
}

struct Event {
    enum Kind { Push, Viewport, Scissor, Bind, Draw } kind = Push;
    UIPushConstants push{};
    rhi::Viewport viewport{};
    UIScissor scissor{};
    uint64_t set = 0;
    uint32_t first = 0;
    std::vector<UIVertex> vertices{};
};

class RecordingSink final : public UIOverlaySink {
public:
    void PushConstants(const UIPushConstants& c) override { Add(Event::Push).push = c; }
    void SetViewport(const rhi::Viewport& v) override { Add(Event::Viewport).viewport = v; }
    void SetScissor(const UIScissor& s) override { Add(Event::Scissor).scissor = s; }
    void BindSet(uint64_t set) override { Add(Event::Bind).set = set; }
    void Draw(const UIVertex* v, uint32_t first, uint32_t count) override {
        Event& e = Add(Event::Draw);
        e.first = first;
        e.vertices.assign(v, v + count);
    }
    Event& Add(Event::Kind kind) {
        events.emplace_back();
        events.back().kind = kind;
        return events.back();
    }
    std::vector<UIVertex> Vertices() const {
        std::vector<UIVertex> all;
        for (const Event& e : events) all.insert(all.end(), e.vertices.begin(), e.vertices.end());
        return all;
    }
    std::vector<UIScissor> Scissors() const {
        std::vector<UIScissor> all;
        for (const Event& e : events)
            if (e.kind == Event::Scissor) all.push_back(e.scissor);
        return all;
    }
    std::vector<Event> events;
};

class UIOverlayBuilder : public ::testing::Test {
protected:
    UIOverlayBuilder() {
        ctx.font = &font;
        ctx.displayWidth = 1920;
        ctx.displayHeight = 1080;
        ctx.hasSwapchain = true;
        ctx.swapchainFormat = RHIFormat::BGRA8_SRGB;
        ctx.extentWidth = ctx.framebufferWidth = 1920;
        ctx.extentHeight = ctx.framebufferHeight = 1080;
        ctx.fontAtlasSet = 0xA71A5;
        ctx.boundSet = 0xA71A5;
    }
    // Draws the list as a pixel layer (mode 1) unless another layer is given.
    RecordingSink Build(const ui::UIDrawContext& list, uint8_t mode = 1, UILayer layer = {}) {
        layer.context = &list;
        layer.mode = mode;
        RecordingSink sink;
        BuildUIOverlay(layer, ctx, cursor, sink);
        return sink;
    }
    ui::Font font = TestFont();
    UIOverlayContext ctx;
    uint32_t cursor = 0;
};

float MaxDistance(const std::vector<UIVertex>& v, size_t begin, size_t end, float cx, float cy) {
    float d = 0;
    for (size_t i = begin; i < end; ++i) d = std::max(d, std::hypot(v[i].x - cx, v[i].y - cy));
    return d;
}

TEST_F(UIOverlayBuilder, RoundedRectangleRadiusIsClampedToHalfTheShorterSide) {
    ui::UIDrawContext list;
    list.DrawRoundedRect({0, 0, 40, 20}, {1, 0, 0, 1}, 50);
    const std::vector<UIVertex> v = Build(list).Vertices();
    ASSERT_EQ(v.size(), 3u * 6 + 4u * 18);
    EXPECT_FLOAT_EQ(v[0].x, 10);  // the middle quad starts at x + r
    EXPECT_FLOAT_EQ(v[1].x, 30);
    EXPECT_NEAR(MaxDistance(v, 18, 36, 10, 10), 10, 1e-4);  // first corner fan around (r, r)
    EXPECT_NEAR(MaxDistance(v, 72, 90, 10, 10), 10, 1e-4);  // last corner fan around (r, h - r)
    for (const UIVertex& p : v) {
        EXPECT_GE(p.x, -1e-4f);
        EXPECT_LE(p.x, 40 + 1e-4f);
        EXPECT_LE(p.y, 20 + 1e-4f);
    }
}

TEST_F(UIOverlayBuilder, LineShorterThanAThousandthDrawsNothing) {
    struct Case {
        float length;
        size_t vertices;
    } cases[] = {{0.0f, 0}, {0.0009f, 0}, {0.0011f, 6}, {10.0f, 6}};
    for (const Case& c : cases) {
        ui::UIDrawContext list;
        list.DrawLine({5, 5}, {5 + c.length, 5}, {1, 1, 1, 1}, 4);
        const std::vector<UIVertex> v = Build(list).Vertices();
        ASSERT_EQ(v.size(), c.vertices) << c.length;
        if (!v.empty()) {
            EXPECT_FLOAT_EQ(v[0].y, 7);  // half the thickness on either side
            EXPECT_FLOAT_EQ(v[1].y, 3);
            EXPECT_FLOAT_EQ(v[0].u, 0.99f);
        }
    }
}

// The top-left corner of each glyph quad emitted (every sixth vertex).
std::vector<std::pair<float, float>> GlyphCorners(const std::vector<UIVertex>& v) {
    std::vector<std::pair<float, float>> corners;
    for (size_t i = 0; i + 5 < v.size(); i += 6) corners.push_back({v[i].x, v[i].y});
    return corners;
}

TEST_F(UIOverlayBuilder, TextFollowsTheGlyphMetricsAcrossNewlinesAndCentring) {
    using Corners = std::vector<std::pair<float, float>>;
    struct Case {
        const char* text;
        bool centered;
        Corners corners;
    } cases[] = {
        // Scale 2: pen x 100 + 2 x xoff; top = y + 2 x ascent + 2 x yoff = 50; advance 14.
        {"AA", false, {{102, 50}, {116, 50}}},
        {"A\nA", false, {{102, 50}, {102, 74}}},  // next line: same x, 2 x 12 lower
        {"A A", false, {{102, 50}, {122, 50}}},   // the space advances 6 and draws nothing
        {"AA", true, {{88, 50}, {102, 50}}},      // shifted left by half of 28
        {"AA\nA", true, {{88, 50}, {102, 50}, {95, 74}}},  // each line centred on its own
        // Bytes outside 32..126 draw and advance as spaces.
        {"\x01" "A", false, {{108, 50}}},
        {"\xC3" "A", false, {{108, 50}}},
        {"\x7F" "A", false, {{108, 50}}},
    };
    // Each quad reaches half a display pixel (here half a canvas unit, a quarter texel at
    // scale 2) past the glyph's box, its UVs with it.
    const float pad = 0.5f, padUV = 0.25f / 64.0f;
    for (Case& c : cases) {
        for (auto& [x, y] : c.corners) x -= pad, y -= pad;
        ui::UIDrawContext list;
        if (c.centered) list.DrawTextEx(c.text, {100, 50}, 20, {1, 1, 1, 1});
        else list.DrawText(c.text, {100, 50}, 20, {1, 1, 1, 1});
        const std::vector<UIVertex> v = Build(list).Vertices();
        EXPECT_EQ(GlyphCorners(v), c.corners) << c.text;
        if (!v.empty()) {
            EXPECT_FLOAT_EQ(v[2].x - v[0].x, 12 + 2 * pad);  // 2 x the glyph's width
            EXPECT_FLOAT_EQ(v[2].y - v[0].y, 16 + 2 * pad);
            EXPECT_FLOAT_EQ(v[0].u, 0.1f - padUV);
            EXPECT_FLOAT_EQ(v[2].v, 0.4f + padUV);
        }
    }
}

TEST_F(UIOverlayBuilder, ClipsIntersectWithTheirParentAndTheBaseClipSurvivesPops) {
    ui::UIDrawContext list;
    list.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{10, 10, 100, 100}, true}});
    list.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{50, 50, 200, 200}, false}});
    list.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{500, 500, 10, 10}, false}});  // outside: empty
    list.Push(ui::UIDrawCommand{ui::UIPopClipCommand{}});
    list.Push(ui::UIDrawCommand{ui::UIPopClipCommand{}});
    list.Push(ui::UIDrawCommand{ui::UIPopClipCommand{}});
    list.Push(ui::UIDrawCommand{ui::UIPopClipCommand{}});  // on the base clip: stays
    const std::vector<UIScissor> s = Build(list).Scissors();
    const std::vector<UIScissor> expected = {
        {0, 0, 1920, 1080},  // the content rectangle
        {10, 10, 100, 100}, {50, 50, 60, 60}, {500, 500, 0, 0},
        {50, 50, 60, 60}, {10, 10, 100, 100}, {0, 0, 1920, 1080}, {0, 0, 1920, 1080},
        {0, 0, 1920, 1080},  // the whole display after the layer
    };
    EXPECT_EQ(s, expected);
}

TEST_F(UIOverlayBuilder, ScissorsStayInsideTheFramebuffer) {
    ui::UIDrawContext list;
    list.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{-30, -20, 100, 100}, true}});
    list.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{1900, 1000, 100, 100}, true}});
    list.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{NAN, 1e30f, -5, 100}, true}});
    const std::vector<UIScissor> s = Build(list).Scissors();
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[1], (UIScissor{0, 0, 70, 80}));
    EXPECT_EQ(s[2], (UIScissor{1900, 1000, 20, 80}));
    EXPECT_EQ(s[3].width, 0u);
}

TEST(UIOverlayCanvas, CanvasIsFittedIntoTheLayerRect) {
    struct Case {
        float displayW, displayH;
        UILayer layer;
        UICanvasFit fit;
    } cases[] = {
        // Pillarboxed: 1920 x 1080 content at x 320 of a 2560 x 1080 display.
        {2560, 1080, {nullptr, 0, 0, 0, 2560, 1080}, {1920, 1080, 320, 0, 1920, 1080, 1, 1}},
        // Letterboxed: 1920 x 1440 shows the canvas 180 pixels down.
        {1920, 1440, {nullptr, 0, 0, 0, 1920, 1440}, {1920, 1080, 0, 180, 1920, 1080, 1, 1}},
        // A rect of 1 or less means the whole display; a half-size display halves the scale.
        {960, 540, {nullptr, 0, 5, 5, 1, 1}, {1920, 1080, 0, 0, 960, 540, 0.5f, 0.5f}},
        // A safe-area rect is used as given.
        {2000, 1200, {nullptr, 0, 40, 60, 1920, 1080}, {1920, 1080, 40, 60, 1920, 1080, 1, 1}},
        // Pixel mode: the display itself.
        {800, 600, {nullptr, 1, 10, 10, 100, 100}, {800, 600, 0, 0, 800, 600, 1, 1}},
    };
    for (const Case& c : cases) {
        const UICanvasFit f = FitUICanvas(c.layer, c.displayW, c.displayH);
        EXPECT_FLOAT_EQ(f.canvasWidth, c.fit.canvasWidth);
        EXPECT_FLOAT_EQ(f.canvasHeight, c.fit.canvasHeight);
        EXPECT_FLOAT_EQ(f.left, c.fit.left) << c.displayW << "x" << c.displayH;
        EXPECT_FLOAT_EQ(f.top, c.fit.top) << c.displayW << "x" << c.displayH;
        EXPECT_FLOAT_EQ(f.width, c.fit.width);
        EXPECT_FLOAT_EQ(f.height, c.fit.height);
        EXPECT_FLOAT_EQ(f.scaleX, c.fit.scaleX);
        EXPECT_FLOAT_EQ(f.scaleY, c.fit.scaleY);
    }
}

TEST_F(UIOverlayBuilder, PillarboxedLayerSetsItsViewportAndScissorOnTheContent) {
    ctx.displayWidth = 2560;
    ctx.extentWidth = ctx.framebufferWidth = 2560;
    ui::UIDrawContext list;
    list.DrawRect({0, 0, 10, 10}, {1, 1, 1, 1});
    const RecordingSink sink = Build(list, 0);
    ASSERT_GE(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0].kind, Event::Push);
    EXPECT_FLOAT_EQ(sink.events[0].push.screenWidth, 1920);
    EXPECT_FLOAT_EQ(sink.events[1].viewport.x, 320);
    EXPECT_FLOAT_EQ(sink.events[1].viewport.width, 1920);
    EXPECT_EQ(sink.events[2].scissor, (UIScissor{320, 0, 1920, 1080}));
}

TEST(UIOverlayRotation, ScissorsFollowThePreRotation) {
    const UIScissor s{10, 5, 20, 8};
    struct Case {
        uint32_t rotation;
        UIScissor expected;
    } cases[] = {{0, {10, 5, 20, 8}}, {1, {37, 10, 8, 20}}, {2, {70, 37, 20, 8}}, {3, {5, 70, 8, 20}}, {7, {10, 5, 20, 8}}};
    for (const Case& c : cases) EXPECT_EQ(PreRotateUIScissor(s, c.rotation, 100, 50), c.expected) << c.rotation;
    const Viewport v = PreRotateUIViewport({10, 5, 20, 8, 0, 1}, 1, 100, 50);
    EXPECT_FLOAT_EQ(v.x, 37);
    EXPECT_FLOAT_EQ(v.y, 10);
    EXPECT_FLOAT_EQ(v.width, 8);
    EXPECT_FLOAT_EQ(v.height, 20);
}

TEST_F(UIOverlayBuilder, RotatedSwapChainMapsTheContentScissor) {
    // A 90-degree chain: the image is 1080 x 1920 for an unrotated 1920 x 1080 display.
    ctx.preRotation = 1;
    ctx.framebufferWidth = 1080;
    ctx.framebufferHeight = 1920;
    ui::UIDrawContext list;
    list.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{100, 200, 300, 400}, true}});
    const RecordingSink sink = Build(list);
    EXPECT_EQ(sink.events[0].push.preRotation, 1u);
    const std::vector<UIScissor> s = Build(list).Scissors();
    EXPECT_EQ(s[0], (UIScissor{0, 0, 1080, 1920}));
    EXPECT_EQ(s[1], (UIScissor{1080 - 400 - 200, 100, 400, 300}));
}

TEST_F(UIOverlayBuilder, FrameVertexCapCutsTheRestAcrossLayers) {
    ui::UIDrawContext list;
    for (int i = 0; i < 50000; ++i) list.DrawRect({float(i % 100), 0, 1, 1}, {1, 1, 1, 1});
    EXPECT_EQ(Build(list).Vertices().size(), size_t(kMaxUIVertices));
    EXPECT_EQ(cursor, kMaxUIVertices);
    // The frame is full: a second layer draws nothing.
    ui::UIDrawContext small;
    small.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    EXPECT_TRUE(Build(small).Vertices().empty());

    // A layer that crosses the cap keeps only what fits.
    cursor = kMaxUIVertices - 9;
    ui::UIDrawContext two;
    two.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    two.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    const RecordingSink sink = Build(two);
    EXPECT_EQ(sink.Vertices().size(), 9u);
    EXPECT_EQ(cursor, kMaxUIVertices);
}

TEST_F(UIOverlayBuilder, DrawsLandAtTheFrameCursor) {
    cursor = 600;
    ui::UIDrawContext list;
    list.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    const RecordingSink sink = Build(list);
    bool drew = false;
    for (const Event& e : sink.events)
        if (e.kind == Event::Draw) {
            drew = true;
            EXPECT_EQ(e.first, 600u);
        }
    EXPECT_TRUE(drew);
    EXPECT_EQ(cursor, 606u);
}

TEST(UIOverlaySrgb, EncodeOnlyForUnormSwapChains) {
    EXPECT_EQ(UIEncodeSrgb(true, RHIFormat::BGRA8_SRGB), 0u);
    EXPECT_EQ(UIEncodeSrgb(true, RHIFormat::RGBA8_SRGB), 0u);
    EXPECT_EQ(UIEncodeSrgb(true, RHIFormat::BGRA8_UNORM), 1u);
    EXPECT_EQ(UIEncodeSrgb(true, RHIFormat::RGBA8_UNORM), 1u);
    EXPECT_EQ(UIEncodeSrgb(false, RHIFormat::BGRA8_UNORM), 0u);
}

TEST_F(UIOverlayBuilder, PushConstantsCarryTheSrgbRuleAndTheAtlasSlot) {
    ctx.swapchainFormat = RHIFormat::BGRA8_UNORM;
    ctx.fontAtlasSlot = 5;
    ui::UIDrawContext list;
    list.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    const RecordingSink sink = Build(list);
    EXPECT_EQ(sink.events[0].push.encodeSrgb, 1u);
    EXPECT_EQ(sink.events[0].push.fontAtlasSlot, 5u);
}

ui::UIDrawCommand Image(uint64_t handle) {
    return ui::UIDrawCommand{ui::UIImageCommand{{0, 0, 10, 10}, handle, 0.25f, 0.5f, 0.5f, 0.25f, {0.2f, 0.4f, 0.6f, 1}}};
}

TEST_F(UIOverlayBuilder, BindlessSlotsOfEachKind) {
    ctx.bindless = true;
    ctx.fontAtlasSlot = 3;
    ctx.lookupTexture = [](uint64_t h) -> int64_t {
        if (h == 0x100) return 9;                  // a texture in slot 9
        if (h == 0x200) return kNoBindlessUISlot;  // a texture without a slot
        return kUnknownUITexture;
    };
    ui::UIDrawContext list;
    list.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    list.Push(Image(0x100));
    list.Push(Image(0x200));
    list.Push(Image(0xBAD));  // never made by the texture table: the tint
    list.Push(Image(0));
    const std::vector<UIVertex> v = Build(list).Vertices();
    ASSERT_EQ(v.size(), 30u);
    EXPECT_EQ(v[0].textureSlot, 3u);
    EXPECT_EQ(v[6].textureSlot, 9u);
    EXPECT_FLOAT_EQ(v[6].u, 0.25f);
    EXPECT_FLOAT_EQ(v[8].u, 0.75f);
    EXPECT_FLOAT_EQ(v[8].v, 0.75f);
    EXPECT_EQ(v[12].textureSlot, 3u);
    EXPECT_EQ(v[18].textureSlot, 0u);  // the white fallback texture
    EXPECT_FLOAT_EQ(v[18].u, 0.99f);
    EXPECT_FLOAT_EQ(v[18].r, 0.2f);
    EXPECT_EQ(v[24].textureSlot, 0u);
}

TEST_F(UIOverlayBuilder, LegacyVariantBindsTextureSetsAndNeverAnUnknownHandle) {
    ctx.lookupTexture = [](uint64_t h) { return h == 0x100 ? kNoBindlessUISlot : kUnknownUITexture; };
    ui::UIDrawContext list;
    list.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    list.Push(Image(0x100));
    list.Push(Image(0x100));
    list.Push(Image(0xBAD));
    list.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    const RecordingSink sink = Build(list);
    std::vector<uint64_t> binds;
    std::vector<size_t> draws;
    for (const Event& e : sink.events) {
        if (e.kind == Event::Bind) binds.push_back(e.set);
        if (e.kind == Event::Draw) draws.push_back(e.vertices.size());
    }
    // The rect is drawn with the atlas bound before the layer; each image with its set, flushed
    // at once; the unknown handle and the last rect go back to the atlas set.
    EXPECT_EQ(binds, (std::vector<uint64_t>{0x100, 0xA71A5}));
    EXPECT_EQ(draws, (std::vector<size_t>{6, 6, 6, 12}));
}

TEST_F(UIOverlayBuilder, TriangleListsDrawOnlyWholeTriangles) {
    ui::UIDrawContext list;
    list.Push(ui::UIDrawCommand{ui::UITrianglesCommand{{{0, 0}, {1, 0}, {0, 1}, {5, 5}}, {1, 1, 1, 1}}});
    list.DrawRect({20, 20, 1, 1}, {1, 1, 1, 1});
    const std::vector<UIVertex> v = Build(list).Vertices();
    ASSERT_EQ(v.size(), 9u);
    EXPECT_FLOAT_EQ(v[3].x, 20);  // the rect keeps its own triangles
}

TEST_F(UIOverlayBuilder, EmptyListOrMissingFontRecordsNothing) {
    ui::UIDrawContext empty;
    EXPECT_TRUE(Build(empty).events.empty());
    ui::UIDrawContext list;
    list.DrawRect({0, 0, 1, 1}, {1, 1, 1, 1});
    font.loaded = false;
    EXPECT_TRUE(Build(list).events.empty());
}

} // namespace
} // namespace nyra::rhi
