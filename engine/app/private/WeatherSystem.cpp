/*
 * Advances the time of day, derives the sun's angles from it, then moves the current weather
 * towards the target while a transition is active.
 */
#include "app/WeatherSystem.h"

#include <algorithm>
#include <cmath>

namespace nyra::app {
namespace {
float Lerp(float a, float b, float t) {
    // Exact at t = 1, so a finished transition lands on the target.
    return t >= 1.0f ? b : a + (b - a) * t;
}
} // namespace

void WeatherSystem::InitDefaults(WeatherState& state) {
    state = WeatherState{};
    state.windStrength = 2.0f;
    state.extra1 = 22.0f;
}

void WeatherSystem::Update(float dt) {
    timeOfDay += dt / 3600.0f * timeSpeed;
    // Infinity or NaN would otherwise stay in the clock through every later update.
    if (!std::isfinite(timeOfDay)) timeOfDay = 12.0f;
    timeOfDay = std::fmod(timeOfDay, 24.0f);
    // fmod keeps the sign, so -1 becomes 23.
    if (timeOfDay < 0.0f) timeOfDay += 24.0f;

    // 6 h gives 0, noon 0.5 (elevation 90) and midnight -0.5 (elevation -90).
    const float t = (timeOfDay - 6.0f) / 12.0f;
    sunElevation = std::sin(t * 3.14159f) * 90.0f;
    sunAzimuth = t * 180.0f;

    if (!transitionActive) return;
    transitionElapsed += dt;
    const float a = transitionDuration > 0.0f ? std::clamp(transitionElapsed / transitionDuration, 0.0f, 1.0f) : 1.0f;
    current.blend0 = Lerp(current.blend0, target.blend0, a);
    current.blend1 = Lerp(current.blend1, target.blend1, a);
    current.blend2 = Lerp(current.blend2, target.blend2, a);
    current.sunIntensity = Lerp(current.sunIntensity, target.sunIntensity, a);
    if (a >= 1.0f) {
        // Also brings over any field the blends above leave out.
        current = target;
        transitionActive = false;
    }
}

} // namespace nyra::app
