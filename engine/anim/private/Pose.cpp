/*
 * Pose arithmetic on arrays of bone transforms: resetting, blending, and carrying local transforms
 * to model space, as transforms or as skinning matrices. The hierarchy passes run once over the
 * bones in index order and rely on a parent being stored before its children. Bone counts are
 * clamped to kMaxBones, the size of the fixed arrays.
 */
#include "anim/Pose.h"

#include <algorithm>
#include <cmath>

#include <glm/gtc/matrix_transform.hpp>

namespace nyra::anim {

namespace {

// Scaling the rotation's columns applies scale first, then rotation, then translation, the same
// order as TransformPoint.
glm::mat4 LocalMatrix(const BoneTransform& t) {
    glm::mat4 m = glm::mat4_cast(t.rotation);
    m[0] *= t.scale.x;
    m[1] *= t.scale.y;
    m[2] *= t.scale.z;
    m[3] = glm::vec4(t.position, 1.0f);
    return m;
}

BoneTransform RestOf(const SkeletonBone& bone) {
    return BoneTransform{bone.restPosition, bone.restRotation, bone.restScale};
}

} // namespace

Pose& Pose::Reset() {
    std::fill(std::begin(bones), std::end(bones), BoneTransform{});
    boneCount = 0;
    return *this;
}

// Writes the skeleton's rest pose. Slots past the bone count keep their old contents.
void CopyPose(Pose& destination, const Skeleton& skeleton) {
    const uint32_t count = std::min(skeleton.boneCount, kMaxBones);
    destination.boneCount = count;
    for (uint32_t i = 0; i < count; ++i) destination.bones[i] = RestOf(skeleton.bones[i]);
}

void BlendPoses(Pose& a, const Pose& b, float w) {
    w = std::clamp(w, 0.0f, 1.0f);
    // Only bones present in both poses are blended; any further bones of `a`, and its bone count,
    // stay as they were.
    const uint32_t n = std::min({a.boneCount, b.boneCount, kMaxBones});
    for (uint32_t i = 0; i < n; ++i) {
        BoneTransform& x = a.bones[i];
        const BoneTransform& y = b.bones[i];
        x.position = x.position * (1.0f - w) + y.position * w;
        x.scale = x.scale * (1.0f - w) + y.scale * w;
        x.rotation = glm::slerp(x.rotation, y.rotation, w);
    }
}

// `out` needs room for the smallest of the three counts below, and is read back as the parents'
// results while it is being filled.
void LocalToModel(const Pose& pose, const Skeleton& skeleton, BoneTransform* out) {
    const uint32_t n = std::min({pose.boneCount, skeleton.boneCount, kMaxBones});
    for (uint32_t i = 0; i < n; ++i) {
        const int32_t p = skeleton.bones[i].parent;
        // A parent index that is negative or not below the bone's own has no result yet, so the
        // bone is treated as a root.
        out[i] = p < 0 || p >= static_cast<int32_t>(i) ? pose.bones[i] : ComposeTransforms(out[p], pose.bones[i]);
    }
}

BoneTransform ComposeTransforms(const BoneTransform& parent, const BoneTransform& child) {
    BoneTransform r;
    r.position = parent.position + parent.rotation * (parent.scale * child.position);
    r.rotation = glm::normalize(parent.rotation * child.rotation);
    r.scale = parent.scale * child.scale;
    return r;
}

// For uniform scale this undoes TransformPoint. With position x = 2, scale 2 and no rotation,
// point 1 maps to 4; the inverse has position -1 and scale 0.5, and takes 4 back to 1.
BoneTransform InverseTransform(const BoneTransform& t) {
    BoneTransform r;
    r.rotation = glm::inverse(t.rotation); // conjugate over the squared length
    r.scale = 1.0f / t.scale;
    r.position = (r.rotation * -t.position) * r.scale;
    return r;
}

glm::vec3 TransformPoint(const BoneTransform& t, const glm::vec3& point) {
    return t.position + t.rotation * (t.scale * point);
}

void ComputeBoneMatrices(const Pose& pose, const Skeleton& skeleton, glm::mat4* out) {
    const uint32_t n = std::min({pose.boneCount, skeleton.boneCount, kMaxBones});
    // Model matrices are kept apart from `out`, because children must build on the parent's matrix
    // without its inverse bind.
    glm::mat4 model[kMaxBones];
    for (uint32_t i = 0; i < n; ++i) {
        const glm::mat4 local = LocalMatrix(pose.bones[i]);
        const int32_t p = skeleton.bones[i].parent;
        model[i] = p < 0 || p >= static_cast<int32_t>(i) ? local : model[p] * local;
        out[i] = model[i] * skeleton.inverseBind[i];
    }
}

RootFrame ComputeRootFrame(const Skeleton& skeleton, int32_t bone, const BoneTransform& current, const glm::vec3& axis) {
    RootFrame frame;
    frame.position = glm::vec3(current.position.x, 0.0f, current.position.z);
    // Removing the rest rotation leaves only the turn away from the rest pose, so `axis` is given
    // in model space and not in the bone's own axes.
    const glm::quat rest = skeleton.boneCount > 0 && bone >= 0 ? Skeleton::ModelSpaceTransform(skeleton, bone).rotation
                                                               : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::vec3 f = (current.rotation * glm::inverse(rest)) * axis;
    // Yaw is the change of heading on the ground plane: axis (0, 0, 1) turned to (1, 0, 0) gives
    // pi/2 - 0. When the turned axis is almost vertical it has no usable heading, and the frame
    // keeps its initial yaw.
    if (f.x * f.x + f.z * f.z > 1e-8f) frame.yaw = std::atan2(f.x, f.z) - std::atan2(axis.x, axis.z);
    return frame;
}

BoneTransform Skeleton::ModelSpaceTransform(const Skeleton& skeleton, int32_t index) {
    if (index < 0 || index >= static_cast<int32_t>(std::min(skeleton.boneCount, kMaxBones))) return BoneTransform{};
    // Collects the bones from `index` up to the root, so the root ends up last and the composition
    // below runs backwards through the chain.
    int32_t chain[kMaxBones];
    uint32_t length = 0;
    // NOTE: a parent cycle ends after 256 bones; a parent index past the record array ends the
    // chain too rather than reading outside it.
    for (int32_t b = index; b >= 0 && b < static_cast<int32_t>(kMaxBones) && length < kMaxBones;
         b = skeleton.bones[b].parent)
        chain[length++] = b;
    BoneTransform result = RestOf(skeleton.bones[chain[length - 1]]);
    for (uint32_t k = length - 1; k-- > 0;) result = ComposeTransforms(result, RestOf(skeleton.bones[chain[k]]));
    return result;
}

} // namespace nyra::anim
