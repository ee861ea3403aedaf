// The maths of the ray-traced diffuse GI and of the DDGI probe volume that the CPU needs or
// that the shaders mirror: octahedral directions, the probe grid and its atlas tiles, the
// border copy of a tile, the per-frame ray rotation, the probe ray directions, the eight
// probes a point blends, the a-trous denoiser's tap weight and which GI image the scene
// samples. Pure functions, any thread. The GLSL twins live in gi/shaders/gi/gi_common.glsl;
// a change here is a change there.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "rhi/MeshData.h" // LowBias32, the hash that seeds the frame's ray rotation

namespace nyra::rhi {

// The probe volume: 8 x 4 x 8 probes, 64 rays each, tiles of 8 x 8 irradiance (and radiance)
// texels and 16 x 16 depth-moment texels, each with a one-texel border.
inline constexpr uint32_t kDDGIProbesX = 8, kDDGIProbesY = 4, kDDGIProbesZ = 8;
inline constexpr uint32_t kDDGIProbeCount = kDDGIProbesX * kDDGIProbesY * kDDGIProbesZ;
inline constexpr uint32_t kDDGIRaysPerProbe = 64;
inline constexpr uint32_t kDDGIIrradianceRes = 8;
inline constexpr uint32_t kDDGIDepthRes = 16;
inline constexpr uint32_t kDDGITileColumns = kDDGIProbesX * kDDGIProbesY; // 32
inline constexpr uint32_t kDDGITileRows = kDDGIProbesZ;                   // 8
// Atlas size for an interior resolution: 320 x 80 for 8, 576 x 144 for 16.
inline constexpr uint32_t DDGIAtlasWidth(uint32_t res) { return kDDGITileColumns * (res + 2); }
inline constexpr uint32_t DDGIAtlasHeight(uint32_t res) { return kDDGITileRows * (res + 2); }

// The default volume: x and z from -9 to 9, y from 0.5 to 4.5.
inline const glm::vec3 kDDGIDefaultOrigin{-9.0f, 0.5f, -9.0f};
// 18/7, 4/3 (rounded down) and 18/7 as floats.
inline const glm::vec3 kDDGIDefaultSpacing{2.5714285f, 1.3333333f, 2.5714285f};
inline constexpr float kDDGIMinSpacing = 0.01f;

// Unit direction of an octahedral coordinate in [0, 1]^2.
glm::vec3 OctDecode(const glm::vec2& uv);
// The octahedral coordinate in [0, 1]^2 of a direction (normalised here; zero reads as +z).
glm::vec2 OctEncode(const glm::vec3& direction);

// Probe index = x + 8 y + 32 z; coordinates outside the grid are clamped into it.
uint32_t DDGIProbeIndex(const glm::ivec3& coord);
glm::ivec3 DDGIProbeCoord(uint32_t index);
// The tile column (x + 8 y, 0..31) and row (z, 0..7) a probe owns in every atlas.
glm::uvec2 DDGIProbeTile(uint32_t index);
// The direction interior texel (lx, ly), 1..res each, of a tile stands for.
glm::vec3 DDGITexelDirection(uint32_t lx, uint32_t ly, uint32_t res);
// Atlas UV (0..1) of direction d in a probe's tile at interior resolution res.
glm::vec2 DDGIAtlasUV(uint32_t probeIndex, const glm::vec3& d, uint32_t res);

// The interior texel a border texel (lx, ly) of a tile (0..res+1 each) copies so that bilinear
// reads wrap over the octahedron's seams; empty for an interior texel or one outside the tile.
std::optional<glm::uvec2> DDGIBorderSource(uint32_t lx, uint32_t ly, uint32_t res);

// Frame n's ray rotation: identity times rotations about x, y and z by 2 pi u(3n), u(3n + 1),
// u(3n + 2), u(k) = LowBias32(k) / 2^32, each multiplied on the right.
glm::mat4 DDGIRayRotation(uint32_t frame);
// Ray i of n on the unit sphere before the rotation.
glm::vec3 SphericalFibonacci(uint32_t i, uint32_t n);

// The eight probes a point blends: the base corner of its cell (clamped to 0..6, 0..2, 0..6,
// so that a point outside the volume uses the nearest edge cell) and the trilinear weight of
// corner i = (i & 1, i >> 1 & 1, i >> 2 & 1), taken from the fractional part of the
// unclamped grid coordinate.
struct DDGICell {
    glm::ivec3 base{0};
    glm::vec3 fraction{0.0f};
    std::array<float, 8> weights{};
    std::array<uint32_t, 8> probes{};
};
DDGICell DDGICellOf(const glm::vec3& position, const glm::vec3& origin, const glm::vec3& spacing);

// The a-trous filter: a 5 x 5 B3-spline kernel of taps `step` pixels apart, weighted by normal
// and luminance likeness.
inline constexpr std::array<float, 5> kATrousKernel{1.0f / 16.0f, 1.0f / 4.0f, 3.0f / 8.0f, 1.0f / 4.0f, 1.0f / 16.0f};
inline constexpr std::array<int32_t, 3> kATrousSteps{1, 2, 4};
float Luma(const glm::vec3& rgb);
// Weight of tap (dx, dy), -2..2 each, with centre and tap normals and luminances.
float ATrousTapWeight(int32_t dx, int32_t dy, const glm::vec3& centreNormal, const glm::vec3& tapNormal,
                      float centreLuma, float tapLuma);

// What environment binding 7 shows: the denoised image A (in GENERAL) only while the denoiser
// is ready and on, A exists and DDGI is off; the raw GI image otherwise.
enum class GIOutput : uint8_t { Raw, Denoised };
GIOutput SelectGIOutput(bool denoiserReady, bool denoiseOn, bool denoisedImageExists, bool ddgiOn);

// The push constants of the edge-aware upsample of a trace below render size
// (gi/shaders/gi/trace_upsample.comp).
struct TraceUpsamplePush {
    int32_t outputSize[2];
    int32_t tracedSize[2];
    int32_t divisor;
    float depthSharpness;
    float normalPower;
    int32_t pad;
};
static_assert(sizeof(TraceUpsamplePush) == 32);

} // namespace nyra::rhi
