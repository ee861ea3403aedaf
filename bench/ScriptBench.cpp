// Lua scripts on entities.
//   BM_OnUpdate1000: one fixed step of "ScriptInit" and "ScriptUpdate" over 1,000 entities whose
//     script moves them in OnUpdate, in the sandbox (JIT off, instruction watchdog on), as a
//     fraction of the 1/60 s step (goal: at most 0.06); the same scripts with the JIT on and no
//     watchdog are timed in the same run as the peer that prices the watchdog:
//     watchdog_cost = sandbox time / JIT time.
//   BM_PositionCalls: nanoseconds per nyra.getPosition and per nyra.setPosition, against an
//     empty Lua function call in the same loop shape.
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

using namespace nyra;

constexpr int kEntities = 1000;
constexpr double kStep = 1.0 / 60.0;

constexpr const char* kMover = R"(
local M = {}
function M.OnUpdate(e, dt)
  local x, y, z = nyra.getPosition(e)
  local speed = nyra.getParam(e, "speed", 1)
  local a = nyra.getTime() * 0.5
  nyra.setPosition(e, x + math.cos(a) * speed * dt, y, z + math.sin(a) * speed * dt)
end
return M
)";

template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

std::string WriteMover() {
    static const std::string path = [] {
        const std::string file = "/tmp/nyra-script-bench-mover.lua";
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fputs(kMover, f);
            std::fclose(f);
        }
        return file;
    }();
    return path;
}

// A world of movers on its own engine; the steps before timing create the instances.
struct MoverWorld {
    explicit MoverWorld(bool jit) {
        scripting::ScriptSandboxSettings settings;
        settings.jit = jit;
        engine.Initialize(settings);
        scripting::SetWorld(&world);
        scripting::script_system::Register(world, engine);
        // Content paths are relative; the bench reads its script from /tmp.
        core::VirtualFileSystem::Get().SetLooseRoot("/tmp");
        Script script;
        std::snprintf(script.path, sizeof(script.path), "%s", "nyra-script-bench-mover.lua");
        std::snprintf(script.params, sizeof(script.params), "speed=3");
        for (int i = 0; i < kEntities; ++i) world.CreateEntityWith(Transform{}, script);
        for (int i = 0; i < 3; ++i) world.RunSystems(kStep);
    }
    ~MoverWorld() {
        scripting::script_system::Shutdown(engine);
        engine.Shutdown();
        core::VirtualFileSystem::Get().SetLooseRoot("");
    }
    core::World world;
    scripting::ScriptEngine engine;
};

void BM_OnUpdate1000(benchmark::State& state) {
    WriteMover();
    double sandboxNs = 0.0;
    {
        MoverWorld movers(false);
        for (auto _ : state) {
            const double ns = TimeNs([&] { movers.world.RunSystems(kStep); });
            state.SetIterationTime(ns * 1e-9);
            sandboxNs += ns;
        }
    }
    const double steps = static_cast<double>(state.iterations());
    double jitNs = 0.0;
    {
        MoverWorld movers(true);
        for (int i = 0; i < state.iterations(); ++i) jitNs += TimeNs([&] { movers.world.RunSystems(kStep); });
    }
    state.counters["step_us"] = sandboxNs / steps / 1e3;
    state.counters["jit_step_us"] = jitNs / steps / 1e3;
    state.counters["step_fraction"] = sandboxNs / steps / (kStep * 1e9);
    state.counters["watchdog_cost"] = jitNs > 0.0 ? sandboxNs / jitNs : 0.0;
}
BENCHMARK(BM_OnUpdate1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_PositionCalls(benchmark::State& state) {
    core::World world;
    scripting::ScriptEngine engine;
    scripting::ScriptSandboxSettings settings;
    settings.instructionBudget = uint64_t{1} << 40;
    engine.Initialize(settings);
    scripting::SetWorld(&world);
    const EntityID e = world.CreateEntityWith(Transform{});
    char setup[128];
    std::snprintf(setup, sizeof(setup), "bench_e = %.17g function bench_empty() end", scripting::EntityToLuaNumber(e));
    engine.RunString(setup, "setup");
    constexpr int kCalls = 100000;
    const std::string loop = "for i = 1, " + std::to_string(kCalls) + " do ";
    const std::string get = loop + "local x, y, z = nyra.getPosition(bench_e) end";
    const std::string set = loop + "nyra.setPosition(bench_e, i, 2, 3) end";
    const std::string empty = loop + "bench_empty(bench_e) end";
    double getNs = 0.0, setNs = 0.0, emptyNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] { engine.RunString(get, "get"); });
        const double b = TimeNs([&] { engine.RunString(set, "set"); });
        emptyNs += TimeNs([&] { engine.RunString(empty, "empty"); });
        state.SetIterationTime((a + b) * 1e-9);
        getNs += a;
        setNs += b;
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["getPosition_ns"] = getNs / calls;
    state.counters["setPosition_ns"] = setNs / calls;
    state.counters["empty_call_ns"] = emptyNs / calls;
    engine.Shutdown();
}
BENCHMARK(BM_PositionCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
