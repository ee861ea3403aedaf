// The seq.* console commands over a world, a demo player and a sequence runtime of the test's
// own: their replies, the demo cinematic they build, and what each does to the player.
#include "app/SequenceCommands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Console.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/LevelSequence.h"
#include "gameplay/SequencePlayer.h"
#include "gameplay/SequenceRuntime.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::app {
namespace {

using nyra::test::LogCapture;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

// Runs seq.* lines against a real world and real players, mostly by calling RunSequenceCommand
// directly: Run tokenizes a line with the console's own tokenizer and passes it on with a target
// made of pointers to the fixture's members. The commands change those members, and the tests read
// them back, often after advancing the player by hand with Evaluate. The player's event handler
// appends names to events, so firings can be counted. SetUp points the shared virtual file system
// at the temporary content directory, and TearDown clears that root again.
struct SequenceCommandsTest : ::testing::Test {
    TempDir content;
    core::World world;
    gameplay::SequencePlayer player;
    // Owns the demo sequence; player.sequence is a plain pointer to the same object, so a new demo
    // also needs the player pointed at it.
    std::unique_ptr<gameplay::LevelSequence> demo;
    gameplay::SequenceRuntime runtime;
    // seq.test stores its cube here through demoCube, which is how a second seq.test finds the
    // live one.
    EntityID cube = kNullEntity;
    std::vector<std::string> events;

    void SetUp() override {
        core::VirtualFileSystem::Get().SetLooseRoot(content.Path());
        player.SetEventHandler([this](const std::string& name, float) { events.push_back(name); });
    }
    void TearDown() override { core::VirtualFileSystem::Get().SetLooseRoot(""); }

    // Built afresh for each call, so a test can null one field of its copy and leave the others
    // connected.
    SequenceCommandTarget Target() {
        SequenceCommandTarget target;
        target.world = &world;
        target.demoPlayer = &player;
        target.demoSequence = &demo;
        target.runtime = &runtime;
        target.demoCube = &cube;
        return target;
    }
    std::string Run(const std::string& line, const SequenceCommandTarget& target) {
        std::string name;
        std::vector<std::string> args;
        core::ConsoleSystem::Tokenize(line, name, args);
        return RunSequenceCommand(target, name, args, core::FileOrigin::Content);
    }
    std::string Run(const std::string& line) { return Run(line, Target()); }
    // Counts the entities that have a Transform, which is enough to notice a second cube.
    size_t EntityCount() {
        size_t count = 0;
        world.Each<Transform>([&count](EntityID, Transform&) { ++count; });
        return count;
    }
    // The demo keeps x between 0 and 6, so -1 for a missing cube or transform cannot pass for a
    // real position.
    float CubeX() {
        const Transform* transform = world.GetComponent<Transform>(cube);
        return transform ? transform->position.x : -1.0f;
    }
};

constexpr const char* kTestReply = "seq.test: playing 3s demo (CineCube slides 0->6 on X, 'midpoint' event @1.5s)";

TEST_F(SequenceCommandsTest, TestBuildsTheCubeAndTheLoopingDemo) {
    // The extra words are ignored.
    EXPECT_EQ(Run("seq.test extra words"), kTestReply);
    ASSERT_TRUE(world.IsAlive(cube));
    EXPECT_EQ(world.GetComponent<Name>(cube)->View(), "CineCube");
    const Transform& transform = *world.GetComponent<Transform>(cube);
    EXPECT_EQ(transform.position, glm::vec3(0.0f, 2.0f, 0.0f));
    EXPECT_EQ(transform.scale, glm::vec3(1.0f));
    const MeshComponent& mesh = *world.GetComponent<MeshComponent>(cube);
    EXPECT_EQ(mesh.meshID, 0u);
    EXPECT_TRUE(mesh.visible);
    EXPECT_TRUE(mesh.useLightmap);

    ASSERT_NE(demo, nullptr);
    EXPECT_EQ(player.sequence, demo.get());
    EXPECT_EQ(demo->duration, 3.0f);
    ASSERT_EQ(demo->tracks.size(), 2u);
    const gameplay::SequenceTrack& move = demo->tracks[0];
    EXPECT_EQ(move.type, gameplay::SequenceTrackType::Transform);
    EXPECT_EQ(move.name, "Cube Move");
    EXPECT_EQ(move.target, "CineCube");
    ASSERT_EQ(move.transformKeys.size(), 2u);
    EXPECT_EQ(move.transformKeys[1].t, 3.0f);
    // From x 0 to 6 in 3 seconds is 2 units per second, the rate the scrub test relies on.
    EXPECT_EQ(move.transformKeys[1].position, glm::vec3(6.0f, 2.0f, 0.0f));
    const gameplay::SequenceTrack& cues = demo->tracks[1];
    EXPECT_EQ(cues.type, gameplay::SequenceTrackType::Event);
    EXPECT_EQ(cues.name, "Cues");
    ASSERT_EQ(cues.events.size(), 1u);
    EXPECT_EQ(cues.events[0].name, "midpoint");
    EXPECT_EQ(cues.events[0].t, 1.5f);
    // Nothing but seq.test has run, so it also started playback and turned looping on.
    EXPECT_EQ(Run("seq.info"), "sequence: 0.00/3.00s, 2 tracks, playing, looping");

    // Three half-second steps: the cube halfway, the midpoint fired once.
    for (int i = 0; i < 3; ++i) player.Evaluate(0.5f, world);
    // 3 steps of 0.5 s reach 1.5 s, and 1.5 / 3 * 6 = 3. The cue also sits at 1.5 s, so a key
    // fires when the time lands exactly on it.
    EXPECT_NEAR(CubeX(), 3.0f, 1e-3f);
    EXPECT_EQ(events, std::vector<std::string>{"midpoint"});
    EXPECT_EQ(Run("seq.info"), "sequence: 1.50/3.00s, 2 tracks, playing, looping");
}

TEST_F(SequenceCommandsTest, TestTwiceReusesTheCubeAndRestartsANewDemo) {
    ASSERT_EQ(Run("seq.test"), kTestReply);
    const EntityID first = cube;
    // Kept for its address alone and not dereferenced later, because the next seq.test replaces
    // the object.
    const gameplay::LevelSequence* firstDemo = demo.get();
    // 30 steps of 0.05 s bring the time to about 1.5 s, so the reset to 0 checked below is a
    // visible change.
    for (int i = 0; i < 30; ++i) player.Evaluate(0.05f, world);
    // A scale of 2 marks this cube; one newly built would have scale 1.
    world.GetComponent<Transform>(first)->scale = glm::vec3(2.0f);
    const size_t entities = EntityCount();

    ASSERT_EQ(Run("seq.test"), kTestReply);
    EXPECT_EQ(cube, first) << "the live cube is reused";
    EXPECT_EQ(EntityCount(), entities);
    EXPECT_EQ(world.GetComponent<Transform>(cube)->scale, glm::vec3(2.0f)) << "reused unchanged";
    EXPECT_NE(demo.get(), firstDemo);
    EXPECT_EQ(player.sequence, demo.get());
    EXPECT_EQ(player.time, 0.0f);
    EXPECT_TRUE(player.firedKeys.empty());

    // A cube that died is made anew.
    world.DestroyEntity(cube);
    ASSERT_EQ(Run("seq.test"), kTestReply);
    EXPECT_NE(cube, first);
    EXPECT_TRUE(world.IsAlive(cube));
}

TEST_F(SequenceCommandsTest, ScrubClampsReadsLikeAtofAndAppliesAtOnce) {
    ASSERT_EQ(Run("seq.test"), kTestReply);
    // Paused first so that a scrub to the end stays at 3.0; while playing, the looping demo would
    // wrap to 0.
    EXPECT_EQ(Run("seq.pause"), "paused");
    struct Case {
        const char* line;
        const char* reply;
        float time;
    };
    // The reply echoes the typed word with an "s" added, while the time is the number parsed from
    // it and clamped to 0..3: 99 gives 3, -1 gives 0, "abc" gives 0, and "0.75sec" gives 0.75 with
    // the word after it ignored.
    const Case cases[] = {
        {"seq.scrub 1.5", "scrubbed to 1.5s", 1.5f},
        {"seq.scrub abc", "scrubbed to abcs", 0.0f},
        {"seq.scrub 99", "scrubbed to 99s", 3.0f},
        {"seq.scrub -1", "scrubbed to -1s", 0.0f},
        {"seq.scrub 0.75sec more", "scrubbed to 0.75secs", 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.line), c.reply);
        EXPECT_FLOAT_EQ(player.time, c.time);
        // At 2 units per second, 0.75 s puts the cube at x = 1.5. The test calls no Evaluate here,
        // so the command itself must apply the pose.
        EXPECT_NEAR(CubeX(), 2.0f * c.time, 1e-4f) << "the pose at the new time, applied at once";
        EXPECT_FALSE(player.playing);
    }
    EXPECT_EQ(Run("seq.scrub"), "usage: seq.scrub <seconds>");

    // A playing, looping demo scrubbed to its end wraps to 0 in the same evaluation.
    EXPECT_EQ(Run("seq.play"), "playing");
    EXPECT_EQ(Run("seq.scrub 99"), "scrubbed to 99s");
    EXPECT_EQ(player.time, 0.0f);
}

TEST_F(SequenceCommandsTest, PauseResumesWhereItStoppedAndStopGoesBackToZero) {
    ASSERT_EQ(Run("seq.test"), kTestReply);
    // This stops at 1.0 s, short of the cue at 1.5 s, so the one event expected below must come
    // from the resumed half second.
    for (int i = 0; i < 2; ++i) player.Evaluate(0.5f, world);
    EXPECT_EQ(Run("seq.pause"), "paused");
    // seq.info has no separate word for paused and reports "stopped", but the time stays at 1.00.
    EXPECT_EQ(Run("seq.info"), "sequence: 1.00/3.00s, 2 tracks, stopped, looping");
    player.Evaluate(1.0f, world);
    EXPECT_NEAR(player.time, 1.0f, 1e-4f) << "a paused demo keeps its time";
    EXPECT_EQ(Run("seq.play"), "playing");
    player.Evaluate(0.5f, world);
    EXPECT_NEAR(player.time, 1.5f, 1e-4f);
    EXPECT_EQ(events, std::vector<std::string>{"midpoint"});

    EXPECT_EQ(Run("seq.stop"), "stopped");
    EXPECT_FALSE(player.playing);
    EXPECT_EQ(player.time, 0.0f);
    EXPECT_TRUE(player.firedKeys.empty());
    EXPECT_NE(demo, nullptr) << "the demo sequence stays";
    // Even when stopped, Evaluate applies the pose without advancing: had time moved by 1/60 s, x
    // would be about 0.033 and fail the tolerance.
    player.Evaluate(1.0f / 60.0f, world);
    EXPECT_NEAR(CubeX(), 0.0f, 1e-4f) << "the cube returns to its first key";
    EXPECT_EQ(Run("seq.play"), "playing");
    // 4 steps of 0.5 s reach 2.0 s, past the cue but short of the wrap at 3, so exactly one more
    // event is added.
    for (int i = 0; i < 4; ++i) player.Evaluate(0.5f, world);
    EXPECT_EQ(events, (std::vector<std::string>{"midpoint", "midpoint"})) << "started again from 0";
}

TEST_F(SequenceCommandsTest, FilesPlayAndStopThroughTheRuntime) {
    LogCapture capture;
    // A duration without any tracks is enough for the file to load and play.
    WriteTextFile(content / "shot.nyraseq", R"({"duration": 2})");
    struct Case {
        const char* line;
        const char* reply;
        bool loops;
    };
    // Only the first word after the file name decides looping: "loop" and "1" turn it on, "yes"
    // and "0" do not, and later words are ignored. The cases share one runtime, so each replay
    // must also overwrite the previous loop setting.
    const Case cases[] = {
        {"seq.play shot.nyraseq", "playing shot.nyraseq", false},
        {"seq.play shot.nyraseq loop", "playing shot.nyraseq", true},
        {"seq.play shot.nyraseq 1", "playing shot.nyraseq", true},
        {"seq.play shot.nyraseq yes", "playing shot.nyraseq", false},
        {"seq.play shot.nyraseq 0 loop", "playing shot.nyraseq", false},
        {"seq.play shot.nyraseq loop 0", "playing shot.nyraseq", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Run(c.line), c.reply);
        ASSERT_NE(runtime.FindPlayer("shot.nyraseq"), nullptr);
        EXPECT_EQ(runtime.FindPlayer("shot.nyraseq")->loop, c.loops);
    }
    // The reply names the file, while the reason goes to the log.
    EXPECT_EQ(Run("seq.play missing.nyraseq"), "cannot load missing.nyraseq");
    EXPECT_TRUE(capture.Contains("[Gameplay] Sequence missing.nyraseq: not found")) << "after the runtime's warning";

    EXPECT_EQ(Run("seq.stop shot.nyraseq"), "stopped shot.nyraseq");
    // One stop brings the count to 0 after six plays, so replaying a file does not add a second
    // player for it.
    EXPECT_EQ(runtime.PlayingCount(), 0u);
    EXPECT_EQ(Run("seq.stop shot.nyraseq"), "stopped shot.nyraseq") << "whether or not it was playing";
    EXPECT_EQ(Run("seq.stop never.nyraseq"), "stopped never.nyraseq");
    EXPECT_EQ(demo, nullptr) << "files leave the demo alone";
}

TEST_F(SequenceCommandsTest, MissingPartsAnswerWithoutActing) {
    // The target has a player here but no demo yet, so this reply is about the sequence and not
    // the player.
    EXPECT_EQ(Run("seq.play"), "no active sequence (seq.test first)");
    EXPECT_EQ(Run("seq.info"), "no active sequence (seq.test first)");
    EXPECT_EQ(Run("seq.scrub 1"), "no active sequence");
    EXPECT_FALSE(player.playing);

    SequenceCommandTarget none;
    struct Case {
        const char* line;
        const char* reply;
    };
    // The replies show the order of the checks: seq.scrub without a time gives its usage before it
    // looks for a sequence, and seq.stop with a file answers as usual without a runtime, whereas
    // seq.play with a file needs one.
    const Case cases[] = {
        {"seq.test", "no world / sequence player"},
        {"seq.play", "no active sequence (seq.test first)"},
        {"seq.play shot.nyraseq", "no sequence runtime"},
        {"seq.pause", "no sequence player"},
        {"seq.stop", "no sequence player"},
        {"seq.stop shot.nyraseq", "stopped shot.nyraseq"},
        {"seq.scrub", "usage: seq.scrub <seconds>"},
        {"seq.scrub 2", "no active sequence"},
        {"seq.info", "no active sequence (seq.test first)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.line, none), c.reply) << c.line;

    SequenceCommandTarget noWorld = Target();
    noWorld.world = nullptr;
    EXPECT_EQ(Run("seq.test", noWorld), "no world / sequence player");
    // The missing world is noticed before anything is built, so the cube handle stays null
    // although the player is present.
    EXPECT_EQ(cube, kNullEntity);
}

TEST_F(SequenceCommandsTest, TheConsoleRunsTheSixCommandsWithTheirHelp) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    // The lambda captures the fixture, while the console outlives it; the empty registration at
    // the end of the test replaces this provider before the fixture is destroyed.
    RegisterSequenceCommands([this] { return Target(); });
    const std::pair<const char*, const char*> help[] = {
        {"seq.test", "Build + play a demo cinematic (a named cube slides 0->6 on X over 3s)."},
        {"seq.play", "Play a .nyraseq (seq.play <file> [loop]); no file resumes seq.test."},
        {"seq.pause", "Pause the active cinematic."},
        {"seq.stop", "Stop a playing .nyraseq (seq.stop <file>); no file stops seq.test."},
        {"seq.scrub", "Scrub to a time. Usage: seq.scrub <seconds>"},
        {"seq.info", "Show cinematic state."},
    };
    for (const auto& [name, text] : help) {
        // Asserted first because at() throws for a name that is not registered.
        ASSERT_TRUE(console.HasCommand(name)) << name;
        EXPECT_EQ(console.Commands().at(name).description, text);
    }
    EXPECT_EQ(console.Execute("seq.test"), kTestReply);
    EXPECT_EQ(console.Execute("seq.info"), "sequence: 0.00/3.00s, 2 tracks, playing, looping");

    // An empty provider answers as an engine without any of the parts.
    RegisterSequenceCommands({});
    // Registering the same names again replaces the earlier handlers, so the demo that is still
    // loaded in the fixture is no longer reached.
    EXPECT_EQ(console.Execute("seq.test"), "no world / sequence player");
    EXPECT_EQ(console.Execute("seq.info"), "no active sequence (seq.test first)");
}

} // namespace
} // namespace nyra::app
