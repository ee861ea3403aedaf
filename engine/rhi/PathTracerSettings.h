// The reference path tracer's settings and light lists, as the r.pt commands write them and
// the path tracer reads them in every frame it traces. Plain data; main thread only.
#pragma once

#include <array>
#include <cstdint>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

// A point or spot light, copied to the GPU unchanged (64 bytes).
struct PTLight {
    glm::vec4 posInt{0.0f};      // position xyz, intensity w (at least 0)
    glm::vec4 colRad{0.0f};      // colour rgb, radius w (0: a point)
    glm::vec4 spotAxisCos{0.0f}; // unit spot axis xyz, cosine of the outer half-angle w (-1: no cone)
    glm::vec4 spotInner{0.0f};   // x cosine of the inner half-angle (-2: none), yzw 0
};
static_assert(sizeof(PTLight) == 64);

// A one-sided rectangular area light, copied to the GPU unchanged (48 bytes).
struct PTAreaLight {
    glm::vec4 a0{0.0f}; // centre xyz, intensity w
    glm::vec4 a1{0.0f}; // unit normal of the emitting side xyz, half width w
    glm::vec4 a2{0.0f}; // colour rgb, half height w
};
static_assert(sizeof(PTAreaLight) == 48);

inline constexpr int32_t kMaxPathTracerLights = 8;

struct PathTracerSettings {
    uint32_t bounces = 8;        // r.pt.bounces, 1..32
    float sunSize = 0.0f;        // r.pt.sunsize, degrees 0..30; 0 is a delta sun
    bool envImportance = false;  // r.pt.envis
    float adaptive = 0.0f;       // r.pt.adaptive, >= 0; 0 traces every pixel once a frame
    int32_t adaptiveMax = 1;     // r.pt.adaptive.max, 1..16: passes a frame while adaptive
    bool denoise = false;        // r.pt.denoise
    int32_t denoiseVariance = 0; // r.pt.denoise.variance, 0..2
    float denoiseFirefly = 0.0f; // r.pt.denoise.firefly, >= 0
    float dofAperture = 0.0f;    // r.pt.dof.aperture, lens radius; 0 a pinhole
    float dofFocus = 5.0f;       // r.pt.dof.focus, >= 0.01
    int32_t dofBlades = 0;       // r.pt.dof.blades, >= 0; 3 or more a polygonal aperture
    glm::vec3 motionBlur{0.0f};  // r.pt.mblur, camera velocity over the shutter
    // The participating medium, subsurface phase and thin glass (pushed with the rest).
    float fogDensity = 0.0f, fogG = 0.0f, fogHeight = 0.0f, fogAlbedo = 0.0f;
    glm::vec3 fogColor{1.0f};
    float sssG = 0.0f;
    bool thinGlass = false;

    // Light lists: only the first count records are in use; the last light is count - 1.
    std::array<PTLight, kMaxPathTracerLights> lights{};
    int32_t lightCount = 0;
    std::array<PTAreaLight, kMaxPathTracerLights> areaLights{};
    int32_t areaLightCount = 0;
    bool areaLightVisible = false; // r.pt.arealight.visible: camera and specular rays see the quad
    bool areaLightMis = false;     // r.pt.arealight.mis
    bool meshLights = false;       // r.pt.meshlight: emissive triangles sampled as lights
    bool meshLightMis = false;     // r.pt.meshlight.mis
    int32_t meshLightPattern = 0;  // r.pt.meshlight.pattern, 0 flat, 1 checker
    // Emissive triangles the last ray-tracing scene build gathered (0..256).
    int32_t emissiveTriangleCount = 0;
};

} // namespace nyra::rhi
