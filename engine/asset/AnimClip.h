// The animation clip records: keyed bone tracks, float curves and the fields the animation
// library sets when it imports a clip (loop flag, tags, root motion). The model loaders make one
// clip per animation of a model file; the cooked model file stores the keys byte for byte, so
// TransformKey's and FloatKey's layouts never change. Plain data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace nyra::anim {

struct BoneTransform; // anim/Pose.h
struct Pose;          // anim/Pose.h
struct Skeleton;      // asset/Skeleton.h

// One key of a bone track, 44 bytes: the time and the bone's local transform at that time.
struct TransformKey {
    float time = 0.0f; // seconds from the clip start
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    glm::quat rotation{1.0f, 0.0f, 0.0f, 0.0f}; // stored x, y, z, w: (0, 0, 0, 1)
    glm::vec3 scale{1.0f, 1.0f, 1.0f};
};

struct BoneTrack {
    uint32_t bone = 0;              // index into the skeleton
    std::vector<TransformKey> keys; // ascending by time
};

// One key of a float curve, 8 bytes.
struct FloatKey {
    float time = 0.0f;
    float value = 0.0f;
};

struct FloatTrack {
    int32_t id = 0;
    std::vector<FloatKey> keys;
};

// The root's travel through a clip, one key per resampled frame.
struct RootMotionKey {
    float time = 0.0f;
    glm::vec3 position{0.0f, 0.0f, 0.0f}; // in the frame of the clip's first root sample
    float yaw = 0.0f;                     // radians about +Y, unwrapped
};

// A root displacement and turn between two times of a clip, in the heading of the earlier time.
struct RootDelta {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    float yaw = 0.0f; // radians about +Y
};

// The sampling operations below are the animation library's (anim/ClipSampling.h, nyra_anim).
// They only read the clip, so any number of threads may sample one clip.
struct RootMotionTrack {
    std::vector<RootMotionKey> keys; // ascending by time; empty: the clip has no root motion
    bool empty() const { return keys.empty(); }

    // The root at time t: clamped to the first and last keys, linear in between (yaw as a plain
    // number). All zeros for an empty track.
    RootMotionKey Sample(float t) const;
    // The root's displacement and turn from a to b, in the heading at a; zero for an empty track.
    RootDelta Delta(float a, float b) const;
};

struct AnimClip {
    std::string name;
    float duration = 0.0f; // seconds
    std::vector<BoneTrack> tracks;
    std::vector<FloatTrack> curves;
    bool loop = true;
    std::vector<std::string> tags;
    RootMotionTrack rootMotion;

    // Writes the local transform at time t (clamped to each track's keys, never wrapped) of every
    // bone that has a track and lies below pose.boneCount; other bones keep what they held.
    void SamplePose(float t, Pose& pose) const;
    // `working` becomes the skeleton's rest pose sampled at t; `out` (room for the skeleton's
    // bone count) receives its model-space transforms.
    void SampleModelSpace(const Skeleton& skeleton, float t, Pose& working, BoneTransform* out) const;
    // The root's motion over [t, t + dt]: clamped to the clip when it does not loop, wrapped
    // (a whole cycle per pass, at most 100000 passes) when it does. Zero without root motion,
    // for a duration of 0 or less, or for dt of 0 or less.
    RootDelta RootMotionDelta(float t, float dt) const;
};

static_assert(sizeof(TransformKey) == 44);
static_assert(offsetof(TransformKey, position) == 4);
static_assert(offsetof(TransformKey, rotation) == 16);
static_assert(offsetof(TransformKey, scale) == 32);
static_assert(sizeof(FloatKey) == 8);

} // namespace nyra::anim
