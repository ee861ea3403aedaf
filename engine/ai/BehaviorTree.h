// Behaviour tree files (".nyrabt") and the builder that turns one into a tree of nodes.
//
//   {"nodes": [{"id": 1, "pos": [0, 0],   "btType": 1},
//              {"id": 2, "pos": [-50, 80], "btType": 10, "params": {"blackboardKey": "target"}},
//              {"id": 3, "pos": [200, 80], "btType": 6,  "params": {"logMessage": "arrived"}}],
//    "links": [{"from": 1, "to": 3}, {"from": 1, "to": 2}]}
//
// Exactly one node must have no parent; every node's children are ordered by the first
// coordinate of their "pos", left to right. A link that closes a cycle is dropped; a node of a
// type outside the table is left out with everything below it. A node named by several links
// is built once per link, each copy with its own running state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "ai/BehaviorTreeNode.h"

namespace nyra::ai {

enum class BTNodeType : int32_t {
    Selector = 0,
    Sequence = 1,
    Parallel = 2,
    Inverter = 3,
    Repeater = 4,
    Wait = 5,
    LogMessage = 6,
    BlackboardSet = 7,
    BlackboardCheck = 8,
    CustomTask = 9,
    MoveTo = 10,
    RandomPoint = 11,
};

// A built tree: the root, or null when the build failed (or the root's type is outside the
// table). The agent's blackboard lives beside it in the AI runtime.
struct BehaviorTree {
    std::unique_ptr<BehaviorTreeNode> root;
};

// A tree holds at most this many built nodes and is at most this many levels deep; a file
// that would build a larger tree (a small file can, since shared children are copied per
// link) fails with "too many nodes" or "too deep" rather than exhausting memory or the stack.
inline constexpr uint32_t kMaxBehaviorTreeNodes = 65'536;
inline constexpr uint32_t kMaxBehaviorTreeDepth = 1'024;

// Builds the tree of a parsed file. Always returns a tree; on failure its root is null and
// `error` (when given) receives one of "not a behavior tree file" (not an object, "nodes"
// missing or not an array), "not a behavior tree file: " followed by what is wrong where (a
// node or link that is no object, or a listed key of the wrong JSON type or out of range:
// "node 2: \"params.waitDuration\" is 1e+39, not a number in the float range"), "the tree has
// no root (every node has a parent)", "the tree has N roots; connect them under one", "too many
// nodes" or "too deep". On success `error` is left empty. Never throws.
std::unique_ptr<BehaviorTree> BuildBehaviorTree(const nlohmann::json& file, std::string* error);

// The node factory: a new node of `btType` with its parameters read from `params` (a missing
// or wrongly typed key takes its default) and no children; null for a type outside the table.
// Custom tasks (type 9) come from CustomTaskRegistry.
std::unique_ptr<BehaviorTreeNode> Build(int32_t btType, const nlohmann::json& params);

} // namespace nyra::ai
