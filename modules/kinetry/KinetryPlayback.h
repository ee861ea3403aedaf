// The once-per-fixed-step update of the Kinetry character's motion controller, and the shaping
// of a traversal clip's root motion so that the capture fits the obstacle in front of it.
// Main thread; the playback step samples into the calling thread's scratch pose.
#pragma once
#include "anim/MotionController.h"
#include "anim/Pose.h"
#include "anim/Traversal.h"

namespace nyra::kinetry {

// Searches when due (a forced search, the periodic timer or the end of a one-shot clip) and
// switches only to a candidate cheaper than the current pose's cost times the switch-cost
// ratio, then advances the clip at the playback rate collecting its root motion, samples the
// pose and fades the last switch's offsets into `out`. With no database or an empty one only
// out.boneCount is cleared. `warp` is how much faster than captured the clip is played and its
// strides spread (the rig's rate times its stride): the query's foot and hip velocities are the
// warped ones the character shows, so that a walk warped to a jog's pace is matched as a jog.
void StepMotionPlayback(anim::MotionController& controller, float dt, anim::Pose& out, float warp = 1.0f);

// The traversal in progress beyond what the library's state holds.
struct TraversalPlayback {
    float previousTime = 0.0f; // clip time at the last step
};

// Reshapes the root delta taken from the controller while a traversal plays (vertical scale or
// hop, position and heading alignment toward the target), sets the foot weight and ends the
// traversal at its end time (matching back on, a search forced). `yaw` is the character's yaw
// before this step's turn, `dt` the step.
void ApplyTraversal(anim::TraversalState& state, TraversalPlayback& playback, anim::MotionController& controller,
                    anim::RootDelta& delta, const glm::vec3& position, float yaw, float dt);

// Turns v about +y by `yaw` (yaw 0 faces +z).
glm::vec3 RotateYaw(float yaw, const glm::vec3& v);

} // namespace nyra::kinetry
