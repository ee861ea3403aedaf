// The locomotion rig of a motion-matched character: it warps the playing clip toward what the
// player asks for (a playback rate, a stride scale and a turn correction), places the feet on the
// ground a probe reports (lifting, locking planted feet, tilting them to the slope, dropping the
// hips when a leg cannot reach, and two-bone leg IK), and turns the neck and head toward a look
// target. It edits the local Pose motion matching produced, in place, in the model space of its
// own skeleton copy; world positions go through the character's root position and yaw.
//
//   rig.skeleton = library.skeleton; rig.bones = library.rig; rig.valid = rig.bones.IsComplete();
//   rig.feet[0].restHeight = ...; rig.Reset();
//   each fixed step: controller.playbackRate = rig.UpdateWarp(dt, desiredLocal, clipVelocity);
//                    rig.UpdateFootIK(pose, input);
//
// Embedded by value in its owner (about 70 KB) and never copied. Main thread; the ground probe
// is called synchronously. Nothing is allocated per update.
#pragma once

#include <functional>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include "anim/MotionLibraryDesc.h"
#include "anim/Pose.h"
#include "anim/RigBones.h"

namespace nyra::anim {

// What a ground probe reports under a world position.
struct GroundSample {
    float height = 0.0f;            // world height of the ground
    glm::vec3 normal{0.0f, 1.0f, 0.0f}; // world space
    bool hit = false;
};

using GroundProbe = std::function<GroundSample(const glm::vec3&)>;

struct FootIKInput {
    float deltaTime = 0.0f;           // the fixed step
    glm::vec3 rootPosition{0.0f};     // the character, world space
    float rootYaw = 0.0f;             // its heading
    const GroundProbe* groundProbe = nullptr; // may be null or empty: flat ground at the root
    float weight = 1.0f;              // overall strength of foot placement, clamped to [0, 1]
    bool lookEnabled = false;
    glm::vec3 lookTarget{0.0f};       // world position to look at
    // The playing clip's own contacts (ClipFootContacts), left then right. When given, a foot
    // locks while its clip plants it and lets go when the clip lifts it; otherwise it locks
    // while low and slow in the world and lets go when lifted.
    bool hasContacts = false;
    bool contacts[2] = {false, false};
};

struct FootLock {
    bool locked = false;
    float lockWeight = 0.0f;
    float lockWeightVelocity = 0.0f;
    glm::vec3 lockPosition{0.0f};     // world position where the foot locked
    glm::vec3 previousPosition{0.0f}; // world position of the foot (before lifting) last update
    bool hasPrevious = false;
    float restHeight = 0.0f;          // the foot bone's model-space rest height; the owner sets it
};

struct FootStatus {
    bool locked = false;
    float lockWeight = 0.0f;
    glm::vec3 lockPosition{0.0f};
    glm::vec3 target{0.0f}; // the foot's final world target
    float lift = 0.0f;
    glm::vec3 animated{0.0f}; // where the warped, lifted clip puts the foot (world), before locking
};

struct LocomotionRig {
    Skeleton skeleton;
    RigBones bones;
    std::vector<SpeedMapEntry> speedMap; // the owner maps query speeds with it
    // Settings, fixed.
    float rateMin = 0.85f;
    float rateMax = 1.4f;
    float strideMin = 0.8f;
    float strideMax = 1.6f;
    float warpHalflife = 0.15f;
    float turnLimit = 0.8f;      // rad
    float lockHeight = 0.04f;    // m above the rest height a foot may lock below
    float lockSpeed = 0.25f;     // m/s, base of the lock speed limit
    float unlockDistance = 0.3f; // m a locked foot's target may drift horizontally
    float lockHalflife = 0.05f;
    float hipHalflife = 0.08f;
    float hipMaxDrop = 0.35f;
    float footAlignWeight = 0.8f;
    float lookYawLimit = 1.2f;
    float lookPitchLimit = 0.6f;
    float lookHalflife = 0.15f;
    bool valid = false; // pelvis and both legs' thighs, calves and feet found
    // Warp state.
    float playbackRate = 1.0f, playbackRateVelocity = 0.0f;
    float strideScale = 1.0f, strideScaleVelocity = 0.0f;
    float turn = 0.0f, turnVelocity = 0.0f;
    float targetRate = 1.0f, targetStride = 1.0f, targetTurn = 0.0f;
    glm::vec3 moveDirection{0.0f, 0.0f, 1.0f};
    float warpedSpeed = 0.0f;
    float clipSpeed = 0.0f; // of the clip the last UpdateWarp saw
    FootLock feet[2]; // left, right
    float hipOffset = 0.0f, hipOffsetVelocity = 0.0f; // m, negative is down
    float lookWeight = 0.0f, lookWeightVelocity = 0.0f;
    BoneTransform modelSpace[kMaxBones]; // of the pose being edited
    // Status for the owner's HUD.
    float shownRate = 1.0f, shownStride = 1.0f, shownTurn = 0.0f, shownHipOffset = 0.0f, shownLookWeight = 0.0f;
    FootStatus footStatus[2];

    LocomotionRig();
    LocomotionRig(const LocomotionRig&) = delete;
    LocomotionRig& operator=(const LocomotionRig&) = delete;

    // Warp neutral, feet unlocked (rest heights kept), hip offset and look weight 0.
    void Reset();
    // Splits the ratio of desired to clip speed (both in the character's heading frame) into a
    // playback rate and a stride scale and turns toward the desired direction; returns the rate.
    float UpdateWarp(float dt, const glm::vec3& desiredVelocity, const glm::vec3& clipVelocity);
    // After the playing clip changed to one of `clipVelocity`: the rate and stride are split
    // afresh so that the new clip is shown at the speed the last one was, and the warp springs
    // go on from there (a run taken over from a walk warped to a jog's pace does not start at
    // twice its pace). Nothing when either clip stands (under 0.1 m/s).
    void CarryWarp(const glm::vec3& clipVelocity);
    // Places the feet and turns the head on `pose` in place. Nothing unless valid and the pose
    // holds the skeleton's bones.
    void UpdateFootIK(Pose& pose, const FootIKInput& input);

    // Turns bone b by q given in model space, keeping its position; recomputes modelSpace.
    void RotateBone(Pose& pose, int32_t bone, const glm::quat& q);
    // Bends thigh and calf so the foot reaches `target` (model space) and gives the foot
    // `footRotation` (model space; its current one when none). Only rotations change; a leg
    // with a segment under 0.0001 is left alone. Recomputes modelSpace.
    void SolveLegIK(Pose& pose, const LegBones& leg, const glm::vec3& target, const glm::quat* footRotation = nullptr);
};

} // namespace nyra::anim
