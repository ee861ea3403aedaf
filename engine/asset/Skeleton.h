// The skeleton block of a model: 256 bone records, 256 inverse bind matrices and the number of
// bones in use. The model loaders fill it (parents first) and the cooked model file stores the
// bone records and matrices byte for byte, so SkeletonBone's layout never changes. Animation
// copies whole skeletons by value. Plain data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace nyra::anim {

inline constexpr uint32_t kMaxBones = 256;

struct BoneTransform; // anim/Pose.h

// One bone, 108 bytes: its name, its parent and its rest transform relative to the parent.
struct SkeletonBone {
    char name[64] = {};     // NUL-terminated, at most 63 characters; compared exactly
    int32_t parent = -1;    // -1 for a root
    glm::vec3 restPosition{0.0f, 0.0f, 0.0f};
    glm::quat restRotation{1.0f, 0.0f, 0.0f, 0.0f}; // stored x, y, z, w: (0, 0, 0, 1)
    glm::vec3 restScale{1.0f, 1.0f, 1.0f};
};

struct Skeleton {
    SkeletonBone bones[kMaxBones];
    glm::mat4 inverseBind[kMaxBones]; // column-major; zero for bones no loader filled
    uint32_t boneCount = 0;           // 0..256; bones at and above it are not meaningful

    // A skeleton of no bones: every record reset, every matrix zero.
    Skeleton();

    // Every one of the 256 records back to its default (name all zero, parent -1, identity
    // rest transform). Leaves inverseBind and boneCount alone.
    void ResetBones();

    // The model-space rest transform of a bone: its chain of parents (at most 256 of them)
    // composed from the root down. The identity for an index outside 0..boneCount-1. Defined
    // with the pose maths of the animation library (anim/Pose.h, nyra_anim).
    static BoneTransform ModelSpaceTransform(const Skeleton& skeleton, int32_t index);
};

static_assert(sizeof(SkeletonBone) == 108);
static_assert(offsetof(SkeletonBone, parent) == 64);
static_assert(offsetof(SkeletonBone, restPosition) == 68);
static_assert(offsetof(SkeletonBone, restRotation) == 80);
static_assert(offsetof(SkeletonBone, restScale) == 96);
static_assert(sizeof(glm::mat4) == 64);

} // namespace nyra::anim
