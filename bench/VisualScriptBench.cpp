// Visual scripts on entities.
//   BM_OnUpdate1000: one fixed step of the visual-script runtime over 1,000 entities running a
//     20-node "On Update" graph (a timer, a lap counter and an eased speed), as a fraction of the
//     1/60 s step (goal: at most 0.06); the same logic as a Lua script on 1,000 entities is timed
//     in the same run: lua_ratio = graph time / Lua time.
//   BM_ContactPass: one runtime step with 10 scripted bodies among 1,000 boxes, as a fraction of
//     the step; the same world without the 10 scripted bodies' graphs is the peer
//     (contact_cost = with / without).
#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "core/VirtualFileSystem.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptEngine.h"
#include "scripting/ScriptSystem.h"
#include "scripting/VisualScriptRuntime.h"
#include "world/Components.h"
#include "world/World.h"

namespace {

using namespace nyra;

constexpr int kEntities = 1000;
// Kept as double for RunSystems and the step fractions; the graph runtime gets it cast to float.
constexpr double kStep = 1.0 / 60.0;

// Twenty nodes: t += dt; past one second t restarts and a lap is counted, otherwise the speed
// eases towards 3 * t.
constexpr const char* kUpdateGraph = R"({
  "nodes": [
    {"id": 1, "type": "On Update"},
    {"id": 2, "type": "Set Variable", "variable": "t"},
    {"id": 3, "type": "Add"},
    {"id": 4, "type": "Get Variable", "variable": "t"},
    {"id": 5, "type": "Branch"},
    {"id": 6, "type": "Greater Than"},
    {"id": 7, "type": "Get Variable", "variable": "t"},
    {"id": 8, "type": "Float", "value": 1},
    {"id": 9, "type": "Set Variable", "variable": "t"},
    {"id": 10, "type": "Float", "value": 0},
    {"id": 11, "type": "Set Variable", "variable": "laps"},
    {"id": 12, "type": "Add"},
    {"id": 13, "type": "Get Variable", "variable": "laps"},
    {"id": 14, "type": "Float", "value": 1},
    {"id": 15, "type": "Set Variable", "variable": "speed"},
    {"id": 16, "type": "Lerp"},
    {"id": 17, "type": "Get Variable", "variable": "speed"},
    {"id": 18, "type": "Float", "value": 3},
    {"id": 19, "type": "Float", "value": 0.1},
    {"id": 20, "type": "Multiply"}
  ],
  "links": [
    {"from": 1, "fromPin": 0, "to": 2, "toPin": 0},
    {"from": 4, "fromPin": 0, "to": 3, "toPin": 0},
    {"from": 1, "fromPin": 1, "to": 3, "toPin": 1},
    {"from": 3, "fromPin": 0, "to": 2, "toPin": 1},
    {"from": 2, "fromPin": 0, "to": 5, "toPin": 0},
    {"from": 7, "fromPin": 0, "to": 6, "toPin": 0},
    {"from": 8, "fromPin": 0, "to": 6, "toPin": 1},
    {"from": 6, "fromPin": 0, "to": 5, "toPin": 1},
    {"from": 5, "fromPin": 0, "to": 9, "toPin": 0},
    {"from": 10, "fromPin": 0, "to": 9, "toPin": 1},
    {"from": 9, "fromPin": 0, "to": 11, "toPin": 0},
    {"from": 13, "fromPin": 0, "to": 12, "toPin": 0},
    {"from": 14, "fromPin": 0, "to": 12, "toPin": 1},
    {"from": 12, "fromPin": 0, "to": 11, "toPin": 1},
    {"from": 5, "fromPin": 1, "to": 15, "toPin": 0},
    {"from": 17, "fromPin": 0, "to": 16, "toPin": 0},
    {"from": 20, "fromPin": 0, "to": 16, "toPin": 1},
    {"from": 19, "fromPin": 0, "to": 16, "toPin": 2},
    {"from": 18, "fromPin": 0, "to": 20, "toPin": 0},
    {"from": 7, "fromPin": 0, "to": 20, "toPin": 1},
    {"from": 16, "fromPin": 0, "to": 15, "toPin": 1}
  ]
})";

// The Lua twin of kUpdateGraph. The easing line is the graph's Lerp written out: with t at 1/60
// and speed at 0, the target is 0.05 and speed becomes 0.005. Both versions test and use t after
// dt was added. Change them together, or lua_ratio compares different work.
constexpr const char* kUpdateScript = R"(
local M = {}
local t, laps, speed = 0, 0, 0
function M.OnUpdate(e, dt)
  t = t + dt
  if t > 1 then
    t = 0
    laps = laps + 1
  else
    speed = speed + (3 * t - speed) * 0.1
  end
end
return M
)";

// A body that counts what it touches.
constexpr const char* kContactGraph = R"({
  "nodes": [
    {"id": 1, "type": "On Collision"},
    {"id": 2, "type": "Set Variable", "variable": "hits"},
    {"id": 3, "type": "Add"},
    {"id": 4, "type": "Get Variable", "variable": "hits"},
    {"id": 5, "type": "Float", "value": 1}
  ],
  "links": [
    {"from": 1, "fromPin": 0, "to": 2, "toPin": 0},
    {"from": 4, "fromPin": 0, "to": 3, "toPin": 0},
    {"from": 5, "fromPin": 0, "to": 3, "toPin": 1},
    {"from": 3, "fromPin": 0, "to": 2, "toPin": 1}
  ]
})";

// Serves both as the place the content is written and as the loose root it is read from, so
// components carry bare file names.
const char* kFolder = "/tmp";

void WriteContent(const char* name, const char* text) {
    const std::string path = std::string(kFolder) + "/" + name;
    // Opening with "wb" empties an existing file, so a longer one left by an earlier run can't
    // leave a tail behind the new text.
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

// Runs f once and returns its wall time in nanoseconds. Taking the callable as a template
// parameter lets the call be inlined, which keeps the timer's own cost small.
template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Creates an entity with a position and a graph path. The path is relative to the loose root, and
// snprintf cuts it to the component's fixed array while keeping the terminator.
EntityID Scripted(core::World& world, const char* path, glm::vec3 at = {}) {
    Transform t;
    t.position = at;
    ScriptGraph scriptGraph;
    std::snprintf(scriptGraph.path, sizeof(scriptGraph.path), "%s", path);
    return world.CreateEntityWith(t, scriptGraph);
}

// Runs the graph half first under the library's loop, then the Lua half for the same number of
// steps. The files are written and the loose root set before either half, as both load their
// content by bare name. Each half has its own scope, so the first world and its runtime are gone
// before the second is built.
void BM_OnUpdate1000(benchmark::State& state) {
    WriteContent("nyra-vs-bench-update.json", kUpdateGraph);
    WriteContent("nyra-vs-bench-update.lua", kUpdateScript);
    core::VirtualFileSystem::Get().SetLooseRoot(kFolder);
    double graphNs = 0.0;
    {
        core::World world;
        editor::VisualScriptRuntime runtime;
        for (int i = 0; i < kEntities; ++i) Scripted(world, "nyra-vs-bench-update.json");
        // Three untimed steps let first-use work, such as loading the graph, happen before
        // measuring.
        for (int i = 0; i < 3; ++i) runtime.Tick(world, static_cast<float>(kStep));
        for (auto _ : state) {
            const double ns = TimeNs([&] { runtime.Tick(world, static_cast<float>(kStep)); });
            // The library expects seconds, so 50,000 ns is passed as 0.00005. The separate sum in
            // graphNs feeds the counters.
            state.SetIterationTime(ns * 1e-9);
            graphNs += ns;
        }
    }
    // Read after the loop, when iterations() holds the full number of steps run.
    const double steps = static_cast<double>(state.iterations());
    double luaNs = 0.0;
    {
        core::World world;
        scripting::ScriptEngine engine;
        // The engine is initialised, given the world and registered as a system before any
        // scripted entity is made or any system runs.
        engine.Initialize(scripting::ScriptSandboxSettings{});
        scripting::SetWorld(&world);
        scripting::script_system::Register(world, engine);
        Script script;
        std::snprintf(script.path, sizeof(script.path), "%s", "nyra-vs-bench-update.lua");
        for (int i = 0; i < kEntities; ++i) world.CreateEntityWith(Transform{}, script);
        for (int i = 0; i < 3; ++i) world.RunSystems(kStep);
        // A State can drive only one timed loop, so the Lua half repeats the finished count by
        // hand; equal counts let the two sums be divided directly. The time covers the whole
        // RunSystems call, including its dispatch, and isn't reported as iteration time.
        for (int i = 0; i < state.iterations(); ++i) luaNs += TimeNs([&] { world.RunSystems(kStep); });
        // The script system goes first, while the engine it uses is still up; the engine follows,
        // and the world outlives both.
        scripting::script_system::Shutdown(engine);
        engine.Shutdown();
    }
    // The file system is shared by the whole process, so the root is changed back from the
    // benchmark's folder before others run. Both worlds are already destroyed by now.
    core::VirtualFileSystem::Get().SetLooseRoot("");
    state.counters["step_us"] = graphNs / steps / 1e3;
    state.counters["lua_step_us"] = luaNs / steps / 1e3;
    // A step lasts about 16,666,667 ns, so 500,000 ns of graph time gives 0.03.
    state.counters["step_fraction"] = graphNs / steps / (kStep * 1e9);
    // Below 1 the graph is faster than Lua. The test avoids dividing by zero when no Lua time was
    // gathered.
    state.counters["lua_ratio"] = luaNs > 0.0 ? graphNs / luaNs : 0.0;
}
// UseManualTime makes the library count the values given to SetIterationTime, which leaves world
// set-up and the Lua half out of the reported time.
BENCHMARK(BM_OnUpdate1000)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// 1,000 unit boxes on a grid 3 m apart; the scripted ones sit on pairs of touching boxes.
void FillBodies(core::World& world, bool scripted) {
    // Lays the boxes out in 25 rows of 40: box 100 lands in column 20 of row 2, at x = 60 and z =
    // 6. Unit boxes 3 m apart leave gaps of 2 m, so grid neighbours never touch.
    for (int i = 0; i < kEntities; ++i) {
        Transform t;
        t.position = {static_cast<float>(i % 40) * 3.0f, 0.0f, static_cast<float>(i / 40) * 3.0f};
        RigidBody body;
        body.shapeType = 1; // a unit box
        const EntityID id = world.CreateEntityWith(t, body);
        // Picks boxes 0, 100, 200 and so on up to 900, which makes ten scripted bodies.
        if (scripted && i % 100 == 0) {
            ScriptGraph scriptGraph;
            std::snprintf(scriptGraph.path, sizeof(scriptGraph.path), "%s", "nyra-vs-bench-contact.json");
            world.AddComponent(id, scriptGraph);
            Transform touching = t;
            // One box width along x makes the two faces meet exactly, and still leaves 1 m to the
            // next grid box. The added partner has no graph, so each pair has one script. The
            // scripted world ends with 1,010 bodies.
            touching.position.x += 1.0f;
            world.CreateEntityWith(touching, body);
        }
    }
}

// Measures the runtime with and without collision graphs, in two separate worlds. Only
// runtime.Tick is called, with no RunSystems, and the graph merely counts hits, so the boxes stay
// where FillBodies put them and the same pairs touch on each step.
void BM_ContactPass(benchmark::State& state) {
    WriteContent("nyra-vs-bench-contact.json", kContactGraph);
    core::VirtualFileSystem::Get().SetLooseRoot(kFolder);
    double withNs = 0.0, withoutNs = 0.0;
    {
        core::World world;
        editor::VisualScriptRuntime runtime;
        FillBodies(world, true);
        // Warm-up outside the timings, so loading the graph and the first meeting of each pair
        // don't weigh on the measured steps.
        for (int i = 0; i < 3; ++i) runtime.Tick(world, static_cast<float>(kStep));
        for (auto _ : state) {
            const double ns = TimeNs([&] { runtime.Tick(world, static_cast<float>(kStep)); });
            state.SetIterationTime(ns * 1e-9);
            withNs += ns;
        }
    }
    const double steps = static_cast<double>(state.iterations());
    {
        // The peer gets a fresh world and runtime, so nothing carries over from the scripted one,
        // and the same three warm-up steps.
        core::World world;
        editor::VisualScriptRuntime runtime;
        FillBodies(world, false);
        for (int i = 0; i < 3; ++i) runtime.Tick(world, static_cast<float>(kStep));
        // Repeats the step count of the timed loop, so that the two sums cover equal work and can
        // be divided as they are.
        for (int i = 0; i < state.iterations(); ++i)
            withoutNs += TimeNs([&] { runtime.Tick(world, static_cast<float>(kStep)); });
    }
    core::VirtualFileSystem::Get().SetLooseRoot("");
    state.counters["step_us"] = withNs / steps / 1e3;
    state.counters["step_fraction"] = withNs / steps / (kStep * 1e9);
    // Lower is better, and 1 would mean the contacts cost nothing: 30 us with them against 20 us
    // without gives 1.5.
    state.counters["contact_cost"] = withoutNs > 0.0 ? withNs / withoutNs : 0.0;
}
// MinTime applies to the manual times, so the library raises the step count until the scripted
// steps alone add up to about half a second.
BENCHMARK(BM_ContactPass)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace
