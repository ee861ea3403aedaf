// The ray-traced GI and the DDGI probe volume on lavapipe with validation and synchronisation
// validation on, at 64 x 36: set-up, an empty TLAS that records no GI work, a lit red wall that
// tints the white floor beside it, the denoiser smoothing a flat floor, DDGI converging, with
// escaped probe rays ending at the maximum distance, and glossy DDGI in the reflection image.
// One renderer for the suite.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <gtest/gtest.h>

#include "MeshEntity.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/private/renderer/gi/GIMath.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

// Draws small scenes through one shared renderer, reads its GI, probe and reflection images back
// to the CPU and checks them by region, ratio or recomputed value instead of against stored
// pictures. A test fills its own World with Spawn, sets console switches with Run, records frames
// with Frames, then reads an image and looks up a world point in it through PixelOf and Mean. The
// renderer and its console settings outlive each test, so SetUp writes the GI switches and the
// camera afresh, and some tests put their own changes back.
constexpr uint32_t kWidth = 64, kHeight = 36;

class RTGITraceGpuTest : public test::RendererSuiteTest<RTGITraceGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenRayTracedSuite("NyraEngine RT GI test", kWidth, kHeight);
    }
    // The base runs first because it can skip or fail the test. The console values are written
    // again here since tests in this suite change them: the probe volume test leaves the GI
    // maximum distance at 10.
    void SetUp() override {
        RendererSuiteTest::SetUp();
        // A skip or fatal failure in the base only returns from the base's own SetUp, so it has to
        // be checked here before the renderer is dereferenced.
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        Run("r.rt.gi.denoise 1");
        Run("r.rt.gi.maxdist 100");
        // The trace at the render size: these tests compare the images pixel by pixel.
        Run("r.rt.resolution 1");
        test::StartRayTracedTest(r, false, glm::vec3(-0.8f, 1.0f, -0.3f));
        m_Eye = glm::vec3(-1.0f, 3.0f, -5.0f);
        r.viewMatrix = glm::lookAtLH(m_Eye, glm::vec3(0.0f, 0.0f, 0.0f), glm::vec3(0, 1, 0));
        // The ZO projection maps the near plane to depth 0 and the far plane to depth 1, which the
        // glossy test relies on when it unprojects pixels.
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 200.0f);
        // Flips clip-space y for Vulkan, where y points down the image. The upper half of the view
        // therefore lands in the low rows, and the floor near the camera in the high ones.
        r.projectionMatrix[1][1] *= -1.0f;
    }
    // Returns the console's reply. A rejected line answers with a usage text and raises no failure
    // by itself, so tests compare the reply where acceptance matters.
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }
    // Each frame must be begun, drawn and ended in this order. A failed ASSERT leaves only this
    // helper: the test is marked as failed, but its body goes on after the call.
    void Frames(core::World& world, int count) {
        Renderer& r = *s_Renderer;
        for (int i = 0; i < count; ++i) {
            r.BeginFrame();
            ASSERT_TRUE(r.IsFrameInProgress());
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, m_Eye, kNullEntity);
            r.EndFrame();
        }
    }
    // Full roughness on every mesh, and white unless a colour is given, so that any tint in the
    // floor's light comes from another surface.
    static EntityID Spawn(core::World& world, uint32_t mesh, const glm::vec3& position, const glm::vec3& scale,
                          const glm::vec3& colour = glm::vec3(1.0f)) {
        MaterialParams p;
        p.baseColor = glm::vec4(colour, 1.0f);
        p.roughness = 1.0f;
        return test::SpawnMesh(world, mesh, position, scale, p);
    }
    // Projects a world point to a pixel of a render-size image: NDC (0, 0) gives 0.5 * 64 = 32 and
    // 0.5 * 36 = 18. The y axis is not flipped here because the projection already did it. The
    // point must lie in front of the camera and inside the view, as nothing is clamped.
    glm::ivec2 PixelOf(const glm::vec3& p) const {
        const Renderer& r = *s_Renderer;
        const glm::vec4 clip = r.projectionMatrix * r.viewMatrix * glm::vec4(p, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(int((ndc.x * 0.5f + 0.5f) * kWidth), int((ndc.y * 0.5f + 0.5f) * kHeight));
    }
    // Mean colour of a 5 x 5 window of a w-wide RGBA image.
    static glm::vec3 Mean(const std::vector<float>& rgba, uint32_t w, glm::ivec2 c) {
        glm::vec3 sum(0.0f);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx) {
                // The centre must be at least 2 pixels from every border, since the window is not
                // clamped. For w = 64 and centre (32, 18) the first index is (16 * 64 + 30) * 4 =
                // 4216 and the last (20 * 64 + 34) * 4 = 5256.
                const size_t i = (size_t(c.y + dy) * w + size_t(c.x + dx)) * 4;
                sum += glm::vec3(rgba[i], rgba[i + 1], rgba[i + 2]);
            }
        return sum / 25.0f;
    }

    // Kept beside the matrices because DrawScene takes the eye position separately and the glossy
    // test needs it for the view direction.
    glm::vec3 m_Eye{0.0f};
};

TEST_F(RTGITraceGpuTest, TraceDenoiserAndProbeVolumeComeOnline) {
    // The searched text stops before the SBT figures, so only the image size and format are
    // pinned. A line that was not logged gives a negative index.
    EXPECT_GE(s_Log->IndexOf("RT GI ready (64x36 RGBA16F; SBT "), 0);
    EXPECT_GE(s_Log->IndexOf("RT GI denoiser ready (3 a-trous passes)"), 0);
    // 320 x 80 texels shared by 256 probes leave 100 texels for each.
    EXPECT_GE(s_Log->IndexOf("DDGI ready (256 probes, 64 rays/probe, 320x80 atlas)"), 0);
    const Renderer::GIStats s = s_Renderer->GetGIStats();
    EXPECT_TRUE(s.traceReady && s.denoiserReady && s.ddgiReady);
    EXPECT_TRUE(s.denoisedBound);
}

TEST_F(RTGITraceGpuTest, EmptyTLASRecordsNoGIWork) {
    core::World world;
    // The counters run on across the suite, so the test compares them with a snapshot instead of
    // with zero.
    const Renderer::GIStats before = s_Renderer->GetGIStats();
    Frames(world, 2);
    // Runs the same check a second time with the probe volume switched on, since it has counters
    // of its own.
    Run("r.ddgi 1");
    Frames(world, 2);
    const Renderer::GIStats after = s_Renderer->GetGIStats();
    EXPECT_EQ(after.traces, before.traces);
    EXPECT_EQ(after.frameCounter, before.frameCounter);
    EXPECT_EQ(after.ddgiUpdates, before.ddgiUpdates);
    EXPECT_EQ(after.ddgiFrameCounter, before.ddgiFrameCounter);
}

// Compares the tint of two floor points: one is 0.5 units from the wall's centre plane at x = 1.5,
// the other 4.5 units away.
TEST_F(RTGITraceGpuTest, LitRedWallTintsTheWhiteFloorBesideIt) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f));
    // The wall's lit face looks at the floor toward -x.
    Spawn(world, 0, glm::vec3(1.5f, 1.5f, 0.0f), glm::vec3(0.2f, 3.0f, 6.0f), glm::vec3(1.0f, 0.05f, 0.05f));
    // The image builds up over frames, so it gets 24 of them before its colour is judged.
    Frames(world, 24);
    const Renderer::GIStats s = s_Renderer->GetGIStats();
    EXPECT_GE(s.traces, 24u);
    std::vector<float> gi;
    uint32_t w = 0, h = 0;
    // Without the last argument this reads the image the scene uses; passing true reads the raw
    // trace.
    ASSERT_TRUE(s_Renderer->ReadGIOutput(gi, w, h));
    ASSERT_EQ(w, kWidth);
    const glm::vec3 near = Mean(gi, w, PixelOf(glm::vec3(1.0f, 0.0f, 0.0f)));
    const glm::vec3 far = Mean(gi, w, PixelOf(glm::vec3(-3.0f, 0.0f, 0.0f)));
    EXPECT_GT(near.r, 0.0f);
    // Red over green cancels brightness and leaves the tint; the floor of 1e-4 keeps a black green
    // channel from dividing by zero. With near 0.30/0.20 = 1.5 and far 0.22/0.20 = 1.1, the limit
    // is 1.1 * 1.2 = 1.32 and the check passes.
    const float nearTint = near.r / std::max(near.g, 1e-4f), farTint = far.r / std::max(far.g, 1e-4f);
    EXPECT_GT(nearTint, farTint * 1.2f) << "near " << near.r << "," << near.g << " far " << far.r << "," << far.g;
}

TEST_F(RTGITraceGpuTest, AtHalfResolutionTheTraceAndDenoiserRunAtHalfSizeAndTheSceneReadsTheUpsample) {
    EXPECT_EQ(Run("r.rt.resolution 2"), "r.rt.resolution = 2 (divisor 2)");
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f));
    Spawn(world, 0, glm::vec3(1.5f, 1.5f, 0.0f), glm::vec3(0.2f, 3.0f, 6.0f), glm::vec3(1.0f, 0.05f, 0.05f));
    Frames(world, 24);
    const Renderer::GIStats s = s_Renderer->GetGIStats();
    // Divisor 2 makes the trace 32 x 18, while the image handed to the scene keeps 64 x 36.
    EXPECT_EQ(s.divisor, 2u);
    EXPECT_EQ(s.traceWidth, kWidth / 2);
    EXPECT_EQ(s.traceHeight, kHeight / 2);
    EXPECT_EQ(s.width, kWidth);
    std::vector<float> traced, gi;
    uint32_t tw = 0, th = 0, w = 0, h = 0;
    // The raw trace has the reduced size, so it gets its own width and height; PixelOf fits only
    // the render-size image read further down.
    ASSERT_TRUE(s_Renderer->ReadGIOutput(traced, tw, th, true));
    EXPECT_EQ(tw, kWidth / 2);
    EXPECT_EQ(th, kHeight / 2);
    // The scene reads the render-size upsample, lit as the full-size trace is: the red wall
    // tints the floor beside it, and the far floor less.
    ASSERT_TRUE(s_Renderer->ReadGIOutput(gi, w, h));
    ASSERT_EQ(w, kWidth);
    const glm::vec3 near = Mean(gi, w, PixelOf(glm::vec3(1.0f, 0.0f, 0.0f)));
    const glm::vec3 far = Mean(gi, w, PixelOf(glm::vec3(-3.0f, 0.0f, 0.0f)));
    EXPECT_GT(near.r, 0.0f);
    EXPECT_GT(near.r / std::max(near.g, 1e-4f), far.r / std::max(far.g, 1e-4f) * 1.2f);
    // Quarter resolution is one setting away, and so is the full one.
    EXPECT_EQ(Run("r.rt.resolution 4"), "r.rt.resolution = 4 (divisor 4)");
    // Frames are drawn before the stats are read, so the width is one the renderer has traced at:
    // 64 / 4 = 16.
    Frames(world, 2);
    EXPECT_EQ(s_Renderer->GetGIStats().traceWidth, kWidth / 4);
    EXPECT_EQ(Run("r.rt.resolution 1"), "r.rt.resolution = 1 (divisor 1)");
    Frames(world, 2);
    EXPECT_EQ(s_Renderer->GetGIStats().traceWidth, kWidth);
    EXPECT_EQ(Run("r.rt.resolution 3"), "usage: r.rt.resolution <0|1|2|4>");
}

TEST_F(RTGITraceGpuTest, DenoisedImageIsSmootherThanTheRawOneOverAFlatFloor) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f));
    Spawn(world, 0, glm::vec3(0.0f, 6.0f, 4.0f), glm::vec3(8.0f, 0.2f, 8.0f));
    // Four frames leave enough noise in the raw image for its variance to be compared.
    Frames(world, 4);
    std::vector<float> raw, denoised;
    uint32_t w = 0, h = 0;
    // Both images are read with no frame between them, so they show the same trace before and
    // after filtering.
    ASSERT_TRUE(s_Renderer->ReadGIOutput(raw, w, h, true));
    ASSERT_TRUE(s_Renderer->ReadGIOutput(denoised, w, h));
    // Mean of squares minus square of the mean, on the green channel. The values 1 and 3 give 10 /
    // 2 - 2 * 2 = 1. In doubles, because two nearly equal numbers are subtracted.
    const auto variance = [&](const std::vector<float>& v) {
        double sum = 0.0, sq = 0.0;
        int n = 0;
        // From the middle row down the camera sees only floor. At 64 x 36 this covers rows 18 to
        // 33 and columns 4 to 59, which is 896 samples, and keeps clear of the image borders,
        // where a filter has fewer neighbours.
        for (uint32_t y = h / 2; y < h - 2; ++y)
            for (uint32_t x = 4; x < w - 4; ++x) {
                const double l = v[(size_t(y) * w + x) * 4 + 1];
                sum += l;
                sq += l * l;
                ++n;
            }
        return sq / n - (sum / n) * (sum / n);
    };
    const auto mean = [&](const std::vector<float>& v) {
        double sum = 0.0;
        int n = 0;
        for (uint32_t y = h / 2; y < h - 2; ++y)
            for (uint32_t x = 4; x < w - 4; ++x, ++n) sum += v[(size_t(y) * w + x) * 4 + 1];
        return sum / n;
    };
    EXPECT_GT(variance(raw), 0.0);
    // A black image would also have a low variance; the comparison of means below rules that out.
    EXPECT_LT(variance(denoised), variance(raw) * 0.5) << variance(raw);
    // The same light, spread: the filter keeps the mean.
    EXPECT_NEAR(mean(denoised), mean(raw), 0.3 * mean(raw));
}

// First checks that the probes settle over the lit scene, then moves the volume far away so that
// their rays hit nothing and the stored distance is known exactly.
TEST_F(RTGITraceGpuTest, ProbeVolumeConvergesAndEscapedRaysEndAtTheMaximumDistance) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f));
    Spawn(world, 0, glm::vec3(1.5f, 1.5f, 0.0f), glm::vec3(0.2f, 3.0f, 6.0f), glm::vec3(1.0f, 0.05f, 0.05f));
    EXPECT_EQ(Run("r.ddgi 1"), "r.ddgi = 1");
    Frames(world, 1);
    EXPECT_FALSE(s_Renderer->GetGIStats().denoisedBound) << "DDGI shows the raw GI image";
    Frames(world, 30);
    std::vector<float> a, b;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(s_Renderer->ReadDDGIImage(Renderer::DDGIImage::Irradiance, a, w, h));
    // One frame between the two reads: their difference is what a single late update still
    // changes.
    Frames(world, 1);
    ASSERT_TRUE(s_Renderer->ReadDDGIImage(Renderer::DDGIImage::Irradiance, b, w, h));
    double change = 0.0, level = 0.0;
    // Sums the colour channels and skips alpha. A total level of 50 with a total change of 4 is a
    // ratio of 0.08, under the limit of 0.1.
    for (size_t i = 0; i < a.size(); i += 4)
        for (int c = 0; c < 3; ++c) {
            change += std::fabs(b[i + c] - a[i + c]);
            level += std::fabs(a[i + c]);
        }
    EXPECT_GT(level, 0.0);
    EXPECT_LT(change, level * 0.1) << "a late frame moves the irradiance by " << change / level;
    std::vector<float> gi;
    ASSERT_TRUE(s_Renderer->ReadGIOutput(gi, w, h));
    EXPECT_GT(Mean(gi, w, PixelOf(glm::vec3(-1.0f, 0.0f, 0.0f))).g, 0.0f);

    // A volume far from every mesh: each probe ray leaves the scene.
    Run("r.rt.gi.maxdist 10");
    Run("r.ddgi.origin 500 500 500");
    // Without the reset, the distances gathered over the old scene would still be blended into the
    // averages checked below.
    s_Renderer->ResetTemporalAccumulation();
    Frames(world, 30);
    std::vector<float> depth, offsets;
    ASSERT_TRUE(s_Renderer->ReadDDGIImage(Renderer::DDGIImage::Depth, depth, w, h));
    // The depth image holds the mean distance in the first channel and the mean squared distance
    // in the second, so rays that all end at 10 give 10 and 100. The tolerances match: 10.05
    // squared is about 101.
    EXPECT_NEAR(depth[(size_t(8) * w + 8) * 4], 10.0f, 0.05f);
    EXPECT_NEAR(depth[(size_t(8) * w + 8) * 4 + 1], 100.0f, 1.0f);
    ASSERT_TRUE(s_Renderer->ReadDDGIImage(Renderer::DDGIImage::Offsets, offsets, w, h));
    // With no geometry near them, the probes have nothing to move away from, so each offset stays
    // exactly zero.
    for (float v : offsets) ASSERT_EQ(v, 0.0f);
    // Brings the volume back over the floor, because later tests use the same renderer. SetUp
    // restores the maximum distance.
    Run("r.ddgi.origin -9 0.5 -9");
}

// Glossy DDGI writes the reflection image while ray-traced reflections are off: each floor
// pixel holds the probes' radiance in its reflection direction, blended trilinearly over the
// eight probes of its cell (bilinear reads of the radiance atlas).
TEST_F(RTGITraceGpuTest, GlossyProbeVolumeWritesTheReflectionImage) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f));
    Spawn(world, 0, glm::vec3(1.5f, 1.5f, 0.0f), glm::vec3(0.2f, 3.0f, 6.0f), glm::vec3(1.0f, 0.05f, 0.05f));
    EXPECT_EQ(Run("r.ddgi 1"), "r.ddgi = 1");
    Run("r.ddgi.glossy 1");
    // Starts the probes without history from earlier settings, so that the atlas and the
    // reflection image describe this scene.
    s_Renderer->ResetTemporalAccumulation();
    Frames(world, 10);
    std::vector<float> glossy, atlas;
    uint32_t w = 0, h = 0, aw = 0, ah = 0;
    ASSERT_TRUE(s_Renderer->ReadRTImage(Renderer::RTImage::Reflections, glossy, w, h));
    ASSERT_TRUE(s_Renderer->ReadDDGIImage(Renderer::DDGIImage::Radiance, atlas, aw, ah));
    // Both images are already on the CPU, so the switches can go back before the checks, whatever
    // their outcome.
    Run("r.ddgi.glossy 0");
    Run("r.ddgi 0");
    ASSERT_EQ(w, kWidth);
    // Clamps to the atlas, because the bilinear read below asks for the neighbour at x + 1 and y +
    // 1, which lies outside the buffer at the last column or row.
    const auto texel = [&](int x, int y) {
        x = std::clamp(x, 0, int(aw) - 1);
        y = std::clamp(y, 0, int(ah) - 1);
        const size_t i = (size_t(y) * aw + size_t(x)) * 4;
        return glm::vec3(atlas[i], atlas[i + 1], atlas[i + 2]);
    };
    // Turns pixels back into world-space rays. It uses the same matrices the frames were drawn
    // with, including the y flip.
    const glm::mat4 inv = glm::inverse(s_Renderer->projectionMatrix * s_Renderer->viewMatrix);
    // The floor's normal as the 8-bit normal target holds it.
    const glm::vec3 n = glm::normalize(glm::vec3(128.0f, 255.0f, 128.0f) / 255.0f * 2.0f - 1.0f);
    int checked = 0;
    float level = 0.0f;
    // Samples 6 rows (18 to 33) by 13 columns (2 to 62), 78 pixels at most, before the position
    // filter below.
    for (uint32_t y = kHeight / 2; y < kHeight; y += 3)
        for (uint32_t x = 2; x < kWidth; x += 5) {
            // The half moves from the pixel's corner to its centre: column 2 becomes 2.5 / 64 * 2
            // - 1 = -0.921875.
            const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight) * 2.0f - 1.0f;
            // Depth 0 is the near plane and depth 1 the far plane, so these two points span the
            // pixel's view ray.
            const glm::vec4 a = inv * glm::vec4(ndc, 0.0f, 1.0f), b = inv * glm::vec4(ndc, 1.0f, 1.0f);
            const glm::vec3 o = glm::vec3(a) / a.w, d = glm::vec3(b) / b.w - o;
            // The ray meets the floor plane y = 0 where o.y + t * d.y = 0, hence t = -o.y / d.y.
            const glm::vec3 p = o + d * (-o.y / d.y);
            // Keeps only pixels that show open floor: the hit must lie ahead of the camera, at
            // least a unit inside the floor's edge and short of the red wall.
            if (-o.y / d.y <= 0.0f || std::fabs(p.x) > 9.0f || std::fabs(p.z) > 9.0f || p.x > 1.2f) continue;
            // The stored normal is not quite vertical: 8 bits cannot hold 0.5, and 128 / 255 * 2 -
            // 1 is about 0.004. The reflected direction leans by it, so an exact (0, 1, 0) would
            // miss the direction used for the image.
            const glm::vec3 r = glm::reflect(-glm::normalize(m_Eye - p), n);
            const DDGICell cell = DDGICellOf(p, s_Renderer->ddgiOrigin, s_Renderer->ddgiSpacing);
            glm::vec3 sum(0.0f);
            float weights = 0.0f;
            for (uint32_t i = 0; i < 8; ++i) {
                // Subtracting 0.5 puts whole numbers on texel centres. An atlas position of 12.0
                // becomes 11.5, which blends texels 11 and 12 half and half.
                const glm::vec2 at = DDGIAtlasUV(cell.probes[i], r, kDDGIIrradianceRes) * glm::vec2(aw, ah) - 0.5f;
                const glm::ivec2 t0(glm::floor(at));
                const glm::vec2 f = at - glm::vec2(t0);
                const glm::vec3 sample = glm::mix(glm::mix(texel(t0.x, t0.y), texel(t0.x + 1, t0.y), f.x),
                                                  glm::mix(texel(t0.x, t0.y + 1), texel(t0.x + 1, t0.y + 1), f.x), f.y);
                sum += cell.weights[i] * sample;
                weights += cell.weights[i];
            }
            // Dividing by the summed weights keeps the result an average even when the eight
            // weights do not add up to one.
            const glm::vec3 expected = sum / weights;
            const size_t i = (size_t(y) * w + x) * 4;
            // The tolerance has a fixed and a relative part: an expected 0.5 allows 0.01 + 0.01 =
            // 0.02, while a black channel still allows 0.01.
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(glossy[i + c], expected[c], 0.01f + 0.02f * expected[c]) << x << "," << y << " channel " << c;
            level = std::max(level, expected.r);
            ++checked;
        }
    // Without this the test would pass when the filter above had skipped every pixel; the next
    // check does the same for an atlas that is black throughout.
    EXPECT_GT(checked, 20);
    EXPECT_GT(level, 0.05f) << "the probes hold light";
}

// A reset leaves nothing of the scene before it: the five probe images, the GI image and the
// denoiser's image all read back as zero, and both frame counters restart.
TEST_F(RTGITraceGpuTest, ResetClearsTheProbeImagesTheGIImageAndTheDenoisedOne) {
    core::World world;
    Spawn(world, 1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f));
    Spawn(world, 0, glm::vec3(1.5f, 1.5f, 0.0f), glm::vec3(0.2f, 3.0f, 6.0f), glm::vec3(1.0f, 0.05f, 0.05f));
    // An exact comparison, since a cleared image holds true zeros. A NaN also counts as non-zero.
    const auto anyNonZero = [](const std::vector<float>& v) {
        for (float x : v)
            if (x != 0.0f) return true;
        return false;
    };
    std::vector<float> values;
    uint32_t w = 0, h = 0;

    // The trace and its denoiser: the image binding 7 shows is the filtered one.
    Frames(world, 3);
    // The images are shown to hold something before the reset; otherwise finding zeros after it
    // would prove nothing.
    ASSERT_TRUE(s_Renderer->GetGIStats().denoisedBound);
    ASSERT_TRUE(s_Renderer->ReadGIOutput(values, w, h));
    ASSERT_TRUE(anyNonZero(values));
    s_Renderer->ResetTemporalAccumulation();
    // Read with no frame drawn since the reset, because the next trace would move the counter on.
    EXPECT_EQ(s_Renderer->GetGIStats().frameCounter, 0u);
    for (bool raw : {false, true}) {
        ASSERT_TRUE(s_Renderer->ReadGIOutput(values, w, h, raw));
        EXPECT_FALSE(anyNonZero(values)) << (raw ? "GI image" : "denoised image");
    }

    // The probe volume, with its glossy radiance.
    EXPECT_EQ(Run("r.ddgi 1"), "r.ddgi = 1");
    Run("r.ddgi.glossy 1");
    Frames(world, 3);
    // Switching the glossy term off does not clear its radiance image, which is still expected to
    // hold light below.
    Run("r.ddgi.glossy 0");
    const Renderer::DDGIImage images[] = {Renderer::DDGIImage::RayData, Renderer::DDGIImage::Irradiance,
                                          Renderer::DDGIImage::Depth, Renderer::DDGIImage::Offsets,
                                          Renderer::DDGIImage::Radiance};
    for (Renderer::DDGIImage image : images) {
        if (image == Renderer::DDGIImage::Offsets) continue; // the probes may rightly stay put
        ASSERT_TRUE(s_Renderer->ReadDDGIImage(image, values, w, h));
        ASSERT_TRUE(anyNonZero(values)) << "probe image " << int(image) << " before the reset";
    }
    // The raw image is the one to look at here, as the scene shows it unfiltered while the probe
    // volume is on.
    ASSERT_TRUE(s_Renderer->ReadGIOutput(values, w, h, true));
    ASSERT_TRUE(anyNonZero(values));
    s_Renderer->ResetTemporalAccumulation();
    const Renderer::GIStats s = s_Renderer->GetGIStats();
    EXPECT_EQ(s.frameCounter, 0u);
    EXPECT_EQ(s.ddgiFrameCounter, 0u);
    // The offsets are included this time: whether or not the probes had moved, they must read zero
    // after a reset.
    for (Renderer::DDGIImage image : images) {
        ASSERT_TRUE(s_Renderer->ReadDDGIImage(image, values, w, h));
        EXPECT_FALSE(anyNonZero(values)) << "probe image " << int(image);
    }
    ASSERT_TRUE(s_Renderer->ReadGIOutput(values, w, h, true));
    EXPECT_FALSE(anyNonZero(values)) << "GI image";
}

} // namespace
} // namespace nyra::rhi
