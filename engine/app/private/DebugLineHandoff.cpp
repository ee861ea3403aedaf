/*
 * Gathers one frame's debug lines and hands them to the renderer as segments. The game module
 * appends first, then cloth grids and ropes add theirs to the same list, which is converted and
 * moved into the renderer in one assignment.
 */
#include "app/DebugLineHandoff.h"

#include <vector>

#include "rhi/ClothManager.h"
#include "rhi/Renderer.h"
#include "rhi/RopeManager.h"

namespace nyra::app {

namespace {

DebugLine Line(const glm::vec3& from, const glm::vec3& to, const float (&color)[4]) {
    return DebugLine{{from.x, from.y, from.z}, {to.x, to.y, to.z}, {color[0], color[1], color[2], color[3]}};
}

} // namespace

// Only appends, so lines already in out stay; a null manager adds nothing.
void AppendClothAndRopeLines(const rhi::ClothManager* cloth, const rhi::RopeManager* ropes, std::vector<DebugLine>& out) {
    if (cloth) {
        for (const rhi::Cloth& sheet : cloth->cloths) {
            const size_t width = sheet.gridWidth, height = sheet.gridHeight;
            const size_t count = sheet.particles.size();
            // A grid point's neighbour exists only when the sheet holds that particle: a cloth
            // edited by hand never reads past its particles.
            const auto at = [&](size_t x, size_t y) -> const glm::vec3* {
                // Particles are stored row by row: with width 4, point (1, 2) is index 2 * 4 + 1 =
                // 9.
                const size_t index = y * width + x;
                return index < count ? &sheet.particles[index].position : nullptr;
            };
            for (size_t y = 0; y < height; ++y) {
                for (size_t x = 0; x < width; ++x) {
                    const glm::vec3* point = at(x, y);
                    if (!point) continue;
                    // Linking only right and down emits each grid edge once: a full 3x2 sheet
                    // gives 4 horizontal and 3 vertical lines.
                    if (x + 1 < width)
                        if (const glm::vec3* right = at(x + 1, y)) out.push_back(Line(*point, *right, kClothLineColor));
                    if (y + 1 < height)
                        if (const glm::vec3* below = at(x, y + 1)) out.push_back(Line(*point, *below, kClothLineColor));
                }
            }
        }
    }
    if (ropes) {
        for (const rhi::Rope& rope : ropes->ropes) {
            // Starting at 1 pairs each particle with the one before it, so a rope of zero or one
            // particle draws nothing.
            for (size_t i = 1; i < rope.particles.size(); ++i)
                out.push_back(Line(rope.particles[i - 1].position, rope.particles[i].position, kRopeLineColor));
        }
    }
}

void HandDebugLinesToRenderer(GameModule* module, const rhi::ClothManager* cloth, const rhi::RopeManager* ropes,
                              rhi::Renderer& renderer) {
    // Reused from frame to frame: a module appends about a hundred lines every frame.
    static thread_local std::vector<DebugLine> lines;
    // The list outlives the call, so without this the previous call's lines would be handed over
    // again.
    lines.clear();
    if (module) module->CollectDebugLines(lines);
    AppendClothAndRopeLines(cloth, ropes, lines);
    // With no lines, renderer.debugLines keeps what it held.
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
    // Replaces the renderer's list rather than adding to it.
    renderer.debugLines = std::move(segments);
}

} // namespace nyra::app
