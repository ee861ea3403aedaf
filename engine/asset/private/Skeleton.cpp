#include "asset/Skeleton.h"

#include <cstring>

namespace nyra::anim {

Skeleton::Skeleton() {
    ResetBones();
    std::memset(static_cast<void*>(inverseBind), 0, sizeof(inverseBind));
}

void Skeleton::ResetBones() {
    for (SkeletonBone& bone : bones) bone = SkeletonBone{};
}

} // namespace nyra::anim
