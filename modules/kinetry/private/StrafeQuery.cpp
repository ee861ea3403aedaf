#include "kinetry/StrafeQuery.h"

#include <algorithm>
#include <cmath>

#include "anim/Springs.h"

namespace nyra::kinetry {
namespace {
constexpr float kPi = 3.14159265358979f;
} // namespace

void StrafeQuery::Update(float travelYaw, float heldFacing, float limit, bool backwardClips) {
    const float away = std::abs(anim::WrapAngle(heldFacing - travelYaw)); // 0 ahead, pi behind
    if (!backwardClips) backward = false;
    else if (!active) backward = away > 0.5f * kPi;
    else if (backward) backward = away > 0.5f * kPi - kStrafeFlipMargin;
    else backward = away > 0.5f * kPi + kStrafeFlipMargin;
    active = true;
    // The clip faces its travel (forwards) or its travel turned half round (backwards); the
    // clip whose facing is nearest the held one travels `bend` off the asked travel.
    const float off = anim::WrapAngle(heldFacing - travelYaw - (backward ? kPi : 0.0f));
    const float turnLimit = std::max(limit, 0.0f);
    bend = std::clamp(off, -turnLimit, turnLimit);
    shortfall = off - bend;
}

} // namespace nyra::kinetry
