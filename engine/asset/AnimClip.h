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

struct RootMotionTrack {
    std::vector<RootMotionKey> keys; // ascending by time; empty: the clip has no root motion
    bool empty() const { return keys.empty(); }
};

struct AnimClip {
    std::string name;
    float duration = 0.0f; // seconds
    std::vector<BoneTrack> tracks;
    std::vector<FloatTrack> curves;
    bool loop = true;
    std::vector<std::string> tags;
    RootMotionTrack rootMotion;
};

static_assert(sizeof(TransformKey) == 44);
static_assert(offsetof(TransformKey, position) == 4);
static_assert(offsetof(TransformKey, rotation) == 16);
static_assert(offsetof(TransformKey, scale) == 32);
static_assert(sizeof(FloatKey) == 8);

} // namespace nyra::anim
