// The runtime feeding one real renderer (lavapipe, validation on, a 64 x 64 window under
// xvfb-run) with the sample project's rig: CPU-skinned slots re-uploaded every frame while
// frames are drawn, and an entity whose anim graph is missing shown by the mesh-asset importer
// as a static mesh. Any validation error fails the suite.
#include "anim/AnimatedMeshRuntime.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <glm/common.hpp>

#include <gtest/gtest.h>

#include "AnimFixtures.h"
#include "RendererRig.h"
#include "TestSupport.h"
#include "asset/MeshAssetSystem.h"
#include "core/PlatformWindow.h"
#include "rhi/Renderer.h"
#include "world/Components.h"
#include "world/World.h"

using namespace nyra;

namespace {

class AnimatedMeshGpu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        s_Log = new test::LogCapture();
        s_Rig = new test::RendererRig();
        s_Window = &s_Rig->window;
        if (!s_Rig->Open("NyraEngine animated mesh test", 64, 64)) return;
        s_Renderer = s_Rig->renderer.get();
    }
    static void TearDownTestSuite() {
        s_Renderer = nullptr;
        s_Window = nullptr;
        delete s_Rig;
        s_Rig = nullptr;
        if (s_Log) test::ExpectNoValidationErrors(*s_Log);
        delete s_Log;
        s_Log = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        ASSERT_NE(s_Renderer, nullptr) << "no renderer on lavapipe";
        folder = std::make_unique<test::WorkingFolder>(NYRA_SOURCE_ROOT);
    }
    void TearDown() override { folder.reset(); }

    EntityID Spawn(core::World& world, const std::string& animGraph, glm::vec3 position) {
        const EntityID id = world.CreateEntity();
        Transform t;
        t.position = position;
        world.AddComponent(id, t);
        MeshAsset mesh;
        SetFixedText(mesh.path, "samples/Sample/Models/Rig.gltf");
        world.AddComponent(id, mesh);
        AnimGraph anim;
        SetFixedText(anim.path, animGraph);
        world.AddComponent(id, anim);
        return id;
    }

    // The centre of the box of a slot's vertices as the frames drew them (GPU-skinned slots
    // are rewritten in the vertex mega-buffer, not on the CPU).
    static glm::vec3 Centre(uint32_t slot) {
        std::vector<rhi::Vertex> vertices;
        EXPECT_TRUE(s_Renderer->ReadMeshVertices(slot, vertices)) << slot;
        if (vertices.empty()) return glm::vec3(1e9f);
        glm::vec3 lo(1e30f), hi(-1e30f);
        for (const rhi::Vertex& v : vertices) {
            const glm::vec3 p(v.position[0], v.position[1], v.position[2]);
            lo = glm::min(lo, p);
            hi = glm::max(hi, p);
        }
        return 0.5f * (lo + hi);
    }

    std::unique_ptr<test::WorkingFolder> folder;
    static inline test::LogCapture* s_Log = nullptr;
    static inline test::RendererRig* s_Rig = nullptr;
    static inline core::PlatformWindow* s_Window = nullptr;
    static inline rhi::Renderer* s_Renderer = nullptr;
};

} // namespace

TEST_F(AnimatedMeshGpu, SkinnedRigsAreDrawnAndAMissingAnimGraphFallsBackToTheImporter) {
    rhi::Renderer& renderer = *s_Renderer;
    core::World world;
    const EntityID idle = Spawn(world, "samples/Sample/Models/Rig.nyraanimgraph", {-1, 0, 3});
    const EntityID bent = Spawn(world, "samples/Sample/Models/RigBent.nyraanimgraph", {1, 0, 3});
    const EntityID missing = Spawn(world, "samples/Sample/Models/NoSuch.nyraanimgraph", {0, 0, 4});
    rhi::AnimatedMeshRuntime runtime;
    test::LogCapture log;
    const glm::mat4 viewProjection = glm::perspective(glm::radians(60.0f), 1.0f, 0.1f, 100.0f);
    for (int frame = 0; frame < 4; ++frame) {
        asset::MeshAssetSystem::Update(world, renderer);
        runtime.Update(world, renderer, 0.0f);
        renderer.BeginFrame();
        renderer.DrawScene(world, viewProjection, glm::vec3(0.0f), kNullEntity);
        renderer.EndFrame();
    }

    EXPECT_EQ(log.Count("[Rendering] Anim Graph samples/Sample/Models/NoSuch.nyraanimgraph: not found"), 1u);
    EXPECT_TRUE(world.GetComponent<AnimGraph>(missing)->failed);
    EXPECT_EQ(log.Count("[Rendering] MeshAsset: imported 'samples/Sample/Models/Rig.gltf'"), 1u);
    ASSERT_TRUE(world.HasComponent<MeshComponent>(missing));
    const uint32_t idleSlot = world.GetComponent<MeshComponent>(idle)->meshID;
    const uint32_t bentSlot = world.GetComponent<MeshComponent>(bent)->meshID;
    const uint32_t staticSlot = world.GetComponent<MeshComponent>(missing)->meshID;
    EXPECT_GE(idleSlot, 9u);
    EXPECT_NE(idleSlot, bentSlot);
    EXPECT_NE(staticSlot, idleSlot);
    EXPECT_NE(staticSlot, bentSlot);
    EXPECT_EQ(runtime.GetStateName(idle), "Idle");
    EXPECT_EQ(runtime.GetStateName(bent), "Bent");
    EXPECT_EQ(runtime.GetStateName(missing), "");
    EXPECT_EQ(log.Count("UpdateRuntimeMesh: meshID"), 0u);
    // Both rigs are skinned by the renderer's compute pass.
    ASSERT_TRUE(renderer.HasGpuSkinning());
    EXPECT_EQ(log.Count("Skinned mesh registered: id " + std::to_string(idleSlot) + " "), 1u);
    EXPECT_EQ(log.Count("Skinned mesh registered: id " + std::to_string(bentSlot) + " "), 1u);

    // Idle at its start stands straight; the bent rig leans toward -X.
    EXPECT_NEAR(Centre(idleSlot).x, 0.0f, 1e-3f);
    EXPECT_LT(Centre(bentSlot).x, -0.2f);
    EXPECT_NEAR(Centre(staticSlot).x, 0.0f, 1e-3f);
}
