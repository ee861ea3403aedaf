/*
 * Computes on the CPU the mappings and weights that the probe and surface-cache passes use.
 * Directions become sky-table coordinates, random numbers become rays, and a pixel is blended from
 * the four probes around it by distance and depth. Each function depends only on its arguments and
 * the shared constants, so a change to a rule here has to be made in the matching shader too.
 */
#include "rhi/private/renderer/dfgi/DfgiProbeMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "rhi/MeshData.h"

namespace nyra::rhi {

namespace {
constexpr float kPi = 3.14159265358979f;
}

glm::uvec2 ProbeGridSize(uint32_t w, uint32_t h) {
    return glm::uvec2((w + kProbeTileSize - 1) / kProbeTileSize, (h + kProbeTileSize - 1) / kProbeTileSize);
}

glm::vec2 SkyViewUV(const glm::vec3& d) {
    // atan2 returns negative angles for half of the circle, which are moved up by a full turn: (0,
    // 0, -1) gives -pi/2, then 3 pi/2, so u is 0.75. The clamp on d.y keeps asin from returning
    // NaN when rounding pushes a unit vector past 1.
    float lon = std::atan2(d.z, d.x);
    if (lon < 0.0f) lon += 2.0f * kPi;
    return glm::vec2(lon / (2.0f * kPi), std::asin(std::clamp(d.y, -1.0f, 1.0f)) / kPi + 0.5f);
}

uint32_t ProbeRandomSeed(uint32_t x, uint32_t y, uint32_t frame) {
    return (x * 73856093u) ^ (y * 19349663u) ^ (frame * 83492791u) ^ 2747636419u;
}

uint32_t ProbeHash(uint32_t x) { return LowBias32(x); }

glm::vec3 CosineDirection(const glm::vec3& forward, float u, float v) {
    // The square root spreads points evenly over the disc, and lifting them to the hemisphere
    // gives the cosine weighting. With u = 0.25 the radius is 0.5 and the height about 0.87; u = 0
    // gives `forward` itself.
    const float r = std::sqrt(u), phi = 2.0f * kPi * v;
    const glm::vec3 local(r * std::cos(phi), r * std::sin(phi), std::sqrt(std::max(0.0f, 1.0f - u)));
    // Close to vertical, the cross product with the y axis would shrink to nothing and could not
    // be normalised, so the x axis takes over.
    const glm::vec3 up = std::fabs(forward.y) < 0.999f ? glm::vec3(0, 1, 0) : glm::vec3(1, 0, 0);
    const glm::vec3 t = glm::normalize(glm::cross(up, forward));
    const glm::vec3 b = glm::cross(forward, t);
    return glm::normalize(t * local.x + b * local.y + forward * local.z);
}

// Depth 0 gives 0.1 and depth 1 gives 500, but depth 0.5 is only about 0.2, which is why depths
// are compared after this conversion.
float UpsampleLinearDepth(float d) {
    return kUpsampleNearPlane * kUpsampleFarPlane / (kUpsampleFarPlane - d * (kUpsampleFarPlane - kUpsampleNearPlane));
}

glm::vec3 UpsamplePixelReference(const std::vector<glm::vec3>& probes, glm::uvec2 dims, const std::vector<float>& depth,
                                 glm::uvec2 size, glm::uvec2 pixel, float sigma) {
    // Nearest-texel reads of the depth image at a uv, as the shader's nearest sampler does.
    auto depthAt = [&](glm::vec2 uv) {
        const int x = std::clamp(static_cast<int>(std::floor(uv.x * static_cast<float>(size.x))), 0, int(size.x) - 1);
        const int y = std::clamp(static_cast<int>(std::floor(uv.y * static_cast<float>(size.y))), 0, int(size.y) - 1);
        return depth[static_cast<size_t>(y) * size.x + static_cast<size_t>(x)];
    };
    const glm::vec2 inv(1.0f / static_cast<float>(size.x), 1.0f / static_cast<float>(size.y));
    const float tile = static_cast<float>(kProbeTileSize);
    const float pixelDepth = UpsampleLinearDepth(depthAt((glm::vec2(pixel) + 0.5f) * inv));
    // Position in probe units, with whole numbers at tile centres. Pixel 0 gives -0.47, so base is
    // -1 and the clamp below makes both columns use probe 0.
    const glm::vec2 g = (glm::vec2(pixel) + 0.5f) / tile - 0.5f;
    const glm::vec2 base = glm::floor(g), f = g - base;
    const float s = std::max(sigma, 1e-4f);
    glm::vec3 sum(0.0f), nearest(0.0f);
    float weights = 0.0f, bestError = std::numeric_limits<float>::max();
    const glm::ivec2 offsets[4] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    const float bilinear[4] = {(1 - f.x) * (1 - f.y), f.x * (1 - f.y), (1 - f.x) * f.y, f.x * f.y};
    for (int i = 0; i < 4; ++i) {
        const glm::ivec2 p = glm::clamp(glm::ivec2(base) + offsets[i], glm::ivec2(0), glm::ivec2(dims) - 1);
        // The last tile may overhang the image: at height 1080, row 67 has its centre at 1080, so
        // uv is 1 and depthAt clamps it to texel row 1079.
        const glm::vec2 centreUV = glm::clamp((glm::vec2(p) + 0.5f) * tile * inv, glm::vec2(0.0f), glm::vec2(1.0f));
        const float e = std::fabs(pixelDepth - UpsampleLinearDepth(depthAt(centreUV)));
        // A depth difference equal to sigma cuts the bilinear weight to about 0.37, and twice
        // sigma to about 0.02.
        const float w = bilinear[i] * std::exp(-(e * e) / (s * s));
        const glm::vec3 colour = probes[static_cast<size_t>(p.y) * dims.x + static_cast<size_t>(p.x)];
        sum += colour * w;
        weights += w;
        if (e < bestError) {
            bestError = e;
            nearest = colour;
        }
    }
    return weights > 1e-6f ? sum / weights : nearest;
}

// A zero vector passes the first test and gets face 1, so every input without NaN yields a defined
// card.
uint32_t SurfaceCacheFace(const glm::vec3& n) {
    const glm::vec3 a = glm::abs(n);
    if (a.x >= a.y && a.x >= a.z) return n.x > 0.0f ? 0u : 1u;
    if (a.y >= a.z) return n.y > 0.0f ? 2u : 3u;
    return n.z > 0.0f ? 4u : 5u;
}

glm::vec3 SurfaceCacheMeshTint(uint32_t slot) {
    switch (slot) {
    case 0: return {0.95f, 0.95f, 0.95f};
    case 1: return {0.7f, 0.55f, 0.4f};
    case 2: return {0.4f, 0.55f, 0.85f};
    case 3: return {0.4f, 0.75f, 0.4f};
    default: return {0.0f, 0.0f, 0.0f};
    }
}

// Coordinate 0 maps to 0.5 and 0.75 to 0.75. Points beyond 1.5 are not clamped and land outside
// the card.
glm::vec2 SurfaceCacheCardUV(uint32_t face, const glm::vec3& p) {
    const glm::vec2 pair = face < 2 ? glm::vec2(p.z, p.y) : face < 4 ? glm::vec2(p.x, p.z) : glm::vec2(p.x, p.y);
    return (pair / 1.5f + 1.0f) * 0.5f;
}

} // namespace nyra::rhi
