// The mesh-shader path on lavapipe in a 160 x 120 window (xvfb-run), validation on: the cube
// demo, the visibility buffer, its resolve against the static draws, and static entities
// through the meshlet path. Any validation message fails the suite. One renderer for the suite.
#include "rhi/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "TestSupport.h"
#include "core/CommandLine.h"
#include "core/Console.h"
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
