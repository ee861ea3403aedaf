// UI overlay cost. Vertex generation for 10k glyphs and 1k rectangles against a plain loop
// that only writes the same number of vertices, in the same run (the ratio is the overlay's
// overhead over memory traffic); and whole 320 x 180 frames with one full-screen text layer
// against the same frames without UI (needs a display; lavapipe on the CI machines).
#include <chrono>
#include <memory>
#include <string>

#include "BenchSupport.h"
#include "rhi/Font.h"
#include "rhi/UIDrawContext.h"
#include "rhi/private/renderer/ui/UIOverlayBuilder.h"
#include "world/World.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::bench;

// Counts what it is handed and copies it to a buffer, as the renderer's sink does.
class CopySink final : public UIOverlaySink {
public:
    std::vector<UIVertex> buffer = std::vector<UIVertex>(kMaxUIVertices);
    uint64_t vertices = 0;
    void PushConstants(const UIPushConstants&) override {}
    void SetViewport(const Viewport&) override {}
    void SetScissor(const UIScissor&) override {}
    void BindSet(uint64_t) override {}
    void Draw(const UIVertex* v, uint32_t first, uint32_t count) override {
        std::copy(v, v + count, buffer.begin() + first);
        vertices += count;
    }
};

ui::Font BakedFont() {
    ui::Font font;
    const ui::BundledFont bundled = ui::GetBundledUIFont();
    font.Bake(bundled.data, bundled.size, 64.0f, ui::ChooseFontAtlasSize(64.0f));
    return font;
}

// 10,000 glyphs in 100 lines of text and 1,000 rectangles.
ui::UIDrawContext BenchList() {
    ui::UIDrawContext list;
    const std::string line(100, 'A');
    for (int i = 0; i < 100; ++i) list.DrawText(line, {10, float(i) * 10}, 10, {1, 1, 1, 1});
    for (int i = 0; i < 1000; ++i) list.DrawRect({float(i % 40) * 40, float(i / 40) * 40, 30, 30}, {1, 0, 0, 0.5f});
    return list;
}

void BM_UIVertices_OverPlainWrites(benchmark::State& state) {
    const ui::Font font = BakedFont();
    const ui::UIDrawContext list = BenchList();
    UIOverlayContext ctx;
    ctx.font = &font;
    ctx.bindless = true;
    ctx.displayWidth = 1920;
    ctx.displayHeight = 1080;
    ctx.extentWidth = ctx.framebufferWidth = 1920;
    ctx.extentHeight = ctx.framebufferHeight = 1080;
    CopySink sink;
    UILayer layer{&list, 1, 0, 0, 0, 0};
    double overlay = 0.0, plain = 0.0;
    uint64_t perFrame = 0;
    for (auto _ : state) {
        sink.vertices = 0;
        uint32_t cursor = 0;
        auto start = std::chrono::steady_clock::now();
        BuildUIOverlay(layer, ctx, cursor, sink);
        overlay += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        perFrame = sink.vertices;
        benchmark::DoNotOptimize(sink.buffer.data());
        // The yardstick: the same number of vertices written one by one into the same buffer.
        start = std::chrono::steady_clock::now();
        for (uint64_t i = 0; i < perFrame; ++i) {
            const float f = static_cast<float>(i);
            sink.buffer[i] = {f, f, 0, 0, 1, 1, 1, 1, 0};
        }
        benchmark::DoNotOptimize(sink.buffer.data());
        benchmark::ClobberMemory();
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["vertices_per_frame"] = static_cast<double>(perFrame);
    state.counters["overlay_vertices_per_s"] = static_cast<double>(perFrame) * n / overlay;
    state.counters["plain_vertices_per_s"] = static_cast<double>(perFrame) * n / plain;
    state.counters["ratio_overlay_over_plain"] = overlay / plain;
}
BENCHMARK(BM_UIVertices_OverPlainWrites)->Unit(benchmark::kMicrosecond);

void BM_FrameTime_FullScreenTextOverNoUI_320x180(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    RendererRig rig;
    const ui::BundledFont bundled = ui::GetBundledUIFont();
    if (!rig.Open("NyraEngine UI bench", 320, 180) ||
        !rig.renderer->LoadFontFromMemory(bundled.data, bundled.size, 64.0f, ui::ChooseFontAtlasSize(64.0f))) {
        state.SkipWithError("renderer could not start");
        return;
    }
    Renderer* renderer = rig.renderer.get();
    // Lines of text over the whole canvas.
    ui::UIDrawContext text;
    const std::string line(60, 'W');
    for (int i = 0; i < 36; ++i) text.DrawText(line, {0, float(i) * 30}, 30, {1, 1, 1, 1});
    core::World world;
    auto frame = [&](bool ui) {
        const auto start = std::chrono::steady_clock::now();
        renderer->BeginFrame();
        renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, glm::vec3(0), kNullEntity);
        if (ui) renderer->uiLayers.push_back({&text, 0, 0, 0, 0, 0});
        renderer->EndFrame();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ReportPeers(state, AlternateFrames(state, 3, frame), "ratio_text_over_none", "ms_text", "ms_none");
}
BENCHMARK(BM_FrameTime_FullScreenTextOverNoUI_320x180)->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
