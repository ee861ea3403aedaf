// The sequence runtime: loading and caching files, playing and stopping by path, auto-play of
// Sequence components, the camera it holds and releases, and requests from inside its hooks.
#include "gameplay/SequenceRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/VirtualFileSystem.h"
#include "gameplay/LevelSequence.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::gameplay {
namespace {

using nyra::test::LogCapture;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

// Thirty steps make half a second and sixty make one second; the step counts passed to Run below
// are chosen from that.
constexpr float kStep = 1.0f / 60.0f;

// Files in a content root of their own, a world, and a runtime whose hooks record their calls.
struct SequenceRuntimeTest : ::testing::Test {
    // Declared ahead of the runtime, so the folder is constructed before it and destroyed after
    // it.
    TempDir content;
    core::World world;
    SequenceRuntime runtime;
    std::vector<std::string> events;
    // One entry per call of the camera hook, in order. A release arrives as kNullEntity, so {cam,
    // kNullEntity} reads as taken, then let go.
    std::vector<EntityID> cuts;

    // The file system is a process-wide singleton, so the root set here would leak into later
    // tests if TearDown did not clear it. The hooks capture the fixture and append to its vectors;
    // a test that installs its own event handler leaves events empty.
    void SetUp() override {
        core::VirtualFileSystem::Get().SetLooseRoot(content.Path());
        runtime.SetEventHandler([this](const std::string& name, float) { events.push_back(name); });
        runtime.SetCameraCutHandler([this](EntityID id) { cuts.push_back(id); });
    }
    void TearDown() override { core::VirtualFileSystem::Get().SetLooseRoot(""); }

    void Write(const std::string& name, const std::string& text) { WriteTextFile(content / name, text); }
    EntityID Named(const std::string& name) {
        const EntityID id = world.CreateEntity();
        world.AddComponent(id, Transform{});
        world.AddComponent(id, Name::Make(name));
        return id;
    }
    // Only creates the entity and its component. The runtime is not told, so nothing can start
    // before the next Update, and the tests call Run before they look at the auto-play count.
    EntityID AutoPlaying(const std::string& path, bool loop = false, bool autoPlay = true) {
        const EntityID id = world.CreateEntity();
        world.AddComponent(id, Transform{});
        Sequence component;
        SetFixedText(component.path, path);
        component.autoPlay = autoPlay;
        component.loop = loop;
        world.AddComponent(id, component);
        return id;
    }
    void Run(int steps, float dt = kStep) {
        for (int i = 0; i < steps; ++i) runtime.Update(world, dt);
    }
    // A sequence of `duration` seconds whose camera track cuts to `camera` over all of it.
    void WriteShot(const std::string& name, const std::string& camera, float duration) {
        // The camera section runs from 0 to 100, far past the durations used here (0.5 and 5), so
        // the shot holds its camera until it ends or is stopped. The second track fires an event
        // at 0.1 s named after the file, which tells a test which shot ran and how often it got
        // that far.
        Write(name, R"({"duration": )" + std::to_string(duration) + R"(, "tracks": [
            {"type": 4, "secs": [{"a": 0, "b": 100, "cam": ")" + camera + R"("}]},
            {"type": 3, "keys": [{"t": 0.1, "n": ")" + name + R"("}]}]})");
    }
};

// Covers a missing file, JSON that is cut short, valid JSON whose root is an array, a string where
// a key's time should be a number, and a path that climbs out of the content root.
TEST_F(SequenceRuntimeTest, FilesThatCannotBeLoadedWarnOnceAndStayFailed) {
    LogCapture capture;
    Write("broken.nyraseq", "{\"tracks\": [");
    Write("array.nyraseq", "[1, 2]");
    Write("typed.nyraseq", R"({"tracks": [{"type": 3, "keys": [{"t": "later"}]}]})");
    struct Case {
        const char* path;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing.nyraseq", "not found"},
        {"broken.nyraseq", "not a sequence file"},
        {"array.nyraseq", "not a sequence file"},
        {"typed.nyraseq", "not a sequence file"},
        {"../outside.nyraseq", "not found"},
    };
    // Three requests for the same path, through both Load and Play, must leave a single log line:
    // the first failure is remembered and the later calls answer from it quietly.
    for (const Case& c : cases) {
        EXPECT_EQ(runtime.Load(c.path), nullptr) << c.path;
        EXPECT_FALSE(runtime.Play(c.path, false)) << c.path;
        EXPECT_EQ(runtime.Load(c.path), nullptr) << c.path;
        EXPECT_EQ(capture.Count(std::string("[Gameplay] Sequence ") + c.path + ": " + c.reason), 1u) << c.path;
    }
    // A failed path is not tried again, even once the file exists.
    Write("missing.nyraseq", "{}");
    EXPECT_EQ(runtime.Load("missing.nyraseq"), nullptr);
    EXPECT_EQ(runtime.PlayingCount(), 0u);
    // Remembered failures do not count as cached sequences.
    EXPECT_EQ(runtime.CachedCount(), 0u);
}

TEST_F(SequenceRuntimeTest, LoadedSequencesAreCachedPerPath) {
    Write("a.nyraseq", R"({"duration": 2})");
    const LevelSequence* first = runtime.Load("a.nyraseq");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->duration, 2.0f);
    // The file now says 7 seconds. Getting the same pointer back shows that the second Load did
    // not build a new sequence from it.
    Write("a.nyraseq", R"({"duration": 7})");
    EXPECT_EQ(runtime.Load("a.nyraseq"), first) << "the cache answers";
    EXPECT_EQ(runtime.CachedCount(), 1u);
}

TEST_F(SequenceRuntimeTest, UserPathsOpenAsGivenAndContentPathsStayInside) {
    TempDir elsewhere;
    WriteTextFile(elsewhere / "shot.nyraseq", R"({"duration": 4})");
    const std::string absolute = elsewhere / "shot.nyraseq";
    EXPECT_EQ(runtime.Load(absolute), nullptr) << "an absolute content path is refused";
    // The same string was refused a moment ago as a content path. That remembered failure must not
    // block the request with the User origin, so the two origins cannot share one result for a
    // path.
    const LevelSequence* user = runtime.Load(absolute, core::FileOrigin::User);
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->duration, 4.0f);
    EXPECT_TRUE(runtime.Play(absolute, false, core::FileOrigin::User));
    EXPECT_EQ(runtime.PlayingCount(), 1u);
}

TEST_F(SequenceRuntimeTest, PlayLogsAndAdvancesEveryUpdate) {
    LogCapture capture;
    Write("loop.nyraseq", R"({"duration": 1})");
    Write("once.nyraseq", R"({"duration": 1})");
    ASSERT_TRUE(runtime.Play("loop.nyraseq", true));
    ASSERT_TRUE(runtime.Play("once.nyraseq", false));
    EXPECT_EQ(capture.Count("[Gameplay] Sequence loop.nyraseq playing (looping)"), 1u);
    EXPECT_EQ(capture.Count("[Gameplay] Sequence once.nyraseq playing"), 1u);
    // 30 steps of 1/60 s bring both players to 0.5 s, half of their duration. The tolerance below
    // takes up the rounding of thirty float additions.
    Run(30);
    ASSERT_NE(runtime.FindPlayer("loop.nyraseq"), nullptr);
    EXPECT_NEAR(runtime.FindPlayer("loop.nyraseq")->time, 0.5f, 1e-4f);
    EXPECT_TRUE(runtime.FindPlayer("loop.nyraseq")->loop);
    EXPECT_FALSE(runtime.FindPlayer("once.nyraseq")->loop);
    // Now 90 steps, or 1.5 s, have passed against a duration of 1 s: the one-shot has reached its
    // end and is gone, while the looping player is still found.
    Run(60);
    EXPECT_NE(runtime.FindPlayer("loop.nyraseq"), nullptr) << "a looping sequence runs until stopped";
    EXPECT_EQ(runtime.FindPlayer("once.nyraseq"), nullptr);
}

TEST_F(SequenceRuntimeTest, PlayingAPlayingPathRestartsItAndReleasesItsCamera) {
    const EntityID cam = Named("Cam");
    WriteShot("shot.nyraseq", "Cam", 5.0f);
    ASSERT_TRUE(runtime.Play("shot.nyraseq", false));
    // Half a second of updates yields one cut, not thirty: the hook is called when the camera
    // changes, not on each step it is held.
    Run(30);
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam}));
    // Outside an Update a Play takes effect at once, so the release and the time of 0 are visible
    // before the next step.
    ASSERT_TRUE(runtime.Play("shot.nyraseq", false));
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam, kNullEntity})) << "released before the restart";
    EXPECT_EQ(runtime.FindPlayer("shot.nyraseq")->time, 0.0f);
    Run(1);
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam, kNullEntity, cam}));
    EXPECT_EQ(runtime.PlayingCount(), 1u);
    // The first run passed the event key at 0.1 s. The restarted one has advanced a single step,
    // about 0.017 s, so the event has not fired a second time.
    EXPECT_EQ(events, (std::vector<std::string>{"shot.nyraseq"}));
}

TEST_F(SequenceRuntimeTest, AFinishedSequenceIsRemovedInTheSameUpdateAndReleasesTheCamera) {
    const EntityID cam = Named("Cam");
    WriteShot("short.nyraseq", "Cam", 0.5f);
    ASSERT_TRUE(runtime.Play("short.nyraseq", false));
    runtime.Update(world, 0.25f);
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam}));
    // 0.25 + 0.3 = 0.55 s, past the end at 0.5 s. Removal and release must both happen in this
    // call and not wait for another one.
    runtime.Update(world, 0.3f);
    EXPECT_EQ(runtime.PlayingCount(), 0u);
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam, kNullEntity}));
    // One more Update after the end must not release the camera again.
    runtime.Update(world, 0.3f);
    EXPECT_EQ(cuts.size(), 2u);
}

TEST_F(SequenceRuntimeTest, StopOfAPathNotPlayingDoesNothing) {
    WriteShot("shot.nyraseq", "Cam", 5.0f);
    Named("Cam");
    // The file exists but has not been played, and the empty path names nothing; neither may reach
    // the camera hook.
    runtime.Stop("shot.nyraseq");
    runtime.Stop("");
    EXPECT_TRUE(cuts.empty());
    ASSERT_TRUE(runtime.Play("shot.nyraseq", true));
    Run(1);
    // Stopping another path must leave the playing shot and its camera alone, hence still one cut
    // and no release.
    runtime.Stop("other.nyraseq");
    EXPECT_EQ(runtime.PlayingCount(), 1u);
    EXPECT_EQ(cuts.size(), 1u);
    runtime.Stop("shot.nyraseq");
    EXPECT_EQ(runtime.PlayingCount(), 0u);
    EXPECT_EQ(cuts.back(), kNullEntity);
}

TEST_F(SequenceRuntimeTest, TwoSequencesShareTheCameraAndTheFirstToStopReleasesIt) {
    const EntityID a = Named("CamA");
    const EntityID b = Named("CamB");
    WriteShot("a.nyraseq", "CamA", 5.0f);
    WriteShot("b.nyraseq", "CamB", 5.0f);
    ASSERT_TRUE(runtime.Play("a.nyraseq", true));
    ASSERT_TRUE(runtime.Play("b.nyraseq", true));
    Run(1);
    ASSERT_EQ(cuts.size(), 2u);
    // The order in which two playing sequences are updated is not promised, so either order of the
    // two cuts passes.
    EXPECT_TRUE((cuts[0] == a && cuts[1] == b) || (cuts[0] == b && cuts[1] == a));
    // The release is not counted across holders: a sequence that took the camera gives it up when
    // it stops, whoever else has cut since.
    runtime.Stop("a.nyraseq");
    EXPECT_EQ(cuts.back(), kNullEntity) << "released although b still plays";
    EXPECT_EQ(runtime.PlayingCount(), 1u);
    runtime.Stop("b.nyraseq");
    // Two cuts and two releases: b sends its own release although a's stop had already freed the
    // camera.
    EXPECT_EQ(cuts.size(), 4u);
    EXPECT_EQ(cuts.back(), kNullEntity);

    // A sequence that never held the camera lets nothing go when it stops.
    Write("quiet.nyraseq", R"({"duration": 5})");
    ASSERT_TRUE(runtime.Play("quiet.nyraseq", true));
    // One step lets the sequence really run, so the missing release comes from its having no
    // camera track and not from its never having been updated.
    Run(1);
    runtime.Stop("quiet.nyraseq");
    EXPECT_EQ(cuts.size(), 4u);
}

TEST_F(SequenceRuntimeTest, AnAutoPlayedOneShotPlaysOnceForItsEntity) {
    Write("once.nyraseq", R"({"duration": 0.5, "tracks": [{"type": 3, "keys": [{"t": 0.25, "n": "once"}]}]})");
    Write("other.nyraseq", R"({"duration": 0.5, "tracks": [{"type": 3, "keys": [{"t": 0.25, "n": "other"}]}]})");
    const EntityID entity = AutoPlaying("once.nyraseq");
    Run(1);
    EXPECT_EQ(runtime.AutoPlayingCount(), 1u);
    // With the first step this is 61 steps, about 1.02 s, or twice the duration. A sequence that
    // started over would pass its key again near 0.75 s and leave a second "once".
    Run(60);
    EXPECT_EQ(runtime.AutoPlayingCount(), 0u);
    EXPECT_EQ(events, (std::vector<std::string>{"once"}));
    // Neither its own path nor another plays for that entity again.
    SetFixedText(world.GetComponent<Sequence>(entity)->path, "other.nyraseq");
    Run(60);
    EXPECT_EQ(events, (std::vector<std::string>{"once"}));
    // A new entity plays its sequence.
    AutoPlaying("other.nyraseq");
    Run(60);
    EXPECT_EQ(events, (std::vector<std::string>{"once", "other"}));
}

TEST_F(SequenceRuntimeTest, AChangedPathRestartsALoopingAutoPlay) {
    Write("a.nyraseq", R"({"duration": 1, "tracks": [{"type": 3, "keys": [{"t": 0.01, "n": "a"}]}]})");
    Write("b.nyraseq", R"({"duration": 1, "tracks": [{"type": 3, "keys": [{"t": 0.01, "n": "b"}]}]})");
    const EntityID entity = AutoPlaying("a.nyraseq", true);
    // The key at 0.01 s lies within the first step of about 0.017 s, and three steps stay far from
    // the 1 s wrap, so each sequence fires its event exactly once.
    Run(3);
    SetFixedText(world.GetComponent<Sequence>(entity)->path, "b.nyraseq");
    Run(3);
    EXPECT_EQ(events, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(runtime.AutoPlayingCount(), 1u);
    // Load answers from the cache, so equal pointers prove that the entity's player has moved on
    // to b.
    EXPECT_EQ(runtime.FindAutoPlayer(entity)->sequence, runtime.Load("b.nyraseq"));
}

TEST_F(SequenceRuntimeTest, ADestroyedEntityStopsItsSequenceAndReleasesTheCamera) {
    const EntityID cam = Named("Cam");
    WriteShot("shot.nyraseq", "Cam", 5.0f);
    const EntityID entity = AutoPlaying("shot.nyraseq", true);
    Run(1);
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam}));
    world.DestroyEntity(entity);
    // The runtime gets one Update after the entity is gone before the test expects the player to
    // be removed and the camera released.
    Run(1);
    EXPECT_EQ(runtime.AutoPlayingCount(), 0u);
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam, kNullEntity}));

    // Losing the component stops it the same way.
    const EntityID other = AutoPlaying("shot.nyraseq", true);
    Run(1);
    EXPECT_EQ(runtime.AutoPlayingCount(), 1u);
    world.RemoveComponent<Sequence>(other);
    Run(1);
    EXPECT_EQ(runtime.AutoPlayingCount(), 0u);
    EXPECT_EQ(cuts.back(), kNullEntity);
}

TEST_F(SequenceRuntimeTest, AnEmptyPathOrAutoPlayOffIsIgnored) {
    LogCapture capture;
    AutoPlaying("");
    WriteShot("shot.nyraseq", "Cam", 5.0f);
    AutoPlaying("shot.nyraseq", false, false);
    Run(5);
    EXPECT_EQ(runtime.AutoPlayingCount(), 0u);
    // The component with autoPlay off names a real file, so a count of zero shows that the flag is
    // checked before loading.
    EXPECT_EQ(runtime.CachedCount(), 0u) << "nothing was even loaded";
    // The empty path must not produce a "not found" warning either.
    EXPECT_FALSE(capture.Contains("[Gameplay] Sequence"));
}

TEST_F(SequenceRuntimeTest, TheSameFilePlayedByPathAndByAComponentRunsTwiceOverOneSequence) {
    Write("shared.nyraseq", R"({"duration": 2, "tracks": [{"type": 3, "keys": [{"t": 0.05, "n": "hit"}]}]})");
    const EntityID entity = AutoPlaying("shared.nyraseq");
    ASSERT_TRUE(runtime.Play("shared.nyraseq", false));
    // Six steps reach 0.1 s, past the key at 0.05 s. Each player keeps its own position and fires
    // its own event, which gives two hits from one shared sequence.
    Run(6);
    EXPECT_EQ(runtime.PlayingCount(), 1u);
    EXPECT_EQ(runtime.AutoPlayingCount(), 1u);
    EXPECT_EQ(runtime.CachedCount(), 1u);
    EXPECT_EQ(runtime.FindPlayer("shared.nyraseq")->sequence, runtime.FindAutoPlayer(entity)->sequence);
    EXPECT_EQ(events, (std::vector<std::string>{"hit", "hit"}));
}

// Freeing a player while it is calling the hook would leave the Update working on a dead object.
// Requests made there are therefore queued and applied when the Update is over.
TEST_F(SequenceRuntimeTest, PlayAndStopFromInsideAHookWaitUntilTheUpdateEnds) {
    Write("self.nyraseq", R"({"duration": 5, "tracks": [{"type": 3, "keys": [{"t": 0.01, "n": "restart"}]}]})");
    Write("next.nyraseq", R"({"duration": 5})");
    std::vector<size_t> seen;
    const SequencePlayer* calling = nullptr;
    runtime.SetEventHandler([&](const std::string&, float) {
        // The player calling this hook is the one these requests would free.
        calling = runtime.FindPlayer("self.nyraseq");
        runtime.Stop("self.nyraseq");
        seen.push_back(runtime.PlayingCount());
        // True although nothing has started yet: during an Update the result cannot mean that the
        // sequence is already playing, and the count recorded next stays at 1.
        EXPECT_TRUE(runtime.Play("next.nyraseq", true));
        seen.push_back(runtime.PlayingCount());
        runtime.StopAll();
        seen.push_back(runtime.PlayingCount());
        EXPECT_TRUE(runtime.Play("self.nyraseq", false));
        seen.push_back(runtime.PlayingCount());
        EXPECT_EQ(runtime.FindPlayer("self.nyraseq"), calling) << "the calling player lives on";
    });
    ASSERT_TRUE(runtime.Play("self.nyraseq", false));
    // A single step of 0.02 s passes the key at 0.01 s, so the hook runs once and seen gets
    // exactly four entries.
    runtime.Update(world, 0.02f);
    EXPECT_EQ(seen, (std::vector<size_t>{1u, 1u, 1u, 1u})) << "nothing changed during the Update";
    // Applied in order afterwards: stop, play next, stop everything, play self again.
    EXPECT_EQ(runtime.PlayingCount(), 1u);
    ASSERT_NE(runtime.FindPlayer("self.nyraseq"), nullptr);
    // The queued Play made a fresh player after the stepping was done, so it stands at 0 and not
    // at the 0.02 s of the Update that requested it.
    EXPECT_EQ(runtime.FindPlayer("self.nyraseq")->time, 0.0f);
    EXPECT_EQ(runtime.FindPlayer("next.nyraseq"), nullptr);
}

TEST_F(SequenceRuntimeTest, StopAllEndsEverySequenceAndReleasesTheCamera) {
    const EntityID cam = Named("Cam");
    WriteShot("shot.nyraseq", "Cam", 5.0f);
    Write("quiet.nyraseq", R"({"duration": 5})");
    ASSERT_TRUE(runtime.Play("shot.nyraseq", true));
    ASSERT_TRUE(runtime.Play("quiet.nyraseq", true));
    AutoPlaying("shot.nyraseq", true);
    Run(1);
    // The path player and the component's player each cut to the same camera, so the hook is
    // called twice with one id.
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam, cam}));
    runtime.StopAll();
    EXPECT_EQ(runtime.PlayingCount(), 0u);
    EXPECT_EQ(runtime.AutoPlayingCount(), 0u);
    // One release for each of the two players that held the camera; the quiet sequence adds none.
    EXPECT_EQ(cuts, (std::vector<EntityID>{cam, cam, kNullEntity, kNullEntity}));
    runtime.StopAll();
    EXPECT_EQ(cuts.size(), 4u) << "nothing holds the camera any more";
}

} // namespace
} // namespace nyra::gameplay
