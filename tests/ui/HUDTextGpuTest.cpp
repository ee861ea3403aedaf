// The HUD's status line on lavapipe with validation on: drawn as the HUD draws it at the text
// size it gets in a 1280 x 720 and a 640 x 360 window (the canvas fitted at 2/3 and 1/3), every
// glyph's ink in the captured frame against the ink its atlas box holds. The frame is a 320 x 180
// window into the top-left of the larger display, which is where the status line sits.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RendererRig.h"
#include "TestSupport.h"
#include "app/PngImage.h"
#include "rhi/Font.h"
#include "rhi/Renderer.h"
#include "rhi/UIDrawContext.h"
#include "ui/screens/HUDScreen.h"
#include "world/World.h"

namespace nyra::screens {
namespace {

constexpr uint32_t kWidth = 320, kHeight = 180;
// The engine's UI font at display scale 1: baked at 64 px.
constexpr float kBakedHeight = 64.0f;
const char* const kStatus = "cost 33.69 -> 25.43   searched 230 of 1124   switches 17 / 26 searches   1.50 m/s";

class HUDTextGpuTest : public test::RendererSuiteTest<HUDTextGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine HUD text test", kWidth, kHeight);
        if (!s_Renderer) return;
        const ui::BundledFont bundled = ui::GetBundledUIFont();
        s_FontLoaded = s_Renderer->LoadFontFromMemory(bundled.data, bundled.size, kBakedHeight,
                                                      ui::ChooseFontAtlasSize(kBakedHeight));
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(s_FontLoaded);
        s_Renderer->groundPlaneEnabled = false;
    }

    // The HUD with its status line, drawn into a display of displayWidth x displayHeight of
    // which the window shows the top-left corner; the captured frame.
    std::optional<std::vector<uint8_t>> Frame(float displayWidth, float displayHeight) {
        m_Hud.OnEnter();
        m_Hud.SetStatusLine(kStatus);
        m_List.Clear();
        m_Hud.Render(m_List);
        m_Background.Clear();
        m_Background.DrawRect({0, 0, float(kWidth), float(kHeight)}, {0, 0, 0, 1});
        rhi::Renderer& r = *s_Renderer;
        const std::string path = m_Dir / "frame.png";
        for (int i = 0; i < 2; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            r.DrawScene(m_World, r.projectionMatrix * r.viewMatrix, glm::vec3(0), kNullEntity);
            r.uiLayers = {{&m_Background, 1, 0, 0, 0, 0}, {&m_List, 0, 0, 0, displayWidth, displayHeight}};
            if (i == 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        m_Hud.OnExit();
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        std::optional<app::RgbaImage> image = app::LoadPngRgba(path);
        if (!image || image->width != kWidth || image->height != kHeight) return std::nullopt;
        return std::move(image->pixels);
    }

    // Each drawn glyph of the status line: the ink of the frame over the ink of the ideal frame
    // (every atlas texel spread over the display pixels it covers), both summed round the
    // glyph's pixel box. The glyphs are laid out as the overlay lays text out.
    struct Ink {
        char glyph;
        double measured, expected; // in display pixels of full coverage
    };
    std::vector<Ink> GlyphInk(const std::vector<uint8_t>& frame, float canvasScale) {
        const ui::Font& font = *s_Renderer->GetFont();
        const ui::UITextCommand* line = nullptr;
        for (const ui::UIDrawCommand& c : m_List.Commands())
            if (const auto* t = std::get_if<ui::UITextCommand>(&c.payload); t && t->text == kStatus) line = t;
        if (!line) return {};
        struct Box {
            char ch;
            float x0, y0, x1, y1;
        };
        std::vector<Box> boxes;
        std::vector<double> ideal(size_t(kWidth) * kHeight, 0.0);
        const float scale = line->size / font.pixelHeight, texel = scale * canvasScale;
        const int e = static_cast<int>(font.atlasSize);
        float pen = line->position.x;
        const float baseline = line->position.y + scale * font.ascent;
        for (const char ch : line->text) {
            const ui::FontGlyph& g = font.GlyphOf(static_cast<unsigned char>(ch));
            const float x0 = (pen + scale * g.xOffset) * canvasScale, y0 = (baseline + scale * g.yOffset) * canvasScale;
            pen += scale * g.advance;
            if (g.width <= 0) continue;
            const int u0 = int(std::lround(g.uMin * e)), v0 = int(std::lround(g.vMin * e));
            for (int v = 0; v < int(g.height); ++v)
                for (int u = 0; u < int(g.width); ++u) {
                    const double c = font.atlasPixels[size_t(v0 + v) * e + u0 + u] / 255.0;
                    if (c == 0.0) continue;
                    const float tx = x0 + u * texel, ty = y0 + v * texel;
                    for (int py = int(std::floor(ty)); py < int(std::ceil(ty + texel)); ++py)
                        for (int px = int(std::floor(tx)); px < int(std::ceil(tx + texel)); ++px) {
                            if (px < 0 || py < 0 || px >= int(kWidth) || py >= int(kHeight)) continue;
                            const float ox = std::min(tx + texel, px + 1.0f) - std::max(tx, float(px));
                            const float oy = std::min(ty + texel, py + 1.0f) - std::max(ty, float(py));
                            if (ox > 0 && oy > 0) ideal[size_t(py) * kWidth + px] += c * ox * oy;
                        }
                }
            boxes.push_back({ch, x0, y0, x0 + g.width * texel, y0 + g.height * texel});
        }
        const float fill = test::LinearFromSrgb(line->color.g); // the text's grey, linear
        std::vector<Ink> inks;
        for (const Box& b : boxes) {
            if (b.x1 + 1 >= float(kWidth) || b.y1 + 1 >= float(kHeight)) continue;
            double measured = 0.0, expected = 0.0;
            // The box widened by the filter's reach of a pixel; the ideal frame's ink of the
            // neighbours counts alike in both sums.
            for (int y = int(std::floor(b.y0)) - 1; y <= int(std::ceil(b.y1)); ++y)
                for (int x = int(std::floor(b.x0)) - 1; x <= int(std::ceil(b.x1)); ++x) {
                    measured += test::LinearFromSrgb(frame[(size_t(y) * kWidth + x) * 4 + 1] / 255.0f) / fill;
                    expected += ideal[size_t(y) * kWidth + x];
                }
            inks.push_back({b.ch, measured, expected});
        }
        return inks;
    }

    static inline bool s_FontLoaded = false;
    test::TempDir m_Dir;
    core::World m_World;
    HUDScreen m_Hud;
    ui::UIDrawContext m_List, m_Background;
};

// Every glyph of the line carries about the ink its atlas box holds, at 10.7 and at 5.3 pixels
// a line: minified from the mip level near its size, its quad wide enough to cover a pixel.
// Sampled from the full 64-pixel atlas, strokes fell between the samples and glyphs came out
// faint, over-bright or missing ("cost" read "cos:", "switches" "sw tches": the 'i' kept 17% of
// its ink), and a glyph narrower than a pixel was not drawn at all.
TEST_F(HUDTextGpuTest, EveryGlyphOfTheStatusLineKeepsItsInkAt1280x720And640x360) {
    struct Case {
        float width, height;
        int minimumGlyphs;
    };
    for (const Case c : {Case{1280, 720, 40}, Case{640, 360, 60}}) {
        const std::optional<std::vector<uint8_t>> frame = Frame(c.width, c.height);
        ASSERT_TRUE(frame) << c.width;
        const std::vector<Ink> inks = GlyphInk(*frame, c.width / 1920.0f);
        EXPECT_GE(int(inks.size()), c.minimumGlyphs) << c.width;
        for (size_t i = 0; i < inks.size(); ++i) {
            const Ink& k = inks[i];
            const double ratio = k.measured / k.expected;
            const std::string what = "glyph '" + std::string(1, k.glyph) + "' (" + std::to_string(i) + ") at " +
                                     std::to_string(int(c.width)) + ": ink x" + std::to_string(ratio);
            // A glyph of less than a pixel's worth of ink (a '.' in 5-pixel text) must show;
            // any larger one must carry its ink within a third.
            if (k.expected < 1.0) EXPECT_GT(ratio, 0.3) << what;
            else EXPECT_TRUE(ratio > 0.7 && ratio < 1.45) << what;
        }
    }
}

} // namespace
} // namespace nyra::screens
