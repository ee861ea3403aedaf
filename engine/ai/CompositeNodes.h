// The composite, decorator and Wait nodes of a behaviour tree.
//
//   Selector  ticks children in order until one does not fail (no children: Failure).
//   Sequence  ticks children in order until one does not succeed (no children: Success).
//   Parallel  ticks every child each tick; Success once successThreshold children succeeded
//             in that tick, else Failure once failureThreshold failed, else Running.
//   Inverter  swaps the first child's Success and Failure (no children: Failure).
//   Repeater  runs the first child to Success repeatCount times (no children: Failure), at
//             most kMaxRepeatsPerTick times per tick across the tree, then Running.
//   Wait      Running until waitDuration seconds of dt have passed, then Success.
//
// A composite or decorator whose child answered Running resumes that child on the next tick.
#pragma once

#include <cstdint>

#include "ai/BehaviorTreeNode.h"

namespace nyra::ai {

class SelectorNode final : public BehaviorTreeNode {
public:
    SelectorNode() : BehaviorTreeNode("Selector") {}
    BTStatus Tick(BTContext& context) override;
    void Reset() override;
    uint8_t Category() const override { return 0; }

    uint32_t current = 0;  // the child to tick next
};

class SequenceNode final : public BehaviorTreeNode {
public:
    SequenceNode() : BehaviorTreeNode("Sequence") {}
    BTStatus Tick(BTContext& context) override;
    void Reset() override;
    uint8_t Category() const override { return 1; }

    uint32_t current = 0;
};

class ParallelNode final : public BehaviorTreeNode {
public:
    ParallelNode(uint32_t success = 1, uint32_t failure = 1)
        : BehaviorTreeNode("Parallel"), successThreshold(success), failureThreshold(failure) {}
    BTStatus Tick(BTContext& context) override;
    uint8_t Category() const override { return 2; }

    uint32_t successThreshold = 1;
    uint32_t failureThreshold = 1;
};

class InverterNode final : public BehaviorTreeNode {
public:
    InverterNode() : BehaviorTreeNode("Inverter") {}
    BTStatus Tick(BTContext& context) override;
    uint8_t Category() const override { return 4; }
};

class RepeaterNode final : public BehaviorTreeNode {
public:
    explicit RepeaterNode(uint32_t repeats = 1) : BehaviorTreeNode("Repeater"), repeatCount(repeats) {}
    BTStatus Tick(BTContext& context) override;
    void Reset() override;
    uint8_t Category() const override { return 4; }

    uint32_t repeatCount = 1;
    uint32_t count = 0;  // repetitions done
};

class WaitNode final : public BehaviorTreeNode {
public:
    explicit WaitNode(float seconds = 1.0f) : BehaviorTreeNode("Wait"), waitDuration(seconds) {}
    BTStatus Tick(BTContext& context) override;
    void Reset() override;
    uint8_t Category() const override { return 3; }

    float waitDuration = 1.0f;
    float elapsed = 0.0f;
};

} // namespace nyra::ai
