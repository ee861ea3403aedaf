// Collider shapes made from an entity's model (its MeshAsset): a convex hull of the model's
// vertices for shapeType 3, the exact triangle mesh for shapeType 4, scaled by the entity's
// Transform. One shape per (model, exactness, scale to four decimals), failures included, so a
// model that failed is not tried again. The engine owns one and installs it as the shape
// provider of the physics systems.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "physics/PhysicsTypes.h"

namespace nyra::core {
class World;
}

namespace nyra::physics {

class PhysicsWorld;

// A model merged into one list of triangles: a position and a normal per vertex, three
// indices per triangle.
struct ModelTriangles {
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<uint32_t> indices;
};

// The model's index list wound to agree with its normals: a triangle whose face normal
// (B - A) x (C - A) of the unscaled positions points against the sum of its vertex normals is
// turned over, and under a scale that mirrors the model (negative determinant) every triangle
// is turned over once more, so that it still agrees once scaled.
std::vector<uint32_t> ColliderIndices(const ModelTriangles& model, const glm::vec3& scale);

// Loads the model at a content path; false, with the loader's own log line, when it cannot.
using ModelTriangleLoader = std::function<bool(const std::string& path, ModelTriangles& out)>;

class ColliderShapeCache {
public:
    explicit ColliderShapeCache(ModelTriangleLoader loader) : m_Loader(std::move(loader)) {}

    // The shape provider: false without a physics world, a MeshAsset with a path, a loadable
    // model or a shape the physics world accepts. Shape ids belong to the physics world's
    // current initialisation.
    bool Provide(core::World& world, EntityID entity, BodyDesc& desc, PhysicsWorld* physics);
    size_t CachedCount() const { return m_Shapes.size(); }

private:
    ModelTriangleLoader m_Loader;
    std::unordered_map<std::string, int32_t> m_Shapes; // -1 remembers a failure
};

} // namespace nyra::physics
