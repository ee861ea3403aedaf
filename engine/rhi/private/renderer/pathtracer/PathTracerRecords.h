// What the path tracer hands its shaders each traced frame: the 240-byte push block, the
// 912-byte light buffer, the emissive-triangle buffer and the denoiser's push block, with the
// rules that fill them, and the camera-change test that restarts accumulation. Pure
// functions; the GPU side lives in PathTracer.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/PathTracerSettings.h"

namespace nyra::rhi::pathtracer {

// The ray-generation push block (std430 layout of the shader's `PushData`).
struct PushData {
    glm::mat4 invViewProj{1.0f};
    glm::vec4 cameraPos{0.0f};    // xyz camera, w accumulated-frame count
    glm::vec4 sunDirection{0.0f}; // xyz normalised, w subsurface phase g
    glm::vec4 sunColor{0.0f};     // rgb colour, w intensity
    glm::vec4 params{0.0f};       // bounces, ray length, cos(sun half-angle), sky sampling on
    glm::vec4 params2{0.0f};      // largest dispersion, lens radius, focus distance, blades
    glm::vec4 params3{0.0f};      // motion blur xyz, fog density
    glm::vec4 params4{0.0f};      // fog g, fog colour rgb
    glm::vec4 params5{0.0f};      // fog height falloff, fog albedo
    glm::vec4 params6{0.0f};      // adaptive sensitivity, pass index
    glm::vec4 params7{0.0f};      // thin glass
    glm::vec4 params8{0.0f};
};
static_assert(sizeof(PushData) == 240);
static_assert(offsetof(PushData, cameraPos) == 64 && offsetof(PushData, sunDirection) == 80 &&
              offsetof(PushData, sunColor) == 96 && offsetof(PushData, params) == 112 &&
              offsetof(PushData, params2) == 128 && offsetof(PushData, params3) == 144 &&
              offsetof(PushData, params4) == 160 && offsetof(PushData, params5) == 176 &&
              offsetof(PushData, params6) == 192 && offsetof(PushData, params7) == 208 &&
              offsetof(PushData, params8) == 224);

// `PTLightBuffer`: the light header, the area lights and the point lights.
struct PTLightBuffer {
    int32_t meta[4]{}; // point count, area lights visible, area-light MIS, area count
    PTAreaLight areas[kMaxPathTracerLights]{};
    PTLight lights[kMaxPathTracerLights]{};
};
static_assert(sizeof(PTLightBuffer) == 912);
static_assert(offsetof(PTLightBuffer, meta) == 0 && offsetof(PTLightBuffer, areas) == 16 &&
              offsetof(PTLightBuffer, lights) == 400);

// One emissive triangle as the ray-tracing scene gathers it.
struct PTEmissiveTri {
    glm::vec4 v0{0.0f};   // corner 0 xyz, emitted red w
    glm::vec4 v1{0.0f};   // corner 1 xyz, emitted green w
    glm::vec4 v2{0.0f};   // corner 2 xyz, emitted blue w
    glm::vec4 cdf{0.0f};  // x area sum through this triangle, yz uv of corner 2
    glm::vec4 uv01{0.0f}; // uv of corners 0 and 1
};
static_assert(sizeof(PTEmissiveTri) == 80);

inline constexpr uint32_t kMaxEmissiveTriangles = 256;

// `PTEmissiveBuffer`: the header and up to 256 triangles; only 16 + 80 x count bytes are uploaded.
struct PTEmissiveBuffer {
    int32_t emeta[4]{}; // count (0 with mesh lights off), MIS, total area as float bits, pattern
    PTEmissiveTri tris[kMaxEmissiveTriangles]{};
};
static_assert(sizeof(PTEmissiveBuffer) == 20496);
static_assert(offsetof(PTEmissiveBuffer, emeta) == 0 && offsetof(PTEmissiveBuffer, tris) == 16);

// The denoiser's push block `PC` (28 bytes).
struct DenoisePC {
    int32_t size[2]{};
    int32_t stepSize = 1;
    float blend = 0.0f;
    int32_t varianceMode = 0;
    float fireflyK = 0.0f;
    int32_t lastPass = 0;
};
static_assert(sizeof(DenoisePC) == 28);
static_assert(offsetof(DenoisePC, stepSize) == 8 && offsetof(DenoisePC, blend) == 12 &&
              offsetof(DenoisePC, varianceMode) == 16 && offsetof(DenoisePC, fireflyK) == 20 &&
              offsetof(DenoisePC, lastPass) == 24);

// True as soon as one pair of components is unequal or unordered (either is NaN).
bool Vec4Differs(const glm::vec4& a, const glm::vec4& b);
// The restart test: any column of the frame's un-jittered view-projection differs from the
// one of the last traced frame.
bool ViewProjectionChanged(const glm::mat4& current, const glm::mat4& last);

// The light header and records; slots beyond the counts stay zero.
PTLightBuffer BuildLightBuffer(const PathTracerSettings& settings);
// The emissive header over the gathered triangles (count clamped to 0..256, 0 while mesh
// lights are off); returns the bytes to upload, 16 + 80 x count.
size_t FillEmissiveHeader(PTEmissiveBuffer& buffer, const PathTracerSettings& settings, int32_t gatheredCount,
                          float totalArea);

struct FrameInputs {
    glm::mat4 viewProjection{1.0f};
    glm::vec3 cameraPosition{0.0f};
    glm::vec3 sunDirection{0.0f, 1.0f, 0.0f};
    glm::vec3 sunColor{1.0f};
    float sunIntensity = 1.0f;
    uint32_t accumulatedFrames = 0;
    float maxDispersion = 0.0f;
    bool envCdfReady = false;
};
// The push block of pass 0; each later pass only changes params6.y.
PushData BuildPushData(const PathTracerSettings& settings, const FrameInputs& frame);

// Trace passes this frame: 1, or r.pt.adaptive.max (at least 1) while adaptive sampling is on.
uint32_t PassCount(const PathTracerSettings& settings);

// The last denoiser pass's blend toward the raw accumulation: min(1, (n + 1) / 256), fully
// raw from the 256th accumulated frame on (n = 255).
float DenoiseBlend(uint32_t accumulatedFrames);
// The push block of denoiser pass 0, 1 or 2 (steps 1, 2, 4).
DenoisePC BuildDenoisePC(const PathTracerSettings& settings, uint32_t width, uint32_t height, uint32_t pass,
                         uint32_t accumulatedFrames);

} // namespace nyra::rhi::pathtracer
