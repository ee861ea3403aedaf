// The engine's sequences: the demo player of start-up and the seq.* commands over it, the
// sequence runtime's hooks (log, event bus, sound, the "SequenceCamera" director entry), the
// sequence-camera follow in every fixed step, the stop-all of a scene change, and the sample
// scene's flyby.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <sndfile.h>

#include "EngineStart.h"
#include "app/GameModule.h"
#include "audio/AudioEngine.h"
#include "core/Console.h"
#include "core/EventBus.h"
#include "core/VirtualFileSystem.h"
#include "gameplay/CameraDirector.h"
#include "gameplay/LevelSequence.h"
#include "gameplay/SequenceEvent.h"
#include "gameplay/SequencePlayer.h"
#include "gameplay/SequenceRuntime.h"
#include "scripting/ScriptEngine.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/WorldSettings.h"

namespace nyra::app {
namespace {

using nyra::test::LogCapture;
using nyra::test::StartEngine;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

// Simulation at 16 times real time, so that a few frames cover seconds of a sequence.
void FastForward(core::World& world) {
    WorldSettings settings = world.HasResource<WorldSettings>() ? world.GetResource<WorldSettings>() : WorldSettings{};
    settings.timeScale = 16.0f;
    world.SetResource(settings);
}

// A tenth of a second of a 1 kHz mono sine as a WAV file.
void WriteTone(const std::string& path) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(4410);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(6.2831853f * 1000.0f * i / 44100.0f);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

EntityID MakeCamera(core::World& world, const std::string& name, float fov) {
    const EntityID id = world.CreateEntity();
    Transform transform;
    transform.position = {1.0f, 2.0f, 3.0f};
    world.AddComponent(id, transform);
    world.AddComponent(id, Name::Make(name));
    Camera camera;
    camera.fov = fov;
    world.AddComponent(id, camera);
    return id;
}

// What the "SequenceCamera" entry and the camera entity look like in one fixed step, seen by
// a module right after the engine's sequences ran in that step.
struct StepRecord {
    bool entryExists = false;
    bool active = false;
    int32_t priority = 0;
    glm::vec3 entryPosition{0.0f};
    float entryFov = 0.0f;
    glm::vec3 cameraPosition{0.0f};
};

class StepProbe final : public GameModule {
public:
    StepProbe(Engine& engine, EntityID camera, std::vector<StepRecord>& records)
        : m_Engine(engine), m_Camera(camera), m_Records(records) {}
    bool Initialize(const GameModuleContext&) override { return true; }
    void FixedUpdate(double) override {
        StepRecord record;
        const gameplay::CameraDirector& director = *m_Engine.GetCameraDirector();
        for (const gameplay::DirectorCamera& camera : director.cameras) {
            if (camera.name != "SequenceCamera") continue;
            record.entryExists = true;
            record.active = camera.active;
            record.priority = camera.priority;
            record.entryPosition = camera.position;
            record.entryFov = camera.fov;
        }
        if (const Transform* transform = m_Engine.GetWorld()->GetComponent<Transform>(m_Camera))
            record.cameraPosition = transform->position;
        m_Records.push_back(record);
    }
    void Update() override {}
    void Shutdown() override {}

private:
    Engine& m_Engine;
    EntityID m_Camera;
    std::vector<StepRecord>& m_Records;
};

class EngineSequences : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NYRA_USER_DATA_ROOT", m_UserData.Path().c_str(), 1);
        core::ConsoleSystem::Get().Reset();
    }
    void TearDown() override {
        core::VirtualFileSystem::Get().SetLooseRoot("");
        ::unsetenv("NYRA_USER_DATA_ROOT");
    }

    TempDir m_UserData;
};

TEST_F(EngineSequences, StartUpMakesTheDemoPlayerThatTheCommandsAndTheLoopDrive) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=12"}));
    EXPECT_EQ(capture.Count("[App] Cinematics live (SequencePlayer)"), 1u);
    EXPECT_GT(capture.IndexOf("Cinematics live"), capture.IndexOf("DLC mount manager live"));
    EXPECT_LT(capture.IndexOf("Cinematics live"), capture.IndexOf("Extended gameplay systems registered"));
    gameplay::SequencePlayer* player = engine.GetDemoSequencePlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->sequence, nullptr);
    EXPECT_FALSE(player->playing);
    EXPECT_TRUE(player->loop);
    EXPECT_NE(engine.GetSequenceRuntime(), nullptr);

    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    EXPECT_EQ(console.Execute("seq.play"), "no active sequence (seq.test first)");
    EXPECT_EQ(console.Execute("seq.test"),
              "seq.test: playing 3s demo (CineCube slides 0->6 on X, 'midpoint' event @1.5s)");
    EXPECT_EQ(console.Execute("seq.info"), "sequence: 0.00/3.00s, 2 tracks, playing, looping");
    ASSERT_NE(engine.GetDemoSequence(), nullptr);
    EXPECT_EQ(player->sequence, engine.GetDemoSequence());

    // The loop evaluates the demo in its fixed steps: the cube slides and the midpoint fires,
    // logged by the demo player's own hook (not the runtime's).
    FastForward(*engine.GetWorld());
    engine.Run();
    EXPECT_GT(engine.GetTickCount(), 90u);
    EXPECT_GE(capture.Count("[App] Sequence event 'midpoint' @ 1.50s"), 1u);
    EXPECT_FALSE(capture.Contains("[Gameplay] Sequence event 'midpoint'"));
    EXPECT_NE(console.Execute("seq.info"), "sequence: 0.00/3.00s, 2 tracks, playing, looping");

    engine.Shutdown();
    EXPECT_EQ(engine.GetDemoSequencePlayer(), nullptr);
    EXPECT_EQ(engine.GetDemoSequence(), nullptr);
    EXPECT_NE(engine.GetSequenceRuntime(), nullptr) << "the runtime lives as long as the engine";
    EXPECT_EQ(console.Execute("seq.info"), "no active sequence (seq.test first)");
    EXPECT_EQ(console.Execute("seq.test"), "no world / sequence player");
}

TEST_F(EngineSequences, RuntimeHooksReachTheLogTheBusTheSoundAndTheDirectorCamera) {
    LogCapture capture;
    TempDir content;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=8"}));
    core::VirtualFileSystem::Get().SetLooseRoot(content.Path());
    WriteTone(content / "tone.wav");
    WriteTextFile(content / "shot.nyraseq", R"({"duration": 0.51, "tracks": [
        {"type": 2, "secs": [{"a": 0.05, "clip": "tone.wav", "v": 0.5}]},
        {"type": 3, "keys": [{"t": 0.1, "n": "hit"}]},
        {"type": 4, "secs": [{"a": 0, "b": 100, "cam": "Shot Cam"}]}]})");
    WriteTextFile(content / "second.nyraseq", R"({"duration": 100})");

    core::World& world = *engine.GetWorld();
    const EntityID camera = MakeCamera(world, "Shot Cam", 40.0f);
    // The camera moves in every fixed step; the director entry must follow it in the same step.
    world.AddSystem({"MoveShotCam", core::SystemPhase::Update, 0, [camera](core::World& w, double) {
                         if (Transform* t = w.GetComponent<Transform>(camera)) t->position.x += 1.0f;
                     }});
    std::vector<StepRecord> steps;
    engine.SetGameModule(std::make_unique<StepProbe>(engine, camera, steps));

    // A subscriber that plays another sequence from inside the runtime's Update: the request
    // waits until the Update has returned.
    gameplay::SequenceRuntime& runtime = *engine.GetSequenceRuntime();
    std::vector<std::pair<std::string, float>> published;
    bool deferred = false;
    const uint64_t subscription = core::EventBus::Get().Subscribe<gameplay::SequenceEvent>(
        [&](const gameplay::SequenceEvent& event) {
            published.emplace_back(event.name, event.time);
            EXPECT_TRUE(runtime.Play("second.nyraseq", false));
            deferred = runtime.FindPlayer("second.nyraseq") == nullptr;
        });

    ASSERT_TRUE(runtime.Play("shot.nyraseq", false));
    FastForward(world);
    engine.Run();
    core::EventBus::Get().Unsubscribe(subscription);

    EXPECT_EQ(capture.Count("[Gameplay] Sequence event 'hit' at 0.10s"), 1u);
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].first, "hit");
    EXPECT_FLOAT_EQ(published[0].second, 0.1f);
    EXPECT_TRUE(deferred) << "a Play asked for by a subscriber waits for the Update to end";
    EXPECT_NE(runtime.FindPlayer("second.nyraseq"), nullptr);
    EXPECT_EQ(capture.Count("[Gameplay] Sequence second.nyraseq playing"), 1u);

    // The cue went to Engine::PlaySoundCue: the first voice, on the sfx bus.
    ASSERT_NE(engine.GetAudio(), nullptr);
    ASSERT_TRUE(engine.GetAudio()->FindVoice(1).has_value());
    EXPECT_EQ(engine.GetAudio()->FindVoice(1)->bus, 1);

    // While the shot holds the camera the entry is active at priority 110 and sits where the
    // camera entity is at the end of each step, with its field of view; after it, inactive.
    ASSERT_GT(steps.size(), 31u) << "half a second of steps and more";
    size_t held = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const StepRecord& s = steps[i];
        SCOPED_TRACE(i);
        ASSERT_TRUE(s.entryExists);
        EXPECT_EQ(s.priority, 110);
        if (!s.active) continue;
        ++held;
        EXPECT_EQ(s.entryPosition, s.cameraPosition);
        EXPECT_EQ(s.entryFov, 40.0f);
    }
    EXPECT_EQ(held, 30u) << "steps 1 to 30; the 31st reaches 0.51 s";
    EXPECT_TRUE(steps[29].active);
    EXPECT_FALSE(steps[30].active) << "released in the Update where the sequence ends";
    EXPECT_EQ(engine.GetSequenceCameraEntity(), kNullEntity);
    EXPECT_EQ(engine.GetCameraDirector()->current, 0u) << "the director fell back to the editor camera";
    engine.Shutdown();
}

TEST_F(EngineSequences, ASceneLoadStopsEverySequenceAndReleasesTheCamera) {
    LogCapture capture;
    TempDir content;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=3"}));
    core::VirtualFileSystem::Get().SetLooseRoot(content.Path());
    WriteTextFile(content / "shot.nyraseq", R"({"duration": 100, "tracks": [
        {"type": 4, "secs": [{"a": 0, "b": 100, "cam": "Shot Cam"}]}]})");
    WriteTextFile(content / "Next.json", R"({"entities": []})");
    WriteTextFile(content / "Broken.json", R"({"entities": [)");

    core::World& world = *engine.GetWorld();
    const EntityID camera = MakeCamera(world, "Shot Cam", 40.0f);
    const EntityID holder = world.CreateEntity();
    world.AddComponent(holder, Transform{});
    Sequence component;
    SetFixedText(component.path, "shot.nyraseq");
    component.loop = true;
    world.AddComponent(holder, component);
    gameplay::SequenceRuntime& runtime = *engine.GetSequenceRuntime();
    ASSERT_TRUE(runtime.Play("shot.nyraseq", true));
    engine.Run();
    ASSERT_EQ(runtime.PlayingCount(), 1u);
    ASSERT_EQ(runtime.AutoPlayingCount(), 1u);
    ASSERT_EQ(engine.GetSequenceCameraEntity(), camera);

    // A refused scene leaves the world, and so its sequences, as they were.
    engine.LoadScene("Broken.json");
    EXPECT_EQ(runtime.PlayingCount(), 1u);
    EXPECT_EQ(engine.GetSequenceCameraEntity(), camera);

    engine.LoadScene("Next.json");
    EXPECT_TRUE(capture.Contains("[App] Scene 'Next.json' loaded"));
    EXPECT_EQ(runtime.PlayingCount(), 0u);
    EXPECT_EQ(runtime.AutoPlayingCount(), 0u);
    EXPECT_EQ(engine.GetSequenceCameraEntity(), kNullEntity);
    bool active = true;
    for (const gameplay::DirectorCamera& c : engine.GetCameraDirector()->cameras)
        if (c.name == "SequenceCamera") active = c.active;
    EXPECT_FALSE(active) << "the director falls back to its next camera";
    engine.Shutdown();
}

// The sample's scene holds a camera whose Sequence component auto-plays a four-second flyby:
// at 1.5 s it cuts to that camera with a chime and an event, at 4 s it ends and lets go.
class EngineSampleSequence : public EngineSequences {
protected:
    void SetUp() override {
        EngineSequences::SetUp();
        m_PreviousDir = std::filesystem::current_path();
        std::filesystem::current_path(NYRA_SOURCE_ROOT);
    }
    void TearDown() override {
        std::filesystem::current_path(m_PreviousDir);
        EngineSequences::TearDown();
    }
    std::filesystem::path m_PreviousDir;
};

TEST_F(EngineSampleSequence, TheFlybyPlaysFromItsComponentAndLetsTheCameraGo) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=30",
                               "--project=" + std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Sample.nyraproj"}));
    core::World& world = *engine.GetWorld();
    EntityID flyby = kNullEntity;
    world.Each<Name>([&flyby](EntityID id, Name& name) {
        if (name.View() == "Flyby Camera") flyby = id;
    });
    ASSERT_TRUE(flyby.IsValid());
    ASSERT_NE(world.GetComponent<Sequence>(flyby), nullptr);
    std::vector<StepRecord> steps;
    engine.SetGameModule(std::make_unique<StepProbe>(engine, flyby, steps));
    FastForward(world);
    engine.Run();
    ASSERT_GT(steps.size(), 250u) << "more than four seconds of steps";

    EXPECT_EQ(capture.Count("[Gameplay] Sequence event 'flyby.begin' at 1.50s"), 1u);
    EXPECT_EQ(capture.Count("[Gameplay] Sequence event 'flyby.end' at 4.00s"), 1u);
    EXPECT_FALSE(capture.Contains("[Gameplay] Sequence Sequences/Flyby.nyraseq:")) << "it loads";
    ASSERT_NE(engine.GetAudio(), nullptr);
    EXPECT_TRUE(engine.GetAudio()->FindVoice(1).has_value()) << "the chime";
    // Nothing holds the view before 1.5 s (the 91st step: ninety sixtieths summed in floats
    // fall just short); from then until the end the flyby camera does, and the dolly carries
    // it from its first key to its last.
    size_t first = steps.size(), last = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].active) continue;
        first = std::min(first, i);
        last = std::max(last, i);
    }
    ASSERT_LT(first, steps.size());
    EXPECT_NEAR(static_cast<double>(first), 90.0, 1.0);
    EXPECT_NEAR(static_cast<double>(last), 239.0, 1.0);
    for (size_t i = 0; i < first; ++i) EXPECT_FALSE(steps[i].entryExists) << i;
    for (size_t i = first; i <= last; ++i) EXPECT_TRUE(steps[i].active) << i;
    for (size_t i = last + 1; i < steps.size(); ++i) EXPECT_FALSE(steps[i].active) << i;
    EXPECT_EQ(steps[first].entryFov, 50.0f);
    EXPECT_LT(glm::distance(steps[first].entryPosition, glm::vec3(-5.0f, 3.0f, -8.0f)), 0.1f);
    EXPECT_LT(glm::distance(steps[last].entryPosition, glm::vec3(2.5f, 2.4f, -6.5f)), 0.1f);
    EXPECT_EQ(engine.GetSequenceRuntime()->AutoPlayingCount(), 0u);
    engine.Shutdown();
}

// The showcase script plays its bell sequence through nyra.playSequence as it starts: the bell
// swings up to 1.6 and back over two seconds with its events, and nyra.stopSequence stops a
// swing under way.
TEST_F(EngineSampleSequence, TheShowcaseScriptSwingsTheBellThroughASequence) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=40", "--project=samples/Sample/Sample.nyraproj",
                                     "--scene=samples/Sample/Scenes/Showcase.json"}));
    core::World& world = *engine.GetWorld();
    EntityID bell = kNullEntity;
    world.Each<Name>([&bell](EntityID id, Name& name) {
        if (name.View() == "Bell") bell = id;
    });
    ASSERT_TRUE(bell.IsValid());
    float highest = 0.0f;
    core::SystemDescriptor probe;
    probe.name = "BellProbe";
    probe.order = 90;
    probe.tick = [&](core::World& w, double) {
        if (const Transform* t = w.GetComponent<Transform>(bell)) highest = std::max(highest, t->position.y);
    };
    world.AddSystem(probe);
    FastForward(world);
    engine.Run();
    EXPECT_TRUE(capture.Contains("[Lua] Showcase: ready (best ")) << "the script ran";
    EXPECT_TRUE(capture.Contains(", widget true, bell true)"));
    EXPECT_EQ(capture.Count("[Gameplay] Sequence event 'showcase.bell' at 1.00s"), 1u);
    EXPECT_EQ(capture.Count("[Gameplay] Sequence event 'showcase.rest' at 2.00s"), 1u);
    EXPECT_NEAR(highest, 1.6f, 0.05f);
    EXPECT_NEAR(world.GetComponent<Transform>(bell)->position.y, 0.6f, 1e-3f) << "back at rest";
    gameplay::SequenceRuntime& runtime = *engine.GetSequenceRuntime();
    EXPECT_EQ(runtime.PlayingCount(), 0u) << "a one-shot";

    scripting::ScriptEngine& lua = *engine.GetScriptEngine();
    ASSERT_TRUE(lua.RunString("assert(nyra.playSequence('Sequences/Showcase.nyraseq', true))", "test"));
    EXPECT_EQ(runtime.PlayingCount(), 1u);
    ASSERT_TRUE(lua.RunString("nyra.stopSequence('Sequences/Showcase.nyraseq')", "test"));
    EXPECT_EQ(runtime.PlayingCount(), 0u);
    engine.Shutdown();
}

} // namespace
} // namespace nyra::app
