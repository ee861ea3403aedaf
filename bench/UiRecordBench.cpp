// Recording one frame's UI on the CPU: the HUD, the developer console holding 512 output lines
// and a menu over them, each frame cleared and recorded into the engine's reused draw list.
//   frame_fraction = recording time / a 60 Hz frame (goal: at most 0.01)
#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "rhi/UIDrawContext.h"
#include "ui/ScreenManager.h"
#include "ui/screens/DevConsoleScreen.h"
#include "ui/screens/HUDScreen.h"
#include "ui/screens/MenuScreen.h"

namespace {

using namespace nyra::screens;

void BM_RecordHudConsoleAndMenu(benchmark::State& state) {
    nyra::ui::ScreenManager screens;
    auto hud = std::make_unique<HUDScreen>();
    HUDScreen* hudScreen = hud.get();
    screens.RegisterScreen(std::move(hud));
    auto console = std::make_unique<DevConsoleScreen>("1.2.0");
    DevConsoleScreen* consoleScreen = console.get();
    screens.RegisterScreen(std::move(console));
    // A translucent menu, so that every screen below it renders too.
    auto menu = std::make_unique<MenuScreen>(3, "PAUSED", 0.5f);
    for (const char* item : {"Resume", "Settings", "Controls", "Quit"}) menu->AddItem(item, [] {});
    menu->SetInfoLines({"Chapter 2", "", "Objective: reach the tower"});
    MenuItem volume;
    volume.label = "Volume";
    volume.adjust = [](int) {};
    volume.value = [] { return std::string("80"); };
    menu->items.push_back(volume);
    RegisterMenuScreen(screens, std::move(menu));
    screens.PushScreen(kHUDScreenId);
    screens.PushScreen(kDevConsoleScreenId);
    screens.PushScreen(3);
    for (int i = 0; i < 512; ++i) consoleScreen->AppendOutput("  line " + std::to_string(i) + " of the console's log");
    hudScreen->SetScore(1234);
    hudScreen->SetText("Reach the tower");
    for (int i = 0; i < 4; ++i) hudScreen->killfeed.push_back({"Player killed Bot " + std::to_string(i), {1, 1, 1, 1}, 3});
    hudScreen->Update(0.016);

    nyra::ui::UIDrawContext ctx;
    double ns = 0;
    size_t commands = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        ctx.Clear();
        screens.UpdateScreens(1.0 / 60.0);
        screens.RenderScreens(ctx);
        benchmark::DoNotOptimize(ctx.Commands().data());
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
        commands = ctx.Size();
    }
    const double perFrameNs = ns / static_cast<double>(state.iterations());
    state.counters["record_us"] = perFrameNs / 1e3;
    state.counters["commands"] = static_cast<double>(commands);
    state.counters["frame_fraction"] = perFrameNs / (1e9 / 60.0);
}
BENCHMARK(BM_RecordHudConsoleAndMenu);

} // namespace
