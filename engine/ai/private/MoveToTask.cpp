#include "ai/MoveToTask.h"

#include <algorithm>
#include <cmath>
#include <variant>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "ai/Blackboard.h"
#include "ai/NavGrid.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::ai {

namespace {

constexpr float kReplanDistance = 0.5f;
constexpr float kMinWaypointReach = 0.15f;
constexpr float kMinMove = 1e-4f;
constexpr float kGroundTolerance = 2.0f;

float Horizontal(const glm::vec3& a, const glm::vec3& b) {
    const float dx = b.x - a.x;
    const float dz = b.z - a.z;
    return std::sqrt(dx * dx + dz * dz);
}

// The target position, or false when the key is missing, of another type, or names an entity
// that is gone or has no Transform.
bool ResolveTarget(const BTContext& context, const std::string& key, glm::vec3& target) {
    const BlackboardValue* value = context.blackboard->Find(key);
    if (!value) return false;
    if (const auto* point = std::get_if<glm::vec3>(value)) {
        target = *point;
        return true;
    }
    if (const auto* entity = std::get_if<EntityID>(value)) {
        const Transform* transform = context.world->GetComponent<Transform>(*entity);
        if (!transform) return false;
        target = transform->position;
        return true;
    }
    return false;
}

void Plan(const NavGrid& grid, MoveToState& state, const glm::vec3& p, const glm::vec3& target) {
    const int32_t start = grid.FindNearestNode(p);
    const int32_t goal = grid.FindNearestNode(target);
    std::vector<int32_t> nodes;
    if (start >= 0 && goal >= 0) nodes = grid.FindPath(start, goal);
    std::vector<glm::vec3> waypoints;
    if (!nodes.empty()) {
        waypoints.reserve(nodes.size() + 2);
        waypoints.push_back(p);
        for (const int32_t n : nodes) waypoints.push_back(grid.Nodes()[static_cast<size_t>(n)].center);
        waypoints.push_back(target);
    }
    if (grid.Cols() != 0) waypoints = grid.SmoothPath(waypoints);
    state.path = std::move(waypoints);
    state.nextWaypoint = 1;
    state.goal = target;
    state.hasPath = true;
}

BTStatus Tick(BTContext& context, const std::string& key, float speed, float acceptRadius, MoveToState& state) {
    if (!context.world || !context.blackboard) return BTStatus::Failure;
    core::World& world = *context.world;
    Transform* transform = world.GetComponent<Transform>(context.entity);
    if (!transform) return BTStatus::Failure;
    glm::vec3 target(0.0f);
    if (!ResolveTarget(context, key, target)) return BTStatus::Failure;
    glm::vec3 p = transform->position;

    if (Horizontal(p, target) <= acceptRadius) {
        state.hasPath = false;
        return BTStatus::Success;
    }

    const NavGrid* grid = context.navGrid;
    glm::vec3 aim = target;
    if (grid) {
        // A target that drifted by no more than half a metre keeps the path planned for it.
        if (!state.hasPath || glm::distance(state.goal, target) > kReplanDistance) {
            // NOTE: a search that finds nothing has visited every node it can reach; on a large
            // grid that is hundreds of milliseconds, which must not be paid every fixed step.
            if (state.unreachable && state.unreachableRevision == grid->Revision() &&
                glm::distance(state.unreachableTarget, target) <= kReplanDistance &&
                glm::distance(state.unreachableFrom, p) <= kReplanDistance) {
                return BTStatus::Failure;
            }
            Plan(*grid, state, p, target);
            state.unreachable = state.path.empty();
            if (state.unreachable) {
                state.unreachableRevision = grid->Revision();
                state.unreachableTarget = target;
                state.unreachableFrom = p;
                state.hasPath = false;
                return BTStatus::Failure;
            }
        }
        const float reach = std::max(grid->CellSize() * 0.5f, kMinWaypointReach);
        // The last waypoint is the target itself and is never skipped here.
        while (state.nextWaypoint + 1 < state.path.size() &&
               Horizontal(p, state.path[static_cast<size_t>(state.nextWaypoint)]) <= reach) {
            ++state.nextWaypoint;
        }
        aim = state.nextWaypoint < state.path.size() ? state.path[static_cast<size_t>(state.nextWaypoint)] : target;
    }

    const float dx = aim.x - p.x;
    const float dz = aim.z - p.z;
    const float d = std::sqrt(dx * dx + dz * dz);
    if (d > kMinMove) {
        const float step = speed * context.dt;
        if (step >= d) {
            // Closer than one step: land on the aim point rather than a rounding error beside it.
            p.x = aim.x;
            p.z = aim.z;
        } else {
            p.x += dx / d * step;
            p.z += dz / d * step;
        }
        // A pure yaw towards the direction of travel; yaw 0 faces +z.
        const float half = std::atan2(dx / d, dz / d) * 0.5f;
        transform->rotation = glm::quat(std::cos(half), 0.0f, std::sin(half), 0.0f);
    }
    transform->position = p;
    if (!grid) return BTStatus::Running;

    if (context.skipHeightSnap && context.skipHeightSnap(world, context.entity)) return BTStatus::Running;
    const int32_t ground = grid->NodeAt(p, kGroundTolerance);
    if (ground < 0) return BTStatus::Running;
    // The first waypoint is where the agent stood when the path was planned: keep the height
    // above the ground it had then (its pivot need not be at its feet).
    float offset = 0.0f;
    if (!state.path.empty()) {
        const glm::vec3& first = state.path.front();
        const int32_t under = grid->NodeAt(first, kGroundTolerance);
        if (under >= 0) offset = first.y - grid->Nodes()[static_cast<size_t>(under)].center.y;
    }
    p.y = grid->Nodes()[static_cast<size_t>(ground)].center.y + offset;
    transform->position = p;
    return BTStatus::Running;
}

} // namespace

std::unique_ptr<TaskNode> MakeMoveToTask(std::string blackboardKey, float speed, float acceptRadius,
                                         std::shared_ptr<MoveToState>* stateOut) {
    auto state = std::make_shared<MoveToState>();
    if (stateOut) *stateOut = state;
    return std::make_unique<TaskNode>(
        "Move To", [key = std::move(blackboardKey), speed, acceptRadius, state](BTContext& context) {
            return Tick(context, key, speed, acceptRadius, *state);
        });
}

} // namespace nyra::ai
