// Builds visual-script graphs in code for the executor, node and runtime tests.
#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "scripting/VisualScriptGraph.h"

namespace nyra::editor::test {

class GraphBuilder {
public:
    VisualScriptGraph graph;

    int32_t Node(VisualScriptNodeType type) { return graph.AddTypedNode(static_cast<uint8_t>(type), 0.0f, 0.0f); }
    int32_t Value(VisualScriptNodeType type, VisualScriptValue value) {
        const int32_t id = Node(type);
        graph.SetConstant(id, std::move(value));
        return id;
    }
    int32_t Text(const std::string& text) { return Value(VisualScriptNodeType::String, VisualScriptValue::String(text)); }
    int32_t Number(float f) { return Value(VisualScriptNodeType::Float, VisualScriptValue::Float(f)); }
    int32_t Variable(VisualScriptNodeType type, const std::string& name) {
        const int32_t id = Node(type);
        graph.SetVariableName(id, name);
        return id;
    }
    // Output `out` of `from` into input `in` of `to`; fails the test when refused.
    void Link(int32_t from, size_t out, int32_t to, size_t in) {
        const VisualScriptNode* a = graph.FindNode(from);
        const VisualScriptNode* b = graph.FindNode(to);
        ASSERT_TRUE(a && b && out < a->outputs.size() && in < b->inputs.size());
        ASSERT_TRUE(graph.Connect(from, a->outputs[out].id, to, b->inputs[in].id)) << from << "->" << to;
    }
    // `levels` "Add" nodes after `first`, each reading the one before on its first input and,
    // when `shared`, on its second too; the last one.
    int32_t Adds(int32_t first, int levels, bool shared) {
        int32_t previous = first;
        for (int i = 0; i < levels; ++i) {
            const int32_t add = Node(VisualScriptNodeType::Add);
            Link(previous, 0, add, 0);
            if (shared) Link(previous, 0, add, 1);
            previous = add;
        }
        return previous;
    }
    // A "Print Log" of `message` (a node id, or 0 for none) after `previous`'s output `out`.
    int32_t Print(int32_t previous, size_t out, int32_t message) {
        const int32_t id = Node(VisualScriptNodeType::PrintLog);
        Link(previous, out, id, 0);
        if (message) Link(message, 0, id, 1);
        return id;
    }
};

} // namespace nyra::editor::test
