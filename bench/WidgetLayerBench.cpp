// The widget layer's frame on the CPU: three shown documents of 200 widgets each (texts,
// bars, sliders, checkboxes and buttons in boxes and grids, half of them bound to values),
// their bindings applied, laid out and drawn into the reused draw list.
//   frame_fraction = layer frame time / a 60 Hz frame (goal: at most 0.01)
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "core/VirtualFileSystem.h"
#include "rhi/UIDrawContext.h"
#include "ui/WidgetLayer.h"

namespace {

// 1 root + 9 boxes (alternating box and grid) of 21 leaves + 1 spare text = 200 widgets.
std::string Document(int index) {
    const char* leaves[] = {
        R"({"kind": 3, "text": "Label", "bindings": {"text": "Gold {{gold}} of {{max}}"}})",
        R"({"kind": 4, "bindings": {"value": "{{hp}}"}})",
        R"({"kind": 8, "sliderMin": 0, "sliderMax": 10, "bindings": {"value": "{{volume}}"}})",
        R"({"kind": 7, "bindings": {"checked": "{{on}}"}})",
        R"({"kind": 6, "name": "Button", "buttonOnClickAction": "act"})",
        R"({"kind": 3, "text": "Plain"})",
        R"({"kind": 0, "panelBg": [0, 0, 0, 0.5], "panelBorderThickness": 1})",
    };
    std::string text = R"({"root": {"kind": 0, "name": "Doc)" + std::to_string(index) + R"(", "children": [)";
    for (int b = 0; b < 9; ++b) {
        if (b) text += ",";
        text += b % 2 ? R"({"kind": 2, "gridColumns": 3, "children": [)" : R"({"kind": 1, "boxDirection": 1, "children": [)";
        for (int l = 0; l < 21; ++l) text += std::string(l ? "," : "") + leaves[(b + l) % 7];
        text += "]}";
    }
    text += R"(, {"kind": 3, "text": "spare"}]}})";
    return text;
}

void BM_WidgetLayerFrame(benchmark::State& state) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("nyra_widget_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    nyra::core::VirtualFileSystem::Get().SetLooseRoot(dir.string());
    nyra::ui::WidgetLayer layer;
    for (int i = 0; i < 3; ++i) {
        std::ofstream(dir / ("doc" + std::to_string(i) + ".json")) << Document(i);
        if (!layer.Show("doc" + std::to_string(i) + ".json")) state.SkipWithError("document not shown");
    }
    layer.SetValue("gold", "120");
    layer.SetValue("max", "999");
    layer.SetValue("hp", "0.75");
    layer.SetValue("volume", "6.5");
    layer.SetValue("on", "true");
    nyra::ui::UIDrawContext ctx;
    double ns = 0;
    size_t commands = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ctx.Clear();
        layer.Draw(ctx);
        benchmark::DoNotOptimize(ctx.Commands().data());
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        commands = ctx.Size();
    }
    nyra::core::VirtualFileSystem::Get().SetLooseRoot("");
    std::filesystem::remove_all(dir);
    const double perFrameNs = ns / static_cast<double>(state.iterations());
    state.counters["frame_us"] = perFrameNs / 1e3;
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["frame_fraction"] = perFrameNs / (1e9 / 60.0);
}
BENCHMARK(BM_WidgetLayerFrame);

} // namespace
