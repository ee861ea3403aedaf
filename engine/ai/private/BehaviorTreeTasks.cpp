/*
 * Builds the ready-made leaf tasks of a behavior tree and holds the process-wide custom task
 * registry and random engine. Each factory moves its settings into a lambda owned by the TaskNode,
 * so they are fixed when the tree is built and only the BTContext varies between ticks. Tasks
 * share results through the blackboard: a value stored under a key by one can be read by a later
 * one. A task whose context lacks the blackboard or world it needs answers Failure.
 */
#include "ai/BehaviorTreeTasks.h"

#include <cmath>

#include "ai/Blackboard.h"
#include "core/Log.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::ai {

std::unique_ptr<TaskNode> MakeLogMessageTask(std::string message) {
    if (message.empty()) message = "(behavior tree log)";
    return std::make_unique<TaskNode>("Log Message", [message = std::move(message)](BTContext& context) {
        LogAI.Info("[BT entity {}] {}", context.entity.index, message);
        return BTStatus::Success;
    });
}

std::unique_ptr<TaskNode> MakeBlackboardSetTask(std::string key, std::string value) {
    return std::make_unique<TaskNode>("Blackboard Set", [key = std::move(key), value = std::move(value)](BTContext& context) {
        if (!context.blackboard) return BTStatus::Failure;
        // Text even when it spells a number or "true": Blackboard Check compares by text.
        context.blackboard->SetString(key, value);
        return BTStatus::Success;
    });
}

std::unique_ptr<TaskNode> MakeBlackboardCheckTask(std::string key, std::string expected) {
    return std::make_unique<TaskNode>("Blackboard Check",
                                      [key = std::move(key), expected = std::move(expected)](BTContext& context) {
                                          if (!context.blackboard) return BTStatus::Failure;
                                          // A missing key fails too. Otherwise the stored type
                                          // decides: a float 2.5 matches "2.50", while an integer
                                          // 5 matches "5" but not "5.0".
                                          return context.blackboard->Matches(key, expected) ? BTStatus::Success
                                                                                            : BTStatus::Failure;
                                      });
}

std::unique_ptr<TaskNode> MakeRandomPointTask(std::string key, float radius) {
    return std::make_unique<TaskNode>("Random Point", [key = std::move(key), radius](BTContext& context) {
        if (!context.blackboard || !context.world) return BTStatus::Failure;
        const Transform* transform = context.world->GetComponent<Transform>(context.entity);
        if (!transform) return BTStatus::Failure;
        std::mt19937& random = AIRandomEngine();
        // Two separate statements fix the order of the draws, so a given seed repeats the same
        // points.
        const uint32_t a = random();
        const uint32_t b = random();
        // The top 24 bits fit a float exactly and the factor is 2^-24, so u stays below 1: at most
        // 16777215 / 16777216.
        const float u = static_cast<float>(a >> 8) * 5.9604645e-8f;
        const float v = static_cast<float>(b >> 8) * 5.9604645e-8f;
        const float angle = u * 6.2831855f;
        // The square root spreads the points evenly over the disc rather than towards its centre.
        const float d = std::sqrt(v) * radius;
        const glm::vec3 p = transform->position;
        context.blackboard->Set(key, glm::vec3(p.x + std::cos(angle) * d, p.y, p.z + std::sin(angle) * d));
        return BTStatus::Success;
    });
}

std::unique_ptr<TaskNode> MakeUnregisteredTask(const std::string& taskName) {
    // Logged once when the node is made, not on each tick.
    LogAI.Warn("Behavior tree: custom task '{}' is not registered by the game; it fails", taskName);
    return std::make_unique<TaskNode>("Unregistered: " + taskName, [](BTContext&) { return BTStatus::Failure; });
}

CustomTaskRegistry& CustomTaskRegistry::Instance() {
    static CustomTaskRegistry registry;
    return registry;
}

void CustomTaskRegistry::Register(const std::string& taskName, CustomTaskFactory factory) {
    // An empty factory removes the name; any other replaces an earlier registration.
    if (!factory) {
        m_Factories.erase(taskName);
        return;
    }
    m_Factories.insert_or_assign(taskName, std::move(factory));
}

const CustomTaskFactory* CustomTaskRegistry::Find(const std::string& taskName) const {
    const auto it = m_Factories.find(taskName);
    // Points into the registry's own storage, so removing the name leaves it dangling.
    return it == m_Factories.end() ? nullptr : &it->second;
}

std::mt19937& AIRandomEngine() {
    static std::mt19937 engine{std::random_device{}()};
    return engine;
}

void SeedAIRandomEngine(uint32_t seed) { AIRandomEngine().seed(seed); }

} // namespace nyra::ai
