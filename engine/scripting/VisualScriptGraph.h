// Visual scripts ("Blueprints"): graphs of nodes joined by links from output pins to input
// pins. Links between execution pins ("Exec", "True", "LoopBody", ...) give the order nodes run
// in; the other links carry values a node reads when it runs. Every graph is acyclic over all
// its links. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "world/EntityID.h"

namespace nyra::editor {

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

    // Linear search; null when there is no such node.
    const VisualScriptNode* FindNode(int32_t id) const;
    const std::vector<VisualScriptNode>& Nodes() const { return m_Nodes; }
    const std::vector<VisualScriptLink>& Links() const { return m_Links; }
    int32_t NextPinId() const { return m_NextPinId; }

protected:
    std::vector<VisualScriptNode> m_Nodes;
    std::vector<VisualScriptLink> m_Links;
    int32_t m_NextNodeId = 1;
    int32_t m_NextPinId = 1;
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
    uint8_t NodeType(int32_t node) const;
    // The node's constant value, or null.
    const VisualScriptValue* Constant(int32_t node) const;
    // The node's variable name, or empty.
    const std::string& VariableName(int32_t node) const;
    void SetConstant(int32_t node, VisualScriptValue value) { m_Constants[node] = std::move(value); }
    void SetVariableName(int32_t node, std::string name) { m_Variables[node] = std::move(name); }

    // Every problem of the graph, one text each, nodes in order: nodes that cannot run, an "On
    // Input" without an action name, variable nodes without a variable name, and no event node.
    std::vector<std::string> Validate() const;

private:
    std::unordered_map<int32_t, uint8_t> m_Types;
    std::unordered_map<int32_t, VisualScriptValue> m_Constants;
    std::unordered_map<int32_t, std::string> m_Variables;
};

// How much one file may hold; more is "not a blueprint file".
struct VisualScriptFileLimits {
    uint32_t maxNodes = 4096;
    uint32_t maxLinks = 4096;
};

// Builds a graph from visual-script file text. Null when the text is not a JSON object or holds
// more nodes or links than the limits allow. Unknown node types are skipped with the warning
// "Blueprint: unknown node type '{}' skipped"; a node or link whose members have the wrong JSON
// type is skipped with one warning; links that name a skipped node, a bad pin index, or that
// Connect refuses are dropped silently. Never throws.
std::shared_ptr<VisualScriptGraph> ParseVisualScriptGraph(const std::string& text,
                                                          const VisualScriptFileLimits& limits = {});

} // namespace nyra::editor
