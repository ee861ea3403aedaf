// The submission planner behind r.async: passes with a queue and dependencies become batches
// of consecutive same-queue passes in dependency order, with one semaphore edge per pair of
// batches on different queues that a dependency crosses. Pure CPU work; any thread.
#pragma once

#include <cstdint>
#include <vector>

namespace nyra::rhi {

enum : uint8_t { kPlanQueueGraphics = 0, kPlanQueueAsyncCompute = 1 };

struct PlanPass {
    uint32_t id = 0;
    uint8_t kind = 0; // a label; the planner never reads it
    uint8_t queue = kPlanQueueGraphics;
    std::vector<uint32_t> dependencies;
};

struct PlanBatch {
    uint8_t queue = kPlanQueueGraphics;
    std::vector<uint32_t> passes; // ids in execution order
};

struct SemaphoreEdge {
    uint32_t signalBatch = 0;
    uint32_t waitBatch = 0;
};

struct SubmissionPlan {
    std::vector<PlanBatch> batches;
    std::vector<SemaphoreEdge> edges;
};

class SubmissionPlanner {
public:
    // Adds a pass and returns its id (0, 1, ... in order of addition).
    uint32_t AddPass(uint8_t kind, uint8_t queue, std::vector<uint32_t> dependencies);
    // The plan; empty when a dependency names no pass or the dependencies form a cycle.
    SubmissionPlan Build() const;
    std::vector<PlanPass>& Passes() { return passes; }

private:
    std::vector<PlanPass> passes;
};

// The eight-pass plan r.async reports: graphics 0, 1; async compute 2, 3, 4 after 0;
// graphics 5 after 1-4, then 6 and 7.
SubmissionPlanner BuiltInSubmissionPlanner();

} // namespace nyra::rhi
