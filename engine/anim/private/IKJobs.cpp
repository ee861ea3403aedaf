/*
 * Adjusts a finished pose with small procedural jobs: offsetting a bone, aiming a bone at a point,
 * and bending two-bone or longer chains to a target. ApplyIKJobs checks the jobs and runs them in
 * order, each on the pose the previous one left. The solvers build matrices from the pose, work
 * out rotations in the space `root` maps into, and write them back as local rotations. Targets and
 * poles must therefore be given in that same space.
 */
#include "anim/IKJobs.h"

#include <algorithm>
#include <cmath>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/quaternion.hpp>

#include "AnimMath.h"
#include "core/Log.h"

namespace nyra::anim {

namespace {

using detail::IsFinite;

// Scaling the rotation's columns gives translation * rotation * scale, so the scale acts along the
// bone's own axes.
glm::mat4 LocalMatrix(const BoneTransform& t) {
    glm::mat4 m = glm::mat4_cast(t.rotation);
    m[0] *= t.scale.x;
    m[1] *= t.scale.y;
    m[2] *= t.scale.z;
    m[3] = glm::vec4(t.position, 1.0f);
    return m;
}

// Bounds an index for the pose, the skeleton and the fixed-size matrix arrays at once.
uint32_t Count(const Pose& pose, const Skeleton& skeleton) {
    return std::min({pose.boneCount, skeleton.boneCount, kMaxBones});
}

glm::vec3 PositionOf(const glm::mat4& m) { return glm::vec3(m[3]); }
glm::quat RotationOf(const glm::mat4& m) { return glm::quat_cast(glm::mat3(m)); }

// The model-space rotation of bone i's parent, or the root's for a root bone.
glm::quat ParentRotation(const Skeleton& skeleton, uint32_t i, const glm::mat4* global, const glm::mat4& root) {
    const int32_t p = skeleton.bones[i].parent;
    return p >= 0 && p < static_cast<int32_t>(i) ? RotationOf(global[p]) : RotationOf(root);
}

// Makes bone i's model-space rotation `wanted`.
void WriteModelRotation(Pose& pose, const Skeleton& skeleton, uint32_t i, const glm::mat4* global,
                        const glm::mat4& root, const glm::quat& wanted) {
    // GLM's normalize gives the identity for a quaternion of length 0.
    pose.bones[i].rotation = glm::normalize(detail::Inverse(ParentRotation(skeleton, i, global, root)) * wanted);
}

} // namespace

// Needs room in out for the smallest of the two bone counts and kMaxBones. The matrices are a
// snapshot: after a rotation in the pose changes, they must be computed again before positions
// further down are read.
void ComputeGlobalMatrices(const Pose& pose, const Skeleton& skeleton, const glm::mat4& root, glm::mat4* out) {
    const uint32_t n = Count(pose, skeleton);
    for (uint32_t i = 0; i < n; ++i) {
        const glm::mat4 local = LocalMatrix(pose.bones[i]);
        const int32_t p = skeleton.bones[i].parent;
        // NOTE: a parent that comes at or after its bone has no matrix yet; the bone is taken as
        // a root, as LocalToModel does.
        out[i] = p >= 0 && p < static_cast<int32_t>(i) ? out[p] * local : root * local;
    }
}

// Works on the local transform, so children follow. Where replace is not 1 the job is relative to
// the current value: with weight 0.25, position 2 and translation 4, the goal is 6 and the result
// 3; replacing instead has goal 4 and gives 2.5.
void ApplyModifyBone(const IKJob& job, Pose& pose) {
    if (job.bone < 0 || job.bone >= static_cast<int32_t>(std::min(pose.boneCount, kMaxBones))) return;
    const float a = std::clamp(job.weight, 0.0f, 1.0f);
    BoneTransform& b = pose.bones[job.bone];
    if (job.applyTranslation) {
        const glm::vec3 goal = job.replace == 1 ? job.translation : b.position + job.translation;
        b.position = a * goal + (1.0f - a) * b.position;
    }
    if (job.applyRotation) {
        // Multiplying on the right applies the job's rotation in the bone's own axes.
        const glm::quat goal = job.replace == 1 ? job.rotation : b.rotation * job.rotation;
        b.rotation = glm::normalize(glm::slerp(b.rotation, goal, a));
    }
    if (job.applyScale) {
        // A relative scale multiplies, so 1 is the neutral value here, not 0.
        const glm::vec3 goal = job.replace == 1 ? job.scale : b.scale * job.scale;
        b.scale = a * goal + (1.0f - a) * b.scale;
    }
}

// Aims the bone's local +Z axis at the target by the shortest turn, scaled by the weight.
void SolveLookAt(Pose& pose, const Skeleton& skeleton, uint32_t bone, const glm::vec3& target, const glm::mat4& root,
                 float weight) {
    if (bone >= Count(pose, skeleton) || !(weight > 0.0f)) return;
    glm::mat4 global[kMaxBones];
    ComputeGlobalMatrices(pose, skeleton, root, global);
    const glm::vec3 d = glm::normalize(target - PositionOf(global[bone]));
    const glm::vec3 f = glm::normalize(glm::vec3(global[bone][2]));
    // A target exactly at the bone, or an axis scaled to zero, has no direction and normalizes to
    // a non-finite vector, so the pose is left alone.
    if (!IsFinite(d) || !IsFinite(f)) return;
    const glm::quat q = glm::rotation(f, d);
    const glm::quat parent = ParentRotation(skeleton, bone, global, root);
    // Re-expresses the turn in the parent's space, where the local rotation lives. Then parent *
    // local * bone equals q * parent * bone, the turn wanted.
    const glm::quat local = detail::Inverse(parent) * q * parent;
    const glm::quat weighted = glm::slerp(glm::quat(1.0f, 0.0f, 0.0f, 0.0f), local, std::clamp(weight, 0.0f, 1.0f));
    pose.bones[bone].rotation = weighted * pose.bones[bone].rotation;
}

// Turns the upper bone so that the middle joint lies at the right angle on the pole's side, then
// turns the middle bone to point its child at the target. No weight is taken; the solve is applied
// in full.
void SolveTwoBoneIKWithPole(Pose& pose, const Skeleton& skeleton, uint32_t u, uint32_t m, const glm::vec3& target,
                            const glm::vec3& pole, const glm::mat4& root) {
    const uint32_t n = Count(pose, skeleton);
    if (u >= n || m >= n) return;
    glm::mat4 global[kMaxBones];
    ComputeGlobalMatrices(pose, skeleton, root, global);
    // The end of the limb is the first child of the middle bone. Without a child e stays m, the
    // second length is 0 and the solve returns below.
    uint32_t e = m;
    for (uint32_t i = 0; i < n; ++i)
        if (skeleton.bones[i].parent == static_cast<int32_t>(m)) {
            e = i;
            break;
        }
    const glm::vec3 a = PositionOf(global[u]), b = PositionOf(global[m]), c = PositionOf(global[e]);
    const float l1 = glm::length(b - a), l2 = glm::length(c - b);
    if (l1 < 1e-5f || l2 < 1e-5f) return;
    const float distance = glm::length(target - a);
    if (distance < 1e-5f) return;
    const glm::vec3 dir = (target - a) / distance;
    // The distance is held to what a triangle with these sides can have. Lengths 0.5 and 0.4 allow
    // about 0.1001 to 0.8999; the margin keeps it from collapsing to a line.
    const float far = l1 + l2 - 1e-4f, near = std::abs(l1 - l2) + 1e-4f;
    const float d = distance > far ? far : distance < near ? near : distance;
    glm::vec3 axis = glm::cross(dir, pole - a);
    // A pole on the line to the target defines no bend plane. The X axis stands in, and Z covers
    // the case where the line itself runs along X.
    if (glm::length(axis) < 1e-5f) axis = glm::cross(dir, glm::vec3(1, 0, 0));
    if (glm::length(axis) < 1e-5f) axis = glm::cross(dir, glm::vec3(0, 0, 1));
    axis = glm::normalize(axis);
    // Law of cosines for the angle at the upper joint. With both lengths and the distance equal to
    // 1 it gives cosA = 0.5, so the upper bone leans 60 degrees off the line to the target.
    const float cosA = std::clamp((d * d + l1 * l1 - l2 * l2) / (2.0f * l1 * d), -1.0f, 1.0f);
    const float angle = std::acos(cosA);
    const glm::quat bend(std::cos(0.5f * angle), axis * std::sin(0.5f * angle));
    const glm::quat q1 = glm::rotation((b - a) / l1, bend * dir);
    WriteModelRotation(pose, skeleton, u, global, root, q1 * RotationOf(global[u]));

    // The first rotation has moved the middle joint and its child, and changed the parent rotation
    // that WriteModelRotation divides out, so fresh matrices are needed.
    ComputeGlobalMatrices(pose, skeleton, root, global);
    const glm::vec3 b2 = PositionOf(global[m]), c2 = PositionOf(global[e]);
    if (glm::length(c2 - b2) > 1e-5f && glm::length(target - b2) > 1e-5f) {
        const glm::quat q2 = glm::rotation(glm::normalize(c2 - b2), glm::normalize(target - b2));
        WriteModelRotation(pose, skeleton, m, global, root, q2 * RotationOf(global[m]));
    }
}

// Solves joint positions first, by the FABRIK method, and converts them to rotations afterwards.
// Bones run from the fixed base to the tip that should reach the target, and each should be an
// ancestor of the next. An invalid index or a count outside 2 to kMaxBones leaves the pose
// unchanged.
void SolveChainIK(Pose& pose, const Skeleton& skeleton, const uint32_t* bones, uint32_t count, const glm::vec3& target,
                  const glm::mat4& root, uint32_t iterations, float tolerance) {
    const uint32_t n = Count(pose, skeleton);
    if (count < 2 || count > kMaxBones) return;
    for (uint32_t i = 0; i < count; ++i)
        if (bones[i] >= n) return;
    glm::mat4 global[kMaxBones];
    glm::vec3 p[kMaxBones];
    float len[kMaxBones];
    ComputeGlobalMatrices(pose, skeleton, root, global);
    const uint32_t k = count - 1;
    float total = 0.0f;
    for (uint32_t i = 0; i < count; ++i) p[i] = PositionOf(global[bones[i]]);
    for (uint32_t i = 0; i < k; ++i) total += len[i] = glm::length(p[i + 1] - p[i]);
    if (total < 1e-5f) return;
    const glm::vec3 r0 = p[0];
    const float reach = glm::length(target - p[0]);
    // Out of reach, the chain is laid out straight toward the target. Since total is not near 0
    // here, neither is reach, and the division holds.
    if (reach >= total) {
        const glm::vec3 u = (target - p[0]) / reach;
        for (uint32_t i = 0; i < k; ++i) p[i + 1] = p[i] + len[i] * u;
    } else {
        for (uint32_t pass = 0; pass < iterations; ++pass) {
            // The backward half puts the tip on the target and drags the other joints after it,
            // which pulls the base off its place. The forward half restores the base and repeats
            // the work toward the tip.
            p[k] = target;
            for (uint32_t i = k; i >= 1; --i) {
                const float s = glm::length(p[i] - p[i - 1]);
                if (s >= 1e-6f) {
                    // Rescales the segment to its length along its present direction. With length
                    // 1 and a gap of 2, l is 0.5 and the joint moves to the midpoint, 1 away.
                    const float l = len[i - 1] / s;
                    p[i - 1] = l * p[i - 1] + (1.0f - l) * p[i];
                }
            }
            p[0] = r0;
            for (uint32_t i = 0; i < k; ++i) {
                const float s = glm::length(p[i + 1] - p[i]);
                if (s >= 1e-6f) {
                    const float l = len[i] / s;
                    p[i + 1] = l * p[i + 1] + (1.0f - l) * p[i];
                }
            }
            if (glm::length(p[k] - target) < tolerance) break;
        }
    }
    // Runs from base to tip and rebuilds the matrices each time, because turning one bone carries
    // the later ones along. The tip bone's local rotation is not written.
    for (uint32_t i = 0; i < k; ++i) {
        ComputeGlobalMatrices(pose, skeleton, root, global);
        const glm::vec3 at = PositionOf(global[bones[i]]);
        const glm::vec3 from = PositionOf(global[bones[i + 1]]) - at, to = p[i + 1] - at;
        if (glm::length(from) < 1e-6f || glm::length(to) < 1e-6f) continue;
        const glm::quat q = glm::rotation(glm::normalize(from), glm::normalize(to));
        WriteModelRotation(pose, skeleton, bones[i], global, root, q * RotationOf(global[bones[i]]));
    }
}

// Jobs with a bone out of range or a target that is not finite are skipped and the rest still run.
// ModifyBone and LookAt scale with the weight; for TwoBone and Chain any weight above 0 applies
// the full solve.
void ApplyIKJobs(const IKJob* jobs, size_t count, Pose& pose, const Skeleton& skeleton, const glm::mat4& root,
                 bool* warned) {
    const int32_t n = static_cast<int32_t>(std::min(pose.boneCount, kMaxBones));
    const auto inPose = [&](int32_t b) { return b >= 0 && b < n; };
    for (size_t j = 0; j < count; ++j) {
        const IKJob& job = jobs[j];
        if (!job.enabled || !(job.weight > 0.0f)) continue;
        switch (job.kind) {
        case IKJobKind::ModifyBone:
            if (inPose(job.bone)) ApplyModifyBone(job, pose);
            break;
        case IKJobKind::LookAt:
            if (inPose(job.bone) && IsFinite(job.lookTarget))
                SolveLookAt(pose, skeleton, static_cast<uint32_t>(job.bone), job.lookTarget, root, job.weight);
            break;
        case IKJobKind::TwoBone:
            if (inPose(job.upperBone) && inPose(job.midBone) && IsFinite(job.target) && IsFinite(job.pole))
                SolveTwoBoneIKWithPole(pose, skeleton, static_cast<uint32_t>(job.upperBone),
                                       static_cast<uint32_t>(job.midBone), job.target, job.pole, root);
            break;
        case IKJobKind::Chain:
            // NOTE: the job holds 8 bones; a longer chain would read past them.
            if (job.chainLength > kMaxIKChainBones) {
                // The flag belongs to the caller and limits the warning to once for as long as it
                // stays set. With a null pointer, the message is logged at each refused job.
                if (!warned || !*warned)
                    LogAnimation.Warn("IK chain job of {} bones refused: a chain holds at most {}", job.chainLength,
                                      kMaxIKChainBones);
                if (warned) *warned = true;
                break;
            }
            if (IsFinite(job.target))
                SolveChainIK(pose, skeleton, job.chainBones, job.chainLength, job.target, root, job.iterations, 0.01f);
            break;
        default: break;
        }
    }
}

} // namespace nyra::anim
