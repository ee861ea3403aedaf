// The navigation grid's search and the AI system's fixed step.
//   BM_FindPath: NavGrid::FindPath corner to corner against a textbook Dijkstra over the same
//     links (hash maps for best cost and came-from, std::priority_queue) in the same iteration.
//     speedup_vs_dijkstra = Dijkstra time / FindPath time (goal: at least 3);
//     astar_ms (goal at 256 x 256: under 1).
//   BM_UnreachableTarget: one Move To agent on a 1000 x 1000 grid whose target lies behind a
//     wall: the tick that searches (and finds nothing) against the ticks after it, which must
//     not search again. search_vs_later = first tick / later tick (goal: at least 1000).
//   BM_AgentsStep: 1,000 agents with 10-node trees walking a 256 x 256 grid with Move To, one
//     AISystem tick per iteration after the trees are built and the first paths planned.
//     step_ms (goal: under 2), agents_per_ms.
#include <chrono>
#include <cstdint>
#include <functional>
#include <queue>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>
#include <glm/geometric.hpp>
#include <nlohmann/json.hpp>

#include "ai/AIRuntime.h"
#include "ai/Blackboard.h"
#include "ai/MoveToTask.h"
#include "ai/NavGrid.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

using nyra::EntityID;
using nyra::ai::NavGrid;

template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// A size x size grid of 1 m cells; with `rough`, a quarter of the cells at 0.3 m and one in
// twelve missing (never the corners).
NavGrid MakeGrid(uint32_t size, bool rough) {
    NavGrid grid;
    grid.Init(0.0f, 0.0f, size, size, 1.0f, 0.5f);
    std::mt19937 random(7);
    for (uint32_t r = 0; r < size; ++r) {
        for (uint32_t c = 0; c < size; ++c) {
            const bool corner = (c == 0 && r == 0) || (c == size - 1 && r == size - 1);
            if (rough && !corner && random() % 12 == 0) continue;
            grid.SetCell(c, r, rough && random() % 4 == 0 ? 0.3f : 0.0f);
        }
    }
    grid.Finalize();
    return grid;
}

// The reference search: Dijkstra with maps, the way the search is usually first written.
std::vector<int32_t> DijkstraPath(const NavGrid& grid, int32_t start, int32_t goal) {
    std::unordered_map<int32_t, float> best;
    std::unordered_map<int32_t, int32_t> cameFrom;
    using Entry = std::pair<float, int32_t>;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> open;
    best[start] = 0.0f;
    open.push({0.0f, start});
    while (!open.empty()) {
        const auto [cost, node] = open.top();
        open.pop();
        if (node == goal) {
            std::vector<int32_t> path;
            for (int32_t n = goal; n != start; n = cameFrom[n]) path.push_back(n);
            path.push_back(start);
            return {path.rbegin(), path.rend()};
        }
        if (cost > best[node]) continue;
        const nyra::ai::NavNode& from = grid.Nodes()[static_cast<size_t>(node)];
        for (const int32_t next : from.neighbors) {
            if (next < 0) continue;
            const float c = cost + glm::distance(from.center, grid.Nodes()[static_cast<size_t>(next)].center);
            const auto it = best.find(next);
            if (it != best.end() && it->second <= c) continue;
            best[next] = c;
            cameFrom[next] = node;
            open.push({c, next});
        }
    }
    return {};
}

void BM_FindPath(benchmark::State& state) {
    const auto size = static_cast<uint32_t>(state.range(0));
    const bool rough = state.range(1) != 0;
    const NavGrid grid = MakeGrid(size, rough);
    const int32_t start = grid.NodeAt(glm::vec3(0.5f, 0.0f, 0.5f), 1.0f);
    const int32_t goal = grid.NodeAt(glm::vec3(size - 0.5f, 0.0f, size - 0.5f), 1.0f);
    std::vector<int32_t> astar, reference;
    astar = grid.FindPath(start, goal);
    reference = DijkstraPath(grid, start, goal);
    if (astar.empty() || reference.empty()) {
        state.SkipWithError("no path between the corners");
        return;
    }
    double astarNs = 0.0, referenceNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] { astar = grid.FindPath(start, goal); });
        const double d = TimeNs([&] { reference = DijkstraPath(grid, start, goal); });
        benchmark::DoNotOptimize(astar.data());
        benchmark::DoNotOptimize(reference.data());
        state.SetIterationTime(a * 1e-9);
        astarNs += a;
        referenceNs += d;
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["astar_ms"] = astarNs / iterations / 1e6;
    state.counters["dijkstra_ms"] = referenceNs / iterations / 1e6;
    state.counters["speedup_vs_dijkstra"] = astarNs > 0.0 ? referenceNs / astarNs : 0.0;
    state.counters["path_nodes"] = static_cast<double>(astar.size());
}
// A fixed number of iterations: the manual time is FindPath's alone, so a time goal would run
// the far slower reference thousands of times.
BENCHMARK(BM_FindPath)->Args({256, 0})->Args({256, 1})->Iterations(50)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindPath)->Args({1024, 0})->Args({1024, 1})->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_UnreachableTarget(benchmark::State& state) {
    constexpr uint32_t kSize = 1000;
    NavGrid grid;
    grid.Init(0.0f, 0.0f, kSize, kSize, 1.0f, 0.5f);
    // Column 998 is missing: the last column is an island.
    for (uint32_t r = 0; r < kSize; ++r)
        for (uint32_t c = 0; c < kSize; ++c)
            if (c != kSize - 2) grid.SetCell(c, r, 0.0f);
    grid.Finalize();
    nyra::core::World world;
    nyra::ai::Blackboard board;
    const EntityID agent = world.CreateEntity();
    world.AddComponent(agent, nyra::Transform{});
    board.Set("target", glm::vec3(kSize - 0.5f, 0.0f, kSize / 2.0f));
    nyra::ai::BTContext context;
    context.world = &world;
    context.blackboard = &board;
    context.entity = agent;
    context.dt = 1.0f / 60.0f;
    context.navGrid = &grid;
    double firstNs = 0.0, laterNs = 0.0;
    for (auto _ : state) {
        const std::unique_ptr<nyra::ai::TaskNode> task = nyra::ai::MakeMoveToTask("target");
        firstNs += TimeNs([&] { benchmark::DoNotOptimize(task->Tick(context)); });
        laterNs += TimeNs([&] {
            for (int i = 0; i < 100; ++i) benchmark::DoNotOptimize(task->Tick(context));
        }) / 100.0;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["first_tick_ms"] = firstNs / n / 1e6;
    state.counters["later_tick_us"] = laterNs / n / 1e3;
    state.counters["search_vs_later"] = laterNs > 0.0 ? firstNs / laterNs : 0.0;
}
BENCHMARK(BM_UnreachableTarget)->Iterations(3)->Unit(benchmark::kMillisecond);

// Sequence [ Check mode, Random Point, Parallel [ Move To, Inverter [ Wait 30 ] ],
//            Repeater 2 [ Set mode ], Wait 0.5 ]: ten nodes, walking to a random point within
// 12 m, giving up after 30 s, resting half a second.
const char* kAgentTree = R"({"nodes": [
    {"id": 1, "btType": 1},
    {"id": 2, "pos": [0], "btType": 8, "params": {"blackboardKey": "mode", "blackboardValue": "patrol"}},
    {"id": 3, "pos": [1], "btType": 11, "params": {"blackboardKey": "target", "radius": 12}},
    {"id": 4, "pos": [2], "btType": 2},
    {"id": 5, "pos": [0], "btType": 10, "params": {"blackboardKey": "target", "speed": 3}},
    {"id": 6, "pos": [1], "btType": 3},
    {"id": 7, "btType": 5, "params": {"waitDuration": 30}},
    {"id": 8, "pos": [3], "btType": 4, "params": {"repeatCount": 2}},
    {"id": 9, "btType": 7, "params": {"blackboardKey": "mode", "blackboardValue": "patrol"}},
    {"id": 10, "pos": [4], "btType": 5, "params": {"waitDuration": 0.5}}],
  "links": [{"from": 1, "to": 2}, {"from": 1, "to": 3}, {"from": 1, "to": 4}, {"from": 1, "to": 8}, {"from": 1, "to": 10},
            {"from": 4, "to": 5}, {"from": 4, "to": 6}, {"from": 6, "to": 7}, {"from": 8, "to": 9}]})";
const char* kAgentBlackboard = R"({"keys": [{"name": "mode", "type": 5, "value": "patrol"}]})";

void BM_AgentsStep(benchmark::State& state) {
    constexpr int kAgents = 1000;
    constexpr double kStep = 1.0 / 60.0;
    NavGrid grid = MakeGrid(256, true);
    nyra::core::World world;
    nyra::ai::AIRuntime runtime;
    nyra::ai::ai_system::Register(world, runtime);
    runtime.navGrid = &grid;
    // The files are already parsed: the step is measured, not the file system.
    runtime.fileCache.emplace("agent.nyrabt", std::make_unique<nlohmann::json>(nlohmann::json::parse(kAgentTree)));
    runtime.fileCache.emplace("agent.nyrabb", std::make_unique<nlohmann::json>(nlohmann::json::parse(kAgentBlackboard)));
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(20.0f, 236.0f);
    for (int i = 0; i < kAgents; ++i) {
        const EntityID agent = world.CreateEntity();
        nyra::Transform transform;
        transform.position = glm::vec3(place(random), 0.0f, place(random));
        world.AddComponent(agent, transform);
        nyra::AIController controller;
        nyra::SetFixedText(controller.behaviorTree, "agent.nyrabt");
        nyra::SetFixedText(controller.blackboard, "agent.nyrabb");
        world.AddComponent(agent, controller);
    }
    // Build every tree and plan every first path, then let the agents spread into their cycle
    // of walking, resting and planning again.
    for (int i = 0; i < 120; ++i) world.RunSystems(kStep);
    double totalNs = 0.0;
    for (auto _ : state) {
        const double ns = TimeNs([&] { world.RunSystems(kStep); });
        state.SetIterationTime(ns * 1e-9);
        totalNs += ns;
    }
    const double stepMs = totalNs / static_cast<double>(state.iterations()) / 1e6;
    state.counters["step_ms"] = stepMs;
    state.counters["agents_per_ms"] = stepMs > 0.0 ? kAgents / stepMs : 0.0;
}
BENCHMARK(BM_AgentsStep)->Iterations(600)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
