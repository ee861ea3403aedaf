#include "app/FrameLighting.h"

#include <algorithm>
#include <cmath>

namespace nyra::app {

FrameLighting ComputeFrameLighting(float sunElevationDeg, float sunAzimuthDeg, const glm::vec3& c,
                                   float weatherSunIntensity) {
    constexpr float kDegToRad = 3.14159f / 180.0f;
    const float el = sunElevationDeg * kDegToRad;
    const float az = sunAzimuthDeg * kDegToRad;
    FrameLighting out;
    out.sunDirection = {std::cos(el) * std::cos(az), std::sin(el), std::cos(el) * std::sin(az)};
    const float e = std::max(0.0f, sunElevationDeg / 90.0f);
    out.sunColor = {c.r * (e + (1.0f - e)), c.g * (e + 0.5f * (1.0f - e)), c.b * (0.95f * e + 0.2f * (1.0f - e))};
    out.sunIntensity = weatherSunIntensity * 3.0f;
    out.ambientColor = {c.r * 0.4f, c.g * 0.45f, c.b * 0.6f};
    out.ambientIntensity = 0.15f;
    return out;
}

} // namespace nyra::app
