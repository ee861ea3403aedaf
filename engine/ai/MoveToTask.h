// Move To: walks the agent towards the target its blackboard names under a key, a vec3 point
// or an EntityID whose position is followed. Without a navigation grid it steers straight at
// the target; with one it plans a path over the grid, shortens it, follows it waypoint by
// waypoint and keeps the agent standing on the ground at the height above it that the agent
// had when the path was planned. It writes the agent's Transform position and yaw directly,
// `speed` metres per second.
//
// Running while it moves, Success once the agent is within `acceptRadius` of the target
// horizontally (heights are not compared), Failure without a world, a live agent with a
// Transform, a blackboard, a usable target or a path on the grid. A target no path reaches is
// remembered: while the grid, the target and the agent stay (within half a metre), the task
// fails again at once instead of searching the whole grid every tick.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "ai/BehaviorTreeNode.h"

namespace nyra::ai {

// The path one Move To node follows; it lives as long as the node (Reset leaves it alone).
struct MoveToState {
    std::vector<glm::vec3> path;
    uint64_t nextWaypoint = 0;  // the waypoint being approached
    glm::vec3 goal{0.0f};       // the target the path was planned for
    bool hasPath = false;
    // The last search that found no path: the grid's revision, the target and where the agent
    // stood.
    bool unreachable = false;
    uint64_t unreachableRevision = 0;
    glm::vec3 unreachableTarget{0.0f};
    glm::vec3 unreachableFrom{0.0f};
};

// The "Move To" task node. `state`, when given, receives the node's state (tests look into it).
std::unique_ptr<TaskNode> MakeMoveToTask(std::string blackboardKey, float speed = 3.0f, float acceptRadius = 0.5f,
                                         std::shared_ptr<MoveToState>* state = nullptr);

} // namespace nyra::ai
