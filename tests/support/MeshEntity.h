#pragma once

// One world entity drawing one mesh: the scene set-up the renderer tests share.

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::test {

inline EntityID SpawnMesh(core::World& world, uint32_t mesh, glm::vec3 position, glm::vec3 scale = glm::vec3(1.0f),
                          glm::quat rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) {
    const EntityID e = world.CreateEntity();
    Transform t;
    t.position = position;
    t.scale = scale;
    t.rotation = rotation;
    world.AddComponent(e, t);
    MeshComponent m;
    m.meshID = mesh;
    world.AddComponent(e, m);
    return e;
}

// The same with its material.
inline EntityID SpawnMesh(core::World& world, uint32_t mesh, glm::vec3 position, glm::vec3 scale,
                          const MaterialParams& material) {
    const EntityID e = SpawnMesh(world, mesh, position, scale);
    world.AddComponent(e, material);
    return e;
}

} // namespace nyra::test
