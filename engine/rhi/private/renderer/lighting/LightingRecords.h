// The push blocks the lighting shaders read byte for byte. Field names are the shaders'; every
// offset is checked here and against the compiled SPIR-V by the renderer's reflection test.
#pragma once

#include <cstddef>

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

// `PushConstants` of lighting/shadow.vert and .frag: the caster's light view-projection times
// its model matrix, then 16 bytes the shaders do not read (written as zeros).
struct ShadowPushConstants {
    glm::mat4 mvp{1.0f};
    glm::vec4 _pad{0.0f};
};
static_assert(sizeof(ShadowPushConstants) == 80);
static_assert(offsetof(ShadowPushConstants, _pad) == 64);

// `PushConstants` of lighting/sky.vert and .frag.
struct SkyPushConstants {
    glm::mat4 inverseVP{1.0f};
    glm::vec4 sunDirIntensity{0.0f}; // unit sun direction, sun intensity x 6
    glm::vec4 cameraPosAndPad{0.0f}; // camera position, cloud coverage
};
static_assert(sizeof(SkyPushConstants) == 96);
static_assert(offsetof(SkyPushConstants, sunDirIntensity) == 64);
static_assert(offsetof(SkyPushConstants, cameraPosAndPad) == 80);

// `PushData` of lighting/atmosphere_skyview.comp (16 bytes pushed).
struct SkyViewPushData {
    glm::vec4 sunDirIntensity{0.0f};
};
static_assert(sizeof(SkyViewPushData) == 16);

// `PushData` of lighting/atmosphere_aerial.comp (112 bytes pushed).
struct AerialPushData {
    glm::mat4 invViewProj{1.0f};
    glm::vec4 cameraWorldPos{0.0f};  // w = 1
    glm::vec4 sunDirIntensity{0.0f};
    glm::vec4 params{0.0f};          // r.aerial.maxdist, r.aerial.density, 0, 0
};
static_assert(sizeof(AerialPushData) == 112);
static_assert(offsetof(AerialPushData, cameraWorldPos) == 64);
static_assert(offsetof(AerialPushData, sunDirIntensity) == 80);
static_assert(offsetof(AerialPushData, params) == 96);

} // namespace nyra::rhi
