// The animation library's pose and its transform maths: the fixed-size local pose every
// animation path produces and consumes, the rest pose of a skeleton, and the road from local
// bone transforms to model space and skinning matrices. Plain data and pure functions on
// caller-owned memory; any thread. Animation is y-up; a heading (yaw) is atan2(x, z) about +Y.
//
//   Pose pose;                                   // 256 identity bones, boneCount 0
//   CopyPose(pose, skeleton);                    // the rest pose
//   clip.SamplePose(t, pose);                    // anim/ClipSampling.h
//   glm::mat4 skinning[kMaxBones];
//   ComputeBoneMatrices(pose, skeleton, skinning);
#pragma once

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "asset/Skeleton.h"

namespace nyra::anim {

// One bone's transform, local (relative to its parent) or model space. Laid out like a
// skeleton bone's rest transform and like the Transform component.
struct BoneTransform {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // stored x, y, z, w: (0, 0, 0, 1)
    glm::vec3 scale{1.0f, 1.0f, 1.0f};
};

// A pose of at most 256 bones, about 10 KB, copied whole by value. Only the first boneCount
// entries are meaningful; operations on two poses (or a pose and a skeleton) use the smaller
// count.
struct Pose {
    BoneTransform bones[kMaxBones];
    uint32_t boneCount = 0;

    // Every entry the identity, boneCount 0.
    Pose& Reset();
};

// The character's ground frame taken from one bone.
struct RootFrame {
    glm::vec3 position{0.0f, 0.0f, 0.0f}; // the bone's model-space position with y = 0
    float yaw = 0.0f;                     // radians, not wrapped
};

// The skeleton's rest pose: boneCount and the first boneCount entries from the skeleton.
void CopyPose(Pose& destination, const Skeleton& skeleton);
// Blends `a` toward `b` in place by w clamped to [0, 1]: positions and scales linearly,
// rotations by GLM's shortest-path slerp; only the first min(counts) bones; a.boneCount kept.
void BlendPoses(Pose& a, const Pose& b, float w);
// The model-space transform of bones 0..min(counts)-1 into `out`. A bone whose parent is not
// below its own index is taken as a root.
void LocalToModel(const Pose& pose, const Skeleton& skeleton, BoneTransform* out);
// The child expressed in the parent's space.
BoneTransform ComposeTransforms(const BoneTransform& parent, const BoneTransform& child);
// The inverse; exact for uniform scale.
BoneTransform InverseTransform(const BoneTransform& transform);
// position + rotation * (scale * point).
glm::vec3 TransformPoint(const BoneTransform& transform, const glm::vec3& point);
// Skinning matrices (model-space bone matrix times inverse bind) of bones 0..min(counts)-1;
// `out` has room for 256, entries from the count on are not written. Allocates nothing.
void ComputeBoneMatrices(const Pose& pose, const Skeleton& skeleton, glm::mat4* out);
// The ground frame of `bone` whose current model-space transform is `current`, heading taken
// from where the bone turns the forward `axis` away from its rest. Yaw 0 when the turned axis
// points straight up or down.
RootFrame ComputeRootFrame(const Skeleton& skeleton, int32_t bone, const BoneTransform& current, const glm::vec3& axis);

} // namespace nyra::anim
