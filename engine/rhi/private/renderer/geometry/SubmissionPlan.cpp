/*
 * Turns a list of passes with dependencies into queue batches and the semaphore edges between
 * them. AddPass fills the list; Build leaves it unchanged and sorts by dependency, groups
 * neighbours on one queue, then derives edges from dependencies that cross batches.
 */
#include "rhi/private/renderer/geometry/SubmissionPlan.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <utility>

namespace nyra::rhi {

uint32_t SubmissionPlanner::AddPass(uint8_t kind, uint8_t queue, std::vector<uint32_t> dependencies) {
    const uint32_t id = static_cast<uint32_t>(passes.size());
    passes.push_back({id, kind, queue, std::move(dependencies)});
    return id;
}

SubmissionPlan SubmissionPlanner::Build() const {
    SubmissionPlan plan;
    std::unordered_map<uint32_t, size_t> position;
    // Passes are looked up by id rather than index, because Passes() lets a caller edit or reorder
    // the list.
    for (size_t i = 0; i < passes.size(); ++i) position[passes[i].id] = i;
    for (const PlanPass& p : passes)
        for (uint32_t d : p.dependencies)
            if (!position.count(d)) return plan;

    // Kahn's order, always taking the lowest ready id.
    std::vector<uint32_t> inDegree(passes.size());
    std::vector<std::vector<size_t>> dependents(passes.size());
    for (size_t i = 0; i < passes.size(); ++i) {
        // A dependency named twice is counted twice here and listed twice below, so the count
        // still reaches zero.
        inDegree[i] = static_cast<uint32_t>(passes[i].dependencies.size());
        for (uint32_t d : passes[i].dependencies) dependents[position[d]].push_back(i);
    }
    std::vector<size_t> ready, order;
    for (size_t i = 0; i < passes.size(); ++i)
        if (inDegree[i] == 0) ready.push_back(i);
    while (!ready.empty()) {
        // Sorting before each pick makes the order depend on the ids, not on when passes became
        // ready.
        std::sort(ready.begin(), ready.end(), [&](size_t a, size_t b) { return passes[a].id < passes[b].id; });
        const size_t next = ready.front();
        ready.erase(ready.begin());
        order.push_back(next);
        for (size_t dep : dependents[next])
            if (--inDegree[dep] == 0) ready.push_back(dep);
    }
    // Passes on a cycle never reach zero, so a short order reveals it; no batch has been added
    // yet.
    if (order.size() != passes.size()) return plan;

    std::vector<uint32_t> batchOf(passes.size());
    for (size_t k = 0; k < order.size(); ++k) {
        const PlanPass& p = passes[order[k]];
        // A batch ends when the queue changes. The built-in plan gives {0, 1}, {2, 3, 4} and {5,
        // 6, 7}.
        if (plan.batches.empty() || plan.batches.back().queue != p.queue) plan.batches.push_back({p.queue, {}});
        plan.batches.back().passes.push_back(p.id);
        batchOf[order[k]] = static_cast<uint32_t>(plan.batches.size() - 1);
    }
    std::set<std::pair<uint32_t, uint32_t>> seen;
    for (size_t i = 0; i < passes.size(); ++i) {
        for (uint32_t d : passes[i].dependencies) {
            const uint32_t from = batchOf[position[d]], to = batchOf[i];
            // Batches on one queue get no edge. In the built-in plan pass 5 needs pass 1 without
            // one, leaving the edges 0 to 1 and 1 to 2.
            if (from == to || plan.batches[from].queue == plan.batches[to].queue) continue;
            if (seen.insert({from, to}).second) plan.edges.push_back({from, to});
        }
    }
    return plan;
}

// Dependencies name ids, which follow the order of these calls, so inserting a pass shifts the
// numbers after it. The kind is separate: id 5 has kind 6.
SubmissionPlanner BuiltInSubmissionPlanner() {
    SubmissionPlanner planner;
    planner.AddPass(0, kPlanQueueGraphics, {});
    planner.AddPass(1, kPlanQueueGraphics, {0});
    planner.AddPass(2, kPlanQueueAsyncCompute, {0});
    planner.AddPass(3, kPlanQueueAsyncCompute, {0});
    planner.AddPass(4, kPlanQueueAsyncCompute, {0});
    planner.AddPass(6, kPlanQueueGraphics, {1, 2, 3, 4});
    planner.AddPass(7, kPlanQueueGraphics, {5});
    planner.AddPass(8, kPlanQueueGraphics, {6});
    return planner;
}

} // namespace nyra::rhi
