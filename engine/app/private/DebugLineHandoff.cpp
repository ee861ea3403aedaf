#include "app/DebugLineHandoff.h"

#include <vector>

#include "app/GameModule.h"
#include "rhi/Renderer.h"

namespace nyra::app {

void HandDebugLinesToRenderer(GameModule* module, rhi::Renderer& renderer) {
    if (!module) return;
    // Reused from frame to frame: a module appends about a hundred lines every frame.
    static thread_local std::vector<DebugLine> lines;
    lines.clear();
    module->CollectDebugLines(lines);
    if (lines.empty()) return;
    std::vector<rhi::LineSegment> segments;
    segments.reserve(lines.size());
    for (const DebugLine& line : lines) {
        rhi::LineSegment segment;
        segment.a = glm::vec3(line.from[0], line.from[1], line.from[2]);
        segment.b = glm::vec3(line.to[0], line.to[1], line.to[2]);
        segment.color = glm::vec4(line.color[0], line.color[1], line.color[2], line.color[3]);
        segments.push_back(segment);
    }
    renderer.debugLines = std::move(segments);
}

} // namespace nyra::app
