// The path tracer's emissive-triangle light sampling, on lavapipe with validation at 64 x 36 and
// TAA off: sampling an emitter as a light and reaching it only by path rays converge to the
// same image, whether the light reaches a floor by scattering in fog or in subsurface glass,
// or by reflection in a metal, clearcoat or thin-film floor; the specular lobes sample the
// emitter only under MIS. One ray-tracing renderer for the suite.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>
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

std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

double Luma(const float* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

class PathTracerMeshLightGpuTest : public test::RendererSuiteTest<PathTracerMeshLightGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenRayTracedSuite("NyraEngine path tracer mesh light test", kWidth, kHeight);
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        ASSERT_TRUE(r.GetPathTracerStatus().ready);
        // The emitters light the scene; the sun adds nothing of its own.
        m_SunColor = test::StartSkyLitPathTrace(r);
    }
    void TearDown() override {
        if (s_Renderer) {
            test::StopPathTrace(*s_Renderer, m_SunColor);
        }
        RendererSuiteTest::TearDown();
    }
    void LookAt(glm::vec3 eye, glm::vec3 target) {
        m_Eye = eye;
        const glm::mat4 view = glm::lookAtLH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
        m_ViewProjection = glm::perspectiveLH_ZO(glm::radians(40.0f), float(kWidth) / kHeight, 0.1f, 100.0f) * view;
    }
    // Restarts the accumulation, traces `frames` frames and reads the traced image back.
    std::vector<float> Trace(int frames) {
        std::vector<float> rgba =
            test::TracePathFrames(*s_Renderer, m_World, m_ViewProjection, m_Eye, frames, kWidth, kHeight);
        for (float v : rgba) EXPECT_TRUE(std::isfinite(v));
        return rgba;
    }
    // Where the camera ray through point `within` of pixel (x, y) meets the floor y = 0, and
    // its direction; false when it does not.
    bool FloorPoint(int x, int y, glm::vec2 within, glm::vec3& point, glm::vec3& dir) const {
        const glm::vec2 uv((float(x) + within.x) / kWidth, (float(y) + within.y) / kHeight);
        const glm::vec4 target = glm::inverse(m_ViewProjection) * glm::vec4(uv * 2.0f - 1.0f, 1.0f, 1.0f);
        dir = glm::normalize(glm::vec3(target) / target.w - m_Eye);
        if (dir.y >= -1e-4f) return false;
        point = m_Eye + dir * (-m_Eye.y / dir.y);
        return true;
    }
    // The pixels all of whose floor points pass `keep`.
    std::vector<int> FloorPixels(const std::function<bool(glm::vec3 point, glm::vec3 dir)>& keep) const {
        std::vector<int> pixels;
        for (int y = 0; y < int(kHeight); ++y)
            for (int x = 0; x < int(kWidth); ++x) {
                bool all = true;
                for (const glm::vec2 within : {glm::vec2(0.0f), glm::vec2(1.0f, 0.0f), glm::vec2(0.0f, 1.0f), glm::vec2(1.0f)}) {
                    glm::vec3 p, d;
                    all = all && FloorPoint(x, y, within, p, d) && keep(p, d);
                }
                if (all) pixels.push_back(y * int(kWidth) + x);
            }
        return pixels;
    }
    static double MeanOver(const std::vector<float>& rgba, const std::vector<int>& pixels) {
        double sum = 0.0;
        for (int i : pixels) sum += Luma(&rgba[size_t(i) * 4]);
        return sum / double(std::max<size_t>(pixels.size(), 1));
    }
    // Traces with the emitters reached only by path rays, then with them sampled as lights
    // as well (MIS as `mis` asks), and returns both means over `pixels`.
    void TraceBothWays(int frames, const char* mis, const std::vector<int>& pixels, double& byPaths, double& sampled) {
        EXPECT_EQ(Console("r.pt.meshlight 0"), "r.pt.meshlight = 0");
        byPaths = MeanOver(Trace(frames), pixels);
        EXPECT_EQ(Console(std::string("r.pt.meshlight.mis ") + mis), std::string("r.pt.meshlight.mis = ") + mis);
        EXPECT_EQ(Console("r.pt.meshlight 1"), "r.pt.meshlight = 1");
        sampled = MeanOver(Trace(frames), pixels);
        EXPECT_EQ(Console("r.pt.meshlight"), "r.pt.meshlight = 1 (2 emissive tris)");
    }
    // A glowing tile set into a white floor: the floor beside it sees the tile only edge-on, so
    // in a scattering medium all the tile's light reaches it by scattering. The tile's emissive
    // triangles are still sampled at every floor point, which must not cost the light that a ray
    // scattered on from there meets at the tile.
    void AddFloorWithGlowingTile() {
        MaterialParams white;
        white.baseColor = glm::vec4(0.8f, 0.8f, 0.8f, 1.0f);
        white.roughness = 1.0f;
        test::SpawnMesh(m_World, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f), white);
        MaterialParams tile;
        tile.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        tile.emissive = glm::vec3(6.0f);
        // Just above the floor, but below the point each floor sample lights from.
        test::SpawnMesh(m_World, 1, glm::vec3(0.0f, 0.0005f, 0.0f), glm::vec3(2.0f, 1.0f, 2.0f), tile);
    }
    // The floor's pixels between `inner` and `outer` from the tile's centre, as a straight
    // camera ray meets it.
    std::vector<int> Beside(float inner, float outer) const {
        return FloorPixels([=](glm::vec3 p, glm::vec3) {
            const float r = std::max(std::abs(p.x), std::abs(p.z));
            return r > inner && r < outer;
        });
    }
    void ExpectSameLightBothWays(const std::vector<int>& pixels, int frames) {
        ASSERT_GT(pixels.size(), 300u);
        double byPaths = 0.0, sampled = 0.0;
        TraceBothWays(frames, "0", pixels, byPaths, sampled);
        ASSERT_GT(byPaths, 0.05);
        EXPECT_NEAR(sampled, byPaths, 0.05 * byPaths);
    }

    core::World m_World;
    glm::vec3 m_Eye{0.0f};
    glm::mat4 m_ViewProjection{1.0f};
    glm::vec3 m_SunColor{1.0f};
};

// The tile's light reaches the floor beside it through the fog alone.
TEST_F(PathTracerMeshLightGpuTest, FogScatteredLightFromASampledEmitterCountsInFull) {
    AddFloorWithGlowingTile();
    LookAt(glm::vec3(0.0f, 4.0f, -4.0f), glm::vec3(0.0f, 0.0f, 0.5f));
    EXPECT_EQ(Console("r.pt.fog.albedo 0.95"), "r.pt.fog.albedo = 0.950000");
    EXPECT_EQ(Console("r.pt.fog 0.2"), "r.pt.fog = 0.200000");
    ExpectSameLightBothWays(Beside(1.3f, 4.0f), 64);
}

// The same floor inside a block of white subsurface glass, seen through its top.
TEST_F(PathTracerMeshLightGpuTest, SubsurfaceScatteredLightFromASampledEmitterCountsInFull) {
    AddFloorWithGlowingTile();
    MaterialParams glass;
    glass.baseColor = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
    glass.roughness = 0.0f;
    glass.transmission = 1.0f;
    glass.ior = 1.5f;
    glass.subsurface = 2.0f;
    test::SpawnMesh(m_World, 0, glm::vec3(0.0f, 1.0f, 0.0f), glm::vec3(16.0f, 4.0f, 16.0f), glass);
    LookAt(glm::vec3(0.0f, 6.0f, -1.0f), glm::vec3(0.0f, 0.0f, 0.5f));
    // Refraction at the top draws the floor in toward the view's centre, by about a fifth.
    ExpectSameLightBothWays(Beside(1.6f, 5.0f), 64);
}

// A floor under an emitter that faces down onto it, seen where it mirrors the emitter. With
// MIS off the sharp coats and metal reach the emitter only by their reflected rays: sampling it
// through so narrow a lobe would all but never land, and the reflected rays would then add
// nothing.
TEST_F(PathTracerMeshLightGpuTest, SpecularLobesSampleTheEmitterOnlyUnderMis) {
    constexpr float kLift = 2.0f, kHalf = 2.0f, kCentreZ = 1.5f;
    MaterialParams glow;
    glow.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    glow.emissive = glm::vec3(2.0f);
    // Turned over about x to face the floor.
    const EntityID emitter = test::SpawnMesh(m_World, 1, glm::vec3(0.0f, kLift, kCentreZ),
                                             glm::vec3(2.0f * kHalf, 1.0f, 2.0f * kHalf), glm::quat(0.0f, 1.0f, 0.0f, 0.0f));
    m_World.AddComponent(emitter, glow);
    const EntityID floor = test::SpawnMesh(m_World, 1, glm::vec3(0.0f), glm::vec3(40.0f, 1.0f, 40.0f), MaterialParams{});
    LookAt(glm::vec3(0.0f, 1.5f, -3.0f), glm::vec3(0.0f, 0.0f, -0.5f));
    const std::vector<int> mirror = FloorPixels([&](glm::vec3 p, glm::vec3 d) {
        const glm::vec3 r = glm::reflect(d, glm::vec3(0.0f, 1.0f, 0.0f));
        const glm::vec3 e = p + r * (kLift / r.y);
        return std::abs(e.x) < kHalf - 0.3f && std::abs(e.z - kCentreZ) < kHalf - 0.3f;
    });
    ASSERT_GT(mirror.size(), 100u);

    struct Case {
        const char* name;
        glm::vec3 albedo;
        float roughness, metallic, clearcoat, thinFilm;
    };
    const Case cases[] = {
        {"mirror metal", glm::vec3(1.0f), 0.0f, 1.0f, 0.0f, 0.0f},
        {"clearcoat", glm::vec3(0.0f), 1.0f, 0.0f, 1.0f, 0.0f},
        {"thin film", glm::vec3(0.0f), 1.0f, 0.0f, 0.0f, 300.0f},
    };
    for (const Case& k : cases) {
        MaterialParams* m = m_World.GetComponent<MaterialParams>(floor);
        m->baseColor = glm::vec4(k.albedo, 1.0f);
        m->roughness = k.roughness;
        m->metallic = k.metallic;
        m->clearcoat = k.clearcoat;
        m->thinFilmThickness = k.thinFilm;
        double byPaths = 0.0, sampled = 0.0;
        TraceBothWays(32, "0", mirror, byPaths, sampled);
        EXPECT_GT(byPaths, 0.05) << k.name;
        EXPECT_NEAR(sampled, byPaths, 0.1 * byPaths) << k.name;
    }

    // At one bounce no reflected ray is traced, so a rough metal floor shows the emitter only
    // where it samples it as a light: with MIS on.
    MaterialParams* m = m_World.GetComponent<MaterialParams>(floor);
    m->baseColor = glm::vec4(1.0f);
    m->roughness = 0.6f;
    m->metallic = 1.0f;
    m->clearcoat = 0.0f;
    m->thinFilmThickness = 0.0f;
    EXPECT_EQ(Console("r.pt.bounces 1"), "r.pt.bounces = 1");
    double unlit = 0.0, misOff = 0.0;
    TraceBothWays(8, "0", mirror, unlit, misOff);
    EXPECT_EQ(Console("r.pt.meshlight.mis 1"), "r.pt.meshlight.mis = 1");
    const double misOn = MeanOver(Trace(8), mirror);
    EXPECT_NEAR(misOff, unlit, 0.01 * unlit + 1e-4);
    EXPECT_GT(misOn, unlit + 0.2);
}

} // namespace
} // namespace nyra::rhi
