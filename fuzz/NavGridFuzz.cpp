// Feeds arbitrary text to NavGrid::LoadJson, then plans between nodes chosen by the input's
// bytes. Nothing may crash or throw; a grid stays within its caps and every path it returns
// starts and ends where asked and follows links.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/NavGrid.h"

// Reads the input twice: as a grid description, and as a hash that picks the queries over it, so
// an input always repeats the same run. Once the caps hold, four start and goal pairs go through
// path finding, then the nearest-node, node-at and line queries, then smoothing, which takes its
// waypoints from the path just found.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json navmesh = nlohmann::json::parse(text, nullptr, false);
    nyra::ai::NavGrid grid;
    if (!grid.LoadJson(navmesh)) {
        // A refused load must leave the grid empty, not half filled.
        if (grid.NodeCount() != 0 || grid.Cols() != 0) __builtin_trap();
        return 0;
    }
    const size_t nodes = grid.NodeCount();
    if (nodes > nyra::ai::NavGrid::kMaxNodes) __builtin_trap();
    if (static_cast<uint64_t>(grid.Cols()) * grid.Rows() > nyra::ai::NavGrid::kMaxCells) __builtin_trap();
    // A grid can load without nodes; the modulo below would then divide by zero.
    if (nodes == 0) return 0;

    uint64_t seed = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 1099511628211ull;
    for (int query = 0; query < 4; ++query) {
        // At query 3 the shifts are 24 and 56, so the goal has 8 bits left and falls among the
        // first 256 nodes.
        const auto start = static_cast<int32_t>((seed >> (query * 8)) % nodes);
        const auto goal = static_cast<int32_t>((seed >> (query * 8 + 32)) % nodes);
        const std::vector<int32_t> path = grid.FindPath(start, goal);
        // An empty path counts as no route, not as a failure.
        if (!path.empty()) {
            if (path.front() != start || path.back() != goal) __builtin_trap();
            for (size_t i = 1; i < path.size(); ++i) {
                const nyra::ai::NavNode& from = grid.Nodes()[static_cast<size_t>(path[i - 1])];
                bool linked = false;
                // Only the earlier node's own links count, so a one-way link cannot be followed
                // backwards.
                for (const int32_t n : from.neighbors) linked |= n == path[i];
                if (!linked) __builtin_trap();
            }
        }
        const glm::vec3 a = grid.Nodes()[static_cast<size_t>(start)].center;
        const glm::vec3 b = grid.Nodes()[static_cast<size_t>(goal)].center;
        if (grid.FindNearestNode(a) < 0) __builtin_trap();
        (void)grid.NodeAt(b, 2.0f);
        (void)grid.LineWalkable(a, b);
        std::vector<glm::vec3> waypoints;
        // Capped at 64, so on a longer path the last waypoint is not the goal.
        for (size_t i = 0; i < path.size() && i < 64; ++i) waypoints.push_back(grid.Nodes()[static_cast<size_t>(path[i])].center);
        const std::vector<glm::vec3> smooth = grid.SmoothPath(waypoints);
        if (smooth.size() > waypoints.size()) __builtin_trap();
    }
    return 0;
}
