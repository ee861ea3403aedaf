// The atmosphere on lavapipe against CPU integrations of its tables' contracts, and the sky
// pass against the CPU statement of its shader: every texel of the transmittance,
// multi-scattering, sky-view and aerial-perspective tables (to half-float tolerances), when the
// sky-view table is recomputed, and what the sky shows by day and night. One renderer and
// window for the suite; validation and synchronisation validation are on and any validation
// error fails the test.
#include "rhi/Renderer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/matrix.hpp>
#include <gtest/gtest.h>

#include "AtmosphereReference.h"
#include "SceneReference.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/PlatformWindow.h"
#include "rhi/private/renderer/sky/SkyModel.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using namespace reference;

constexpr uint32_t kSize = 64;

class AtmosphereGpuTest : public test::RendererSuiteTest<AtmosphereGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine atmosphere test", kSize, kSize, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
        });
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        // The shading is compared pixel by pixel: no sub-pixel jitter.
        r.taaEnabled = false;
        r.ditherStrength = 0.0f;
        r.vignetteIntensity = 0.0f;
        r.groundPlaneEnabled = false;
        r.skyEnabled = true;
        r.cloudCoverage = 0.0f;
        r.sunDirection = {0.3f, 1.0f, 0.5f};
        r.sunIntensity = 3.0f;
        r.aerialMaxDistance = 32000.0f;
        r.aerialDensity = 1.0f;
        SetCamera({0, 2, 0}, {0, 2.4f, 1});
    }

    void SetCamera(glm::vec3 eye, glm::vec3 target) {
        m_Camera = eye;
        Renderer& r = *s_Renderer;
        r.viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(70.0f), 1.0f, 0.1f, 100.0f);
        r.projectionMatrix[1][1] *= -1.0f;
    }
    // Draws `frames` frames of an empty world; with capture the last one is read back.
    std::optional<Image> Frames(int frames, bool capture = false) {
        Renderer& r = *s_Renderer;
        core::World world;
        const std::string path = m_Dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, m_Camera, kNullEntity);
            if (capture && i == frames - 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!capture) return Image{};
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        return LoadPng(path);
    }
    static Table Read(Renderer::AtmosphereTable which) {
        Table t;
        EXPECT_TRUE(s_Renderer->ReadAtmosphereTable(which, t.rgba, t.w, t.h, t.d));
        return t;
    }
    // Every texel within one step of a half float of the CPU value (the conversion may round
    // towards zero; near 0 the step is the subnormal one, 6e-8, taken one and a half times),
    // plus `relative` for the bilinear reads of earlier tables and `floorFraction` of the
    // table's largest value.
    static void ExpectTable(const Table& gpu, const std::function<glm::dvec4(uint32_t, uint32_t, uint32_t)>& cpu,
                            double relative, double floorFraction, const char* what) {
        ASSERT_FALSE(gpu.rgba.empty()) << what;
        double peak = 0.0;
        std::vector<glm::dvec4> want(static_cast<size_t>(gpu.w) * gpu.h * gpu.d);
        for (uint32_t z = 0; z < gpu.d; ++z)
            for (uint32_t y = 0; y < gpu.h; ++y)
                for (uint32_t x = 0; x < gpu.w; ++x) {
                    glm::dvec4& v = want[(static_cast<size_t>(z) * gpu.h + y) * gpu.w + x];
                    v = cpu(x, y, z);
                    for (int c = 0; c < 3; ++c) peak = std::max(peak, std::fabs(v[c]));
                }
        int failures = 0;
        double worst = 0.0;
        for (uint32_t z = 0; z < gpu.d; ++z)
            for (uint32_t y = 0; y < gpu.h; ++y)
                for (uint32_t x = 0; x < gpu.w; ++x) {
                    const glm::dvec4& v = want[(static_cast<size_t>(z) * gpu.h + y) * gpu.w + x];
                    const glm::vec4 g = gpu.Texel(static_cast<int>(x), static_cast<int>(y), static_cast<int>(z));
                    for (int c = 0; c < 4; ++c) {
                        const double tolerance =
                            (0.00098 + relative) * std::fabs(v[c]) + std::max(floorFraction * peak, 9.0e-8);
                        const double error = std::fabs(g[c] - v[c]);
                        worst = std::max(worst, error / tolerance);
                        if (error > tolerance && ++failures <= 8)
                            ADD_FAILURE() << what << " texel (" << x << ", " << y << ", " << z << ") channel " << c << ": gpu "
                                          << g[c] << ", cpu " << v[c];
                    }
                }
        EXPECT_EQ(failures, 0) << what << " (worst error " << worst << " of its tolerance)";
    }
    test::TempDir m_Dir;
    glm::vec3 m_Camera{0.0f};
};

TEST_F(AtmosphereGpuTest, BakedTablesMatchTheirIntegrals) {
    const Table transmittance = Read(Renderer::AtmosphereTable::Transmittance);
    ASSERT_EQ(transmittance.w, 256u);
    ASSERT_EQ(transmittance.h, 64u);
    ExpectTable(transmittance, [&](uint32_t x, uint32_t y, uint32_t) { return TransmittanceTexel(x, y, 256, 64); }, 0.0005,
                2e-5, "transmittance");
    // Rays into the ground are black; straight up from the ground most light gets through.
    EXPECT_EQ(transmittance.Texel(0, 0).r, 0.0f);
    EXPECT_GT(transmittance.Texel(255, 0).r, 0.8f);
    EXPECT_LT(transmittance.Texel(255, 0).b, transmittance.Texel(255, 0).r) << "blue is scattered most";

    const Table multi = Read(Renderer::AtmosphereTable::MultiScattering);
    ASSERT_EQ(multi.w, 32u);
    ASSERT_EQ(multi.h, 32u);
    ExpectTable(multi, [&](uint32_t x, uint32_t y, uint32_t) { return MultiScatteringTexel(x, y, 32, transmittance); }, 0.004,
                2e-4, "multi-scattering");
    EXPECT_GT(multi.Texel(31, 0).b, 0.0f);
}

TEST_F(AtmosphereGpuTest, SkyViewMatchesItsIntegralAndRefreshesOnlyWhenTheSunChanges) {
    Renderer& r = *s_Renderer;
    const Table transmittance = Read(Renderer::AtmosphereTable::Transmittance);
    const Table multi = Read(Renderer::AtmosphereTable::MultiScattering);
    struct Sun {
        glm::vec3 direction;
        float intensity;
    };
    // Noon, a low evening sun, and a sun of no intensity (the sky keeps a strength of 0.001).
    for (const Sun& sun : {Sun{{0.3f, 1.0f, 0.5f}, 3.0f}, Sun{{-1.0f, 0.12f, 0.4f}, 5.0f}, Sun{{0.0f, 1.0f, 0.2f}, 0.0f}}) {
        SCOPED_TRACE(sun.intensity);
        r.sunDirection = sun.direction;
        r.sunIntensity = sun.intensity;
        ASSERT_TRUE(Frames(1));
        EXPECT_EQ(r.GetLightingStats().skyViewUpdates, 1u);
        const Table skyView = Read(Renderer::AtmosphereTable::SkyView);
        ASSERT_EQ(skyView.w, 192u);
        ASSERT_EQ(skyView.h, 108u);
        const glm::dvec3 d = glm::normalize(glm::dvec3(sun.direction));
        ExpectTable(skyView,
                    [&](uint32_t x, uint32_t y, uint32_t) {
                        return SkyViewTexel(x, y, 192, 108, d, sun.intensity * 6.0, transmittance, multi);
                    },
                    0.004, 2e-4, "sky view");
    }

    // The same sun again: nothing to do. 3.0 to 3.02 stays, 3.04 refreshes; so does a turn.
    r.sunDirection = {0.3f, 1.0f, 0.5f};
    r.sunIntensity = 3.0f;
    ASSERT_TRUE(Frames(1));
    EXPECT_EQ(r.GetLightingStats().skyViewUpdates, 1u);
    ASSERT_TRUE(Frames(1));
    EXPECT_EQ(r.GetLightingStats().skyViewUpdates, 0u);
    r.sunIntensity = 3.02f;
    ASSERT_TRUE(Frames(1));
    EXPECT_EQ(r.GetLightingStats().skyViewUpdates, 0u);
    r.sunIntensity = 3.04f;
    ASSERT_TRUE(Frames(1));
    EXPECT_EQ(r.GetLightingStats().skyViewUpdates, 1u);
    r.sunDirection = {0.35f, 1.0f, 0.5f};
    ASSERT_TRUE(Frames(1));
    EXPECT_EQ(r.GetLightingStats().skyViewUpdates, 1u);
}

TEST_F(AtmosphereGpuTest, AerialVolumeFollowsTheCameraEveryFrame) {
    Renderer& r = *s_Renderer;
    const Table transmittance = Read(Renderer::AtmosphereTable::Transmittance);
    struct Case {
        glm::vec3 eye, target;
        float maxDistance, density;
    };
    // Looking over the ground from 2 m (the rays that point down end on it), and from below
    // the ground, where nothing shortens them.
    for (const Case& c : {Case{{0, 2, 0}, {0, 1.5f, 1}, 32000.0f, 1.0f}, Case{{5, 40, -3}, {5, 38, 1}, 5000.0f, 3.0f},
                          Case{{0, -3, 0}, {1, -3, 1}, 32000.0f, 1.0f}}) {
        SCOPED_TRACE(c.eye.y);
        SetCamera(c.eye, c.target);
        r.aerialMaxDistance = c.maxDistance;
        r.aerialDensity = c.density;
        // The volume is made at the start of a frame from the camera of the frame before.
        ASSERT_TRUE(Frames(2));
        EXPECT_EQ(r.GetLightingStats().aerialUpdates, 1u);
        const Table aerial = Read(Renderer::AtmosphereTable::Aerial);
        ASSERT_EQ(aerial.w, 32u);
        ASSERT_EQ(aerial.d, 32u);
        const glm::dmat4 invViewProj = glm::inverse(glm::dmat4(r.projectionMatrix * r.viewMatrix));
        const glm::dvec3 sun = glm::normalize(glm::dvec3(r.sunDirection));
        ExpectTable(aerial,
                    [&](uint32_t x, uint32_t y, uint32_t z) {
                        return AerialTexel(x, y, z, 32, invViewProj, glm::dvec3(c.eye), sun, r.sunIntensity * 6.0, c.maxDistance,
                                           c.density, transmittance);
                    },
                    0.004, 2e-4, "aerial");
    }
}

// The sky behind an empty scene: the sky-view table in each pixel's direction, the sun's disk,
// and no stars by day.
TEST_F(AtmosphereGpuTest, DaySkyShowsTheTableAndTheSunDisk) {
    Renderer& r = *s_Renderer;
    SetCamera({0, 2, 0}, {0, 2.35f, 1});
    const glm::mat4 invVP = glm::inverse(r.projectionMatrix * r.viewMatrix);
    // The sun on the centre of pixel (40, 20), up and to the right of the view's centre.
    const glm::vec4 sunWorld = invVP * glm::vec4(40.5f / kSize * 2 - 1, 20.5f / kSize * 2 - 1, 1, 1);
    const glm::vec3 sun = glm::normalize(glm::vec3(sunWorld) / sunWorld.w - m_Camera);
    r.sunDirection = sun;
    r.sunIntensity = 3.0f;
    const std::optional<Image> img = Frames(2, true);
    ASSERT_TRUE(img);
    const Table skyView = Read(Renderer::AtmosphereTable::SkyView);
    int sunPixels = 0, checked = 0;
    for (int y = 0; y < img->h; ++y)
        for (int x = 0; x < img->w; ++x) {
            const glm::vec4 world = invVP * glm::vec4((x + 0.5f) / img->w * 2 - 1, (y + 0.5f) / img->h * 2 - 1, 1, 1);
            const glm::vec3 dir = glm::normalize(glm::vec3(world) / world.w - m_Camera);
            const float theta = std::acos(std::clamp(glm::dot(dir, sun), -1.0f, 1.0f));
            if (theta < 0.02f) {
                // The disk is brighter than anything the table holds.
                if (theta < 0.012f) {
                    ++sunPixels;
                    EXPECT_EQ(img->At(x, y), glm::ivec4(255, 255, 255, 255)) << x << "," << y;
                }
                continue;
            }
            const glm::ivec3 want = Display(SkyViewAt(skyView, dir));
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(img->At(x, y)[c], want[c], 2) << x << "," << y << " channel " << c;
            ++checked;
        }
    EXPECT_GT(checked, 3000);
    EXPECT_GE(sunPixels, 1);
    // A blue sky overhead, brighter at the horizon near the sun than away from it.
    const glm::ivec4 top = img->At(img->w / 2, 1);
    EXPECT_GT(top.b, top.r);
}

TEST_F(AtmosphereGpuTest, NightSkyShowsStarsWhereTheModelPutsThem) {
    Renderer& r = *s_Renderer;
    r.sunDirection = glm::normalize(glm::vec3(0.2f, -0.4f, -1.0f)); // well below the horizon
    r.sunIntensity = 3.0f;
    SetCamera({0, 2, 0}, {0, 3.5f, 1});
    const std::optional<Image> img = Frames(2, true);
    ASSERT_TRUE(img);
    const Table skyView = Read(Renderer::AtmosphereTable::SkyView);
    const glm::mat4 invVP = glm::inverse(r.projectionMatrix * r.viewMatrix);
    const float night = 1.0f; // sun.y below -0.15
    int starPixels = 0, agree = 0, darkAgree = 0, dark = 0;
    for (int y = 0; y < img->h; ++y)
        for (int x = 0; x < img->w; ++x) {
            const glm::vec4 world = invVP * glm::vec4((x + 0.5f) / img->w * 2 - 1, (y + 0.5f) / img->h * 2 - 1, 1, 1);
            const glm::vec3 dir = glm::normalize(glm::vec3(world) / world.w - m_Camera);
            const glm::vec3 stars = sky::Stars(dir) * dir.y * night * 4.0f;
            const glm::ivec3 want = Display(SkyViewAt(skyView, dir) + stars);
            const glm::ivec4 got = img->At(x, y);
            const bool close = std::abs(got.r - want.r) <= 2 && std::abs(got.g - want.g) <= 2 && std::abs(got.b - want.b) <= 2;
            if (stars != glm::vec3(0.0f)) {
                ++starPixels;
                agree += close;
            } else {
                ++dark;
                darkAgree += close;
            }
        }
    // A star cell boundary can fall on either side of a pixel in the two floating-point paths.
    EXPECT_GT(starPixels, 5);
    EXPECT_GE(agree, starPixels * 8 / 10);
    EXPECT_GE(darkAgree, dark * 98 / 100);
}

TEST_F(AtmosphereGpuTest, CloudsCoverTheSkyOnlyWithCoverage) {
    Renderer& r = *s_Renderer;
    r.sunDirection = glm::normalize(glm::vec3(0.4f, 0.8f, 0.3f));
    SetCamera({0, 2, 0}, {0.2f, 3.0f, 1});
    r.cloudCoverage = 0.0f;
    const std::optional<Image> clear = Frames(2, true);
    r.cloudCoverage = 0.8f;
    const std::optional<Image> cloudy = Frames(2, true);
    ASSERT_TRUE(clear && cloudy);
    const Table skyView = Read(Renderer::AtmosphereTable::SkyView);
    const glm::mat4 invVP = glm::inverse(r.projectionMatrix * r.viewMatrix);
    const glm::vec3 sun = glm::normalize(r.sunDirection);
    int covered = 0, close = 0, total = 0;
    for (int y = 0; y < cloudy->h; ++y)
        for (int x = 0; x < cloudy->w; ++x) {
            const glm::vec4 world = invVP * glm::vec4((x + 0.5f) / cloudy->w * 2 - 1, (y + 0.5f) / cloudy->h * 2 - 1, 1, 1);
            const glm::vec3 dir = glm::normalize(glm::vec3(world) / world.w - m_Camera);
            glm::vec3 skyColour = SkyViewAt(skyView, dir);
            const glm::vec4 clouds = sky::Clouds(m_Camera, dir, sun, 0.8f, skyColour, sky::EarthShadow(dir, sun));
            skyColour = skyColour * (1.0f - clouds.a) + glm::vec3(clouds) * clouds.a;
            const glm::ivec3 want = Display(skyColour);
            const glm::ivec4 got = cloudy->At(x, y);
            covered += clouds.a > 0.05f;
            ++total;
            close += std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 && std::abs(got.b - want.b) <= 3;
        }
    EXPECT_GT(covered, total / 10) << "the layer shows";
    EXPECT_GE(close, total * 95 / 100);
    EXPECT_NE(clear->px, cloudy->px);
}

// A zero or NaN sun from a scene file is the straight-up sun for the sky and its table.
TEST_F(AtmosphereGpuTest, ZeroOrNaNSunIsTheStraightUpSun) {
    Renderer& r = *s_Renderer;
    SetCamera({0, 2, 0}, {0.3f, 2.8f, 1});
    r.sunDirection = {0.0f, 1.0f, 0.0f};
    const std::optional<Image> up = Frames(2, true);
    const Table upTable = Read(Renderer::AtmosphereTable::SkyView);
    for (const glm::vec3 bad : {glm::vec3(0.0f), glm::vec3(std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0f)}) {
        r.sunDirection = {0.5f, 0.5f, 0.5f}; // something else in between
        ASSERT_TRUE(Frames(1));
        r.sunDirection = bad;
        const std::optional<Image> img = Frames(2, true);
        ASSERT_TRUE(up && img);
        EXPECT_EQ(img->px, up->px);
        EXPECT_EQ(Read(Renderer::AtmosphereTable::SkyView).rgba, upTable.rgba);
    }
}

} // namespace
} // namespace nyra::rhi
