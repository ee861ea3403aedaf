// The named vertex streams: exact-name lookups and versions that move with every change.
#include "anim/VertexStreamRegistry.h"

#include <cstdio>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "world/Components.h"
#include "world/World.h"

using namespace nyra::anim;

// Names match byte for byte. The two wrong-case lookups run while "Face" is published, so they
// fail if the registry ever folds case, and the last lookup shows that the entry itself was there
// to be found.
TEST(VertexStreamRegistry, FindMissesOnAnEmptyRegistryAndOnAnotherCase) {
    VertexStreamRegistry registry;
    EXPECT_EQ(registry.Find("Face"), nullptr);
    EXPECT_EQ(registry.Find(""), nullptr);
    registry.Publish("Face", {{0, 1, 2}});
    EXPECT_EQ(registry.Find("face"), nullptr);
    EXPECT_EQ(registry.Find("FACE"), nullptr);
    ASSERT_NE(registry.Find("Face"), nullptr);
}

TEST(VertexStreamRegistry, PublishingRaisesTheVersionAndKeepsTheEntry) {
    VertexStreamRegistry registry;
    registry.Publish("Face", {{0, 1, 2}});
    // The pointer is held across the second Publish on purpose. The entry must be updated in
    // place, because the new version and positions are then read through this old pointer.
    const VertexStream* stream = registry.Find("Face");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->version, 1u);
    registry.Publish("Face", {{1, 1, 1}, {2, 2, 2}});
    EXPECT_EQ(registry.Find("Face"), stream);
    EXPECT_EQ(stream->version, 2u);
    ASSERT_EQ(stream->positions.size(), 2u);
    EXPECT_EQ(stream->positions[1], glm::vec3(2, 2, 2));
}

TEST(VertexStreamRegistry, TheInstanceIsOnePerProcess) {
    EXPECT_EQ(&VertexStreamRegistry::Instance(), &VertexStreamRegistry::Instance());
    EXPECT_EQ(VertexStreamRegistry::Instance().Find("no producer publishes this"), nullptr);
}

// SyncSystem takes no registry argument, so the test publishes into the process-wide instance. The
// name stays published after the test ends, hence one that no other test here uses.
TEST(VertexStreamRegistry, SyncPushesAStreamOnlyWhenItsVersionMoved) {
    nyra::core::World world;
    VertexStreamRegistry::Instance().Publish("sync test face", {{1, 2, 3}, {4, 5, 6}});
    nyra::rhi::VertexStreamSource named;
    std::snprintf(named.name, sizeof(named.name), "%s", "sync test face");
    // The target starts with zeros after its id 7, while a first publish gives version 1, so the
    // first sync sees a difference and pushes.
    const nyra::EntityID tracked =
        world.CreateEntityWith(nyra::Transform{}, named, nyra::rhi::VertexStreamTarget{7, 0, 0});
    // An empty name (as the face demo's own entity carries) names no stream.
    world.CreateEntityWith(nyra::Transform{}, nyra::rhi::VertexStreamSource{}, nyra::rhi::VertexStreamTarget{8, 5, 0});
    std::vector<std::pair<uint32_t, uint32_t>> pushed;
    uint32_t pushes = 0;
    // Both publishes in this test keep (4, 5, 6) at index 1, so the check inside the callback
    // holds for either push.
    const nyra::rhi::VertexStreamSyncContext context{
        [&](uint32_t id, const glm::vec3* points, uint32_t count) {
            pushed.push_back({id, count});
            EXPECT_EQ(points[1], glm::vec3(4, 5, 6));
        },
        &pushes};
    VertexStreamRegistry::SyncSystem(world, context);
    // A single push also shows that the unnamed target with id 8 was passed over.
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0], (std::pair<uint32_t, uint32_t>{7, 2}));
    EXPECT_EQ(pushes, 1u);
    const auto* target = world.GetComponent<nyra::rhi::VertexStreamTarget>(tracked);
    // Sync writes the count and version back into the component. That stored version is what keeps
    // the next call quiet.
    EXPECT_EQ(target->vertexCount, 2u);
    EXPECT_EQ(target->version, VertexStreamRegistry::Instance().Find("sync test face")->version);
    VertexStreamRegistry::SyncSystem(world, context); // nothing moved
    EXPECT_EQ(pushes, 1u);
    VertexStreamRegistry::Instance().Publish("sync test face", {{0, 0, 0}, {4, 5, 6}, {1, 1, 1}});
    VertexStreamRegistry::SyncSystem(world, context);
    EXPECT_EQ(pushes, 2u);
    EXPECT_EQ(pushed.back(), (std::pair<uint32_t, uint32_t>{7, 3}));
}
