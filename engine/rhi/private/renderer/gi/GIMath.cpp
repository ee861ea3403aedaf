/*
 * Converts between directions, octahedral tile coordinates and probe grid positions for the
 * diffuse GI, and computes its ray directions and filter weights. OctDecode and OctEncode sit
 * underneath: texel directions use the first, atlas lookups the second. Probe addressing rests on
 * DDGIProbeIndex and its inverse DDGIProbeCoord, from which the atlas tile follows, so a change to
 * the index order moves tiles and blended corners together. Nothing here keeps state between
 * calls, so the order of calls does not matter.
 */
#include "rhi/private/renderer/gi/GIMath.h"

#include <algorithm>
#include <cmath>

#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>

namespace nyra::rhi {

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

float SignOrZero(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
// Zero has to count as positive when encoding: straight down (0, 0, -1) projects to p = (0, 0) and
// must fold out to the corner (1, 1). With a zero sign it would stay at the centre, which is +z.
float SignNotZero(float v) { return v >= 0.0f ? 1.0f : -1.0f; }

} // namespace

glm::vec3 OctDecode(const glm::vec2& uv) {
    const glm::vec2 e = uv * 2.0f - 1.0f;
    glm::vec3 v(e.x, e.y, 1.0f - std::fabs(e.x) - std::fabs(e.y));
    if (v.z < 0.0f) {
        const glm::vec2 folded((1.0f - std::fabs(v.y)) * SignOrZero(v.x), (1.0f - std::fabs(v.x)) * SignOrZero(v.y));
        v.x = folded.x;
        v.y = folded.y;
    }
    return glm::normalize(v);
}

glm::vec2 OctEncode(const glm::vec3& direction) {
    const float l1 = std::fabs(direction.x) + std::fabs(direction.y) + std::fabs(direction.z);
    // Written as a negated test so that a NaN length also returns the centre instead of dividing.
    if (!(l1 > 0.0f)) return glm::vec2(0.5f);
    glm::vec2 p(direction.x / l1, direction.y / l1);
    if (direction.z < 0.0f)
        p = glm::vec2((1.0f - std::fabs(p.y)) * SignNotZero(p.x), (1.0f - std::fabs(p.x)) * SignNotZero(p.y));
    return p * 0.5f + 0.5f;
}

uint32_t DDGIProbeIndex(const glm::ivec3& coord) {
    // Clamping works per axis: (9, -1, 1) becomes (7, 0, 1), which is index 7 + 32 = 39.
    const glm::ivec3 c = glm::clamp(coord, glm::ivec3(0),
                                    glm::ivec3(kDDGIProbesX - 1, kDDGIProbesY - 1, kDDGIProbesZ - 1));
    return static_cast<uint32_t>(c.x) + kDDGIProbesX * static_cast<uint32_t>(c.y) +
           kDDGIProbesX * kDDGIProbesY * static_cast<uint32_t>(c.z);
}

glm::ivec3 DDGIProbeCoord(uint32_t index) {
    // No clamp here: an index of kDDGIProbeCount or more yields a z outside the grid.
    return glm::ivec3(index % kDDGIProbesX, (index / kDDGIProbesX) % kDDGIProbesY, index / (kDDGIProbesX * kDDGIProbesY));
}

glm::uvec2 DDGIProbeTile(uint32_t index) {
    const glm::ivec3 c = DDGIProbeCoord(index);
    return glm::uvec2(static_cast<uint32_t>(c.x) + kDDGIProbesX * static_cast<uint32_t>(c.y), static_cast<uint32_t>(c.z));
}

glm::vec3 DDGITexelDirection(uint32_t lx, uint32_t ly, uint32_t res) {
    return OctDecode((glm::vec2(static_cast<float>(lx) - 1.0f, static_cast<float>(ly) - 1.0f) + 0.5f) /
                     static_cast<float>(res));
}

glm::vec2 DDGIAtlasUV(uint32_t probeIndex, const glm::vec3& d, uint32_t res) {
    const glm::uvec2 tile = DDGIProbeTile(probeIndex);
    const float side = static_cast<float>(res + 2);
    // The + 1 skips the tile's border. Probe 37 at res 8 owns tile (5, 1) with side 10, so +z
    // lands on texel (50 + 1 + 4, 10 + 1 + 4) = (55, 15).
    const glm::vec2 texel = glm::vec2(tile) * side + 1.0f + OctEncode(d) * static_cast<float>(res);
    return texel / glm::vec2(static_cast<float>(DDGIAtlasWidth(res)), static_cast<float>(DDGIAtlasHeight(res)));
}

std::optional<glm::uvec2> DDGIBorderSource(uint32_t lx, uint32_t ly, uint32_t res) {
    const uint32_t last = res + 1;
    if (lx > last || ly > last) return std::nullopt;
    const bool edgeX = lx == 0 || lx == last, edgeY = ly == 0 || ly == last;
    // Corners take the diagonally opposite interior corner, while edges take the adjacent line
    // mirrored along its length. At res 8, (0, 0) copies (8, 8) and (0, 3) copies (1, 6).
    if (edgeX && edgeY) return glm::uvec2(lx == 0 ? res : 1u, ly == 0 ? res : 1u);
    if (edgeX) return glm::uvec2(lx == 0 ? 1u : res, res + 1 - ly);
    if (edgeY) return glm::uvec2(res + 1 - lx, ly == 0 ? 1u : res);
    return std::nullopt;
}

glm::mat4 DDGIRayRotation(uint32_t frame) {
    const auto angle = [](uint32_t k) { return kTwoPi * static_cast<float>(static_cast<double>(LowBias32(k)) / 4294967296.0); };
    glm::mat4 m(1.0f);
    m = glm::rotate(m, angle(3u * frame), glm::vec3(1, 0, 0));
    m = glm::rotate(m, angle(3u * frame + 1u), glm::vec3(0, 1, 0));
    m = glm::rotate(m, angle(3u * frame + 2u), glm::vec3(0, 0, 1));
    return m;
}

glm::vec3 SphericalFibonacci(uint32_t i, uint32_t n) {
    const float fi = static_cast<float>(i);
    const float phi = kTwoPi * (fi * 0.618034f - std::floor(fi * 0.618034f));
    // Heights sit at the middle of n equal slices, so for n = 64 they run from 0.984375 down to
    // -0.984375 and miss the poles. An n of zero is treated as 1.
    const float cosTheta = 1.0f - (2.0f * fi + 1.0f) / static_cast<float>(std::max(n, 1u));
    const float sinTheta = std::sqrt(std::clamp(1.0f - cosTheta * cosTheta, 0.0f, 1.0f));
    return glm::vec3(std::cos(phi) * sinTheta, std::sin(phi) * sinTheta, cosTheta);
}

DDGICell DDGICellOf(const glm::vec3& position, const glm::vec3& origin, const glm::vec3& spacing) {
    DDGICell cell;
    const glm::vec3 g = (position - origin) / spacing;
    const glm::vec3 floorG = glm::floor(g);
    cell.fraction = g - floorG;
    // The upper limit leaves room for the + 1 corner, so base + offset stays inside the grid on
    // each axis.
    cell.base = glm::clamp(glm::ivec3(floorG), glm::ivec3(0),
                           glm::ivec3(kDDGIProbesX - 2, kDDGIProbesY - 2, kDDGIProbesZ - 2));
    for (uint32_t i = 0; i < 8; ++i) {
        const glm::ivec3 offset(i & 1u, (i >> 1) & 1u, (i >> 2) & 1u);
        float w = 1.0f;
        // Each axis contributes f or 1 - f, so the eight weights sum to 1. With fraction (0.25,
        // 0.5, 0), corner 3 gets 0.25 * 0.5 * 1 = 0.125.
        for (int axis = 0; axis < 3; ++axis) w *= offset[axis] ? cell.fraction[axis] : 1.0f - cell.fraction[axis];
        cell.weights[i] = w;
        cell.probes[i] = DDGIProbeIndex(cell.base + offset);
    }
    return cell;
}

float Luma(const glm::vec3& rgb) { return glm::dot(rgb, glm::vec3(0.2126f, 0.7152f, 0.0722f)); }

float ATrousTapWeight(int32_t dx, int32_t dy, const glm::vec3& centreNormal, const glm::vec3& tapNormal, float centreLuma,
                      float tapLuma) {
    if (dx < -2 || dx > 2 || dy < -2 || dy > 2) return 0.0f;
    // The clamp at zero matters because an even power would give opposed normals full weight. A
    // dot product of 0.9 already drops to about 0.03.
    const float normalWeight = std::pow(std::max(glm::dot(centreNormal, tapNormal), 0.0f), 32.0f);
    return kATrousKernel[static_cast<size_t>(dx + 2)] * kATrousKernel[static_cast<size_t>(dy + 2)] * normalWeight *
           std::exp(-4.0f * std::fabs(centreLuma - tapLuma));
}

GIOutput SelectGIOutput(bool denoiserReady, bool denoiseOn, bool denoisedImageExists, bool ddgiOn) {
    return denoiserReady && denoiseOn && denoisedImageExists && !ddgiOn ? GIOutput::Denoised : GIOutput::Raw;
}

} // namespace nyra::rhi
