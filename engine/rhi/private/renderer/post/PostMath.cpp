/*
 * Does the post chain's arithmetic on the CPU: sub-pixel jitter, reprojection, colour conversion,
 * image extents, filter kernels, the sun's screen position and the choice of the composite's
 * source. The functions share only constant tables. A jitter step passes from TaaJitterSample
 * through TaaJitterOffset to a matrix. Screen positions follow one convention throughout: uv is
 * clip xy over w, times 0.5 plus 0.5, with depth 1 at the far plane.
 */
#include "rhi/private/renderer/post/PostMath.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

namespace nyra::rhi {
namespace {

// The Halton sequence in bases 2 (x) and 3 (y), which spreads the samples evenly over the pixel
// even when only the first few have been used.
constexpr std::array<glm::vec2, kTaaJitterSteps> kJitter = {{
    {0.5f, 0.333f},    {0.25f, 0.667f},  {0.75f, 0.111f},  {0.125f, 0.444f},
    {0.625f, 0.778f},  {0.375f, 0.222f}, {0.875f, 0.556f}, {0.0625f, 0.889f},
    {0.5625f, 0.037f}, {0.3125f, 0.370f}, {0.8125f, 0.704f}, {0.1875f, 0.148f},
    {0.6875f, 0.481f}, {0.4375f, 0.815f}, {0.9375f, 0.259f}, {0.03125f, 0.593f},
}};

float Luma(glm::vec3 c) { return glm::dot(c, glm::vec3(0.299f, 0.587f, 0.114f)); }

} // namespace

glm::vec2 TaaJitterSample(uint32_t step) { return kJitter[step % kTaaJitterSteps]; }

// Clip space is 2 wide, so a pixel is 2/width and the offset stays within half a pixel of the
// centre. Step 0 at 1920x1080 gives x = 0 and y = (0.333 - 0.5) * 2 / 1080, about -0.00031.
glm::vec2 TaaJitterOffset(uint32_t step, uint32_t renderWidth, uint32_t renderHeight) {
    if (renderWidth == 0 || renderHeight == 0) return glm::vec2(0.0f);
    const glm::vec2 s = TaaJitterSample(step);
    return {(s.x - 0.5f) * 2.0f / static_cast<float>(renderWidth), (s.y - 0.5f) * 2.0f / static_cast<float>(renderHeight)};
}

// glm indexes columns, so the offset is multiplied by the input's z: with offset 0.001 and z 10, x
// moves by 0.01. The place of this matrix in a product therefore matters.
glm::mat4 TaaJitterMatrix(glm::vec2 offset) {
    glm::mat4 t(1.0f);
    t[2] = glm::vec4(offset.x, offset.y, 1.0f, 0.0f);
    return t;
}

// Read right to left: current clip space to world, then world to previous clip space. The caller
// still has to divide by w.
glm::mat4 TaaReprojection(const glm::mat4& previousViewProjection, const glm::mat4& currentViewProjection) {
    return previousViewProjection * glm::inverse(currentViewProjection);
}

glm::vec2 MotionVector(glm::vec2 uv, float depth, const glm::mat4& inverseCurrentViewProjection,
                       const glm::mat4& previousViewProjection) {
    // Nothing was drawn at the far plane, so the background reports no motion.
    if (depth >= 1.0f) return glm::vec2(0.0f);
    const glm::vec4 world = inverseCurrentViewProjection * glm::vec4(uv * 2.0f - 1.0f, depth, 1.0f);
    const glm::vec4 clipPrev = previousViewProjection * glm::vec4(glm::vec3(world) / world.w, 1.0f);
    const glm::vec2 uvPrev = glm::vec2(clipPrev) / clipPrev.w * 0.5f + 0.5f;
    // The vector points from the old position to the new one: a point that went from 0.4 to 0.5
    // gives +0.1, and uv minus the vector finds it in the previous frame.
    return uv - uvPrev;
}

glm::vec3 RgbToYCoCg(glm::vec3 c) {
    return {c.r * 0.25f + c.g * 0.5f + c.b * 0.25f, c.r * 0.5f - c.b * 0.5f, -c.r * 0.25f + c.g * 0.5f - c.b * 0.25f};
}

glm::vec3 YCoCgToRgb(glm::vec3 c) {
    // Exact inverse of RgbToYCoCg. Red (1, 0, 0) becomes (0.25, 0.5, -0.25); here t is 0.5, which
    // gives back 1, 0 and 0.
    const float t = c.x - c.z;
    return {t + c.y, c.x + c.z, t - c.y};
}

glm::uvec2 RenderExtent(uint32_t displayWidth, uint32_t displayHeight, float renderScale) {
    auto axis = [&](uint32_t d) {
        return std::max<uint32_t>(1u, static_cast<uint32_t>(std::floor(static_cast<double>(d) * renderScale)));
    };
    return {axis(displayWidth), axis(displayHeight)};
}

// Divisions round up so an odd edge is still covered: a width of 5 gives 3 and 2. The lower bound
// of 1 keeps a zero size from yielding an empty image.
BloomExtents ComputeBloomExtents(uint32_t w, uint32_t h) {
    BloomExtents e;
    e.mip0Width = std::max(1u, (w + 1) / 2);
    e.mip0Height = std::max(1u, (h + 1) / 2);
    e.mip1Width = std::max(1u, (w + 3) / 4);
    e.mip1Height = std::max(1u, (h + 3) / 4);
    return e;
}

// The weights add up to 1 (5/8 + 4/16 + 4/32), so a flat area keeps its brightness.
const std::array<BloomTap, 13>& BloomDownsampleTaps() {
    static const std::array<BloomTap, 13> taps = {{
        {{0, 0}, 1.0f / 8},
        {{-1, -1}, 1.0f / 8}, {{1, -1}, 1.0f / 8}, {{-1, 1}, 1.0f / 8}, {{1, 1}, 1.0f / 8},
        {{0, -2}, 1.0f / 16}, {{0, 2}, 1.0f / 16}, {{-2, 0}, 1.0f / 16}, {{2, 0}, 1.0f / 16},
        {{-2, -2}, 1.0f / 32}, {{2, -2}, 1.0f / 32}, {{-2, 2}, 1.0f / 32}, {{2, 2}, 1.0f / 32},
    }};
    return taps;
}

// Bilinear filtering pulled towards the nearest texel where the four neighbours show an edge. The
// source must be at least 1x1; reads past the border repeat the edge texel.
glm::vec3 FsrEasuLite(const TexelFetch& fetch, uint32_t sourceWidth, uint32_t sourceHeight, glm::vec2 uv) {
    const glm::vec2 size(static_cast<float>(sourceWidth), static_cast<float>(sourceHeight));
    const glm::vec2 p = uv * size - 0.5f;
    const glm::vec2 base = glm::floor(p);
    const glm::vec2 f = p - base;
    const int maxX = static_cast<int>(sourceWidth) - 1, maxY = static_cast<int>(sourceHeight) - 1;
    auto at = [&](int dx, int dy) {
        return fetch(std::clamp(static_cast<int>(base.x) + dx, 0, maxX), std::clamp(static_cast<int>(base.y) + dy, 0, maxY));
    };
    const glm::vec3 a = at(0, 0), b = at(1, 0), c = at(0, 1), d = at(1, 1);
    const glm::vec3 bilinear = glm::mix(glm::mix(a, b, f.x), glm::mix(c, d, f.x), f.y);
    const float la = Luma(a), lb = Luma(b), lc = Luma(c), ld = Luma(d);
    const float card = std::abs(la - lb) + std::abs(lc - ld);
    const float diag = std::abs(la - ld) + std::abs(lb - lc);
    // With the left texels at luma 0 and the right ones at 1, card and diag are both 2, edge is
    // about 0.5 and the nearest texel gets a weight of about 0.175. The small constant avoids 0/0
    // in flat areas.
    const float edge = std::clamp((card - 0.5f * diag) / std::max(card + 0.0001f, 0.0001f), 0.0f, 1.0f);
    const glm::vec3 nearest = f.y < 0.5f ? (f.x < 0.5f ? a : b) : (f.x < 0.5f ? c : d);
    return glm::mix(bilinear, nearest, 0.35f * edge);
}

// `uv` is written on every path: the screen centre when there is no usable projection, otherwise
// the real position, even if it lies off screen and the result is false.
bool SunScreenPosition(glm::vec3 sunDirection, glm::vec3 cameraPosition, const glm::mat4& viewProjection, glm::vec2& uv) {
    const float length = glm::length(sunDirection);
    // Written as a negation so that NaN fails as well as zero.
    if (!(length > 0.0f)) {
        uv = glm::vec2(0.5f);
        return false;
    }
    const glm::vec3 d = sunDirection / length;
    // A point very far along the direction stands in for the sun; w at or below the limit in the
    // next test means it is not in front of the camera.
    const glm::vec4 clip = viewProjection * glm::vec4(cameraPosition + d * 100000.0f, 1.0f);
    if (!(clip.w > 0.0001f)) {
        uv = glm::vec2(0.5f);
        return false;
    }
    uv = glm::vec2(clip.x, clip.y) / clip.w * 0.5f + 0.5f;
    return d.y > 0.0f && uv.x >= 0.0f && uv.x <= 1.0f && uv.y >= 0.0f && uv.y <= 1.0f;
}

// Uses the same 0.999 limit as CompositeEffectBits, so a scale a rounding error below 1 counts as
// full size.
bool UpscaleActive(bool upscaleSwitch, bool upscalePipeline, float renderScale) {
    return upscaleSwitch && upscalePipeline && renderScale < 0.999f;
}

// The upscaler wins when both are active.
CompositeSource ChooseCompositeSource(bool taaActive, bool upscaleActive) {
    if (upscaleActive) return CompositeSource::Upscale;
    return taaActive ? CompositeSource::Taa : CompositeSource::Hdr;
}

float CompositeExposureStops(float stops) {
    // NaN has to be caught first, since std::clamp would pass it through; infinities end at the
    // limits.
    if (std::isnan(stops)) return 0.0f;
    return std::clamp(stops, -kCompositeMaxExposureStops, kCompositeMaxExposureStops);
}

} // namespace nyra::rhi
