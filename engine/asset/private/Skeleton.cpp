#include "asset/Skeleton.h"

#include <array>
#include <cstring>

namespace nyra::anim {

Skeleton::Skeleton() {
    ResetBones();
    std::memset(static_cast<void*>(inverseBind), 0, sizeof(inverseBind));
}

void Skeleton::ResetBones() {
    // Every model and cooked read starts here: one block copy of ready-made records is faster
    // than building 256 records one by one.
    static const auto kReset = [] {
        std::array<SkeletonBone, kMaxBones> reset{};
        return reset;
    }();
    std::memcpy(static_cast<void*>(bones), kReset.data(), sizeof(bones));
}

} // namespace nyra::anim
