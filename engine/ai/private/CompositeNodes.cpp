/*
 * Ticks child nodes and combines their statuses into one, and provides a timed wait. Selector,
 * sequence, repeater and wait nodes keep their progress between ticks, so a Running answer resumes
 * where it stopped. They clear it on finishing, and Reset clears it for a run abandoned midway.
 */
#include "ai/CompositeNodes.h"

namespace nyra::ai {

// Children before current are not tried again while a later one is Running. With no children it
// fails.
BTStatus SelectorNode::Tick(BTContext& context) {
    while (current < children.size()) {
        switch (children[current]->Tick(context)) {
        case BTStatus::Success: current = 0; return BTStatus::Success;
        case BTStatus::Running: return BTStatus::Running;
        case BTStatus::Failure: ++current; break;
        }
    }
    current = 0;
    return BTStatus::Failure;
}

void SelectorNode::Reset() {
    current = 0;
    BehaviorTreeNode::Reset();
}

BTStatus SequenceNode::Tick(BTContext& context) {
    while (current < children.size()) {
        switch (children[current]->Tick(context)) {
        case BTStatus::Failure: current = 0; return BTStatus::Failure;
        case BTStatus::Running: return BTStatus::Running;
        case BTStatus::Success: ++current; break;
        }
    }
    // Also reached with no children, so an empty sequence succeeds.
    current = 0;
    return BTStatus::Success;
}

void SequenceNode::Reset() {
    current = 0;
    BehaviorTreeNode::Reset();
}

BTStatus ParallelNode::Tick(BTContext& context) {
    uint32_t successes = 0;
    uint32_t failures = 0;
    // Every child, every tick: the node keeps no record of who finished.
    for (const auto& child : children) {
        const BTStatus status = child->Tick(context);
        if (status == BTStatus::Success) ++successes;
        if (status == BTStatus::Failure) ++failures;
    }
    // Success is tested first, so one success outweighs a failure in the same tick.
    if (successes >= successThreshold) return BTStatus::Success;
    if (failures >= failureThreshold) return BTStatus::Failure;
    // With three children and both thresholds at 2, one success, one failure and one Running end
    // here.
    return BTStatus::Running;
}

BTStatus InverterNode::Tick(BTContext& context) {
    if (children.empty()) return BTStatus::Failure;
    switch (children.front()->Tick(context)) {
    case BTStatus::Success: return BTStatus::Failure;
    case BTStatus::Failure: return BTStatus::Success;
    case BTStatus::Running: break;
    }
    return BTStatus::Running;
}

BTStatus RepeaterNode::Tick(BTContext& context) {
    if (children.empty()) return BTStatus::Failure;
    // With repeatCount 3 and repeatsLeft 2, two successful passes leave count at 2 and the tick
    // answers Running; a later tick resumes there. A repeatCount of 0 succeeds without ticking the
    // child.
    while (count < repeatCount) {
        // A count of -1 in a file is four billion repetitions: the tick's share of them runs
        // now and the rest in later ticks.
        if (context.repeatsLeft == 0) return BTStatus::Running;
        switch (children.front()->Tick(context)) {
        case BTStatus::Failure: count = 0; return BTStatus::Failure;
        case BTStatus::Running: return BTStatus::Running;
        case BTStatus::Success:
            ++count;
            --context.repeatsLeft;
            break;
        }
    }
    count = 0;
    return BTStatus::Success;
}

void RepeaterNode::Reset() {
    count = 0;
    BehaviorTreeNode::Reset();
}

BTStatus WaitNode::Tick(BTContext& context) {
    elapsed += context.dt;
    if (elapsed >= waitDuration) {
        // The overshoot is dropped: a wait of 1.0 at dt 0.4 ends on the third tick, at 1.2, and
        // the next starts from zero.
        elapsed = 0.0f;
        return BTStatus::Success;
    }
    return BTStatus::Running;
}

void WaitNode::Reset() {
    elapsed = 0.0f;
    BehaviorTreeNode::Reset();
}

} // namespace nyra::ai
