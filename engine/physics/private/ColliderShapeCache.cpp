/*
 * Gives an entity's collider the id of a hull or triangle mesh built from its model, and keeps
 * those ids so that a model is loaded and registered once per path, shape kind and scale. Provide
 * looks the key up first; on a miss it loads the triangles, bakes the scale into the points,
 * registers them with the physics world and stores the id. ColliderIndices prepares the winding
 * for the exact mesh; a hull needs points alone.
 */
#include "physics/ColliderShapeCache.h"

#include <cstdio>
#include <utility>

#include <glm/geometric.hpp>

#include "physics/PhysicsWorld.h"
#include "world/Components.h"
#include "world/FixedText.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::physics {

std::vector<uint32_t> ColliderIndices(const ModelTriangles& model, const glm::vec3& scale) {
    std::vector<uint32_t> indices = model.indices;
    // An odd number of negative scale axes turns the triangles inside out: (-1, 1, 1) gives -1 and
    // flips, (-1, -1, 1) gives 1 and does not.
    const bool mirrored = scale.x * scale.y * scale.z < 0.0f;
    const size_t vertexCount = model.positions.size();
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const uint32_t a = indices[t], b = indices[t + 1], c = indices[t + 2];
        bool flip = mirrored;
        if (a < vertexCount && b < vertexCount && c < vertexCount && model.normals.size() >= vertexCount) {
            const glm::vec3& A = model.positions[a];
            const glm::vec3 face = glm::cross(model.positions[b] - A, model.positions[c] - A);
            const glm::vec3 normals = model.normals[a] + model.normals[b] + model.normals[c];
            // A face wound against its vertex normals needs one swap, and mirroring needs another,
            // so the two together cancel out.
            if (glm::dot(normals, face) < 0.0f) flip = !flip;
        }
        if (flip) std::swap(indices[t + 1], indices[t + 2]);
    }
    return indices;
}

bool ColliderShapeCache::Provide(core::World& world, EntityID entity, BodyDesc& desc, PhysicsWorld* physics) {
    if (!physics) return false;
    const MeshAsset* asset = world.GetComponent<MeshAsset>(entity);
    if (!asset || asset->path[0] == '\0') return false;
    const std::string path(FixedTextView(asset->path));
    const Transform* transform = world.GetComponent<Transform>(entity);
    const glm::vec3 scale = transform ? transform->scale : glm::vec3(1.0f);
    const bool exact = desc.shapeType == 4;

    char key[320];
    // Four decimals decide what counts as the same scale: 1.00001 and 1.00002 both print as 1.0000
    // and share a shape.
    std::snprintf(key, sizeof(key), "%s|%d|%.4f|%.4f|%.4f", path.c_str(), exact ? 1 : 0, static_cast<double>(scale.x),
                  static_cast<double>(scale.y), static_cast<double>(scale.z));
    int32_t id = -1;
    if (const auto it = m_Shapes.find(key); it != m_Shapes.end()) {
        id = it->second;
    } else {
        ModelTriangles model;
        if (m_Loader && m_Loader(path, model)) {
            std::vector<glm::vec3> points;
            points.reserve(model.positions.size());
            for (const glm::vec3& p : model.positions) points.push_back(p * scale);
            if (exact) {
                id = physics->RegisterTriangleMesh(points, ColliderIndices(model, scale));
            } else {
                id = physics->RegisterConvexHull(points);
            }
        }
        // A failure is stored too, as -1, so later calls with this key return false without
        // loading the model again.
        m_Shapes.emplace(key, id);
    }
    if (id < 0) return false;
    if (exact) desc.triangleMeshId = static_cast<uint32_t>(id);
    else desc.convexHullId = static_cast<uint32_t>(id);
    return true;
}

} // namespace nyra::physics
