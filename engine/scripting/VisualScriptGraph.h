// Visual scripts (script graphs): graphs of nodes joined by links from output pins to input
// pins. Links between execution pins ("Exec", "True", "LoopBody", ...) give the order nodes run
// in; the other links carry values a node reads when it runs. Every graph is acyclic over all
// its links. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "world/EntityID.h"

namespace nyra::editor {

class VisualScriptProgram;

// A float, bool, vec3, string or entity.
struct VisualScriptValue {
    enum class Kind : uint8_t { Float, Bool, Vec3, String, Entity };
    Kind kind = Kind::Float;
    float f = 0.0f;
    bool b = false;
    glm::vec3 v{0.0f};
    std::string s;
    EntityID entity{};

    static VisualScriptValue Float(float value) { VisualScriptValue x; x.f = value; return x; }
    static VisualScriptValue Bool(bool value) { VisualScriptValue x; x.kind = Kind::Bool; x.b = value; return x; }
    static VisualScriptValue Vec3(glm::vec3 value) { VisualScriptValue x; x.kind = Kind::Vec3; x.v = value; return x; }
    static VisualScriptValue String(std::string value) {
        VisualScriptValue x;
        x.kind = Kind::String;
        x.s = std::move(value);
        return x;
    }
    static VisualScriptValue Entity(EntityID value) {
        VisualScriptValue x;
        x.kind = Kind::Entity;
        x.entity = value;
        return x;
    }
};

// Pin type codes: 0 float, 1 vec3, 3 bool, 5 any (every execution pin too); 2 and 4 take part in
// the connection rule only.
inline constexpr uint8_t kPinFloat = 0, kPinVec3 = 1, kPinBool = 3, kPinAny = 5;

struct VisualScriptPin {
    int32_t id = 0; // unique in its graph; 0 until the graph assigns one
    std::string name;
    uint8_t direction = 0; // 0 input, 1 output
    uint8_t type = kPinAny;
};

struct VisualScriptNode {
    int32_t id = 0;
    std::string typeName;
    float x = 0.0f;
    float y = 0.0f;
    std::vector<VisualScriptPin> inputs;
    std::vector<VisualScriptPin> outputs;
};

struct VisualScriptLink {
    int32_t fromNode = 0;
    int32_t fromPin = 0;
    int32_t toNode = 0;
    int32_t toPin = 0;
    friend bool operator==(const VisualScriptLink&, const VisualScriptLink&) = default;
};

// Node type numbers; 0 to 5 are events. A number outside the table is "Script Node".
enum class VisualScriptNodeType : uint8_t {
    OnUpdate, OnCreate, OnDestroy, OnCollision, OnTrigger, OnInput, Branch, ForLoop, Sequence, PrintLog,
    SetPosition, GetPosition, AddForce, PlaySound, SpawnEntity, DestroyEntity, SetVariable, GetVariable, Add,
    Subtract, Multiply, Divide, Lerp, Distance, Normalize, RandomFloat, GreaterThan, LessThan, Equals, And, Or,
    Not, Float, Bool, Vec3, String, GetEntityComponent, SetEntityComponent, Count,
};
inline constexpr uint8_t kNoNodeType = 32; // what an id without a type entry reads as
inline constexpr int kNodeTypeCount = static_cast<int>(VisualScriptNodeType::Count);

// The name as written in files ("On Update", ...); "Script Node" outside the table.
const char* VisualScriptNodeTypeName(uint8_t type);
// False for the two component nodes and anything outside the table.
bool VisualScriptNodeTypeRuns(uint8_t type);
// The type of a name of the table (exact), or -1.
int VisualScriptNodeTypeByName(const std::string& name);

// The plain node-graph part: nodes, links and the two id counters.
class NodeGraph {
public:
    virtual ~NodeGraph() = default;
    // Whether an output pin of type `output` may feed an input pin of type `input`.
    virtual bool CanConnect(uint8_t output, uint8_t input) const = 0;

    // Gives the node the next node id and each pin whose id is 0 the next pin id; appends it.
    int32_t AddNode(VisualScriptNode node);
    // Adds the link and answers true, or changes nothing: both nodes must exist and differ, the
    // pins be an output of the first and an input of the second, the types connect, the same
    // link not exist yet, and the link not close a cycle.
    bool Connect(int32_t fromNode, int32_t fromPin, int32_t toNode, int32_t toPin);
    // Whether `goal` can be reached from `start` by following links forward.
    bool IsReachable(int32_t start, int32_t goal) const;

    // Null when there is no such node. Constant time: AddNode hands out ids 1, 2, 3, ... in order.
    const VisualScriptNode* FindNode(int32_t id) const {
        if (id >= 1 && static_cast<size_t>(id) <= m_Nodes.size() && m_Nodes[static_cast<size_t>(id) - 1].id == id)
            return &m_Nodes[static_cast<size_t>(id) - 1];
        return SearchNode(id);
    }
    const std::vector<VisualScriptNode>& Nodes() const { return m_Nodes; }
    const std::vector<VisualScriptLink>& Links() const { return m_Links; }
    int32_t NextPinId() const { return m_NextPinId; }

protected:
    const VisualScriptNode* SearchNode(int32_t id) const;

    std::vector<VisualScriptNode> m_Nodes;
    std::vector<VisualScriptLink> m_Links;
    int32_t m_NextNodeId = 1;
    int32_t m_NextPinId = 1;
    // Bumped by every change of nodes, links, types, constants or variable names.
    uint64_t m_Revision = 0;
};

class VisualScriptGraph : public NodeGraph {
public:
    // A float output feeds a vec3 input, a vec3 output no float input; bool joins only bool and
    // any.
    bool CanConnect(uint8_t output, uint8_t input) const override;

    // Builds a node of `type` with the pins of the type table (inputs, then outputs), adds it and
    // records its type; returns its id.
    int32_t AddTypedNode(uint8_t type, float x, float y);

    // The node's type, or kNoNodeType.
    uint8_t NodeType(int32_t node) const {
        const int64_t at = Position(node);
        return at >= 0 ? Index().types[static_cast<size_t>(at)] : kNoNodeType;
    }
    // The node's constant value, or null.
    const VisualScriptValue* Constant(int32_t node) const;
    // The node's variable name, or empty.
    const std::string& VariableName(int32_t node) const;
    void SetConstant(int32_t node, VisualScriptValue value) {
        m_Constants[node] = std::move(value);
        ++m_Revision;
    }
    void SetVariableName(int32_t node, std::string name) {
        m_Variables[node] = std::move(name);
        ++m_Revision;
    }

    // The executor's lookups, answered from an index built on first use after a change; they
    // give what a search of the nodes and links in their order would.
    // The event nodes of type `kind` (0 to 5) in node order; empty for any other kind.
    std::span<const int32_t> EventNodes(uint8_t kind) const;
    // The source node of the first link, in link order, into input `index` of the node; 0 when
    // nothing is linked there.
    int32_t InputSource(int32_t node, size_t index) const {
        const int64_t at = Position(node);
        if (at < 0) return 0;
        const RunIndex& run = Index();
        const size_t first = run.firstInput[static_cast<size_t>(at)];
        return index < run.firstInput[static_cast<size_t>(at) + 1] - first ? run.inputSources[first + index] : 0;
    }
    // The target nodes of the links leaving output pin `pin` (a pin id) of the node, in link order.
    std::span<const int32_t> OutputTargets(int32_t node, int32_t pin) const;

    // Every problem of the graph, one text each, nodes in order: nodes that cannot run, an "On
    // Input" without an action name, variable nodes without a variable name, and no event node.
    std::vector<std::string> Validate() const;

    // The compiled form the executor runs, built on first use after a change and valid until the
    // next one; null when the graph holds something it cannot express (then the executor runs
    // the graph node by node). Cost: a compile is linear in nodes and links.
    const VisualScriptProgram* Program() const;

private:
    // Flat tables by node position (id - 1).
    struct RunIndex {
        uint64_t revision = ~uint64_t{0};
        std::vector<uint8_t> types;
        std::vector<const VisualScriptValue*> constants;
        std::vector<const std::string*> variables;
        std::vector<uint32_t> firstInput;  // per node, into inputSources; one past the end last
        std::vector<int32_t> inputSources;
        std::vector<uint32_t> firstOutput; // per node, into outputRanges
        std::vector<uint32_t> outputRanges; // per output, [begin, end) into outputTargets as pairs
        std::vector<int32_t> outputTargets;
        std::vector<int32_t> events[6];
    };
    const RunIndex& Index() const { return m_Index.revision == m_Revision ? m_Index : BuildIndex(); }
    const RunIndex& BuildIndex() const;
    // The position of a node id in the node list, or -1; ids are positions + 1 (see FindNode).
    int64_t Position(int32_t id) const {
        if (id >= 1 && static_cast<size_t>(id) <= m_Nodes.size() && m_Nodes[static_cast<size_t>(id) - 1].id == id)
            return id - 1;
        return SearchPosition(id);
    }
    int64_t SearchPosition(int32_t id) const;

    std::unordered_map<int32_t, uint8_t> m_Types;
    std::unordered_map<int32_t, VisualScriptValue> m_Constants;
    std::unordered_map<int32_t, std::string> m_Variables;
    // Main thread only, like the graph: built lazily by the const lookups.
    mutable RunIndex m_Index;
    mutable std::shared_ptr<const VisualScriptProgram> m_Program; // immutable, so copies share it
    mutable uint64_t m_ProgramRevision = ~uint64_t{0};
};

// How much one file may hold; more is refused, naming the limit passed.
struct VisualScriptFileLimits {
    uint32_t maxNodes = 4096;
    uint32_t maxLinks = 4096;
};

// Builds a graph from visual-script file text. Null when the text is not a JSON object or holds
// more nodes or links than the limits allow; `refusal` (when given) then says why: "not a script
// graph file", or "5000 nodes: more than the limit of 4096" (links alike). Unknown node types
// are skipped with the warning "ScriptGraph <origin>: unknown node type '{}' skipped"; a node or
// link whose members have the wrong JSON type is skipped with one warning naming the member;
// links that name a skipped node, a bad pin index, or that Connect refuses are dropped silently.
// `origin` is the file the text came from (the warnings read "ScriptGraph: ..." without one).
// Never throws.
std::shared_ptr<VisualScriptGraph> ParseVisualScriptGraph(const std::string& text,
                                                          const VisualScriptFileLimits& limits = {},
                                                          std::string_view origin = {},
                                                          std::string* refusal = nullptr);

} // namespace nyra::editor
