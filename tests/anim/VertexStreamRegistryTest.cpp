// The named vertex streams: exact-name lookups and versions that move with every change.
#include "anim/VertexStreamRegistry.h"

#include <gtest/gtest.h>

using namespace nyra::anim;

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
