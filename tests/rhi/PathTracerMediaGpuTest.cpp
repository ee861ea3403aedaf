// The path tracer's media, on lavapipe with validation at 64 x 36 and TAA off: a sunlit wall
// near the camera fills the left half of the view and one three times as far the right half.
// Fog dims each by its transmittance along the camera ray, thins with height, tints toward its
// colour, and switching it off gives back the fog-free image; a glass ball with a subsurface
// mean free path scatters inside by its albedo. One ray-tracing renderer for the suite.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

#include "MeshEntity.h"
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
constexpr float kFovY = 40.0f;
constexpr float kEyeHeight = 1.0f;
// The walls' faces toward the camera.
constexpr float kNearZ = 3.9f, kFarZ = 11.9f;
// Pixel windows well inside each wall (columns, rows), clear of the edge between them.
struct Window {
    int x0, x1, y0, y1;
    float faceZ;
};
constexpr Window kNear{3, 27, 6, 30, kNearZ};
constexpr Window kFar{37, 61, 6, 30, kFarZ};

std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

// The camera ray through a pixel's centre (the tracer jitters within the pixel).
glm::dvec3 PixelDirection(int x, int y) {
    const double tanY = std::tan(glm::radians(double(kFovY)) * 0.5);
    const double ndcX = (x + 0.5) / kWidth * 2.0 - 1.0;
    const double ndcY = (y + 0.5) / kHeight * 2.0 - 1.0;
    return glm::normalize(glm::dvec3(ndcX * tanY * kWidth / kHeight, ndcY * tanY, 1.0));
}

// The mean over a window of the fog's transmittance to the wall, exp(-density x the optical
// length), with the fog thinning as exp(-falloff x height) above height 0.
double ExpectedTransmittance(const Window& w, double density, double falloff) {
    double sum = 0.0;
    int n = 0;
    for (int y = w.y0; y <= w.y1; ++y)
        for (int x = w.x0; x <= w.x1; ++x) {
            const glm::dvec3 d = PixelDirection(x, y);
            const double length = w.faceZ / d.z;
            double optical = 0.0;
            const int steps = 400;
            for (int i = 0; i < steps; ++i) {
                const double height = kEyeHeight + d.y * length * (i + 0.5) / steps;
                optical += (falloff > 0.0 ? std::min(std::exp(-falloff * height), 1.0) : 1.0) * length / steps;
            }
            sum += std::exp(-density * optical);
            ++n;
        }
    return sum / n;
}

glm::dvec3 WindowMean(const std::vector<float>& rgba, const Window& w) {
    glm::dvec3 sum(0.0);
    int n = 0;
    for (int y = w.y0; y <= w.y1; ++y)
        for (int x = w.x0; x <= w.x1; ++x) {
            const float* p = &rgba[(size_t(y) * kWidth + x) * 4];
            sum += glm::dvec3(p[0], p[1], p[2]);
            ++n;
        }
    return sum / double(n);
}

double Luma(const glm::dvec3& c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

class PathTracerMediaGpuTest : public test::RendererSuiteTest<PathTracerMediaGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenRayTracedSuite("NyraEngine path tracer media test", kWidth, kHeight);
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        ASSERT_TRUE(r.GetPathTracerStatus().ready);
        // The sun shines from behind the camera, a little to the right, onto both walls; the
        // near wall's shadow falls to its left, off the far wall.
        m_SunDirection = r.sunDirection;
        test::StartRayTracedTest(r, false, glm::vec3(0.3f, 0.6f, -1.0f));
        r.pathTracer = PathTracerSettings{};
        EXPECT_EQ(Console("r.pt 1"), "r.pt = 1");
        AddWall(glm::vec3(-1.5f, 1.0f, kNearZ + 0.1f), glm::vec3(3.0f, 4.0f, 0.2f));
        AddWall(glm::vec3(4.0f, 1.0f, kFarZ + 0.1f), glm::vec3(8.0f, 10.0f, 0.2f));
        const glm::vec3 eye(0.0f, kEyeHeight, 0.0f);
        const glm::mat4 view = glm::lookAtLH(eye, eye + glm::vec3(0.0f, 0.0f, 1.0f), glm::vec3(0.0f, 1.0f, 0.0f));
        m_ViewProjection = glm::perspectiveLH_ZO(glm::radians(kFovY), float(kWidth) / kHeight, 0.1f, 100.0f) * view;
        m_Eye = eye;
    }
    void TearDown() override {
        if (s_Renderer) {
            Console("r.pt 0");
            s_Renderer->sunDirection = m_SunDirection;
            s_Renderer->pathTracer = PathTracerSettings{};
        }
        RendererSuiteTest::TearDown();
    }
    EntityID Add(uint32_t mesh, glm::vec3 position, glm::vec3 scale, const MaterialParams& material) {
        return test::SpawnMesh(m_World, mesh, position, scale, material);
    }
    void AddWall(glm::vec3 position, glm::vec3 scale) {
        MaterialParams p;
        p.baseColor = glm::vec4(0.8f, 0.8f, 0.8f, 1.0f);
        p.roughness = 1.0f;
        p.metallic = 0.0f;
        Add(0, position, scale, p);
    }
    // Restarts the accumulation, traces `frames` frames and reads the traced image back.
    std::vector<float> Trace(int frames = 32) {
        std::vector<float> rgba =
            test::TracePathFrames(*s_Renderer, m_World, m_ViewProjection, m_Eye, frames, kWidth, kHeight);
        EXPECT_EQ(s_Renderer->pathTraceAccumulatedFrames, uint32_t(frames));
        return rgba;
    }
    // The fog-free walls, lit by the sun alone (one bounce: the sky adds nothing to them).
    void Clear() {
        EXPECT_EQ(Console("r.pt.bounces 1"), "r.pt.bounces = 1");
        const std::vector<float> clear = Trace();
        m_ClearNear = WindowMean(clear, kNear);
        m_ClearFar = WindowMean(clear, kFar);
        ASSERT_GT(Luma(m_ClearNear), 0.05);
        ASSERT_GT(Luma(m_ClearFar), 0.05);
    }

    core::World m_World;
    glm::vec3 m_Eye{0.0f};
    glm::mat4 m_ViewProjection{1.0f};
    glm::vec3 m_SunDirection{0.0f, 1.0f, 0.0f};
    glm::dvec3 m_ClearNear{0.0}, m_ClearFar{0.0};
};

// Black fog only absorbs: each wall keeps the share of its light that crosses the fog.
TEST_F(PathTracerMediaGpuTest, FogDimsEachWallByItsTransmittance) {
    ASSERT_NO_FATAL_FAILURE(Clear());
    EXPECT_EQ(Console("r.pt.fog.color 0 0 0"), "r.pt.fog.color = (0.000000, 0.000000, 0.000000)");
    EXPECT_EQ(Console("r.pt.fog 0.08"), "r.pt.fog = 0.080000");
    const std::vector<float> fogged = Trace();
    const double nearRatio = Luma(WindowMean(fogged, kNear)) / Luma(m_ClearNear);
    const double farRatio = Luma(WindowMean(fogged, kFar)) / Luma(m_ClearFar);
    EXPECT_NEAR(nearRatio, ExpectedTransmittance(kNear, 0.08, 0.0), 0.04);
    EXPECT_NEAR(farRatio, ExpectedTransmittance(kFar, 0.08, 0.0), 0.04);
    EXPECT_LT(farRatio, nearRatio - 0.2);
}

// Switched off, the fog leaves every pixel as it was without it, noise included: paths of
// several bounces draw the same random numbers as if there had never been fog.
TEST_F(PathTracerMediaGpuTest, SwitchingFogOffGivesBackTheFogFreeImage) {
    EXPECT_EQ(Console("r.pt.bounces 4"), "r.pt.bounces = 4");
    const std::vector<float> clear = Trace();
    Console("r.pt.fog.albedo 0.5");
    Console("r.pt.fog 0.08");
    const std::vector<float> fogged = Trace();
    EXPECT_EQ(Console("r.pt.fog off"), "r.pt.fog = 0.000000");
    const std::vector<float> cleared = Trace();
    ASSERT_EQ(cleared.size(), clear.size());
    ASSERT_EQ(fogged.size(), clear.size());
    int differing = 0, fogDiffering = 0;
    for (size_t i = 0; i < clear.size(); ++i) {
        const float tolerance = 1e-6f * std::max(1.0f, std::abs(clear[i]));
        if (std::abs(cleared[i] - clear[i]) > tolerance) ++differing;
        if (std::abs(fogged[i] - clear[i]) > tolerance) ++fogDiffering;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(fogDiffering, int(clear.size() / 2));
}

// Fog that thins with height dims the walls less, by the optical length the height leaves.
TEST_F(PathTracerMediaGpuTest, HeightFalloffThinsTheFogAboveTheGround) {
    ASSERT_NO_FATAL_FAILURE(Clear());
    Console("r.pt.fog.color 0 0 0");
    Console("r.pt.fog 0.08");
    EXPECT_EQ(Console("r.pt.fog.height 1"), "r.pt.fog.height = 1.000000");
    const std::vector<float> fogged = Trace();
    const double nearRatio = Luma(WindowMean(fogged, kNear)) / Luma(m_ClearNear);
    const double farRatio = Luma(WindowMean(fogged, kFar)) / Luma(m_ClearFar);
    EXPECT_NEAR(nearRatio, ExpectedTransmittance(kNear, 0.08, 1.0), 0.04);
    EXPECT_NEAR(farRatio, ExpectedTransmittance(kFar, 0.08, 1.0), 0.04);
    // Uniform fog of the same density would leave the far wall about 0.38.
    EXPECT_GT(farRatio, ExpectedTransmittance(kFar, 0.08, 0.0) + 0.15);
}

// Coloured fog scatters sunlight toward the camera, more of it in front of the far wall; with
// an albedo the light scatters on and the fog grows brighter, staying finite.
TEST_F(PathTracerMediaGpuTest, ColouredFogTintsTheFarWallMore) {
    ASSERT_NO_FATAL_FAILURE(Clear());
    EXPECT_EQ(Console("r.pt.bounces 4"), "r.pt.bounces = 4");
    EXPECT_EQ(Console("r.pt.fog.color 1 0.4 0.4"), "r.pt.fog.color = (1.000000, 0.400000, 0.400000)");
    Console("r.pt.fog 0.08");
    const std::vector<float> single = Trace();
    // The clear walls are white, so any lean toward red comes from the fog.
    const glm::dvec3 nearColour = WindowMean(single, kNear);
    const glm::dvec3 farColour = WindowMean(single, kFar);
    const double nearTint = nearColour.r / nearColour.g;
    const double farTint = farColour.r / farColour.g;
    EXPECT_GT(nearTint, m_ClearNear.r / m_ClearNear.g + 0.02);
    EXPECT_GT(farTint, nearTint + 0.1);

    EXPECT_EQ(Console("r.pt.fog.albedo 0.5"), "r.pt.fog.albedo = 0.500000");
    const std::vector<float> multiple = Trace();
    for (float v : multiple) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(Luma(WindowMean(multiple, kFar)), Luma(farColour) * 1.05);
}

// A glass ball in front of the walls with a subsurface mean free path scatters the light inside
// it, each scattering taking the glass's albedo; without one the ball is clear glass again.
TEST_F(PathTracerMediaGpuTest, SubsurfaceGlassScattersInsideByItsAlbedo) {
    MaterialParams glass;
    glass.baseColor = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
    glass.roughness = 0.0f;
    glass.transmission = 1.0f;
    glass.ior = 1.5f;
    const EntityID ball = Add(2, glm::vec3(0.0f, kEyeHeight, 2.5f), glm::vec3(1.0f), glass);
    const Window inBall{28, 35, 14, 21, 0.0f};
    const std::vector<float> clear = Trace();
    EXPECT_EQ(Console("r.pt.sss 0.3"), "r.pt.sss = 0.300000");
    const std::vector<float> white = Trace();
    for (float v : white) ASSERT_TRUE(std::isfinite(v));
    const double clearLuma = Luma(WindowMean(clear, inBall));
    ASSERT_GT(clearLuma, 0.05);
    EXPECT_LT(Luma(WindowMean(white, inBall)), 0.7 * clearLuma);

    m_World.GetComponent<MaterialParams>(ball)->baseColor = glm::vec4(1.0f, 0.5f, 0.5f, 0.0f);
    const glm::dvec3 red = WindowMean(Trace(), inBall);
    const glm::dvec3 neutral = WindowMean(white, inBall);
    EXPECT_GT(red.r / red.g, 2.0 * neutral.r / neutral.g);

    m_World.GetComponent<MaterialParams>(ball)->baseColor = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(Console("r.pt.sss off"), "r.pt.sss = -1.000000");
    EXPECT_EQ(Trace(), clear);
}

} // namespace
} // namespace nyra::rhi
