// The AI runtime: every agent's own behaviour tree and blackboard, the parsed AI files they
// were built from, and the engine's navigation grid. An entity becomes an agent by carrying an
// AIController component naming a ".nyrabt" tree file and optionally a ".nyrabb" blackboard
// file. The world system "AISystem" (phase Update, order 5) builds the state of new agents and
// of agents whose paths changed, ticks every active agent's tree once per fixed step and drops
// the state of agents that were destroyed or lost their component.
//
//   ai::AIRuntime runtime;
//   ai::ai_system::Register(world, runtime);
//   runtime.navGrid = &grid;
//
// Agents never share running state or blackboard values, also when they name the same files
// (one cached parse, one build per agent). Main thread only, inside the world's fixed step.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::ai {

class Blackboard;
class NavGrid;
struct BehaviorTree;

// What the runtime remembers of one agent.
struct AIEntityState {
    EntityID entity{};
    std::string treePath;        // the behaviorTree path the state was built from
    std::string blackboardPath;  // the blackboard path it was built from
    int32_t treeIndex = -1;      // slot in trees, -1 none
    int32_t blackboardIndex = -1;
};

class AIRuntime {
public:
    AIRuntime();
    ~AIRuntime();
    AIRuntime(const AIRuntime&) = delete;
    AIRuntime& operator=(const AIRuntime&) = delete;

    // The parsed JSON object of a content file, read once through the virtual file system and
    // cached; null when the file is missing, not JSON or not an object, which is logged once
    // per path (AI, Warn: "AI file {} is missing or not JSON" when it cannot be read, "AI file
    // {} is not JSON: {}" with the parser's words, "AI file {} is not a JSON object") and never
    // retried. The pointer
    // lives as long as the runtime.
    const nlohmann::json* LoadFile(const std::string& path);

    // The AISystem tick: rebuild, tick, clean up (see the file comment).
    void Tick(core::World& world, double step);

    // The engine's grid; the trees get it only while it holds a node.
    NavGrid* navGrid = nullptr;
    // Slots are appended and never reused, so a slot number keeps naming its tree (or nothing
    // once its agent's state is dropped).
    std::vector<std::unique_ptr<BehaviorTree>> trees;
    std::vector<std::unique_ptr<Blackboard>> blackboards;
    std::unordered_map<EntityID, AIEntityState> states;
    std::unordered_map<std::string, std::unique_ptr<nlohmann::json>> fileCache;
    std::unordered_set<std::string> failedFiles;

private:
    void DropState(const AIEntityState& state);
    void BuildState(core::World& world, EntityID entity);

    struct TickEntry {
        EntityID entity;
        int32_t treeIndex;
        int32_t blackboardIndex;
    };
    std::vector<EntityID> m_Rebuild;     // scratch, reused every tick
    std::vector<TickEntry> m_TickList;   // scratch, reused every tick
};

namespace ai_system {
// Adds "AISystem" (phase 1, order 5) to the world, ticking `runtime`, and logs "AISystem
// registered". The runtime must outlive the world's systems.
void Register(core::World& world, AIRuntime& runtime);
} // namespace ai_system

} // namespace nyra::ai
