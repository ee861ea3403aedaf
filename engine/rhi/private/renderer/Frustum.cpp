/*
 * Derives six culling planes from a view-projection matrix, refits boxes after a transform, and
 * rejects a box once a single plane has it fully outside.
 */
#include "rhi/private/renderer/Frustum.h"

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

namespace nyra::rhi {

FrustumPlanes FrustumPlanesFromMatrix(const glm::mat4& m) {
    auto row = [&m](int i) { return glm::vec4(m[0][i], m[1][i], m[2][i], m[3][i]); };
    FrustumPlanes planes = {row(3) + row(0), row(3) - row(0), row(3) + row(1),
                            row(3) - row(1), row(2),          row(3) - row(2)};
    for (glm::vec4& p : planes) {
        const float len = glm::length(glm::vec3(p));
        // Scaling d together with the normal leaves every inside test unchanged and makes the
        // plane value a true distance.
        if (len > 0.0001f) p /= len;
    }
    return planes;
}

Aabb TransformAABB(const Aabb& local, const glm::mat4& m) {
    Aabb out;
    // The box starts inverted, so the first corner sets both min and max.
    out.min = glm::vec3(std::numeric_limits<float>::max());
    out.max = glm::vec3(-std::numeric_limits<float>::max());
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 corner((i & 1) ? local.max.x : local.min.x, (i & 2) ? local.max.y : local.min.y,
                               (i & 4) ? local.max.z : local.min.z);
        const glm::vec3 p = glm::vec3(m * glm::vec4(corner, 1.0f));
        out.min = glm::min(out.min, p);
        out.max = glm::max(out.max, p);
    }
    return out;
}

bool FrustumIntersectsAABB(const FrustumPlanes& planes, const Aabb& box) {
    for (const glm::vec4& p : planes) {
        // This is the corner furthest along the plane's normal. When even it is negative, the
        // other seven are too.
        const glm::vec3 far(p.x >= 0.0f ? box.max.x : box.min.x, p.y >= 0.0f ? box.max.y : box.min.y,
                            p.z >= 0.0f ? box.max.z : box.min.z);
        if (p.x * far.x + p.y * far.y + p.z * far.z + p.w < 0.0f) return false;
    }
    return true;
}

} // namespace nyra::rhi
