// The named bones of a character rig that locomotion warping, foot placement and traversal use,
// found in a skeleton by their exact names. Plain data; any thread.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

#include "asset/Skeleton.h"

namespace nyra::anim {

// One leg's bones; each a skeleton index, -1 when absent.
struct LegBones {
    int32_t thigh = -1;
    int32_t calf = -1;
    int32_t foot = -1;
    int32_t ball = -1;
};

struct RigBones {
    int32_t pelvis = -1;
    int32_t spine01 = -1;
    int32_t spine02 = -1;
    int32_t spine03 = -1;
    int32_t neck = -1;
    int32_t head = -1;
    LegBones left;
    LegBones right;
    glm::vec3 forward{0.0f, 0.0f, 1.0f}; // the character's forward axis in model space

    // True when the pelvis and both legs' thighs, calves and feet are present.
    bool IsComplete() const;
};

// The first bone named exactly "pelvis", "spine_01", "spine_02", "spine_03", "neck_01", "head",
// and "thigh", "calf", "foot", "ball" with "_l" (left) and "_r" (right); forward (0, 0, 1).
RigBones FindLegBones(const Skeleton& skeleton);

// The index of the first bone whose name equals `name` exactly, or -1.
int32_t FindBoneIndex(const Skeleton& skeleton, const char* name);

} // namespace nyra::anim
