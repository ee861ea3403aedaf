// The engine's weather and time of day: a current and a target state blended over a
// transition, and the sun position derived from the hour. Main thread only.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>

namespace nyra::app {

struct WeatherState {
    uint8_t kind = 0;
    float blend0 = 0.0f;
    float blend1 = 0.0f;
    float windStrength = 0.0f;
    glm::vec3 windDirection{1.0f, 0.0f, 0.0f};
    float blend2 = 0.0f;
    float extra0 = 0.0f;
    float extra1 = 20.0f;
    glm::vec3 sunColor{1.0f, 1.0f, 1.0f};
    float sunIntensity = 1.0f;
};

class WeatherSystem {
public:
    // The engine's starting weather: a light wind of 2 along +x.
    static void InitDefaults(WeatherState& state);

    // Advances the hour (wrapping at 24), derives the sun and steps a running transition;
    // at its end the whole target becomes current. dt is the frame delta in seconds.
    void Update(float dt);

    WeatherState current;
    WeatherState target;
    float transitionElapsed = 0.0f;
    float transitionDuration = 0.0f;
    bool transitionActive = false;
    float timeOfDay = 12.0f;  // hours, [0, 24)
    float timeSpeed = 1.0f;   // game hours per real hour
    float sunElevation = 45.0f;
    float sunAzimuth = 180.0f;
};

} // namespace nyra::app
