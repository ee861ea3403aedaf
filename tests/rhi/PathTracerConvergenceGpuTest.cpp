// What the path tracer converges to, on lavapipe with validation at 64 x 36 and TAA off: a
// white floor under the sky alone returns the sky's cosine-weighted radiance, sampling the sky
// by its brightness or not reaches the same mean, and the denoiser smooths the floor in the
// running frame. One ray-tracing renderer for the suite.
#include <cmath>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

#include "PathTracerFrames.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 64, kHeight = 36;
constexpr double kPi = 3.14159265358979323846;

std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

double Luma(const float* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

struct ImageStats {
    double mean = 0.0, variance = 0.0;
};

ImageStats StatsOf(const std::vector<float>& rgba) {
    double sum = 0.0, sq = 0.0;
    const size_t n = rgba.size() / 4;
    for (size_t i = 0; i < n; ++i) {
        const double l = Luma(&rgba[i * 4]);
        sum += l;
        sq += l * l;
    }
    ImageStats s;
    s.mean = sum / double(n);
    s.variance = sq / double(n) - s.mean * s.mean;
    return s;
}

class PathTracerConvergenceGpuTest : public test::RendererSuiteTest<PathTracerConvergenceGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenRayTracedSuite("NyraEngine path tracer convergence test", kWidth, kHeight);
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        ASSERT_TRUE(r.GetPathTracerStatus().ready);
        // The sky alone lights the floor: the sun keeps the sky table lit but adds no light
        // of its own.
        m_SunColor = test::StartSkyLitPathTrace(r);
        // A white, fully rough floor filling the view from straight above: every pixel is a
        // floor point that sees the whole upper sky and nothing else.
        const EntityID e = m_World.CreateEntity();
        Transform t;
        t.scale = glm::vec3(400.0f, 1.0f, 400.0f);
        m_World.AddComponent(e, t);
        MeshComponent m;
        m.meshID = 1;
        m_World.AddComponent(e, m);
        MaterialParams p;
        p.baseColor = glm::vec4(1.0f);
        p.roughness = 1.0f;
        p.metallic = 0.0f;
        m_World.AddComponent(e, p);
        // The projection's y is flipped as the engine's frame camera flips it: unflipped, the
        // floor faces away on screen, the raster scene culls it and leaves the normal target
        // empty, and the denoiser, which stops at pixels where nothing was drawn, filters nothing.
        const glm::mat4 view = glm::lookAtLH(m_Eye, glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        glm::mat4 projection = glm::perspectiveLH_ZO(glm::radians(40.0f), float(kWidth) / kHeight, 0.1f, 100.0f);
        projection[1][1] *= -1.0f;
        m_ViewProjection = projection * view;
    }
    void TearDown() override {
        if (s_Renderer) {
            test::StopPathTrace(*s_Renderer, m_SunColor);
        }
        RendererSuiteTest::TearDown();
    }
    // Restarts the accumulation, traces `frames` frames and reads the traced image back.
    std::vector<float> Trace(int frames) {
        std::vector<float> rgba =
            test::TracePathFrames(*s_Renderer, m_World, m_ViewProjection, m_Eye, frames, kWidth, kHeight);
        EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, uint32_t(frames));
        return rgba;
    }
    // The radiance a white Lambertian floor returns under the sky table: the cosine-weighted
    // mean over the upper hemisphere, the table read as the tracer reads it (longitude across,
    // latitude from -90 to +90 degrees down the rows).
    static glm::dvec3 SkyFurnaceRadiance() {
        std::vector<float> sky;
        uint32_t w = 0, h = 0, d = 0;
        if (!s_Renderer->ReadAtmosphereTable(Renderer::AtmosphereTable::SkyView, sky, w, h, d) || w == 0 || h == 0)
            return glm::dvec3(-1.0);
        glm::dvec3 sum(0.0);
        for (uint32_t y = 0; y < h; ++y) {
            const double latitude = kPi * (double(y) + 0.5) / double(h) - 0.5 * kPi;
            if (latitude <= 0.0) continue;
            const double solidAngle = std::cos(latitude) * (2.0 * kPi / w) * (kPi / h);
            for (uint32_t x = 0; x < w; ++x) {
                const float* p = &sky[(size_t(y) * w + x) * 4];
                sum += glm::dvec3(p[0], p[1], p[2]) * std::sin(latitude) * solidAngle;
            }
        }
        return sum / kPi;
    }

    core::World m_World;
    glm::vec3 m_Eye{0.0f, 2.0f, 0.0f};
    glm::mat4 m_ViewProjection{1.0f};
    glm::vec3 m_SunColor{1.0f};
};

TEST_F(PathTracerConvergenceGpuTest, WhiteFloorUnderTheSkyReturnsTheSkyRadiance) {
    const std::vector<float> image = Trace(16);
    const glm::dvec3 expected = SkyFurnaceRadiance();
    ASSERT_GT(expected.g, 0.0) << "no sky table";
    glm::dvec3 mean(0.0);
    for (size_t i = 0; i < image.size(); i += 4) mean += glm::dvec3(image[i], image[i + 1], image[i + 2]);
    mean /= double(image.size() / 4);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], expected[c], 0.08 * expected[c]) << "channel " << c;
}

TEST_F(PathTracerConvergenceGpuTest, SkyImportanceSamplingOnAndOffReachTheSameMean) {
    ASSERT_TRUE(s_Renderer->GetPathTracerStatus().envCdfReady);
    const ImageStats off = StatsOf(Trace(16));
    EXPECT_EQ(Console("r.pt.envis 1"), "r.pt.envis = 1");
    const ImageStats on = StatsOf(Trace(16));
    ASSERT_GT(off.mean, 0.0);
    EXPECT_NEAR(on.mean, off.mean, 0.03 * off.mean);
}

// The traces are seeded by pixel, frame and pass, so two runs from a reset accumulate the same
// samples: the frames with the denoiser on are the raw frames filtered.
TEST_F(PathTracerConvergenceGpuTest, DenoiserSmoothsAFlatFloorInTheRunningFrame) {
    ASSERT_TRUE(s_Renderer->GetPathTracerStatus().denoiserReady);
    const std::vector<float> raw = Trace(4);
    EXPECT_EQ(Trace(4), raw) << "with the denoiser off the frame is the raw accumulation";
    EXPECT_EQ(Console("r.pt.denoise 1"), "r.pt.denoise = 1");
    const ImageStats noisy = StatsOf(raw), denoised = StatsOf(Trace(4));
    ASSERT_GT(noisy.variance, 0.0);
    EXPECT_LT(denoised.variance, 0.1 * noisy.variance);
    EXPECT_NEAR(denoised.mean, noisy.mean, 0.02 * noisy.mean);
}

} // namespace
} // namespace nyra::rhi
