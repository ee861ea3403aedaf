// The layered-music state: track position, layer fades and timed cues.
#include "audio/MusicManager.h"

#include <gtest/gtest.h>

namespace nyra::audio {
namespace {

// Four steps of 0.25 s add up to exactly the default length of 1.0; the two updates after that
// must leave the time where it is.
TEST(MusicManager, TheTrackRunsToItsLengthAndStops) {
    MusicManager music;
    const float expected[] = {0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f};
    for (const float t : expected) {
        music.Update(0.25f);
        EXPECT_FLOAT_EQ(music.time, t);
    }
    // The time is not clamped to the length. The second step starts at 0.4, still under 0.5, and
    // ends at 0.8; the third finds the track past its end and adds nothing.
    MusicManager overshoot;
    overshoot.length = 0.5f;
    overshoot.Update(0.4f);
    overshoot.Update(0.4f);
    overshoot.Update(0.4f);
    EXPECT_FLOAT_EQ(overshoot.time, 0.8f) << "at most one frame past the length";
}

TEST(MusicManager, LayersFadeLinearlyWithoutOvershooting) {
    struct Case {
        float volume;
        float target;
        float rate;
        std::vector<float> after;  // after each Update(0.1)
    };
    // Each update moves a volume by rate times seconds. At rate 4 the step is 0.4, so 1.0 goes to
    // 0.6, then 0.2, then stops at the target 0 instead of -0.2. A rate of 0 leaves the volume
    // where it is.
    const Case cases[] = {
        {0.0f, 1.0f, 2.0f, {0.2f, 0.4f, 0.6f, 0.8f, 1.0f, 1.0f, 1.0f}},
        {1.0f, 0.0f, 4.0f, {0.6f, 0.2f, 0.0f, 0.0f}},
        {0.3f, 0.9f, 0.0f, {0.3f, 0.3f}},
        {0.5f, 0.5f, 9.0f, {0.5f}},
        {0.0f, 0.25f, 10.0f, {0.25f, 0.25f}},
    };
    for (const Case& c : cases) {
        MusicManager music;
        music.layers.push_back({"drums", c.volume, c.target, c.rate});
        for (const float v : c.after) {
            music.Update(0.1f);
            EXPECT_NEAR(music.layers[0].volume, v, 1e-6f) << c.volume << " -> " << c.target;
        }
    }
}

TEST(MusicManager, CuesAreDroppedOnceTheirDelayHasPassed) {
    MusicManager music;
    // Each entry is an id and a delay in seconds. The delays are out of order, so removal cannot
    // rely on the list being sorted.
    music.cues.push_back({1, 0.0f});
    music.cues.push_back({2, 0.25f});
    music.cues.push_back({3, 0.15f});
    music.cues.push_back({4, 1.0f});
    music.Update(0.0f);
    ASSERT_EQ(music.cues.size(), 3u) << "a delay of 0 goes with the next update, even of 0 s";
    music.Update(0.2f);
    ASSERT_EQ(music.cues.size(), 2u);
    EXPECT_EQ(music.cues[0].id, 2u) << "the rest keep their order";
    EXPECT_EQ(music.cues[1].id, 4u);
    EXPECT_FLOAT_EQ(music.cues[0].elapsed, 0.2f);
    music.cues[1].fired = true;
    music.Update(0.0f);
    ASSERT_EQ(music.cues.size(), 1u) << "a cue marked fired goes too";
    // Cue 2 gets to 0.2 + 0.05 = 0.25 s, exactly its delay: reaching the delay is enough to be
    // dropped.
    music.Update(0.05f);
    EXPECT_TRUE(music.cues.empty());
}

TEST(MusicManager, AnEmptyManagerOnlyAdvancesTheTrack) {
    MusicManager music;
    music.Update(0.5f);
    EXPECT_FLOAT_EQ(music.time, 0.5f);
    EXPECT_FLOAT_EQ(music.length, 1.0f);
    EXPECT_TRUE(music.layers.empty());
    EXPECT_TRUE(music.cues.empty());
}

} // namespace
} // namespace nyra::audio
