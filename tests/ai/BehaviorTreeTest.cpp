/*
 * Checks how BuildBehaviorTree turns a JSON list of nodes and links into a tree, and what error
 * text it gives when it cannot. BuildFrom runs the builder on inline JSON or a fixture file and
 * flattens the result with Describe, so a test can compare a whole tree with one string. A tree
 * object comes back even on failure, with a null root; the error text is a separate answer and can
 * be empty although there is no root.
 */
#include "ai/BehaviorTree.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "ai/CompositeNodes.h"
#include "core/Files.h"

namespace nyra::ai {
namespace {

using nlohmann::json;

// A file that cannot be read is recorded as a test failure and becomes JSON null, so the test goes
// on. Text that is not valid JSON makes parse throw.
json Fixture(const std::string& name) {
    const std::optional<std::string> text = core::ReadWholeFile(std::string(NYRA_TEST_SOURCE_DIR) + "/fixtures/" + name);
    EXPECT_TRUE(text.has_value()) << name;
    return json::parse(text.value_or("null"));
}

// "Sequence(Wait3,Wait2)": names, a Wait's duration, children in tick order.
std::string Describe(const BehaviorTreeNode& node) {
    std::string text = node.name;
    // The cast to int drops fractions, so durations of 2 and 2.5 would both read Wait2.
    if (const auto* wait = dynamic_cast<const WaitNode*>(&node)) text += std::to_string(static_cast<int>(wait->waitDuration));
    if (node.children.empty()) return text;
    text += "(";
    for (size_t i = 0; i < node.children.size(); ++i) {
        if (i) text += ",";
        text += Describe(*node.children[i]);
    }
    return text + ")";
}

// shape stays empty when the tree has no root.
struct Built {
    std::unique_ptr<BehaviorTree> tree;
    std::string error;
    std::string shape;
};

Built BuildFrom(const json& file) {
    Built built;
    // The text is filled in beforehand so that a test expecting an empty error also proves that
    // the builder cleared it.
    built.error = "untouched";
    built.tree = BuildBehaviorTree(file, &built.error);
    EXPECT_NE(built.tree, nullptr);
    if (built.tree && built.tree->root) built.shape = Describe(*built.tree->root);
    return built;
}

// These nodes have no btType, yet the errors speak only of roots, because the count comes first.
// In the last case the link leads to id 4, which no node has, so it gives nobody a parent and all
// three nodes remain roots.
TEST(BehaviorTreeBuilder, RootsAreCountedBeforeAnythingIsBuilt) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"nodes": []})", "the tree has no root (every node has a parent)"},
        {R"({"nodes": [{"id": 1}, {"id": 2}]})", "the tree has 2 roots; connect them under one"},
        {R"({"nodes": [{"id": 1}, {"id": 2}, {"id": 3}], "links": [{"from": 1, "to": 4}]})",
         "the tree has 3 roots; connect them under one"},
    };
    for (const Case& c : cases) {
        const Built built = BuildFrom(json::parse(c.text));
        EXPECT_EQ(built.tree->root, nullptr) << c.text;
        EXPECT_EQ(built.error, c.error) << c.text;
    }
}

// Sibling order is behavior, not just layout: a Sequence ticks its children in this order.
TEST(BehaviorTreeBuilder, ChildrenAreOrderedByTheirX) {
    const Built built = BuildFrom(Fixture("xsort.nyrabt"));
    EXPECT_EQ(built.error, "");
    EXPECT_EQ(built.shape, "Sequence(Wait3,Wait2)");
}

// A root is a node without a parent. A cycle that includes the would-be root gives it one, so none
// is left. A back edge further down still leaves a root, and only that link is dropped.
TEST(BehaviorTreeBuilder, CyclesThroughTheRootLeaveNoRootAndBackEdgesAreDropped) {
    const Built cycle = BuildFrom(Fixture("cycle_through_root.nyrabt"));
    EXPECT_EQ(cycle.tree->root, nullptr);
    EXPECT_EQ(cycle.error, "the tree has no root (every node has a parent)");

    const Built back = BuildFrom(Fixture("back_edge.nyrabt"));
    EXPECT_EQ(back.error, "");
    EXPECT_EQ(back.shape, "Sequence(Selector(Wait3))");
}

// Nodes without an id all share the same one, so a later node replaces the earlier ones and a
// single root remains.
TEST(BehaviorTreeBuilder, NodesWithoutIdCollapseIntoTheLastOne) {
    const Built built = BuildFrom(Fixture("idless.nyrabt"));
    EXPECT_EQ(built.error, "");
    EXPECT_EQ(built.shape, "Wait4");
}

TEST(BehaviorTreeBuilder, AnUnknownTypeIsPrunedWithItsChildren) {
    const Built built = BuildFrom(Fixture("pruned.nyrabt"));
    EXPECT_EQ(built.error, "");
    EXPECT_EQ(built.shape, "Sequence(Wait2)");

    // The only node counts as one root, so the root check passes, and then its type yields
    // nothing. Callers have to look at root as well as the error.
    const Built unknownRoot = BuildFrom(json::parse(R"({"nodes": [{"id": 1, "btType": 99}]})"));
    EXPECT_EQ(unknownRoot.tree->root, nullptr);
    EXPECT_EQ(unknownRoot.error, "") << "a root outside the table fails silently";
}

TEST(BehaviorTreeBuilder, SharedChildrenAreSeparateCopies) {
    // 1 -> {2, 3}, 2 -> 4, 3 -> 4: node 4 is built twice, each copy with its own Wait.
    const Built built = BuildFrom(json::parse(R"({"nodes": [
        {"id": 1, "btType": 2, "params": {"successThreshold": 2}}, {"id": 2, "btType": 1, "pos": [0]},
        {"id": 3, "btType": 1, "pos": [1]}, {"id": 4, "btType": 5, "params": {"waitDuration": 1}}],
        "links": [{"from": 1, "to": 2}, {"from": 1, "to": 3}, {"from": 2, "to": 4}, {"from": 3, "to": 4},
                  {"from": 3, "to": 4}]})"));
    ASSERT_NE(built.tree->root, nullptr);
    // The link from 3 to 4 is listed twice, and each link adds a child, hence two Waits in the
    // second Sequence.
    EXPECT_EQ(built.shape, "Parallel(Sequence(Wait1),Sequence(Wait1,Wait1))");
    auto& first = dynamic_cast<WaitNode&>(*built.tree->root->children[0]->children[0]);
    auto& second = dynamic_cast<WaitNode&>(*built.tree->root->children[1]->children[0]);
    EXPECT_NE(&first, &second);
    BTContext context;
    context.dt = 0.5f;
    // Only the first copy is ticked; a shared node would show 0.5 through both references.
    first.Tick(context);
    EXPECT_EQ(first.elapsed, 0.5f);
    EXPECT_EQ(second.elapsed, 0.0f);
}

// Shared children are copied for each link, so size can double per level: in a chain where each
// node links twice to the next, 20 levels of links already need 2^20 = 1,048,576 copies of the
// last node.
TEST(BehaviorTreeBuilder, ASmallFileThatMultipliesIntoAHugeTreeFails) {
    const Built built = BuildFrom(Fixture("doubling.nyrabt"));
    EXPECT_EQ(built.tree->root, nullptr);
    EXPECT_EQ(built.error, "too many nodes");
}

TEST(BehaviorTreeBuilder, AnAbsurdlyDeepChainFailsInsteadOfExhaustingTheStack) {
    auto chain = [](uint32_t length) {
        json file = {{"nodes", json::array()}, {"links", json::array()}};
        for (uint32_t i = 0; i < length; ++i) {
            // Every node but the last is an Inverter (3) and the last is a Wait (5). A length of 3
            // gives Inverter, Inverter, Wait.
            file["nodes"].push_back({{"id", i}, {"btType", i + 1 < length ? 3 : 5}});
            if (i) file["links"].push_back({{"from", i - 1}, {"to", i}});
        }
        return file;
    };
    const Built deepest = BuildFrom(chain(kMaxBehaviorTreeDepth));
    EXPECT_EQ(deepest.error, "");
    ASSERT_NE(deepest.tree->root, nullptr);
    BTContext context;
    // A step of 2 exceeds the Wait's default duration of 1, so it succeeds in the first tick. An
    // odd number of inverters, 1023, turns that into Failure.
    context.dt = 2.0f;
    EXPECT_EQ(deepest.tree->root->Tick(context), BTStatus::Failure) << "1023 inverters over a finished Wait";

    // One node more than the limit is enough to be refused, which pins the boundary from both
    // sides.
    const Built tooDeep = BuildFrom(chain(kMaxBehaviorTreeDepth + 1));
    EXPECT_EQ(tooDeep.tree->root, nullptr);
    EXPECT_EQ(tooDeep.error, "too deep");
    // The file itself is flat, so its length costs no nesting in the JSON; the builder has to give
    // up on depth before its own recursion runs out of stack.
    const Built veryDeep = BuildFrom(chain(200'000));
    EXPECT_EQ(veryDeep.error, "too deep");
}

// A refused file says what is wrong where: the node or link, the key and its value.
TEST(BehaviorTreeBuilder, WronglyTypedFilesAreRefusedWithoutThrowing) {
    const std::string no = "not a behavior tree file";
    // Ranges are checked as well as types: 3e9 is above 2^31 - 1 = 2,147,483,647, and 1e39 is
    // above the largest float, about 3.4e38. Nodes and links are numbered by their position from
    // 0, not by id, so the node with id 1 in second place is also node 1.
    const struct {
        const char* text;
        std::string error;
    } cases[] = {
        {"[]", no},
        {"5", no},
        {R"({"links": []})", no},
        {R"({"nodes": {}})", no},
        {R"({"nodes": [5]})", no + ": node 0 is not an object"},
        {R"({"nodes": [{"id": "one"}]})", no + R"(: node 0: "id" is "one", not a whole number in the 64-bit range)"},
        {R"({"nodes": [{"id": 1e30}]})", no + R"(: node 0: "id" is 1e+30, not a whole number in the 64-bit range)"},
        {R"({"nodes": [{"id": 1, "pos": ["left"]}]})", no + R"(: node 0: "pos[0]" is "left", not a number in the float range)"},
        {R"({"nodes": [{"id": 1, "pos": [1e300]}]})", no + R"(: node 0: "pos[0]" is 1e+300, not a number in the float range)"},
        {R"({"nodes": [{"id": 1, "btType": "Wait"}]})", no + R"(: node 0: "btType" is "Wait", not a number)"},
        {R"({"nodes": [{"id": 1, "params": []}]})", no + R"(: node 0: "params" is [], not an object)"},
        {R"({"nodes": [{"id": 1, "btType": 4, "params": {"repeatCount": "3"}}]})",
         no + R"(: node 0: "params.repeatCount" is "3", not a whole number in the 32-bit range)"},
        {R"({"nodes": [{"id": 1, "btType": 4, "params": {"repeatCount": 3e9}}]})",
         no + R"(: node 0: "params.repeatCount" is 3000000000.0, not a whole number in the 32-bit range)"},
        {R"({"nodes": [{"id": 1, "btType": 5, "params": {"waitDuration": true}}]})",
         no + R"(: node 0: "params.waitDuration" is true, not a number in the float range)"},
        {R"({"nodes": [{"id": 0, "btType": 1}, {"id": 1, "btType": 5, "params": {"waitDuration": 1e39}}]})",
         no + R"(: node 1: "params.waitDuration" is 1e+39, not a number in the float range)"},
        {R"({"nodes": [{"id": 1, "btType": 7, "params": {"blackboardValue": 5}}]})",
         no + R"(: node 0: "params.blackboardValue" is 5, not a string)"},
        {R"({"nodes": [{"id": 1, "btType": 9, "params": {"customTaskName": 9}}]})",
         no + R"(: node 0: "params.customTaskName" is 9, not a string)"},
        {R"({"nodes": [{"id": 1, "btType": 10, "params": {"speed": "fast"}}]})",
         no + R"(: node 0: "params.speed" is "fast", not a number in the float range)"},
        {R"({"nodes": [{"id": 1}], "links": [3]})", no + ": link 0 is not an object"},
        {R"({"nodes": [{"id": 1}], "links": [{"from": "1", "to": 2}]})", no + R"(: link 0: "from" is "1", not a node id)"},
    };
    // Each file is valid JSON, so parse succeeds and the refusal comes from the builder.
    for (const auto& c : cases) {
        const Built built = BuildFrom(json::parse(c.text));
        EXPECT_EQ(built.tree->root, nullptr) << c.text;
        EXPECT_EQ(built.error, c.error) << c.text;
    }
    // Keys the node's type does not read are not its business; "pos" that is not an array
    // and "links" that is not an array are ignored; numbers are cut to their integer part.
    const Built lenient = BuildFrom(json::parse(
        R"({"nodes": [{"id": 1.9, "pos": "left", "btType": 5.2, "params": {"speed": "fast", "waitDuration": 2}}],
            "links": "none"})"));
    EXPECT_EQ(lenient.error, "");
    // btType 5.2 is cut to 5, a Wait, which reads waitDuration but not speed, so the text in speed
    // does no harm.
    EXPECT_EQ(lenient.shape, "Wait2");
    // Both ids become the same 64-bit value, so the second node replaces the first. What remains
    // is one Wait with its default duration of 1.
    const Built negativeId =
        BuildFrom(json::parse(R"({"nodes": [{"id": -1, "btType": 1}, {"id": 18446744073709551615, "btType": 5}]})"));
    EXPECT_EQ(negativeId.error, "");
    EXPECT_EQ(negativeId.shape, "Wait1") << "-1 read as unsigned names the same node as 2^64 - 1";
}

TEST(BehaviorTreeBuilder, AFileWithoutErrorLeavesTheErrorEmpty) {
    // The old text must be gone after a successful build, so callers can reuse one string.
    std::string error = "stale";
    const auto tree = BuildBehaviorTree(Fixture("xsort.nyrabt"), &error);
    EXPECT_NE(tree->root, nullptr);
    EXPECT_EQ(error, "");
    // The file is refused here, so the builder has an error to report but nowhere to put it, and
    // still returns a tree object.
    EXPECT_NE(BuildBehaviorTree(json::parse("[]"), nullptr), nullptr) << "the error text is optional";
}

} // namespace
} // namespace nyra::ai
