// The visual-script graph model: node types and pins, the connection rules with the cycle
// test, the graph check, and the file reader with its limits.
#include "scripting/VisualScriptGraph.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace nyra::editor {
namespace {

using Type = VisualScriptNodeType;
// The graph takes and returns node types as bytes, so the tests cast the enum here before they
// pass or compare one.
uint8_t T(Type type) { return static_cast<uint8_t>(type); }

// All 36 pairs are checked on an empty graph, so the answer rests on the two type numbers and not
// on nodes or links. The table is not symmetric: expected[0][1] lets a float into a vec3, while
// expected[1][0] refuses the way back. A new pin type needs a row, a column and a higher bound in
// both loops.
TEST(VisualScriptGraph, CanConnectFollowsTheTypeTable) {
    VisualScriptGraph graph;
    // Rows: output type 0..5; columns: input type 0..5.
    const bool expected[6][6] = {
        {true, true, true, false, false, true},    // float feeds vec3 (and 2)
        {false, true, true, false, false, true},   // vec3 feeds no float
        {false, true, true, false, false, true},
        {false, false, false, true, false, true},  // bool joins only bool and any
        {false, false, false, false, true, true},
        {true, true, true, true, true, true},      // any joins everything
    };
    // Without the int casts a uint8_t would stream as a character, and a failure message would
    // show control codes instead of type numbers.
    for (uint8_t a = 0; a < 6; ++a)
        for (uint8_t b = 0; b < 6; ++b) EXPECT_EQ(graph.CanConnect(a, b), expected[a][b]) << int(a) << "->" << int(b);
}

// Of seven attempted links between two Sequence nodes, two are accepted. The order counts: B back
// to A is refused as a cycle because a link from A to B is there already.
TEST(VisualScriptGraph, ConnectRefusesSelfDuplicateAndCycleLinks) {
    VisualScriptGraph graph;
    const int32_t a = graph.AddTypedNode(T(Type::Sequence), 0, 0);
    const int32_t b = graph.AddTypedNode(T(Type::Sequence), 0, 0);
    // Pins are looked up through FindNode at each use, so no pointer into the graph is held while
    // links are added.
    const auto out = [&](int32_t node, int i) { return graph.FindNode(node)->outputs[i].id; };
    const auto in = [&](int32_t node) { return graph.FindNode(node)->inputs[0].id; };
    EXPECT_TRUE(graph.Connect(a, out(a, 0), b, in(b)));
    EXPECT_FALSE(graph.Connect(a, out(a, 0), b, in(b))) << "duplicate";
    // A link is a duplicate when both ends match. Here the source pin differs, so the same input
    // takes a second link and two execution paths can meet in one node.
    EXPECT_TRUE(graph.Connect(a, out(a, 1), b, in(b))) << "another pin to the same input";
    EXPECT_FALSE(graph.Connect(b, out(b, 0), a, in(a))) << "B back to A closes a cycle";
    EXPECT_FALSE(graph.Connect(a, out(a, 2), a, in(a))) << "self";
    // The source node is a, but the pin given for it is the input of b, so accepting this would
    // store a link that does not start at an output of its own node.
    EXPECT_FALSE(graph.Connect(a, in(b), b, in(b))) << "an input is no output";
    EXPECT_FALSE(graph.Connect(a, out(a, 2), 99, 1)) << "no such node";
    EXPECT_EQ(graph.Links().size(), 2u);
    // Reachability follows links from output to input. The cycle rule turns on the same question:
    // b can be reached from a, so a link from b to a would close a ring.
    EXPECT_TRUE(graph.IsReachable(a, b));
    EXPECT_FALSE(graph.IsReachable(b, a));
}

TEST(VisualScriptGraph, NodesGetThePinsOfTheirTypeAndFreshIds) {
    VisualScriptGraph graph;
    const int32_t loop = graph.AddTypedNode(T(Type::ForLoop), 1, 2);
    const VisualScriptNode& node = *graph.FindNode(loop);
    ASSERT_EQ(node.inputs.size(), 3u);
    ASSERT_EQ(node.outputs.size(), 2u);
    EXPECT_EQ(node.typeName, "For Loop");
    EXPECT_EQ(node.inputs[2].name, "End");
    EXPECT_EQ(node.outputs[0].name, "LoopBody");
    // Pin ids count from 1 through the inputs and then the outputs: three inputs and two outputs
    // make the last output 5.
    EXPECT_EQ(node.inputs[0].id, 1);
    EXPECT_EQ(node.outputs[1].id, 5);
    EXPECT_EQ(graph.NodeType(loop), T(Type::ForLoop));
    EXPECT_EQ(graph.NodeType(42), kNoNodeType);
    EXPECT_STREQ(VisualScriptNodeTypeName(200), "Script Node");
    EXPECT_FALSE(VisualScriptNodeTypeRuns(200));
}

TEST(VisualScriptFile, TheTwoNodeExampleGivesTwoLinks) {
    const auto graph = ParseVisualScriptGraph(R"({"nodes": [
        {"id": 1, "type": "On Update"}, {"id": 2, "type": "Print Log", "x": 200, "y": 10}],
      "links": [{"from": 1, "fromPin": 0, "to": 2, "toPin": 0}, {"from": 1, "fromPin": 1, "to": 2, "toPin": 1}]})");
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->Links().size(), 2u);
    const VisualScriptNode& update = graph->Nodes()[0];
    const VisualScriptNode& print = graph->Nodes()[1];
    // The file names a pin by its position on the node, while a stored link holds pin ids, so the
    // reader has to translate: fromPin 1 of the first node becomes update.outputs[1].id. The whole
    // struct is compared, so an index left untranslated fails here.
    EXPECT_EQ(graph->Links()[0], (VisualScriptLink{update.id, update.outputs[0].id, print.id, print.inputs[0].id}));
    EXPECT_EQ(graph->Links()[1], (VisualScriptLink{update.id, update.outputs[1].id, print.id, print.inputs[1].id}));
    EXPECT_EQ(print.x, 200.0f);
    EXPECT_TRUE(graph->Validate().empty());
}

TEST(VisualScriptFile, LinksFollowTheConnectionRules) {
    const auto graph = ParseVisualScriptGraph(R"({"nodes": [
        {"id": 1, "type": "Vec3"}, {"id": 2, "type": "Add"}, {"id": 3, "type": "Float"},
        {"id": 4, "type": "Set Position"}, {"id": 5, "type": "On Create"}],
      "links": [{"from": 1, "fromPin": 0, "to": 2, "toPin": 0}, {"from": 3, "fromPin": 0, "to": 4, "toPin": 1},
                {"from": 5, "fromPin": 0, "to": 4, "toPin": 7}, {"from": 9, "fromPin": 0, "to": 4, "toPin": 0}]})");
    ASSERT_NE(graph, nullptr);
    ASSERT_EQ(graph->Links().size(), 1u) << "vec3 into Add is refused, a bad pin index and an unknown node dropped";
    // The survivor is the second link in the file, so a dropped link does not end the reading of
    // the list. It joins a float to a vec3 input, a widening that the type table allows.
    EXPECT_EQ(graph->NodeType(graph->Links()[0].fromNode), T(Type::Float));
    EXPECT_EQ(graph->NodeType(graph->Links()[0].toNode), T(Type::SetPosition));
}

TEST(VisualScriptFile, ConstantsAndVariables) {
    const auto graph = ParseVisualScriptGraph(R"({"nodes": [
        {"id": 1, "type": "Vec3", "value": [1, 2]}, {"id": 2, "type": "Float", "value": "3"},
        {"id": 3, "type": "Vec3", "value": [1, 2, 3]}, {"id": 4, "type": "Bool", "value": true},
        {"id": 5, "type": "Set Variable", "variable": "hp"}, {"id": 6, "type": "Float", "value": 1e300}]})");
    ASSERT_NE(graph, nullptr);
    const auto& nodes = graph->Nodes();
    EXPECT_EQ(graph->Constant(nodes[0].id), nullptr) << "[1, 2] is not a vec3";
    // The kind comes from the JSON value and not from the node type: the text "3" on a Float node
    // stays text and is not parsed into a number.
    ASSERT_NE(graph->Constant(nodes[1].id), nullptr);
    EXPECT_EQ(graph->Constant(nodes[1].id)->kind, VisualScriptValue::Kind::String);
    EXPECT_EQ(graph->Constant(nodes[1].id)->s, "3");
    EXPECT_EQ(graph->Constant(nodes[2].id)->v, glm::vec3(1, 2, 3));
    EXPECT_TRUE(graph->Constant(nodes[3].id)->b);
    EXPECT_EQ(graph->VariableName(nodes[4].id), "hp");
    // 1e300 fits a double but not a float, whose largest value is about 3.4e38. The constant
    // exists and reads 0 instead of infinity, unlike the short array above, which leaves no
    // constant.
    EXPECT_EQ(graph->Constant(nodes[5].id)->f, 0.0f) << "beyond the float range: refused";
}

TEST(VisualScriptFile, ValidationFindings) {
    struct Case {
        const char* file;
        std::vector<std::string> findings;
    };
    // An empty graph has no event node, yet it gives no finding. The On Input node without a value
    // and the one with the number 3 are both reported, so equal messages appear once per node and
    // are not merged. A missing variable name and an empty one are treated alike.
    const Case cases[] = {
        {R"({"nodes": [{"type": "On Update"}, {"type": "Get Entity Component"}]})",
         {"Get Entity Component nodes cannot run (remove it)"}},
        {R"({"nodes": [{"type": "Print Log"}]})", {"No event node: nothing will ever run"}},
        {R"({"nodes": []})", {}},
        {R"({"nodes": [{"type": "On Input"}, {"type": "On Input", "value": 3}, {"type": "On Input", "value": "Jump"}]})",
         {"On Input has no action name", "On Input has no action name"}},
        {R"({"nodes": [{"type": "On Create"}, {"type": "Get Variable"}, {"type": "Set Variable", "variable": ""}]})",
         {"Get Variable has no variable name", "Set Variable has no variable name"}},
    };
    for (const Case& c : cases) {
        const auto graph = ParseVisualScriptGraph(c.file);
        ASSERT_NE(graph, nullptr) << c.file;
        EXPECT_EQ(graph->Validate(), c.findings) << c.file;
    }
    // The reader knows this type and keeps the node, which is how Validate can report it, but the
    // node has no pins for a link to attach to.
    const auto component = ParseVisualScriptGraph(R"({"nodes": [{"type": "Get Entity Component"}]})");
    EXPECT_TRUE(component->Nodes()[0].inputs.empty() && component->Nodes()[0].outputs.empty());
}

TEST(VisualScriptFile, BadInputIsSkippedWithOneLineAndNeverThrows) {
    nyra::test::LogCapture log;
    const auto graph = ParseVisualScriptGraph(R"({"nodes": [
        {"id": 1, "type": "On Update"}, {"id": 2, "type": "Teleport"}, {"id": 3, "type": 7}, 5,
        {"id": "4", "type": "Print Log"}, {"id": 6, "type": "Print Log", "x": "left"}, {"id": 9000000000, "type": "Add"},
        {"id": 7, "type": "Print Log"}],
      "links": [{"from": 1, "fromPin": 0, "to": 7, "toPin": "0"}, "link", {"from": 1, "fromPin": 0, "to": 7, "toPin": 0}]})");
    ASSERT_NE(graph, nullptr);
    // Eight entries give two nodes. One has an unknown type and a message of its own. Five fail on
    // form: the type 7, the bare 5, the id "4", the x "left" and 9000000000, which does not fit an
    // int32_t id.
    EXPECT_EQ(graph->Nodes().size(), 2u);
    EXPECT_EQ(graph->Links().size(), 1u);
    EXPECT_EQ(log.Count("[Scripting] ScriptGraph: unknown node type 'Teleport' skipped"), 1u);
    EXPECT_EQ(log.Count("[Scripting] ScriptGraph: node "), 5u);
    EXPECT_EQ(log.Count("[Scripting] ScriptGraph: link "), 2u);
    // The root must be a JSON object: empty or cut-off text does not parse, while [] and a lone
    // string parse but have the wrong root.
    for (const char* text : {"", "[]", "{\"nodes\": ", "nul", "\"nodes\""}) EXPECT_EQ(ParseVisualScriptGraph(text), nullptr) << text;
    // Below the root the reader is lenient: a "nodes" member that is not an array counts as no
    // nodes, and the caller still gets a graph.
    EXPECT_TRUE(ParseVisualScriptGraph(R"({"nodes": {"id": 1}})")->Nodes().empty());
}

// Read from a file, every warning names it, and a skipped node names the member at fault.
TEST(VisualScriptFile, WarningsNameTheirFileAndTheMember) {
    nyra::test::LogCapture log;
    const auto graph = ParseVisualScriptGraph(R"({"nodes": [
        {"id": 1, "type": "On Update"}, 5, {"id": 2, "type": "Print Log", "x": "left"}, {"id": "3"}, {"type": 4},
        {"type": "Teleport"}], "links": ["link"]})",
                                              {}, "Scripts/door.nyravs");
    ASSERT_NE(graph, nullptr);
    const std::string from = "[Scripting] ScriptGraph Scripts/door.nyravs: ";
    // The number is the zero-based place in the array, not the id: the bare 5 is the second entry
    // and so node 1, and the entry with type 4 has no id at all but is node 4.
    EXPECT_EQ(log.Count(from + "node 1 skipped: not an object"), 1u);
    EXPECT_EQ(log.Count(from + "node 2 skipped: its member \"x\" has the wrong type"), 1u);
    // This entry lacks a type as well. The bad id is the one fault reported, which keeps to one
    // line per skipped entry.
    EXPECT_EQ(log.Count(from + "node 3 skipped: its member \"id\" has the wrong type"), 1u);
    EXPECT_EQ(log.Count(from + "node 4 skipped: its member \"type\" has the wrong type"), 1u);
    EXPECT_EQ(log.Count(from + "unknown node type 'Teleport' skipped"), 1u);
    EXPECT_EQ(log.Count(from + "link 0 skipped: not an object of integers"), 1u);
    EXPECT_EQ(log.Lines().size(), 6u);
}

TEST(VisualScriptFile, FilesBeyondTheNodeOrLinkLimitAreRefused) {
    std::string nodes = "[";
    for (int i = 0; i < 5; ++i) nodes += std::string(i ? "," : "") + R"({"id": )" + std::to_string(i) + R"(, "type": "Sequence"})";
    nodes += "]";
    const std::string links = R"([{"from": 0, "fromPin": 0, "to": 1, "toPin": 0}, {"from": 1, "fromPin": 0, "to": 2, "toPin": 0}])";
    const std::string file = R"({"nodes": )" + nodes + R"(, "links": )" + links + "}";
    std::string refusal;
    // Limits are inclusive and given as nodes, then links: {5, 2} admits exactly this file.
    // Lowering either number by one refuses the whole file instead of cutting it short.
    EXPECT_NE(ParseVisualScriptGraph(file, {5, 2}, {}, &refusal), nullptr);
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(ParseVisualScriptGraph(file, {4, 2}, {}, &refusal), nullptr);
    EXPECT_EQ(refusal, "5 nodes: more than the limit of 4") << "the message names the limit passed";
    EXPECT_EQ(ParseVisualScriptGraph(file, {5, 1}, {}, &refusal), nullptr);
    EXPECT_EQ(refusal, "2 links: more than the limit of 1");
    EXPECT_EQ(ParseVisualScriptGraph("[1]", {}, {}, &refusal), nullptr);
    EXPECT_EQ(refusal, "not a script graph file");
    EXPECT_EQ(VisualScriptFileLimits{}.maxNodes, 4096u);
    EXPECT_EQ(VisualScriptFileLimits{}.maxLinks, 4096u);
    std::string big = R"({"nodes": [)";
    // One entry more than the default limit, to show that the defaults are in force when the
    // caller passes {}.
    for (int i = 0; i < 4097; ++i) big += std::string(i ? "," : "") + R"({"type": "Sequence"})";
    EXPECT_EQ(ParseVisualScriptGraph(big + "]}", {}, {}, &refusal), nullptr);
    EXPECT_EQ(refusal, "4097 nodes: more than the limit of 4096");
}

} // namespace
} // namespace nyra::editor
