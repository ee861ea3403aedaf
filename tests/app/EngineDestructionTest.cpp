// The engine's fracture and destruction step: the managers and systems start-up makes, the two
// test commands on the sample scene, their state after shutdown, and a headless run of the real
// executable whose saves show the debris at rest on the sample's ground.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "app/ShellCommands.h"
#include "core/Console.h"
#include "core/Files.h"
#include "physics/DestructibleManager.h"
#include "physics/FractureManager.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "EngineStart.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

using test::LogCapture;
using test::TempDir;

const std::string kSample = "samples/Sample/Sample.nyraproj";
// The sample's ground: 20 m square, its top face at y = 0.1.
constexpr float kGroundTop = 0.1f, kGroundHalf = 10.0f;

const core::SystemDescriptor* FindSystem(const core::World& world, const std::string& name) {
    for (const core::SystemDescriptor& system : world.Systems()) {
        if (system.name == name) return &system;
    }
    return nullptr;
}

std::string HelpOf(const char* name) {
    for (const StartupCommandInfo& info : StartupConsoleCommands()) {
        if (std::string_view(info.name) == name) return info.help;
    }
    return {};
}

// Runs from the repository root, as a development run of the sample does.
class EngineDestruction : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("NYRA_USER_DATA_ROOT", m_UserData.Path().c_str(), 1);
        m_PreviousDir = std::filesystem::current_path();
        std::filesystem::current_path(NYRA_SOURCE_ROOT);
    }
    void TearDown() override {
        std::filesystem::current_path(m_PreviousDir);
        ::unsetenv("NYRA_USER_DATA_ROOT");
    }
    static bool Start(Engine& engine, std::vector<std::string> args) {
        return test::StartEngine(engine, std::move(args));
    }

    TempDir m_UserData;
    std::filesystem::path m_PreviousDir;
};

TEST_F(EngineDestruction, StartUpMakesBothManagersAndRegistersTheirSystemsAndCommands) {
    LogCapture log;
    auto owned = std::make_unique<Engine>();
    Engine& engine = *owned;
    ASSERT_TRUE(Start(engine, {"--headless", "--frames=1"}));
    ASSERT_NE(engine.GetFractureManager(), nullptr);
    ASSERT_NE(engine.GetDestructibleManager(), nullptr);
    EXPECT_EQ(engine.GetFractureManager()->seed, 1337u);
    EXPECT_EQ(engine.GetFractureManager()->liveDebrisCount, 0u);
    EXPECT_EQ(engine.GetDestructibleManager()->GetWorld(), engine.GetWorld());
    EXPECT_EQ(engine.GetDestructibleManager()->GetPhysics(), engine.GetPhysicsWorld());
    // Right after physics, before the online step.
    EXPECT_EQ(log.Count("[Physics] Fracture system registered"), 1u);
    const int registered = log.IndexOf("[Physics] Fracture system registered");
    EXPECT_GT(registered, log.IndexOf("[Physics] Physics system initialized and registered"));
    EXPECT_LT(registered, log.IndexOf("[App] Online subsystem live"));
    engine.Run();
    const core::SystemDescriptor* update = FindSystem(*engine.GetWorld(), "FractureUpdate");
    const core::SystemDescriptor* tick = FindSystem(*engine.GetWorld(), "DestructionTick");
    ASSERT_NE(update, nullptr);
    ASSERT_NE(tick, nullptr);
    EXPECT_EQ(update->phase, core::SystemPhase::PostUpdate);
    EXPECT_EQ(update->order, 80);
    EXPECT_EQ(tick->phase, core::SystemPhase::PostUpdate);
    EXPECT_EQ(tick->order, 85);
    // The real commands replaced their stand-ins and kept the help texts.
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    for (const char* name : {"r.fracture.test", "r.destruct.test"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(console.Commands().at(name).description, HelpOf(name));
        EXPECT_FALSE(HelpOf(name).empty());
    }
    EXPECT_EQ(console.Execute("r.destruct.test clear"), "r.destruct.test cleared");
    engine.Shutdown();
    // Nothing reaches the engine's managers once it has stopped.
    EXPECT_EQ(console.Execute("r.fracture.test"), "no world / fracture manager");
    EXPECT_EQ(console.Execute("r.destruct.test"), "no world / destructible manager");
    EXPECT_EQ(console.Commands().at("r.destruct.test").description, HelpOf("r.destruct.test"));
    owned.reset();
    EXPECT_EQ(console.Execute("r.fracture.test 0 8 0 3"), "no world / fracture manager");
    EXPECT_EQ(console.Execute("r.destruct.test clear"), "no world / destructible manager");
}

TEST_F(EngineDestruction, DebrisFallsOntoTheSampleGroundAndCellsFollowTheirBodies) {
    Engine engine;
    ASSERT_TRUE(Start(engine, {"--headless", "--frames=200", "--fixed-fps=60", "--project=" + kSample}));
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    EXPECT_EQ(console.Execute("r.destruct.test -6 4 -6"), "r.destruct.test detonated box at (-6.0, 4.0, -6.0): 21 pieces released");
    EXPECT_EQ(console.Execute("r.fracture.test"), "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)");
    const gameplay::DestructibleCollection& box = *engine.GetDestructibleManager()->Collections().at(0);
    const EntityID cell = box.entityOfPiece.at(1);
    const glm::vec3 shownAt = engine.GetWorld()->GetComponent<Transform>(cell)->position;
    engine.Run();
    core::World& world = *engine.GetWorld();
    // The cell's entity is where its body is, far below where it was shown.
    glm::vec3 p(0.0f);
    glm::quat q(1, 0, 0, 0);
    engine.GetPhysicsWorld()->GetBodyTransform(box.physicsProxy.BodyOf(1), p, q);
    EXPECT_EQ(world.GetComponent<Transform>(cell)->position, p);
    EXPECT_LT(p.y, shownAt.y - 2.0f);
    // Each debris entity carries its body down onto the ground, or off its edge.
    size_t debris = 0, onGround = 0;
    world.Each<FractureDebris, Transform, RigidBody>([&](EntityID, FractureDebris&, Transform& t, RigidBody& body) {
        ++debris;
        EXPECT_NE(body.bodyId, physics::kNoBody);
        const bool over = std::abs(t.position.x) < kGroundHalf && std::abs(t.position.z) < kGroundHalf;
        if (over && t.position.y < kGroundTop + 1.0f) ++onGround;
        EXPECT_LT(t.position.y, 7.0f);
    });
    EXPECT_EQ(debris, 24u);
    EXPECT_GE(onGround, 20u);
    EXPECT_EQ(console.Execute("r.fracture.test clear"), "r.fracture.test cleared (24 removed)");
    engine.Shutdown();
}

TEST_F(EngineDestruction, EveryCellOfTheDefaultDetonationComesToRestOnTheSampleGroundNotThroughIt) {
    Engine engine;
    // One fixed step per frame: five seconds of simulation, the same on any machine.
    ASSERT_TRUE(Start(engine, {"--headless", "--frames=300", "--fixed-fps=60", "--project=" + kSample}));
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    EXPECT_EQ(console.Execute("r.destruct.test"), "r.destruct.test detonated box at (0.0, 6.0, 0.0): 21 pieces released");
    engine.Run();
    const gameplay::DestructibleCollection& box = *engine.GetDestructibleManager()->Collections().at(0);
    physics::PhysicsWorld& physics = *engine.GetPhysicsWorld();
    size_t resting = 0;
    for (const uint32_t id : box.leafIds) {
        SCOPED_TRACE(testing::Message() << "cell " << id);
        const physics::BodyId body = box.physicsProxy.BodyOf(id);
        ASSERT_NE(body, physics::kNoBody);
        EXPECT_TRUE(physics.HasContinuousCollision(body));
        glm::vec3 p(0.0f);
        glm::quat q(1, 0, 0, 0);
        physics.GetBodyTransform(body, p, q);
        const bool over = std::abs(p.x) < kGroundHalf && std::abs(p.z) < kGroundHalf;
        if (box.FindPiece(id)->triangles.size() == 1) {
            // The two one-triangle cells are spheres: they roll, and off the 20 m ground's edge.
            EXPECT_FALSE(over) << p.x << ", " << p.y << ", " << p.z;
            continue;
        }
        // Over the ground, on it or on what lies on it: never under its top.
        EXPECT_TRUE(over) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_GT(p.y, kGroundTop) << p.x << ", " << p.y << ", " << p.z;
        EXPECT_LT(glm::length(physics.GetPhysicsSystem()->GetLinearVelocity(body)), 0.5f);
        ++resting;
    }
    EXPECT_EQ(resting, 19u);
    engine.Shutdown();
}

// ---- The real executable ---------------------------------------------------------------------

struct SavedDebris {
    glm::vec3 position{0.0f};
    float half = 0.0f;
};

// The debris of a save, in save order: the entities with a box RigidBody and the debris colour.
std::vector<SavedDebris> ReadDebris(const std::string& path) {
    std::vector<SavedDebris> out;
    const std::optional<std::string> text = core::ReadWholeFile(path);
    std::filesystem::remove(path);
    if (!text) return out;
    const nlohmann::json saved = nlohmann::json::parse(*text, nullptr, false);
    if (!saved.is_object()) return out;
    for (const nlohmann::json& entity : saved.value("entities", nlohmann::json::array())) {
        if (!entity.contains("RigidBody") || !entity.contains("MaterialParams")) continue;
        const nlohmann::json& color = entity["MaterialParams"]["baseColor"];
        if (std::abs(color[0].get<float>() - 0.85f) > 1e-6f || std::abs(color[2].get<float>() - 0.25f) > 1e-6f) continue;
        const nlohmann::json& position = entity["Transform"]["position"];
        SavedDebris d;
        d.position = {position[0].get<float>(), position[1].get<float>(), position[2].get<float>()};
        d.half = entity["RigidBody"]["shape"]["half"][0].get<float>();
        out.push_back(d);
    }
    return out;
}

TEST(EngineDestructionProcess, HeadlessFractureTestLandsItsDebrisOnTheSampleGround) {
    TempDir dir;
    const std::string slot = "fracture_" + std::to_string(::getpid());
    test::ChildProcess child(NYRA_ENGINE_BINARY,
                             {"--headless", "--project=" + kSample, "--frames=240",
                              "--exec=r.fracture.test;wait 228;save " + slot + "_a;wait 10;save " + slot + "_b"},
                             {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, NYRA_SOURCE_ROOT);
    ASSERT_EQ(child.Wait(90), 0) << child.Output();
    const std::string& out = child.Output();
    EXPECT_NE(out.find("[Physics] Fracture system registered"), std::string::npos) << out;
    EXPECT_NE(out.find("--exec: r.fracture.test -> r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("--exec: save " + slot + "_b -> saved"), std::string::npos) << out;

    const std::string saves = std::filesystem::path(NYRA_ENGINE_BINARY).parent_path().string() + "/Saved/SaveGames/";
    const std::vector<SavedDebris> a = ReadDebris(saves + slot + "_a.sav");
    const std::vector<SavedDebris> b = ReadDebris(saves + slot + "_b.sav");
    // A piece launched past the ground's edge may already have fallen through kill-Z: a loaded
    // machine runs more fixed steps in the same frames.
    ASSERT_GE(a.size(), 23u);
    ASSERT_GE(b.size(), 23u);
    size_t resting = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        const glm::vec3& p = a[i].position;
        const bool over = std::abs(p.x) < kGroundHalf && std::abs(p.z) < kGroundHalf;
        if (!over) {
            // Launched past the ground's edge: falling below it.
            EXPECT_LT(p.y, kGroundTop);
            continue;
        }
        // Lying on a face on the ground's top, and (the last one settling) ten frames later
        // within a few centimetres of where it was.
        EXPECT_NEAR(p.y, kGroundTop + a[i].half, 0.01f);
        float moved = std::numeric_limits<float>::max();
        for (const SavedDebris& later : b) moved = std::min(moved, glm::length(later.position - p));
        EXPECT_LT(moved, 0.05f);
        ++resting;
    }
    // The sample ground is 20 m wide: one piece flies off its edge; the others come to rest.
    EXPECT_GE(resting, 23u);
}

} // namespace
} // namespace nyra::app
