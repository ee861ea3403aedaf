/*
 * Holds the table of script node types and the graph built from it: nodes with numbered pins, and
 * links between them. Edits go through AddTypedNode and Connect, which refuse links that would
 * make a cycle and raise m_Revision. Run-time queries read flat arrays by node position, and those
 * arrays and the compiled program are rebuilt on the next query after the revision has changed.
 * ParseVisualScriptGraph fills a graph through the same edit methods, nodes before links, because
 * a link can only be resolved once both of its ends exist.
 */
#include "scripting/VisualScriptGraph.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <deque>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/Log.h"
#include "core/ContentNumbers.h"
#include "scripting/VisualScriptProgram.h"

namespace nyra::editor {
namespace {

struct PinSpec {
    const char* name;
    uint8_t type;
};

// `runs` is false for types that may still be loaded from a file but have no behaviour; Validate
// reports them instead of the parser dropping them.
struct NodeTypeSpec {
    const char* name;
    bool runs;
    std::vector<PinSpec> inputs;
    std::vector<PinSpec> outputs;
};

// The node types with their pins in file order: links in files name pins by index.
const std::vector<NodeTypeSpec>& NodeTypes() {
    // The place in this list is the type number (Branch is 6), so the order must match
    // VisualScriptNodeType and the length must match kNodeTypeCount. Pin order is fixed as well:
    // the executor asks Branch for input 1 as its condition and follows output 0 for true. A pin
    // inserted in the middle would shift both the executor's indices and those in saved files.
    static const std::vector<NodeTypeSpec> types = {
        {"On Update", true, {}, {{"Exec", 5}, {"DeltaTime", 0}}},
        {"On Create", true, {}, {{"Exec", 5}}},
        {"On Destroy", true, {}, {{"Exec", 5}}},
        {"On Collision", true, {}, {{"Exec", 5}, {"OtherEntity", 0}}},
        {"On Trigger", true, {}, {{"Exec", 5}, {"OtherEntity", 0}}},
        {"On Input", true, {}, {{"Exec", 5}}},
        {"Branch", true, {{"Exec", 5}, {"Condition", 3}}, {{"True", 5}, {"False", 5}}},
        {"For Loop", true, {{"Exec", 5}, {"Start", 0}, {"End", 0}}, {{"LoopBody", 5}, {"Completed", 5}}},
        {"Sequence", true, {{"Exec", 5}}, {{"Then 0", 5}, {"Then 1", 5}, {"Then 2", 5}}},
        {"Print Log", true, {{"Exec", 5}, {"Message", 5}}, {{"Exec", 5}}},
        {"Set Position", true, {{"Exec", 5}, {"Position", 1}}, {{"Exec", 5}}},
        {"Get Position", true, {}, {{"Position", 1}}},
        {"Add Force", true, {{"Exec", 5}, {"Force", 1}}, {{"Exec", 5}}},
        {"Play Sound", true, {{"Exec", 5}, {"Sound", 5}}, {{"Exec", 5}}},
        {"Spawn Entity", true, {{"Exec", 5}, {"Prefab", 5}, {"Position", 1}}, {{"Exec", 5}, {"Spawned", 0}}},
        {"Destroy Entity", true, {{"Exec", 5}}, {}},
        {"Set Variable", true, {{"Exec", 5}, {"Value", 5}}, {{"Exec", 5}}},
        {"Get Variable", true, {}, {{"Value", 5}}},
        {"Add", true, {{"A", 0}, {"B", 0}}, {{"Result", 0}}},
        {"Subtract", true, {{"A", 0}, {"B", 0}}, {{"Result", 0}}},
        {"Multiply", true, {{"A", 0}, {"B", 0}}, {{"Result", 0}}},
        {"Divide", true, {{"A", 0}, {"B", 0}}, {{"Result", 0}}},
        {"Lerp", true, {{"A", 0}, {"B", 0}, {"Alpha", 0}}, {{"Result", 0}}},
        {"Distance", true, {{"A", 1}, {"B", 1}}, {{"Result", 0}}},
        {"Normalize", true, {{"Vector", 1}}, {{"Result", 1}}},
        {"Random Float", true, {{"Min", 0}, {"Max", 0}}, {{"Value", 0}}},
        {"Greater Than", true, {{"A", 0}, {"B", 0}}, {{"Result", 3}}},
        {"Less Than", true, {{"A", 0}, {"B", 0}}, {{"Result", 3}}},
        {"Equals", true, {{"A", 0}, {"B", 0}}, {{"Result", 3}}},
        {"AND", true, {{"A", 3}, {"B", 3}}, {{"Result", 3}}},
        {"OR", true, {{"A", 3}, {"B", 3}}, {{"Result", 3}}},
        {"NOT", true, {{"A", 3}}, {{"Result", 3}}},
        {"Float", true, {}, {{"Value", 0}}},
        {"Bool", true, {}, {{"Value", 3}}},
        {"Vec3", true, {}, {{"Value", 1}}},
        {"String", true, {}, {{"Value", 5}}},
        {"Get Entity Component", false, {}, {}},
        {"Set Entity Component", false, {}, {}},
    };
    return types;
}

// One shared empty string with static lifetime, so that VariableName can return a reference, and
// the index can hold a pointer, for nodes without a name.
const std::string kNoName;

// A JSON number as a float; beyond the float range it is infinite (converting it would be
// undefined).
float ToFloat(const nlohmann::json& number, const char* key) { return core::ContentFloatOr(number.get<double>(), 0.0f, key); }

// An integer member that fits i32; `fallback` when the key is missing or the member is of
// another JSON type or out of range, which also names it in `bad` (the first such key kept).
int32_t IntegerMember(const nlohmann::json& object, const char* key, int32_t fallback, const char*& bad) {
    const auto it = object.find(key);
    // A missing key is not an error: `bad` stays as it is and the caller gets its default.
    if (it == object.end()) return fallback;
    // True for signed and unsigned integers alike, but a number written as 1.0 is a float in JSON
    // and is refused here.
    if (!it->is_number_integer()) {
        if (!bad) bad = key;
        return fallback;
    }
    // Unsigned values are capped before the cast so that they stay out of range:
    // 18446744073709551615 would otherwise become -1 and pass the check below.
    const int64_t value = it->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                                   : it->get<int64_t>();
    if (value < INT32_MIN || value > INT32_MAX) {
        if (!bad) bad = key;
        return fallback;
    }
    return static_cast<int32_t>(value);
}

// The float counterpart of IntegerMember: integers and floats are both accepted, a missing key
// gives 0, and `bad` again keeps the first offending key.
float NumberMember(const nlohmann::json& object, const char* key, const char*& bad) {
    const auto it = object.find(key);
    if (it == object.end()) return 0.0f;
    if (!it->is_number()) {
        if (!bad) bad = key;
        return 0.0f;
    }
    return ToFloat(*it, key);
}

} // namespace

// The result points at a string literal, so it can be kept without copying. Numbers past the table
// share one generic name.
const char* VisualScriptNodeTypeName(uint8_t type) {
    return type < kNodeTypeCount ? NodeTypes()[type].name : "Script Node";
}

// A number past the table counts as not running, so Validate reports a node with such a type too.
bool VisualScriptNodeTypeRuns(uint8_t type) { return type < kNodeTypeCount && NodeTypes()[type].runs; }

// The match is exact, including case: "AND" is found and "And" is not. The parser skips a node
// when this gives -1.
int VisualScriptNodeTypeByName(const std::string& name) {
    const auto& types = NodeTypes();
    for (size_t i = 0; i < types.size(); ++i)
        if (name == types[i].name) return static_cast<int>(i);
    return -1;
}

// Any id the caller put in the node is replaced. Pins get an id only where theirs is 0, which lets
// AddTypedNode number its pins beforehand. The raised revision makes the run index and the
// compiled program stale.
int32_t NodeGraph::AddNode(VisualScriptNode node) {
    node.id = m_NextNodeId++;
    for (auto* pins : {&node.inputs, &node.outputs})
        for (VisualScriptPin& pin : *pins)
            if (pin.id == 0) pin.id = m_NextPinId++;
    m_Nodes.push_back(std::move(node));
    ++m_Revision;
    return m_Nodes.back().id;
}

const VisualScriptNode* NodeGraph::SearchNode(int32_t id) const {
    for (const VisualScriptNode& node : m_Nodes)
        if (node.id == id) return &node;
    return nullptr;
}

// Breadth-first search along the direction of the links; a node reaches itself. Each node taken
// from the queue scans all links, so the cost grows with nodes times links.
bool NodeGraph::IsReachable(int32_t start, int32_t goal) const {
    std::unordered_set<int32_t> visited{start};
    std::deque<int32_t> queue{start};
    while (!queue.empty()) {
        const int32_t node = queue.front();
        queue.pop_front();
        if (node == goal) return true;
        // insert reports true only for a node not seen before, so each node is queued once and the
        // search ends even when several paths meet.
        for (const VisualScriptLink& link : m_Links)
            if (link.fromNode == node && visited.insert(link.toNode).second) queue.push_back(link.toNode);
    }
    return false;
}

// Takes pin ids, not indices, and gives false without changing anything when the link is refused.
// The first pin must be an output of the source and the second an input of the target, so a link
// cannot be made backwards.
bool NodeGraph::Connect(int32_t fromNode, int32_t fromPin, int32_t toNode, int32_t toPin) {
    const VisualScriptNode* from = FindNode(fromNode);
    const VisualScriptNode* to = FindNode(toNode);
    if (!from || !to || fromNode == toNode) return false;
    const VisualScriptPin* output = nullptr;
    for (const VisualScriptPin& pin : from->outputs)
        if (pin.id == fromPin) output = &pin;
    const VisualScriptPin* input = nullptr;
    for (const VisualScriptPin& pin : to->inputs)
        if (pin.id == toPin) input = &pin;
    if (!output || !input || !CanConnect(output->type, input->type)) return false;
    const VisualScriptLink link{fromNode, fromPin, toNode, toPin};
    // Only an identical link is refused. One input may still receive links from several outputs;
    // BuildIndex then takes the first as the source of its value.
    for (const VisualScriptLink& existing : m_Links)
        if (existing == link) return false;
    // The new link closes a cycle exactly when its target already leads to its source. With A to B
    // and B to C in place, linking C to A searches from A, finds C and is refused. Reading values
    // recurses along links, so a cycle would have no end.
    if (IsReachable(toNode, fromNode)) return false;
    m_Links.push_back(link);
    ++m_Revision;
    return true;
}

// The order of the arguments matters, because conversion does not go both ways everywhere. Apart
// from kPinAny and equal types, an output of type 0 fits inputs 1 and 2, and 1 and 2 fit each
// other, but neither fits an input of type 0.
bool VisualScriptGraph::CanConnect(uint8_t output, uint8_t input) const {
    if (output == kPinAny || input == kPinAny || output == input) return true;
    if (output == 0) return input == 1 || input == 2;
    if (output == 1) return input == 2;
    if (output == 2) return input == 1;
    return false;
}

// A type past the table still gives a node, with the generic name and no pins, so nothing can be
// linked to it.
int32_t VisualScriptGraph::AddTypedNode(uint8_t type, float x, float y) {
    VisualScriptNode node;
    node.typeName = VisualScriptNodeTypeName(type);
    node.x = x;
    node.y = y;
    if (type < kNodeTypeCount) {
        const NodeTypeSpec& nodeType = NodeTypes()[type];
        // Pins are added in table order, so pin k of the node is pin k of its type; the parser
        // relies on this to turn a file's pin index into a pin id.
        for (const PinSpec& pin : nodeType.inputs) node.inputs.push_back({m_NextPinId++, pin.name, 0, pin.type});
        for (const PinSpec& pin : nodeType.outputs) node.outputs.push_back({m_NextPinId++, pin.name, 1, pin.type});
    }
    const int32_t id = AddNode(std::move(node));
    // The type can only be stored once AddNode has given the id, which is after AddNode's own
    // revision change; the index is built from m_Types, so this change is counted too.
    m_Types[id] = type;
    ++m_Revision;
    return id;
}

// Rebuilds the cached index when the revision has moved on. Entry i of each per-node array
// describes m_Nodes[i]. Constants and names are held as pointers into their maps, not as copies,
// so an edit that removes or moves such an entry must also raise the revision.
const VisualScriptGraph::RunIndex& VisualScriptGraph::BuildIndex() const {
    RunIndex& index = m_Index;
    if (index.revision == m_Revision) return index;
    const size_t count = m_Nodes.size();
    index.types.assign(count, kNoNodeType);
    index.constants.assign(count, nullptr);
    index.variables.assign(count, &kNoName);
    // One entry more than there are nodes: the inputs of node i run from firstInput[i] up to
    // firstInput[i + 1], and the extra entry closes the last node.
    index.firstInput.assign(count + 1, 0);
    index.firstOutput.assign(count + 1, 0);
    index.inputSources.clear();
    index.outputRanges.clear();
    index.outputTargets.clear();
    for (std::vector<int32_t>& events : index.events) events.clear();
    for (size_t i = 0; i < count; ++i) {
        const VisualScriptNode& node = m_Nodes[i];
        if (const auto it = m_Types.find(node.id); it != m_Types.end()) index.types[i] = it->second;
        if (const auto it = m_Constants.find(node.id); it != m_Constants.end()) index.constants[i] = &it->second;
        if (const auto it = m_Variables.find(node.id); it != m_Variables.end()) index.variables[i] = &it->second;
        // Types past the end of the events array are not events and get no list. Within a list the
        // ids keep the order of m_Nodes.
        if (index.types[i] < std::size(index.events)) index.events[index.types[i]].push_back(node.id);
        index.firstInput[i] = static_cast<uint32_t>(index.inputSources.size());
        for (const VisualScriptPin& pin : node.inputs) {
            // 0 is stored for an input without a link, so every input pin has an entry and pin k
            // is found by adding k to firstInput.
            int32_t source = 0;
            for (const VisualScriptLink& link : m_Links)
                if (link.toNode == node.id && link.toPin == pin.id) {
                    source = link.fromNode;
                    break;
                }
            index.inputSources.push_back(source);
        }
        // outputRanges holds a begin and an end for each output pin, hence the division by 2. If
        // node 0 has two outputs and only the first is linked, to two targets, the array is 0, 2,
        // 2, 2 and node 1 starts at output 2.
        index.firstOutput[i] = static_cast<uint32_t>(index.outputRanges.size() / 2);
        for (const VisualScriptPin& pin : node.outputs) {
            index.outputRanges.push_back(static_cast<uint32_t>(index.outputTargets.size()));
            for (const VisualScriptLink& link : m_Links)
                if (link.fromNode == node.id && link.fromPin == pin.id) index.outputTargets.push_back(link.toNode);
            index.outputRanges.push_back(static_cast<uint32_t>(index.outputTargets.size()));
        }
    }
    index.firstInput[count] = static_cast<uint32_t>(index.inputSources.size());
    index.firstOutput[count] = static_cast<uint32_t>(index.outputRanges.size() / 2);
    // Set last, so an index whose building was cut short by an exception is not taken for a
    // current one.
    index.revision = m_Revision;
    return index;
}

int64_t VisualScriptGraph::SearchPosition(int32_t id) const {
    for (size_t i = 0; i < m_Nodes.size(); ++i)
        if (m_Nodes[i].id == id) return static_cast<int64_t>(i);
    return -1;
}

// Null means that no constant was set, and the caller supplies its own default. An id without a
// node is looked up in the map directly, since the index covers only existing nodes.
const VisualScriptValue* VisualScriptGraph::Constant(int32_t node) const {
    const int64_t at = Position(node);
    if (at >= 0) return Index().constants[static_cast<size_t>(at)];
    const auto it = m_Constants.find(node);
    return it == m_Constants.end() ? nullptr : &it->second;
}

const std::string& VisualScriptGraph::VariableName(int32_t node) const {
    const int64_t at = Position(node);
    if (at >= 0) return *Index().variables[static_cast<size_t>(at)];
    const auto it = m_Variables.find(node);
    return it == m_Variables.end() ? kNoName : it->second;
}

// The span looks into the cached index, so it must not be kept across an edit: the next rebuild
// refills these lists. A kind without a list gives an empty span.
std::span<const int32_t> VisualScriptGraph::EventNodes(uint8_t kind) const {
    const RunIndex& index = Index();
    if (kind >= std::size(index.events)) return {};
    return index.events[kind];
}

std::span<const int32_t> VisualScriptGraph::OutputTargets(int32_t node, int32_t pin) const {
    const int64_t at = Position(node);
    if (at < 0) return {};
    const std::vector<VisualScriptPin>& outputs = m_Nodes[static_cast<size_t>(at)].outputs;
    for (size_t k = 0; k < outputs.size(); ++k) {
        if (outputs[k].id != pin) continue;
        const RunIndex& index = Index();
        // Two entries for each output: with firstOutput at 2 and k at 1, the begin is entry 6 and
        // the end is entry 7. The span has the same lifetime as the one from EventNodes.
        const size_t range = 2 * (index.firstOutput[static_cast<size_t>(at)] + k);
        return std::span<const int32_t>(index.outputTargets.data() + index.outputRanges[range],
                                        index.outputRanges[range + 1] - index.outputRanges[range]);
    }
    return {};
}

// Compiles on first use after an edit. The revision is noted whatever Compile returns, so a null
// result is also kept until the graph changes. The graph owns the program; a pointer from an
// earlier revision must not be used after a later call.
const VisualScriptProgram* VisualScriptGraph::Program() const {
    if (m_ProgramRevision != m_Revision) {
        m_Program = VisualScriptProgram::Compile(*this);
        m_ProgramRevision = m_Revision;
    }
    return m_Program.get();
}

// Returns one text for each problem and leaves the graph as it is; an empty list means nothing was
// found.
std::vector<std::string> VisualScriptGraph::Validate() const {
    std::vector<std::string> findings;
    bool hasEvent = false;
    for (const VisualScriptNode& node : m_Nodes) {
        const uint8_t type = NodeType(node.id);
        // Relies on the event types being numbered first, with OnInput the last of them.
        if (type <= static_cast<uint8_t>(VisualScriptNodeType::OnInput)) hasEvent = true;
        if (!VisualScriptNodeTypeRuns(type)) findings.push_back(node.typeName + " nodes cannot run (remove it)");
        if (type == static_cast<uint8_t>(VisualScriptNodeType::OnInput)) {
            // An On Input node keeps its action name in its constant, so a missing constant, one
            // that is not text and an empty text are all reported alike.
            const VisualScriptValue* action = Constant(node.id);
            if (!action || action->kind != VisualScriptValue::Kind::String || action->s.empty())
                findings.push_back("On Input has no action name");
        }
        if ((type == static_cast<uint8_t>(VisualScriptNodeType::SetVariable) ||
             type == static_cast<uint8_t>(VisualScriptNodeType::GetVariable)) &&
            VariableName(node.id).empty())
            findings.push_back(node.typeName + " has no variable name");
    }
    if (!m_Nodes.empty() && !hasEvent) findings.push_back("No event node: nothing will ever run");
    return findings;
}

// Null is returned only when the whole file is refused: no JSON object at the top, or more nodes
// or links than allowed. Anything wrong with a single node or link costs just that entry, and the
// rest is loaded.
std::shared_ptr<VisualScriptGraph> ParseVisualScriptGraph(const std::string& text, const VisualScriptFileLimits& limits,
                                                          std::string_view origin, std::string* refusal) {
    const auto refuse = [refusal](std::string why) -> std::shared_ptr<VisualScriptGraph> {
        if (refusal) *refusal = std::move(why);
        return nullptr;
    };
    // Every warning names the file it is about.
    const std::string from = origin.empty() ? std::string("ScriptGraph") : "ScriptGraph " + std::string(origin);
    std::string storage;
    // The last argument turns exceptions off; a syntax error gives a discarded value, tested on
    // the next line.
    const nlohmann::json root = nlohmann::json::parse(core::ContentJsonText(text, storage), nullptr, false);
    if (root.is_discarded() || !root.is_object()) return refuse("not a script graph file");
    auto graph = std::make_shared<VisualScriptGraph>();
    const auto nodes = root.find("nodes");
    // A file without a node array is an empty graph, not a refusal.
    if (nodes == root.end() || !nodes->is_array()) return graph;
    const auto links = root.find("links");
    const bool hasLinks = links != root.end() && links->is_array();
    // Every link runs a reachability search over the links: the sizes are held to the limits.
    if (nodes->size() > limits.maxNodes)
        return refuse(std::to_string(nodes->size()) + " nodes: more than the limit of " + std::to_string(limits.maxNodes));
    if (hasLinks && links->size() > limits.maxLinks)
        return refuse(std::to_string(links->size()) + " links: more than the limit of " + std::to_string(limits.maxLinks));

    // Maps ids in the file to ids in the graph, which AddNode hands out itself. If two nodes in
    // the file share an id, or both leave it out and so get 0, links go to the later one.
    std::unordered_map<int32_t, int32_t> ids;
    size_t index = 0;
    for (const nlohmann::json& object : *nodes) {
        // Counted before any skip, so the number in a warning is the place in the file's array.
        const size_t position = index++;
        if (!object.is_object()) {
            LogScripting.Warn("{}: node {} skipped: not an object", from, position);
            continue;
        }
        const char* bad = nullptr;
        const int32_t fileId = IntegerMember(object, "id", 0, bad);
        const auto type = object.find("type");
        // A missing type passes this test and becomes an empty name, which the lookup below does
        // not find; the node is then skipped as unknown.
        if (type != object.end() && !type->is_string() && !bad) bad = "type";
        const float x = NumberMember(object, "x", bad);
        const float y = NumberMember(object, "y", bad);
        if (bad) {
            LogScripting.Warn("{}: node {} skipped: its member \"{}\" has the wrong type", from, position, bad);
            continue;
        }
        const std::string typeName = type == object.end() ? std::string() : type->get<std::string>();
        const int typeNumber = VisualScriptNodeTypeByName(typeName);
        if (typeNumber < 0) {
            LogScripting.Warn("{}: unknown node type '{}' skipped", from, typeName);
            continue;
        }
        const int32_t id = graph->AddTypedNode(static_cast<uint8_t>(typeNumber), x, y);
        ids[fileId] = id;
        // A value of another shape, such as null or an array of two numbers, is ignored: the node
        // stays but has no constant.
        if (const auto value = object.find("value"); value != object.end()) {
            if (value->is_boolean()) {
                graph->SetConstant(id, VisualScriptValue::Bool(value->get<bool>()));
            } else if (value->is_number()) {
                graph->SetConstant(id, VisualScriptValue::Float(ToFloat(*value, "value")));
            } else if (value->is_string()) {
                graph->SetConstant(id, VisualScriptValue::String(value->get<std::string>()));
            } else if (value->is_array() && value->size() == 3 && (*value)[0].is_number() && (*value)[1].is_number() &&
                       (*value)[2].is_number()) {
                graph->SetConstant(id, VisualScriptValue::Vec3({ToFloat((*value)[0], "value"), ToFloat((*value)[1], "value"), ToFloat((*value)[2], "value")}));
            }
        }
        if (const auto variable = object.find("variable"); variable != object.end() && variable->is_string())
            graph->SetVariableName(id, variable->get<std::string>());
    }
    if (!hasLinks) return graph;

    index = 0;
    for (const nlohmann::json& object : *links) {
        const size_t position = index++;
        // An entry that is no object gets a non-null marker, which skips the member reads and
        // leads to the same warning as a wrong member.
        const char* bad = object.is_object() ? nullptr : "";
        // The pin defaults of -1 make a link without pin indices fail the range check below.
        int32_t source = 0, target = 0, fromPin = -1, toPin = -1;
        if (!bad) {
            source = IntegerMember(object, "from", 0, bad);
            target = IntegerMember(object, "to", 0, bad);
            fromPin = IntegerMember(object, "fromPin", -1, bad);
            toPin = IntegerMember(object, "toPin", -1, bad);
        }
        if (bad) {
            LogScripting.Warn("{}: link {} skipped: not an object of integers", from, position);
            continue;
        }
        const auto sourceId = ids.find(source);
        const auto targetId = ids.find(target);
        // Links to nodes that were skipped above are dropped without a further warning.
        if (sourceId == ids.end() || targetId == ids.end()) continue;
        const VisualScriptNode* sourceNode = graph->FindNode(sourceId->second);
        const VisualScriptNode* targetNode = graph->FindNode(targetId->second);
        if (fromPin < 0 || static_cast<size_t>(fromPin) >= sourceNode->outputs.size() || toPin < 0 ||
            static_cast<size_t>(toPin) >= targetNode->inputs.size())
            continue;
        // The result is ignored: links with unfit types, repeated links and links closing a cycle
        // are left out. File order therefore decides which link of a cycle is missing, the one
        // that would have closed it.
        graph->Connect(sourceId->second, sourceNode->outputs[fromPin].id, targetId->second, targetNode->inputs[toPin].id);
    }
    return graph;
}

} // namespace nyra::editor
