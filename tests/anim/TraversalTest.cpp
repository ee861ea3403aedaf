// Traversal: clip analysis on synthetic traversal clips, obstacle probes against an analytic
// caster over boxes and planes, the choice of a clip, and one step-over end to end through the
// scripted controller driver.
#include "anim/Traversal.h"

#include <gtest/gtest.h>

#include "MotionDriver.h"
#include "MotionFixtures.h"
#include "TestSupport.h"
#include "TraversalFixtures.h"
#include "anim/MotionLibrary.h"

using namespace nyra;
using namespace nyra::anim;
using test::Box;
using test::BoxWorld;

namespace {

// A squared sine is 0 with zero slope at both ends and 1 in the middle, so a foot leaves and meets
// the ground smoothly. From 0.4 to 0.8 it peaks at 0.6.
float Bump(float t, float from, float to) {
    if (t <= from || t >= to) return 0.0f;
    const float s = std::sin(3.1415927f * (t - from) / (to - from));
    return s * s;
}

// The biped walking +Z at `speed` for 1.5 s, its left foot lifted `lift` m over [a, a + 0.4]
// and its right one over [a + 0.2, a + 0.6] (both together for a jump).
AnimClip Traverse(const Skeleton& s, const std::string& name, const char* kind, float speed, float lift, float a,
                  bool together = false) {
    AnimClip clip = test::BipedWalk(s, name, 1.5f, speed, 0.0f, false);
    clip.tracks.resize(1); // the pelvis only
    for (const char* foot : {"foot_l", "foot_r"}) {
        const uint32_t bone = static_cast<uint32_t>(test::FindBone(s, foot));
        // Character 5 of "foot_l" and "foot_r" is the side letter. The right foot starts 0.2 s
        // later unless both lift together.
        const float from = foot[5] == 'l' || together ? a : a + 0.2f;
        BoneTrack track{bone, {}};
        for (float t : SampleTimes(1.5f, 60.0f))
            track.keys.push_back(test::KeyAt(t, s.bones[bone].restPosition + glm::vec3(0, lift * Bump(t, from, from + 0.4f), 0)));
        clip.tracks.push_back(track);
    }
    clip.tags = {"traversal", kind};
    return clip;
}

// A library of a looping walk and the given traversal clips, with root motion throughout.
std::unique_ptr<MotionLibrary> Library(std::vector<AnimClip> traversals, test::LogCapture* log = nullptr) {
    const Skeleton s = test::Biped();
    // The walk goes in first, so the traversal clips follow from index 1.
    std::vector<AnimClip> clips = {test::BipedWalk(s, "walk", 2.0f, 1.5f, 0.0f, true)};
    // The clip library text is assembled as JSON, with one entry per clip under the clip's own
    // name. Names and tags are inserted without escaping, so they must not contain quotes or
    // backslashes.
    std::string text = R"({"hip": "pelvis", "smoothing": 0, "clips": {"walk": {"rootMotion": true, "tags": ["walk"]})";
    for (AnimClip& c : traversals) {
        text += ", \"" + c.name + "\": {\"rootMotion\": true, \"loop\": false, \"tags\": [";
        for (size_t k = 0; k < c.tags.size(); ++k) text += (k ? ", \"" : "\"") + c.tags[k] + "\"";
        text += "]}";
        // The move comes last because the name and tags are still read from the clip above.
        clips.push_back(std::move(c));
    }
    text += "}}";
    MotionLibraryDesc desc;
    desc.model = "m";
    auto library = std::make_unique<MotionLibrary>();
    std::string error;
    // An EXPECT is used because the fatal ASSERT form needs a function that returns void. The
    // caller therefore still gets a library when loading fails and has to check its contents.
    EXPECT_TRUE(LoadClipLibrary(*library, desc, s, std::move(clips), text, &error)) << error;
    (void)log;
    return library;
}

// The front face lies at z = at, the direction of yaw 0. The box is 6 m wide, so forward rays from
// the origin cannot slip past its sides.
BoxWorld BoxAhead(float height, float depth, float at = 1.0f) {
    BoxWorld w;
    w.boxes.push_back(Box{{-3.0f, 0.0f, at}, {3.0f, height, at + depth}});
    return w;
}

} // namespace

// The order of the kinds decides, not the order of the tags: step_over wins although jump_over is
// listed first. Tags are matched with their case, and a value outside the enum gets an empty name,
// not a null pointer.
TEST(Traversal, KindsComeFromTagsInPriorityOrder) {
    AnimClip clip;
    clip.tags = {"jump_over", "step_over"};
    EXPECT_EQ(TraversalTypeFromTags(clip), TraversalType::StepOver);
    clip.tags = {"traversal", "drop_down", "climb_up"};
    EXPECT_EQ(TraversalTypeFromTags(clip), TraversalType::ClimbUp);
    clip.tags = {"Step_Over"};
    EXPECT_EQ(TraversalTypeFromTags(clip), TraversalType::None);
    EXPECT_STREQ(TraversalTypeName(TraversalType::DropDown), "drop_down");
    EXPECT_STREQ(TraversalTypeName(static_cast<TraversalType>(9)), "");
}

// The weight rises over the fade time after the start and falls over the same time before the end:
// at 1.075 with a fade of 0.15 it is 0.075 / 0.15 = 0.5. A fade longer than half the window is cut
// to half, so a fade of 1 acts as 0.5 and 1.25 gives 0.25 / 0.5 = 0.5.
TEST(Traversal, WindowWeightRampsAtBothEnds) {
    struct Case {
        float t, f, expected;
    };
    const Case cases[] = {
        {1.0f, 0.15f, 0.0f}, {1.075f, 0.15f, 0.5f}, {1.15f, 0.15f, 1.0f}, {1.5f, 0.15f, 1.0f}, {1.85f, 0.15f, 1.0f},
        {2.0f, 0.15f, 0.0f}, {1.25f, 1.0f, 0.5f},   {1.5f, 1.0f, 1.0f},   {1.0001f, 0.0f, 1.0f}, {1.9999f, 0.0f, 1.0f},
        {1.0f, 0.0f, 0.0f},  {2.0f, 0.0f, 0.0f},    {0.5f, 0.15f, 0.0f},
    };
    // With a fade of 0 the weight is 1 right inside the window but still 0 on both of its ends.
    for (const Case& c : cases) EXPECT_NEAR(TraversalWindowWeight(c.t, 1.0f, 2.0f, c.f), c.expected, 1e-4f) << c.t << " " << c.f;
    EXPECT_EQ(TraversalWindowWeight(1.5f, 2.0f, 2.0f, 0.1f), 0.0f); // an empty window
}

TEST(Traversal, AnalysisMeasuresAStepOverClip) {
    const Skeleton s = test::Biped();
    // The capture has to exist before the library loads, since the analysis logs its result during
    // loading.
    test::LogCapture log;
    auto library = Library({Traverse(s, "step", "step_over", 1.5f, 0.45f, 0.4f)});
    ASSERT_EQ(library->traversalClips.size(), 1u);
    const TraversalClipInfo& info = library->traversalClips[0];
    // Index into the library's clips, where 0 is the walk.
    EXPECT_EQ(info.clip, 1u);
    EXPECT_EQ(info.type, TraversalType::StepOver);
    EXPECT_NEAR(info.cross, 0.6f, 0.02f);       // the lead foot's peak
    // The obstacle height is 0.8 of the foot's 0.45 m lift, so 0.36 m, which leaves some clearance
    // above it.
    EXPECT_NEAR(info.height, 0.8f * 0.45f, 0.01f);
    // The left foot starts to rise at 0.4 s, but takeoff comes slightly later, once the lift is
    // noticeable.
    EXPECT_GT(info.takeoff, 0.4f);
    EXPECT_LT(info.takeoff, info.cross);
    EXPECT_GT(info.land, 0.8f);                 // the trailing foot is down again
    EXPECT_LT(info.land, 1.0f);
    // The distance is what the root travels up to the crossing: 1.5 m/s * 0.6 s = 0.9 m.
    EXPECT_NEAR(info.obstacleDistance, 1.5f * info.cross, 0.01f);
    EXPECT_NEAR(info.crossOffset, 0.0f, 1e-4f);
    EXPECT_NEAR(info.approachSpeed, 1.5f, 0.05f);
    // The traversal runs on for 0.35 s after landing before it is over.
    EXPECT_NEAR(info.end, info.land + 0.35f, 1e-5f);
    EXPECT_TRUE(log.Contains("[Animation] Traversal clip 'step': step_over height 0.36 m, takeoff "));
}

// A rejected clip is reported in the log and left out of the traversal list, while loading itself
// still succeeds.
TEST(Traversal, ClipsWithoutAClearRunUpAreRejected) {
    const Skeleton s = test::Biped();
    test::LogCapture log;
    // One leaves the ground 0.08 s in; one walks up at 0.2 m/s; one takes off at 0.15 s and is kept.
    auto library = Library({Traverse(s, "early", "step_over", 1.5f, 0.45f, 0.045f),
                            Traverse(s, "slow", "jump_over", 0.2f, 0.6f, 0.4f, true),
                            Traverse(s, "soon", "step_over", 1.5f, 0.45f, 0.1f)});
    ASSERT_EQ(library->traversalClips.size(), 1u);
    // The name is looked up through the stored index, which proves that the index still points at
    // the right clip after others were rejected.
    EXPECT_EQ(library->clips[library->traversalClips[0].clip].name, "soon");
    EXPECT_GE(library->traversalClips[0].takeoff, 0.1f);
    EXPECT_TRUE(log.Contains("[Animation] Traversal clip 'early': no clear run-up before the step_over - not used"));
    EXPECT_TRUE(log.Contains("[Animation] Traversal clip 'slow': no clear run-up before the jump_over - not used"));
}

// Height and depth decide together. At 0.5 m deep, 0.4 m is stepped over and 0.9 m jumped over,
// while 1 m is too high. At 1 m deep, the 0.6 m box is climbed instead of crossed.
TEST(Traversal, ProbesClassifyBoxesAhead) {
    TraversalProbeSettings settings;
    struct Case {
        const char* what;
        float height, depth;
        TraversalType type;
    };
    const Case cases[] = {
        {"0.4 m box 0.5 m deep", 0.4f, 0.5f, TraversalType::StepOver},
        {"0.9 m box 0.5 m deep", 0.9f, 0.5f, TraversalType::JumpOver},
        {"0.6 m box 1 m deep", 0.6f, 1.0f, TraversalType::ClimbUp},
        {"1 m box 0.5 m deep", 1.0f, 0.5f, TraversalType::None},
    };
    for (const Case& c : cases) {
        const BoxWorld world = BoxAhead(c.height, c.depth);
        const ObstacleProbe p = ProbeObstacle(world.Caster(), glm::vec3(0.0f), 0.0f, settings);
        EXPECT_EQ(p.type, c.type) << c.what;
        // The measurements are checked for the box of type None too: an obstacle without a
        // matching move is still reported with its size and place.
        EXPECT_NEAR(p.distance, 1.0f, 1e-4f) << c.what;
        EXPECT_NEAR(p.height, c.height, 1e-4f) << c.what;
        EXPECT_EQ(p.normal, glm::vec3(0, 0, -1)) << c.what;
        // The point lies at the height of the feet, not at the height where a ray met the face.
        EXPECT_EQ(p.point.y, 0.0f) << c.what;
        // Thickness is measured more coarsely than the other values, hence the tolerance of 0.06 m
        // against 1e-4.
        EXPECT_NEAR(p.thickness, c.depth, 0.06f) << c.what;
    }
    // With no caster to call, the probe must report no obstacle instead of failing.
    EXPECT_EQ(ProbeObstacle(RayCast{}, glm::vec3(0.0f), 0.0f, settings).type, TraversalType::None);
}

// A drop of 0.8 m can be taken, 0.3 m is too shallow and 1.5 m too deep.
TEST(Traversal, ProbesFindDropsAtTheLastLevelSample) {
    struct Case {
        float fall;
        TraversalType type;
    };
    for (const Case c : {Case{0.8f, TraversalType::DropDown}, Case{0.3f, TraversalType::None}, Case{1.5f, TraversalType::None}}) {
        BoxWorld world;
        world.boxes.push_back(Box{{-5.0f, -5.0f, -5.0f}, {5.0f, 0.0f, 1.22f}}); // level ground ending at 1.22 m
        // Beyond the box the ground plane is what the downward rays meet, so lowering it sets the
        // depth of the drop.
        world.groundY = -c.fall;
        const ObstacleProbe p = ProbeObstacle(world.Caster(), glm::vec3(0.0f), 0.0f, TraversalProbeSettings{});
        EXPECT_EQ(p.type, c.type) << c.fall;
        if (c.type == TraversalType::DropDown) {
            // The ground is sampled at intervals, so the result is the last level sample at 1.20 m
            // and not the true edge at 1.22 m.
            EXPECT_NEAR(p.distance, 1.20f, 1e-3f);
            EXPECT_NEAR(p.height, 0.8f, 1e-4f);
            // The landing height is signed and relative to the feet, while height is the positive
            // size of the drop.
            EXPECT_NEAR(p.landHeight, -0.8f, 1e-4f);
            EXPECT_EQ(p.normal, glm::vec3(0, 0, -1));
            EXPECT_EQ(p.thickness, 0.0f);
        }
    }
}

TEST(Traversal, FacesTurnedTooFarAwayAreIgnored) {
    BoxWorld world = BoxAhead(0.4f, 0.5f);
    // At 70 degrees a ray meets the face about 2.75 m to the side. The box is widened so that a
    // None there comes from the angle limit, not from running off its end.
    world.boxes[0].min.x = -10.0f, world.boxes[0].max.x = 10.0f;
    const float deg = 3.1415927f / 180.0f;
    TraversalProbeSettings settings;
    EXPECT_EQ(ProbeObstacle(world.Caster(), glm::vec3(0.0f), 50.0f * deg, settings).type, TraversalType::StepOver);
    EXPECT_EQ(ProbeObstacle(world.Caster(), glm::vec3(0.0f), 70.0f * deg, settings).type, TraversalType::None);
}

// Choosing picks a start time inside the clip so that the clip's own obstacle position falls on
// the real one, then hands the controller over to that clip.
TEST(Traversal, ChoosingStartsTheClipThatLinesUpItsObstacle) {
    const Skeleton s = test::Biped();
    auto library = Library({Traverse(s, "step", "step_over", 1.5f, 0.45f, 0.4f)});
    ASSERT_EQ(library->traversalClips.size(), 1u);
    auto controller = std::make_unique<MotionController>();
    controller->Start(*library);
    TraversalState state;
    state.clips = library->traversalClips;
    const TraversalClipInfo info = state.clips[0];
    const BoxWorld world = BoxAhead(0.3f, 0.4f, 0.5f);
    const ObstacleProbe probe = ProbeObstacle(world.Caster(), glm::vec3(0.0f), 0.0f, TraversalProbeSettings{});
    ASSERT_EQ(probe.type, TraversalType::StepOver);
    // The box's middle is 0.7 m ahead, the clip's obstacle lies `obstacleDistance` in.
    test::LogCapture log;
    ASSERT_TRUE(ChooseTraversal(state, probe, *controller, glm::vec3(0.0f), 1.5f));
    EXPECT_TRUE(state.active);
    EXPECT_EQ(controller->clip, info.clip);
    // The clip's obstacle is 0.9 m in and the real one 0.7 m away, so the clip starts 0.2 m along,
    // at about 0.13 s. The tolerance is the distance covered in one frame at 60 per second.
    EXPECT_NEAR(1.5f * state.startTime, info.obstacleDistance - 0.7f, 1.5f / 60.0f + 1e-3f);
    // Searching is off during the traversal, or the controller could switch to another clip
    // halfway over the obstacle. Whoever ends the traversal must turn it on again.
    EXPECT_FALSE(controller->searchEnabled);
    EXPECT_EQ(controller->transitionCount, 1);
    EXPECT_EQ(state.contactTime, info.cross);
    // The target is the middle of the box: its front at 0.5 plus half of its 0.4 m depth.
    EXPECT_NEAR(state.target.z, 0.5f + info.crossOffset + 0.2f, 0.03f);
    EXPECT_NEAR(state.yaw, 0.0f, 1e-6f);
    // The lift needed is the box height plus 0.06 m clearance, less what the clip already clears.
    // Here 0.3 + 0.06 - 0.36 is about 0, and it must never go negative.
    EXPECT_NEAR(state.extraLift, std::max(0.3f + 0.06f - info.height, 0.0f), 1e-5f);
    EXPECT_TRUE(log.Contains("[Animation] Traversal: step_over 0.30 m with 'step' from "));
    // A second choice while it plays changes nothing.
    const float start = state.startTime;
    // The time is moved away from the start time, so a restart of the clip would be visible below.
    controller->time = 0.9f;
    EXPECT_FALSE(ChooseTraversal(state, probe, *controller, glm::vec3(0.0f), 1.5f));
    EXPECT_EQ(state.startTime, start);
    EXPECT_EQ(controller->time, 0.9f);
    EXPECT_EQ(controller->transitionCount, 1);
    // No clip of the probe's kind, or an obstacle too close for the clip: no traversal.
    TraversalState other;
    other.clips = library->traversalClips;
    ObstacleProbe climb = probe;
    climb.type = TraversalType::ClimbUp;
    EXPECT_FALSE(ChooseTraversal(other, climb, *controller, glm::vec3(0.0f), 1.5f));
    ObstacleProbe far = probe;
    // With the front at 5 m the middle is 5.2 m away. The clip covers 0.9 m before its obstacle,
    // so it would have to start before its first frame.
    far.distance = 5.0f;
    EXPECT_FALSE(ChooseTraversal(other, far, *controller, glm::vec3(0.0f), 1.5f));
    EXPECT_FALSE(other.active);
}

// One step-over from the walk, through the game's fixed step: the character walks up to the box,
// starts the traversal and ends beyond it.
TEST(Traversal, AStepOverRunsEndToEnd) {
    const Skeleton s = test::Biped();
    auto library = Library({Traverse(s, "step", "step_over", 1.5f, 0.45f, 0.4f)});
    auto controller = std::make_unique<MotionController>();
    test::MotionDriver driver;
    driver.Start(*library, *controller);
    TraversalState state;
    state.clips = library->traversalClips;
    const BoxWorld world = BoxAhead(0.3f, 0.4f, 2.0f);
    const RayCast cast = world.Caster();
    int traversals = 0;
    // Plays the part of the game code: it ends a running traversal or looks for a new one. The
    // lambda captures locals by reference, so they must live as long as the driver steps.
    driver.beforeQuery = [&](test::MotionDriver& d) {
        MotionController& c = *d.controller;
        if (state.active) {
            const AnimClip* clip = c.clip < c.database->clips.size() ? c.database->clips[c.clip] : nullptr;
            // A clip index outside the database counts as finished, so the state cannot stay
            // active forever. The small margin absorbs rounding in the accumulated time.
            if (!clip || c.time >= state.info.end - 0.001f) {
                state.active = false;
                // Searching is both allowed and requested at once, so the controller leaves the
                // finished clip without waiting for its next regular search.
                c.searchEnabled = true;
                c.searchRequested = true;
            }
            // No probe runs while a traversal is active or in the step that ends it.
            return;
        }
        const ObstacleProbe probe = ProbeObstacle(cast, d.position, d.yaw, TraversalProbeSettings{});
        if (probe.type != TraversalType::None && ChooseTraversal(state, probe, c, d.position, glm::length(d.lastDesired)))
            ++traversals;
    };
    const glm::vec3 walk(0.0f, 0.0f, 1.5f);
    // Three seconds at 1.5 m/s is about 4.5 m of walking, enough to reach the box at 2 m, cross it
    // and walk on.
    for (int k = 0; k < 180; ++k) driver.Step(1.0f / 60.0f, walk);
    // Exactly one start also shows that the box is not picked up a second time after the landing.
    EXPECT_EQ(traversals, 1);
    EXPECT_FALSE(state.active);
    EXPECT_GT(driver.position.z, 2.4f); // beyond the box
    EXPECT_NEAR(driver.position.x, 0.0f, 0.05f);
}
