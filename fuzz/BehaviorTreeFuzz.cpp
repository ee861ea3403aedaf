// Feeds arbitrary text to the behaviour-tree builder and ticks what it builds on a small world
// with a blackboard and a navigation grid. Nothing may crash or throw; a tree never holds more
// nodes or levels than the builder's caps.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/BehaviorTree.h"
#include "ai/Blackboard.h"
#include "ai/CompositeNodes.h"
#include "ai/NavGrid.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

// Counts nodes and levels; false when a Repeater asks for more repetitions than a fuzz run
// should spend in one tick (a file may ask for four billion, and gets them).
bool Measure(const nyra::ai::BehaviorTreeNode& node, uint32_t depth, uint32_t& count, uint32_t& deepest) {
    ++count;
    if (depth > deepest) deepest = depth;
    bool cheap = true;
    if (const auto* repeater = dynamic_cast<const nyra::ai::RepeaterNode*>(&node); repeater && repeater->repeatCount > 16)
        cheap = false;
    for (const auto& child : node.children) cheap = Measure(*child, depth + 1, count, deepest) && cheap;
    return cheap;
}

nyra::ai::NavGrid& Grid() {
    static nyra::ai::NavGrid grid = [] {
        nyra::ai::NavGrid g;
        g.Init(-4.0f, -4.0f, 8, 8, 1.0f, 0.5f);
        for (uint32_t r = 0; r < 8; ++r)
            for (uint32_t c = 0; c < 8; ++c)
                if (c != 4 || r > 5) g.SetCell(c, r, c > 5 ? 0.3f : 0.0f);
        g.Finalize();
        return g;
    }();
    return grid;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    std::string error;
    const auto tree = nyra::ai::BuildBehaviorTree(file, &error);
    if (!tree) __builtin_trap();
    if (!tree->root) return 0;
    if (!error.empty()) __builtin_trap();
    uint32_t count = 0, deepest = 0;
    const bool cheap = Measure(*tree->root, 1, count, deepest);
    if (count > nyra::ai::kMaxBehaviorTreeNodes || deepest > nyra::ai::kMaxBehaviorTreeDepth) __builtin_trap();
    if (!cheap) return 0;

    nyra::core::World world;
    const nyra::EntityID agent = world.CreateEntity();
    world.AddComponent(agent, nyra::Transform{});
    const nyra::EntityID other = world.CreateEntity();
    world.AddComponent(other, nyra::Transform{});
    nyra::ai::Blackboard board;
    board.Set("target", glm::vec3(3.5f, 0.0f, 3.5f));
    board.Set("entity", other);
    nyra::ai::BTContext context;
    context.blackboard = &board;
    context.world = &world;
    context.entity = agent;
    context.dt = 1.0f / 60.0f;
    context.navGrid = &Grid();
    for (int i = 0; i < 4; ++i) tree->root->Tick(context);
    tree->root->Reset();
    context.navGrid = nullptr;
    tree->root->Tick(context);
    return 0;
}
