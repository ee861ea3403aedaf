/*
 * Finds bones by name and gathers the pelvis, spine, head and leg indices into a RigBones, where
 * -1 marks a bone the skeleton lacks.
 */
#include "anim/RigBones.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace nyra::anim {

// The spine, neck, head and ball bones may be missing; only the pelvis and both thigh, calf and
// foot chains are required.
bool RigBones::IsComplete() const {
    return pelvis >= 0 && left.thigh >= 0 && left.calf >= 0 && left.foot >= 0 && right.thigh >= 0 &&
           right.calf >= 0 && right.foot >= 0;
}

// Matching is exact and case-sensitive, and the lowest index wins among duplicates. The length
// test rejects a name too long for the record's field, which could otherwise match on its first
// characters alone.
int32_t FindBoneIndex(const Skeleton& skeleton, const char* name) {
    const uint32_t n = std::min(skeleton.boneCount, kMaxBones);
    for (uint32_t b = 0; b < n; ++b)
        if (std::strncmp(skeleton.bones[b].name, name, sizeof(skeleton.bones[b].name)) == 0 &&
            std::strlen(name) < sizeof(skeleton.bones[b].name))
            return static_cast<int32_t>(b);
    return -1;
}

RigBones FindLegBones(const Skeleton& skeleton) {
    RigBones rig;
    rig.pelvis = FindBoneIndex(skeleton, "pelvis");
    rig.spine01 = FindBoneIndex(skeleton, "spine_01");
    rig.spine02 = FindBoneIndex(skeleton, "spine_02");
    rig.spine03 = FindBoneIndex(skeleton, "spine_03");
    rig.neck = FindBoneIndex(skeleton, "neck_01");
    rig.head = FindBoneIndex(skeleton, "head");
    // Both legs share one set of base names, so "thigh" becomes "thigh_l" and "thigh_r".
    for (const auto& [leg, suffix] : {std::pair<LegBones*, const char*>{&rig.left, "_l"}, {&rig.right, "_r"}}) {
        leg->thigh = FindBoneIndex(skeleton, (std::string("thigh") + suffix).c_str());
        leg->calf = FindBoneIndex(skeleton, (std::string("calf") + suffix).c_str());
        leg->foot = FindBoneIndex(skeleton, (std::string("foot") + suffix).c_str());
        leg->ball = FindBoneIndex(skeleton, (std::string("ball") + suffix).c_str());
    }
    return rig;
}

} // namespace nyra::anim
