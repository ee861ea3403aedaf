// The visual-script runtime's three engine hooks: the input query, the positional sound and
// the impulse on an entity's physics body.
#include "app/VisualScriptHooks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "app/Engine.h"
#include "audio/AudioEngine.h"
#include "core/EventBus.h"
#include "core/InputContext.h"
#include "core/InputSystem.h"
#include "core/VirtualFileSystem.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsSystems.h"
#include "physics/PhysicsWorld.h"
#include "scripting/VisualScriptRuntime.h"
#include "EngineStart.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/World.h"

using namespace nyra;
using app::AddImpulseToEntityBody;
using app::IsActionDown;

namespace {

// What the space bar does in a frame: nothing, goes down, goes up.
enum class Space { Idle, Down, Up };

// Puts a context with one action on the input system, Jump on the space bar at scale 1. The parsed
// binding is dereferenced unchecked, so its text must be one the parser accepts. A caller that
// passes the process-wide system has to reset it afterwards.
void BindJump(core::InputSystem& input) {
    auto context = std::make_shared<core::InputContext>("game", false);
    context->AddAction("Jump", {*core::ParseInputBinding("Space", 1.0f)});
    input.PushContext(context);
}

// Runs one input frame in the order the action state needs: begin the frame, change the key, then
// work out the actions from the keys. Idle sends no key event at all, so a key that went down
// earlier stays down, and that is how a held frame comes about.
void Frame(core::InputSystem& input, Space space) {
    input.BeginFrame();
    if (space != Space::Idle) input.SetKey(core::Key::Space, space == Space::Down);
    input.UpdateActions();
}

TEST(VisualScriptInputHook, DownOnPressAndHoldFramesOnly) {
    core::InputSystem input;
    BindJump(input);
    struct Step {
        Space space;
        bool down;
    };
    // The rows build on each other: the third expects true without an event only because the
    // second left the key down.
    const Step steps[] = {
        {Space::Idle, false}, // none
        {Space::Down, true},  // pressed
        {Space::Idle, true},  // held
        {Space::Up, false},   // released
        {Space::Idle, false},
    };
    int frame = 0;
    for (const Step& step : steps) {
        Frame(input, step.space);
        EXPECT_EQ(IsActionDown(input, "Jump"), step.down) << "frame " << frame++;
    }
    EXPECT_FALSE(IsActionDown(input, "Unbound")) << "an action no context binds";
    // Jump is pressed again first, so that without the capture it would read as down and the false
    // below means something.
    Frame(input, Space::Down);
    // No frame runs between the capture and the query, so the query itself has to take the capture
    // into account.
    input.SetCaptured(true);
    EXPECT_FALSE(IsActionDown(input, "Jump")) << "captured input reads idle";
}

// A small world with physics systems, as the engine runs them.
class VisualScriptImpulseHook : public ::testing::Test {
protected:
    void SetUp() override {
        // The event bus is shared by the whole process, so it is cleared before and after each
        // test and nothing one test left on it meets the next.
        core::EventBus::Get().Clear();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on physics
        // that did not start.
        ASSERT_TRUE(physics.Init(physics::PhysicsSettings{}));
        physics::RegisterPhysicsSystems(world, &physics);
    }
    void TearDown() override { core::EventBus::Get().Clear(); }

    // Makes an entity five metres up that waits for a body. Only the components are set here;
    // bodyId becomes usable once the world's systems have run. The tests pass motion type 0 for a
    // static body and 2 for one that impulses move.
    EntityID Spawn(uint8_t motionType, float mass) {
        const EntityID id = world.CreateEntity();
        Transform t;
        t.position = {0.0f, 5.0f, 0.0f};
        world.AddComponent(id, t);
        RigidBody body;
        body.motionType = motionType;
        body.shapeType = 1;
        body.halfExtents = {0.5f, 0.5f, 0.5f};
        body.mass = mass;
        world.AddComponent(id, body);
        world.AddComponent(id, RigidBodyPending{});
        return id;
    }
    // Asks the physics system, not the components, for the velocity. The entity must have a
    // RigidBody whose body has already been created, since neither the pointer nor the id is
    // checked.
    glm::vec3 Velocity(EntityID id) {
        return physics.GetPhysicsSystem()->GetLinearVelocity(world.GetComponent<RigidBody>(id)->bodyId);
    }

    // Declared before the world, so it is destroyed after it: the systems registered in the world
    // were given this object's address.
    physics::PhysicsWorld physics;
    core::World world;
};

TEST_F(VisualScriptImpulseHook, ReachesTheBodyOnceItExistsWithDeltaVOfImpulseOverMass) {
    const EntityID id = Spawn(2, 2.0f);
    EXPECT_FALSE(AddImpulseToEntityBody(&physics, world, id, {0.0f, 0.0f, 6.0f})) << "no body before PhysicsAddBodies";
    world.RunSystems(1.0 / 60.0);
    ASSERT_NE(world.GetComponent<RigidBody>(id)->bodyId, physics::kNoBody);
    // Read after the step, so any speed the step gave the body is in both readings and cancels
    // out. No step runs between the two readings, so the change must come from the call itself and
    // the y difference stays at zero.
    const glm::vec3 before = Velocity(id);
    EXPECT_TRUE(AddImpulseToEntityBody(&physics, world, id, {0.0f, 0.0f, 6.0f}));
    const glm::vec3 after = Velocity(id);
    EXPECT_NEAR(after.z - before.z, 3.0f, 1e-4f) << "6 N s on 2 kg";
    EXPECT_NEAR(after.x - before.x, 0.0f, 1e-6f);
    EXPECT_NEAR(after.y - before.y, 0.0f, 1e-6f);
}

TEST_F(VisualScriptImpulseHook, AStaticBodyAnswersTrueAndStaysAtRest) {
    const EntityID id = Spawn(0, 1.0f);
    world.RunSystems(1.0 / 60.0);
    // True says that a body was found, not that it moved.
    EXPECT_TRUE(AddImpulseToEntityBody(&physics, world, id, {100.0f, 0.0f, 0.0f}));
    EXPECT_EQ(Velocity(id), glm::vec3(0.0f));
    // A further step would bring out an impulse that had been stored and applied late.
    world.RunSystems(1.0 / 60.0);
    EXPECT_EQ(world.GetComponent<Transform>(id)->position, glm::vec3(0.0f, 5.0f, 0.0f));
}

TEST_F(VisualScriptImpulseHook, FalseForEveryMissingPrerequisite) {
    const EntityID live = Spawn(2, 1.0f);
    world.RunSystems(1.0 / 60.0);
    // The second entity gets a real body before it is destroyed, so its id was once as valid as
    // the live one.
    const EntityID stale = Spawn(2, 1.0f);
    world.RunSystems(1.0 / 60.0);
    world.DestroyEntity(stale);
    const EntityID reused = world.CreateEntity(); // the stale id's slot, a newer generation
    // The stale case depends on this slot being taken again: the index is then alive and only the
    // generation tells the two ids apart.
    ASSERT_EQ(reused.index, stale.index);
    world.AddComponent(reused, Transform{});
    const EntityID noBody = world.CreateEntity();
    world.AddComponent(noBody, Transform{});
    const EntityID empty = world.CreateEntity();
    // Constructed, but Init is never called on it.
    physics::PhysicsWorld uninitialised;
    core::World other;

    struct Case {
        const char* name;
        physics::PhysicsWorld* physics;
        core::World* world;
        EntityID entity;
    };
    // Each row spoils one prerequisite, and the rows that are not about the entity use the live
    // one, which would otherwise succeed.
    const Case cases[] = {
        {"no physics world", nullptr, &world, live},
        {"physics not initialised", &uninitialised, &world, live},
        {"stale generation", &physics, &world, stale},
        {"never issued", &physics, &world, EntityID{9999, 1}},
        {"null id", &physics, &world, kNullEntity},
        {"no components", &physics, &world, empty},
        {"no RigidBody", &physics, &world, noBody},
        {"alive in another world only", &physics, &other, live},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(AddImpulseToEntityBody(c.physics, *c.world, c.entity, {0.0f, 10.0f, 0.0f}));
    }
    // The counter-check: the same entity with everything in place answers true, even for an
    // impulse of zero.
    EXPECT_TRUE(AddImpulseToEntityBody(&physics, world, live, {0.0f, 0.0f, 0.0f}));
}

bool Start(app::Engine& engine, std::vector<std::string> args) {
    return test::StartEngine(engine, std::move(args));
}

// Writes one second of a 1 kHz sine with a peak of 0.25, as mono 16-bit WAV. The assertion leaves
// only this function, so the caller carries on after a failure.
void WriteTone(const std::string& path) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(44100);
    // One cycle takes 44.1 samples, so sample 11 is about a quarter of the way round and close to
    // the peak of 0.25.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(6.2831853f * 1000.0f * i / 44100.0f);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(file);
}

// Gives the root mean square over 8192 stereo frames. The first 2048 frames are rendered into the
// same buffer and overwritten, so the start of the sound does not count.
double MixLevel(audio::AudioEngine& audio) {
    std::vector<float> mix(2 * 8192);
    audio.RenderLoopback(mix.data(), 2048);
    audio.RenderLoopback(mix.data(), 8192);
    double sum = 0.0;
    for (const float s : mix) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(mix.size()));
}

// The three services as whoever holds them calls them: the engine's hook set or the runtime.
struct HookSet {
    std::function<bool(const std::string&)> actionActive;
    std::function<void(const std::string&, const glm::vec3&)> playSound;
    std::function<bool(core::World&, EntityID, const glm::vec3&)> addImpulse;
};

// Each hook reaches its engine service: the process-wide input, the engine's audio engine at
// volume 1 on the sfx bus, spatialized, and the engine's physics world.
void ExpectHooksReachTheEngine(app::Engine& engine, const HookSet& hooks, const test::TempDir& content) {
    // Calling an empty std::function throws, so all three are checked before any is used.
    ASSERT_TRUE(hooks.actionActive && hooks.playSound && hooks.addImpulse);

    // Input: the process-wide input system.
    core::InputSystem& input = core::InputSystem::Get();
    BindJump(input);
    Frame(input, Space::Down);
    EXPECT_TRUE(hooks.actionActive("Jump"));
    Frame(input, Space::Up);
    EXPECT_FALSE(hooks.actionActive("Jump"));
    EXPECT_FALSE(hooks.actionActive("NoSuchAction"));
    // This input system outlives the test, so the binding and key state must not stay behind for
    // the next one.
    input.Reset();

    // Sound: positional, at volume 1 on the sfx bus; an empty name plays nothing.
    core::VirtualFileSystem::Get().SetLooseRoot(content.Path());
    WriteTone(content / "tone.wav");
    // A fresh engine's voices are numbered from 1.
    audio::AudioEngine& audio = *engine.GetAudio();
    hooks.playSound("", {0.0f, 0.0f, -4.0f});
    EXPECT_FALSE(audio.FindVoice(1).has_value()) << "an empty name plays nothing";
    // A plain cue at volume 1 gives the reference level, so the check below compares two levels
    // and needs no absolute loudness.
    engine.PlaySoundCue("tone.wav", 1.0f);
    ASSERT_TRUE(audio.FindVoice(1).has_value());
    const double near = MixLevel(audio);
    // The reference must fall silent first, or the second measurement would hold both voices.
    audio.StopVoice(1);
    hooks.playSound("tone.wav", {0.0f, 0.0f, -4.0f});
    ASSERT_TRUE(audio.FindVoice(2).has_value());
    EXPECT_EQ(audio.FindVoice(2)->bus, 1) << "the sfx bus";
    // At 4 m inverse distance gives 1/4. The ratio also pins the volume: at half volume it would
    // be about 0.125.
    EXPECT_NEAR(MixLevel(audio) / near, 0.25, 0.01) << "spatialized 4 m away under inverse distance";
    audio.StopVoice(2);
    core::VirtualFileSystem::Get().SetLooseRoot("");

    // Impulse: through the engine's physics world, on the engine's World.
    core::World& world = *engine.GetWorld();
    const EntityID box = world.CreateEntity();
    world.AddComponent(box, Transform{});
    // The motion type keeps its default, and the check below needs that default to be one that
    // impulses move. An impulse of 8 on 4 kg gives 2 m/s.
    RigidBody body;
    body.shapeType = 1;
    body.mass = 4.0f;
    world.AddComponent(box, body);
    world.AddComponent(box, RigidBodyPending{});
    EXPECT_FALSE(hooks.addImpulse(world, box, {8.0f, 0.0f, 0.0f}));
    world.RunSystems(engine.GetFixedDt());
    physics::PhysicsSystem& system = *engine.GetPhysicsWorld()->GetPhysicsSystem();
    const float before = system.GetLinearVelocity(world.GetComponent<RigidBody>(box)->bodyId).x;
    EXPECT_TRUE(hooks.addImpulse(world, box, {8.0f, 0.0f, 0.0f}));
    EXPECT_NEAR(system.GetLinearVelocity(world.GetComponent<RigidBody>(box)->bodyId).x - before, 2.0f, 1e-4f);
    world.DestroyEntity(box);
}

// The hooks the engine builds read its members at every call.
TEST(VisualScriptEngineHooks, TheEngineInstallsAllThreeAtStartUp) {
    // The capture and the folder are declared before the engine, so they are destroyed after it.
    test::LogCapture capture;
    test::TempDir content;
    app::Engine engine;
    EXPECT_FALSE(static_cast<bool>(engine.GetVisualScriptHooks().addImpulse)) << "nothing before start-up";
    ASSERT_TRUE(Start(engine, {"--headless"}));
    const app::VisualScriptHooks& hooks = engine.GetVisualScriptHooks();
    ExpectHooksReachTheEngine(engine, {hooks.actionActive, hooks.playSound, hooks.addImpulse}, content);

    engine.Shutdown();
    // The hook is called with a world of the test's own, as the engine has already shut down. The
    // entity has a RigidBody with an id set by hand, since no system runs here to give it one.
    core::World after;
    const EntityID later = after.CreateEntity();
    RigidBody body;
    body.shapeType = 1;
    after.AddComponent(later, body);
    after.GetComponent<RigidBody>(later)->bodyId = 0;
    EXPECT_FALSE(hooks.addImpulse(after, later, {8.0f, 0.0f, 0.0f})) << "after shutdown the engine holds no physics world";
}

// What the visual-script runtime holds is what it calls: each of its three callbacks reaches
// the engine's service, not merely exists.
TEST(VisualScriptEngineHooks, EachCallbackTheRuntimeHoldsReachesTheEngineService) {
    test::LogCapture capture;
    test::TempDir content;
    app::Engine engine;
    ASSERT_TRUE(Start(engine, {"--headless"}));
    const editor::VisualScriptRuntime& runtime = *engine.GetVisualScripts();
    // The runtime's addForce stands in the impulse place and must change the velocity at once by
    // impulse over mass; a force of 8 held for a sixtieth of a second would give only about 0.03
    // m/s.
    ExpectHooksReachTheEngine(engine, {runtime.actionActive, runtime.playSound, runtime.addForce}, content);
    engine.Shutdown();
}

} // namespace
