/*
 * Turns a parsed behaviour-tree file into a tree of nodes in two passes. The first reads each node
 * and link into Builder's tables, keyed by the file's ids, and stops at the first fault. The
 * second starts at the one node without a parent and recurses through the links, making each node
 * with Build and attaching its children from left to right. All links must be read before the root
 * can be found, since any of them may give a node a parent. Faults reach the caller as text beside
 * a tree without a root.
 */
#include "ai/BehaviorTree.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/BehaviorTreeTasks.h"
#include "ai/CompositeNodes.h"
#include "ai/MoveToTask.h"
#include "ai/private/JsonNumbers.h"

namespace nyra::ai {

namespace {

using nlohmann::json;

// Serves as the whole message when the file has no usable shape, and as the prefix of the messages
// that point at one node or link.
constexpr const char* kNotATree = "not a behavior tree file";

// A static object, so that Build can bind a reference to it in place of params that are not an
// object, without copying either one.
const json& EmptyObject() {
    static const json empty = json::object();
    return empty;
}

// Parameter readers of the node factory: a missing key, or one of the wrong type, gives the
// default (the file reader has already refused wrong types in files).
int32_t ParamInt(const json& params, const char* key, int32_t fallback) {
    if (!params.is_object()) return fallback;
    const auto it = params.find(key);
    int32_t value = fallback;
    if (it != params.end() && detail::JsonInt32(*it, value)) return value;
    return fallback;
}

float ParamFloat(const json& params, const char* key, float fallback) {
    if (!params.is_object()) return fallback;
    const auto it = params.find(key);
    float value = fallback;
    if (it != params.end() && detail::JsonFloat(*it, value)) return value;
    return fallback;
}

std::string ParamString(const json& params, const char* key) {
    if (!params.is_object()) return {};
    const auto it = params.find(key);
    // get<std::string> throws on any other JSON type, so the type is tested first.
    if (it != params.end() && it->is_string()) return it->get<std::string>();
    return {};
}

// The params a node type reads, and what each must be.
enum class ParamKind { Int, Float, String };
struct ParamSpec {
    const char* key;
    ParamKind kind;
};

// Must stay in step with the keys Build reads: a key read there but not listed here is not
// checked, and a wrong type in a file would then quietly become the default. For a custom task
// only the name is listed; its other params reach the factory unchecked.
std::vector<ParamSpec> ParamsOf(int32_t type) {
    switch (static_cast<BTNodeType>(type)) {
    case BTNodeType::Parallel: return {{"successThreshold", ParamKind::Int}, {"failureThreshold", ParamKind::Int}};
    case BTNodeType::Repeater: return {{"repeatCount", ParamKind::Int}};
    case BTNodeType::Wait: return {{"waitDuration", ParamKind::Float}};
    case BTNodeType::LogMessage: return {{"logMessage", ParamKind::String}};
    case BTNodeType::BlackboardSet:
    case BTNodeType::BlackboardCheck:
        return {{"blackboardKey", ParamKind::String}, {"blackboardValue", ParamKind::String}};
    case BTNodeType::CustomTask: return {{"customTaskName", ParamKind::String}};
    case BTNodeType::MoveTo:
        return {{"blackboardKey", ParamKind::String}, {"speed", ParamKind::Float}, {"acceptRadius", ParamKind::Float}};
    case BTNodeType::RandomPoint: return {{"blackboardKey", ParamKind::String}, {"radius", ParamKind::Float}};
    default: return {};
    }
}

// "not a behavior tree file: node 2: "params.waitDuration" is 1e+39, not a number in the float
// range": the file's fault, by where it lies in the file.
std::string Fault(const std::string& where, const std::string& key, const json& value, const char* want) {
    // Compact output keeps the message on one line, and the replace handler keeps dump from
    // throwing on invalid UTF-8 while a fault is being reported.
    std::string shown = value.dump(-1, ' ', false, json::error_handler_t::replace);
    // Text longer than 40 is cut to 37 plus three dots, so it comes out at exactly 40.
    if (shown.size() > 40) shown = shown.substr(0, 37) + "...";
    return std::string(kNotATree) + ": " + where + ": \"" + key + "\" is " + shown + ", " + want;
}

constexpr const char* kWantInt = "not a whole number in the 32-bit range";
constexpr const char* kWantFloat = "not a number in the float range";

// Empty when every parameter the node's type reads has the right JSON type and range; else why.
std::string ParamsFault(int32_t type, const json& params, const std::string& where) {
    for (const ParamSpec& param : ParamsOf(type)) {
        const auto it = params.find(param.key);
        // An absent parameter is no fault, because Build supplies its default.
        if (it == params.end()) continue;
        int32_t i = 0;
        float f = 0.0f;
        const std::string key = std::string("params.") + param.key;
        switch (param.kind) {
        case ParamKind::Int:
            if (!detail::JsonInt32(*it, i)) return Fault(where, key, *it, kWantInt);
            break;
        case ParamKind::Float:
            if (!detail::JsonFloat(*it, f)) return Fault(where, key, *it, kWantFloat);
            break;
        case ParamKind::String:
            if (!it->is_string()) return Fault(where, key, *it, "not a string");
            break;
        }
    }
    return {};
}

// One node as read from the file, before anything is built. x only orders siblings. params is a
// copy of its own and is an object in every definition that ReadNode accepted.
struct NodeDef {
    int32_t btType = 0;
    float x = 0.0f;
    json params;
};

// Empty when the element is a node definition; else why it is not.
std::string ReadNode(const json& element, size_t index, uint64_t& id, NodeDef& def) {
    // The index counts array elements from 0 and is not the id: "node 2" is the third element.
    const std::string where = "node " + std::to_string(index);
    if (!element.is_object()) return std::string(kNotATree) + ": " + where + " is not an object";
    // A node without an id takes 0, so two such nodes collide and the later one is kept.
    id = 0;
    if (const auto it = element.find("id"); it != element.end() && !detail::JsonUint64(*it, id))
        return Fault(where, "id", *it, "not a whole number in the 64-bit range");
    def.x = 0.0f;
    // Only the first coordinate is read. A pos that is missing, empty or not an array leaves x at
    // 0 and does not refuse the file.
    if (const auto it = element.find("pos"); it != element.end() && it->is_array() && !it->empty()) {
        if (!detail::JsonFloat((*it)[0], def.x)) return Fault(where, "pos[0]", (*it)[0], kWantFloat);
    }
    def.btType = 0;
    if (const auto it = element.find("btType"); it != element.end()) {
        if (!it->is_number()) return Fault(where, "btType", *it, "not a number");
        // A number outside the 32-bit range names no type in the table: the node is left out.
        if (!detail::JsonInt32(*it, def.btType)) def.btType = -1;
    }
    if (const auto it = element.find("params"); it != element.end()) {
        if (!it->is_object()) return Fault(where, "params", *it, "not an object");
        def.params = *it;
    } else {
        def.params = json::object();
    }
    return ParamsFault(def.btType, def.params, where);
}

// Good for one build: fill defs and children, then call Subtree once for the root. The path, the
// node count and the failure are not reset between calls.
class Builder {
public:
    std::unordered_map<uint64_t, NodeDef> defs;
    // Parent id to child ids, one entry per link. A link listed twice stays twice, and the child
    // is then built as two separate nodes, each with its own running state.
    std::unordered_map<uint64_t, std::vector<uint64_t>> children;
    // Null while the build is going well. Once set, every open Subtree call unwinds with null,
    // which is how a limit differs from a child that is merely left out.
    const char* failure = nullptr;

    std::unique_ptr<BehaviorTreeNode> Subtree(uint64_t id, uint32_t depth) {
        if (failure) return nullptr;
        // A link that closes a cycle is dropped; the rest of the tree is still built.
        if (m_Path.count(id)) return nullptr;
        // Tested before recursing further, which bounds the call stack. The root counts as depth
        // 1, so a chain of exactly kMaxBehaviorTreeDepth nodes passes.
        if (depth > kMaxBehaviorTreeDepth) {
            failure = "too deep";
            return nullptr;
        }
        m_Path.insert(id);
        // at() finds every id here, because roots come from defs and links to undefined nodes were
        // skipped. The reference holds through the recursion since defs no longer changes.
        const NodeDef& def = defs.at(id);
        std::unique_ptr<BehaviorTreeNode> node = Build(def.btType, def.params);
        // NOTE: a node that builds to nothing stays on the path, so later links to it give
        // nothing at once.
        if (!node) return nullptr;
        // Shared children are built once per link, so a small file can ask for a huge tree.
        if (++m_Built > kMaxBehaviorTreeNodes) {
            failure = "too many nodes";
            return nullptr;
        }
        std::vector<std::pair<float, uint64_t>> order;
        if (const auto it = children.find(id); it != children.end()) {
            order.reserve(it->second.size());
            for (const uint64_t child : it->second) order.emplace_back(defs.at(child).x, child);
        }
        // Position decides the tick order: children at x 120, -50 and 300 are ticked as -50, 120,
        // 300.
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& entry : order) {
            std::unique_ptr<BehaviorTreeNode> child = Subtree(entry.second, depth + 1);
            // Must come before the null test below, or a limit hit deep down would pass for a
            // dropped child and leave a truncated tree.
            if (failure) return nullptr;
            if (child) node->children.push_back(std::move(child));
        }
        // The path holds just the ancestors of the node being built. Without this erase, a node
        // shared by two parents (1 to 2, 1 to 3, 2 to 4, 3 to 4) would look like a cycle at the
        // second link to 4.
        m_Path.erase(id);
        return node;
    }

private:
    std::unordered_set<uint64_t> m_Path;
    uint32_t m_Built = 0;
};

void SetError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

} // namespace

// Makes a single node without children; Subtree attaches those afterwards.
std::unique_ptr<BehaviorTreeNode> Build(int32_t btType, const json& paramsIn) {
    const json& params = paramsIn.is_object() ? paramsIn : EmptyObject();
    switch (static_cast<BTNodeType>(btType)) {
    case BTNodeType::Selector: return std::make_unique<SelectorNode>();
    case BTNodeType::Sequence: return std::make_unique<SequenceNode>();
    case BTNodeType::Parallel:
        return std::make_unique<ParallelNode>(static_cast<uint32_t>(ParamInt(params, "successThreshold", 1)),
                                              static_cast<uint32_t>(ParamInt(params, "failureThreshold", 1)));
    case BTNodeType::Inverter: return std::make_unique<InverterNode>();
    case BTNodeType::Repeater:
        return std::make_unique<RepeaterNode>(static_cast<uint32_t>(ParamInt(params, "repeatCount", 1)));
    case BTNodeType::Wait: return std::make_unique<WaitNode>(ParamFloat(params, "waitDuration", 1.0f));
    case BTNodeType::LogMessage: return MakeLogMessageTask(ParamString(params, "logMessage"));
    case BTNodeType::BlackboardSet:
        return MakeBlackboardSetTask(ParamString(params, "blackboardKey"), ParamString(params, "blackboardValue"));
    case BTNodeType::BlackboardCheck:
        return MakeBlackboardCheckTask(ParamString(params, "blackboardKey"), ParamString(params, "blackboardValue"));
    case BTNodeType::CustomTask: {
        const std::string name = ParamString(params, "customTaskName");
        // The registry is consulted while building, so a task registered later does not reach
        // trees that already exist. The factory receives the whole params object.
        if (const CustomTaskFactory* factory = CustomTaskRegistry::Instance().Find(name)) return (*factory)(params);
        return MakeUnregisteredTask(name);
    }
    case BTNodeType::MoveTo:
        return MakeMoveToTask(ParamString(params, "blackboardKey"), ParamFloat(params, "speed", 3.0f),
                              ParamFloat(params, "acceptRadius", 0.5f));
    case BTNodeType::RandomPoint:
        return MakeRandomPointTask(ParamString(params, "blackboardKey"), ParamFloat(params, "radius", 5.0f));
    }
    // A type outside the table gives null, and Subtree then leaves out the node together with
    // everything below it.
    return nullptr;
}

// Returns a tree object on every path, so callers test root, not the pointer. An empty error does
// not promise a root: a root node that builds to nothing leaves it null without a message.
std::unique_ptr<BehaviorTree> BuildBehaviorTree(const json& file, std::string* error) {
    auto tree = std::make_unique<BehaviorTree>();
    // Cleared first, so text left from an earlier call is not taken for a fault of this file.
    if (error) error->clear();
    try {
        if (!file.is_object()) {
            SetError(error, kNotATree);
            return tree;
        }
        const auto nodes = file.find("nodes");
        if (nodes == file.end() || !nodes->is_array()) {
            SetError(error, kNotATree);
            return tree;
        }
        Builder builder;
        size_t index = 0;
        for (const json& element : *nodes) {
            uint64_t id = 0;
            NodeDef def;
            if (std::string fault = ReadNode(element, index++, id, def); !fault.empty()) {
                SetError(error, std::move(fault));
                return tree;
            }
            // A later node with the same id replaces the earlier definition.
            builder.defs.insert_or_assign(id, std::move(def));
        }

        std::unordered_set<uint64_t> hasParent;
        if (const auto links = file.find("links"); links != file.end() && links->is_array()) {
            size_t linkIndex = 0;
            for (const json& link : *links) {
                const std::string where = "link " + std::to_string(linkIndex++);
                if (!link.is_object()) {
                    SetError(error, std::string(kNotATree) + ": " + where + " is not an object");
                    return tree;
                }
                uint64_t from = 0, to = 0;
                if (const auto it = link.find("from"); it != link.end() && !detail::JsonUint64(*it, from)) {
                    SetError(error, Fault(where, "from", *it, "not a node id"));
                    return tree;
                }
                if (const auto it = link.find("to"); it != link.end() && !detail::JsonUint64(*it, to)) {
                    SetError(error, Fault(where, "to", *it, "not a node id"));
                    return tree;
                }
                // Skipped before the target is marked as having a parent: a link from an undefined
                // node 9 to node 2 leaves 2 free to be the root.
                if (!builder.defs.count(from) || !builder.defs.count(to)) continue;
                builder.children[from].push_back(to);
                hasParent.insert(to);
            }
        }

        std::vector<uint64_t> roots;
        // The map's order does not matter, as anything but exactly one root is refused. With nodes
        // 1, 2, 3 and a single link from 1 to 2, both 1 and 3 land here.
        for (const auto& [id, def] : builder.defs) {
            if (!hasParent.count(id)) roots.push_back(id);
        }
        // A cycle through the top node ends here: with 1 to 2 and 2 to 1, both have a parent. A
        // cycle further down is cut by Subtree instead.
        if (roots.empty()) {
            SetError(error, "the tree has no root (every node has a parent)");
            return tree;
        }
        if (roots.size() > 1) {
            SetError(error, "the tree has " + std::to_string(roots.size()) + " roots; connect them under one");
            return tree;
        }
        tree->root = builder.Subtree(roots.front(), 1);
        // Passing a limit refuses the whole tree, whereas a cycle or an unknown type costs only
        // its own branch.
        if (builder.failure) {
            tree->root.reset();
            SetError(error, builder.failure);
        }
        return tree;
    } catch (const json::exception&) {
        // A custom task factory runs inside this try, so a JSON exception it throws while reading
        // its params ends up here too; other exception types pass through to the caller.
        tree->root.reset();
        SetError(error, kNotATree);
        return tree;
    }
}

} // namespace nyra::ai
