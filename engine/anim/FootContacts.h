// Where a clip itself plants its feet. A foot is planted at time t while it is less than
// kContactHeight above its rest height and moves slower than kContactSpeed over the next step,
// its motion taken together with the clip's own root motion: a foot the capture keeps on the
// ground counts as planted however fast the clip travels. The locomotion rig locks feet on
// these contacts; the sample's locomotion figures measure foot slide on them.
//
//   bool planted[2];
//   ClipFootContacts(clip, skeleton, feet, restHeights, controller.time, dt, planted);
//
// Reads the clip only; two model-space samples in per-thread scratch (about 30 KB, allocated
// once per thread). Any thread.
#pragma once

#include <cstdint>

#include "anim/Pose.h"
#include "asset/AnimClip.h"

namespace nyra::anim {

inline constexpr float kContactHeight = 0.05f; // m above the foot's rest height
inline constexpr float kContactSpeed = 0.3f;   // m/s

// planted[i] for the foot bone feet[i] at clip time `time`, over the step `dt` (a one-shot
// clip is read no later than duration - dt; a loop wraps). A foot bone outside the skeleton
// and a step of 0 or less plant nothing.
void ClipFootContacts(const AnimClip& clip, const Skeleton& skeleton, const int32_t feet[2], const float restHeights[2],
                      float time, float dt, bool planted[2]);

} // namespace nyra::anim
