// The reflection-probe gizmo: three circles of a probe's influence radius (in the XZ, XY and
// YZ planes) as debug lines, cyan for an enabled probe and grey for a disabled one.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "rhi/Renderer.h"

namespace nyra::rhi {

inline constexpr uint32_t kProbeGizmoSegmentsPerCircle = 32;

// Appends 3 x 32 segments around `center`; the radius is at least 0.01.
void AppendProbeGizmoLines(const glm::vec3& center, float influenceRadius, bool enabled, std::vector<LineSegment>& lines);

} // namespace nyra::rhi
