// The sun and ambient light a frame takes from the weather and time of day.
#pragma once

#include <glm/vec3.hpp>

namespace nyra::app {

struct FrameLighting {
    glm::vec3 sunDirection{0.0f, 1.0f, 0.0f};  // towards the sun
    glm::vec3 sunColor{1.0f};
    float sunIntensity = 0.0f;
    glm::vec3 ambientColor{0.0f};
    float ambientIntensity = 0.15f;
};

// From the sun's elevation and azimuth (degrees) and the current weather's sun colour and
// intensity: the sun warms towards the horizon (full colour at 90 degrees, (1, 0.5, 0.2) of it
// below the horizon), shines at three times the weather's intensity, and the ambient light is
// the sun colour scaled by (0.4, 0.45, 0.6) at intensity 0.15.
FrameLighting ComputeFrameLighting(float sunElevationDeg, float sunAzimuthDeg, const glm::vec3& weatherSunColor,
                                   float weatherSunIntensity);

} // namespace nyra::app
