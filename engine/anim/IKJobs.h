// IK jobs: post-processing steps an anim graph instance applies to its local pose, in list
// order, as the last step of its evaluation: overriding one bone's transform, turning a bone's
// +Z axis toward a point, bending a two-bone limb toward a target and a pole, and pulling a
// chain of up to 8 bones toward a target (FABRIK). Every solver works in place on a Pose and
// changes only rotations, except the bone override; degenerate input does nothing.
//
// Points are in the space `root` maps the skeleton into (model space for the identity). The
// solvers need a skeleton ordered parents first; a parent at or above its bone's index is taken
// as a root. Main thread; nothing is allocated.
#pragma once

#include <cstdint>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "anim/Pose.h"

namespace nyra::anim {

enum class IKJobKind : uint8_t { ModifyBone = 0, LookAt = 1, TwoBone = 2, Chain = 3 };

inline constexpr uint32_t kMaxIKChainBones = 8;

struct IKJob {
    IKJobKind kind = IKJobKind::ModifyBone;
    int32_t bone = -1;     // ModifyBone, LookAt
    float weight = 1.0f;   // 0 or less: skipped; ModifyBone and LookAt use it clamped to [0, 1]
    bool enabled = true;
    uint8_t replace = 0;   // ModifyBone: 1 replaces the parts, anything else adds to them
    bool applyTranslation = false;
    bool applyRotation = false;
    bool applyScale = false;
    glm::vec3 translation{0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 scale{1.0f};
    glm::vec3 lookTarget{0.0f};
    int32_t upperBone = -1; // TwoBone: e.g. thigh
    int32_t midBone = -1;   // TwoBone: e.g. knee
    glm::vec3 target{0.0f}; // TwoBone, Chain
    glm::vec3 pole{0.0f};   // TwoBone: the middle joint bends toward it
    uint32_t chainBones[kMaxIKChainBones] = {}; // Chain: root to tip
    uint32_t chainLength = 0; // 2 to 8 entries of chainBones
    uint32_t iterations = 10; // Chain: the most solver passes
};

// Model-space matrices of bones 0..pose.boneCount-1 (at most the skeleton's count): root * local
// for a root, parent * local otherwise.
void ComputeGlobalMatrices(const Pose& pose, const Skeleton& skeleton, const glm::mat4& root, glm::mat4* out);

void ApplyModifyBone(const IKJob& job, Pose& pose);
void SolveLookAt(Pose& pose, const Skeleton& skeleton, uint32_t bone, const glm::vec3& target, const glm::mat4& root,
                 float weight);
void SolveTwoBoneIKWithPole(Pose& pose, const Skeleton& skeleton, uint32_t upper, uint32_t middle,
                            const glm::vec3& target, const glm::vec3& pole, const glm::mat4& root);
void SolveChainIK(Pose& pose, const Skeleton& skeleton, const uint32_t* bones, uint32_t count, const glm::vec3& target,
                  const glm::mat4& root, uint32_t iterations, float tolerance);

// Runs the enabled jobs of positive weight in order, each seeing the pose the ones before left.
// A job naming a bone outside the pose, with a target, pole or look point that is not finite, or
// a Chain of more than 8 bones is skipped; `warned` (when given) is set after the first warning
// about a Chain length, so that an instance reports it once.
void ApplyIKJobs(const IKJob* jobs, size_t count, Pose& pose, const Skeleton& skeleton, const glm::mat4& root,
                 bool* warned = nullptr);

} // namespace nyra::anim
