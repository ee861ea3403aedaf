/*
 * Tests how entities become draw commands and instance data, on the CPU alone. The fixture fills a
 * table of mesh slots and the planes of a fixed camera; a test spawns entities, changes settings
 * or slots, and then calls Gather, which writes its result to lists. Settings and slots must be
 * changed before Gather to have an effect, and a second Gather replaces the first result. The
 * later tests switch to the candidate path and compare it, after a cull on the CPU, with the
 * direct path.
 */
#include "rhi/private/renderer/SceneGather.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {
namespace {

// Holds everything one gather needs. googletest builds a new fixture for each test, so changed
// slots and settings do not leak into the next one.
struct GatherFixture : ::testing::Test {
    core::World world;
    // One entry for each mesh slot, since the gather receives a bare pointer without a length.
    std::vector<MeshSlotDrawInfo> slots = std::vector<MeshSlotDrawInfo>(kMeshSlotCount);
    GatherSettings settings;
    SceneGatherScratch scratch;
    StaticDrawLists lists;
    FrustumPlanes planes;

    void SetUp() override {
        for (uint32_t s = 0; s < kMeshSlotCount; ++s) {
            // Slots from 12 on stay undrawable, which gives the tests a slot that exists but has
            // nothing to draw.
            slots[s].drawable = s < 12;
            slots[s].inMegaBuffer = true;
            slots[s].indexCount = 36;
            // Index and vertex offsets differ from slot to slot, so a command built from the wrong
            // slot shows: slot 1 must give 100 and 10.
            slots[s].megaFirstIndex = 100 * s;
            slots[s].megaVertexOffset = static_cast<int32_t>(10 * s);
            slots[s].localBounds = BuiltInMeshLocalBounds(s);
        }
        settings.megaBuffers = true;
        glm::mat4 proj = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 500.0f);
        proj[1][1] *= -1.0f;
        // The camera stands at z = -10 and looks along +Z. Entities spawned at the origin are in
        // view, and those with z well below -10 are behind it.
        planes = FrustumPlanesFromMatrix(proj * glm::lookAtLH(glm::vec3(0, 0, -10), glm::vec3(0), glm::vec3(0, 1, 0)));
    }

    // Creates an entity with a transform and a mesh. The default position is in view, so a test
    // that gives none is not about culling.
    EntityID Spawn(uint32_t mesh, glm::vec3 pos = {0, 0, 0}) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = pos;
        world.AddComponent(e, t);
        MeshComponent m;
        m.meshID = mesh;
        world.AddComponent(e, m);
        return e;
    }
    void Gather() { GatherStaticDraws(world, planes, settings, slots.data(), scratch, lists); }
};

TEST_F(GatherFixture, LayersHideOnlyLayersBelowThirtyTwo) {
    world.AddComponent(Spawn(0), Layer{40});
    Spawn(1); // no Layer: layer 0
    world.AddComponent(Spawn(2), Layer{3});
    // Clears the bit of layer 0, which hides the entity without a Layer component. Layer 40 has no
    // bit in a 32-bit mask and is drawn whatever the mask says.
    settings.visibleLayerMask = ~1u; // bit 0 clear
    Gather();
    EXPECT_EQ(lists.counts[0], 1u);
    EXPECT_EQ(lists.counts[1], 0u);
    EXPECT_EQ(lists.counts[2], 1u);
    EXPECT_EQ(lists.total, 2u);
}

TEST_F(GatherFixture, CulledHiddenAndUnknownMeshesAreNotDrawn) {
    Spawn(0, {0, 0, -30}); // behind the camera
    const EntityID hidden = Spawn(0);
    world.GetComponent<MeshComponent>(hidden)->visible = false;
    // The id lies beyond the slot table, so it has to be rejected before it is used as an index.
    Spawn(600);           // no such slot
    Spawn(20);            // slot without buffers
    Spawn(0, {1, 0, 0});  // visible
    Gather();
    EXPECT_EQ(lists.total, 1u);
    // The one instance left in slot 0 is the last entity: the first is behind the camera and the
    // second is marked invisible.
    EXPECT_EQ(lists.commands[0].instanceCount, 1u);
    EXPECT_EQ(lists.commands[20].indexCount, 0u);
}

TEST_F(GatherFixture, InstanceLimitDropsTheExcessInSlotOrder) {
    // Slot 1 is spawned first on purpose. The limit of 4096 is still shared out by slot number:
    // slot 0 keeps all 3000, and slot 1 gets the remaining 4096 - 3000 = 1096.
    for (int i = 0; i < 3000; ++i) Spawn(1);
    for (int i = 0; i < 3000; ++i) Spawn(0);
    Gather();
    EXPECT_EQ(lists.counts[0], 3000u);
    EXPECT_EQ(lists.counts[1], 1096u);
    EXPECT_EQ(lists.total, 4096u);
    EXPECT_EQ(lists.instances.size(), 4096u);
    // Instances of all slots share one array, so slot 1 starts right after the 3000 of slot 0.
    EXPECT_EQ(lists.commands[1].firstInstance, 3000u);
    EXPECT_EQ(lists.commands[1].firstIndex, 100u);
    EXPECT_EQ(lists.commands[1].vertexOffset, 10);
}

TEST_F(GatherFixture, SkippedSlotAndLegacySlotChangeTheCommands) {
    Spawn(5);
    Spawn(2);
    settings.skippedMeshSlot = 5;
    // A slot outside the shared buffers has buffers of its own. Its command must start at index 0
    // and vertex 0, not at the 200 and 20 stored for slot 2.
    slots[2].inMegaBuffer = false;
    Gather();
    // The skipped slot keeps its place in the command array with zero counts, so a command's
    // position still equals its slot number.
    EXPECT_EQ(lists.commands[5].indexCount, 0u);
    EXPECT_EQ(lists.commands[5].instanceCount, 0u);
    EXPECT_EQ(lists.commands[2].firstIndex, 0u);
    EXPECT_EQ(lists.commands[2].vertexOffset, 0);
    EXPECT_FALSE(lists.allInMega);
}

TEST_F(GatherFixture, MaterialAndOverridesFillTheInstance) {
    const EntityID e = Spawn(0, {0.5f, 0.25f, 0});
    MaterialParams mat;
    mat.baseColor = {0.2f, 0.4f, 0.6f, 1.0f};
    mat.metallic = 0.7f;
    mat.roughness = 0.3f;
    mat.emissive = {1, 0, 0};
    // A material names a texture by id, which is looked up in textureSlots below: id 2 gives slot
    // 7.
    mat.albedoTexture = 2;
    world.AddComponent(e, mat);
    const std::vector<int32_t> textureSlots = {5, 6, 7};
    // The settings hold just a pointer, so the vector must live until the last Gather of this
    // test.
    settings.textureSlots = &textureSlots;
    settings.whiteTextureSlot = 5;
    settings.roughnessOverride = 0.9f;
    Spawn(1); // no material: white texture, roughness override too
    Gather();
    ASSERT_EQ(lists.instances.size(), 2u);
    const InstanceData& a = lists.instances[0];
    EXPECT_EQ(a.color, mat.baseColor);
    EXPECT_FLOAT_EQ(a.metallic, 0.7f);
    // The override replaces the material's 0.3, while metallic has no override here and keeps its
    // 0.7.
    EXPECT_FLOAT_EQ(a.roughness, 0.9f);
    EXPECT_EQ(a.textureSlot, 7);
    EXPECT_EQ(a.lightmapSlot, -1);
    EXPECT_EQ(a.emissive, glm::vec3(1, 0, 0));
    // glm matrices are stored by column, so model[3] is the translation and [3][0] its X.
    EXPECT_FLOAT_EQ(a.model[3][0], 0.5f);
    EXPECT_EQ(lists.instances[1].textureSlot, 5);

    // The emissive override reaches the entity with a material and the one without.
    settings.emissiveOverrideEnabled = true;
    settings.emissiveOverride = {0, 2, 0};
    Gather();
    // Still two instances after the second Gather: the list was rebuilt, not added to.
    ASSERT_EQ(lists.instances.size(), 2u);
    EXPECT_EQ(lists.instances[0].emissive, glm::vec3(0, 2, 0));
    EXPECT_EQ(lists.instances[1].emissive, glm::vec3(0, 2, 0));
}

// The GPU path tests nothing on the CPU: every drawable entity is a candidate carrying its
// slot's local box, and the commands leave the instance count to the cull pass.
TEST_F(GatherFixture, GpuPathSendsEveryEntityAsACandidateWithItsBox) {
    Spawn(0, {0, 0, -30}); // behind the camera: still a candidate
    Spawn(0, {1, 0, 0});
    Spawn(2, {0, 1, 0});
    // Visibility is still decided on the CPU. Of the four entities this one is left out, which
    // gives three candidates.
    const EntityID hidden = Spawn(0);
    world.GetComponent<MeshComponent>(hidden)->visible = false;
    settings.gpuCull = true;
    Gather();
    EXPECT_TRUE(lists.gpuCull);
    EXPECT_TRUE(lists.instances.empty());
    ASSERT_EQ(lists.candidates.size(), 3u);
    EXPECT_EQ(lists.counts[0], 2u);
    EXPECT_EQ(lists.counts[2], 1u);
    // The index count is filled in while the instance count stays 0, so the command draws nothing
    // until a cull has counted the survivors.
    EXPECT_EQ(lists.commands[0].instanceCount, 0u);
    EXPECT_EQ(lists.commands[0].indexCount, 36u);
    // Slot 2's range begins after the two candidates of slot 0, including the one behind the
    // camera.
    EXPECT_EQ(lists.commands[2].firstInstance, 2u);
    EXPECT_EQ(lists.candidates[2].aabbMax, BuiltInMeshLocalBounds(2).max);
    EXPECT_FLOAT_EQ(lists.candidates[0].instance.model[3][2], -30.0f);

    // The same limit as the CPU path, in slot order.
    for (int i = 0; i < 5000; ++i) Spawn(3);
    // With slot 2 skipped, its candidate takes no room: slot 0 uses 2 places and slot 3 gets 4096
    // - 2 = 4094 of its 5000.
    settings.skippedMeshSlot = 2;
    Gather();
    EXPECT_EQ(lists.counts[2], 0u);
    EXPECT_EQ(lists.counts[3], 4094u);
    EXPECT_EQ(lists.total, 4096u);
}

TEST_F(GatherFixture, CpuCullOfCandidatesDrawsWhatTheCpuPathDrawsWhereTheGpuCullWritesIt) {
    // In and out of the frustum on every side, in two slots, some with their own colour.
    for (int x = -8; x <= 8; ++x)
        for (int z = -12; z <= 30; z += 3) {
            // 17 columns by 15 rows make 255 entities, far below the limit. Those with an even x +
            // z, 128 of them, go to slot 0 and the other 127 to slot 2.
            const EntityID e = Spawn((x + z) % 2 == 0 ? 0u : 2u, {1.5f * static_cast<float>(x), 0.0f, static_cast<float>(z)});
            MaterialParams mat;
            mat.baseColor = {0.1f * static_cast<float>(x + 8), 0.5f, 0.02f * static_cast<float>(z + 12), 1.0f};
            world.AddComponent(e, mat);
        }
    Gather();
    // Copied because the next Gather overwrites lists. The second copy, below, keeps the
    // candidates, which the cull removes from lists.
    const StaticDrawLists cpu = lists;
    settings.gpuCull = true;
    Gather();
    const StaticDrawLists candidates = lists;
    CullCandidatesOnCpu(planes, lists);

    EXPECT_FALSE(lists.gpuCull);
    EXPECT_TRUE(lists.candidates.empty());
    // The array keeps a place for every candidate, so the places behind a slot's survivors are
    // gaps that no command refers to.
    ASSERT_EQ(lists.instances.size(), candidates.total);
    // Compares whole instances byte by byte. Position and colour differ for each entity, so a
    // swapped order or a missed field is noticed.
    auto bytes = [](const InstanceData& i) {
        const auto* p = reinterpret_cast<const uint8_t*>(&i);
        return std::vector<uint8_t>(p, p + sizeof(InstanceData));
    };
    uint32_t culled = 0;
    for (uint32_t s : {0u, 2u}) {
        // The GPU cull's layout: the slot's instances start where its candidates started.
        EXPECT_EQ(lists.commands[s].firstInstance, candidates.commands[s].firstInstance);
        ASSERT_EQ(lists.commands[s].instanceCount, cpu.commands[s].instanceCount) << "slot " << s;
        EXPECT_GT(lists.commands[s].instanceCount, 0u);
        // Sums the candidates that were dropped. The check after the loop proves that the scene
        // really had something to cull.
        culled += candidates.counts[s] - lists.commands[s].instanceCount;
        // Each list is read from its own firstInstance: the direct path packs the slots tightly,
        // while the culled one leaves gaps, so the same instance can have a different index in
        // each.
        for (uint32_t i = 0; i < lists.commands[s].instanceCount; ++i)
            EXPECT_EQ(bytes(lists.instances[lists.commands[s].firstInstance + i]),
                      bytes(cpu.instances[cpu.commands[s].firstInstance + i]))
                << "slot " << s << " instance " << i;
    }
    EXPECT_GT(culled, 0u);
}

TEST_F(GatherFixture, CullStatisticsNameThePathTheSlotsAndTheHeaviest) {
    for (int i = 0; i < 3; ++i) Spawn(0, {static_cast<float>(i), 0, 0});
    Spawn(1);
    Spawn(2);
    // Triangles are indices divided by 3. The total is 3 * 12 for slot 0, 12 for slot 1 and 120
    // for slot 2, which is 168.
    slots[2].indexCount = 360; // 120 triangles
    slots[1].inMegaBuffer = false;
    Gather();
    std::array<std::string, 3> lines = FormatCullStats(lists, slots.data());
    EXPECT_EQ(lines[0], "[cull] cpu: 5 instances drawn across slots [3/1/1/0]");
    EXPECT_EQ(lines[1], "[cull] 3 draw slots (1 outside the megabuffer, allInMega=0), 5 instances, 168 triangles");
    // Slots are ranked by their total triangles, not by instances: one instance of slot 2 comes
    // before three of slot 0.
    EXPECT_EQ(lines[2], "[cull] heaviest slots: slot2=1x120(120 tris) slot0=3x12(36 tris) slot1=1x12(12 tris)");
    settings.gpuCull = true;
    Gather();
    lines = FormatCullStats(lists, slots.data());
    EXPECT_EQ(lines[0], "[cull] gpu: 5 candidates across slots [3/1/1/0]");
}

// Below the GPU-cull threshold the CPU culls the candidates: the statistics count what is
// drawn, not the candidates.
TEST_F(GatherFixture, CullStatisticsOfCandidatesCulledOnTheCpuCountWhatIsDrawn) {
    Spawn(0);
    Spawn(0, {0.0f, 0.0f, -40.0f}); // behind the camera
    Spawn(2);
    // At z = 5 the view is about 8.7 wide to each side (15 * tan 30°), so x = 400 is far outside.
    Spawn(2, {400.0f, 0.0f, 5.0f}); // far to the side
    settings.gpuCull = true;
    Gather();
    EXPECT_EQ(FormatCullStats(lists, slots.data())[0], "[cull] gpu: 4 candidates across slots [2/0/2/0]");
    // The cull changes lists in place, so the same format call now describes drawn instances and
    // names the CPU path.
    CullCandidatesOnCpu(planes, lists);
    const std::array<std::string, 3> lines = FormatCullStats(lists, slots.data());
    EXPECT_EQ(lines[0], "[cull] cpu: 2 instances drawn across slots [1/0/1/0]");
    EXPECT_EQ(lines[1], "[cull] 2 draw slots (0 outside the megabuffer, allInMega=1), 2 instances, 24 triangles");
    // Both slots have 12 triangles, and the lower slot number is expected first.
    EXPECT_EQ(lines[2], "[cull] heaviest slots: slot0=1x12(12 tris) slot2=1x12(12 tris)");
}

} // namespace
} // namespace nyra::rhi
