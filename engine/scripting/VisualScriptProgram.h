// The compiled form of a visual-script graph: the node list flattened into flat tables by node
// position, with every lookup the executor would otherwise make while it runs resolved once.
// Input pins point straight at their source positions, execution outputs at their target node
// ids, variable names are slots, constant nodes (and pure nodes whose inputs are all constant)
// hold their value ready in every conversion, and each node knows how deep and how large a read
// of it goes, so the executor can tell before a read whether its limits could be reached (those
// reads go node by node, through the graph, as before). Immutable once built; shared by every
// executor that runs the graph. Main thread only, like the graph.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec3.hpp>

#include "scripting/VisualScriptGraph.h"

namespace nyra::editor {

class VisualScriptProgram {
public:
    // What a read of a node yields before conversion.
    enum class Yields : uint8_t { Float, Bool, Vec3, Entity, Variable, Constant };

    static constexpr int32_t kNoSource = -1;
    static constexpr uint32_t kNoSlot = ~uint32_t{0};
    // Deepest value read the compiled evaluator recurses through; deeper ones go node by node.
    static constexpr uint32_t kMaxDepth = 256;

    struct Op {
        uint8_t type = kNoNodeType;
        Yields yields = Yields::Constant;
        uint8_t outputCount = 0;
        int32_t inputs[3] = {kNoSource, kNoSource, kNoSource}; // source positions of the first three input pins
        uint32_t slot = kNoSlot;    // "Get Variable" and "Set Variable"
        uint32_t firstOutput = 0;   // into outputRanges, two entries per output pin
        uint32_t depth = 0;         // nodes on the longest value path a read of it follows, itself included
        uint32_t size = 0;          // nodes a read of it evaluates, at most kValueReadBudget + 1
        // Yields::Constant: the value in each conversion (the whole value is in `constants`).
        float f = 0.0f;
        bool b = false;
        glm::vec3 v{0.0f};
    };

    // Flattens the graph. Null when it holds something the tables cannot express (node ids that
    // are not their positions + 1, a node with more than three inputs): the executor then runs
    // the graph node by node. Cost: linear in nodes and links, plus the index the graph builds.
    static std::shared_ptr<const VisualScriptProgram> Compile(const VisualScriptGraph& graph);

    std::vector<Op> ops;                        // by node position (node id - 1)
    std::vector<VisualScriptValue> constants;   // by node position; meaningful for Yields::Constant
    std::vector<uint32_t> outputRanges;         // [begin, end) into outputTargets per output pin
    std::vector<int32_t> outputTargets;         // node ids, in link order
    std::vector<std::string> slotNames;         // variable name of each slot
    uint32_t indexSlot = kNoSlot;               // "Index", which "For Loop" sets
    // Unique for the process's life: executors key the addresses of their variables on it.
    uint64_t serial = 0;
};

} // namespace nyra::editor
