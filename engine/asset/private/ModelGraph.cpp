/*
 * Measures a model's node graph, given as lists of child indices, and refuses one that is cyclic,
 * too deep or too large. The walks keep their own stack and finish a node after its children, so a
 * shared node is walked once yet counted for each parent. NodeInstances turns that order round to
 * pass counts from parents to children, which needs the graph without cycles that MeasureNodeGraph
 * accepts. The brace check works on raw text instead.
 */
#include "asset/private/ModelGraph.h"

#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "asset/private/ModelStructure.h"

namespace nyra::asset {

std::string NodesTooDeep() { return fmt::format("nodes nest deeper than {} levels", kMaxModelNodeDepth); }

std::string TooManyNodes(uint64_t count, uint64_t limit) {
    return count > limit ? fmt::format("more than {} nodes", limit) : fmt::format("{} nodes, above the limit of {}", count, limit);
}

// NOTE: an explicit stack, for the reason this check exists.
std::string MeasureNodeGraph(const std::vector<std::vector<uint32_t>>& children, const std::vector<uint32_t>& roots,
                             uint64_t nodeLimit) {
    // A caller can lower the limit but not raise it.
    nodeLimit = std::min(nodeLimit, kMaxModelNodes);
    const size_t n = children.size();
    // kNew is not yet visited, kOpen is on the stack and kDone has its height and count. Meeting a
    // kOpen child means the path has come back to itself.
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> state(n, kNew);
    std::vector<uint32_t> height(n, 0);
    std::vector<uint64_t> built(n, 0); // nodes the importer builds for this one, its own included
    struct Frame {
        uint32_t node;
        size_t next;
    };
    std::vector<Frame> stack;
    // Post-order over everything below `root` that is not done yet.
    const auto walk = [&](uint32_t root) -> std::string {
        state[root] = kOpen;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            if (stack.size() > kMaxModelNodeDepth) return NodesTooDeep();
            const uint32_t node = stack.back().node;
            const std::vector<uint32_t>& kids = children[node];
            if (stack.back().next < kids.size()) {
                const uint32_t child = kids[stack.back().next++];
                if (child >= n) continue;
                if (state[child] == kOpen) return kNodeInsideItself;
                if (state[child] == kNew) {
                    state[child] = kOpen;
                    stack.push_back({child, 0});
                }
                continue;
            }
            // The children in range are kDone by now, so their heights and counts are final.
            uint32_t h = 1;
            uint64_t count = 1;
            for (const uint32_t child : kids) {
                if (child >= n) continue;
                h = std::max(h, height[child] + 1);
                // Stopping one past the limit keeps the sum from overflowing and still shows the
                // excess. It matters because sharing doubles quickly: 30 nodes that each list the
                // next one twice, the last having no children, build 2^30 - 1 nodes.
                count = std::min(count + built[child], nodeLimit + 1);
            }
            // The stack test misses a deep path through a child that was already done, since such
            // a child is not pushed again. Its stored height catches that.
            if (h > kMaxModelNodeDepth) return NodesTooDeep();
            height[node] = h;
            built[node] = count;
            state[node] = kDone;
            stack.pop_back();
        }
        return {};
    };
    uint64_t total = 0;
    for (const uint32_t root : roots) {
        if (root >= n) continue;
        if (state[root] == kNew) {
            if (std::string refusal = walk(root); !refusal.empty()) return refusal;
        }
        // Added for each listing, so a root named twice counts twice although it is walked once.
        total = std::min(total + built[root], nodeLimit + 1);
        if (total > nodeLimit) return TooManyNodes(total, nodeLimit);
    }
    // What is left hangs only from cycles or from nothing: walked too, so that cycles are found.
    for (uint32_t i = 0; i < n; ++i) {
        if (state[i] != kNew) continue;
        if (std::string refusal = walk(i); !refusal.empty()) return refusal;
    }
    return {};
}

std::vector<uint64_t> NodeInstances(const std::vector<std::vector<uint32_t>>& children, const std::vector<uint32_t>& roots) {
    const size_t n = children.size();
    // Post-order of everything the roots reach; reversed, every parent comes before its children.
    enum : uint8_t { kNew, kOpen, kDone };
    std::vector<uint8_t> state(n, kNew);
    std::vector<uint32_t> order;
    std::vector<std::pair<uint32_t, size_t>> stack;
    for (const uint32_t root : roots) {
        if (root >= n || state[root] != kNew) continue;
        state[root] = kOpen;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            // These references point into the stack and die when it grows, so the loop goes round
            // again straight after a push.
            auto& [node, next] = stack.back();
            if (next < children[node].size()) {
                const uint32_t child = children[node][next++];
                if (child < n && state[child] == kNew) {
                    state[child] = kOpen;
                    stack.emplace_back(child, 0);
                }
                continue;
            }
            state[node] = kDone;
            order.push_back(node);
            stack.pop_back();
        }
    }
    std::vector<uint64_t> instances(n, 0);
    const auto add = [](uint64_t& to, uint64_t more) { to = to > UINT64_MAX - more ? UINT64_MAX : to + more; };
    for (const uint32_t root : roots)
        if (root < n) add(instances[root], 1);
    // A node's count is final before it is handed down. If root 0 has children 1 and 2, and both
    // list 3, then 3 receives 1 from each and ends at 2.
    for (size_t k = order.size(); k-- > 0;) {
        const uint32_t node = order[k];
        for (const uint32_t child : children[node])
            if (child < n) add(instances[child], instances[node]);
    }
    return instances;
}

std::vector<uint32_t> WithParentlessRoots(const std::vector<std::vector<uint32_t>>& children,
                                          std::vector<uint32_t> roots) {
    std::vector<bool> isChild(children.size(), false);
    for (const auto& kids : children)
        for (const uint32_t child : kids)
            if (child < isChild.size()) isChild[child] = true;
    // Listed roots keep their order and their repeats; parentless nodes missing from the list are
    // added behind them.
    std::unordered_set<uint32_t> listed(roots.begin(), roots.end());
    for (uint32_t i = 0; i < children.size(); ++i)
        if (!isChild[i] && !listed.count(i)) roots.push_back(i);
    return roots;
}

bool BracesNestTooDeep(const uint8_t* data, size_t size) {
    uint32_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        if (inString) {
            // Skips the escaped character, so \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxModelNodeDepth) return true;
        } else if ((c == '}' || c == ']') && depth > 0) {
            // The test for depth above 0 keeps a stray closing brace from wrapping the unsigned
            // count.
            --depth;
        }
    }
    return false;
}

} // namespace nyra::asset
