/*
 * Builds a repeatable landscape from sine waves, then derives four layer weights for each point
 * from its height and slope.
 */
#include "rhi/private/renderer/terrain/TerrainTestLandscape.h"

#include <algorithm>
#include <cmath>

namespace nyra::rhi {
namespace {

constexpr uint32_t kPoints = 129;

float TestHeight(uint32_t x, uint32_t z) {
    const float fx = static_cast<float>(x), fz = static_cast<float>(z);
    return std::sin(0.071f * fx + 1.3f) * 0.9f * std::sin(0.113f * fz + 0.7f) +
           std::sin(0.22f * fx) * 2.2f * std::cos(0.17f * fz) + 2.0f;
}

float Saturate(float v) { return std::clamp(v, 0.0f, 1.0f); }

} // namespace

Landscape BuildTerrainTestLandscape() {
    Landscape land;
    land.Resize(kPoints, kPoints, 2.0f, 0.0f);
    for (uint32_t z = 0; z < kPoints; ++z) {
        for (uint32_t x = 0; x < kPoints; ++x) {
            const float h = TestHeight(x, z);
            // On the last column or row the neighbour is the point itself, so that axis adds no
            // slope.
            const float hx = TestHeight(std::min(x + 1, kPoints - 1), z);
            const float hz = TestHeight(x, std::min(z + 1, kPoints - 1));
            const float snow = Saturate((h - 3.9f) * 1.2f);
            const float rock = (1.0f - snow) * Saturate((std::fabs(hx - h) + std::fabs(hz - h) - 0.55f) * 1.2f);
            const float dirt = (1.0f - snow) * Saturate((1.3f - h) * 0.8f) * (1.0f - rock);
            // Grass takes what is left. Flat ground at height 4.4 gets snow 0.5 * 1.2 = 0.6, no
            // rock or dirt, and grass 0.4. Snow needs a height above 3.9 and dirt one below 1.3,
            // so they never overlap.
            const float grass = std::max(1.0f - snow - rock - dirt, 0.0f);
            const uint32_t i = x + z * kPoints;
            land.heights[i] = h;
            land.layers[0][i] = Saturate(grass);
            land.layers[1][i] = Saturate(dirt);
            land.layers[2][i] = Saturate(rock);
            land.layers[3][i] = Saturate(snow);
        }
    }
    return land;
}

} // namespace nyra::rhi
