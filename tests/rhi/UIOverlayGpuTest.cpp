// The UI overlay and the GPU profiler on lavapipe with validation on, at 160 x 120: a UI
// layer's rectangle and text in the captured swap-chain image (pixels checked against the
// colours and the font atlas, and the whole frame against a committed baseline), the canvas
// refit after a resize, the profiler's table with one "UI" row per layer and the frame's
// whole scope tree, its automatic report, and a font that cannot be baked. One renderer and
// window for the suite; any validation error fails the test.
#include "rhi/Renderer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/Font.h"
#include "rhi/UIDrawContext.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 160, kHeight = 120;
constexpr float kTextSize = 32.0f;
const char* const kBaseline = NYRA_TEST_SOURCE_DIR "/baselines/ui_overlay.png";

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    const uint8_t* At(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

std::optional<Image> LoadPng(const std::string& path) {
    Image img;
    int n = 0;
    stbi_uc* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
    if (!data) return std::nullopt;
    img.px.assign(data, data + static_cast<size_t>(img.w) * img.h * 4);
    stbi_image_free(data);
    return img;
}

// Pixels whose channels differ by more than 8 from the baseline's.
size_t DifferingPixels(const Image& a, const Image& b) {
    if (a.w != b.w || a.h != b.h) return SIZE_MAX;
    size_t differing = 0;
    for (size_t i = 0; i < a.px.size(); i += 4)
        for (size_t c = 0; c < 3; ++c)
            if (std::abs(int(a.px[i + c]) - int(b.px[i + c])) > 8) {
                ++differing;
                break;
            }
    return differing;
}

class UIOverlayGpuTest : public test::RendererSuiteTest<UIOverlayGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine UI overlay test", kWidth, kHeight);
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!s_Renderer->HasUIOverlay()) {
            ASSERT_TRUE(LoadBundledFont());
        }
        s_Renderer->groundPlaneEnabled = false;
    }

    static bool LoadBundledFont() {
        const ui::BundledFont bundled = ui::GetBundledUIFont();
        return s_Renderer->LoadFontFromMemory(bundled.data, bundled.size, kTextSize, ui::ChooseFontAtlasSize(kTextSize));
    }

    // `frames` frames with the layers; the capture of the last one (nullopt when a frame or
    // the capture failed).
    std::optional<Image> Render(const std::vector<UILayer>& layers, int frames = 2) {
        Renderer& r = *s_Renderer;
        const std::string path = m_Dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            r.DrawScene(m_World, r.projectionMatrix * r.viewMatrix, glm::vec3(0), kNullEntity);
            r.uiLayers = layers;
            if (i == frames - 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
            EXPECT_TRUE(r.uiLayers.empty());
        }
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        return LoadPng(path);
    }

    // An opaque black display with a red rectangle and the text "HI" in white.
    void BuildPanel() {
        m_Background.Clear();
        m_Background.DrawRect({0, 0, float(kWidth), float(kHeight)}, {0, 0, 0, 1});
        m_Panel.Clear();
        m_Panel.DrawRect({10, 10, 40, 20}, {1, 0, 0, 1});
        m_Panel.DrawText("HI", {60, 50}, kTextSize, {1, 1, 1, 1});
    }
    std::vector<UILayer> PanelLayers() const {
        return {{&m_Background, 1, 0, 0, 0, 0}, {&m_Panel, 1, 0, 0, 0, 0}};
    }
    test::TempDir m_Dir;
    core::World m_World;
    ui::UIDrawContext m_Background, m_Panel;
};

TEST_F(UIOverlayGpuTest, LoadingTheFontUploadsTheAtlasAndBuildsThePipeline) {
    s_Log->Clear();
    ASSERT_TRUE(LoadBundledFont());
    const int atlas = ui::ChooseFontAtlasSize(kTextSize);
    EXPECT_TRUE(s_Log->Contains("Font atlas uploaded: " + std::to_string(atlas) + "x" + std::to_string(atlas) + " R8"));
    EXPECT_TRUE(s_Log->Contains("Font atlas registered in bindless slot "));
    EXPECT_TRUE(s_Log->Contains("UI overlay pipeline created (bindless)"));
    EXPECT_TRUE(s_Log->Contains("Font and UI pipeline initialized"));
    EXPECT_TRUE(s_Renderer->HasUIOverlay());
}

TEST_F(UIOverlayGpuTest, RectangleAndTextShowInTheCapturedFrame) {
    BuildPanel();
    const std::optional<Image> img = Render(PanelLayers());
    ASSERT_TRUE(img);
    ASSERT_EQ(img->w, int(kWidth));
    const uint8_t* red = img->At(30, 20);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 0);

    // Where the atlas says ink (a texel of the 'H' nearly full with the texels above and below
    // it), the frame is bright; where it says nothing inside the glyph box, it stays black. At
    // the baked size one texel is one pixel: exactly across, within a row down (the ascent is
    // fractional).
    const ui::Font& font = *s_Renderer->GetFont();
    const ui::FontGlyph& h = font.GlyphOf('H');
    const int e = static_cast<int>(font.atlasSize);
    const int u0 = int(std::lround(h.uMin * e)), v0 = int(std::lround(h.vMin * e));
    const float left = 60 + h.xOffset, top = 50 + font.ascent + h.yOffset;
    int ink = 0, clear = 0;
    for (int ty = 1; ty + 1 < int(h.height); ++ty)
        for (int tx = 1; tx + 1 < int(h.width); ++tx) {
            auto coverage = [&](int dx, int dy) { return font.atlasPixels[size_t(v0 + ty + dy) * e + u0 + tx + dx]; };
            bool full = true, empty = true;
            for (int dy = -1; dy <= 1; ++dy) {
                full &= coverage(0, dy) >= 200;
                for (int dx = -1; dx <= 1; ++dx) empty &= coverage(dx, dy) == 0;
            }
            const uint8_t* p = img->At(int(left) + tx, int(top) + ty);
            if (full) {
                ++ink;
                EXPECT_GT(p[1], 150) << tx << "," << ty;
            } else if (empty) {
                ++clear;
                EXPECT_LT(p[1], 40) << tx << "," << ty;
            }
        }
    EXPECT_GT(ink, 10);
    EXPECT_GT(clear, 10);
}

TEST_F(UIOverlayGpuTest, FrameMatchesTheBaselineAndAFrameWithoutUIDoesNot) {
    BuildPanel();
    m_Panel.DrawRoundedRect({10, 80, 50, 30}, {0.2f, 0.6f, 1, 1}, 10);
    m_Panel.DrawLine({70, 100}, {150, 110}, {1, 1, 0, 1}, 3);
    m_Panel.Push(ui::UIDrawCommand{ui::UITrianglesCommand{{{120, 10}, {150, 10}, {135, 40}}, {0, 1, 0, 0.5f}}});
    m_Panel.Push(ui::UIDrawCommand{ui::UIPushClipCommand{{0, 0, 80, 120}, false}});
    m_Panel.DrawTextEx("clip", {80, 90}, 16, {1, 0.5f, 0, 1});
    m_Panel.Push(ui::UIDrawCommand{ui::UIPopClipCommand{}});
    const std::optional<Image> img = Render(PanelLayers());
    ASSERT_TRUE(img);
    if (std::getenv("NYRA_UPDATE_RENDER_BASELINES")) {
        std::filesystem::create_directories(std::filesystem::path(kBaseline).parent_path());
        ASSERT_TRUE(stbi_write_png(kBaseline, img->w, img->h, 4, img->px.data(), img->w * 4));
    }
    const std::optional<Image> baseline = LoadPng(kBaseline);
    ASSERT_TRUE(baseline) << "no baseline at " << kBaseline << " (tools/update-render-baselines.sh records it)";
    EXPECT_LE(DifferingPixels(*img, *baseline), size_t(kWidth * kHeight / 200));
    // The comparison sees the overlay: the same frame without it is far from the baseline.
    const std::optional<Image> bare = Render({});
    ASSERT_TRUE(bare);
    EXPECT_GT(DifferingPixels(*bare, *baseline), size_t(kWidth * kHeight / 10));
}

TEST_F(UIOverlayGpuTest, CanvasRefitsAfterAResize) {
    ui::UIDrawContext canvas;
    canvas.DrawRect({0, 0, 1920, 1080}, {1, 0, 0, 1});
    const std::vector<UILayer> layers = {{&canvas, 0, 0, 0, 0, 0}};
    auto isRed = [](const Image& img, int x, int y) {
        const uint8_t* p = img.At(x, y);
        return p[0] == 255 && p[1] == 0 && p[2] == 0;
    };
    // 160 x 120: letterboxed, content 160 x 90 from y 15.
    std::optional<Image> img = Render(layers);
    ASSERT_TRUE(img);
    EXPECT_FALSE(isRed(*img, 80, 5));
    EXPECT_TRUE(isRed(*img, 80, 60));
    EXPECT_FALSE(isRed(*img, 80, 114));

    // 200 x 100: pillarboxed, content 177.8 x 100 from x 11.1.
    SDL_SetWindowSize(s_Rig->window.GetSDLWindow(), 200, 100);
    s_Renderer->Resize(200, 100);
    img = Render(layers);
    ASSERT_TRUE(img);
    if (img->w == 200) {
        EXPECT_FALSE(isRed(*img, 4, 50));
        EXPECT_TRUE(isRed(*img, 100, 50));
        EXPECT_FALSE(isRed(*img, 195, 50));
    } else {
        ADD_FAILURE() << "the swap chain kept " << img->w << "x" << img->h;
    }
    SDL_SetWindowSize(s_Rig->window.GetSDLWindow(), int(kWidth), int(kHeight));
    s_Renderer->Resize(kWidth, kHeight);
}

// The rows of the r.profilegpu table: name (indent kept) and the four times.
struct Row {
    std::string name;
    double last = -1, avg = -1, min = -1, max = -1;
};
std::vector<Row> ParseTable(const std::string& text) {
    std::vector<Row> rows;
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        Row row;
        row.name = line.substr(0, 26);
        row.name.erase(row.name.find_last_not_of(' ') + 1);
        std::istringstream numbers(line.substr(26));
        numbers >> row.last >> row.avg >> row.min >> row.max;
        rows.push_back(row);
    }
    return rows;
}

TEST_F(UIOverlayGpuTest, ProfilerListsTheFramesPassesWithOneUIRowPerLayer) {
    BuildPanel();
    ASSERT_TRUE(Render(PanelLayers(), 4));
    const std::string text = core::ConsoleSystem::Get().ExecuteCommand("r.profilegpu");
    EXPECT_EQ(text.rfind("pass (ms)", 0), 0u) << text;
    const std::vector<Row> rows = ParseTable(text);
    ASSERT_FALSE(rows.empty()) << text;
    EXPECT_EQ(rows[0].name, "Frame");
    int ui = 0, scene = 0, composite = 0;
    for (const Row& row : rows) {
        ui += row.name == "  UI";
        scene += row.name == "  Scene";
        composite += row.name == "  Composite";
        EXPECT_GE(row.last, 0.0) << row.name;
        EXPECT_GE(row.min, 0.0) << row.name;
        EXPECT_GE(row.max, row.min) << row.name;
    }
    EXPECT_EQ(ui, 2) << text;
    EXPECT_EQ(scene, 1) << text;
    EXPECT_EQ(composite, 1) << text;
    EXPECT_NE(text.find("\n  Scene                 "), std::string::npos) << text;
    EXPECT_NE(text.find("\n    Sky+Ground"), std::string::npos) << text;  // nested in "Scene"
}

// The table's rows are the frame's scope tree: every scope that ran, in recording order, each
// indented by its nesting, in three configurations of the optional passes. A pass that did not
// run this frame (no reader, no work: the virtual shadow map, the local shadows, the traces on
// a device without ray tracing) has no row.
TEST_F(UIOverlayGpuTest, ProfilerRowsAreTheFramesScopeTree) {
    Renderer& r = *s_Renderer;
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    BuildPanel();
    // The scopes every frame of this scene records; `scene` are nested in "Scene", `post` run
    // in EndFrame after "Particles".
    auto rows = [](std::vector<std::string> scene, std::vector<std::string> post, std::vector<std::string> late) {
        std::vector<std::string> all = {"Frame", "  AtmosphereLUTs", "  GPUSkinning", "  Shadows+GI", "    ShadowCSM", "  Scene"};
        for (const std::string& s : scene) all.push_back("    " + s);
        all.push_back("  Particles");
        for (const std::string& s : post) all.push_back("  " + s);
        for (const std::string& s : late) all.push_back("  " + s);
        for (const char* s : {"Composite", "UI", "UI"}) all.push_back(std::string("  ") + s);
        return all;
    };
    core::World cube;
    cube.CreateEntityWith(Transform{}, MeshComponent{0});
    struct Case {
        const char* name;
        core::World* world;
        std::function<void()> set;
        std::vector<std::string> expected;
    };
    const std::vector<std::string> alwaysInScene = {"Sky+Ground", "Decals+Debug"};
    std::vector<std::string> everyScene = {"Cull", "StaticDraws"};
    everyScene.insert(everyScene.end(), alwaysInScene.begin(), alwaysInScene.end());
    everyScene.push_back("TerrainTest");
    const Case cases[] = {
        {"nothing optional", &m_World, [&] { r.taaEnabled = false; }, rows(alwaysInScene, {}, {})},
        {"static draws, GPU cull, terrain test, bloom and TAA", &cube,
         [&] {
             r.taaEnabled = true;
             r.bloomEnabled = true;
             r.gpuCullEnabled = true;
             // One candidate: the GPU culls it only with no floor of candidates.
             r.gpuCullMinCandidates = 0;
             console.Execute("r.terrain.test 1");
         },
         rows(everyScene, {"Bloom", "MotionVectors"}, {"TAA"})},
        {"upscaled", &m_World,
         [&] {
             r.taaEnabled = false;
             ASSERT_EQ(console.Execute("r.renderScale 0.5"), "r.renderScale = 0.500000");
         },
         rows(alwaysInScene, {"MotionVectors"}, {"Upscale"})},
    };
    const bool gpuCull = r.gpuCullEnabled;
    const uint32_t gpuCullMin = r.gpuCullMinCandidates;
    // Every optional pass off before each case.
    const auto reset = [&] {
        console.Execute("r.terrain.test 0");
        console.Execute("r.renderScale 1");
        r.bloomEnabled = false;
        r.gpuCullEnabled = false;
        r.gpuCullMinCandidates = gpuCullMin;
        r.taaEnabled = false;
    };
    for (const Case& c : cases) {
        reset();
        c.set();
        // The table is read back two frames late.
        for (int i = 0; i < 3; ++i) {
            r.BeginFrame();
            ASSERT_TRUE(r.IsFrameInProgress()) << c.name;
            r.DrawScene(*c.world, r.projectionMatrix * r.viewMatrix, glm::vec3(0), kNullEntity);
            r.uiLayers = PanelLayers();
            r.EndFrame();
        }
        std::vector<std::string> names;
        for (const Row& row : ParseTable(console.ExecuteCommand("r.profilegpu"))) names.push_back(row.name);
        EXPECT_EQ(names, c.expected) << c.name;
    }
    reset();
    r.taaEnabled = true;
    r.gpuCullEnabled = gpuCull;
}

// Once frames are read back every frame, the report comes at the start of the (N + 1)-th frame
// after the command; then the countdown is off.
TEST_F(UIOverlayGpuTest, AutomaticReportIsLoggedAtTheStartOfTheNPlusFirstFrame) {
    // Past the first two frames of the renderer, every frame start reads a frame back.
    ASSERT_TRUE(Render({}, 3));
    for (const auto& [argument, frames] : {std::pair<const char*, int>{"0", 1}, {"3", 3}}) {
        EXPECT_EQ(core::ConsoleSystem::Get().ExecuteCommand(std::string("r.profilegpu.auto ") + argument),
                  "r.profilegpu.auto: reporting in " + std::to_string(frames) + " frames");
        s_Log->Clear();
        ASSERT_TRUE(Render({}, frames));
        EXPECT_EQ(s_Log->Count("r.profilegpu report:"), 0u) << argument;
        s_Renderer->BeginFrame();
        EXPECT_EQ(s_Log->Count("r.profilegpu report:"), 1u) << argument;
        if (frames == 3) {
            // After frames with timings the table follows as one line per row, never folded
            // into one escaped line.
            const std::vector<test::CapturedLine> lines = s_Log->Lines();
            const int header = s_Log->IndexOf("r.profilegpu report:");
            ASSERT_GE(header, 0);
            ASSERT_LT(static_cast<size_t>(header) + 2, lines.size());
            EXPECT_EQ(lines[header + 1].message.rfind("pass (ms)", 0), 0u) << lines[header + 1].message;
            EXPECT_EQ(lines[header + 2].message.rfind("Frame ", 0), 0u) << lines[header + 2].message;
        }
        s_Renderer->EndFrame();
        ASSERT_TRUE(Render({}, 3));
        EXPECT_EQ(s_Log->Count("r.profilegpu report:"), 1u) << argument;
    }
}

TEST_F(UIOverlayGpuTest, FontThatCannotBeBakedLeavesTheRendererWithoutUI) {
    const std::vector<uint8_t> garbage(64, 0x5A);
    EXPECT_FALSE(s_Renderer->LoadFontFromMemory(garbage.data(), garbage.size(), kTextSize, 256));
    EXPECT_EQ(s_Renderer->GetFont(), nullptr);
    EXPECT_FALSE(s_Renderer->HasUIOverlay());
    BuildPanel();
    ASSERT_TRUE(Render(PanelLayers()));  // frames go on without UI; the layers are still emptied
    ASSERT_TRUE(LoadBundledFont());
}

// A renderer of its own: its first two frames have no slot to read back, and the automatic
// report counts only frames whose timings were read back (frames 3, 4 and 5 for N = 2).
class GpuProfilerStartGpuTest : public test::RendererSuiteTest<GpuProfilerStartGpuTest> {
protected:
    static void SetUpTestSuite() { OpenSuite("NyraEngine GPU profiler start test", 64, 36); }
};

TEST_F(GpuProfilerStartGpuTest, AutomaticReportCountsFramesWhoseTimingsWereReadBack) {
    Renderer& r = *s_Renderer;
    core::World world;
    EXPECT_EQ(core::ConsoleSystem::Get().ExecuteCommand("r.profilegpu.auto 2"), "r.profilegpu.auto: reporting in 2 frames");
    for (int frame = 1; frame <= 6; ++frame) {
        r.BeginFrame();
        ASSERT_TRUE(r.IsFrameInProgress());
        EXPECT_EQ(s_Log->Count("r.profilegpu report:"), frame >= 5 ? 1u : 0u) << "frame " << frame;
        // The table it logs holds timings, never the "no GPU timings yet" line.
        if (frame == 5) EXPECT_LT(s_Log->IndexOf("no GPU timings yet"), 0);
        r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0), kNullEntity);
        r.EndFrame();
    }
}

// The same overlay on a device without descriptor indexing: the legacy pipeline on the
// atlas's own set draws the rectangle and the text alike. A renderer of its own.
class UIOverlayLegacyGpuTest : public test::RendererSuiteTest<UIOverlayLegacyGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine UI overlay legacy test", kWidth, kHeight,
                  [](Renderer& r) { r.DisableDescriptorIndexing(); });
        // Without its font the suite's tests stop at the missing renderer.
        const ui::BundledFont bundled = ui::GetBundledUIFont();
        if (s_Renderer &&
            !s_Renderer->LoadFontFromMemory(bundled.data, bundled.size, kTextSize, ui::ChooseFontAtlasSize(kTextSize)))
            s_Renderer = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_NE(s_Renderer, nullptr) << "the renderer or its UI font did not start";
    }
    void TearDown() override {
        if (s_Log) test::ExpectNoValidationErrors(*s_Log);
    }
};

TEST_F(UIOverlayLegacyGpuTest, LegacyPipelineDrawsRectangleAndText) {
    EXPECT_TRUE(s_Log->Contains("UI overlay pipeline created (legacy)"));
    EXPECT_FALSE(s_Log->Contains("Font atlas registered in bindless slot"));
    ui::UIDrawContext background, panel;
    background.DrawRect({0, 0, float(kWidth), float(kHeight)}, {0, 0, 0, 1});
    panel.DrawRect({10, 10, 40, 20}, {1, 0, 0, 1});
    panel.DrawText("HI", {60, 50}, kTextSize, {1, 1, 1, 1});
    test::TempDir dir;
    const std::string path = dir / "legacy.png";
    core::World world;
    Renderer& r = *s_Renderer;
    r.groundPlaneEnabled = false;
    for (int i = 0; i < 2; ++i) {
        r.BeginFrame();
        ASSERT_TRUE(r.IsFrameInProgress());
        r.DrawScene(world, r.projectionMatrix * r.viewMatrix, glm::vec3(0), kNullEntity);
        r.uiLayers = {{&background, 1, 0, 0, 0, 0}, {&panel, 1, 0, 0, 0, 0}};
        if (i == 1) {
            ASSERT_TRUE(r.RequestSwapchainCapture(path));
        }
        r.EndFrame();
    }
    ASSERT_TRUE(r.CaptureSwapchainToPNG(path));
    const std::optional<Image> img = LoadPng(path);
    ASSERT_TRUE(img);
    const uint8_t* red = img->At(30, 20);
    EXPECT_EQ(red[0], 255);
    EXPECT_EQ(red[1], 0);
    EXPECT_EQ(red[2], 0);
    // The text's box holds bright ink on the black background.
    const ui::TextSize size = r.GetFont()->MeasureText("HI", kTextSize);
    int bright = 0;
    for (int y = 50; y < 50 + int(size.height) && y < int(kHeight); ++y)
        for (int x = 60; x < 60 + int(size.width); ++x) bright += img->At(x, y)[1] > 200;
    EXPECT_GT(bright, 20);
}

} // namespace
} // namespace nyra::rhi
