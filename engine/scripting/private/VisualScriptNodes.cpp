// What each node type does when run and what it yields when read.
#include "scripting/VisualScriptExecutor.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "core/Log.h"
#include "scripting/ScriptRandom.h"
#include "scripting/VisualScriptProgram.h"
#include "scripting/VisualScriptRuntime.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::editor {
namespace {

using Type = VisualScriptNodeType;
using Yields = VisualScriptProgram::Yields;
using Op = VisualScriptProgram::Op;

// Truncated toward zero; NaN and values outside the i32 range give the i32 minimum.
int32_t LoopBound(float value) {
    // Written as a negated test so that NaN, which fails both comparisons, is caught as well. The
    // upper bound is exclusive because 2147483647 has no exact float. 3.9 gives 3, -3.9 gives -3
    // and 3e9 gives the minimum; casting that last one directly would be undefined.
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// A script may outlive its entity within a run, for instance after Destroy Entity, so every use of
// its transform goes through this check and must handle null.
Transform* LiveTransform(core::World& world, EntityID entity) {
    return world.IsAlive(entity) ? world.GetComponent<Transform>(entity) : nullptr;
}

bool IsText(const VisualScriptValue& value) { return value.kind == VisualScriptValue::Kind::String; }

} // namespace

// Text is logged as it is; every other kind goes through the conversion to float, so a Bool or a
// vector is printed as a single number.
void VisualScriptExecutor::Print(const VisualScriptValue& message) {
    if (IsText(message)) LogScripting.Info("[VisualScript] {}", message.s);
    else LogScripting.Info("[VisualScript] PrintLog: {}", VisualScriptToFloat(message));
}

// Shared by RunNode and RunCompiled, like the other action methods here, so that both ways of
// running a node have the same effect.
void VisualScriptExecutor::MoveTo(core::World& world, const glm::vec3& position) {
    if (Transform* t = LiveTransform(world, entity)) t->position = position;
}

// The force is scaled by the time step first. If the runtime has no addForce hook, or the hook
// returns false, the same vector moves the position directly: a force of 10 along y with a step of
// 0.1 moves the entity by 1.
void VisualScriptExecutor::Push(core::World& world, const glm::vec3& force) {
    const glm::vec3 f = force * dt;
    const bool applied = runtime && runtime->addForce && runtime->addForce(world, entity, f);
    if (!applied)
        if (Transform* t = LiveTransform(world, entity)) t->position += f;
}

// Without text, with an empty name or without a hook nothing happens. An entity that is dead or
// has no transform still plays its sound, at the origin.
void VisualScriptExecutor::Sound(core::World& world, const VisualScriptValue& sound) {
    if (IsText(sound) && !sound.s.empty() && runtime && runtime->playSound) {
        const Transform* t = LiveTransform(world, entity);
        runtime->playSound(sound.s, t ? t->position : glm::vec3(0.0f));
    }
}

void VisualScriptExecutor::Spawn(core::World& world, int32_t node, const VisualScriptValue& prefab,
                                 const glm::vec3& position) {
    EntityID made{};
    if (IsText(prefab) && !prefab.s.empty()) {
        // An id with generation 0 marks a prefab that did not load; the warning is logged and the
        // position step below is passed over.
        made = core::InstantiatePrefab(world, prefab.s);
        if (made.generation == 0) LogScripting.Warn("[VisualScript] Spawn Entity: prefab {} did not load", prefab.s);
    } else {
        // An input that is unlinked, holds another kind or is empty text gives a plain entity. It
        // gets a Transform here so that the position below has something to be written to.
        made = world.CreateEntity();
        world.AddComponent(made, Transform{});
    }
    if (made.generation != 0)
        if (Transform* t = world.GetComponent<Transform>(made)) t->position = position;
    // Stored even after a failed load, so that the node's output does not keep showing the entity
    // of an earlier run. There is one entry for each node: in a loop, each spawn replaces the one
    // before.
    spawned[node] = made;
}

// The check makes a second Destroy Entity in the same run do nothing. Neither runner follows an
// output afterwards, as this node type has none.
void VisualScriptExecutor::DestroySelf(core::World& world) {
    if (world.IsAlive(entity)) {
        world.DestroyEntity(entity);
        LogScripting.Info("[VisualScript] Destroyed entity");
    }
}

// Runs one node: reads its inputs, acts, then schedules what follows through FollowOutput or a
// stack frame instead of calling the next node. Input 0 of an action node is its Exec pin, so
// values start at index 1.
void VisualScriptExecutor::RunNode(const VisualScriptGraph& graph, const VisualScriptNode& node, core::World& world) {
    const auto type = static_cast<Type>(graph.NodeType(node.id));
    switch (type) {
    case Type::OnUpdate:
    case Type::OnCreate:
    case Type::OnDestroy:
    case Type::OnCollision:
    case Type::OnTrigger:
    case Type::OnInput: FollowOutput(node, 0); break;
    case Type::Branch:
        FollowOutput(node, VisualScriptToBool(EvaluateInput(graph, node.id, 1, world, entity)) ? 0 : 1);
        break;
    case Type::ForLoop: {
        // Both bounds are read once, start before end, and travel in the frame. A loop body that
        // changes a variable used for End does not alter the bounds of the loop already running.
        const int32_t start = LoopBound(VisualScriptToFloat(EvaluateInput(graph, node.id, 1, world, entity)));
        const int32_t end = LoopBound(VisualScriptToFloat(EvaluateInput(graph, node.id, 2, world, entity)));
        stack.push_back({3, node.id, 0, start, end});
        break;
    }
    // Frames of kind 3 and 4 only record that a loop or sequence has begun; no output is followed
    // here.
    case Type::Sequence: stack.push_back({4, node.id, 0, 0, 0}); break;
    case Type::PrintLog:
        Print(EvaluateInput(graph, node.id, 1, world, entity));
        FollowOutput(node, 0);
        break;
    case Type::SetPosition:
        MoveTo(world, VisualScriptToVec3(EvaluateInput(graph, node.id, 1, world, entity)));
        FollowOutput(node, 0);
        break;
    case Type::AddForce:
        Push(world, VisualScriptToVec3(EvaluateInput(graph, node.id, 1, world, entity)));
        FollowOutput(node, 0);
        break;
    case Type::PlaySound:
        Sound(world, EvaluateInput(graph, node.id, 1, world, entity));
        FollowOutput(node, 0);
        break;
    case Type::SpawnEntity: {
        // The prefab is read in its own statement so that it comes before the position. As two
        // arguments of one call their order would be open, and with Random Float upstream the
        // draws could change places.
        const VisualScriptValue prefab = EvaluateInput(graph, node.id, 1, world, entity);
        Spawn(world, node.id, prefab, VisualScriptToVec3(EvaluateInput(graph, node.id, 2, world, entity)));
        FollowOutput(node, 0);
        break;
    }
    case Type::DestroyEntity: DestroySelf(world); break;
    case Type::SetVariable:
        SetVariable(graph.VariableName(node.id), EvaluateInput(graph, node.id, 1, world, entity));
        FollowOutput(node, 0);
        break;
    default: break; // value nodes and the nodes that cannot run
    }
}

// Gives the value of a node by reading its inputs first, on demand. The method is not told which
// output pin is being read, so each node type has one value: On Collision, for example, gives the
// other entity.
VisualScriptValue VisualScriptExecutor::EvaluateNode(const VisualScriptGraph& graph, const VisualScriptNode& node,
                                                     core::World& world, EntityID who) {
    const auto in = [&](size_t index) { return EvaluateInput(graph, node.id, index, world, who); };
    const auto num = [&](size_t index) { return VisualScriptToFloat(in(index)); };
    const auto flag = [&](size_t index) { return VisualScriptToBool(in(index)); };
    const auto constant = [&](VisualScriptValue fallback) {
        const VisualScriptValue* value = graph.Constant(node.id);
        // A stored constant is returned with the kind it has, whatever the node type: a Float node
        // loaded with a text value yields text, and the reader converts it.
        return value ? *value : fallback;
    };
    switch (static_cast<Type>(graph.NodeType(node.id))) {
    case Type::OnUpdate: return VisualScriptValue::Float(eventDt);
    case Type::OnCollision:
    case Type::OnTrigger: return VisualScriptValue::Entity(otherEntity);
    case Type::GetPosition: {
        const Transform* t = LiveTransform(world, who);
        return VisualScriptValue::Vec3(t ? t->position : glm::vec3(0.0f));
    }
    case Type::SpawnEntity: {
        // Until the Spawn Entity node has run, its output is the null entity.
        const auto it = spawned.find(node.id);
        return VisualScriptValue::Entity(it == spawned.end() ? kNullEntity : it->second);
    }
    case Type::GetVariable: {
        // A variable that has not been set reads as the float 0 and is not created by the read.
        const auto it = variables.find(graph.VariableName(node.id));
        return it == variables.end() ? VisualScriptValue::Float(0.0f) : it->second;
    }
    // The first operand is stored before the second is read because C++ leaves the order within a
    // sum open. Random Float nodes on both inputs then draw in pin order. The cases below do the
    // same.
    case Type::Add: { const float a = num(0); return VisualScriptValue::Float(a + num(1)); }
    case Type::Subtract: { const float a = num(0); return VisualScriptValue::Float(a - num(1)); }
    case Type::Multiply: { const float a = num(0); return VisualScriptValue::Float(a * num(1)); }
    case Type::Divide: {
        const float a = num(0);
        const float b = num(1);
        // Division by zero gives 0 instead of infinity. A NaN divisor differs from 0, so it is
        // divided by and gives NaN.
        return VisualScriptValue::Float(b != 0.0f ? a / b : 0.0f);
    }
    case Type::Lerp: {
        const float a = num(0);
        const float b = num(1);
        // Alpha is not limited to the range 0 to 1: from 10 to 20, an alpha of 1.5 gives 25.
        return VisualScriptValue::Float(a + (b - a) * num(2));
    }
    case Type::Distance: {
        const glm::vec3 a = VisualScriptToVec3(in(0));
        return VisualScriptValue::Float(glm::length(a - VisualScriptToVec3(in(1))));
    }
    case Type::Normalize: {
        const glm::vec3 v = VisualScriptToVec3(in(0));
        const float length = glm::length(v);
        // Vectors this short become zero, which avoids a division by zero. A NaN length fails the
        // comparison and gives zero too.
        return VisualScriptValue::Vec3(length > 0.000001f ? v / length : glm::vec3(0.0f));
    }
    case Type::RandomFloat: {
        const float min = num(0);
        return VisualScriptValue::Float(scripting::ScriptRandomRange(min, num(1)));
    }
    case Type::GreaterThan: { const float a = num(0); return VisualScriptValue::Bool(a > num(1)); }
    case Type::LessThan: { const float a = num(0); return VisualScriptValue::Bool(a < num(1)); }
    // The tolerance is absolute: 1 and 1.00005 count as equal. Floats near a million lie 0.0625
    // apart, so at that size only identical values do.
    case Type::Equals: { const float a = num(0); return VisualScriptValue::Bool(std::fabs(a - num(1)) < 0.0001f); }
    // The second input stands on the left so that it is read even when the first already decides
    // the result; short-circuiting would skip its random draws. OR does the same.
    case Type::And: { const bool a = flag(0); return VisualScriptValue::Bool(flag(1) && a); }
    case Type::Or: { const bool a = flag(0); return VisualScriptValue::Bool(flag(1) || a); }
    case Type::Not: return VisualScriptValue::Bool(!flag(0));
    case Type::Float: return constant(VisualScriptValue::Float(0.0f));
    case Type::Bool: return constant(VisualScriptValue::Bool(false));
    case Type::Vec3: return constant(VisualScriptValue::Vec3(glm::vec3(0.0f)));
    case Type::String: return constant(VisualScriptValue::String(""));
    // Reached by nodes without a value of their own, such as On Create or Branch, and by types the
    // table does not run.
    default: return VisualScriptValue::Float(0.0f);
    }
}

// ---- The compiled program ---------------------------------------------------------------------
// The same behaviour by node position, each case beside its counterpart above; values are read in
// the conversion their reader applies, so a float sum never builds a whole value.

void VisualScriptExecutor::FollowCompiled(const VisualScriptProgram& program, int32_t at, size_t index) {
    // `at` is a position in program.ops, starting at 0, whereas the graph methods take node ids;
    // the compiled code converts with at + 1.
    const VisualScriptProgram::Op& op = program.ops[static_cast<size_t>(at)];
    if (index >= op.outputCount) return;
    // What FollowOutput's frame would push when it is taken, which is at once: it goes on top.
    // The first target, the one taken next, waits in m_Next instead of going through the stack.
    const uint32_t* range = program.outputRanges.data() + op.firstOutput + 2 * index;
    // Needed before the loop as well: the counter is unsigned, so an empty range at 0 would make
    // range[1] - 1 wrap to a huge value.
    if (range[0] == range[1]) return;
    // Pushed from last to second so that they come off the stack in link order. For the range 4 to
    // 7, targets 6 and 5 are pushed and 4 waits in m_Next, so they are taken as 4, 5, 6.
    for (uint32_t k = range[1] - 1; k > range[0]; --k) stack.push_back({1, program.outputTargets[k], 0, 0, 0});
    // There is room for one waiting target only, so running a node may follow at most one output;
    // RunCompiled keeps to this in each of its cases.
    m_Next = {1, program.outputTargets[range[0]], 0, 0, 0};
    m_HasNext = true;
}

// Has to run before any slot is read or written for a program, since Slot indexes m_SlotValues
// without a check. The cached pointers are dropped when the program or the number of variables
// differs from what was noted.
void VisualScriptExecutor::BindSlots(const VisualScriptProgram& program) {
    // A new entry may rehash the map, which keeps its entries where they are; only a change of
    // program, or of the size by someone else between runs, sends the slots back to the map.
    if (m_SlotProgram == program.serial && m_SlotMapSize == variables.size()) return;
    m_SlotValues.assign(program.slotNames.size(), nullptr);
    m_SlotProgram = program.serial;
    m_SlotMapSize = variables.size();
}

// Looks a variable up by name once and keeps the pointer. A name not found is not remembered, so
// the next read searches again and sees a variable that has been set in the meantime. Null means
// unset.
const VisualScriptValue* VisualScriptExecutor::Slot(const VisualScriptProgram& program, uint32_t slot) {
    VisualScriptValue*& value = m_SlotValues[slot];
    if (!value)
        if (const auto it = variables.find(program.slotNames[slot]); it != variables.end()) value = &it->second;
    return value;
}

// Gives the variable's entry for writing and creates it if needed.
VisualScriptValue& VisualScriptExecutor::SlotEntry(const VisualScriptProgram& program, uint32_t slot) {
    if (Slot(program, slot)) return *m_SlotValues[slot];
    VisualScriptValue& entry = variables[program.slotNames[slot]];
    m_SlotValues[slot] = &entry;
    // Growth made here is noted, so BindSlots does not mistake it for a change from outside. Going
    // from three variables to four stores 4, and the next run keeps its slots.
    m_SlotMapSize = variables.size();
    return entry;
}

// Writes a linked float, bool or vector straight into the variable; everything else takes the
// general way at the end.
void VisualScriptExecutor::SetSlotFromInput(const VisualScriptProgram& program, const VisualScriptGraph& graph,
                                            int32_t at, uint32_t slot, core::World& world) {
    const int32_t source = program.ops[static_cast<size_t>(at)].inputs[1];
    if (source != VisualScriptProgram::kNoSource && ReadsCompiled(program, source)) {
        // Plain values go into the entry field by field, as assigning the whole value would.
        const auto plain = [&](VisualScriptValue::Kind kind, float f, bool b, glm::vec3 v) {
            // The entry is fetched only after the new value has been worked out, because arguments
            // are evaluated before the call. Setting a variable to itself plus 1 therefore reads
            // the old value, and all fields are then overwritten so nothing of the former kind
            // remains.
            VisualScriptValue& entry = SlotEntry(program, slot);
            entry.kind = kind;
            entry.f = f;
            entry.b = b;
            entry.v = v;
            entry.s.clear();
            entry.entity = EntityID{};
        };
        // What a node yields is known from compiling. Constants, variables and entities can need
        // the whole value, text included, so they leave the switch.
        switch (program.ops[static_cast<size_t>(source)].yields) {
        case Yields::Float: plain(VisualScriptValue::Kind::Float, ReadNum(program, source), false, glm::vec3(0.0f)); return;
        case Yields::Bool: plain(VisualScriptValue::Kind::Bool, 0.0f, ReadFlag(program, source), glm::vec3(0.0f)); return;
        case Yields::Vec3: plain(VisualScriptValue::Kind::Vec3, 0.0f, false, ReadVec3(program, source)); return;
        default: break;
        }
    }
    // Also serves an unlinked input, which stores the float 0, and a source beyond the limits. The
    // value is held as a copy before the entry is touched, for the same reason as above.
    VisualScriptValue value = InputValue(program, graph, at, 1, world);
    SlotEntry(program, slot) = std::move(value);
}

// Runs the node at a position, doing what RunNode does for an id. Inputs come through the typed
// Input methods, so a branch on a comparison builds no VisualScriptValue while its source can be
// read compiled.
void VisualScriptExecutor::RunCompiled(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at,
                                       core::World& world) {
    const VisualScriptProgram::Op& op = program.ops[static_cast<size_t>(at)];
    switch (static_cast<Type>(op.type)) {
    case Type::OnUpdate:
    case Type::OnCreate:
    case Type::OnDestroy:
    case Type::OnCollision:
    case Type::OnTrigger:
    case Type::OnInput: FollowCompiled(program, at, 0); break;
    case Type::Branch: FollowCompiled(program, at, InputFlag(program, graph, at, 1, world) ? 0 : 1); break;
    case Type::ForLoop: {
        const int32_t start = LoopBound(InputNum(program, graph, at, 1, world));
        const int32_t end = LoopBound(InputNum(program, graph, at, 2, world));
        // Loop and sequence frames carry the node id, at + 1, and not the position, as those
        // pushed by RunNode do.
        stack.push_back({3, at + 1, 0, start, end});
        break;
    }
    case Type::Sequence: stack.push_back({4, at + 1, 0, 0, 0}); break;
    case Type::PrintLog:
        Print(InputValue(program, graph, at, 1, world));
        FollowCompiled(program, at, 0);
        break;
    case Type::SetPosition:
        MoveTo(world, InputVec3(program, graph, at, 1, world));
        FollowCompiled(program, at, 0);
        break;
    case Type::AddForce:
        Push(world, InputVec3(program, graph, at, 1, world));
        FollowCompiled(program, at, 0);
        break;
    case Type::PlaySound:
        Sound(world, InputValue(program, graph, at, 1, world));
        FollowCompiled(program, at, 0);
        break;
    case Type::SpawnEntity: {
        const VisualScriptValue prefab = InputValue(program, graph, at, 1, world);
        // The id is passed so that both ways of running share one entry in `spawned`; ReadCompiled
        // looks it up with the same sum.
        Spawn(world, at + 1, prefab, InputVec3(program, graph, at, 2, world));
        FollowCompiled(program, at, 0);
        break;
    }
    case Type::DestroyEntity: DestroySelf(world); break;
    case Type::SetVariable:
        SetSlotFromInput(program, graph, at, op.slot, world);
        FollowCompiled(program, at, 0);
        break;
    default: break;
    }
}

// Decides how a whole input tree is read. The test is made once at its root: ReadNum, ReadFlag and
// ReadVec3 recurse without repeating it, so they must only be entered for a source that passed.
bool VisualScriptExecutor::ReadsCompiled(const VisualScriptProgram& program, int32_t source) const {
    const VisualScriptProgram::Op& op = program.ops[static_cast<size_t>(source)];
    // Within both limits a read node by node never warns, and so gives what the compiled read
    // gives; a constant is read without recursing, whatever its depth.
    return op.size <= kValueReadBudget && op.depth <= maxValueDepth &&
           (op.yields == VisualScriptProgram::Yields::Constant || op.depth <= VisualScriptProgram::kMaxDepth);
}

// The four Input methods share three steps: an unlinked pin gives a zero of the wanted type, a
// source beyond the limits is read node by node and then converted, and any other is read
// compiled.
VisualScriptValue VisualScriptExecutor::InputValue(const VisualScriptProgram& program, const VisualScriptGraph& graph,
                                                   int32_t at, size_t index, core::World& world) {
    const int32_t source = program.ops[static_cast<size_t>(at)].inputs[index];
    if (source == VisualScriptProgram::kNoSource) return VisualScriptValue::Float(0.0f);
    if (!ReadsCompiled(program, source)) return EvaluateInput(graph, at + 1, index, world, entity);
    return ReadCompiled(program, source);
}

float VisualScriptExecutor::InputNum(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at,
                                     size_t index, core::World& world) {
    const int32_t source = program.ops[static_cast<size_t>(at)].inputs[index];
    if (source == VisualScriptProgram::kNoSource) return 0.0f;
    if (!ReadsCompiled(program, source)) return VisualScriptToFloat(EvaluateInput(graph, at + 1, index, world, entity));
    return ReadNum(program, source);
}

// An unlinked condition is false, so a Branch without one follows its second output.
bool VisualScriptExecutor::InputFlag(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at,
                                     size_t index, core::World& world) {
    const int32_t source = program.ops[static_cast<size_t>(at)].inputs[index];
    if (source == VisualScriptProgram::kNoSource) return false;
    if (!ReadsCompiled(program, source)) return VisualScriptToBool(EvaluateInput(graph, at + 1, index, world, entity));
    return ReadFlag(program, source);
}

glm::vec3 VisualScriptExecutor::InputVec3(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at,
                                          size_t index, core::World& world) {
    const int32_t source = program.ops[static_cast<size_t>(at)].inputs[index];
    if (source == VisualScriptProgram::kNoSource) return glm::vec3(0.0f);
    if (!ReadsCompiled(program, source)) return VisualScriptToVec3(EvaluateInput(graph, at + 1, index, world, entity));
    return ReadVec3(program, source);
}

// Reads a node as a float. The first switch converts nodes that yield something else; only those
// yielding a float reach the second, which does the arithmetic. Results are not stored, so a node
// feeding both inputs of an Add is read twice.
float VisualScriptExecutor::ReadNum(const VisualScriptProgram& program, int32_t at) {
    const Op& op = program.ops[static_cast<size_t>(at)];
    // A negative input means that nothing is linked; the lambdas then give 0 or the zero vector
    // without recursing.
    const auto num = [&](int k) { return op.inputs[k] < 0 ? 0.0f : ReadNum(program, op.inputs[k]); };
    const auto vec = [&](int k) { return op.inputs[k] < 0 ? glm::vec3(0.0f) : ReadVec3(program, op.inputs[k]); };
    switch (op.yields) {
    case Yields::Constant: return op.f;
    case Yields::Variable: {
        const VisualScriptValue* value = Slot(program, op.slot);
        return value ? VisualScriptToFloat(*value) : 0.0f;
    }
    // Hands the same node to ReadFlag. This cannot bounce back, since ReadFlag returns to ReadNum
    // only for nodes that yield a float.
    case Yields::Bool: return ReadFlag(program, at) ? 1.0f : 0.0f;
    case Yields::Vec3: ReadVec3(program, at); return 0.0f; // read all the same: its inputs may draw random numbers
    case Yields::Entity: return 0.0f;
    case Yields::Float: break;
    }
    switch (static_cast<Type>(op.type)) {
    case Type::OnUpdate: return eventDt;
    case Type::Add: { const float a = num(0); return a + num(1); }
    case Type::Subtract: { const float a = num(0); return a - num(1); }
    case Type::Multiply: { const float a = num(0); return a * num(1); }
    case Type::Divide: {
        const float a = num(0);
        const float b = num(1);
        return b != 0.0f ? a / b : 0.0f;
    }
    case Type::Lerp: {
        const float a = num(0);
        const float b = num(1);
        return a + (b - a) * num(2);
    }
    case Type::Distance: {
        const glm::vec3 a = vec(0);
        return glm::length(a - vec(1));
    }
    case Type::RandomFloat: {
        // The minimum is read first: if either bound is itself random, the draws keep the order
        // they have in EvaluateNode.
        const float min = num(0);
        return scripting::ScriptRandomRange(min, num(1));
    }
    default: return 0.0f;
    }
}

// Reads a node as a bool, built like ReadNum. An unlinked input is false, so a NOT with nothing
// linked gives true.
bool VisualScriptExecutor::ReadFlag(const VisualScriptProgram& program, int32_t at) {
    const Op& op = program.ops[static_cast<size_t>(at)];
    const auto num = [&](int k) { return op.inputs[k] < 0 ? 0.0f : ReadNum(program, op.inputs[k]); };
    const auto flag = [&](int k) { return op.inputs[k] >= 0 && ReadFlag(program, op.inputs[k]); };
    switch (op.yields) {
    case Yields::Constant: return op.b;
    case Yields::Variable: {
        const VisualScriptValue* value = Slot(program, op.slot);
        return value && VisualScriptToBool(*value);
    }
    case Yields::Float: return ReadNum(program, at) != 0.0f; // NaN is not 0: true
    case Yields::Vec3: ReadVec3(program, at); return false;
    case Yields::Entity: return false;
    case Yields::Bool: break;
    }
    switch (static_cast<Type>(op.type)) {
    case Type::GreaterThan: { const float a = num(0); return a > num(1); }
    case Type::LessThan: { const float a = num(0); return a < num(1); }
    case Type::Equals: { const float a = num(0); return std::fabs(a - num(1)) < 0.0001f; }
    // As in EvaluateNode, the second input is read whatever the first gave, which keeps the random
    // sequence the same for both ways of running.
    case Type::And: { const bool a = flag(0); return flag(1) && a; }
    case Type::Or: { const bool a = flag(0); return flag(1) || a; }
    case Type::Not: return !flag(0);
    default: return false;
    }
}

// Reads a node as a vector. Get Position and Normalize are the types worked out here; other kinds
// are converted.
glm::vec3 VisualScriptExecutor::ReadVec3(const VisualScriptProgram& program, int32_t at) {
    const Op& op = program.ops[static_cast<size_t>(at)];
    switch (op.yields) {
    case Yields::Constant: return op.v;
    case Yields::Variable: {
        const VisualScriptValue* value = Slot(program, op.slot);
        return value ? VisualScriptToVec3(*value) : glm::vec3(0.0f);
    }
    // A float fills all three components: 2 becomes (2, 2, 2).
    case Yields::Float: return glm::vec3(ReadNum(program, at));
    // The flag is read only for the random draws its inputs may make; its value is dropped.
    case Yields::Bool: ReadFlag(program, at); return glm::vec3(0.0f);
    case Yields::Entity: return glm::vec3(0.0f);
    case Yields::Vec3: break;
    }
    switch (static_cast<Type>(op.type)) {
    case Type::GetPosition: {
        // The read methods take no world argument, so the position comes through m_World; while
        // that is null the result is the zero vector.
        const Transform* t = m_World ? LiveTransform(*m_World, entity) : nullptr;
        return t ? t->position : glm::vec3(0.0f);
    }
    case Type::Normalize: {
        const glm::vec3 v = op.inputs[0] < 0 ? glm::vec3(0.0f) : ReadVec3(program, op.inputs[0]);
        const float length = glm::length(v);
        return length > 0.000001f ? v / length : glm::vec3(0.0f);
    }
    default: return glm::vec3(0.0f);
    }
}

// Builds a whole value, for readers that need to know its kind: Print, Sound, the prefab of Spawn
// and variables set from a source that is not a plain float, bool or vector.
VisualScriptValue VisualScriptExecutor::ReadCompiled(const VisualScriptProgram& program, int32_t at) {
    const Op& op = program.ops[static_cast<size_t>(at)];
    switch (op.yields) {
    case Yields::Constant: return program.constants[static_cast<size_t>(at)];
    case Yields::Variable: {
        const VisualScriptValue* value = Slot(program, op.slot);
        return value ? *value : VisualScriptValue::Float(0.0f);
    }
    case Yields::Float: return VisualScriptValue::Float(ReadNum(program, at));
    case Yields::Bool: return VisualScriptValue::Bool(ReadFlag(program, at));
    case Yields::Vec3: return VisualScriptValue::Vec3(ReadVec3(program, at));
    case Yields::Entity: {
        // Spawn Entity looks up its own entry in `spawned`; any other node yielding an entity
        // gives the other party of the event.
        if (op.type != static_cast<uint8_t>(Type::SpawnEntity)) return VisualScriptValue::Entity(otherEntity);
        const auto it = spawned.find(at + 1);
        return VisualScriptValue::Entity(it == spawned.end() ? kNullEntity : it->second);
    }
    }
    return VisualScriptValue::Float(0.0f);
}

} // namespace nyra::editor
