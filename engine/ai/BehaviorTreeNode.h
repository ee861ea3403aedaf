// The building blocks of a behaviour tree: the result of a tick, what a node is given when it
// is ticked, the node base class and the task leaf that runs a function.
//
// A node keeps its running state between ticks, so a child that answered Running is resumed
// on the next tick. Trees are built by BuildBehaviorTree (BehaviorTree.h) and ticked by the
// AI system once per fixed step. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::ai {

class Blackboard;
class NavGrid;

enum class BTStatus : uint8_t { Success = 0, Failure = 1, Running = 2 };

// Repetitions every Repeater of one tree may run together in one tick; a Repeater that reaches
// it answers Running and goes on in the next tick, so no tree holds a fixed step for long.
inline constexpr uint32_t kMaxRepeatsPerTick = 1024;

// One agent's view of one tick. Every pointer may be null.
struct BTContext {
    Blackboard* blackboard = nullptr;
    EntityID entity{};
    float dt = 0.0f;  // the fixed step, seconds
    core::World* world = nullptr;
    NavGrid* navGrid = nullptr;  // null while the engine's grid holds no node
    // When set and true for the agent, Move To leaves its height alone (a host whose own
    // movement keeps the agent on the ground). The AI system leaves it empty.
    std::function<bool(core::World&, EntityID)> skipHeightSnap;
    // Repetitions left in this tick, shared by every Repeater of the tree.
    uint32_t repeatsLeft = kMaxRepeatsPerTick;
};

class BehaviorTreeNode {
public:
    explicit BehaviorTreeNode(std::string nodeName) : name(std::move(nodeName)) {}
    virtual ~BehaviorTreeNode() = default;
    BehaviorTreeNode(const BehaviorTreeNode&) = delete;
    BehaviorTreeNode& operator=(const BehaviorTreeNode&) = delete;

    // Advances the node by one step.
    virtual BTStatus Tick(BTContext& context) = 0;
    // Back to the starting state, children included. A task's own state (Move To's path) is
    // not part of it.
    virtual void Reset() {
        for (const auto& child : children) child->Reset();
    }
    // 0 selector, 1 sequence, 2 parallel, 3 leaf (wait, task), 4 decorator.
    virtual uint8_t Category() const = 0;

    std::string name;
    std::vector<std::unique_ptr<BehaviorTreeNode>> children;  // in tick order
};

using TaskFunction = std::function<BTStatus(BTContext&)>;

// A leaf that runs a function; an empty function fails. Children are never ticked.
class TaskNode final : public BehaviorTreeNode {
public:
    TaskNode(std::string nodeName, TaskFunction taskFunction)
        : BehaviorTreeNode(std::move(nodeName)), function(std::move(taskFunction)) {}
    BTStatus Tick(BTContext& context) override { return function ? function(context) : BTStatus::Failure; }
    uint8_t Category() const override { return 3; }

    TaskFunction function;
};

} // namespace nyra::ai
