/*
 * Fits a locomotion clip to the movement the character really makes and to the ground under it.
 * UpdateWarp splits the difference in speed and direction into playback rate, stride scale and hip
 * turn, and UpdateFootIK then applies stride and turn to the sampled pose. That second step places
 * and locks the feet, lowers the hips, solves both legs and finally turns the head. The steps
 * share modelSpace, which has to match the pose whenever one of them reads it, so it is rebuilt
 * after changes. Spring state carries over between updates until Reset clears it.
 */
#include "anim/LocomotionRig.h"

#include <algorithm>
#include <cmath>

#include "AnimMath.h"
#include "anim/Springs.h"

namespace nyra::anim {

namespace {

using detail::QuatY;

const glm::quat kIdentity(1.0f, 0.0f, 0.0f, 0.0f);

// The angle between two vectors, the cosine clamped first.
float AngleBetween(const glm::vec3& a, const glm::vec3& b) {
    const float la = glm::length(a), lb = glm::length(b);
    // A vector without length has no angle; 0 also avoids a division by zero.
    if (la <= 0.0f || lb <= 0.0f) return 0.0f;
    return std::acos(std::clamp(glm::dot(a, b) / (la * lb), -1.0f, 1.0f));
}

// The clamp keeps rounding, or sides that form no triangle, from giving acos a value outside its
// range.
float LawOfCosines(float num, float den) { return std::acos(std::clamp(den != 0.0f ? num / den : 1.0f, -1.0f, 1.0f)); }

bool Callable(const GroundProbe* probe) { return probe && *probe; }

} // namespace

LocomotionRig::LocomotionRig() {
    skeleton.ResetBones();
    std::fill(std::begin(skeleton.inverseBind), std::end(skeleton.inverseBind), glm::mat4(0.0f));
    skeleton.boneCount = 0;
}

// Puts springs, locks and reported values back to neutral. The feet's rest heights survive because
// the foot height tests and the ground clamp are measured against them.
void LocomotionRig::Reset() {
    playbackRate = 1.0f, playbackRateVelocity = 0.0f;
    strideScale = 1.0f, strideScaleVelocity = 0.0f;
    turn = 0.0f, turnVelocity = 0.0f;
    targetRate = 1.0f, targetStride = 1.0f, targetTurn = 0.0f;
    warpedSpeed = clipSpeed = 0.0f;
    for (FootLock& f : feet) {
        const float rest = f.restHeight;
        f = FootLock{};
        f.restHeight = rest;
    }
    hipOffset = hipOffsetVelocity = 0.0f;
    lookWeight = lookWeightVelocity = 0.0f;
    shownRate = shownStride = 1.0f;
    shownTurn = shownHipOffset = shownLookWeight = 0.0f;
    footStatus[0] = footStatus[1] = FootStatus{};
}

// Works on the horizontal parts of the wanted and the clip's velocity. Returns the playback rate
// to use; when either speed is too low to compare, the targets go back to neutral.
float LocomotionRig::UpdateWarp(float dt, const glm::vec3& desired, const glm::vec3& clip) {
    const float ld = std::sqrt(desired.x * desired.x + desired.z * desired.z);
    const float lc = std::sqrt(clip.x * clip.x + clip.z * clip.z);
    targetRate = 1.0f, targetStride = 1.0f, targetTurn = 0.0f;
    if (ld > 0.05f && lc > 0.1f) {
        const float r = ld / lc;
        // The square root shares the speed ratio evenly: 2.25 gives rate 1.5 and stride 1.5.
        // Dividing by the clamped rate hands the stride what the rate could not take, so a rateMax
        // of 1.2 would ask for a stride of 1.875.
        targetRate = std::clamp(std::sqrt(r), rateMin, rateMax);
        targetStride = std::clamp(r / targetRate, strideMin, strideMax);
        const glm::vec3 d(desired.x / ld, 0.0f, desired.z / ld), c(clip.x / lc, 0.0f, clip.z / lc);
        // The signed angle from the clip's direction to the wanted one, positive from +Z toward +X
        // as in RotateY. At 2 radians or more the turn target stays 0, so moving backward does not
        // twist the hips.
        const float a = std::atan2(d.x * c.z - d.z * c.x, d.z * c.z + d.x * c.x);
        if (std::abs(a) < 2.0f) targetTurn = std::clamp(a, -turnLimit, turnLimit);
    }
    SpringDamper(playbackRate, playbackRateVelocity, targetRate, warpHalflife, dt);
    SpringDamper(strideScale, strideScaleVelocity, targetStride, warpHalflife, dt);
    SpringDamper(turn, turnVelocity, targetTurn, warpHalflife, dt);
    moveDirection = lc > 0.1f ? detail::RotateY(turn, glm::vec3(clip.x / lc, 0.0f, clip.z / lc)) : glm::vec3(0, 0, 1);
    shownTurn = turn, shownRate = playbackRate, shownStride = strideScale;
    warpedSpeed = playbackRate * lc * strideScale;
    clipSpeed = lc;
    return playbackRate;
}

// For a change of clip: picks rate and stride so that the new clip covers the ground at the speed
// of the old one. If the old clip was warped to speed 2 and the new one moves at 2 by itself, both
// become 1. Nothing changes if either clip is close to standing.
void LocomotionRig::CarryWarp(const glm::vec3& clip) {
    const float lc = std::sqrt(clip.x * clip.x + clip.z * clip.z);
    if (lc <= 0.1f || clipSpeed <= 0.1f) return;
    // The same split as UpdateWarp's, so the springs start on their own curve.
    const float r = warpedSpeed / lc;
    playbackRate = std::clamp(std::sqrt(r), rateMin, rateMax);
    strideScale = std::clamp(r / playbackRate, strideMin, strideMax);
    playbackRateVelocity = strideScaleVelocity = 0.0f;
    // Recomputed because the clamps may not allow the old speed to be held.
    warpedSpeed = playbackRate * lc * strideScale;
    clipSpeed = lc;
}

// Applies q in model space: local * inverse(m) * q * m gives the bone the model rotation q * m. It
// reads modelSpace, which must be current, and refreshes it for the next call.
void LocomotionRig::RotateBone(Pose& pose, int32_t b, const glm::quat& q) {
    if (b < 0 || b >= static_cast<int32_t>(std::min({pose.boneCount, skeleton.boneCount, kMaxBones}))) return;
    const glm::quat m = modelSpace[b].rotation;
    pose.bones[b].rotation = glm::normalize(pose.bones[b].rotation * detail::Inverse(m) * q * m);
    LocalToModel(pose, skeleton, modelSpace);
}

// Bends the knee to the needed length, swings the leg onto the target t in model space, then sets
// the foot's rotation. Requires current model-space transforms and leaves them current.
void LocomotionRig::SolveLegIK(Pose& pose, const LegBones& leg, const glm::vec3& t, const glm::quat* footRotation) {
    const int32_t n = static_cast<int32_t>(std::min({pose.boneCount, skeleton.boneCount, kMaxBones}));
    const auto inPose = [&](int32_t i) { return i >= 0 && i < n; };
    if (!inPose(leg.thigh) || !inPose(leg.calf) || !inPose(leg.foot)) return;
    const glm::vec3 a = modelSpace[leg.thigh].position, b = modelSpace[leg.calf].position,
                    c = modelSpace[leg.foot].position;
    const float lab = glm::length(b - a), lcb = glm::length(c - b);
    if (lab < 0.0001f || lcb < 0.0001f) return;
    // Stopping just short of full length keeps the knee slightly bent and the bend axis defined.
    const float lat = std::clamp(glm::length(t - a), 0.001f, (lab + lcb) * 0.999f);
    const float theta1 = AngleBetween(c - a, b - a);
    const float theta2 = AngleBetween(a - b, c - b);
    const float theta3 = AngleBetween(c - a, t - a);
    // The theta angles are those of the present pose, the phi angles those wanted at hip and knee.
    // With lengths 3 and 4 and a distance of 5, phi1 is acos(0.6), about 53 degrees, and phi2 is
    // 90.
    const float phi1 = LawOfCosines(lcb * lcb - lab * lab - lat * lat, -2.0f * lab * lat);
    const float phi2 = LawOfCosines(lat * lat - lab * lab - lcb * lcb, -2.0f * lab * lcb);

    glm::vec3 k = glm::cross(c - a, b - a);
    if (glm::length(k) < 0.0001f) {
        // A straight leg bends its knee toward the character's forward.
        glm::quat pelvisTurn = kIdentity;
        if (inPose(bones.pelvis))
            pelvisTurn = modelSpace[bones.pelvis].rotation *
                         detail::Inverse(Skeleton::ModelSpaceTransform(skeleton, bones.pelvis).rotation);
        const glm::vec3 f = pelvisTurn * bones.forward;
        k = glm::cross(glm::normalize(c - a), f);
    }
    k = glm::normalize(k);
    glm::vec3 s = glm::cross(c - a, t - a);
    const bool swing = glm::length(s) > 1e-6f;
    if (swing) s = glm::normalize(s);

    const glm::quat r0 = glm::angleAxis(phi1 - theta1, k);
    const glm::quat r1 = glm::angleAxis(phi2 - theta2, k);
    const glm::quat r2 = swing ? glm::angleAxis(theta3, s) : kIdentity;
    const glm::quat ma = modelSpace[leg.thigh].rotation, mb = modelSpace[leg.calf].rotation;
    const glm::quat footBefore = modelSpace[leg.foot].rotation;
    // The thigh bends first and then swings. The calf's turn is worked out from the old pose as
    // well; it inherits the thigh's turn as a child, so both can be written before one rebuild.
    pose.bones[leg.thigh].rotation = glm::normalize(pose.bones[leg.thigh].rotation * detail::Inverse(ma) * (r2 * r0) * ma);
    pose.bones[leg.calf].rotation = glm::normalize(pose.bones[leg.calf].rotation * detail::Inverse(mb) * r1 * mb);
    LocalToModel(pose, skeleton, modelSpace);
    // Without a wanted rotation the foot keeps its earlier model-space one instead of tilting with
    // the calf. The result is local to the calf, so the foot must be its direct child.
    const glm::quat wanted = footRotation ? *footRotation : footBefore;
    pose.bones[leg.foot].rotation = glm::normalize(detail::Inverse(modelSpace[leg.calf].rotation) * wanted);
    LocalToModel(pose, skeleton, modelSpace);
}

void LocomotionRig::UpdateFootIK(Pose& pose, const FootIKInput& in) {
    if (!valid || skeleton.boneCount > pose.boneCount) return;
    // Kept above 0 because the foot speed below divides by it.
    const float dt = std::max(in.deltaTime, 0.0001f);
    LocalToModel(pose, skeleton, modelSpace);

    // The hips follow the corrected direction of travel while the chest keeps the clip's.
    if (std::abs(turn) > 0.0001f) {
        RotateBone(pose, bones.pelvis, QuatY(turn));
        const int32_t spine[3] = {bones.spine01, bones.spine02, bones.spine03};
        const int present = static_cast<int>(std::count_if(std::begin(spine), std::end(spine), [](int32_t b) { return b >= 0; }));
        for (const int32_t b : spine)
            if (b >= 0) RotateBone(pose, b, QuatY(-turn / static_cast<float>(present)));
    }

    BoneTransform world;
    world.position = in.rootPosition;
    world.rotation = QuatY(in.rootYaw);
    const BoneTransform worldInverse = InverseTransform(world);
    const glm::vec3 pelvisPosition = modelSpace[bones.pelvis].position;
    const bool probing = Callable(in.groundProbe);
    const float w = std::clamp(in.weight, 0.0f, 1.0f);
    const LegBones* legs[2] = {&bones.left, &bones.right};
    glm::vec3 targets[2];
    glm::quat footTargets[2];

    for (int i = 0; i < 2; ++i) {
        const LegBones& leg = *legs[i];
        FootLock& foot = feet[i];
        const glm::vec3 f = modelSpace[leg.foot].position;
        const float h = f.y - foot.restHeight;
        // Stretches the step about the pelvis along the direction of travel. At stride scale 1.5,
        // a foot 0.3 ahead moves another 0.15 forward, and one 0.3 behind moves 0.15 back.
        const float stride =
            ((f.x - pelvisPosition.x) * moveDirection.x + (f.z - pelvisPosition.z) * moveDirection.z) * (strideScale - 1.0f);
        const glm::vec3 p = TransformPoint(world, f + moveDirection * stride);

        float groundY = in.rootPosition.y;
        glm::vec3 normal(0.0f, 1.0f, 0.0f);
        if (probing) {
            const GroundSample g = (*in.groundProbe)(p);
            if (g.hit) groundY = g.height;
            normal = g.normal;
        }
        const float lift = (groundY - in.rootPosition.y) * w;
        const glm::vec3 t = p + glm::vec3(0.0f, lift, 0.0f);

        const bool shownBefore = foot.hasPrevious; // footStatus[i].target is last update's foot
        // On the first update there is no earlier position, so the huge speed keeps the foot from
        // counting as slow.
        const float speed = foot.hasPrevious ? glm::length(glm::vec2(p.x - foot.previousPosition.x, p.z - foot.previousPosition.z)) / dt
                                             : 1e9f;
        foot.previousPosition = p;
        foot.hasPrevious = true;

        // With the clip's contacts a foot locks while its clip plants it, however fast the
        // warped or blended target moves meanwhile; without them, when it is low and slow.
        const float limit = glm::length(moveDirection) * warpedSpeed * 0.3f + lockSpeed;
        const bool planted = in.hasContacts ? in.contacts[i] : h < lockHeight && speed < limit;
        // Lifting needs 0.025 more height than planting, so a foot hovering near the limit does
        // not switch back and forth.
        const bool lifted = in.hasContacts ? !in.contacts[i] : h > lockHeight + 0.025f;
        float goal = 0.0f;
        if (!foot.locked) {
            // The lock takes the foot where it was shown, so it holds it at once without a jump
            // (also when an earlier lock still pulls it); a foot shown farther than the unlock
            // distance from its target first lets go.
            const glm::vec3 shown = footStatus[i].target;
            const bool near = glm::length(glm::vec2(shown.x - t.x, shown.z - t.z)) <= unlockDistance;
            if (planted && w > 0.5f && shownBefore && near) {
                foot.locked = true;
                foot.lockPosition = glm::vec3(shown.x, t.y, shown.z);
                foot.lockWeight = 1.0f;
                foot.lockWeightVelocity = 0.0f;
                goal = 1.0f;
            }
        } else {
            const float drift = glm::length(glm::vec2(t.x - foot.lockPosition.x, t.z - foot.lockPosition.z));
            if (lifted || w < 0.5f || drift > unlockDistance) foot.locked = false;
            else goal = 1.0f;
        }
        // After release the goal is 0, and the falling weight eases the foot from the lock point
        // to its target.
        SpringDamper(foot.lockWeight, foot.lockWeightVelocity, goal, lockHalflife, dt);
        foot.lockWeight = std::clamp(foot.lockWeight, 0.0f, 1.0f);

        glm::vec3 locked = foot.lockPosition;
        if (probing) {
            const GroundSample g = (*in.groundProbe)(locked);
            // Keeps the target's clearance over the ground at the lock point. A target at 0.32
            // over ground at 0.20 puts the lock at 0.37 where the ground is 0.25.
            if (g.hit) locked.y = (t.y - groundY) + g.height;
        }
        glm::vec3 x = locked * foot.lockWeight + t * (1.0f - foot.lockWeight);
        if (probing) {
            const GroundSample g = (*in.groundProbe)(x);
            // The blend can cut through a step or slope, so the foot is held at no more than 0.01
            // below its rest height over the ground there.
            if (g.hit) x.y = std::max(x.y, g.height + foot.restHeight - 0.01f);
        }
        targets[i] = TransformPoint(worldInverse, x);

        // The foot takes on part of the slope, less the higher it is lifted.
        const glm::vec3 n = glm::normalize(worldInverse.rotation * normal);
        // Fades with the foot's height: full at 0, half at 0.06, none from 0.12 up.
        const float align = w * footAlignWeight * std::clamp(1.0f - h / 0.12f, 0.0f, 1.0f);
        glm::quat tilt = kIdentity;
        if (n.y <= 0.99999f) {
            glm::vec3 axis = glm::cross(glm::vec3(0, 1, 0), n);
            axis = glm::length(axis) < 1e-6f ? glm::vec3(0, 0, -1) : glm::normalize(axis);
            tilt = glm::angleAxis(std::acos(std::clamp(n.y, -1.0f, 1.0f)), axis);
        }
        footTargets[i] = glm::normalize(glm::slerp(kIdentity, tilt, align) * modelSpace[leg.foot].rotation);
        // Kept for the next update too, where a new lock starts from the position shown here.
        footStatus[i] = FootStatus{foot.locked, foot.lockWeight, foot.lockPosition, x, lift, t};
    }

    // Lower the hips as far as the leg that cannot reach needs.
    float need = 0.0f;
    for (int i = 0; i < 2; ++i) {
        const LegBones& leg = *legs[i];
        const glm::vec3 t0 = modelSpace[leg.thigh].position, c0 = modelSpace[leg.calf].position,
                        f0 = modelSpace[leg.foot].position;
        // Counting on 98 percent of the leg leaves some bend. With a reach of 0.882, a target 0.3
        // to the side and 0.9 below the thigh, the leg spans about 0.829 downward, so the hips
        // must drop by 0.071.
        const float reach = (glm::length(c0 - t0) + glm::length(f0 - c0)) * 0.98f;
        const float d = glm::length(glm::vec2(targets[i].x - t0.x, targets[i].z - t0.z));
        const float excess = (t0.y - targets[i].y) - std::sqrt(std::max(reach * reach - d * d, 0.0f));
        need = std::max(need, excess);
    }
    SpringDamper(hipOffset, hipOffsetVelocity, -std::min(need, hipMaxDrop), hipHalflife, dt);
    if (std::abs(hipOffset) > 1e-5f) {
        BoneTransform moved = modelSpace[bones.pelvis];
        moved.position.y += hipOffset;
        const int32_t parent = skeleton.bones[bones.pelvis].parent;
        // The lowered position is in model space and has to be converted to the parent's space
        // before it is stored.
        pose.bones[bones.pelvis].position = parent >= 0 && parent < bones.pelvis
                                                ? ComposeTransforms(InverseTransform(modelSpace[parent]), moved).position
                                                : moved.position;
        LocalToModel(pose, skeleton, modelSpace);
    }
    shownHipOffset = hipOffset;

    // The legs come after the hip drop, which moved the thighs; the targets are in model space and
    // stay where they were.
    SolveLegIK(pose, bones.left, targets[0], &footTargets[0]);
    SolveLegIK(pose, bones.right, targets[1], &footTargets[1]);

    // Look-at.
    float active = 0.0f, yaw = 0.0f, pitch = 0.0f;
    const glm::vec3 f = bones.forward;
    const int32_t head = bones.head;
    const bool hasHead = head >= 0 && head < static_cast<int32_t>(std::min(pose.boneCount, kMaxBones));
    if (in.lookEnabled && hasHead) {
        const glm::vec3 d = TransformPoint(worldInverse, in.lookTarget) - modelSpace[head].position;
        const float length = glm::length(d);
        if (length > 0.2f) {
            const glm::vec3 u = d / length;
            yaw = std::atan2(u.x * f.z - u.z * f.x, u.z * f.z + u.x * f.x);
            pitch = std::asin(std::clamp(u.y, -1.0f, 1.0f));
            // Between the yaw limit and 1.4 times it, the head stays turned as far as it may.
            // Beyond that the target is given up.
            active = std::abs(yaw) < lookYawLimit * 1.4f ? 1.0f : 0.0f;
            yaw = std::clamp(yaw, -lookYawLimit, lookYawLimit);
            pitch = std::clamp(pitch, -lookPitchLimit, lookPitchLimit);
        }
    }
    SpringDamper(lookWeight, lookWeightVelocity, active, lookHalflife, dt);
    lookWeight = std::clamp(lookWeight, 0.0f, 1.0f);
    shownLookWeight = lookWeight;
    if (lookWeight > 0.001f && active > 0.0f) {
        const glm::vec3 side(f.z, 0.0f, -f.x);
        const glm::quat qYaw = QuatY(yaw);
        const glm::vec3 turned = qYaw * side;
        // The pitch turns about the side axis after yaw. The negative angle raises the gaze:
        // facing +Z the side is +X, and a negative turn about it tips +Z upward.
        const float sinHalf = std::sin(-0.5f * pitch);
        const glm::quat qPitch(std::cos(-0.5f * pitch), turned.x * sinHalf, turned.y * sinHalf, turned.z * sinHalf);
        const glm::quat q = glm::slerp(kIdentity, qPitch * qYaw, lookWeight);
        if (bones.neck >= 0) {
            // The head inherits the neck's 0.4 and adds 0.6, so a turn of 50 degrees becomes 20 at
            // the neck and 30 more at the head.
            RotateBone(pose, bones.neck, glm::slerp(kIdentity, q, 0.4f));
            RotateBone(pose, head, glm::slerp(kIdentity, q, 0.6f));
        } else {
            RotateBone(pose, head, q);
        }
    }
}

} // namespace nyra::anim
