// The locomotion figures: the raw-capture foot slide on small synthetic clips, and a headless
// autopilot run on the converted takes held to the figures' bounds.
#include "kinetry/LocomotionFigures.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "anim/MotionFixtures.h"
#include "core/CommandLine.h"
#include "kinetry/KinetryModule.h"

namespace nyra::kinetry {
namespace {

TEST(KinetryLocomotionFigures, RawSlideCountsPlantedFeetAndTheirWorldDrift) {
    const anim::Skeleton s = test::Biped();
    const int32_t feet[2] = {test::FindBone(s, "foot_l"), test::FindBone(s, "foot_r")};
    const float rest[2] = {anim::Skeleton::ModelSpaceTransform(s, feet[0]).position.y,
                           anim::Skeleton::ModelSpaceTransform(s, feet[1]).position.y};
    struct Case {
        const char* what;
        float footSpeed, lift, rootSpeed;
        double drift;    // mean per planted foot-frame, over both feet
        uint32_t frames; // planted foot-frames after each foot's first
    };
    // 60 steps of the one-second clip: 59 counted per planted foot.
    const Case cases[] = {
        {"both still", 0.0f, 0.0f, 0.0f, 0.0, 118},
        {"left slides slowly", 0.2f, 0.0f, 0.0f, 0.2 / 60.0 / 2.0, 118},
        {"left too fast to be planted", 0.5f, 0.0f, 0.0f, 0.0, 59},
        {"left lifted", 0.0f, 0.1f, 0.0f, 0.0, 59},
        // The root carries the character forward as fast as the left foot slides back: the left
        // stands still in the world, the right is carried along at 0.25 m/s (still planted).
        {"root motion against the left", -0.25f, 0.0f, 0.25f, 0.25 / 60.0 / 2.0, 118},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SlideFigure f = RawClipFootSlide(test::BipedSlidingFoot(s, c.footSpeed, c.lift, c.rootSpeed), s, feet, rest,
                                               1.0f / 60.0f, 1.0f);
        EXPECT_NEAR(f.drift, c.drift, 1e-5);
        EXPECT_EQ(f.frames, c.frames);
    }
}

// A headless autopilot run of the route's first three legs (the walk up the ramp, the turn, the
// jog down the east side): both hands stay below the head, planted feet slide no more than 1.5
// times as far as in the capture itself, the walking and jogging legs hold their speeds within
// 10 % (and no step runs 30 % ahead), and the jog is played from run clips, not from a walk sped
// up.
TEST(KinetryLocomotionFigures, AutopilotKeepsHandsDownFeetPlantedAndTheLegsSpeedsOnRunFrames) {
    std::filesystem::current_path(NYRA_SOURCE_ROOT);
    char name[] = "NyraEngine";
    char* argv[] = {name};
    core::CommandLine::Get().Parse(1, argv);
    KinetryModule module;
    app::GameModuleContext context;
    context.projectDir = "samples/Kinetry";
    ASSERT_TRUE(module.Initialize(context));
    ASSERT_TRUE(module.IsReady());
    // The jog is reached by the run, not by a walk sped up: the speed map moves no speed far.
    for (const anim::SpeedMapEntry& e : module.Rig().speedMap) {
        EXPECT_GE(e.data / e.game, 0.8f) << e.game;
        EXPECT_LE(e.data / e.game, 1.2f) << e.game;
    }
    LocomotionFigures figures(module);
    const float dt = 1.0f / 60.0f;
    for (int step = 0; step < 60 * 40 && module.WaypointIndex() < 3; ++step) {
        module.FixedUpdate(dt);
        figures.Sample(dt);
    }
    ASSERT_GE(module.WaypointIndex(), 3u) << "the autopilot did not finish the jog";
    EXPECT_GE(figures.HandsBelowHeadShare(), 0.99);
    EXPECT_GT(figures.FootSlide().frames, 500u);
    EXPECT_LE(figures.FootSlideRatio(), 1.5) << figures.FootSlide().drift * 1000.0 << " mm a frame, the capture "
                                             << figures.RawFootSlide() * 1000.0;
    for (size_t leg : {0u, 2u}) {
        SCOPED_TRACE(leg);
        EXPECT_GT(figures.Leg(leg).frames, 100u);
        EXPECT_NEAR(figures.Leg(leg).SpeedRatio(), 1.0, 0.1) << figures.Leg(leg).MeanSpeed() << " m/s";
        // No step rushes ahead, as when a new clip takes over the old one's warp.
        EXPECT_LE(figures.Leg(leg).fastest, 1.3 * figures.Leg(leg).targetSpeed);
    }
    EXPECT_GE(figures.Leg(2).RunShare(), 0.9);
    EXPECT_LE(figures.Leg(0).RunShare(), 0.1);
    module.Shutdown();
}

} // namespace
} // namespace nyra::kinetry
