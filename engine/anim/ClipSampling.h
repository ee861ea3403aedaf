// Sampling of animation clips (asset/AnimClip.h): bone tracks into a Pose, the root-motion
// track, and the root's displacement and turn between two times, wrapping for looping clips.
// Every operation only reads the clip and writes caller-owned memory, with no allocation
// except SampleTimes' list; any thread.
//
//   CopyPose(pose, skeleton);           // bones without a track keep their rest transform
//   clip.SamplePose(std::fmod(time, clip.duration), pose);
//   const RootDelta step = clip.RootMotionDelta(time, dt);
#pragma once

#include <vector>

#include "anim/Pose.h"
#include "asset/AnimClip.h"

namespace nyra::anim {

// `acc` followed by `d`: position acc.position + rotY(acc.yaw) * d.position, yaw acc.yaw + d.yaw.
RootDelta ComposeRootDelta(const RootDelta& acc, const RootDelta& d);

// Times i / rate for i = 0..n with n = ceil(duration * rate - 1e-4) (at least 1), each at most
// `duration`; a rate not above 1 is taken as 60 frames per second.
std::vector<float> SampleTimes(float duration, float rate);

} // namespace nyra::anim
