// The sequence player: the playhead (steps, wrap, end, scrub), what each track type applies or
// fires at which time, the name cache, and nested sequences with their limits.
#include "gameplay/SequencePlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "gameplay/LevelSequence.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {
namespace {

using nyra::test::LogCapture;

// Keys are added in the order given, without sorting. The name is derived from the time, but the
// fixture's hook records only the time.
SequenceTrack EventTrack(std::vector<float> times) {
    SequenceTrack track;
    track.type = SequenceTrackType::Event;
    for (float t : times) track.events.push_back({t, "e" + std::to_string(t)});
    return track;
}

SequenceTrack CameraTrack(std::vector<CameraSection> sections) {
    SequenceTrack track;
    track.type = SequenceTrackType::Camera;
    track.cameraCuts = std::move(sections);
    return track;
}

// Only time and x are set. Rotation and scale keep their defaults, which the tests below expect to
// be the identity and 1.
TransformKey KeyAt(float t, float x) {
    TransformKey key;
    key.t = t;
    key.position = {x, 0.0f, 0.0f};
    return key;
}

// The target is an entity's name, not an id. The player looks it up when the track is applied.
SequenceTrack MoveTrack(const std::string& target, std::vector<TransformKey> keys) {
    SequenceTrack track;
    track.type = SequenceTrackType::Transform;
    track.target = target;
    track.transformKeys = std::move(keys);
    return track;
}

// A player over a sequence of the fixture, recording what its hooks receive.
struct SequencePlayerTest : ::testing::Test {
    core::World world;
    // The player holds a plain pointer to this sequence, so tests can edit tracks or duration
    // between steps and the next Evaluate sees the change.
    LevelSequence sequence;
    SequencePlayer player;
    // Event times are in the timeline of the sequence that holds the key, so a nested event
    // reports its nested time.
    std::vector<float> fired;
    std::vector<std::string> cues;
    std::vector<EntityID> cuts;

    // The hooks capture this fixture. Players that a test creates for itself have no hooks unless
    // the test sets them.
    void SetUp() override {
        player.SetEventHandler([this](const std::string&, float t) { fired.push_back(t); });
        player.SetAudioCueHandler([this](const std::string& clip, float) { cues.push_back(clip); });
        player.SetCameraCutHandler([this](EntityID id) { cuts.push_back(id); });
    }
    // Leaves the playhead and the fired keys as they are, so a test that starts a second run must
    // reset player.time itself.
    void Start(bool loop, float duration) {
        sequence.duration = duration;
        player.sequence = &sequence;
        player.loop = loop;
        player.playing = true;
    }
    // Tracks find their targets through the Name component. Several entities may bear the same
    // name, which the renaming test relies on.
    EntityID Named(const std::string& name, glm::vec3 position = glm::vec3(0.0f)) {
        const EntityID id = world.CreateEntity();
        Transform t;
        t.position = position;
        world.AddComponent(id, t);
        world.AddComponent(id, Name::Make(name));
        return id;
    }
    // Reads through the pointer without a check, so the entity must be alive and have a Transform.
    float X(EntityID id) { return world.GetComponent<Transform>(id)->position.x; }
};

// A step fires the keys in (old time, new time], open at the start. The key at 0 lies outside the
// first step's window and also outside the one after a wrap, which starts at 0 again. The key at
// 0.5 fires on steps 2, 6 and 10.
TEST_F(SequencePlayerTest, AnEventAtTimeZeroNeverFires) {
    sequence.AddTrack(EventTrack({0.0f, 0.5f}));
    Start(true, 1.0f);
    for (int i = 0; i < 10; ++i) player.Evaluate(0.25f, world); // two and a half passes
    EXPECT_EQ(fired, (std::vector<float>{0.5f, 0.5f, 0.5f}));
}

TEST_F(SequencePlayerTest, AKeyAtTheEndFiresOnTheStepThatStops) {
    sequence.AddTrack(EventTrack({1.0f}));
    Start(false, 1.0f);
    player.Evaluate(0.5f, world);
    EXPECT_TRUE(fired.empty());
    // The step would reach 1.25 but is cut to the duration. The window becomes (0.5, 1.0], closed
    // at its end, so the last key fires before the player stops.
    player.Evaluate(0.75f, world);
    EXPECT_EQ(fired, (std::vector<float>{1.0f}));
    EXPECT_FALSE(player.playing);
    EXPECT_EQ(player.time, 1.0f);
    player.Evaluate(0.5f, world);
    EXPECT_EQ(fired.size(), 1u) << "a stopped player fires nothing";
}

// The tail of the old pass is not played out on a wrap. The keys at 0.95 and 0.97 lie in (0.9,
// 1.0] and are passed over, so a key near the end of a loop can be missed when a step jumps across
// it.
TEST_F(SequencePlayerTest, TheWrapStepFiresOnlyKeysInTheNewPass) {
    sequence.AddTrack(EventTrack({0.95f, 0.1f, 0.2f}));
    SequenceTrack audio;
    audio.type = SequenceTrackType::AudioCue;
    audio.audioCues = {{0.97f, 1.0f, 1.0f, "late"}, {0.05f, 1.0f, 1.0f, "early"}};
    sequence.AddTrack(audio);
    Start(true, 1.0f);
    player.time = 0.9f;
    player.Evaluate(0.25f, world); // 1.15 wraps to 0.15: (0, 0.15] only
    EXPECT_NEAR(player.time, 0.15f, 1e-5f);
    EXPECT_EQ(fired, (std::vector<float>{0.1f}));
    EXPECT_EQ(cues, (std::vector<std::string>{"early"}));
    EXPECT_EQ(player.firedKeys.size(), 2u) << "the old pass's keys were cleared";
}

// A duration too large for a float reads as an endless timeline: a looping playhead scrubbed
// to its end starts over at 0 instead of turning NaN.
TEST_F(SequencePlayerTest, AnEndlessLoopingTimelineStartsOverInsteadOfTurningNaN) {
    Start(true, std::numeric_limits<float>::infinity());
    // The scrub target equals the infinite duration, so the playhead itself becomes infinite. A
    // plain remainder of infinity by infinity is NaN, which would then spread to everything
    // sampled at that time.
    player.Scrub(sequence.duration);
    player.Evaluate(0.25f, world);
    EXPECT_EQ(player.time, 0.0f);
}

TEST_F(SequencePlayerTest, ScrubClampsAndClearsButKeepsTheRunState) {
    sequence.AddTrack(EventTrack({0.5f}));
    sequence.AddTrack(CameraTrack({{0.0f, 1.0f, "Cam"}}));
    Named("Cam");
    Start(true, 2.0f);
    struct Case {
        float to;
        float time;
    };
    // Targets are clamped to [0, 2]. NaN cannot be ordered against either bound and goes to 0,
    // while infinity clamps to the end like 99.
    const std::vector<Case> cases = {{-1.0f, 0.0f}, {99.0f, 2.0f}, {0.75f, 0.75f}, {2.0f, 2.0f},
                                     {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                     {std::numeric_limits<float>::infinity(), 2.0f}};
    for (const Case& c : cases) {
        // From 0, and from 2 by way of the wrap, this step lands on 0.6. That is past the event
        // and inside the camera section, so the scrub has a fired key and a current camera to
        // clear.
        player.Evaluate(0.6f, world);
        player.playing = c.to > 1.0f; // either state survives the scrub
        const bool playing = player.playing;
        player.Scrub(c.to);
        EXPECT_EQ(player.time, c.time) << c.to;
        EXPECT_EQ(player.playing, playing) << c.to;
        EXPECT_TRUE(player.firedKeys.empty()) << c.to;
        EXPECT_EQ(player.currentCamera, "") << c.to;
        // A paused player does not advance, so the next case needs it running again.
        player.playing = true;
    }

    SequencePlayer empty;
    empty.time = 0.3f;
    empty.Scrub(1.0f);
    EXPECT_EQ(empty.time, 0.3f) << "without a sequence nothing changes";
}

TEST_F(SequencePlayerTest, AStepOfZeroAppliesTracksAndFiresNothing) {
    const EntityID cube = Named("Cube");
    sequence.AddTrack(MoveTrack("Cube", {KeyAt(0.0f, 0.0f), KeyAt(1.0f, 10.0f)}));
    sequence.AddTrack(EventTrack({0.5f}));
    SequenceTrack chime;
    chime.type = SequenceTrackType::AudioCue;
    chime.audioCues.push_back({0.5f, 1.0f, 1.0f, "chime.wav"});
    sequence.AddTrack(chime);
    Start(true, 1.0f);
    player.time = 0.5f;
    // With a step of zero the window (0.5, 0.5] is empty, so no event or cue fires. Transform
    // tracks are sampled at the playhead regardless, which lets a scrubbed position show without
    // playing.
    player.Evaluate(0.0f, world);
    EXPECT_FLOAT_EQ(X(cube), 5.0f);
    EXPECT_TRUE(fired.empty()) << "a key exactly under the playhead waits for it to move";
    EXPECT_TRUE(cues.empty());
    EXPECT_TRUE(player.playing);

    // A paused player applies too, at its time, and fires nothing.
    player.playing = false;
    player.time = 0.25f;
    // The step of 0.5 is ignored while paused: the playhead stays at 0.25 and the cube is placed
    // at 2.5.
    player.Evaluate(0.5f, world);
    EXPECT_FLOAT_EQ(X(cube), 2.5f);
    EXPECT_EQ(player.time, 0.25f);
    EXPECT_TRUE(fired.empty());
    EXPECT_TRUE(cues.empty());
}

// Sections include both of their ends, so at 1.0 both hold the playhead and the earlier one in the
// list is taken. The cut hook is called on a change of camera, not on every step.
TEST_F(SequencePlayerTest, AtTheBoundaryOfTwoCameraSectionsTheFirstWins) {
    const EntityID a = Named("CamA");
    const EntityID b = Named("CamB");
    sequence.AddTrack(CameraTrack({{0.0f, 1.0f, "CamA"}, {1.0f, 2.0f, "CamB"}}));
    Start(false, 3.0f);
    player.Scrub(1.0f);
    player.Evaluate(0.0f, world);
    EXPECT_EQ(player.currentCamera, "CamA");
    // Same camera, so no second cut. The next steps reach 1.5, which cuts to CamB, and 1.75, which
    // stays there.
    player.Evaluate(0.0f, world);
    player.Evaluate(0.5f, world);
    player.Evaluate(0.25f, world);
    player.Evaluate(1.0f, world); // 2.75: no section holds the playhead
    EXPECT_EQ(cuts, (std::vector<EntityID>{a, b, kNullEntity}));
    EXPECT_EQ(player.currentCamera, "");

    // A camera no entity bears is cut to as the null id.
    LevelSequence other;
    other.AddTrack(CameraTrack({{0.0f, 1.0f, "Nobody"}}));
    player.sequence = &other;
    player.Reset();
    player.time = 0.5f;
    cuts.clear();
    player.Evaluate(0.0f, world);
    EXPECT_EQ(cuts, (std::vector<EntityID>{kNullEntity}));
    // The wanted name is recorded even though no entity was found, so a non-empty currentCamera
    // does not prove that the camera exists.
    EXPECT_EQ(player.currentCamera, "Nobody");
}

TEST_F(SequencePlayerTest, TransformKeysAreChosenAndBlended) {
    const EntityID cube = Named("Cube");
    struct Case {
        std::vector<TransformKey> keys;
        float time;
        float x;
    };
    // Keys are used in list order without sorting, and the first neighbouring pair that brackets
    // the time wins. For keys at 0, 2, 0.5 and 3 and time 2.5, only the pair 0.5 to 3 fits, giving
    // the fraction 2/2.5 = 0.8. For 0, 3, 0.5 and 1 at 0.75, the pair 0 to 3 wins although 0.5 to
    // 1 fits as well. A binary search could pick another pair.
    const std::vector<Case> cases = {
        {{}, 0.5f, 0.0f},                                              // no keys: the identity pose
        {{KeyAt(1.0f, 3.0f), KeyAt(2.0f, 4.0f)}, 0.5f, 3.0f},         // before the first key
        {{KeyAt(0.0f, 3.0f), KeyAt(1.0f, 4.0f)}, 1.5f, 4.0f},         // after the last
        {{KeyAt(0.0f, 0.0f), KeyAt(1.0f, 8.0f)}, 0.25f, 2.0f},        // between
        {{KeyAt(1.0f, 6.0f), KeyAt(1.0f, 9.0f)}, 1.0f, 6.0f},         // equal times: the first
        {{KeyAt(0.0f, 1.0f), KeyAt(1.0f, 6.0f), KeyAt(1.0f, 9.0f), KeyAt(2.0f, 11.0f)}, 1.0f, 6.0f},
        {{KeyAt(0.0f, 1.0f), KeyAt(1.0f, 6.0f), KeyAt(1.0f, 9.0f), KeyAt(2.0f, 11.0f)}, 1.5f, 10.0f},
        {{KeyAt(0.0f, 1.0f), KeyAt(2.0f, 5.0f), KeyAt(0.5f, 7.0f), KeyAt(3.0f, 9.0f)}, 2.5f, 7.0f + 2.0f * 0.8f},
        {{KeyAt(0.0f, 1.0f), KeyAt(3.0f, 5.0f), KeyAt(0.5f, 7.0f), KeyAt(1.0f, 9.0f)}, 0.75f, 1.0f + 4.0f * 0.25f},
        {{KeyAt(0.0f, 1.0f), KeyAt(0.2f, 5.0f), KeyAt(0.1f, 7.0f), KeyAt(1.0f, 9.0f)}, 0.15f, 1.0f + 4.0f * 0.75f},
    };
    Start(false, 5.0f);
    for (const Case& c : cases) {
        sequence.tracks = {MoveTrack("Cube", c.keys)};
        player.time = c.time;
        player.playing = false;
        // An unlikely starting position exposes a track that writes nothing. Even the case without
        // keys must overwrite it with the identity pose.
        world.GetComponent<Transform>(cube)->position = {-100.0f, -100.0f, -100.0f};
        player.Evaluate(0.0f, world);
        const Transform& t = *world.GetComponent<Transform>(cube);
        EXPECT_NEAR(t.position.x, c.x, 1e-5f) << "time " << c.time << ", " << c.keys.size() << " keys";
        EXPECT_EQ(t.position.y, 0.0f);
        EXPECT_EQ(t.scale, glm::vec3(1.0f));
    }
}

TEST_F(SequencePlayerTest, ScaleKeysAreBlendedLikePositions) {
    const EntityID cube = Named("Cube");
    TransformKey small = KeyAt(0.0f, 0.0f), large = KeyAt(2.0f, 0.0f);
    large.scale = glm::vec3(3.0f, 5.0f, 1.0f);
    sequence.AddTrack(MoveTrack("Cube", {small, large}));
    Start(false, 5.0f);
    player.playing = false;
    player.time = 0.5f; // a quarter of the way
    player.Evaluate(0.0f, world);
    const glm::vec3 scale = world.GetComponent<Transform>(cube)->scale;
    // A quarter of the way from 1 to 3 is 1.5, and from 1 to 5 it is 2. The z scale is 1 in both
    // keys and stays there.
    EXPECT_NEAR(scale.x, 1.5f, 1e-6f);
    EXPECT_NEAR(scale.y, 2.0f, 1e-6f);
    EXPECT_NEAR(scale.z, 1.0f, 1e-6f);
}

TEST_F(SequencePlayerTest, KeysThatBracketNothingGiveTheIdentityPose) {
    // Keys in order always bracket a time between the first and the last; only a key whose
    // time compares with nothing (NaN) leaves no pair.
    const EntityID cube = Named("Cube", {5.0f, 5.0f, 5.0f});
    TransformKey unordered = KeyAt(std::numeric_limits<float>::quiet_NaN(), 2.0f);
    unordered.scale = glm::vec3(2.0f);
    sequence.AddTrack(MoveTrack("Cube", {KeyAt(0.0f, 1.0f), unordered, KeyAt(2.0f, 4.0f)}));
    Start(false, 5.0f);
    player.playing = false;
    // Time 1 lies after the first key and before the last, so neither end of the list supplies the
    // pose, and both neighbouring pairs contain the NaN key.
    player.time = 1.0f;
    player.Evaluate(0.0f, world);
    const Transform& t = *world.GetComponent<Transform>(cube);
    // The identity pose is written over the spawn position of 5; the entity is not left where it
    // was.
    EXPECT_EQ(t.position, glm::vec3(0.0f));
    EXPECT_EQ(t.scale, glm::vec3(1.0f));
    EXPECT_EQ(t.rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f));
}

TEST_F(SequencePlayerTest, RotationsTakeTheShortWay) {
    const EntityID cube = Named("Cube");
    TransformKey a = KeyAt(0.0f, 0.0f), b = KeyAt(1.0f, 0.0f);
    b.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    TransformKey c = KeyAt(1.0f, 0.0f);
    // Negating all four parts makes the dot product with the first key negative. The blend has to
    // flip one side's sign, or it would turn through 315 degrees the other way.
    c.rotation = -b.rotation; // the same rotation, the long way round as written
    sequence.AddTrack(MoveTrack("Cube", {a, b}));
    Start(false, 5.0f);
    player.playing = false;
    player.time = 0.5f;
    player.Evaluate(0.0f, world);
    const glm::quat half = glm::angleAxis(glm::radians(45.0f), glm::vec3(0.0f, 1.0f, 0.0f));
    EXPECT_NEAR(std::abs(glm::dot(world.GetComponent<Transform>(cube)->rotation, half)), 1.0f, 1e-5f);

    sequence.tracks = {MoveTrack("Cube", {a, c})};
    // Still paused at 0.5, so only the keys differ from the first half of the test.
    player.Evaluate(0.0f, world);
    const glm::quat q = world.GetComponent<Transform>(cube)->rotation;
    // The sign of the result is free, because both signs describe the same rotation; hence the
    // absolute value.
    EXPECT_NEAR(std::abs(glm::dot(q, half)), 1.0f, 1e-5f) << "not the 315-degree way";
}

TEST_F(SequencePlayerTest, ARenamedTargetStillReceivesItsTrackWhileItLives) {
    const EntityID cube = Named("Cube");
    sequence.AddTrack(MoveTrack("Cube", {KeyAt(0.0f, 0.0f), KeyAt(1.0f, 10.0f)}));
    Start(false, 1.0f);
    player.Evaluate(0.25f, world);
    EXPECT_FLOAT_EQ(X(cube), 2.5f);
    // The first step cached the entity under the name "Cube". The cached id stays in use while
    // that entity lives, so the rename goes unnoticed and the track still reaches it.
    world.GetComponent<Name>(cube)->Set("Renamed");
    player.Evaluate(0.25f, world);
    EXPECT_FLOAT_EQ(X(cube), 5.0f);

    // Once it dies, the first live entity bearing the name in slot order takes over.
    world.DestroyEntity(cube);
    const EntityID later = Named("Cube");
    const EntityID second = Named("Cube");
    // The cached entity is dead, which forces a new lookup by name. Only one of the two bearers
    // receives the track: at 0.75 it moves to 7.5 and the other stays at 0.
    player.Evaluate(0.25f, world);
    EXPECT_FLOAT_EQ(X(later), 7.5f);
    EXPECT_FLOAT_EQ(X(second), 0.0f);
}

TEST_F(SequencePlayerTest, APropertyTrackWithoutItsHookDoesNothingAtAll) {
    Named("Lamp");
    SequenceTrack track;
    track.type = SequenceTrackType::Property;
    track.target = "Lamp";
    track.property = "intensity";
    track.propertyKeys = {{0.0f, 1.0f}, {1.0f, 3.0f}};
    sequence.AddTrack(track);
    Start(false, 2.0f);
    player.Evaluate(0.5f, world);
    EXPECT_TRUE(player.targetCache.empty()) << "the target is not even looked up";

    std::vector<std::pair<std::string, float>> values;
    player.SetPropertyHandler([&](EntityID, const std::string& property, float value) { values.emplace_back(property, value); });
    player.Evaluate(0.0f, world);
    player.Evaluate(1.0f, world);
    // The first call samples at 0.5, halfway from 1 to 3, so the value is 2. The second reaches
    // 1.5, past the last key, and holds 3. A step of zero still reports a value, unlike an event.
    EXPECT_EQ(values, (std::vector<std::pair<std::string, float>>{{"intensity", 2.0f}, {"intensity", 3.0f}}));
    EXPECT_EQ(player.targetCache.count("Lamp"), 1u);
}

TEST_F(SequencePlayerTest, DisabledTracksAndUnknownTypesDoNothing) {
    const EntityID cube = Named("Cube", {4.0f, 0.0f, 0.0f});
    SequenceTrack move = MoveTrack("Cube", {KeyAt(0.0f, 0.0f)});
    move.enabled = false;
    sequence.AddTrack(move);
    SequenceTrack events = EventTrack({0.5f});
    events.enabled = false;
    sequence.AddTrack(events);
    SequenceTrack unknown = EventTrack({0.5f});
    // A type value outside those the player handles. The track carries an event at 0.5, which the
    // step to 0.75 passes, so treating it as an event track would show up in fired.
    unknown.type = static_cast<SequenceTrackType>(6);
    sequence.AddTrack(unknown);
    Start(false, 1.0f);
    player.Evaluate(0.75f, world);
    EXPECT_EQ(X(cube), 4.0f);
    EXPECT_TRUE(fired.empty());
    // Ignored tracks do not mark their keys as fired either.
    EXPECT_TRUE(player.firedKeys.empty());
}

TEST_F(SequencePlayerTest, EventsAndCuesAreRecordedWithoutHooks) {
    SequencePlayer bare;
    sequence.AddTrack(EventTrack({0.25f}));
    SequenceTrack audio;
    audio.type = SequenceTrackType::AudioCue;
    audio.audioCues = {{0.5f, 0.6f, 1.0f, "clip"}};
    sequence.AddTrack(audio);
    sequence.duration = 1.0f;
    bare.sequence = &sequence;
    bare.playing = true;
    bare.Evaluate(0.75f, world);
    // A fired key's number carries the track index in its upper 32 bits. The first key of track 0
    // is therefore 0 and the first key of track 1 is 1 << 32, so reordering the tracks changes the
    // numbers.
    EXPECT_EQ(bare.firedKeys, (std::unordered_set<uint64_t>{0u, uint64_t{1} << 32}));
}

TEST_F(SequencePlayerTest, ASequenceWithoutLengthIsAZeroLengthOneShot) {
    const EntityID cube = Named("Cube");
    sequence.AddTrack(MoveTrack("Cube", {KeyAt(0.0f, 3.0f), KeyAt(1.0f, 6.0f)}));
    sequence.AddTrack(EventTrack({0.0f, 0.5f}));
    // Zero, negative and NaN durations must all act as length 0, and loop must not matter:
    // wrapping by such a length has no sensible result. The first step stops the player at 0 yet
    // still applies the pose of time 0, x = 3.
    for (const float duration : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        for (const bool loop : {true, false}) {
            fired.clear();
            Start(loop, duration);
            player.time = 0.0f;
            player.Evaluate(1.0f / 60.0f, world);
            EXPECT_FALSE(player.playing) << duration << " loop " << loop;
            EXPECT_EQ(player.time, 0.0f) << duration;
            EXPECT_FLOAT_EQ(X(cube), 3.0f) << duration;
            player.Evaluate(1.0f / 60.0f, world);
            EXPECT_EQ(player.time, 0.0f) << duration;
            // The event at 0 stays silent because the window is open at its start, and the one at
            // 0.5 lies beyond the end.
            EXPECT_TRUE(fired.empty()) << duration;
            player.Scrub(5.0f);
            EXPECT_EQ(player.time, 0.0f) << duration;
        }
    }
}

// A loader over named sequences of the test.
struct NestedSequences {
    // The sequences are not owned. Each one must outlive every Evaluate that can load it.
    std::unordered_map<std::string, LevelSequence*> files;
    int loads = 0;
    // The returned function captures this object, so the object must stay in place for as long as
    // a player may call it. Each request is counted, including those for unknown paths, which
    // return null.
    SequencePlayer::SequenceLoader Loader() {
        return [this](const std::string& path) -> const LevelSequence* {
            ++loads;
            const auto it = files.find(path);
            return it == files.end() ? nullptr : it->second;
        };
    }
};

SequenceTrack SubTrack(std::vector<SubSequenceSection> sections) {
    SequenceTrack track;
    track.type = SequenceTrackType::SubSequence;
    track.subSequences = std::move(sections);
    return track;
}

TEST_F(SequencePlayerTest, ANestedSequencePlaysOnItsMappedTimeline) {
    const EntityID cube = Named("Cube");
    LevelSequence inner;
    inner.duration = 2.0f;
    inner.AddTrack(EventTrack({1.0f, 2.0f}));
    inner.AddTrack(MoveTrack("Cube", {KeyAt(0.0f, 0.0f), KeyAt(2.0f, 20.0f)}));
    NestedSequences nested;
    nested.files["inner"] = &inner;
    // Nested time is (parent time - section start) * the last value. Parent 1.5 gives (1.5 - 1) *
    // 2 = 1. From parent 2 on, the result passes the inner duration of 2 and is held at the end,
    // so the last key does not fire again and x stays at 20.
    sequence.AddTrack(SubTrack({{1.0f, 3.0f, "inner", 2.0f}, {0.0f, 5.0f, "missing", 1.0f}}));
    player.SetSequenceLoader(nested.Loader());
    Start(false, 4.0f);
    for (int i = 0; i < 16; ++i) player.Evaluate(0.25f, world);
    // Parent 1.5 is nested 1.0 and parent 2.0 nested 2.0, its end: each fires once.
    EXPECT_EQ(fired, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_FLOAT_EQ(X(cube), 20.0f);

    // A section that does not hold the playhead does nothing; a missing sequence is skipped.
    player.Scrub(0.5f);
    player.Evaluate(0.0f, world);
    EXPECT_FLOAT_EQ(X(cube), 20.0f);
    EXPECT_GT(nested.loads, 0);

    // Without a loader, sub-sequence tracks do nothing.
    SequencePlayer bare;
    bare.sequence = &sequence;
    // At 1.5 the inner sequence would place the cube at 10, so an unchanged 20 shows that the
    // track was not entered.
    bare.time = 1.5f;
    bare.Evaluate(0.0f, world);
    EXPECT_FLOAT_EQ(X(cube), 20.0f);
}

TEST_F(SequencePlayerTest, ASelfIncludingSequenceStopsAtTheNestingLimitWithOneWarning) {
    LogCapture capture;
    sequence.AddTrack(EventTrack({0.5f}));
    sequence.AddTrack(SubTrack({{0.0f, 10.0f, "self.nyraseq", 1.0f}}));
    NestedSequences nested;
    // The path leads back to the sequence that contains the section, so without a limit the
    // nesting would not end.
    nested.files["self.nyraseq"] = &sequence;
    player.SetSequenceLoader(nested.Loader());
    Start(false, 10.0f);
    player.Evaluate(1.0f, world);
    // The root and eight nested levels fire their event; the ninth level is not built.
    EXPECT_EQ(fired.size(), 1u + SequencePlayer::kMaxNestingDepth);
    player.Evaluate(1.0f, world);
    player.Evaluate(1.0f, world);
    // Three steps ran into the limit, but the warning is given once and not once per step.
    EXPECT_EQ(capture.Count("[Gameplay] Sequence self.nyraseq: sub-sequences nest deeper than 8 levels; the section "
                            "does nothing"),
              1u);
}

// The depth limit alone is not enough here: four sections per level make 4^8 = 65,536 at the
// eighth level. The budget counts sections over the whole step, across all levels, so the events
// number 1 for the root plus 1024.
TEST_F(SequencePlayerTest, WideSelfInclusionStopsAtTheSectionBudget) {
    LogCapture capture;
    sequence.AddTrack(EventTrack({0.5f}));
    sequence.AddTrack(SubTrack({{0.0f, 10.0f, "wide", 1.0f}, {0.0f, 10.0f, "wide", 1.0f},
                                {0.0f, 10.0f, "wide", 1.0f}, {0.0f, 10.0f, "wide", 1.0f}}));
    NestedSequences nested;
    nested.files["wide"] = &sequence;
    player.SetSequenceLoader(nested.Loader());
    Start(false, 10.0f);
    player.Evaluate(1.0f, world);
    // 4^8 sections would be reached; the budget of one step is 1024.
    EXPECT_EQ(fired.size(), 1u + SequencePlayer::kMaxNestedSections);
    fired.clear();
    // This step covers (1, 2], so the event at 0.5 is out of reach at every level. The sections
    // are entered again, yet the warning count below stays at one.
    player.Evaluate(1.0f, world);
    EXPECT_EQ(fired.size(), 0u) << "the keys are behind the playhead now";
    EXPECT_EQ(capture.Count("[Gameplay] Sequence wide: more than 1024 nested sections in one step"), 1u);
}

} // namespace
} // namespace nyra::gameplay
