// The shadow maps on lavapipe at small sizes (256 x 256 cascades, 64 x 64 spot tiles and cube
// faces): shadowed and lit pixels of a cube over a plane under the sun, a spot and a point
// light against the CPU shading, an off-axis wall beside a point light, distant casters in the
// far cascades, the spot tiles' cache, and bad lights from scene files. One renderer and window
// for the suite; validation and synchronisation validation are on and any validation error
// fails the test.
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

#include "SceneReference.h"
#include "rhi/private/renderer/shadows/ShadowMath.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "core/PlatformWindow.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using namespace reference;

constexpr uint32_t kSize = 64;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class ShadowGpuTest : public test::RendererSuiteTest<ShadowGpuTest> {
protected:
    static void SetUpTestSuite() {
        OpenSuite("NyraEngine shadow test", kSize, kSize, [](Renderer& r) {
            test::UseSmallShadowMaps(r);
        });
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Renderer& r = *s_Renderer;
        // The shading is compared pixel by pixel with the CPU's: no sub-pixel jitter.
        r.taaEnabled = false;
        r.ditherStrength = 0.0f;
        r.vignetteIntensity = 0.0f;
        r.groundPlaneEnabled = false;
        r.skyEnabled = false;
        r.shadowCascadeCount = 4;
    }

    void SetCamera(glm::vec3 eye, glm::vec3 target, float farPlane = 100.0f) {
        m_Camera = eye;
        Renderer& r = *s_Renderer;
        r.viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        r.projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, farPlane);
        r.projectionMatrix[1][1] *= -1.0f;
    }
    // The world's lights gathered, `frames` frames drawn and the last one read back.
    std::optional<Image> Render(core::World& world, int frames = 2) {
        Renderer& r = *s_Renderer;
        const std::string path = m_Dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            r.BeginFrame();
            if (!r.IsFrameInProgress()) return std::nullopt;
            GatherSceneLights(world, r);
            r.DrawScene(world, r.projectionMatrix * r.viewMatrix, m_Camera, kNullEntity);
            if (i == frames - 1 && !r.RequestSwapchainCapture(path)) return std::nullopt;
            r.EndFrame();
        }
        if (!r.CaptureSwapchainToPNG(path)) return std::nullopt;
        return LoadPng(path);
    }
    // The world ray of a pixel centre.
    void PixelRay(int x, int y, glm::vec3& origin, glm::vec3& dir) const {
        const Renderer& r = *s_Renderer;
        const glm::mat4 invVP = glm::inverse(r.projectionMatrix * r.viewMatrix);
        const float nx = (x + 0.5f) / kSize * 2 - 1, ny = (y + 0.5f) / kSize * 2 - 1;
        const glm::vec4 a = invVP * glm::vec4(nx, ny, 0, 1), b = invVP * glm::vec4(nx, ny, 1, 1);
        origin = glm::vec3(a) / a.w;
        dir = glm::normalize(glm::vec3(b) / b.w - origin);
    }
    static Table SkyView() {
        Table t;
        EXPECT_TRUE(s_Renderer->ReadAtmosphereTable(Renderer::AtmosphereTable::SkyView, t.rgba, t.w, t.h, t.d));
        return t;
    }
    test::TempDir m_Dir;
    glm::vec3 m_Camera{0.0f};
};

void AddSun(core::World& world, glm::vec3 direction, float intensity, bool castShadows = true) {
    DirectionalLight sun;
    sun.direction = direction;
    sun.intensity = intensity;
    sun.color = {1.0f, 0.95f, 0.9f};
    sun.castShadows = castShadows;
    world.AddComponent(world.CreateEntity(), sun);
}

EntityID AddSpot(core::World& world, glm::vec3 position, glm::vec3 direction, float intensity) {
    SpotLight spot;
    spot.position = position;
    spot.direction = direction;
    spot.color = {0.4f, 0.6f, 1.0f};
    spot.intensity = intensity;
    spot.innerConeAngle = 30.0f;
    spot.outerConeAngle = 40.0f;
    spot.range = 20.0f;
    spot.castShadows = true;
    const EntityID e = world.CreateEntity();
    world.AddComponent(e, spot);
    return e;
}

// Three lights, three shadows: each ground pixel whose view of every light is certain (the same
// a little to each side, and for the sun no caster so close that the cascade's bias lets its
// light through) matches the CPU shading with those visibilities.
TEST_F(ShadowGpuTest, SunSpotAndPointShadowsMatchTheCpuShading) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {24, 1, 24});
    const glm::vec3 cube(0.0f, 3.0f, 0.0f), half(2.5f, 2.0f, 2.5f);
    Spawn(world, 0, cube, half * 2.0f);
    const glm::vec3 sunDirection = glm::normalize(glm::vec3(0.3f, 1.0f, 0.8f));
    AddSun(world, sunDirection, 1.5f);
    const glm::vec3 spotAt(-2.4f, 9.0f, -2.4f);
    AddSpot(world, spotAt, glm::normalize(glm::vec3(0.3f, -1.0f, 0.3f)), 150.0f);
    PointLight point;
    point.color = {1.0f, 0.7f, 0.4f};
    point.intensity = 40.0f;
    point.radius = 12.0f;
    point.castShadows = true;
    const glm::vec3 pointAt(3.4f, 5.0f, -3.0f);
    const EntityID lantern = world.CreateEntity();
    world.AddComponent(lantern, point);
    Transform t;
    t.position = pointAt;
    world.AddComponent(lantern, t);

    SetCamera({-1.0f, 14.0f, -12.0f}, {0.0f, 0.0f, 1.5f});
    const std::optional<Image> img = Render(world);
    ASSERT_TRUE(img);
    const Renderer& r = *s_Renderer;
    EXPECT_EQ(r.GetLightingStats().cascadesRendered, 4u);
    EXPECT_EQ(r.GetLightingStats().pointFacesRendered, 6u);
    const Table skyView = SkyView();

    // Certain means the same beyond the filters' reach to each side: for the sun two cascade
    // texels (3 x 3 taps, bilinear) stretched over the ground by the sun's slant; for the
    // point light, whose one linearly filtered tap spreads the caster's outline over the
    // ground at a grazing angle, a metre.
    CascadeCamera cascadeCamera;
    cascadeCamera.view = r.viewMatrix;
    cascadeCamera.fovYDegrees = glm::degrees(r.CameraFovY());
    cascadeCamera.aspect = 1.0f;
    CascadeSet set;
    set.count = 4;
    set.farDistances = ComputeCascadeSplits(0.1f, 1000.0f, 4, 0.5f);
    const glm::mat4 cascade0 = ComputeCascadeViewProj(set, sunDirection, 0, cascadeCamera);
    const float texel = 2.0f / (256.0f * std::min(glm::length(glm::vec3(cascade0[0][0], cascade0[1][0], cascade0[2][0])),
                                                  glm::length(glm::vec3(cascade0[0][1], cascade0[1][1], cascade0[2][1]))));
    const float sunMargin = 2.0f * texel / sunDirection.y;
    // The point itself and eight around it at the margin's distance: the shadows' edges run in
    // every direction over the ground.
    const float diagonal = 0.70710678f;
    const glm::vec3 offsets[9] = {{0, 0, 0},         {1, 0, 0},         {-1, 0, 0},        {0, 0, 1},          {0, 0, -1},
                                  {diagonal, 0, diagonal}, {diagonal, 0, -diagonal}, {-diagonal, 0, diagonal},
                                  {-diagonal, 0, -diagonal}};
    int certain = 0, sunShadowed = 0, spotShadowed = 0, pointShadowed = 0;
    for (int y = 0; y < img->h; ++y)
        for (int x = 0; x < img->w; ++x) {
            glm::vec3 o, d;
            PixelRay(x, y, o, d);
            Hit ground, box;
            HitPlane(o, d, 12.0f, ground);
            HitBox(o, d, cube, half, box);
            if (!ground.hit || (box.hit && box.t < ground.t)) continue;
            const glm::vec3 P = o + d * ground.t + glm::vec3(0, 0.001f, 0);
            auto visibility = [&](const std::function<bool(glm::vec3)>& blocked, float margin) {
                int n = 0;
                for (const glm::vec3& off : offsets) n += blocked(P + off * margin);
                return n == 0 ? 1.0f : (n == 9 ? 0.0f : -1.0f);
            };
            // The cascade's depth bias (about a metre here) lets the sun through close under a
            // caster: only pixels whose caster is more than 2.5 m away count as dark.
            const float sun = visibility([&](glm::vec3 p) { return SegmentHitsBox(p, p + sunDirection * 40.0f, cube, half); }, sunMargin);
            const bool deepSunShadow = SegmentHitsBox(P + sunDirection * 2.5f, P + sunDirection * 40.0f, cube, half);
            const float spot = visibility([&](glm::vec3 p) { return SegmentHitsBox(p, spotAt, cube, half); }, 0.5f);
            const float lamp = visibility([&](glm::vec3 p) { return SegmentHitsBox(p, pointAt, cube, half); }, 1.0f);
            if (sun < 0.0f || spot < 0.0f || lamp < 0.0f || (sun == 0.0f && !deepSunShadow)) continue;
            Visibility v;
            v.sun = sun;
            v.spots = {spot};
            v.points = {lamp};
            const glm::ivec3 want = Display(Shade(r, P, glm::vec3(0, 1, 0), m_Camera, &skyView, &v));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(img->At(x, y)[c], want[c], 3) << "P " << P.x << "," << P.z << " " << x << "," << y << " channel " << c << " (sun " << sun << ", spot " << spot
                                                         << ", point " << lamp << ")";
            ++certain;
            sunShadowed += sun == 0.0f;
            spotShadowed += spot == 0.0f;
            pointShadowed += lamp == 0.0f;
        }
    EXPECT_GT(certain, 600);
    EXPECT_GT(sunShadowed, 20);
    EXPECT_GT(spotShadowed, 8);
    EXPECT_GT(pointShadowed, 8);
}

// A thin wall beside a point light: the fragments near 45 degrees, where the distance along the
// cube face's axis and the straight-line distance differ most, are not shadowed by the wall
// they lie on; a post between the light and the wall still is.
TEST_F(ShadowGpuTest, OffAxisWallBesideAPointLightIsNotSelfShadowed) {
    core::World world;
    const glm::vec3 wall(1.0f, 1.0f, 0.0f), wallHalf(0.1f, 2.0f, 4.0f);
    Spawn(world, 0, wall, wallHalf * 2.0f);
    const glm::vec3 post(0.6f, 1.0f, -0.8f), postHalf(0.1f, 0.6f, 0.1f);
    Spawn(world, 0, post, postHalf * 2.0f);
    PointLight point;
    point.color = {1.0f, 1.0f, 1.0f};
    point.intensity = 10.0f;
    point.radius = 8.0f;
    const EntityID light = world.CreateEntity();
    world.AddComponent(light, point);
    Transform at;
    at.position = {0.0f, 1.0f, 0.0f};
    world.AddComponent(light, at);
    AddSun(world, {0, 1, 0}, 0.0f, false);
    SetCamera({-2.5f, 1.2f, 0.0f}, {0.9f, 1.0f, 0.0f});

    auto render = [&](bool castShadows) {
        world.GetComponent<PointLight>(light)->castShadows = castShadows;
        return Render(world);
    };
    const std::optional<Image> plain = render(false);
    const std::optional<Image> casting = render(true);
    ASSERT_TRUE(plain && casting);
    int diagonal = 0, behindPost = 0;
    for (int y = 0; y < static_cast<int>(kSize); ++y)
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            glm::vec3 o, d;
            PixelRay(x, y, o, d);
            Hit wallHit, postHit;
            HitBox(o, d, wall, wallHalf, wallHit);
            HitBox(o, d, post, postHalf, postHit);
            if (!wallHit.hit || wallHit.n.x > -0.5f || (postHit.hit && postHit.t < wallHit.t)) continue;
            const glm::vec3 P = o + d * wallHit.t;
            const glm::vec3 toWall = P - at.position;
            bool hidden = false, edge = false;
            for (float dy : {-0.08f, 0.0f, 0.08f})
                for (float dz : {-0.08f, 0.0f, 0.08f}) {
                    const bool b = SegmentHitsBox(P + glm::vec3(-0.001f, dy, dz), at.position, post, postHalf);
                    hidden = hidden || b;
                    edge = edge || (b != SegmentHitsBox(P + glm::vec3(-0.001f, 0, 0), at.position, post, postHalf));
                }
            if (edge) continue;
            if (hidden) {
                ++behindPost;
                EXPECT_LT(casting->At(x, y).r + 20, plain->At(x, y).r) << "behind the post at " << x << "," << y;
                continue;
            }
            // Everything else on the lit face is lit, the band around 45 degrees included.
            const float angle = std::atan2(std::fabs(toWall.z), toWall.x) * 57.29578f;
            if (angle > 38.0f && angle < 52.0f) ++diagonal;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(casting->At(x, y)[c], plain->At(x, y)[c], 1) << x << "," << y << " at " << angle << " degrees";
        }
    EXPECT_GT(diagonal, 30);
    EXPECT_GT(behindPost, 4);
}

// Casters 190 m away shadow the ground through the cascade that holds them (the cascade is
// chosen by view depth in metres and the next ones are tried when a fragment lies outside).
TEST_F(ShadowGpuTest, DistantCastersShadowThroughTheirCascade) {
    core::World world;
    Spawn(world, 1, {0, 0, 190}, {120, 1, 120});
    const glm::vec3 tower(0.0f, 15.0f, 190.0f), towerHalf(10.0f, 15.0f, 10.0f);
    Spawn(world, 0, tower, towerHalf * 2.0f);
    const glm::vec3 sunDirection = glm::normalize(glm::vec3(1.0f, 1.0f, 0.0f));
    AddSun(world, sunDirection, 2.0f);
    SetCamera({0.0f, 40.0f, 60.0f}, {-20.0f, 0.0f, 190.0f}, 1000.0f);
    const std::optional<Image> img = Render(world);
    ASSERT_TRUE(img);
    const Table skyView = SkyView();
    const Renderer& r = *s_Renderer;
    int shadowed = 0, lit = 0;
    for (int y = 0; y < static_cast<int>(kSize); ++y)
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            glm::vec3 o, d;
            PixelRay(x, y, o, d);
            Hit ground, box;
            HitPlane(o, {d.x, d.y, d.z}, 1e9f, ground);
            HitBox(o, d, tower, towerHalf, box);
            if (!ground.hit || (box.hit && box.t < ground.t)) continue;
            const glm::vec3 P = o + d * ground.t;
            if (std::fabs(P.x) > 60.0f || std::fabs(P.z - 190.0f) > 60.0f) continue;
            int blocked = 0;
            for (float dx : {-4.0f, 0.0f, 4.0f})
                for (float dz : {-4.0f, 0.0f, 4.0f}) {
                    const glm::vec3 p = P + glm::vec3(dx, 0.01f, dz);
                    blocked += SegmentHitsBox(p + sunDirection * 6.0f, p + sunDirection * 200.0f, tower, towerHalf);
                }
            const bool near = SegmentHitsBox(P, P + sunDirection * 200.0f, tower, towerHalf);
            if (blocked == 9) {
                Visibility v;
                v.sun = 0.0f;
                const glm::ivec3 want = Display(Shade(r, P, glm::vec3(0, 1, 0), m_Camera, &skyView, &v));
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(img->At(x, y)[c], want[c], 3) << x << "," << y;
                ++shadowed;
            } else if (blocked == 0 && !near) {
                const glm::ivec3 want = Display(Shade(r, P, glm::vec3(0, 1, 0), m_Camera, &skyView));
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(img->At(x, y)[c], want[c], 3) << x << "," << y;
                ++lit;
            }
        }
    EXPECT_GT(shadowed, 15);
    EXPECT_GT(lit, 100);
}

TEST_F(ShadowGpuTest, CascadeCountIsClampedToOneThroughFour) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});
    Spawn(world, 0, {0, 0.5f, 0});
    AddSun(world, {0.3f, 1.0f, 0.2f}, 2.0f);
    SetCamera({0, 4, -5}, {0, 0, 0});
    struct Case {
        uint32_t setting, drawn;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{4, 4}, Case{9, 4}}) {
        s_Renderer->shadowCascadeCount = c.setting;
        ASSERT_TRUE(Render(world, 1));
        EXPECT_EQ(s_Renderer->GetLightingStats().cascadesRendered, c.drawn) << c.setting;
    }
    // A sun that casts no shadows draws no cascade.
    world.Each<DirectionalLight>([](EntityID, DirectionalLight& l) { l.castShadows = false; });
    ASSERT_TRUE(Render(world, 1));
    EXPECT_EQ(s_Renderer->GetLightingStats().cascadesRendered, 0u);
}

// A spot light keeps its tile while its position, direction, range and cones stay: a colour
// change draws nothing, moving one light redraws only its tile.
TEST_F(ShadowGpuTest, SpotTilesAreRedrawnOnlyWhenTheirLightMoves) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {12, 1, 12});
    Spawn(world, 0, {0, 0.5f, 0});
    AddSun(world, {0.3f, 1.0f, 0.2f}, 1.0f, false);
    const EntityID a = AddSpot(world, {-2, 5, 0}, {0.3f, -1, 0}, 30.0f);
    const EntityID b = AddSpot(world, {2, 5, 0}, {-0.3f, -1, 0}, 30.0f);
    SetCamera({0, 5, -6}, {0, 0, 0});
    const Renderer& r = *s_Renderer;
    ASSERT_TRUE(Render(world, 1));
    EXPECT_EQ(r.GetLightingStats().spotTilesRendered, 2u);
    const uint32_t firstDraws = r.GetLightingStats().shadowCasterDraws;
    EXPECT_EQ(firstDraws, 2u * 2u); // two tiles, two casters each
    const std::optional<Image> before = Render(world, 1);
    ASSERT_TRUE(before);
    EXPECT_EQ(r.GetLightingStats().spotTilesRendered, 0u);
    EXPECT_EQ(r.GetLightingStats().shadowCasterDraws, 0u);

    world.GetComponent<SpotLight>(a)->color = {1.0f, 0.2f, 0.1f};
    world.GetComponent<SpotLight>(a)->intensity = 45.0f;
    const std::optional<Image> recoloured = Render(world, 1);
    ASSERT_TRUE(recoloured);
    EXPECT_EQ(r.GetLightingStats().spotTilesRendered, 0u);
    EXPECT_EQ(r.GetLightingStats().shadowCasterDraws, 0u);
    EXPECT_NE(recoloured->px, before->px);

    world.GetComponent<SpotLight>(b)->position.x = 2.5f;
    ASSERT_TRUE(Render(world, 1));
    EXPECT_EQ(r.GetLightingStats().spotTilesRendered, 1u);
    EXPECT_EQ(r.GetLightingStats().shadowCasterDraws, 2u);

    // When the first light stops casting, the second takes slot 0 and is drawn there.
    world.GetComponent<SpotLight>(a)->castShadows = false;
    ASSERT_TRUE(Render(world, 1));
    EXPECT_EQ(r.GetLightingStats().spotTilesRendered, 1u);
}

// Lights from scene files with a zero or NaN sun, spot direction, cone or range: the frame is
// drawn (without a validation message), a bad spot light gets no tile, and the bad sun is the
// straight-up sun.
TEST_F(ShadowGpuTest, BadLightsFromSceneFilesGetTheirFallbacks) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});
    Spawn(world, 0, {0, 0.5f, 0});
    AddSun(world, {0, 1, 0}, 2.0f);
    SetCamera({0, 4, -5}, {0, 0, 0});
    const std::optional<Image> up = Render(world);
    ASSERT_TRUE(up);

    world.Each<DirectionalLight>([](EntityID, DirectionalLight& l) { l.direction = {kNaN, 1.0f, 0.0f}; });
    const std::optional<Image> nanSun = Render(world);
    world.Each<DirectionalLight>([](EntityID, DirectionalLight& l) { l.direction = glm::vec3(0.0f); });
    const std::optional<Image> zeroSun = Render(world);
    ASSERT_TRUE(nanSun && zeroSun);
    EXPECT_EQ(nanSun->px, up->px);
    EXPECT_EQ(zeroSun->px, up->px);

    world.Each<DirectionalLight>([](EntityID, DirectionalLight& l) { l.direction = {0, 1, 0}; });
    AddSpot(world, {0, 4, 0}, glm::vec3(0.0f), 10.0f);
    AddSpot(world, {0, 4, 0}, {kNaN, -1, 0}, 10.0f);
    const EntityID cone = AddSpot(world, {0, 4, 0}, {0, -1, 0}, 10.0f);
    world.GetComponent<SpotLight>(cone)->outerConeAngle = kNaN;
    const EntityID range = AddSpot(world, {0, 4, 0}, {0, -1, 0}, 10.0f);
    world.GetComponent<SpotLight>(range)->range = 0.0f;
    ASSERT_TRUE(Render(world));
    ASSERT_TRUE(Render(world, 1));
    EXPECT_EQ(s_Renderer->GetLightingStats().spotTilesRendered, 0u);
}

} // namespace
} // namespace nyra::rhi
