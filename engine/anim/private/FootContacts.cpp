/*
 * Decides for two feet whether a clip has them planted at a given time. It samples the clip at
 * both ends of a short step, adds the root motion of that step to the second sample, and calls a
 * foot planted if it is low and hardly moves over the ground.
 */
#include "anim/FootContacts.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <glm/geometric.hpp>

#include "AnimMath.h"
#include "anim/ClipSampling.h"

namespace nyra::anim {

void ClipFootContacts(const AnimClip& clip, const Skeleton& skeleton, const int32_t feet[2], const float restHeights[2],
                      float time, float dt, bool planted[2]) {
    planted[0] = planted[1] = false;
    if (dt <= 0.0f) return;
    // NOTE: a pose and two model-space arrays, 30 KB: per thread, so a call allocates nothing.
    thread_local std::unique_ptr<Pose> working = std::make_unique<Pose>();
    thread_local std::unique_ptr<BoneTransform[]> now(new BoneTransform[kMaxBones]);
    thread_local std::unique_ptr<BoneTransform[]> next(new BoneTransform[kMaxBones]);
    float t0 = time;
    // Moves the step back so that it ends within the clip. At the very end both samples would
    // otherwise be the last pose, and any low foot would read as still.
    if (!clip.loop) t0 = std::max(0.0f, std::min(time, clip.duration - dt));
    float t1 = t0 + dt;
    // Only the end of the step is wrapped, so the time passed for a looping clip should already
    // lie within its duration.
    if (clip.loop && clip.duration > 0.0f) t1 = std::fmod(t1, clip.duration);
    clip.SampleModelSpace(skeleton, t0, *working, now.get());
    clip.SampleModelSpace(skeleton, t1, *working, next.get());
    const RootDelta d = clip.RootMotionDelta(t0, dt);
    for (int i = 0; i < 2; ++i) {
        if (feet[i] < 0 || static_cast<uint32_t>(feet[i]) >= skeleton.boneCount) continue;
        const glm::vec3 a = now[feet[i]].position;
        // The second sample is brought into the root frame of the first. In a walk whose foot goes
        // from z 0.30 to 0.28 while the root advances 0.02, it lands on 0.30 again, so its speed
        // is 0.
        const glm::vec3 b = detail::RotateY(d.yaw, next[feet[i]].position) + d.position;
        planted[i] = a.y - restHeights[i] < kContactHeight && glm::length(b - a) / dt < kContactSpeed;
    }
}

} // namespace nyra::anim
