// The post chain's CPU maths: jitter, reprojection, YCoCg, bloom extents and taps, the
// edge-adaptive upsample, the composite's colour source, exposure and stages.
#include "rhi/private/renderer/post/PostMath.h"

#include <cmath>
#include <limits>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "rhi/private/renderer/post/CompositeVariant.h"

namespace nyra::rhi {
namespace {

float Halton(uint32_t index, uint32_t base) {
    float f = 1.0f, r = 0.0f;
    for (uint32_t i = index; i > 0; i /= base) {
        f /= static_cast<float>(base);
        r += f * static_cast<float>(i % base);
    }
    return r;
}

TEST(PostMath, JitterIsHaltonTwoThreeAndRepeatsEverySixteenFrames) {
    for (uint32_t step = 0; step < kTaaJitterSteps; ++step) {
        const glm::vec2 s = TaaJitterSample(step);
        EXPECT_FLOAT_EQ(s.x, Halton(step + 1, 2)) << step;
        EXPECT_NEAR(s.y, Halton(step + 1, 3), 0.0005f) << step;
        EXPECT_EQ(TaaJitterSample(step + kTaaJitterSteps), s) << "the 17th frame repeats the 1st";
    }
}

TEST(PostMath, JitterOffsetScalesWithRenderSize) {
    struct Case {
        uint32_t step, width, height;
        glm::vec2 expected;
    };
    const Case cases[] = {
        {0, 160, 120, {0.0f, (0.333f - 0.5f) * 2.0f / 120.0f}},
        {1, 160, 120, {-0.25f * 2.0f / 160.0f, (0.667f - 0.5f) * 2.0f / 120.0f}},
        {1, 80, 60, {-0.25f * 2.0f / 80.0f, (0.667f - 0.5f) * 2.0f / 60.0f}},
        {16, 80, 60, {0.0f, (0.333f - 0.5f) * 2.0f / 60.0f}},
        {3, 0, 60, {0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const glm::vec2 o = TaaJitterOffset(c.step, c.width, c.height);
        EXPECT_NEAR(o.x, c.expected.x, 1e-7f) << c.step << " " << c.width;
        EXPECT_NEAR(o.y, c.expected.y, 1e-7f) << c.step << " " << c.height;
    }
}

TEST(PostMath, JitterMatrixMovesClipXYByOffsetTimesZ) {
    const glm::mat4 t = TaaJitterMatrix({0.01f, -0.02f});
    const glm::vec4 clip = t * glm::vec4(0.3f, 0.4f, 0.5f, 2.0f);
    EXPECT_FLOAT_EQ(clip.x, 0.3f + 0.01f * 0.5f);
    EXPECT_FLOAT_EQ(clip.y, 0.4f - 0.02f * 0.5f);
    EXPECT_FLOAT_EQ(clip.z, 0.5f);
    EXPECT_FLOAT_EQ(clip.w, 2.0f);
}

glm::mat4 ViewProjection(glm::vec3 eye) {
    return glm::perspectiveLH_ZO(glm::radians(60.0f), 4.0f / 3.0f, 0.1f, 100.0f) *
           glm::lookAtLH(eye, eye + glm::vec3(0, 0, 1), glm::vec3(0, 1, 0));
}

TEST(PostMath, ReprojectionAndMotionOfStaticAndMovingCameras) {
    const glm::mat4 current = ViewProjection({0, 1, 0});
    const glm::vec2 uv(0.3f, 0.6f);
    const float depth = 0.98f;
    // A static camera: identity reprojection, zero motion.
    const glm::mat4 same = TaaReprojection(current, current);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) EXPECT_NEAR(same[c][r], c == r ? 1.0f : 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(MotionVector(uv, depth, glm::inverse(current), current)), 0.0f, 1e-5f);
    // The sky never moves.
    const glm::mat4 previous = ViewProjection({0.5f, 1, 0});
    EXPECT_EQ(MotionVector(uv, 1.0f, glm::inverse(current), previous), glm::vec2(0.0f));

    // The camera was 0.5 to the right: a point now at uv was further left then, so the motion
    // (current minus previous) is positive in x and matches the reprojected position.
    const glm::vec2 motion = MotionVector(uv, depth, glm::inverse(current), previous);
    const glm::vec4 prevClip = TaaReprojection(previous, current) * glm::vec4(uv * 2.0f - 1.0f, depth, 1.0f);
    const glm::vec2 prevUV = glm::vec2(prevClip) / prevClip.w * 0.5f + 0.5f;
    EXPECT_GT(motion.x, 0.0f);
    EXPECT_NEAR(motion.y, 0.0f, 1e-5f);
    EXPECT_NEAR(motion.x, uv.x - prevUV.x, 1e-5f);
    // Known delta: the world point shifts by 0.5 units at its view depth.
    const glm::vec4 world4 = glm::inverse(current) * glm::vec4(uv * 2.0f - 1.0f, depth, 1.0f);
    const float viewZ = world4.z / world4.w;
    const float halfWidth = std::tan(glm::radians(30.0f)) * (4.0f / 3.0f) * viewZ;
    EXPECT_NEAR(motion.x, 0.5f / (2.0f * halfWidth), 1e-4f);
}

TEST(PostMath, YCoCgRoundTrips) {
    const glm::vec3 colours[] = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {12.5f, 0.25f, 3.0f}};
    for (const glm::vec3& c : colours) {
        const glm::vec3 back = YCoCgToRgb(RgbToYCoCg(c));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c[i], 1e-5f);
    }
    const glm::vec3 white = RgbToYCoCg({1, 1, 1});
    EXPECT_FLOAT_EQ(white.x, 1.0f);
    EXPECT_FLOAT_EQ(white.y, 0.0f);
    EXPECT_FLOAT_EQ(white.z, 0.0f);
}

TEST(PostMath, RenderExtentFloorsAndKeepsOnePixel) {
    EXPECT_EQ(RenderExtent(320, 180, 0.5f), glm::uvec2(160, 90));
    EXPECT_EQ(RenderExtent(321, 181, 0.5f), glm::uvec2(160, 90));
    EXPECT_EQ(RenderExtent(2, 3, 0.25f), glm::uvec2(1, 1));
    EXPECT_EQ(RenderExtent(320, 180, 1.0f), glm::uvec2(320, 180));
}

TEST(PostMath, BloomExtentsAndTapWeights) {
    struct Case {
        uint32_t w, h, m0w, m0h, m1w, m1h;
    };
    const Case cases[] = {{1, 1, 1, 1, 1, 1}, {3, 5, 2, 3, 1, 2}, {160, 120, 80, 60, 40, 30}, {161, 121, 81, 61, 41, 31}};
    for (const Case& c : cases) {
        const BloomExtents e = ComputeBloomExtents(c.w, c.h);
        EXPECT_EQ(e.mip0Width, c.m0w) << c.w << "x" << c.h;
        EXPECT_EQ(e.mip0Height, c.m0h) << c.w << "x" << c.h;
        EXPECT_EQ(e.mip1Width, c.m1w) << c.w << "x" << c.h;
        EXPECT_EQ(e.mip1Height, c.m1h) << c.w << "x" << c.h;
    }
    float sum = 0.0f;
    for (const BloomTap& t : BloomDownsampleTaps()) sum += t.weight;
    EXPECT_FLOAT_EQ(sum, 1.0f);
}

TEST(PostMath, EdgeAdaptiveUpsampleMatchesReference) {
    // A 2 x 2 source with a vertical edge: card 2, diag 2, so the edge weight is 1 / 2.0001 and
    // the bilinear value moves that much of 0.35 toward the nearest texel.
    std::vector<glm::vec3> texels = {{0, 0, 0}, {1, 1, 1}, {0, 0, 0}, {1, 1, 1}};
    auto fetch = [&](int x, int y) { return texels[static_cast<size_t>(y * 2 + x)]; };
    const float vertical = 1.0f / 2.0001f;
    // uv 0.4 in x: f = 0.3, bilinear 0.3, nearest a = 0.
    EXPECT_NEAR(FsrEasuLite(fetch, 2, 2, {0.4f, 0.5f}).x, 0.3f - 0.3f * 0.35f * vertical, 1e-6f);
    // f = 0.7 picks b = 1.
    EXPECT_NEAR(FsrEasuLite(fetch, 2, 2, {0.6f, 0.5f}).x, 0.7f + 0.3f * 0.35f * vertical, 1e-6f);
    texels.assign(4, glm::vec3(0.5f));
    EXPECT_NEAR(FsrEasuLite(fetch, 2, 2, {0.37f, 0.81f}).y, 0.5f, 1e-6f);
    // One dark corner: the diagonal difference halves the edge weight. f = 0.5 picks d.
    texels = {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    const float edge = (1.0f - 0.5f) / 1.0001f;
    EXPECT_NEAR(FsrEasuLite(fetch, 2, 2, {0.5f, 0.5f}).x, 0.75f + 0.25f * 0.35f * edge, 1e-6f);
}

TEST(PostMath, CompositeSourceChoice) {
    struct Case {
        float scale;
        bool taa, upscaleSwitch;
        CompositeSource expected;
    };
    const Case cases[] = {
        {0.999f, true, true, CompositeSource::Taa},   {0.998f, true, true, CompositeSource::Upscale},
        {0.999f, false, true, CompositeSource::Hdr},  {0.998f, false, true, CompositeSource::Upscale},
        {0.5f, true, false, CompositeSource::Taa},    {0.5f, false, false, CompositeSource::Hdr},
        {1.0f, false, true, CompositeSource::Hdr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseCompositeSource(c.taa, UpscaleActive(c.upscaleSwitch, true, c.scale)), c.expected)
            << c.scale << " taa " << c.taa << " upscale " << c.upscaleSwitch;
    EXPECT_FALSE(UpscaleActive(true, false, 0.5f)) << "no pipeline, no upscale";
}

TEST(PostMath, CompositeExposureStaysWithinSixtyFourStopsAndNaNIsNone) {
    const float inf = std::numeric_limits<float>::infinity();
    const float cases[][2] = {{0.0f, 0.0f},   {1.5f, 1.5f},    {-3.0f, -3.0f}, {64.0f, 64.0f},   {129.0f, 64.0f},
                              {1e6f, 64.0f}, {inf, 64.0f},    {-200.0f, -64.0f}, {-inf, -64.0f}, {std::nanf(""), 0.0f}};
    for (const auto& c : cases) {
        EXPECT_EQ(CompositeExposureStops(c[0]), c[1]) << c[0];
        EXPECT_TRUE(std::isfinite(std::exp2(CompositeExposureStops(c[0])))) << c[0];
    }
}

// The composite splits when its source is smaller than the output, or for an effect that reads
// the colour around the pixel; each stage keeps its own effects and its stage bit.
TEST(PostMath, CompositeSplitsBelowTheOutputSizeOrForTheResamplingEffects) {
    struct Case {
        uint32_t effects, sourceW, sourceH;
        bool splits;
    };
    const uint32_t defaults = kCompositeFxaa | kCompositeSsr | kCompositeFog | kCompositeAerial | kCompositeLensFlare;
    const Case cases[] = {
        {defaults, 640, 360, false},
        {defaults, 639, 360, true},
        {defaults, 640, 180, true},
        {defaults | kCompositeGrading | kCompositeDebugViews, 640, 360, false},
        {defaults | kCompositeDof, 640, 360, true},
        {kCompositeMotionBlur, 640, 360, true},
        {kCompositeChromatic, 640, 360, true},
        {0u, 320, 180, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompositeSplits(c.effects, c.sourceW, c.sourceH, 640, 360), c.splits) << c.effects << " " << c.sourceW << "x" << c.sourceH;
    const uint32_t all = kCompositeAllEffects;
    const uint32_t effectsStage = kCompositeFxaa | kCompositeSsao | kCompositeContactShadows | kCompositeSsr | kCompositeFog |
                                  kCompositeGodRays | kCompositeAerial | kCompositeLensFlare;
    EXPECT_EQ(CompositeStageVariant(all, kCompositeStageEffects, false), kCompositeStageEffects | effectsStage);
    EXPECT_EQ(CompositeStageVariant(all, kCompositeStageOutput, false),
              kCompositeStageOutput | kCompositeEasu | kCompositeDof | kCompositeMotionBlur | kCompositeChromatic | kCompositeGrading |
                  kCompositeDebugViews);
    // Finished, the grading runs with the effects and the output only upsamples and overlays.
    EXPECT_EQ(CompositeStageVariant(all, kCompositeStageEffects, true),
              kCompositeStageEffects | kCompositeStageFinished | effectsStage | kCompositeGrading);
    EXPECT_EQ(CompositeStageVariant(all, kCompositeStageOutput, true),
              kCompositeStageOutput | kCompositeStageFinished | kCompositeEasu | kCompositeDebugViews);
    EXPECT_EQ(CompositeStageVariant(kCompositeFog | kCompositeDof, kCompositeStageEffects, false), kCompositeStageEffects | kCompositeFog);
    EXPECT_EQ(CompositeStageVariant(kCompositeFog | kCompositeDof, kCompositeStageOutput, false), kCompositeStageOutput | kCompositeDof);
    EXPECT_EQ(CompositeStageVariant(kCompositeFog | kCompositeEasu | kCompositeGrading, kCompositeStageOutput, true),
              kCompositeStageOutput | kCompositeStageFinished | kCompositeEasu);
}

TEST(PostMath, SunScreenPositionIsOffBelowTheHorizonAndBehindTheCamera) {
    // A camera at the origin looking down +z with a 90 degree field of view.
    glm::mat4 proj = glm::perspectiveLH_ZO(glm::radians(90.0f), 1.0f, 0.1f, 500.0f);
    proj[1][1] *= -1.0f;
    struct Case {
        glm::vec3 eye, target, sun;
        bool onScreen;
        glm::vec2 uv; // (-1, -1): not checked
    };
    const Case cases[] = {
        // Straight ahead and a little up: on screen, above the centre (y runs down).
        {{0, 0, 0}, {0, 0, 1}, {0, 0.2f, 1}, true, {0.5f, 0.4f}},
        // Ahead but below the horizon: projected inside the screen, still off.
        {{0, 0, 0}, {0, -1, 1}, {0, -0.2f, 1}, false, {-1, -1}},
        // Behind the camera.
        {{0, 0, 0}, {0, 0, 1}, {0, 0.2f, -1}, false, {0.5f, 0.5f}},
        // Above the horizon but outside the view to the right.
        {{0, 0, 0}, {0, 0, 1}, {3, 0.2f, 1}, false, {-1, -1}},
    };
    for (const Case& c : cases) {
        const glm::mat4 vp = proj * glm::lookAtLH(c.eye, c.target, glm::vec3(0, 1, 0));
        glm::vec2 uv;
        EXPECT_EQ(SunScreenPosition(c.sun, c.eye, vp, uv), c.onScreen) << c.sun.x << "," << c.sun.y << "," << c.sun.z;
        if (c.uv.x >= 0.0f) {
            EXPECT_NEAR(uv.x, c.uv.x, 1e-3f);
            EXPECT_NEAR(uv.y, c.uv.y, 1e-3f);
        }
        if (!c.onScreen && c.uv.x < 0.0f) EXPECT_TRUE(uv.x < 0.0f || uv.x > 1.0f || c.sun.y <= 0.0f);
    }
}

} // namespace
} // namespace nyra::rhi
