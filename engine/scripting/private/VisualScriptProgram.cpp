/*
 * Flattens a script graph into arrays indexed by node id minus one, so that running it needs no
 * lookups by name or pin. Compile makes two passes: the first copies types, input links, variable
 * slots and output targets; the second walks the value links, sources first, to work out size and
 * depth and to fold constants. The second pass relies on the first having filled the inputs of all
 * ops. A graph whose layout does not fit the arrays gives a null program.
 */
#include "scripting/VisualScriptProgram.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "scripting/VisualScriptExecutor.h"

namespace nyra::editor {
namespace {

using Type = VisualScriptNodeType;
using Yields = VisualScriptProgram::Yields;

// pure alone does not make a node constant: Compile folds it only when its connected sources are
// constants too.
struct ValueShape {
    Yields yields;
    uint8_t reads; // inputs 0 .. reads-1 are read when the node is read
    bool pure;     // the same inputs always give the same value, with nothing else read
};

// What reading a node of `type` does: the value cases of the executor's node evaluation. Types
// without a case there read as float 0 and read nothing: constant.
ValueShape ShapeOf(uint8_t type) {
    switch (static_cast<Type>(type)) {
    case Type::OnUpdate: return {Yields::Float, 0, false};
    case Type::OnCollision:
    case Type::OnTrigger:
    case Type::SpawnEntity: return {Yields::Entity, 0, false};
    case Type::GetPosition: return {Yields::Vec3, 0, false};
    case Type::GetVariable: return {Yields::Variable, 0, false};
    // Has inputs like the arithmetic nodes but must stay impure: folding it would freeze one draw
    // for the program's life.
    case Type::RandomFloat: return {Yields::Float, 2, false};
    case Type::Add:
    case Type::Subtract:
    case Type::Multiply:
    case Type::Divide:
    case Type::Distance: return {Yields::Float, 2, true};
    case Type::Lerp: return {Yields::Float, 3, true};
    case Type::Normalize: return {Yields::Vec3, 1, true};
    case Type::GreaterThan:
    case Type::LessThan:
    case Type::Equals:
    case Type::And:
    case Type::Or: return {Yields::Bool, 2, true};
    case Type::Not: return {Yields::Bool, 1, true};
    default: return {Yields::Constant, 0, true};
    }
}

// The value of a constant node: its stored constant, or its type's default.
VisualScriptValue ConstantOf(const VisualScriptGraph& graph, int32_t id, uint8_t type) {
    if (const VisualScriptValue* value = graph.Constant(id)) {
        // A stored value counts for these four types only; on a node of another type it is passed
        // over and the node reads as float 0.
        switch (static_cast<Type>(type)) {
        case Type::Float:
        case Type::Bool:
        case Type::Vec3:
        case Type::String: return *value;
        default: break;
        }
    }
    switch (static_cast<Type>(type)) {
    case Type::Bool: return VisualScriptValue::Bool(false);
    case Type::Vec3: return VisualScriptValue::Vec3(glm::vec3(0.0f));
    case Type::String: return VisualScriptValue::String("");
    default: return VisualScriptValue::Float(0.0f);
    }
}

// Keeps the converted forms beside the value, so a reader picks one without converting. The move
// comes last because the three conversions still read the value.
void SetConstant(VisualScriptProgram& program, size_t at, VisualScriptValue value) {
    VisualScriptProgram::Op& op = program.ops[at];
    op.yields = Yields::Constant;
    op.f = VisualScriptToFloat(value);
    op.b = VisualScriptToBool(value);
    op.v = VisualScriptToVec3(value);
    program.constants[at] = std::move(value);
}

// Starts at 1, so the first program's serial already differs from 0. Relaxed order is enough: the
// number has to be unique and orders no other memory.
std::atomic<uint64_t> g_NextSerial{1};

} // namespace

std::shared_ptr<const VisualScriptProgram> VisualScriptProgram::Compile(const VisualScriptGraph& graph) {
    const std::vector<VisualScriptNode>& nodes = graph.Nodes();
    auto program = std::make_shared<VisualScriptProgram>();
    program->serial = g_NextSerial.fetch_add(1, std::memory_order_relaxed);
    program->ops.resize(nodes.size());
    program->constants.resize(nodes.size());
    std::unordered_map<std::string, uint32_t> slots;
    // Numbers names in order of first sight. The size is taken before the push, so a new name gets
    // the position it is about to fill; a repeated name gets its earlier slot.
    const auto slotOf = [&](const std::string& name) {
        const auto [it, added] = slots.emplace(name, static_cast<uint32_t>(program->slotNames.size()));
        if (added) program->slotNames.push_back(name);
        return it->second;
    };
    // Taken before any node is seen, so "Index" has slot 0 even when no node names it, and a
    // variable node of that name shares the slot.
    program->indexSlot = slotOf("Index");

    for (size_t at = 0; at < nodes.size(); ++at) {
        const VisualScriptNode& node = nodes[at];
        // Ids must run 1, 2, 3 and so on in array order, because ops are found by id minus one
        // from here on. The output limit is what the 8-bit outputCount can hold.
        if (node.id != static_cast<int32_t>(at) + 1 || node.inputs.size() > 3 || node.outputs.size() > 255) return nullptr;
        Op& op = program->ops[at];
        op.type = graph.NodeType(node.id);
        op.yields = ShapeOf(op.type).yields;
        for (size_t k = 0; k < node.inputs.size(); ++k) {
            const int32_t source = graph.InputSource(node.id, k);
            op.inputs[k] = source == 0 ? kNoSource : source - 1;
        }
        if (op.type == static_cast<uint8_t>(Type::GetVariable) || op.type == static_cast<uint8_t>(Type::SetVariable))
            op.slot = slotOf(graph.VariableName(node.id));
        op.outputCount = static_cast<uint8_t>(node.outputs.size());
        // Each pin adds a begin and an end to outputRanges, so pin k starts at firstOutput + 2k.
        // In the first node, pins with 2 and 1 targets give 0, 2, 2, 3.
        op.firstOutput = static_cast<uint32_t>(program->outputRanges.size());
        for (const VisualScriptPin& pin : node.outputs) {
            const std::span<const int32_t> targets = graph.OutputTargets(node.id, pin.id);
            program->outputRanges.push_back(static_cast<uint32_t>(program->outputTargets.size()));
            program->outputTargets.insert(program->outputTargets.end(), targets.begin(), targets.end());
            program->outputRanges.push_back(static_cast<uint32_t>(program->outputTargets.size()));
        }
    }

    // Depth, size and folding need every source done first: value links form no cycle, so a
    // depth-first walk with an explicit stack (no native recursion on long chains) orders them.
    std::vector<uint8_t> state(nodes.size(), 0); // 0 new, 1 open, 2 done
    std::vector<size_t> pending;
    VisualScriptExecutor folder;
    for (size_t root = 0; root < nodes.size(); ++root) {
        if (state[root]) continue;
        pending.push_back(root);
        while (!pending.empty()) {
            const size_t at = pending.back();
            Op& op = program->ops[at];
            const ValueShape shape = ShapeOf(op.type);
            // The first visit leaves the node on the stack and puts its unfinished sources above
            // it; the node is finished when it comes to the top again.
            if (state[at] == 0) {
                state[at] = 1;
                for (uint8_t k = 0; k < shape.reads; ++k)
                    if (op.inputs[k] != kNoSource && state[static_cast<size_t>(op.inputs[k])] == 0)
                        pending.push_back(static_cast<size_t>(op.inputs[k]));
                continue;
            }
            pending.pop_back();
            // A source shared by two inputs can be pushed twice; the second copy is dropped here.
            if (state[at] == 2) continue;
            state[at] = 2;
            // Counts reads, not distinct nodes: an Add whose inputs both come from a node of size
            // 3 has size 7.
            uint64_t size = 1;
            uint32_t depth = 0;
            bool constant = shape.pure;
            for (uint8_t k = 0; k < shape.reads; ++k) {
                if (op.inputs[k] == kNoSource) continue;
                const Op& source = program->ops[static_cast<size_t>(op.inputs[k])];
                size += source.size;
                depth = std::max(depth, source.depth);
                // Looks at the source's op, not its type, so folding spreads: an Add of two Float
                // nodes becomes constant, and then so does a Multiply that reads it.
                constant = constant && source.yields == Yields::Constant;
            }
            // One above the budget stands for anything larger, which keeps repeated sharing from
            // overflowing the field.
            op.size = static_cast<uint32_t>(std::min<uint64_t>(size, kValueReadBudget + 1));
            op.depth = std::min<uint32_t>(depth, ~uint32_t{0} - 1) + 1;
            if (shape.reads == 0 && shape.yields == Yields::Constant)
                SetConstant(*program, at, ConstantOf(graph, static_cast<int32_t>(at) + 1, op.type));
            else if (constant)
                // Evaluated by the same code that reads it at run time; its sources are constants.
                SetConstant(*program, at, folder.ReadCompiled(*program, static_cast<int32_t>(at)));
        }
    }
    return program;
}

} // namespace nyra::editor
