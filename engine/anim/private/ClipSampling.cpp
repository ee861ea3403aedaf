/*
 * Evaluates clips and their root motion at arbitrary times. Pose sampling finds the surrounding
 * pair of keys by binary search and blends them, and SampleModelSpace carries the result on to
 * model space. Root motion is read as the change between two times, expressed in the heading at
 * the first, so that steps can be chained with ComposeRootDelta. Keys are expected in ascending
 * time order throughout.
 */
#include "anim/ClipSampling.h"

#include <algorithm>
#include <cmath>

namespace nyra::anim {

namespace {

// The last index whose time is at most t, for keys ascending by time (at least one key).
template <typename Key>
size_t LastKeyAtOrBefore(const std::vector<Key>& keys, float t) {
    // The midpoint rounds up so that lo = mid makes progress when two candidates remain. For times
    // 0, 1, 2, 3 and t = 1.5, mid 2 is too late and hi drops to 1; then mid 1 fits and 1 is
    // returned. If every key is later than t, the result is 0.
    size_t lo = 0, hi = keys.size() - 1;
    while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (keys[mid].time <= t) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

// Positive yaw turns +Z toward +X: a quarter turn takes (0, 0, 1) to (1, 0, 0).
glm::vec3 RotateY(float yaw, const glm::vec3& v) {
    const float c = std::cos(yaw), s = std::sin(yaw);
    return glm::vec3(c * v.x + s * v.z, v.y, -s * v.x + c * v.z);
}

} // namespace

// Writes only bones that have a track with keys, so the caller must fill the pose beforehand. If
// two tracks name the same bone, the later one wins.
void AnimClip::SamplePose(float t, Pose& pose) const {
    for (const BoneTrack& track : tracks) {
        if (track.keys.empty() || track.bone >= pose.boneCount || track.bone >= kMaxBones) continue;
        BoneTransform& out = pose.bones[track.bone];
        const std::vector<TransformKey>& keys = track.keys;
        if (keys.size() == 1) {
            out = BoneTransform{keys[0].position, keys[0].rotation, keys[0].scale};
            continue;
        }
        // Times outside the keys hold the first or last key; looping is left to the caller.
        const float tc = std::min(keys.back().time, std::max(keys.front().time, t));
        const size_t k = LastKeyAtOrBefore(keys, tc);
        if (k + 1 == keys.size()) {
            out = BoneTransform{keys[k].position, keys[k].rotation, keys[k].scale};
            continue;
        }
        const TransformKey& k0 = keys[k];
        const TransformKey& k1 = keys[k + 1];
        const float span = k1.time - k0.time;
        // Only keys out of time order reach a span of 0 or less.
        const float f = span > 0.0f ? (tc - k0.time) / span : 0.0f;
        out.position = k0.position * (1.0f - f) + k1.position * f;
        out.scale = k0.scale * (1.0f - f) + k1.scale * f;
        out.rotation = glm::slerp(k0.rotation, k1.rotation, f);
    }
}

void AnimClip::SampleModelSpace(const Skeleton& skeleton, float t, Pose& working, BoneTransform* out) const {
    // The working pose is refilled from the skeleton first. Otherwise a bone without a track would
    // keep whatever an earlier sample or another clip left there.
    CopyPose(working, skeleton);
    SamplePose(t, working);
    LocalToModel(working, skeleton, out);
}

// Outside the key range the end key is returned as it is, including its own time instead of t.
RootMotionKey RootMotionTrack::Sample(float t) const {
    if (keys.empty()) return RootMotionKey{};
    if (t <= keys.front().time) return keys.front();
    if (t >= keys.back().time) return keys.back();
    const size_t k = LastKeyAtOrBefore(keys, t);
    const RootMotionKey& k0 = keys[k];
    const RootMotionKey& k1 = keys[std::min(k + 1, keys.size() - 1)];
    const float span = k1.time - k0.time;
    const float f = span > 0.0f ? (t - k0.time) / span : 0.0f;
    RootMotionKey r;
    r.time = t;
    r.position = k0.position * (1.0f - f) + k1.position * f;
    // Yaw is blended as a plain number, not along the shorter arc. The extracted keys are
    // unwrapped, so a turn past pi must pass through the values in between.
    r.yaw = k0.yaw * (1.0f - f) + k1.yaw * f;
    return r;
}

RootDelta RootMotionTrack::Delta(float a, float b) const {
    if (keys.empty()) return RootDelta{};
    const RootMotionKey s0 = Sample(a);
    const RootMotionKey s1 = Sample(b);
    // The movement is turned into the heading at a. If the root faces +X there (yaw of a quarter
    // turn) and moves by (1, 0, 0), the delta is (0, 0, 1), one unit forward.
    return RootDelta{RotateY(-s0.yaw, s1.position - s0.position), s1.yaw - s0.yaw};
}

// Appends d after acc, so the order matters: d's movement is in the heading acc ends with and has
// to be turned by acc.yaw before it is added.
RootDelta ComposeRootDelta(const RootDelta& acc, const RootDelta& d) {
    return RootDelta{acc.position + RotateY(acc.yaw, d.position), acc.yaw + d.yaw};
}

RootDelta AnimClip::RootMotionDelta(float t, float dt) const {
    if (rootMotion.empty() || !(duration > 0.0f) || !(dt > 0.0f)) return RootDelta{};
    // A clip that does not loop stops at its ends, so a step past the end yields just the part
    // that is left, and then nothing.
    if (!loop) {
        const float a = std::min(duration, std::max(0.0f, t));
        const float b = std::min(duration, std::max(0.0f, t + dt));
        return rootMotion.Delta(a, b);
    }
    float c = std::fmod(t, duration);
    // Adding the duration to a tiny negative remainder can round to the duration itself. The first
    // segment is then 0 long, is skipped, and c restarts at 0.
    if (c < 0.0f) c += duration;
    RootDelta acc;
    float remaining = dt;
    for (int segments = 0; remaining > 0.0f && segments < 100000; ++segments) {
        // A step across the loop point is split there, since the root track jumps back at the
        // start. With duration 1, t = 0.9 and dt = 0.3, it adds the movement from 0.9 to 1.0 and
        // then from 0 to 0.2. The segment cap bounds the work when dt spans a huge number of
        // loops.
        const float seg = std::min(duration - c, remaining);
        if (seg > 0.0f) acc = ComposeRootDelta(acc, rootMotion.Delta(c, c + seg));
        c = c + seg >= duration - 1e-6f ? 0.0f : c + seg;
        remaining -= seg;
    }
    return acc;
}

std::vector<float> SampleTimes(float duration, float rate) {
    if (!(rate > 1.0f)) rate = 60.0f;
    // The small subtraction absorbs rounding: 0.1 as a float times 60 is slightly over 6 and would
    // otherwise give a seventh frame. A duration of 0.11 gives 6.6, so 7 frames and 8 times, the
    // last capped at 0.11.
    const double frames = std::ceil(static_cast<double>(duration) * rate - 1e-4);
    // NOTE: held to a range an int can take; a NaN or absurd duration gives the one-frame grid.
    const int n = frames >= 1.0 && frames < 1e7 ? static_cast<int>(frames) : 1;
    std::vector<float> times;
    times.reserve(static_cast<size_t>(n) + 1);
    for (int i = 0; i <= n; ++i) times.push_back(std::min(duration, static_cast<float>(i) / rate));
    return times;
}

} // namespace nyra::anim
