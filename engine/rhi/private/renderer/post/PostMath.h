// The CPU side of the post chain: the TAA jitter sequence and matrices, the YCoCg colour space
// the temporal filters clamp in, the bloom pyramid's extents and taps, the edge-adaptive
// upsample and the choice of the composite's colour source. The shaders follow these exactly;
// the tests hold them to it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace nyra::rhi {

inline constexpr uint32_t kTaaJitterSteps = 16;

// Entry `step % 16` of the jitter table: Halton (2, 3) from index 1, in [0, 1).
glm::vec2 TaaJitterSample(uint32_t step);

// The sub-pixel offset in clip units for a render extent; (0, 0) for an empty extent.
glm::vec2 TaaJitterOffset(uint32_t step, uint32_t renderWidth, uint32_t renderHeight);

// T with T x VP moving clip x and y by offset times clip z.
glm::mat4 TaaJitterMatrix(glm::vec2 offset);

// Maps this frame's clip position (uv x 2 - 1, depth, 1) to the previous frame's clip space.
glm::mat4 TaaReprojection(const glm::mat4& previousViewProjection, const glm::mat4& currentViewProjection);

// Motion in UV units (current minus previous) of a pixel at uv with the given depth; zero for
// the sky (depth >= 1).
glm::vec2 MotionVector(glm::vec2 uv, float depth, const glm::mat4& inverseCurrentViewProjection,
                       const glm::mat4& previousViewProjection);

glm::vec3 RgbToYCoCg(glm::vec3 rgb);
glm::vec3 YCoCgToRgb(glm::vec3 ycocg);

// Per axis max(1, floor(display x scale)).
glm::uvec2 RenderExtent(uint32_t displayWidth, uint32_t displayHeight, float renderScale);

struct BloomExtents {
    uint32_t mip0Width = 1, mip0Height = 1, mip1Width = 1, mip1Height = 1;
};
// Half and quarter of the render extent, rounded up, at least 1 x 1.
BloomExtents ComputeBloomExtents(uint32_t renderWidth, uint32_t renderHeight);

struct BloomTap {
    glm::vec2 offset; // in source texels
    float weight;
};
// The 13 taps of the bloom downsample; their weights sum to 1.
const std::array<BloomTap, 13>& BloomDownsampleTaps();

// Reads texel (x, y) of the low-resolution source, already clamped to its extent.
using TexelFetch = std::function<glm::vec3(int x, int y)>;
// The composite's and the upscaler's edge-adaptive upsample of a sourceWidth x sourceHeight
// image at uv: bilinear, pulled toward the nearest texel across strong edges.
glm::vec3 FsrEasuLite(const TexelFetch& fetch, uint32_t sourceWidth, uint32_t sourceHeight, glm::vec2 uv);

// Where the sun stands on screen (uv) for the composite's god rays and lens flare: true when
// it is in front of the camera, above the horizon and inside the screen. A sun behind the
// camera gives (0.5, 0.5).
bool SunScreenPosition(glm::vec3 sunDirection, glm::vec3 cameraPosition, const glm::mat4& viewProjection, glm::vec2& uv);

// The exposure the composite applies for r.exposure's stops: within +-64 stops, NaN as 0.
// 2^64 already turns every lit pixel white and -64 every pixel black, while 2^128 overflows a
// float (and 0 x inf is NaN, which the tone curves spread over the frame).
inline constexpr float kCompositeMaxExposureStops = 64.0f;
float CompositeExposureStops(float stops);

enum class CompositeSource : uint8_t { Hdr, Taa, Upscale };
// Upscaling wins over TAA; both need their pipeline. Scales of 0.999 and above never upscale.
bool UpscaleActive(bool upscaleSwitch, bool upscalePipeline, float renderScale);
CompositeSource ChooseCompositeSource(bool taaActive, bool upscaleActive);

} // namespace nyra::rhi
