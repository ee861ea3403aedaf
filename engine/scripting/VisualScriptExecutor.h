// Runs one visual-script graph on behalf of one entity. Each instance of the runtime owns one
// executor for its whole life, so variables and spawned entities persist from event to event.
// A dispatch starts the event nodes of one kind; execution then goes over an explicit stack of
// frames, one node at a time, at most kChainBudget node runs per chain (everything run from one
// event node), with an optional breakpoint test before every node. Nodes run from the graph's
// compiled program when it has one (VisualScriptProgram), with the same effects, logs and
// warnings as node by node through the graph. Values are pulled: reading an input evaluates the
// node linked to it at that moment, recursively, without a cache; that recursion is held to
// `maxValueDepth` nodes, and one read evaluates at most kValueReadBudget nodes (a node that reads
// one node on both inputs doubles the work at every level). Main thread only, inside the
// world's fixed step.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "scripting/VisualScriptGraph.h"
#include "world/EntityID.h"

namespace nyra::core {
class World;
}

namespace nyra::editor {

class VisualScriptProgram;
class VisualScriptRuntime;

inline constexpr uint32_t kChainBudget = 256;
// Value nodes one read of an input may evaluate; past it the rest read as float 0, with one
// warning for the executor's life.
inline constexpr uint32_t kValueReadBudget = 4096;

// One unit of pending work. Kinds: 0 run a node that starts a chain (resets the run count), 1 run
// a node, 2 follow the links leaving output pin `pin` of `node`, 3 continue a "For Loop" (next
// index a, end b), 4 continue a "Sequence" (next output a); any other kind is dropped.
struct VisualScriptFrame {
    uint8_t kind = 0;
    int32_t node = 0;
    int32_t pin = 0;
    int32_t a = 0;
    int32_t b = 0;
};

// Event kinds of Dispatch: the node type numbers of the five events.
inline constexpr uint8_t kEventUpdate = 0, kEventCreate = 1, kEventDestroy = 2, kEventCollision = 3,
                         kEventTrigger = 4;

class VisualScriptExecutor {
public:
    // Starts the event nodes of `kind` in node order, each chain to its end before the next. While
    // paused the event is lost and nothing changes.
    void Dispatch(const VisualScriptGraph& graph, uint8_t kind, core::World& world, EntityID entity, float dt,
                  EntityID other = kNullEntity);
    // Starts the "On Input" nodes whose action name the callback answers true for. The dt is kept
    // for "DeltaTime" even while paused; nothing without a callback.
    void DispatchInput(const VisualScriptGraph& graph, core::World& world, EntityID entity, float dt,
                       const std::function<bool(const std::string&)>& actionActive);
    // Processes frames until the stack is empty or a breakpoint pauses it.
    void Run(const VisualScriptGraph& graph, core::World& world);

    // The value of input `index` of the node: the first link into it, in link order, evaluated at
    // its source; float 0 without one.
    VisualScriptValue EvaluateInput(const VisualScriptGraph& graph, int32_t node, size_t index, core::World& world,
                                    EntityID entity);
    // The value the node yields (every output of a node yields the same).
    VisualScriptValue EvaluateOutput(const VisualScriptGraph& graph, int32_t node, core::World& world,
                                     EntityID entity);
    // Schedules the links leaving output `index` of the node.
    void FollowOutput(const VisualScriptNode& node, size_t index);
    void SetVariable(const std::string& name, VisualScriptValue value);

    // ---- State, open to the runtime and its debugger -------------------------------------------
    std::vector<VisualScriptFrame> stack; // top at the back
    std::function<bool(int32_t node)> breakpoint; // stop before running this node? may be empty
    uint8_t paused = 0;
    uint8_t step = 0;   // stop before the next node whatever the predicate says
    uint8_t resume = 0; // let exactly one node pass the test
    int32_t pausedNode = 0;
    EntityID entity{};
    float dt = 0.0f;
    // NOTE: entries are added and assigned, never erased or the map reassigned, while the
    // executor lives: compiled runs keep the addresses of the entries they use.
    std::unordered_map<std::string, VisualScriptValue> variables;
    std::unordered_map<int32_t, EntityID> spawned;
    VisualScriptRuntime* runtime = nullptr; // not owned: the add-force and play-sound callbacks
    float eventDt = 0.0f;
    EntityID otherEntity{};
    uint32_t chainRunCount = 0;
    // Deepest chain of value links one read may follow; deeper reads give float 0 with one
    // warning for this executor's life.
    uint32_t maxValueDepth = 256;
    // Runs the graph's compiled program when it has one; false runs it node by node through the
    // graph (what the compiled program is held to).
    bool compiled = true;

private:
    friend class VisualScriptProgram; // folds constant nodes with the compiled reads

    // The compiled counterparts of RunNode, FollowOutput and the reads, by node position.
    void RunCompiled(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at, core::World& world);
    void FollowCompiled(const VisualScriptProgram& program, int32_t at, size_t index);
    // Input `index` of the node at `at` as a run reads it: compiled when the read can reach
    // neither the depth limit nor the read budget, otherwise node by node through the graph.
    VisualScriptValue InputValue(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at,
                                 size_t index, core::World& world);
    float InputNum(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at, size_t index,
                   core::World& world);
    bool InputFlag(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at, size_t index,
                   core::World& world);
    glm::vec3 InputVec3(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at, size_t index,
                        core::World& world);
    bool ReadsCompiled(const VisualScriptProgram& program, int32_t source) const;
    // What the node at `at` yields, and that value converted; m_World is the run's world (null
    // while folding, which reads no world).
    VisualScriptValue ReadCompiled(const VisualScriptProgram& program, int32_t at);
    float ReadNum(const VisualScriptProgram& program, int32_t at);
    bool ReadFlag(const VisualScriptProgram& program, int32_t at);
    glm::vec3 ReadVec3(const VisualScriptProgram& program, int32_t at);
    // The addresses of the map's entries are kept per program; a run of another program, or
    // one after the map's size changed between runs, looks them up again.
    void BindSlots(const VisualScriptProgram& program);
    // The variable of a slot (null while unset); its entry, made when missing; "Set Variable".
    const VisualScriptValue* Slot(const VisualScriptProgram& program, uint32_t slot);
    VisualScriptValue& SlotEntry(const VisualScriptProgram& program, uint32_t slot);
    void SetSlotFromInput(const VisualScriptProgram& program, const VisualScriptGraph& graph, int32_t at, uint32_t slot,
                          core::World& world);

    core::World* m_World = nullptr;
    // The frame on top of `stack` while a compiled run is between two nodes; never outside Run.
    VisualScriptFrame m_Next;
    bool m_HasNext = false;
    std::vector<VisualScriptValue*> m_SlotValues;
    uint64_t m_SlotProgram = 0;
    size_t m_SlotMapSize = 0;

    void StartChains(std::span<const int32_t> events, core::World& world, EntityID entity, float dt,
                     const VisualScriptGraph& graph);
    // What the nodes that act do once their inputs are read, for both ways of running.
    void Print(const VisualScriptValue& message);
    void MoveTo(core::World& world, const glm::vec3& position);
    void Push(core::World& world, const glm::vec3& force); // times dt
    void Sound(core::World& world, const VisualScriptValue& sound);
    void Spawn(core::World& world, int32_t node, const VisualScriptValue& prefab, const glm::vec3& position);
    void DestroySelf(core::World& world);
    // The node's behaviour when run (types 0 to 16).
    void RunNode(const VisualScriptGraph& graph, const VisualScriptNode& node, core::World& world);
    VisualScriptValue EvaluateNode(const VisualScriptGraph& graph, const VisualScriptNode& node, core::World& world,
                                   EntityID entity);

    uint32_t m_Depth = 0;
    bool m_DepthWarned = false;
    uint32_t m_ValueReads = 0; // value nodes evaluated by the current read
    bool m_ReadsWarned = false;
};

// The conversions nodes apply to the values they read.
float VisualScriptToFloat(const VisualScriptValue& value); // bool 1/0; vec3, string, entity 0
bool VisualScriptToBool(const VisualScriptValue& value);   // float != 0 (NaN true); others false
glm::vec3 VisualScriptToVec3(const VisualScriptValue& value); // float f gives (f, f, f)

} // namespace nyra::editor
