// The world resource saved with every scene: gravity, kill-Z, bounds, ambient and fog
// overrides and the time scale.
#pragma once

#include <glm/vec3.hpp>

namespace nyra {

// Fields in stored order with their defaults; World::GetResource<WorldSettings>() on a world
// where none was set stores exactly these, and scene loading resets to them.
struct WorldSettings {
    bool overrideGravity = false;
    glm::vec3 gravity{0.0f, -9.81f, 0.0f};
    bool killZEnabled = false;
    float killZ = -1000.0f;
    glm::vec3 boundsMin{-10000.0f, -10000.0f, -10000.0f};
    glm::vec3 boundsMax{10000.0f, 10000.0f, 10000.0f};
    bool overrideAmbient = false;
    glm::vec3 ambientColor{0.4f, 0.45f, 0.6f};
    float ambientIntensity = 1.0f;
    bool overrideFog = false;
    bool fogEnabled = true;
    float fogDensity = 0.008f;
    float fogHeightFalloff = 0.15f;
    float timeScale = 1.0f;
};

} // namespace nyra
