/*
 * Runs the event chains of a visual script graph on an explicit stack of small frames instead of
 * native recursion, which lets a chain stop at a breakpoint and go on later. Dispatch and
 * DispatchInput choose the event nodes, StartChains queues them, and Run works the stack down,
 * through the compiled program when there is one and by node lookup otherwise. Values are pulled
 * the other way, from a node's inputs back through EvaluateOutput, which does recurse and so has
 * its own depth and read limits.
 */
#include "scripting/VisualScriptExecutor.h"

#include <algorithm>

#include "core/Log.h"
#include "scripting/VisualScriptProgram.h"

namespace nyra::editor {

// Kinds with no single number to give, vectors and strings among them, read as 0.
float VisualScriptToFloat(const VisualScriptValue& value) {
    switch (value.kind) {
    case VisualScriptValue::Kind::Float: return value.f;
    case VisualScriptValue::Kind::Bool: return value.b ? 1.0f : 0.0f;
    default: return 0.0f;
    }
}

bool VisualScriptToBool(const VisualScriptValue& value) {
    switch (value.kind) {
    case VisualScriptValue::Kind::Bool: return value.b;
    case VisualScriptValue::Kind::Float: return value.f != 0.0f; // NaN is not 0: true
    default: return false;
    }
}

// A float fills all three components, so 2 becomes (2, 2, 2); a bool is not widened and gives
// zero.
glm::vec3 VisualScriptToVec3(const VisualScriptValue& value) {
    switch (value.kind) {
    case VisualScriptValue::Kind::Vec3: return value.v;
    case VisualScriptValue::Kind::Float: return glm::vec3(value.f);
    default: return glm::vec3(0.0f);
    }
}

void VisualScriptExecutor::StartChains(std::span<const int32_t> events, core::World& world, EntityID who,
                                       float stepDt, const VisualScriptGraph& graph) {
    // Discards whatever an earlier run left behind, which is why the callers must not get here
    // while a chain is paused.
    stack.clear();
    // The first event node in node order goes on top and runs first.
    for (auto it = events.rbegin(); it != events.rend(); ++it) stack.push_back({0, *it, 0, 0, 0});
    entity = who;
    dt = stepDt;
    Run(graph, world);
}

void VisualScriptExecutor::Dispatch(const VisualScriptGraph& graph, uint8_t kind, core::World& world, EntityID who,
                                    float stepDt, EntityID other) {
    // A paused chain still has its frames on the stack, and starting another would wipe them.
    if (paused) return;
    eventDt = stepDt;
    otherEntity = other;
    if (kind <= kEventTrigger) {
        StartChains(graph.EventNodes(kind), world, who, stepDt, graph);
        return;
    }
    // For the remaining kinds the matching nodes are collected by a scan over the whole graph, in
    // node order.
    std::vector<int32_t> events;
    for (const VisualScriptNode& node : graph.Nodes())
        if (graph.NodeType(node.id) == kind) events.push_back(node.id);
    StartChains(events, world, who, stepDt, graph);
}

void VisualScriptExecutor::DispatchInput(const VisualScriptGraph& graph, core::World& world, EntityID who, float stepDt,
                                         const std::function<bool(const std::string&)>& actionActive) {
    if (!actionActive) return;
    eventDt = stepDt;
    otherEntity = kNullEntity;
    std::vector<int32_t> events;
    for (const int32_t node : graph.EventNodes(static_cast<uint8_t>(VisualScriptNodeType::OnInput))) {
        const VisualScriptValue* action = graph.Constant(node);
        // An input node without a non-empty action name can never fire.
        if (!action || action->kind != VisualScriptValue::Kind::String || action->s.empty()) continue;
        if (actionActive(action->s)) events.push_back(node);
    }
    // Tested only after the actions were asked about, so the callback is called for the same nodes
    // whether or not a chain is paused.
    if (paused) return;
    StartChains(events, world, who, stepDt, graph);
}

// Frame kinds: 0 starts an event node and 1 runs a linked node, 2 expands an output pin into its
// targets, 3 is a counting loop with a as the index and b as its end, and 4 goes through a node's
// outputs with a as the next one. Work is last in, first out, so what must run first is pushed
// last.
void VisualScriptExecutor::Run(const VisualScriptGraph& graph, core::World& world) {
    const VisualScriptProgram* program = compiled ? graph.Program() : nullptr;
    if (program) BindSlots(*program);
    m_World = &world;
    // Node ids are positions + 1 in a compiled graph (Compile refuses others).
    const auto position = [&](int32_t node) {
        // Id 1 maps to position 0; ids below 1 or past the last op give -1. Called only when
        // program is set.
        return node >= 1 && static_cast<size_t>(node) <= program->ops.size() ? node - 1 : -1;
    };
    while (m_HasNext || !stack.empty()) {
        VisualScriptFrame frame;
        // A frame waiting in m_Next goes ahead of the stack, as if it had been pushed on top.
        if (m_HasNext) {
            frame = m_Next;
            m_HasNext = false;
        } else {
            frame = stack.back();
            stack.pop_back();
        }
        switch (frame.kind) {
        case 2: {
            // Targets run in link order, each chain to its end before the next: the first goes on top.
            const std::span<const int32_t> targets = graph.OutputTargets(frame.node, frame.pin);
            for (auto it = targets.rbegin(); it != targets.rend(); ++it) stack.push_back({1, *it, 0, 0, 0});
            break;
        }
        case 3: {
            if (program) {
                const int32_t at = position(frame.node);
                if (at < 0) break;
                // With a = 0 and b = 2 the body runs for 0 and 1, and the frame with a = 2 follows
                // output 1 instead. A spent budget ends the loop the same way, though the nodes
                // behind output 1 are then dropped as well.
                if (frame.a < frame.b && chainRunCount < kChainBudget) {
                    SlotEntry(*program, program->indexSlot) = VisualScriptValue::Float(static_cast<float>(frame.a));
                    // The next round is pushed before the body is followed, so it lies underneath
                    // and waits until the body's whole chain has finished.
                    stack.push_back({3, frame.node, 0, frame.a + 1, frame.b});
                    FollowCompiled(*program, at, 0);
                } else {
                    FollowCompiled(*program, at, 1);
                }
                break;
            }
            const VisualScriptNode* node = graph.FindNode(frame.node);
            if (!node) break;
            if (frame.a < frame.b && chainRunCount < kChainBudget) {
                SetVariable("Index", VisualScriptValue::Float(static_cast<float>(frame.a)));
                stack.push_back({3, frame.node, 0, frame.a + 1, frame.b});
                FollowOutput(*node, 0);
            } else {
                FollowOutput(*node, 1);
            }
            break;
        }
        case 4: {
            if (program) {
                const int32_t at = position(frame.node);
                if (at < 0 || frame.a < 0 || frame.a >= program->ops[static_cast<size_t>(at)].outputCount) break;
                // Three outputs are followed with a = 0, 1 and 2; the frame with a = 3 fails the
                // check above and ends the sequence.
                stack.push_back({4, frame.node, 0, frame.a + 1, 0});
                FollowCompiled(*program, at, static_cast<size_t>(frame.a));
                break;
            }
            const VisualScriptNode* node = graph.FindNode(frame.node);
            if (!node || frame.a < 0 || static_cast<size_t>(frame.a) >= node->outputs.size()) break;
            stack.push_back({4, frame.node, 0, frame.a + 1, 0});
            FollowOutput(*node, static_cast<size_t>(frame.a));
            break;
        }
        case 0:
        case 1: {
            // A pending step stops at the very next node, breakpoint or not. The frame goes back
            // on the stack so this node is the first to run on continuing, and resume lets it
            // through once without stopping here again.
            if (breakpoint && !resume && (step || breakpoint(frame.node))) {
                stack.push_back(frame);
                paused = 1;
                step = 0;
                pausedNode = frame.node;
                m_World = nullptr;
                return;
            }
            resume = 0;
            // Each event node starts with a fresh budget, shared by everything its chain reaches,
            // including loop bodies. The test below compares before counting, so exactly
            // kChainBudget nodes may run.
            if (frame.kind == 0) chainRunCount = 0;
            // Drops whatever the chain still has queued once its budget is spent, so a graph
            // that fans out without end still finishes its step.
            if (chainRunCount++ >= kChainBudget) break;
            if (program) {
                const int32_t at = position(frame.node);
                if (at >= 0) RunCompiled(*program, graph, at, world);
                break;
            }
            const VisualScriptNode* node = graph.FindNode(frame.node);
            if (!node) break;
            RunNode(graph, *node, world);
            break;
        }
        default: break;
        }
    }
    m_World = nullptr;
}

VisualScriptValue VisualScriptExecutor::EvaluateInput(const VisualScriptGraph& graph, int32_t nodeId, size_t index,
                                                      core::World& world, EntityID who) {
    const int32_t source = graph.InputSource(nodeId, index);
    // A source of 0 means nothing is linked to this input.
    if (source == 0) return VisualScriptValue::Float(0.0f);
    return EvaluateOutput(graph, source, world, who);
}

VisualScriptValue VisualScriptExecutor::EvaluateOutput(const VisualScriptGraph& graph, int32_t nodeId,
                                                       core::World& world, EntityID who) {
    const VisualScriptNode* node = graph.FindNode(nodeId);
    if (!node) return VisualScriptValue::Float(0.0f);
    // The one recursive path: a long chain of value links would otherwise overflow the native
    // stack before any budget is reached.
    if (m_Depth >= maxValueDepth) {
        if (!m_DepthWarned) {
            m_DepthWarned = true;
            LogScripting.Warn("ScriptGraph: value chain deeper than {} nodes at node {} reads as 0", maxValueDepth, nodeId);
        }
        return VisualScriptValue::Float(0.0f);
    }
    // NOTE: shared inputs make the work of one read grow as 2^depth, within the depth limit.
    if (m_Depth == 0) m_ValueReads = 0;
    // The count restarts only at depth 0, so the budget covers one outermost read with everything
    // nested in it, not each node separately.
    if (++m_ValueReads > kValueReadBudget) {
        if (!m_ReadsWarned) {
            m_ReadsWarned = true;
            LogScripting.Warn("ScriptGraph: one read needs more than {} value nodes at node {}; the rest read as 0",
                              kValueReadBudget, nodeId);
        }
        return VisualScriptValue::Float(0.0f);
    }
    ++m_Depth;
    // EvaluateNode may come back here for the node's own inputs. The counter around the call
    // therefore measures how deeply the reads are nested, not how many there were.
    VisualScriptValue value = EvaluateNode(graph, *node, world, who);
    --m_Depth;
    return value;
}

void VisualScriptExecutor::FollowOutput(const VisualScriptNode& node, size_t index) {
    // Queues the pin rather than its targets, which Run looks up when the frame is popped. An id
    // of 0 marks an output that has no pin to follow.
    if (index < node.outputs.size() && node.outputs[index].id != 0) stack.push_back({2, node.id, node.outputs[index].id, 0, 0});
}

void VisualScriptExecutor::SetVariable(const std::string& name, VisualScriptValue value) { variables[name] = std::move(value); }

} // namespace nyra::editor
