// The CPU side of the screen probes and the surface cache: the probe grid, the sky-view
// mapping both passes look the sky up with, the probe random sequence and ray directions, a
// reference of the bilateral upsample, and the card face and tint rules of the surface cache.
// The GPU passes follow these rules; the tests hold them to these functions. Pure functions;
// any thread.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

inline constexpr uint32_t kProbeTileSize = 16;
inline constexpr uint32_t kProbeRaysPerProbe = 8;
inline constexpr uint32_t kSurfaceCacheMeshes = 9;
inline constexpr uint32_t kSurfaceCacheFaces = 6;
inline constexpr uint32_t kSurfaceCacheCardSize = 64;
inline constexpr uint32_t kSurfaceCacheLayers = kSurfaceCacheMeshes * kSurfaceCacheFaces; // 54
inline constexpr float kUpsampleNearPlane = 0.1f;
inline constexpr float kUpsampleFarPlane = 500.0f;

// One probe per 16 x 16 tile, rounded up: 1920 x 1080 gives 120 x 68.
glm::uvec2 ProbeGridSize(uint32_t renderWidth, uint32_t renderHeight);

// Where direction d reads the sky-view table: u = longitude atan2(d.z, d.x) / 2 pi wrapped to
// [0, 1) (the table's own column mapping), v = asin(d.y) / pi + 0.5.
glm::vec2 SkyViewUV(const glm::vec3& direction);

// The gather's random state of probe (x, y) in frame `frame`, and one step of its hash; the
// value of a step is state * 2^-32.
uint32_t ProbeRandomSeed(uint32_t x, uint32_t y, uint32_t frame);
uint32_t ProbeHash(uint32_t x);
// A cosine-weighted direction about `forward` from two uniform numbers.
glm::vec3 CosineDirection(const glm::vec3& forward, float u, float v);

// The linear depth of a 0..1 depth value between the upsample's near and far planes.
float UpsampleLinearDepth(float depth);

// The bilateral upsample of one pixel on the CPU: `probes` (probesX x probesY, rgb rows) and
// `depth` (width x height, rows) as the shader reads them; sigma in metres (at least 1e-4).
// Falls back to the probe of the nearest depth where every depth weight underflows.
glm::vec3 UpsamplePixelReference(const std::vector<glm::vec3>& probes, glm::uvec2 probeDims,
                                 const std::vector<float>& depth, glm::uvec2 size, glm::uvec2 pixel, float sigma);

// The card a local normal picks: the axis of the largest absolute component (x wins ties with
// y and z, y with z); even faces (0, 2, 4) for a positive component, odd otherwise.
uint32_t SurfaceCacheFace(const glm::vec3& localNormal);
// Mesh tints of the card bake: cube, plane, sphere, cylinder; black for every other slot.
glm::vec3 SurfaceCacheMeshTint(uint32_t meshSlot);
// The card uv of a local point on face `face`: its local pair (z, y), (x, z) or (x, y) over
// [-1.5, 1.5] mapped to [0, 1].
glm::vec2 SurfaceCacheCardUV(uint32_t face, const glm::vec3& localPoint);

} // namespace nyra::rhi
