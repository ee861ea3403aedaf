// The level meters of the engine's audio graph fall back toward zero between frames.
#include "audio/AudioGraph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nyra::audio {
namespace {

TEST(AudioGraph, StartsEmptyAndEnabled) {
    AudioGraph graph;
    EXPECT_TRUE(graph.nodes.empty());
    EXPECT_EQ(graph.outputNode, 0xFFFFFFFFu);
    EXPECT_TRUE(graph.enabled);
    for (const float level : graph.levelMeters) EXPECT_EQ(level, 0.0f);
}

TEST(AudioGraph, MetersDecayAndSnapToZero) {
    struct Case {
        float level;
        float dt;
        float expected;
    };
    const Case cases[] = {
        {1.0f, 0.1f, std::exp(-0.6f)},
        {0.5f, 1.0f / 60.0f, 0.5f * std::exp(-0.1f)},
        {0.0001f, 0.01f, 0.0f},   // falls below 0.0001
        {0.8f, 0.0f, 0.8f},       // no time, no decay
        {0.8f, -1.0f, 0.8f},
    };
    for (const Case& c : cases) {
        AudioGraph graph;
        graph.levelMeters = {c.level, c.level, c.level, c.level};
        graph.DecayMeters(c.dt);
        for (const float level : graph.levelMeters) EXPECT_FLOAT_EQ(level, c.expected) << c.level << " " << c.dt;
    }
}

} // namespace
} // namespace nyra::audio
