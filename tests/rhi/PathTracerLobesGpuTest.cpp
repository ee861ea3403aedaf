// What the path tracer's material lobes show, on lavapipe with validation at 64 x 36 and TAA
// off: a glass ball turns the floor behind it upside down (thin glass does not, tinted glass
// absorbs inside, dispersive glass bends each colour its own way); a hair strand's highlight
// sits on its strand's cone rather than at the mirror point; cloth and eye pixels take their
// lobe's light term; a clearcoat and a thin film mirror the sky; the built-in albedo checker
// replaces every surface's colour. One ray-tracing renderer for the suite.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

#include "MeshEntity.h"
#include "PathTracerFrames.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/private/renderer/pathtracer/shaders/PathTraceSampling.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kWidth = 64, kHeight = 36;

std::string Console(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

float Luma(const float* p) { return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]; }

MaterialParams Emitter(glm::vec3 colour) {
    MaterialParams p;
    p.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 0.0f);
    p.emissive = colour;
    return p;
}

class PathTracerLobesGpuTest : public test::RendererSuiteTest<PathTracerLobesGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenRayTracedSuite("NyraEngine path tracer lobes test", kWidth, kHeight);
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        ASSERT_TRUE(r.GetPathTracerStatus().ready);
        // The sky lights the scene; the sun adds nothing of its own.
        m_SunColor = test::StartSkyLitPathTrace(r);
    }
    void TearDown() override {
        if (s_Renderer) {
            Console("r.pt.albedotex 0");
            test::StopPathTrace(*s_Renderer, m_SunColor);
        }
        RendererSuiteTest::TearDown();
    }
    EntityID Add(uint32_t mesh, glm::vec3 position, glm::vec3 scale, const MaterialParams& material) {
        return test::SpawnMesh(m_World, mesh, position, scale, material);
    }
    void LookAt(glm::vec3 eye, glm::vec3 target, glm::vec3 up) {
        m_Eye = eye;
        const glm::mat4 view = glm::lookAtLH(eye, target, up);
        m_ViewProjection = glm::perspectiveLH_ZO(glm::radians(40.0f), float(kWidth) / kHeight, 0.1f, 100.0f) * view;
    }
    // Restarts the accumulation, traces `frames` frames and reads the traced image back.
    std::vector<float> Trace(int frames) {
        std::vector<float> rgba =
            test::TracePathFrames(*s_Renderer, m_World, m_ViewProjection, m_Eye, frames, kWidth, kHeight);
        for (float v : rgba) EXPECT_TRUE(std::isfinite(v));
        return rgba;
    }
    // Where the camera ray through the centre of pixel (x, y) meets the floor y = 0, as the
    // tracer builds its camera rays; false when it does not.
    bool FloorPoint(int x, int y, glm::vec3& point, glm::vec2 within = glm::vec2(0.5f)) const {
        const glm::vec2 uv((float(x) + within.x) / kWidth, (float(y) + within.y) / kHeight);
        const glm::vec4 target = glm::inverse(m_ViewProjection) * glm::vec4(uv * 2.0f - 1.0f, 1.0f, 1.0f);
        const glm::vec3 dir = glm::normalize(glm::vec3(target) / target.w - m_Eye);
        if (dir.y >= -1e-4f) return false;
        point = m_Eye + dir * (-m_Eye.y / dir.y);
        return true;
    }
    // The floor point of the brightest pixel that sees the floor within `extent`.
    glm::vec3 BrightestFloorPoint(const std::vector<float>& rgba, float extent) const {
        float best = -1.0f;
        glm::vec3 where(1e9f);
        for (int y = 0; y < int(kHeight); ++y)
            for (int x = 0; x < int(kWidth); ++x) {
                glm::vec3 p;
                if (!FloorPoint(x, y, p) || std::abs(p.x) > extent || std::abs(p.z) > extent) continue;
                const float l = Luma(&rgba[(size_t(y) * kWidth + x) * 4]);
                if (l > best) {
                    best = l;
                    where = p;
                }
            }
        return where;
    }
    static const float* Pixel(const std::vector<float>& rgba, int x, int y) { return &rgba[(size_t(y) * kWidth + x) * 4]; }
    static float Redness(const float* p) { return (p[0] + 1e-3f) / (p[2] + 1e-3f); }

    // A floor glowing `negativeX` for x < 0 and `positiveX` for x > 0, seen from 12 units
    // straight above, and the two pixels four to either side of the screen's centre, which
    // see the floor on either side of x = 0. A ball of radius 1.5 and index 1.5 centred 4
    // units above the floor (AddBall) is a lens of focal length 2.25 from its centre: it
    // brings the camera's rays to a focus 3.1 units below its centre, so they cross before
    // they reach the floor and the floor seen through the ball is inverted.
    void SplitFloor(glm::vec3 negativeX, glm::vec3 positiveX) {
        Add(1, glm::vec3(-5.0f, 0.0f, 0.0f), glm::vec3(10.0f, 1.0f, 20.0f), Emitter(negativeX));
        Add(1, glm::vec3(5.0f, 0.0f, 0.0f), glm::vec3(10.0f, 1.0f, 20.0f), Emitter(positiveX));
        LookAt(glm::vec3(0.0f, 12.0f, 0.0f), glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
        m_Row = int(kHeight) / 2;
        m_Left = int(kWidth) / 2 - 4;
        m_Right = int(kWidth) / 2 + 3;
        glm::vec3 pl, pr;
        ASSERT_TRUE(FloorPoint(m_Left, m_Row, pl));
        ASSERT_TRUE(FloorPoint(m_Right, m_Row, pr));
        ASSERT_LT(pl.x * pr.x, 0.0f) << "the two pixels straddle x = 0";
        m_LeftSeesNegativeX = pl.x < 0.0f;
    }
    static MaterialParams Glass(glm::vec3 albedo, float dispersion) {
        MaterialParams glass;
        glass.baseColor = glm::vec4(albedo, 0.0f);
        glass.roughness = 0.0f;
        glass.transmission = 1.0f;
        glass.ior = 1.5f;
        glass.dispersion = dispersion;
        return glass;
    }
    EntityID AddBall(const MaterialParams& material) { return Add(2, glm::vec3(0.0f, 4.0f, 0.0f), glm::vec3(3.0f), material); }

    core::World m_World;
    glm::vec3 m_Eye{0.0f};
    glm::mat4 m_ViewProjection{1.0f};
    glm::vec3 m_SunColor{1.0f};
    int m_Row = 0, m_Left = 0, m_Right = 0;
    bool m_LeftSeesNegativeX = true;
};

TEST_F(PathTracerLobesGpuTest, GlassBallShowsTheFloorBehindItUpsideDown) {
    SplitFloor(glm::vec3(4.0f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, 4.0f));
    const std::vector<float> bare = Trace(1);
    EXPECT_EQ(Redness(Pixel(bare, m_Left, m_Row)) > 1.0f, m_LeftSeesNegativeX);
    EXPECT_EQ(Redness(Pixel(bare, m_Right, m_Row)) > 1.0f, !m_LeftSeesNegativeX);

    const EntityID ball = AddBall(Glass(glm::vec3(1.0f), 0.0f));
    const std::vector<float> refracted = Trace(16);
    const float* gl = Pixel(refracted, m_Left, m_Row);
    const float* gr = Pixel(refracted, m_Right, m_Row);
    EXPECT_EQ(Redness(gl) > 4.0f, !m_LeftSeesNegativeX) << gl[0] << " " << gl[1] << " " << gl[2];
    EXPECT_EQ(Redness(gr) > 4.0f, m_LeftSeesNegativeX) << gr[0] << " " << gr[1] << " " << gr[2];
    EXPECT_EQ(Redness(gl) < 0.25f, m_LeftSeesNegativeX) << gl[0] << " " << gl[1] << " " << gl[2];
    EXPECT_EQ(Redness(gr) < 0.25f, !m_LeftSeesNegativeX) << gr[0] << " " << gr[1] << " " << gr[2];
    // Most of the floor's light comes through the ball.
    EXPECT_GT(std::max(gl[0], gl[2]), 2.0f);

    // An opaque grey ball in its place lets none of the glow through.
    MaterialParams* m = m_World.GetComponent<MaterialParams>(ball);
    m->transmission = 0.0f;
    m->baseColor = glm::vec4(0.2f, 0.2f, 0.2f, 0.0f);
    m->roughness = 1.0f;
    const std::vector<float> opaque = Trace(8);
    EXPECT_LT(std::max(Pixel(opaque, m_Left, m_Row)[0], Pixel(opaque, m_Left, m_Row)[2]), 0.5f * std::max(gl[0], gl[2]));
}

TEST_F(PathTracerLobesGpuTest, ThinGlassLetsTheFloorThroughUnbent) {
    SplitFloor(glm::vec3(4.0f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, 4.0f));
    Console("r.pt.thinglass 1");
    ASSERT_TRUE(s_Renderer->pathTracer.thinGlass);
    AddBall(Glass(glm::vec3(1.0f), 0.0f));
    const std::vector<float> image = Trace(8);
    const float* gl = Pixel(image, m_Left, m_Row);
    const float* gr = Pixel(image, m_Right, m_Row);
    EXPECT_EQ(Redness(gl) > 4.0f, m_LeftSeesNegativeX) << gl[0] << " " << gl[1] << " " << gl[2];
    EXPECT_EQ(Redness(gr) > 4.0f, !m_LeftSeesNegativeX) << gr[0] << " " << gr[1] << " " << gr[2];
    EXPECT_GT(std::max(gl[0], gl[2]), 2.0f);
}

TEST_F(PathTracerLobesGpuTest, TintedGlassAbsorbsAlongThePathInside) {
    // About three units of red glass absorb nearly all green and blue and keep the red.
    SplitFloor(glm::vec3(3.0f), glm::vec3(3.0f));
    AddBall(Glass(glm::vec3(1.0f, 0.3f, 0.3f), 0.0f));
    const std::vector<float> image = Trace(8);
    for (int x : {m_Left, m_Right}) {
        const float* p = Pixel(image, x, m_Row);
        EXPECT_GT(p[0], 2.0f) << x;
        EXPECT_LT(p[1], 0.1f * p[0]) << x;
        EXPECT_LT(p[2], 0.1f * p[0]) << x;
    }
}

TEST_F(PathTracerLobesGpuTest, DispersiveGlassBendsEachColourByItsOwnIndex) {
    // Index 1.5 spread by 0.5: red meets an index of 1, crosses unbent and sees the floor
    // straight below, while blue (index 2) sees it inverted. The floor glows white on one
    // side only, so each pixel is red on the glowing side and blue on the dark one.
    SplitFloor(glm::vec3(3.0f), glm::vec3(0.0f));
    AddBall(Glass(glm::vec3(1.0f), 0.5f));
    const std::vector<float> image = Trace(32);
    const float* lit = Pixel(image, m_LeftSeesNegativeX ? m_Left : m_Right, m_Row);
    const float* dark = Pixel(image, m_LeftSeesNegativeX ? m_Right : m_Left, m_Row);
    EXPECT_GT(lit[0], 1.0f) << lit[0] << " " << lit[1] << " " << lit[2];
    EXPECT_LT(lit[2], 0.3f) << lit[0] << " " << lit[1] << " " << lit[2];
    EXPECT_LT(dark[0], 0.3f) << dark[0] << " " << dark[1] << " " << dark[2];
    EXPECT_GT(dark[2], 1.0f) << dark[0] << " " << dark[1] << " " << dark[2];
}

TEST_F(PathTracerLobesGpuTest, HairHighlightSitsOnTheStrandConeAwayFromTheMirror) {
    // A black floor with strands along x under one point light, seen from above at a slant;
    // only the light's direct term lights it.
    const glm::vec3 light(2.0f, 1.5f, 1.0f);
    PathTracerSettings& pt = s_Renderer->pathTracer;
    pt.bounces = 1;
    pt.lights[0].posInt = glm::vec4(light, 40.0f);
    pt.lights[0].colRad = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
    pt.lights[0].spotAxisCos = glm::vec4(0.0f, 0.0f, 0.0f, -1.0f);
    pt.lights[0].spotInner = glm::vec4(-2.0f, 0.0f, 0.0f, 0.0f);
    pt.lightCount = 1;
    MaterialParams hair;
    hair.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 0.0f);
    hair.hair = 40.0f;
    const EntityID floor = Add(1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f), hair);
    LookAt(glm::vec3(0.0f, 3.0f, -4.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));

    // Where the strand lobe itself puts the highlight on the floor: the brightest point of
    // its light term over a fine grid.
    glm::vec3 expected(0.0f);
    float best = -1.0f;
    for (int i = 0; i <= 200; ++i)
        for (int j = 0; j <= 200; ++j) {
            const glm::vec3 p(-6.0f + 0.06f * j, 0.0f, -3.0f + 0.06f * i);
            const glm::vec3 v = glm::normalize(m_Eye - p);
            const glm::vec3 to = light - p;
            const float value =
                pathtracer::HairLobeF(glm::vec3(0.0f), 40.0f, glm::vec3(1.0f, 0.0f, 0.0f), v, glm::normalize(to)).x /
                glm::dot(to, to);
            if (value > best) {
                best = value;
                expected = p;
            }
        }
    const glm::vec3 mirror(1.35f, 0.0f, -0.625f); // the light's mirror point seen from the eye

    const std::vector<float> image = Trace(32);
    const glm::vec3 strand = BrightestFloorPoint(image, 9.0f);
    EXPECT_LT(glm::length(strand - expected), 0.5f) << strand.x << " " << strand.z;
    EXPECT_GT(glm::length(strand - mirror), 1.2f) << strand.x << " " << strand.z;
    // Pixels across the view take the strand's light term, with no cosine toward the light:
    // the lobe stands in for a strand lit from every side.
    for (const glm::ivec2 px : {glm::ivec2(32, 18), glm::ivec2(16, 18), glm::ivec2(48, 18), glm::ivec2(32, 8)}) {
        float want = 0.0f;
        for (int i = 0; i < 64; ++i) {
            glm::vec3 p;
            ASSERT_TRUE(FloorPoint(px.x, px.y, p, glm::vec2((i % 8 + 0.5f) / 8.0f, (i / 8 + 0.5f) / 8.0f)));
            const glm::vec3 to = light - p;
            want += pathtracer::HairLobeF(glm::vec3(0.0f), 40.0f, glm::vec3(1.0f, 0.0f, 0.0f), glm::normalize(m_Eye - p),
                                          glm::normalize(to)).x *
                    40.0f / glm::dot(to, to) / 64.0f;
        }
        EXPECT_NEAR(Pixel(image, px.x, px.y)[1], want, 0.1f * want + 1e-4f) << px.x << "," << px.y;
    }

    // A polished metal floor in its place puts the highlight at the mirror point.
    MaterialParams* m = m_World.GetComponent<MaterialParams>(floor);
    m->hair = 0.0f;
    m->baseColor = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
    m->metallic = 1.0f;
    m->roughness = 0.2f;
    const glm::vec3 metal = BrightestFloorPoint(Trace(4), 9.0f);
    EXPECT_LT(glm::length(metal - mirror), 0.5f) << metal.x << " " << metal.z;
}

TEST_F(PathTracerLobesGpuTest, AlbedoCheckerReplacesTheSurfaceColourOnlyWhenSwitchedOn) {
    // A white floor of four by four units under the sky, seen from straight above; the
    // built-in checker has four cells per texture unit.
    MaterialParams white;
    white.baseColor = glm::vec4(1.0f);
    white.roughness = 1.0f;
    Add(1, glm::vec3(0.0f), glm::vec3(4.0f, 1.0f, 4.0f), white);
    LookAt(glm::vec3(0.0f, 6.0f, 0.0f), glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    // The spread of the floor's pixels: the ratio of the 80th to the 20th percentile.
    auto spread = [&](const std::vector<float>& rgba) {
        std::vector<float> l;
        for (int y = 0; y < int(kHeight); ++y)
            for (int x = 0; x < int(kWidth); ++x) {
                glm::vec3 p;
                if (FloorPoint(x, y, p) && std::abs(p.x) < 1.6f && std::abs(p.z) < 1.6f) l.push_back(Luma(Pixel(rgba, x, y)));
            }
        EXPECT_GT(l.size(), 200u);
        std::sort(l.begin(), l.end());
        return l[l.size() * 4 / 5] / std::max(l[l.size() / 5], 1e-6f);
    };
    EXPECT_EQ(Console("r.pt.albedotex 0"), "r.pt.albedotex = 0");
    const float plain = spread(Trace(12));
    EXPECT_EQ(Console("r.pt.albedotex 1"), "r.pt.albedotex = 1");
    const float checker = spread(Trace(12));
    EXPECT_LT(plain, 1.6f);
    EXPECT_GT(checker, 4.0f);
}

TEST_F(PathTracerLobesGpuTest, CoatsReflectTheSkyOverABlackFloor) {
    // A black, fully rough floor filling the view from above under the sky: alone it returns
    // only its faint specular share. A clearcoat adds a mirror of the sky; a 300 nm film
    // mirrors far more of it, green about three times as strongly as red.
    MaterialParams black;
    black.baseColor = glm::vec4(0.0f, 0.0f, 0.0f, 0.0f);
    black.roughness = 1.0f;
    const EntityID floor = Add(1, glm::vec3(0.0f), glm::vec3(400.0f, 1.0f, 400.0f), black);
    LookAt(glm::vec3(0.0f, 2.0f, 0.0f), glm::vec3(0.0f), glm::vec3(0.0f, 0.0f, 1.0f));
    auto mean = [](const std::vector<float>& rgba) {
        glm::dvec3 m(0.0);
        for (size_t i = 0; i < rgba.size(); i += 4) m += glm::dvec3(rgba[i], rgba[i + 1], rgba[i + 2]);
        return m / double(rgba.size() / 4);
    };
    const glm::dvec3 bare = mean(Trace(8));
    MaterialParams* m = m_World.GetComponent<MaterialParams>(floor);
    m->clearcoat = 1.0f;
    const glm::dvec3 coat = mean(Trace(8));
    m->clearcoat = 0.0f;
    m->thinFilmThickness = 300.0f;
    const glm::dvec3 film = mean(Trace(8));
    ASSERT_GT(bare.g, 0.0);
    EXPECT_GT(coat.g, 1.5 * bare.g);
    // Both mirror the same sky; the film's share is far larger than the coat's 4 % and
    // tinted green.
    EXPECT_GT(film.g, 5.0 * coat.g);
    EXPECT_GT(film.g / film.r, 2.0 * coat.g / coat.r);
}

TEST_F(PathTracerLobesGpuTest, ClothAndEyePixelsTakeTheirLobesLightTerm) {
    // A floor under one point light close above it, seen at a slant; only the light's direct
    // term lights it, so a pixel's value is its lobe's term for the floor point it sees: the
    // cloth's sheen over a black base, and the eye's iris, lit where the refracted view meets
    // it (0.3 units deep: a fifth of a unit further from the camera) once the cornea has
    // mirrored its Fresnel share away.
    const glm::vec3 light(0.0f, 0.4f, 0.3f);
    PathTracerSettings& pt = s_Renderer->pathTracer;
    pt.bounces = 1;
    pt.lights[0].posInt = glm::vec4(light, 1.0f);
    pt.lights[0].colRad = glm::vec4(1.0f, 1.0f, 1.0f, 0.0f);
    pt.lights[0].spotAxisCos = glm::vec4(0.0f, 0.0f, 0.0f, -1.0f);
    pt.lights[0].spotInner = glm::vec4(-2.0f, 0.0f, 0.0f, 0.0f);
    pt.lightCount = 1;
    const EntityID floor = Add(1, glm::vec3(0.0f), glm::vec3(20.0f, 1.0f, 20.0f), MaterialParams{});
    LookAt(glm::vec3(0.0f, 3.0f, -4.0f), glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    const glm::vec3 n(0.0f, 1.0f, 0.0f);
    auto irradiance = [&](glm::vec3 p, glm::vec3& l) {
        const glm::vec3 to = light - p;
        l = glm::normalize(to);
        return std::max(glm::dot(n, l), 0.0f) / glm::dot(to, to);
    };

    struct Case {
        const char* name;
        float cloth, eye;
        glm::vec3 albedo;
        std::function<float(glm::vec3 p, glm::vec3 v)> expected;
    };
    const Case cases[] = {
        {"cloth", 0.5f, 0.0f, glm::vec3(0.0f),
         [&](glm::vec3 p, glm::vec3 v) {
             glm::vec3 l;
             const float e = irradiance(p, l);
             return pathtracer::ClothLobeF(glm::vec3(0.0f), 0.5f, n, v, l).g * e;
         }},
        {"eye", 0.0f, 0.3f, glm::vec3(1.0f),
         [&](glm::vec3 p, glm::vec3 v) {
             glm::vec3 l;
             const glm::vec3 iris = pathtracer::IrisPoint(p, -v, n, 0.3f);
             return (1.0f - pathtracer::CorneaFresnel(glm::dot(n, v))) * irradiance(iris, l) / 3.14159265f;
         }},
    };
    for (const Case& k : cases) {
        MaterialParams* m = m_World.GetComponent<MaterialParams>(floor);
        m->baseColor = glm::vec4(k.albedo, 0.0f);
        m->roughness = 1.0f;
        m->cloth = k.cloth;
        m->eye = k.eye;
        const std::vector<float> image = Trace(48);
        // The term averaged over a pixel, as the camera's jitter averages it.
        auto expected = [&](int x, int y) {
            float sum = 0.0f;
            for (int i = 0; i < 16; ++i) {
                glm::vec3 p;
                EXPECT_TRUE(FloorPoint(x, y, p, glm::vec2((i % 4 + 0.5f) / 4.0f, (i / 4 + 0.5f) / 4.0f)));
                sum += k.expected(p, glm::normalize(m_Eye - p));
            }
            return sum / 16.0f;
        };
        for (const glm::ivec2 px : {glm::ivec2(32, 18), glm::ivec2(30, 20), glm::ivec2(34, 16)}) {
            const float want = expected(px.x, px.y);
            EXPECT_NEAR(Pixel(image, px.x, px.y)[1], want, 0.1f * want) << k.name << " pixel " << px.x << "," << px.y;
        }
        // The rows near the bottom and the top see the floor near and far; far off, the view
        // grazes the cornea, which mirrors a sixth of it. Summed over a stretch of the row so
        // that the chance of mirroring averages out.
        for (int y : {2, 33}) {
            float got = 0.0f, want = 0.0f;
            for (int x = 24; x <= 40; ++x) {
                got += Pixel(image, x, y)[1];
                want += expected(x, y);
            }
            EXPECT_NEAR(got, want, 0.08f * want) << k.name << " row " << y;
        }
    }
}

} // namespace
} // namespace nyra::rhi
