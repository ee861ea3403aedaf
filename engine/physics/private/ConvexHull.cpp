#include "physics/private/ConvexHull.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <LinearMath/btConvexHullComputer.h>

namespace nyra::physics {
namespace {

// The hull's collision margin, taken from inside the hull so the shape keeps its size: the
// library rounds a hull outward by its margin.
constexpr float kHullMargin = 0.05f;
// A margin never thicker than this share of the distance from the centre to the nearest face.
constexpr float kHullMarginClamp = 0.25f;

// The faces of a computed hull as a triangle fan each, counter-clockwise seen from outside.
std::vector<std::array<uint32_t, 3>> HullTriangles(const btConvexHullComputer& hull) {
    std::vector<std::array<uint32_t, 3>> triangles;
    for (int f = 0; f < hull.faces.size(); ++f) {
        const btConvexHullComputer::Edge* start = &hull.edges[hull.faces[f]];
        const uint32_t first = static_cast<uint32_t>(start->getSourceVertex());
        const btConvexHullComputer::Edge* edge = start->getNextEdgeOfFace();
        uint32_t previous = static_cast<uint32_t>(start->getTargetVertex());
        while (edge != start) {
            const uint32_t next = static_cast<uint32_t>(edge->getTargetVertex());
            if (next != first) triangles.push_back({first, previous, next});
            previous = next;
            edge = edge->getNextEdgeOfFace();
        }
    }
    return triangles;
}

} // namespace

std::optional<HullShape> BuildConvexHull(const std::vector<glm::vec3>& points, std::string& error) {
    btConvexHullComputer exact;
    exact.compute(&points[0].x, static_cast<int>(sizeof(glm::vec3)), static_cast<int>(points.size()), 0.0f, 0.0f);
    if (exact.vertices.size() < 4) {
        error = "the points have fewer than 4 distinct corners";
        return std::nullopt;
    }

    std::vector<glm::dvec3> corners;
    corners.reserve(static_cast<size_t>(exact.vertices.size()));
    glm::dvec3 low(std::numeric_limits<double>::max()), high(-std::numeric_limits<double>::max());
    for (int i = 0; i < exact.vertices.size(); ++i) {
        const btVector3& v = exact.vertices[i];
        corners.emplace_back(v.x(), v.y(), v.z());
        low = glm::min(low, corners.back());
        high = glm::max(high, corners.back());
    }
    std::vector<std::array<uint32_t, 3>> triangles = HullTriangles(exact);
    MassProperties mass = PolyhedronMass(corners, triangles);
    if (!(mass.mass > 0.0)) {
        for (auto& t : triangles) std::swap(t[1], t[2]);
        mass = PolyhedronMass(corners, triangles);
    }
    // A hull thinner than a millionth of its size is flat: it has no volume to collide with.
    const glm::dvec3 size = high - low;
    const double extent = std::max({size.x, size.y, size.z});
    const double volume = mass.mass / kShapeDensity;
    if (!(mass.mass > 0.0) || !std::isfinite(mass.mass) || volume <= 1e-6 * extent * extent * extent ||
        !std::isfinite(mass.inertia.x + mass.inertia.y + mass.inertia.z)) {
        error = "the points lie on one plane";
        return std::nullopt;
    }

    // The shape in the principal frame: p' = R^-1 (p - c).
    const glm::dquat toPrincipal = glm::inverse(mass.principal);
    std::vector<float> local;
    local.reserve(corners.size() * 3);
    for (const glm::dvec3& corner : corners) {
        const glm::dvec3 p = toPrincipal * (corner - mass.centre);
        local.push_back(static_cast<float>(p.x));
        local.push_back(static_cast<float>(p.y));
        local.push_back(static_cast<float>(p.z));
    }
    btConvexHullComputer shrunk;
    const btScalar margin = shrunk.compute(local.data(), static_cast<int>(3 * sizeof(float)),
                                           static_cast<int>(corners.size()), kHullMargin, kHullMarginClamp);
    auto shape = std::make_unique<btConvexHullShape>();
    if (margin > 0.0f && shrunk.vertices.size() >= 4) {
        for (int i = 0; i < shrunk.vertices.size(); ++i) shape->addPoint(shrunk.vertices[i], false);
        shape->setMargin(margin);
    } else {
        for (size_t i = 0; i < corners.size(); ++i)
            shape->addPoint(btVector3(local[3 * i], local[3 * i + 1], local[3 * i + 2]), false);
        shape->setMargin(0.0f);
    }
    shape->recalcLocalAabb();
    return HullShape{std::move(shape), mass};
}

} // namespace nyra::physics
