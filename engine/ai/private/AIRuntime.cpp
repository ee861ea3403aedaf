#include "ai/AIRuntime.h"

#include <nlohmann/json.hpp>

#include "ai/BehaviorTree.h"
#include "ai/Blackboard.h"
#include "ai/NavGrid.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::ai {

namespace {

bool ValidSlot(int32_t slot, size_t size) { return slot >= 0 && static_cast<size_t>(slot) < size; }

} // namespace

AIRuntime::AIRuntime() = default;
AIRuntime::~AIRuntime() = default;

const nlohmann::json* AIRuntime::LoadFile(const std::string& path) {
    if (const auto it = fileCache.find(path); it != fileCache.end()) return it->second.get();
    if (failedFiles.count(path)) return nullptr;
    // A content path: one that leaves the content root is refused by the file system itself.
    const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(path);
    if (!bytes) {
        LogAI.Warn("AI file {} is missing or not JSON", path);
    } else {
        // A file that is there says what is wrong with it: the parser's words (a number out of
        // range, say), or that it holds no object.
        try {
            nlohmann::json parsed = nlohmann::json::parse(bytes->begin(), bytes->end());
            if (parsed.is_object()) {
                auto stored = std::make_unique<nlohmann::json>(std::move(parsed));
                const nlohmann::json* pointer = stored.get();
                fileCache.emplace(path, std::move(stored));
                return pointer;
            }
            LogAI.Warn("AI file {} is not a JSON object", path);
        } catch (const nlohmann::json::exception& e) {
            LogAI.Warn("AI file {} is not JSON: {}", path, e.what());
        }
    }
    failedFiles.insert(path);
    return nullptr;
}

void AIRuntime::DropState(const AIEntityState& state) {
    // The slots stay, empty: their numbers are never handed out again.
    if (ValidSlot(state.treeIndex, trees.size())) trees[static_cast<size_t>(state.treeIndex)].reset();
    if (ValidSlot(state.blackboardIndex, blackboards.size()))
        blackboards[static_cast<size_t>(state.blackboardIndex)].reset();
}

void AIRuntime::BuildState(core::World& world, EntityID entity) {
    if (const auto it = states.find(entity); it != states.end()) {
        DropState(it->second);
        states.erase(it);
    }
    const AIController* controller = world.GetComponent<AIController>(entity);
    if (!controller) return;
    const std::string treePath(FixedTextView(controller->behaviorTree));
    const std::string blackboardPath(FixedTextView(controller->blackboard));

    int32_t treeIndex = -1;
    if (const nlohmann::json* file = LoadFile(treePath)) {
        std::string error;
        std::unique_ptr<BehaviorTree> tree = BuildBehaviorTree(*file, &error);
        if (!error.empty()) LogAI.Warn("Behavior tree {}: {}", treePath, error);
        // Kept without a root too: the agent has its slot and is simply not ticked.
        treeIndex = static_cast<int32_t>(trees.size());
        trees.push_back(std::move(tree));
    }

    auto blackboard = std::make_unique<Blackboard>();
    if (!blackboardPath.empty()) {
        if (const nlohmann::json* file = LoadFile(blackboardPath)) blackboard->Load(*file);
    }
    const auto blackboardIndex = static_cast<int32_t>(blackboards.size());
    blackboards.push_back(std::move(blackboard));

    // Fetched again: nothing above changes archetypes, but the component is written last.
    if (AIController* live = world.GetComponent<AIController>(entity)) {
        live->treeIndex = treeIndex;
        live->blackboardIndex = blackboardIndex;
    }
    states.insert_or_assign(entity, AIEntityState{entity, treePath, blackboardPath, treeIndex, blackboardIndex});
}

void AIRuntime::Tick(core::World& world, double step) {
    // 1. Agents that are new or whose paths changed. Emptying behaviorTree keeps the state
    //    that was built last; `active` plays no part here.
    m_Rebuild.clear();
    world.Each<AIController>([&](EntityID id, AIController& controller) {
        const std::string_view treePath = FixedTextView(controller.behaviorTree);
        if (treePath.empty()) return;
        const auto it = states.find(id);
        if (it == states.end() || it->second.treePath != treePath ||
            it->second.blackboardPath != FixedTextView(controller.blackboard)) {
            m_Rebuild.push_back(id);
        }
    });
    for (const EntityID id : m_Rebuild) BuildState(world, id);

    // 2. The active agents, recorded before any tree runs: a tree that changes the world does
    //    not change who is ticked in this step.
    m_TickList.clear();
    world.Each<AIController>([&](EntityID id, AIController& controller) {
        if (controller.active) m_TickList.push_back({id, controller.treeIndex, controller.blackboardIndex});
    });

    NavGrid* grid = navGrid && navGrid->NodeCount() > 0 ? navGrid : nullptr;
    for (const TickEntry& entry : m_TickList) {
        if (!world.IsAlive(entry.entity) || !ValidSlot(entry.treeIndex, trees.size())) continue;
        BehaviorTree* tree = trees[static_cast<size_t>(entry.treeIndex)].get();
        if (!tree || !tree->root) continue;
        BTContext context;
        context.blackboard = ValidSlot(entry.blackboardIndex, blackboards.size())
                                 ? blackboards[static_cast<size_t>(entry.blackboardIndex)].get()
                                 : nullptr;
        context.entity = entry.entity;
        context.dt = static_cast<float>(step);
        context.world = &world;
        context.navGrid = grid;
        // The status is not kept: the root is ticked again next step and starts over when done.
        tree->root->Tick(context);
    }

    // 3. Agents destroyed or without their component lose their tree and blackboard.
    for (auto it = states.begin(); it != states.end();) {
        if (!world.HasComponent<AIController>(it->first)) {
            DropState(it->second);
            it = states.erase(it);
        } else {
            ++it;
        }
    }
}

namespace ai_system {

void Register(core::World& world, AIRuntime& runtime) {
    core::SystemDescriptor system;
    system.name = "AISystem";
    system.phase = core::SystemPhase::Update;
    system.order = 5;
    system.tick = [&runtime](core::World& w, double step) { runtime.Tick(w, step); };
    world.AddSystem(std::move(system));
    LogAI.Info("AISystem registered");
}

} // namespace ai_system

} // namespace nyra::ai
