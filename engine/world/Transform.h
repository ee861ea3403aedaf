// The placement components: an entity's local Transform, its world matrix, its parent link
// and the tag that marks a world matrix to recompute.
#pragma once

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "world/EntityID.h"

namespace nyra {

// The entity's local placement. 40 bytes: position, rotation stored x, y, z, w (w the scalar
// part), scale. The default is the identity placement.
struct Transform {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // glm's constructor takes w first: (0, 0, 0, 1)
    glm::vec3 scale{1.0f, 1.0f, 1.0f};

    // The local matrix T * R * S for column vectors (column-major, translation in the fourth
    // column). The quaternion is used as stored, without normalising: one that is not of unit
    // length also scales.
    glm::mat4 ToMatrix() const;
};

// An entity's world matrix (column-major 4x4), written by the transform system only. No engine
// code adds it: entities that should follow their parent's placement get one from game code.
struct WorldTransform {
    glm::mat4 matrix{1.0f};
};

// The parent entity; a zero generation means no parent. Change it through World::SetParent
// only, which keeps the parent's children list in step.
struct Parent {
    EntityID entity{};
};

// Tag: the entity's world matrix must be recomputed (added by World::MarkTransformDirty,
// removed by the transform system).
struct TransformDirty {
    uint8_t unused = 0;
};

static_assert(sizeof(Transform) == 40);
static_assert(sizeof(WorldTransform) == 64);
static_assert(sizeof(Parent) == 8 && alignof(Parent) == 4);
static_assert(sizeof(TransformDirty) == 1);

} // namespace nyra
