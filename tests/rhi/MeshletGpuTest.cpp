// The mesh-shader path on lavapipe in a 160 x 120 window (xvfb-run), validation on: the cube
// demo, the visibility buffer, its resolve against the static draws, static entities through
// the meshlet path, and the resolve's material stage (parallax, detail maps, triplanar boxes,
// layers, cloud shadows) against the formulas. Any validation message fails the suite. One
// renderer for the suite.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/type_precision.hpp>
#include <glm/vector_relational.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/CommandLine.h"
#include "core/Console.h"
#include "rhi/private/renderer/sky/SkyModel.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

constexpr int kWidth = 160, kHeight = 120;

class MeshletGpuTest : public test::RendererSuiteTest<MeshletGpuTest> {
protected:
    static void SetUpTestSuite() {
        core::ConsoleSystem::Get().Reset();
        OpenSuite("NyraEngine meshlet test", kWidth, kHeight);
    }
    void SetUp() override {
        RendererSuiteTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        r = s_Renderer;
        r->groundPlaneEnabled = false;
        r->taaEnabled = false;
        r->sunCastsShadows = false;
        r->meshletDemoEnabled = r->meshletStatic = r->meshShaderDemoEnabled = r->meshletColorize = false;
        LookAt(glm::vec3(5.0f, 7.0f, -9.0f), glm::vec3(5.0f, 1.0f, 0.0f));
    }
    void LookAt(glm::vec3 eye, glm::vec3 target) {
        camera = eye;
        r->viewMatrix = glm::lookAtLH(eye, target, glm::vec3(0.0f, 1.0f, 0.0f));
        r->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.1f, 100.0f);
        r->projectionMatrix[1][1] *= -1.0f;
    }
    // Two frames (both frame slots see the same state), then the HDR target.
    std::vector<float> Draw(core::World& world) {
        for (int i = 0; i < 2; ++i) {
            r->BeginFrame();
            EXPECT_TRUE(r->IsFrameInProgress());
            r->DrawScene(world, r->projectionMatrix * r->viewMatrix, camera, kNullEntity);
            r->EndFrame();
        }
        std::vector<float> hdr;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(r->ReadPostImage(Renderer::PostImage::Hdr, hdr, w, h));
        return hdr;
    }
    static glm::vec3 Pixel(const std::vector<float>& hdr, int x, int y) {
        const size_t i = (static_cast<size_t>(y) * kWidth + x) * 4;
        return {hdr[i], hdr[i + 1], hdr[i + 2]};
    }
    // Pixels whose colours differ by more than `tolerance` in any channel.
    static int Differing(const std::vector<float>& a, const std::vector<float>& b, float tolerance) {
        int n = 0;
        for (size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4)
            for (size_t c = 0; c < 3; ++c)
                if (std::fabs(a[i + c] - b[i + c]) > tolerance) {
                    ++n;
                    break;
                }
        return n;
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

    Renderer* r = nullptr;
    glm::vec3 camera{0.0f};
};

TEST_F(MeshletGpuTest, PipelinesCommandsAndMeshletSetsExist) {
    ASSERT_TRUE(r->HasMeshShaderCubeDemo());
    EXPECT_TRUE(r->HasMeshletVisibilityPipeline());
    EXPECT_TRUE(r->HasMeshletResolvePipeline());
    EXPECT_EQ(r->GetMeshletCount(0), 6u);
    EXPECT_TRUE(r->HasMeshletDescriptorSet(0));
    EXPECT_TRUE(r->HasMeshletDescriptorSet(2));
    EXPECT_EQ(Run("r.meshlet_demo"), "r.meshlet_demo = 0");
    EXPECT_EQ(Run("r.meshlet.colorize yes"), "r.meshlet.colorize = 1");
    EXPECT_EQ(Run("r.meshlet.colorize 0"), "r.meshlet.colorize = 0");
    EXPECT_EQ(Run("r.pom -2"), "r.pom = 0.000000");
    // A static upload after start-up gets its meshlet set at once; a dynamic one gets none.
    const uint32_t staticSlot = r->AllocateRuntimeMesh(MeshData::CreateSphere(16, 8, 0.5f), 0);
    const uint32_t dynamicSlot = r->AllocateRuntimeMesh(MeshData::CreateSphere(16, 8, 0.5f), 1);
    ASSERT_NE(staticSlot, 0xFFFFFFFFu);
    EXPECT_GT(r->GetMeshletCount(staticSlot), 0u);
    EXPECT_TRUE(r->HasMeshletDescriptorSet(staticSlot));
    EXPECT_EQ(r->GetMeshletCount(dynamicSlot), 0u);
    EXPECT_FALSE(r->HasMeshletDescriptorSet(dynamicSlot));
}

TEST_F(MeshletGpuTest, CubeDemoDrawsTheLitCubeAtItsPlace) {
    core::World world;
    LookAt(glm::vec3(3.0f, 1.0f, -3.0f), glm::vec3(3.0f, 1.0f, 0.0f));
    const std::vector<float> off = Draw(world);
    EXPECT_EQ(Run("r.meshshader_demo 1"), "r.meshshader_demo = 1");
    const std::vector<float> on = Draw(world);
    // The face towards the camera has the normal (0, 0, -1): no light, a quarter of the colour.
    const glm::vec3 centre = Pixel(on, kWidth / 2, kHeight / 2);
    EXPECT_NEAR(centre.r, 0.85f * 0.25f, 0.01f);
    EXPECT_NEAR(centre.g, 0.55f * 0.25f, 0.01f);
    EXPECT_NEAR(centre.b, 0.95f * 0.25f, 0.01f);
    EXPECT_GT(glm::length(Pixel(off, kWidth / 2, kHeight / 2) - centre), 0.02f);
    // A corner of the frame is outside the cube.
    EXPECT_LT(glm::length(Pixel(off, 2, 2) - Pixel(on, 2, 2)), 1e-4f);
}

TEST_F(MeshletGpuTest, VisibilityBufferHoldsValidIdsAndZeroWhereEmpty) {
    core::World world;
    r->meshletDemoEnabled = true;
    Draw(world);
    std::vector<uint32_t> ids;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(r->ReadVisibilityBuffer(ids, w, h));
    ASSERT_EQ(w, static_cast<uint32_t>(kWidth));
    EXPECT_EQ(r->GetMeshletInstanceCount(), 9u);
    const uint32_t meshOf[9] = {0, 2, 0, 2, 0, 2, 0, 2, 0};
    int empty = 0, covered = 0;
    std::set<uint32_t> instancesSeen;
    for (uint32_t value : ids) {
        VisibilityHit hit;
        if (!DecodeVisibilityId(value, hit)) {
            ++empty;
            continue;
        }
        ++covered;
        ASSERT_LT(hit.instance, 9u);
        instancesSeen.insert(hit.instance);
        const MeshletSet* set = r->GetMeshletSet(meshOf[hit.instance]);
        ASSERT_LT(hit.meshlet, set->meshlets.size());
        ASSERT_LT(hit.triangle, set->meshlets[hit.meshlet].triangleCount);
    }
    EXPECT_GT(empty, 0);
    EXPECT_GT(covered, kWidth * kHeight / 20);
    EXPECT_EQ(instancesSeen.size(), 9u);
}

// The resolve's texture lookups take their gradients from the pixel's own triangle: at a
// silhouette the quad's other pixels hold the background, and gradients from them made the
// sample NaN (a black rim round every object).
TEST_F(MeshletGpuTest, EverySilhouettePixelResolvesToAFiniteLitColour) {
    core::World world;
    r->meshletDemoEnabled = true;
    const std::vector<float> hdr = Draw(world);
    std::vector<uint32_t> ids;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(r->ReadVisibilityBuffer(ids, w, h));
    ASSERT_EQ(hdr.size(), ids.size() * 4);
    int covered = 0, edges = 0, bad = 0;
    for (int y = 1; y + 1 < kHeight; ++y) {
        for (int x = 1; x + 1 < kWidth; ++x) {
            auto id = [&](int px, int py) { return ids[static_cast<size_t>(py) * kWidth + px]; };
            if (id(x, y) == 0) continue;
            ++covered;
            const bool edge = id(x - 1, y) == 0 || id(x + 1, y) == 0 || id(x, y - 1) == 0 || id(x, y + 1) == 0;
            edges += edge;
            const glm::vec3 c = Pixel(hdr, x, y);
            const bool finite = std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b);
            if (!finite || c.r + c.g + c.b < 0.05f) {
                ++bad;
                if (bad <= 5) ADD_FAILURE() << "pixel " << x << "," << y << (edge ? " (edge)" : "") << " is " << c.r << " " << c.g << " " << c.b;
            }
        }
    }
    EXPECT_GT(covered, kWidth * kHeight / 20);
    EXPECT_GT(edges, 100);
    EXPECT_EQ(bad, 0) << "of " << covered << " covered pixels, " << edges << " on a silhouette";
}

TEST_F(MeshletGpuTest, ResolveOfTheDemoGridMatchesTheStaticDraws) {
    core::World empty;
    r->meshletDemoEnabled = true;
    const std::vector<float> resolved = Draw(empty);
    r->meshletDemoEnabled = false;
    core::World world;
    for (const GPUMeshletInstance& inst : MeshletDemoGrid(0)) {
        Transform t;
        t.position = glm::vec3(inst.model[3]);
        MaterialParams m;
        m.baseColor = inst.baseColor;
        world.CreateEntityWith(t, MeshComponent{inst.meshID}, m);
    }
    const std::vector<float> drawn = Draw(world);
    const std::vector<float> nothing = Draw(empty);
    // The grid covers a good part of the frame, and both paths shade it alike (silhouette
    // pixels may differ by the rasteriser's coverage rule).
    EXPECT_GT(Differing(drawn, nothing, 0.02f), kWidth * kHeight / 20);
    EXPECT_LT(Differing(resolved, drawn, 0.02f), kWidth * kHeight / 100);
}

TEST_F(MeshletGpuTest, StaticEntitiesGoThroughTheMeshletPathOnce) {
    core::World world;
    // A skinned entity: it stays with the static draws.
    Transform skinnedAt;
    skinnedAt.position = glm::vec3(4.0f, 3.0f, 1.0f);
    SkinnedPoseComponent pose{};
    pose.boneCount = 1;
    world.CreateEntityWith(skinnedAt, MeshComponent{0}, pose);
    std::vector<EntityID> entities;
    for (int i = 0; i < 70; ++i) {
        Transform t;
        t.position = glm::vec3(static_cast<float>(i % 10), 0.5f + static_cast<float>(i / 10) * 0.3f, static_cast<float>(i / 10));
        t.scale = glm::vec3(0.6f);
        entities.push_back(world.CreateEntityWith(t, MeshComponent{i % 3 == 0 ? 2u : 0u}));
    }
    LookAt(glm::vec3(4.5f, 6.0f, -7.0f), glm::vec3(4.5f, 1.0f, 3.0f));
    const std::vector<float> off = Draw(world);
    const uint32_t allStatic = r->GetStaticDrawStats().instances;
    r->meshletDemoEnabled = true;
    EXPECT_EQ(Run("r.meshlet.static 1"), "r.meshlet.static = 1");
    const std::vector<float> on = Draw(world);
    EXPECT_EQ(r->GetMeshletInstanceCount(), 64u);
    // Never drawn twice: the static draws keep only what the meshlet path left.
    EXPECT_EQ(r->GetStaticDrawStats().instances, allStatic - 64u);
    int flagged = 0;
    for (EntityID e : entities) flagged += r->IsMeshletDrawn(e) ? 1 : 0;
    EXPECT_EQ(flagged, 64);
    EXPECT_TRUE(r->IsMeshletDrawn(entities[63]));
    EXPECT_FALSE(r->IsMeshletDrawn(entities[64]));
    EXPECT_LT(Differing(on, off, 0.02f), kWidth * kHeight / 100);
    // With room to spare the skinned entity is still left to the static draws.
    core::World few;
    const EntityID plain = few.CreateEntityWith(Transform{}, MeshComponent{0});
    const EntityID posed = few.CreateEntityWith(Transform{}, MeshComponent{0}, pose);
    Draw(few);
    EXPECT_TRUE(r->IsMeshletDrawn(plain));
    EXPECT_FALSE(r->IsMeshletDrawn(posed));
    EXPECT_EQ(r->GetMeshletInstanceCount(), 1u);
    r->meshletStatic = false;
}

TEST_F(MeshletGpuTest, VisibilityBufferFollowsTheRenderSize) {
    core::World world;
    r->meshletDemoEnabled = true;
    Run("r.renderScale 0.5");
    EXPECT_GE(s_Log->IndexOf("Visibility buffer ready (80x60 R32_UINT, 18 KB)"), 0);
    Draw(world);
    std::vector<uint32_t> ids;
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(r->ReadVisibilityBuffer(ids, w, h));
    EXPECT_EQ(w, 80u);
    EXPECT_EQ(h, 60u);
    EXPECT_NE(std::count_if(ids.begin(), ids.end(), [](uint32_t v) { return v != 0; }), 0);
    Run("r.renderScale 1");
    EXPECT_GE(s_Log->IndexOf("Visibility buffer ready (160x120 R32_UINT, 75 KB)"), 0);
}

// ---- The resolve's material stage ----------------------------------------------------------
// Each fixture is drawn by the meshlet path alone (r.meshlet.static) in the albedo view, so an
// HDR pixel is the material's albedo; expected values come from the textures' linear filter
// and the world point under the pixel.

// Texture u of a linearly filtered, repeating texture of `size` texels along u whose texel i
// holds i / (size - 1): the value it gives back at coordinate u inside (0.5, size - 0.5) texels.
float RampAt(float u, int size) { return (u * float(size) - 0.5f) / float(size - 1); }

class MeshletMaterialGpuTest : public MeshletGpuTest {
protected:
    void SetUp() override {
        MeshletGpuTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        r->meshletDemoEnabled = true;
        r->meshletStatic = true;
        r->viewMode = 1;
    }
    void TearDown() override {
        if (r) {
            r->viewMode = 0;
            r->meshletStatic = false;
            r->pomSelfShadow = false;
            r->cloudCoverage = 0.0f;
            r->sunDirection = SceneLighting{}.sunDirection;
            for (uint32_t id : textures) r->DestroyGPUTexture(id);
        }
        MeshletGpuTest::TearDown();
    }
    // An RGBA8 UNORM texture, linearly filtered, repeating, without mips.
    uint32_t Texture(uint32_t w, uint32_t h, const std::function<glm::u8vec4(uint32_t, uint32_t)>& texel) {
        std::vector<uint8_t> pixels(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) std::memcpy(&pixels[(size_t(y) * w + x) * 4], &texel(x, y)[0], 4);
        TextureDesc desc;
        desc.width = w;
        desc.height = h;
        desc.format = RHIFormat::RGBA8_UNORM;
        desc.pixels = pixels.data();
        desc.filter = 1;
        const uint32_t id = r->CreateGPUTexture(desc);
        EXPECT_NE(id, 0xFFFFFFFFu);
        textures.push_back(id);
        return id;
    }
    uint32_t Flat(glm::u8vec4 value) {
        return Texture(4, 4, [value](uint32_t, uint32_t) { return value; });
    }
    // Red grows with u and green with v, i / 63 in texel i.
    uint32_t Ramps() {
        return Texture(64, 64, [](uint32_t x, uint32_t y) { return glm::u8vec4(x * 255 / 63, y * 255 / 63, 0, 255); });
    }
    // The world point under the centre of pixel (x, y) on the plane y = 0; NaN where the
    // pixel's ray does not meet it in front of the camera.
    glm::vec3 FloorAt(int x, int y) const {
        const glm::mat4 inv = glm::inverse(r->projectionMatrix * r->viewMatrix);
        const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight) * 2.0f - 1.0f;
        const glm::vec4 a = inv * glm::vec4(ndc, 0.0f, 1.0f), b = inv * glm::vec4(ndc, 1.0f, 1.0f);
        const glm::vec3 o = glm::vec3(a) / a.w, d = glm::vec3(b) / b.w - o;
        const float t = -o.y / d.y;
        return t > 0.0f ? o + d * t : glm::vec3(std::nanf(""));
    }
    // An 8 x 8 m plane at the origin (u along +x, v along +z) wearing `material`.
    static void Floor(core::World& world, const MaterialParams& material, float size = 8.0f) {
        Transform t;
        t.scale = glm::vec3(size, 1.0f, size);
        world.CreateEntityWith(t, MeshComponent{1}, material);
    }
    std::vector<uint32_t> textures;
};

TEST_F(MeshletMaterialGpuTest, AHeightMapShiftsTheTexelsAlongTheView) {
    // A height of a quarter everywhere: the view ray meets it three quarters of the depth scale
    // below the top, so each pixel shows the texel (1 - h) x scale x (V.u, V.v) / V.n nearer.
    const float height = 64.0f / 255.0f, scale = 0.1f;
    MaterialParams m;
    m.albedoTexture = Ramps();
    m.heightTexture = Flat({64, 64, 64, 255});
    m.heightScale = scale;
    core::World world;
    Floor(world, m);
    LookAt(glm::vec3(-3.0f, 3.0f, -4.0f), glm::vec3(0.0f));
    const std::vector<float> hdr = Draw(world);
    int checked = 0, shifted = 0;
    for (int y = 10; y < kHeight; y += 10)
        for (int x = 10; x < kWidth; x += 10) {
            const glm::vec3 p = FloorAt(x, y);
            if (!(std::fabs(p.x) < 3.5f && std::fabs(p.z) < 3.5f)) continue;
            const glm::vec3 v = glm::normalize(camera - p);
            const glm::vec2 uv(p.x / 8.0f + 0.5f, p.z / 8.0f + 0.5f);
            const glm::vec2 seen = uv - (1.0f - height) * scale * glm::vec2(v.x, v.z) / v.y;
            // Away from the texture's seam, where the repeat blends its last and first texels.
            if (glm::any(glm::lessThan(seen, glm::vec2(1.0f / 64.0f))) || glm::any(glm::greaterThan(seen, glm::vec2(63.0f / 64.0f))))
                continue;
            const glm::vec3 got = Pixel(hdr, x, y);
            EXPECT_NEAR(got.r, RampAt(seen.x, 64), 0.01f) << x << "," << y;
            EXPECT_NEAR(got.g, RampAt(seen.y, 64), 0.01f) << x << "," << y;
            shifted += std::fabs(RampAt(seen.x, 64) - RampAt(uv.x, 64)) > 0.03f;
            ++checked;
        }
    EXPECT_GT(checked, 20);
    EXPECT_GT(shifted, checked / 2) << "the view is oblique enough to shift";
}

TEST_F(MeshletMaterialGpuTest, DetailMapsChangeTheTexelsUntilTheyFade) {
    // A quarter-grey detail albedo halves a white albedo (twice the map); a tilted detail
    // normal bends the normal toward +u. Both fade out between 4 and 7 m from the camera.
    MaterialParams m;
    m.detailAlbedoTexture = Flat({64, 64, 64, 255});
    m.detailNormalTexture = Flat({204, 128, 230, 255});
    m.detailTiling = 3.0f;
    m.detailFadeStart = 4.0f;
    m.detailFadeEnd = 7.0f;
    core::World world;
    Floor(world, m, 30.0f);
    LookAt(glm::vec3(0.0f, 2.0f, -6.0f), glm::vec3(0.0f, 0.0f, 2.0f));
    const std::vector<float> albedo = Draw(world);
    r->viewMode = 2;
    const std::vector<float> normals = Draw(world);
    const glm::vec3 bent = glm::normalize(glm::vec3(204.0f, 128.0f, 230.0f) / 255.0f * 2.0f - 1.0f); // (u, v, n)
    int near = 0, far = 0;
    for (int y = 5; y < kHeight; y += 8)
        for (int x = 5; x < kWidth; x += 10) {
            const glm::vec3 p = FloorAt(x, y);
            const float d = glm::length(camera - p);
            if (!(std::fabs(p.x) < 14.0f && std::fabs(p.z) < 14.0f)) continue;
            const float t = std::clamp((d - 4.0f) / 3.0f, 0.0f, 1.0f);
            const float fade = 1.0f - t * t * (3.0f - 2.0f * t);
            const float expected = 1.0f + (2.0f * 64.0f / 255.0f - 1.0f) * fade;
            EXPECT_NEAR(Pixel(albedo, x, y).g, expected, 0.01f) << x << "," << y << " at " << d << " m";
            // The UV frame of the floor: u along +x, v along +z, the normal +y.
            const glm::vec3 n = glm::normalize(glm::mix(glm::vec3(0, 1, 0), glm::vec3(bent.x, bent.z, bent.y), fade));
            const glm::vec3 shown = Pixel(normals, x, y);
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(shown[c], n[c] * 0.5f + 0.5f, 0.01f) << x << "," << y << " channel " << c;
            near += d < 4.0f;
            far += d > 7.0f;
        }
    EXPECT_GT(near, 5);
    EXPECT_GT(far, 5);
}

TEST_F(MeshletMaterialGpuTest, TriplanarProjectionMapsEachBoxFaceByItsWorldAxes) {
    // A unit box spanning 2..3 m on every axis, seen from a corner: its -x face takes (z, y),
    // its top (x, z) and its -z face (x, y), each times the triplanar scale.
    const float scale = 0.3f;
    MaterialParams m;
    m.albedoTexture = Ramps();
    m.triplanarScale = scale;
    m.triplanarSharpness = 4.0f;
    core::World world;
    Transform t;
    t.position = glm::vec3(2.5f);
    world.CreateEntityWith(t, MeshComponent{0}, m);
    LookAt(glm::vec3(0.2f, 4.6f, 0.4f), glm::vec3(2.5f));
    const std::vector<float> hdr = Draw(world);
    const glm::mat4 inv = glm::inverse(r->projectionMatrix * r->viewMatrix);
    int faces[3] = {0, 0, 0};
    for (int y = 2; y < kHeight; y += 4)
        for (int x = 2; x < kWidth; x += 4) {
            const glm::vec2 ndc = (glm::vec2(x, y) + 0.5f) / glm::vec2(kWidth, kHeight) * 2.0f - 1.0f;
            const glm::vec4 a = inv * glm::vec4(ndc, 0.0f, 1.0f), b = inv * glm::vec4(ndc, 1.0f, 1.0f);
            const glm::vec3 o = glm::vec3(a) / a.w, d = glm::normalize(glm::vec3(b) / b.w - o);
            // The nearest of the three faces the camera sees that the ray enters inside.
            float best = 1e30f;
            int axis = -1;
            glm::vec3 hit(0.0f);
            for (int k = 0; k < 3; ++k) {
                const float plane = k == 1 ? 3.0f : 2.0f;
                const float s = (plane - o[k]) / d[k];
                const glm::vec3 q = o + d * s;
                bool inside = s > 0.0f;
                for (int j = 0; j < 3; ++j)
                    if (j != k) inside &= q[j] > 2.05f && q[j] < 2.95f;
                if (inside && s < best) best = s, axis = k, hit = q;
            }
            if (axis < 0) continue;
            const glm::vec2 uv = axis == 0 ? glm::vec2(hit.z, hit.y) : axis == 1 ? glm::vec2(hit.x, hit.z) : glm::vec2(hit.x, hit.y);
            const glm::vec3 got = Pixel(hdr, x, y);
            EXPECT_NEAR(got.r, RampAt(uv.x * scale, 64), 0.01f) << "axis " << axis << " at " << x << "," << y;
            EXPECT_NEAR(got.g, RampAt(uv.y * scale, 64), 0.01f) << "axis " << axis << " at " << x << "," << y;
            ++faces[axis];
        }
    for (int k = 0; k < 3; ++k) EXPECT_GT(faces[k], 10) << "face " << k;
}

TEST_F(MeshletMaterialGpuTest, ALayerBlendsOverTheAlbedoByItsBlendAndAlpha) {
    const glm::vec3 base(200.0f / 255.0f, 40.0f / 255.0f, 40.0f / 255.0f), top(40.0f / 255.0f, 60.0f / 255.0f, 220.0f / 255.0f);
    const uint32_t baseTexture = Flat({200, 40, 40, 255});
    struct Case {
        float blend;
        uint8_t alpha;
        float expected; // the share of the layer
    };
    for (const Case& c : {Case{0.0f, 255, 0.0f}, Case{0.5f, 255, 0.5f}, Case{1.0f, 255, 1.0f}, Case{1.0f, 128, 128.0f / 255.0f}}) {
        MaterialParams m;
        m.albedoTexture = baseTexture;
        m.layerTexture = Flat({40, 60, 220, c.alpha});
        m.layerBlend = c.blend;
        core::World world;
        Floor(world, m);
        LookAt(glm::vec3(0.0f, 4.0f, -3.0f), glm::vec3(0.0f));
        const glm::vec3 got = Pixel(Draw(world), kWidth / 2, kHeight / 2);
        const glm::vec3 want = glm::mix(base, top, c.expected);
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(got[ch], want[ch], 0.01f) << "blend " << c.blend << " alpha " << int(c.alpha);
    }
}

TEST_F(MeshletMaterialGpuTest, TheCloudLayerShadowsTheSunlitFloor) {
    // Lit floor: the sun's share is the frame with the sun minus the frame without it; under
    // clouds that share is scaled by the layer's transmittance above each point.
    r->viewMode = 0;
    r->sunDirection = glm::vec3(0.35f, 1.0f, 0.2f);
    const glm::vec3 sunColour = r->sunColor;
    MaterialParams m;
    m.roughness = 1.0f;
    core::World world;
    Floor(world, m, 200.0f);
    LookAt(glm::vec3(0.0f, 8.0f, -12.0f), glm::vec3(0.0f, 0.0f, 14.0f));
    const float coverage = 0.7f;
    const std::vector<float> clear = Draw(world);
    r->cloudCoverage = coverage;
    const std::vector<float> cloudy = Draw(world);
    r->sunColor = glm::vec3(0.0f);
    const std::vector<float> unlit = Draw(world);
    r->sunColor = sunColour;
    const glm::vec3 sun = glm::normalize(r->sunDirection);
    int checked = 0, shaded = 0;
    for (int y = kHeight / 2 + 4; y < kHeight; y += 6)
        for (int x = 4; x < kWidth; x += 8) {
            const float sunShare = Pixel(clear, x, y).g - Pixel(unlit, x, y).g;
            if (sunShare < 0.05f) continue;
            const float transmittance = sky::CloudShadow(FloorAt(x, y), sun, coverage);
            EXPECT_NEAR((Pixel(cloudy, x, y).g - Pixel(unlit, x, y).g) / sunShare, transmittance, 0.03f) << x << "," << y;
            shaded += transmittance < 0.7f;
            ++checked;
        }
    EXPECT_GT(checked, 30);
    EXPECT_GT(shaded, 5) << "some of the floor lies under a cloud";
}

// A second renderer with the mesh-shader capabilities cleared, as on macOS.
class MeshletAppleCapsGpuTest : public test::RendererSuiteTest<MeshletAppleCapsGpuTest> {
protected:
    static void SetUpTestSuite() {
        core::ConsoleSystem::Get().Reset();
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine", "--apple-caps"});
        OpenSuite("NyraEngine meshlet apple-caps test", kWidth, kHeight);
        core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"});
    }
};

TEST_F(MeshletAppleCapsGpuTest, NothingOfTheMeshShaderPathExists) {
    EXPECT_GE(s_Log->IndexOf("Mesh shader pipeline skipped (VK_EXT_mesh_shader unavailable)"), 0);
    EXPECT_FALSE(s_Renderer->HasMeshShaderCubeDemo());
    EXPECT_FALSE(s_Renderer->HasMeshletVisibilityPipeline());
    EXPECT_FALSE(s_Renderer->HasMeshletResolvePipeline());
    EXPECT_EQ(s_Renderer->GetMeshletCount(0), 6u); // the CPU meshlets and buffers are still built
    EXPECT_FALSE(s_Renderer->HasMeshletDescriptorSet(0));
    for (const char* name : {"r.meshshader_demo", "r.meshlet_demo", "r.meshlet.colorize", "r.pom", "r.pom.shadow", "r.meshlet.static"})
        EXPECT_FALSE(core::ConsoleSystem::Get().HasCommand(name)) << name;
}

} // namespace
} // namespace nyra::rhi
