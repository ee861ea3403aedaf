// Frames drawn by the Renderer on lavapipe in a real window (run under xvfb-run), with the
// validation layer on: any validation error fails the test. Images are 64 x 64.
#include "rhi/Renderer.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/matrix.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include "TestSupport.h"
#include "core/PlatformWindow.h"
#include "rhi/private/renderer/SceneUniforms.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr uint32_t kSize = 64;

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    glm::ivec4 At(int x, int y) const {
        const uint8_t* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

std::optional<Image> LoadPng(const std::string& path) {
    Image img;
    int n = 0;
    stbi_uc* data = stbi_load(path.c_str(), &img.w, &img.h, &n, 4);
    if (!data) return std::nullopt;
    img.px.assign(data, data + static_cast<size_t>(img.w) * img.h * 4);
    stbi_image_free(data);
    return img;
}

class RendererGpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
            if (std::filesystem::exists(icd)) {
                setenv("VK_ICD_FILENAMES", icd, 1);
                break;
            }
        log = std::make_unique<test::LogCapture>();
        core::WindowDesc desc;
        desc.title = "NyraEngine renderer test";
        desc.width = kSize;
        desc.height = kSize;
        desc.resizable = false;
        ASSERT_TRUE(window.Create(desc));
        renderer = std::make_unique<Renderer>();
        renderer->SetValidation(true);
        ASSERT_TRUE(renderer->Initialize(window, static_cast<uint32_t>(window.GetPixelWidth()),
                                         static_cast<uint32_t>(window.GetPixelHeight())));
        // Exact comparisons: no dither, no vignette, no ground plane of the renderer's own.
        renderer->ditherStrength = 0.0f;
        renderer->vignetteIntensity = 0.0f;
        renderer->groundPlaneEnabled = false;
    }

    void TearDown() override {
        if (renderer) renderer->Shutdown();
        renderer.reset();
        window.Destroy();
        if (log) {
            for (const auto& line : log->Lines())
                EXPECT_FALSE(line.message.find("Vulkan validation") != std::string::npos && line.level >= 4) << line.Line();
        }
    }

    void SetCamera(glm::vec3 eye, glm::vec3 target) {
        camera = eye;
        renderer->viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0, 1, 0));
        const float aspect = static_cast<float>(renderer->GetRenderWidth()) / static_cast<float>(renderer->GetRenderHeight());
        renderer->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), aspect, 0.1f, 100.0f);
        renderer->projectionMatrix[1][1] *= -1.0f;
    }

    // Draws `frames` frames and captures the last one.
    std::optional<Image> RenderAndCapture(core::World& world, int frames = 2, const std::function<void()>& extra = {}) {
        const std::string path = dir / "frame.png";
        for (int i = 0; i < frames; ++i) {
            renderer->BeginFrame();
            if (!renderer->IsFrameInProgress()) return std::nullopt;
            renderer->DrawScene(world, renderer->projectionMatrix * renderer->viewMatrix, camera, kNullEntity);
            if (extra) extra();
            if (i == frames - 1 && !renderer->RequestSwapchainCapture(path)) return std::nullopt;
            renderer->EndFrame();
        }
        if (!renderer->CaptureSwapchainToPNG(path)) return std::nullopt;
        return LoadPng(path);
    }

    test::TempDir dir;
    std::unique_ptr<test::LogCapture> log;
    core::PlatformWindow window;
    std::unique_ptr<Renderer> renderer;
    glm::vec3 camera{0.0f};
};

TEST_F(RendererGpuTest, EmptySceneCapturesTheClearedFrame) {
    core::World world;
    SetCamera({0, 1, -5}, {0, 0, 0});
    const std::optional<Image> img = RenderAndCapture(world);
    ASSERT_TRUE(img);
    ASSERT_EQ(img->w, static_cast<int>(renderer->GetDisplayWidth()));
    ASSERT_EQ(img->h, static_cast<int>(renderer->GetDisplayHeight()));
    for (int y = 0; y < img->h; ++y)
        for (int x = 0; x < img->w; ++x) ASSERT_EQ(img->At(x, y), glm::ivec4(0, 0, 0, 255)) << x << "," << y;
    EXPECT_TRUE(log->Contains("Captured swapchain to"));
}

TEST_F(RendererGpuTest, CaptureWithoutRequestFailsWithItsLine) {
    EXPECT_FALSE(renderer->CaptureSwapchainToPNG(dir / "none.png"));
    EXPECT_TRUE(log->Contains("no capture was recorded"));
}

// Without a window there is no swap chain: Initialize fails with its line, and the failed
// renderer shuts down silently and is destroyed without validation errors.
TEST(RendererStartup, NoWindowFailsWithTheSwapChainLine) {
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"})
        if (std::filesystem::exists(icd)) {
            setenv("VK_ICD_FILENAMES", icd, 1);
            break;
        }
    test::LogCapture log;
    {
        core::PlatformWindow window; // never opened
        Renderer renderer;
        renderer.SetValidation(true);
        EXPECT_FALSE(renderer.Initialize(window, 64, 64));
        EXPECT_FALSE(renderer.IsInitialized());
        const size_t before = log.Lines().size();
        renderer.Shutdown();
        EXPECT_EQ(log.Lines().size(), before);
        renderer.BeginFrame();
        EXPECT_FALSE(renderer.IsFrameInProgress());
    }
    EXPECT_TRUE(log.Contains("Failed to create swap chain"));
    EXPECT_FALSE(log.Contains("Renderer shut down"));
    for (const auto& line : log.Lines())
        EXPECT_FALSE(line.message.find("Vulkan validation") != std::string::npos && line.level >= 4) << line.Line();
}

// ---- CPU evaluation of the scene shading and the composite ----------------------------------

struct Hit {
    float t = 1e30f;
    glm::vec3 n{0.0f};
    bool hit = false;
};

void HitPlane(glm::vec3 o, glm::vec3 d, float halfSize, Hit& h) {
    if (std::fabs(d.y) < 1e-6f) return;
    const float t = -o.y / d.y;
    const glm::vec3 p = o + d * t;
    if (t > 0 && t < h.t && std::fabs(p.x) <= halfSize && std::fabs(p.z) <= halfSize) h = {t, {0, 1, 0}, true};
}

void HitBox(glm::vec3 o, glm::vec3 d, glm::vec3 c, float half, Hit& h) {
    float tmin = -1e30f, tmax = 1e30f;
    int axis = 0;
    float sign = 1;
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(d[a]) < 1e-9f) {
            if (o[a] < c[a] - half || o[a] > c[a] + half) return;
            continue;
        }
        float t0 = (c[a] - half - o[a]) / d[a], t1 = (c[a] + half - o[a]) / d[a];
        float s = -1;
        if (t0 > t1) std::swap(t0, t1), s = 1;
        if (t0 > tmin) tmin = t0, axis = a, sign = s;
        tmax = std::min(tmax, t1);
    }
    if (tmin > tmax || tmin <= 0 || tmin >= h.t) return;
    glm::vec3 n(0.0f);
    n[axis] = sign;
    h = {tmin, n, true};
}

void HitSphere(glm::vec3 o, glm::vec3 d, glm::vec3 c, float r, Hit& h) {
    const glm::vec3 oc = o - c;
    const float b = glm::dot(oc, d), cc = glm::dot(oc, oc) - r * r, disc = b * b - cc;
    if (disc < 0) return;
    const float t = -b - std::sqrt(disc);
    if (t > 0 && t < h.t) h = {t, glm::normalize(o + d * t - c), true};
}

glm::vec3 Brdf(glm::vec3 N, glm::vec3 V, glm::vec3 L, glm::vec3 albedo, float metallic, float roughness) {
    const glm::vec3 F0 = glm::mix(glm::vec3(0.04f), albedo, metallic);
    const glm::vec3 H = glm::normalize(V + L);
    const float a = roughness * roughness, a2 = a * a;
    const float NdotH = std::max(glm::dot(N, H), 0.0f);
    const float dd = NdotH * NdotH * (a2 - 1) + 1;
    const float D = a2 / (3.14159265f * dd * dd);
    const float k = (roughness + 1) * (roughness + 1) / 8;
    const float NdotV = std::max(glm::dot(N, V), 0.0f), NdotL = std::max(glm::dot(N, L), 0.0f);
    const float G = (NdotV / (NdotV * (1 - k) + k)) * (NdotL / (NdotL * (1 - k) + k));
    const float HdotV = std::clamp(std::max(glm::dot(H, V), 0.0f), 0.0f, 1.0f);
    const glm::vec3 F = F0 + (1.0f - F0) * std::pow(1 - HdotV, 5.0f);
    const glm::vec3 specular = F * D * G / (4 * NdotV * NdotL + 0.0001f);
    const glm::vec3 kD = (1.0f - F) * (1 - metallic);
    return (kD * albedo / 3.14159265f + specular) * NdotL;
}

float Attenuation(float dist, float radius) {
    float a = 1.0f / (dist * dist + 1.0f);
    if (radius > 0) {
        const float f = std::clamp(1 - dist / radius, 0.0f, 1.0f);
        a *= f * f;
    }
    return a;
}

glm::vec3 Shade(const SceneLighting& L, glm::vec3 P, glm::vec3 N, glm::vec3 camera) {
    const glm::vec3 albedo(1.0f);
    const float metallic = 0.0f, roughness = 0.5f;
    const glm::vec3 V = glm::normalize(camera - P);
    glm::vec3 Lo = Brdf(N, V, glm::normalize(L.sunDirection), albedo, metallic, roughness) * L.sunColor * L.sunIntensity;
    for (const PointLight& p : L.pointLights) {
        glm::vec3 l = p.position - P;
        const float dist = glm::length(l);
        Lo += Brdf(N, V, l / dist, albedo, metallic, roughness) * p.color * p.intensity * Attenuation(dist, p.radius);
    }
    for (const SpotLight& s : L.spotLights) {
        glm::vec3 l = s.position - P;
        const float dist = glm::length(l);
        l /= dist;
        const float cosOuter = std::cos(glm::radians(s.outerConeAngle)), cosInner = std::cos(glm::radians(s.innerConeAngle));
        const float x = std::clamp((glm::dot(-l, glm::normalize(s.direction)) - cosOuter) / (cosInner - cosOuter), 0.0f, 1.0f);
        Lo += Brdf(N, V, l, albedo, metallic, roughness) * s.color * s.intensity * Attenuation(dist, s.range) * (x * x * (3 - 2 * x));
    }
    glm::vec4 sh[9], ibl;
    ComputeSkyAmbient(L.sunDirection, 1.0f, 1.0f, sh, ibl);
    const float NoV = std::max(glm::dot(N, V), 0.0f);
    const glm::vec3 F0(0.04f);
    const glm::vec3 Fenv = F0 + (glm::max(glm::vec3(1 - roughness), F0) - F0) * std::pow(1 - NoV, 5.0f);
    const glm::vec3 kDenv = (1.0f - Fenv) * (1 - metallic);
    const glm::vec3 shN = glm::max(glm::vec3(sh[0]) * 0.886227f + glm::vec3(sh[1]) * 1.02333f * N.y, glm::vec3(0.0f));
    const glm::vec3 diffuse = kDenv * shN * albedo;
    const glm::vec3 specular = glm::vec3(ibl) * ibl.w * Fenv * (1 - roughness * roughness); // sky-view stand-in is black
    return diffuse + specular + Lo;
}

// ACES, then the sRGB encoding, as the composite writes it with its defaults (no exposure,
// vignette, grading or dither).
glm::ivec3 Display(glm::vec3 c) {
    glm::ivec3 out;
    for (int i = 0; i < 3; ++i) {
        const float x = c[i];
        float t = std::clamp(x * (2.51f * x + 0.03f) / (x * (2.43f * x + 0.59f) + 0.14f), 0.0f, 1.0f);
        t = t <= 0.0031308f ? 12.92f * t : 1.055f * std::pow(t, 1.0f / 2.4f) - 0.055f;
        out[i] = static_cast<int>(std::lround(t * 255.0f));
    }
    return out;
}

EntityID Spawn(core::World& w, uint32_t mesh, glm::vec3 pos, glm::vec3 scale = glm::vec3(1.0f)) {
    const EntityID e = w.CreateEntity();
    Transform t;
    t.position = pos;
    t.scale = scale;
    w.AddComponent(e, t);
    MeshComponent m;
    m.meshID = mesh;
    w.AddComponent(e, m);
    return e;
}

TEST_F(RendererGpuTest, LitCubeSphereAndPlaneMatchTheCpuShading) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});   // plane
    Spawn(world, 0, {-1.1f, 0.5f, 0.5f});     // cube
    Spawn(world, 2, {1.1f, 0.5f, 0.3f});      // sphere, radius 0.5
    PointLight point;
    point.color = {1.0f, 0.6f, 0.3f};
    point.intensity = 6.0f;
    point.radius = 8.0f;
    const EntityID pl = world.CreateEntity();
    world.AddComponent(pl, point);
    Transform plT;
    plT.position = {0.0f, 1.2f, -1.0f};
    world.AddComponent(pl, plT);
    SpotLight spot;
    spot.position = {0.0f, 4.0f, 0.5f};
    spot.direction = {0.0f, -1.0f, 0.0f};
    spot.color = {0.3f, 0.5f, 1.0f};
    spot.intensity = 20.0f;
    spot.innerConeAngle = 20.0f;
    spot.outerConeAngle = 35.0f;
    spot.range = 20.0f;
    world.AddComponent(world.CreateEntity(), spot);
    DirectionalLight sun;
    sun.direction = {0.4f, 1.0f, -0.3f};
    sun.intensity = 1.5f;
    world.AddComponent(world.CreateEntity(), sun);

    GatherSceneLights(world, *renderer);
    ASSERT_EQ(renderer->pointLights.size(), 1u);
    ASSERT_EQ(renderer->spotLights.size(), 1u);
    SetCamera({0.0f, 2.2f, -3.5f}, {0.0f, 0.4f, 0.4f});
    const std::optional<Image> img = RenderAndCapture(world);
    ASSERT_TRUE(img);

    const glm::mat4 invVP = glm::inverse(renderer->projectionMatrix * renderer->viewMatrix);
    int checked[3] = {0, 0, 0};
    for (int y = 1; y < img->h; y += 3) {
        for (int x = 1; x < img->w; x += 3) {
            const float nx = (x + 0.5f) / img->w * 2 - 1, ny = (y + 0.5f) / img->h * 2 - 1;
            glm::vec4 a = invVP * glm::vec4(nx, ny, 0, 1), b = invVP * glm::vec4(nx, ny, 1, 1);
            const glm::vec3 o = glm::vec3(a) / a.w, d = glm::normalize(glm::vec3(b) / b.w - o);
            Hit plane, cube, sphere, nearest;
            HitPlane(o, d, 4.0f, plane);
            HitBox(o, d, {-1.1f, 0.5f, 0.5f}, 0.5f, cube);
            HitSphere(o, d, {1.1f, 0.5f, 0.3f}, 0.5f, sphere);
            int which = -1;
            for (int k = 0; k < 3; ++k) {
                const Hit& h = k == 0 ? plane : (k == 1 ? cube : sphere);
                if (h.hit && h.t < nearest.t) nearest = h, which = k;
            }
            if (which < 0) {
                EXPECT_EQ(img->At(x, y), glm::ivec4(0, 0, 0, 255)) << "background at " << x << "," << y;
                continue;
            }
            // Stay off silhouettes and edges, where a pixel mixes surfaces.
            bool edge = false;
            for (float ex : {-1.0f, 1.0f})
                for (float ey : {-1.0f, 1.0f}) {
                    const float mx = (x + 0.5f + ex) / img->w * 2 - 1, my = (y + 0.5f + ey) / img->h * 2 - 1;
                    glm::vec4 a2 = invVP * glm::vec4(mx, my, 0, 1), b2 = invVP * glm::vec4(mx, my, 1, 1);
                    const glm::vec3 o2 = glm::vec3(a2) / a2.w, d2 = glm::normalize(glm::vec3(b2) / b2.w - o2);
                    Hit p2, c2, s2, n2;
                    HitPlane(o2, d2, 4.0f, p2);
                    HitBox(o2, d2, {-1.1f, 0.5f, 0.5f}, 0.5f, c2);
                    HitSphere(o2, d2, {1.1f, 0.5f, 0.3f}, 0.5f, s2);
                    int w2 = -1;
                    for (int k = 0; k < 3; ++k) {
                        const Hit& h = k == 0 ? p2 : (k == 1 ? c2 : s2);
                        if (h.hit && h.t < n2.t) n2 = h, w2 = k;
                    }
                    if (w2 != which || glm::dot(n2.n, nearest.n) < 0.9f) edge = true;
                }
            if (edge) continue;
            const glm::vec3 P = o + d * nearest.t;
            const glm::ivec3 want = Display(Shade(*renderer, P, nearest.n, camera));
            const glm::ivec4 got = img->At(x, y);
            const int tolerance = which == 2 ? 10 : 3; // the sphere is a 32 x 16 tessellation
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], tolerance) << "surface " << which << " at " << x << "," << y << " channel " << c;
            ++checked[which];
        }
    }
    EXPECT_GT(checked[0], 10);
    EXPECT_GT(checked[1], 3);
    EXPECT_GT(checked[2], 3);
}

TEST_F(RendererGpuTest, MultiDrawAndPerSlotDrawsGiveTheSameImage) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});
    for (int i = 0; i < 5; ++i) Spawn(world, static_cast<uint32_t>(i % 3 == 1 ? 2 : 0), {-1.6f + 0.8f * i, 0.4f, 0.2f * i}, glm::vec3(0.5f));
    GatherSceneLights(world, *renderer);
    SetCamera({0.0f, 2.0f, -3.5f}, {0.0f, 0.3f, 0.5f});
    renderer->multiDrawEnabled = true;
    const std::optional<Image> multi = RenderAndCapture(world);
    const Renderer::StaticDrawStats multiStats = renderer->GetStaticDrawStats();
    renderer->multiDrawEnabled = false;
    const std::optional<Image> perSlot = RenderAndCapture(world);
    const Renderer::StaticDrawStats perSlotStats = renderer->GetStaticDrawStats();
    ASSERT_TRUE(multi && perSlot);
    EXPECT_EQ(multi->px, perSlot->px);
    // Lavapipe has multi-draw indirect: one call for every slot, against one per used slot
    // (the plane, the cube and the sphere).
    EXPECT_EQ(multiStats.instances, 6u);
    EXPECT_EQ(multiStats.multiDrawCalls, 1u);
    EXPECT_EQ(multiStats.perSlotDrawCalls, 0u);
    EXPECT_EQ(perSlotStats.multiDrawCalls, 0u);
    EXPECT_EQ(perSlotStats.perSlotDrawCalls, 3u);
    // The scene is really there: some pixels are lit.
    int lit = 0;
    for (int y = 0; y < multi->h; ++y)
        for (int x = 0; x < multi->w; ++x) lit += multi->At(x, y).r > 0;
    EXPECT_GT(lit, multi->w * multi->h / 4);
}

// Until real point shadows exist their placeholder reads "unshadowed": a point light that casts
// shadows lights the scene exactly as one that does not.
TEST_F(RendererGpuTest, ShadowCastingPointLightLightsLikeOneWithoutShadows) {
    core::World world;
    Spawn(world, 1, {0, 0, 0}, {8, 1, 8});
    Spawn(world, 0, {0, 0.5f, 0.5f});
    PointLight point;
    point.color = {1.0f, 0.8f, 0.5f};
    point.intensity = 8.0f;
    point.radius = 6.0f;
    const EntityID light = world.CreateEntity();
    world.AddComponent(light, point);
    Transform at;
    at.position = {0.5f, 1.5f, -0.5f};
    world.AddComponent(light, at);
    SetCamera({0.0f, 2.5f, -3.0f}, {0.0f, 0.3f, 0.3f});
    auto render = [&](bool castShadows) {
        world.GetComponent<PointLight>(light)->castShadows = castShadows;
        GatherSceneLights(world, *renderer);
        renderer->sunIntensity = 0.0f;
        return RenderAndCapture(world);
    };
    const std::optional<Image> plain = render(false);
    const std::optional<Image> casting = render(true);
    ASSERT_TRUE(plain && casting);
    EXPECT_EQ(casting->px, plain->px);
    EXPECT_GT(plain->At(plain->w / 2, plain->h * 3 / 4).r, 40) << "the light reaches the ground";
}

TEST_F(RendererGpuTest, MaterialTextureReachesTheShader) {
    ASSERT_GE(renderer->checkerTextureId, 1);
    core::World world;
    const EntityID plane = Spawn(world, 1, {0, 0, 0}, {4, 1, 4});
    MaterialParams mat;
    mat.albedoTexture = static_cast<uint32_t>(renderer->checkerTextureId);
    world.AddComponent(plane, mat);
    SetCamera({0.0f, 2.5f, -0.01f}, {0.0f, 0.0f, 0.0f});
    const std::optional<Image> img = RenderAndCapture(world);
    ASSERT_TRUE(img);
    // The 4 x 4 board of 70 and 235 grey squares: dark and bright squares both show.
    int dark = 255, bright = 0;
    for (int y = img->h / 4; y < img->h * 3 / 4; ++y)
        for (int x = img->w / 4; x < img->w * 3 / 4; ++x) {
            dark = std::min(dark, img->At(x, y).g);
            bright = std::max(bright, img->At(x, y).g);
        }
    EXPECT_GT(bright, 2 * dark + 40);
}

TEST_F(RendererGpuTest, SingleMeshDrawWithAnUnknownTextureUsesWhite) {
    core::World world;
    SetCamera({0.0f, 2.0f, -3.0f}, {0.0f, 0.3f, 0.0f});
    auto drawWith = [&](int32_t texture) {
        return RenderAndCapture(world, 2, [&] {
            renderer->DrawMeshSlot(2, glm::translate(glm::mat4(1.0f), glm::vec3(0, 0.5f, 0)), glm::vec4(0.8f, 0.5f, 0.3f, 1.0f), texture);
        });
    };
    const std::optional<Image> white = drawWith(-1);
    const std::optional<Image> unknown = drawWith(12345);
    const std::optional<Image> checker = drawWith(renderer->checkerTextureId);
    ASSERT_TRUE(white && unknown && checker);
    EXPECT_EQ(white->px, unknown->px);
    EXPECT_NE(white->px, checker->px);
    EXPECT_GT(white->At(white->w / 2, white->h / 2).r, 0);
}

TEST_F(RendererGpuTest, ResizeRebuildsTheTargetsAndFramesGoOn) {
    core::World world;
    Spawn(world, 0, {0, 0.5f, 0});
    SetCamera({0, 1.5f, -3}, {0, 0.5f, 0});
    renderer->Resize(0, 600); // a minimised window keeps everything
    EXPECT_EQ(renderer->GetDisplayWidth(), static_cast<uint32_t>(window.GetPixelWidth()));
    renderer->Resize(renderer->GetDisplayWidth(), renderer->GetDisplayHeight());
    const std::optional<Image> img = RenderAndCapture(world, 3);
    ASSERT_TRUE(img);
    EXPECT_GT(img->At(img->w / 2, img->h / 2).r, 0); // the cube in the middle is lit
}

} // namespace
} // namespace nyra::rhi
