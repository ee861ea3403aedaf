// The built-in tasks of behaviour trees (Move To is in MoveToTask.h), the registry through
// which a game adds its own task types, and the random generator of Random Point.
//
// Tasks report problems as Failure and never throw. Main thread only; the registry and the
// generator are created thread-safely on first use but are not locked afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "ai/BehaviorTreeNode.h"

namespace nyra::ai {

// Logs "[BT entity <slot index>] <message>" (AI, Info); an empty message becomes
// "(behavior tree log)". Always succeeds.
std::unique_ptr<TaskNode> MakeLogMessageTask(std::string message);
// Stores `value` as a string under `key`; fails without a blackboard.
std::unique_ptr<TaskNode> MakeBlackboardSetTask(std::string key, std::string value);
// Blackboard::Matches(key, expected); fails without a blackboard.
std::unique_ptr<TaskNode> MakeBlackboardCheckTask(std::string key, std::string expected);
// Stores a point drawn evenly from the disc of `radius` around the agent's position (at the
// agent's height) as a vec3 under `key`; fails without a blackboard, a world or a Transform.
std::unique_ptr<TaskNode> MakeRandomPointTask(std::string key, float radius);
// The stand-in for a custom task no game registered: logs one warning now and fails on every
// tick.
std::unique_ptr<TaskNode> MakeUnregisteredTask(const std::string& taskName);

// Makes the node of a custom task from its params object; may return null (the node is then
// left out of the tree).
using CustomTaskFactory = std::function<std::unique_ptr<BehaviorTreeNode>(const nlohmann::json& params)>;

// Task name -> factory, for btType 9 nodes ("customTaskName"). A game registers its tasks
// before trees are built; the engine registers none.
class CustomTaskRegistry {
public:
    static CustomTaskRegistry& Instance();

    // A second registration of a name replaces the first; an empty factory removes it.
    void Register(const std::string& taskName, CustomTaskFactory factory);
    // The factory, or null when none is registered under the name.
    const CustomTaskFactory* Find(const std::string& taskName) const;

private:
    std::unordered_map<std::string, CustomTaskFactory> m_Factories;
};

// The generator Random Point draws from: one process-wide MT19937, seeded once from the
// system's random device on first use.
std::mt19937& AIRandomEngine();
// Restarts the generator from `seed`, so a test sees a known sequence.
void SeedAIRandomEngine(uint32_t seed);

} // namespace nyra::ai
