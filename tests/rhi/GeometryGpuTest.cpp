// GPU skinning, its self-test commands, the face point cloud and the spot-light test scene on
// lavapipe in a 160 x 120 window (xvfb-run), validation and synchronisation validation on; any
// validation message fails the suite. One renderer for the suite.
#include "rhi/Renderer.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "RendererRig.h"
#include "SceneReference.h"
#include "TestSupport.h"
#include "core/Console.h"
#include "rhi/LODGroup.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/renderer/geometry/GpuSkinning.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

using namespace reference;

constexpr int kWidth = 160, kHeight = 120;

// Tests share the static rig and log. A null s_Rig is the one sign that nothing can be drawn, and
// SetUp turns it into a skip for each test.
class GeometryGpuTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        core::ConsoleSystem::Get().Reset();
        // The capture exists before the rig opens, because tests later look up messages that are
        // logged during start-up, such as the skinning pipeline coming online.
        s_Log = new test::LogCapture();
        s_Rig = new test::RendererRig();
        if (!s_Rig->Open("NyraEngine geometry test", kWidth, kHeight)) {
            // Only the rig is dropped when opening fails. The log stays, so TearDownTestSuite
            // still checks what the attempt reported.
            delete s_Rig;
            s_Rig = nullptr;
        }
    }
    // The rig goes first and the log last: validation messages raised while the renderer is
    // destroyed must still be captured before the check runs.
    static void TearDownTestSuite() {
        delete s_Rig;
        s_Rig = nullptr;
        if (s_Log) test::ExpectNoValidationErrors(*s_Log);
        delete s_Log;
        s_Log = nullptr;
    }
    // Puts the camera and both matrices back before each test, since the renderer outlives a test
    // and the LOD test moves the view.
    void SetUp() override {
        if (!s_Rig) GTEST_SKIP() << "no display or no Vulkan device";
        r = s_Rig->renderer.get();
        r->groundPlaneEnabled = false;
        r->taaEnabled = false;
        const glm::vec3 eye(0.0f, 0.0f, -0.6f);
        camera = eye;
        r->viewMatrix = glm::lookAtLH(eye, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
        r->projectionMatrix = glm::perspectiveLH_ZO(glm::radians(60.0f), float(kWidth) / float(kHeight), 0.05f, 100.0f);
        // GLM builds clip space with y up while Vulkan's points down, so the y scale is negated to
        // keep the picture upright.
        r->projectionMatrix[1][1] *= -1.0f;
    }
    // Draws one frame of the world with the current matrices and camera. A capture has to be
    // requested while the frame is open and is written to PNG only after EndFrame; with an empty
    // name, success just means that the frame ran.
    bool Frame(core::World& world, const std::string& capture = {}) {
        r->BeginFrame();
        if (!r->IsFrameInProgress()) return false;
        r->DrawScene(world, r->projectionMatrix * r->viewMatrix, camera, kNullEntity);
        if (!capture.empty() && !r->RequestSwapchainCapture(capture)) return false;
        r->EndFrame();
        return capture.empty() || r->CaptureSwapchainToPNG(capture);
    }
    static std::string Run(const std::string& line) { return core::ConsoleSystem::Get().Execute(line); }

    static test::RendererRig* s_Rig;
    static test::LogCapture* s_Log;
    // Borrowed from s_Rig in SetUp and never deleted here; it stays null in a skipped test.
    Renderer* r = nullptr;
    glm::vec3 camera{0.0f};
};
test::RendererRig* GeometryGpuTest::s_Rig = nullptr;
test::LogCapture* GeometryGpuTest::s_Log = nullptr;

// Compares the vertices read back from the GPU with a CPU skinning of the same source mesh, after
// several frames with changing poses.
TEST_F(GeometryGpuTest, SkinnedMeshFollowsItsBonesFrameAfterFrame) {
    ASSERT_TRUE(r->HasGpuSkinning());
    EXPECT_GE(s_Log->IndexOf("GPU skinning pipeline online"), 0);
    // Two bones, weights that do not sum to 1 on half the vertices, and one influence naming a
    // bone past the count.
    MeshData mesh = MeshData::CreateSphere(12, 8, 0.5f);
    // Odd vertices carry 0.5 + 0.5 + 0.25 = 1.25 and even ones 0.5 + 0.25 + 0.25 = 1. Index 2 is
    // out of range for two bones; without its share the totals are 1 and 0.75, so both halves
    // exercise unusual sums.
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        Vertex& v = mesh.vertices[i];
        v.boneIndices[0] = 0, v.boneWeights[0] = 0.5f;
        v.boneIndices[1] = 1, v.boneWeights[1] = i % 2 ? 0.5f : 0.25f;
        v.boneIndices[2] = 2, v.boneWeights[2] = 0.25f;
    }
    const uint32_t slot = r->RegisterSkinnedMesh(mesh, 2);
    ASSERT_NE(slot, 0xFFFFFFFFu);
    core::World world;
    world.CreateEntityWith(Transform{}, MeshComponent{slot});
    const glm::mat4 poses[2][2] = {
        {glm::translate(glm::mat4(1.0f), glm::vec3(1, 0, 0)), glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0, 1, 0))},
        {glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)), glm::translate(glm::mat4(1.0f), glm::vec3(0, -3, 0))}};
    for (const auto& bones : poses) {
        // Frames in flight back to back: each rewrites the vertices the one before still reads.
        for (int warm = 0; warm < 3; ++warm) {
            // The warm-up poses run 0, 1, 0. The second pose is therefore checked right after a
            // frame that used the first one, and stale vertices would show up as a mismatch.
            r->UpdateSkinnedMeshBones(slot, poses[warm % 2], 2);
            ASSERT_TRUE(Frame(world));
        }
        r->UpdateSkinnedMeshBones(slot, bones, 10); // extra matrices are ignored
        ASSERT_TRUE(Frame(world));
        std::vector<Vertex> drawn;
        ASSERT_TRUE(r->ReadMeshVertices(slot, drawn));
        ASSERT_EQ(drawn.size(), mesh.vertices.size());
        for (size_t i = 0; i < drawn.size(); ++i) {
            glm::vec3 p, n;
            // The reference starts from the untouched source mesh, so an error that built up from
            // frame to frame on the GPU could not cancel out.
            SkinVertexReference(mesh.vertices[i], bones, 2, p, n);
            EXPECT_NEAR(drawn[i].position[0], p.x, 1e-4f) << i;
            EXPECT_NEAR(drawn[i].position[1], p.y, 1e-4f) << i;
            EXPECT_NEAR(drawn[i].position[2], p.z, 1e-4f) << i;
            EXPECT_NEAR(drawn[i].normal[1], n.y, 1e-4f) << i;
            // The scene's vertex stage must not skin these vertices again.
            EXPECT_EQ(drawn[i].boneWeights[0] + drawn[i].boneWeights[1] + drawn[i].boneWeights[2], 0.0f) << i;
        }
    }
}

// Builds three reduced levels behind a base mesh, then reads the indirect draw commands to see
// which level received the single instance at each distance.
TEST_F(GeometryGpuTest, LodGroupSwitchesLevelWithDistance) {
    const MeshData sphere = MeshData::CreateSphere(32, 16, 0.5f);
    const uint32_t base = r->AllocateRuntimeMesh(sphere, 0);
    ASSERT_NE(base, 0xFFFFFFFFu);
    const float ratios[3] = {0.5f, 0.25f, 0.1f};
    const float thresholds[4] = {0.5f, 0.2f, 0.05f, 0.0f};
    const LODGroup group = BuildRuntimeLODGroup(*r, base, sphere, ratios, 3, thresholds, 1.0f, {});
    ASSERT_EQ(group.levelCount, 4u);
    // Starts at 1 because level 0 is the base mesh passed in, which the builder does not allocate.
    for (uint32_t i = 1; i < 4; ++i)
        EXPECT_GE(s_Log->IndexOf("BuildRuntimeLODGroup: LOD" + std::to_string(i) + " = runtime mesh "), 0) << i;
    core::World world;
    const EntityID e = world.CreateEntityWith(Transform{}, MeshComponent{base});
    world.AddComponent(e, group);
    const bool cull = r->gpuCullEnabled;
    // Culling is turned off so that the instance counts reflect the level choice alone. The old
    // setting is put back at the end because later tests use the same renderer.
    r->gpuCullEnabled = false;
    // Radius 1 at 60 degrees: the levels change near 1.73, 4.33 and 17.3 m.
    const std::pair<float, uint32_t> cases[] = {{1.5f, 0}, {3.0f, 1}, {10.0f, 2}, {30.0f, 3}};
    for (const auto& [distance, level] : cases) {
        camera = glm::vec3(0.0f, 0.0f, -distance);
        // Frame passes the camera position separately from the matrices, so both have to move
        // together.
        r->viewMatrix = glm::lookAtLH(camera, glm::vec3(0.0f), glm::vec3(0.0f, 1.0f, 0.0f));
        ASSERT_TRUE(Frame(world));
        std::vector<uint8_t> instances, commands;
        ASSERT_TRUE(r->ReadLastStaticDraws(instances, commands));
        for (uint32_t l = 0; l < 4; ++l) {
            DrawIndexedIndirectCommand cmd;
            // The command buffer is indexed by mesh slot, not by LOD level, hence the lookup
            // through meshId. The copy turns raw bytes into a typed command.
            std::memcpy(&cmd, commands.data() + group.levels[l].meshId * sizeof(cmd), sizeof(cmd));
            EXPECT_EQ(cmd.instanceCount, l == level ? 1u : 0u) << "distance " << distance << " level " << l;
        }
    }
    r->gpuCullEnabled = cull;
}

// The expected strings assume a device without a dedicated async queue. The first query also needs
// the switch to be off on entry, and the last command leaves it off again.
TEST_F(GeometryGpuTest, AsyncCommandsReportThePlanAndTheFallback) {
    EXPECT_EQ(Run("r.async"), "r.async: device async queue=no (falls back to graphics), plan batches=3, async batches=1, "
                              "semaphore edges=2");
    EXPECT_EQ(Run("r.async.skinning"), "r.async.skinning = 0 (no dedicated async queue \u2014 will fall back to sync)");
    EXPECT_EQ(Run("r.async.skinning 1"), "r.async.skinning = 1 (no dedicated async queue \u2014 running sync)");
    EXPECT_EQ(Run("r.async.skinning 0"), "r.async.skinning = 0");
}

TEST_F(GeometryGpuTest, SkinTestAndArmCheckPassWithOneTestCube) {
    // The suite's log may already hold registrations from other tests, so only the difference from
    // this count is meaningful.
    const size_t before = s_Log->Count("Skinned mesh registered");
    const std::string pass = "r.async.skintest: dedicated queue=no(fallback to graphics) | gfx=(5.50,-0.50,-0.50) "
                             "async=(5.50,-0.50,-0.50) | async==gfx:yes skinned-correctly:yes -> PASS";
    EXPECT_EQ(Run("r.async.skintest"), pass);
    EXPECT_EQ(Run("r.async.skintest"), pass);
    core::World world;
    const std::string armed = Run("r.async.skinning.arm");
    // A match of rfind at position 0 means that the reply starts with this prefix; the mesh number
    // after it is left open.
    EXPECT_EQ(armed.rfind("r.async.skinning.arm: mesh ", 0), 0u) << armed;
    // No frame has run since arming, so the check must fail here. This shows that the later PASS
    // comes from the frame drawn in between.
    EXPECT_NE(Run("r.async.skinning.check").find("-> FAIL"), std::string::npos);
    ASSERT_TRUE(Frame(world));
    EXPECT_EQ(Run("r.async.skinning.check"),
              "r.async.skinning.check: pos=(5.50,-0.50,-0.50) expected=(5.50,-0.50,-0.50) -> PASS (async-overlap skinning "
              "correct)");
    // One cube serves every self-test.
    EXPECT_EQ(s_Log->Count("Skinned mesh registered") - before, 1u);
    // Switches async skinning off for the tests that follow, one of which expects to read it as 0.
    r->asyncSkinningEnabled = false;
}

TEST_F(GeometryGpuTest, FaceDemoDrawsItsPointsAtTheCentreOnce) {
    const std::string dir = (std::filesystem::temp_directory_path() / "nyra_geometry_gpu").string();
    std::filesystem::create_directories(dir);
    EXPECT_EQ(s_Log->Count("Face point-cloud pipeline created"), 1u);
    core::World world;
    ASSERT_TRUE(Frame(world, dir + "/before.png"));
    EXPECT_EQ(Run("r.face.demo 1"), "r.face.demo = 1");
    ASSERT_TRUE(Frame(world, dir + "/after.png"));
    // Switching off and on again must reuse the first face: the spawn message stays at one and the
    // draw count is 1, not 2.
    Run("r.face.demo 0");
    ASSERT_TRUE(Frame(world));
    Run("r.face.demo 1");
    ASSERT_TRUE(Frame(world));
    EXPECT_EQ(s_Log->Count("r.face.demo \u2014 spawned synthetic face (2000 verts)"), 1u);
    EXPECT_EQ(r->GetPointCloudDrawCount(), 1u);
    const std::optional<Image> before = LoadPng(dir + "/before.png"), after = LoadPng(dir + "/after.png");
    ASSERT_TRUE(before && after);
    int changed = 0, outside = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const glm::ivec4 d = glm::abs(after->At(x, y) - before->At(x, y));
            // Sums the colour differences and ignores alpha; the margin of 30 keeps tiny shading
            // changes from counting.
            const bool differs = d.x + d.y + d.z > 30;
            // Accepts x from 51 to 109 and y from 31 to 89, a square of 59 pixels a side around
            // the middle of the window.
            const bool centre = std::abs(x - kWidth / 2) < 30 && std::abs(y - kHeight / 2) < 30;
            if (differs && centre) ++changed;
            if (differs && !centre) ++outside;
        }
    EXPECT_GT(changed, 200);
    EXPECT_EQ(outside, 0);
}

TEST_F(GeometryGpuTest, SpotLightTestSpawnsOnceAndReplacesTheSceneLights) {
    core::World world;
    SpotLight own;
    own.position = glm::vec3(-9.0f, 2.0f, 0.0f);
    // The middle pass shows that the scene's own light survives while the test is off; the last
    // one shows that switching on again spawns nothing new.
    for (const char* arg : {"1", "0", "1"}) {
        EXPECT_EQ(Run(std::string("r.spotlight.test ") + arg), std::string("r.spotlight.test = ") + arg);
        // Set anew on each pass, because a frame with the test on replaces the contents of this
        // list.
        r->spotLights = {own};
        ASSERT_TRUE(Frame(world));
        ASSERT_EQ(r->spotLights.size(), 1u);
        const bool on = std::string(arg) == "1";
        EXPECT_EQ(r->spotLights[0].position, on ? glm::vec3(3, 7, 3) : own.position) << arg;
        if (on) {
            EXPECT_TRUE(r->spotLights[0].castShadows);
        }
    }
    EXPECT_EQ(s_Log->Count("r.spotlight.test - spawned ground + cube caster"), 1u);
    size_t meshes = 0;
    // The ground and the cube stay in the world after being spawned, and a second spawn would make
    // this four.
    world.Each<Transform, MeshComponent>([&](EntityID, Transform&, MeshComponent&) { ++meshes; });
    EXPECT_EQ(meshes, 2u);
    Run("r.spotlight.test 0");
}

} // namespace
} // namespace nyra::rhi

namespace nyra::rhi {
namespace {

// A renderer of its own whose runtime slot range is nearly used up.
TEST(LodRangeGpu, LevelsPastTheRuntimeRangeAreDroppedWithTheirWarnings) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    test::LogCapture log;
    test::RendererRig rig;
    ASSERT_TRUE(rig.Open("NyraEngine LOD range test", 64, 64));
    Renderer& r = *rig.renderer;
    MeshData tiny;
    tiny.vertices.resize(3);
    tiny.vertices[1].position[0] = 1.0f;
    tiny.vertices[2].position[1] = 1.0f;
    tiny.indices = {0, 1, 2};
    uint32_t last = 0;
    while (last < 566) last = r.AllocateRuntimeMesh(tiny, 0);
    // A failed allocation returns 0xFFFFFFFF, which also ends the loop above; this assertion tells
    // that case from really reaching slot 566.
    ASSERT_EQ(last, 566u);
    const MeshData sphere = MeshData::CreateSphere(16, 8, 0.5f);
    const float ratios[3] = {0.5f, 0.3f, 0.2f};
    const float thresholds[4] = {0.4f, 0.2f, 0.1f, 0.0f};
    // Slots 567 and 568 are still free, so LOD1 and LOD2 fit and LOD3 does not. With the base mesh
    // that makes three levels.
    const LODGroup group = BuildRuntimeLODGroup(r, 1, sphere, ratios, 3, thresholds, 1.0f, {});
    ASSERT_EQ(group.levelCount, 3u);
    EXPECT_EQ(group.levels[1].meshId, 567u);
    EXPECT_FLOAT_EQ(group.levels[1].screenSize, 0.2f);
    EXPECT_EQ(group.levels[2].meshId, 568u);
    // The last surviving level keeps its own threshold of 0.1 and does not take over the 0 of the
    // dropped one.
    EXPECT_FLOAT_EQ(group.levels[2].screenSize, 0.1f);
    EXPECT_EQ(group.levels[3].meshId, 0u);
    EXPECT_EQ(log.Count("AllocateRuntimeMesh: runtime mesh range exhausted (560 slots used)"), 1u);
    EXPECT_EQ(log.Count("BuildRuntimeLODGroup: LOD3 (ratio 0.20, "), 1u);
    EXPECT_GE(log.IndexOf("failed to allocate, dropped"), 0);
    test::ExpectNoValidationErrors(log);
}

} // namespace
} // namespace nyra::rhi
