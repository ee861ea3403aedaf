// Scene loads bring the sidecar's landscape with them and drop the last one, its collision
// with it.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/Engine.h"
#include "core/VirtualFileSystem.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "rhi/Landscape.h"
#include "support/TestSupport.h"
#include "EngineStart.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

using test::LogCapture;
using test::StartEngine;
using test::TempDir;

// An 8 x 8 landscape, 1 m apart, sloping up along +X and +Z: the plane y = 1 + 0.1 x + 0.05 z
// (a grade of about 6 degrees, on which a box holds by friction).
float SlopeHeight(float x, float z) { return 1.0f + 0.1f * x + 0.05f * z; }

// Writes 64 heights for a grid whose points run from 0 to 7 m on both axes, as the points are 1 m
// apart. The heights come from SlopeHeight, so a test can compute the expected ground at a
// position with the same function.
std::string SlopeSidecar() {
    nlohmann::json heights = nlohmann::json::array();
    for (int z = 0; z < 8; ++z) {
        // X runs fastest, so the point (x, z) is entry z * 8 + x. For example (3, 2) is entry 19,
        // with the height 1 + 0.3 + 0.1 = 1.4.
        for (int x = 0; x < 8; ++x) heights.push_back(SlopeHeight(static_cast<float>(x), static_cast<float>(z)));
    }
    return nlohmann::json{{"landscape", {{"cellsX", 8}, {"cellsZ", 8}, {"cellSize", 1.0}, {"heights", heights}}}}.dump();
}

// A 1 m box dropped from 5 m over the slope, and nothing under it but the landscape.
constexpr const char* kDropScene = R"({"version": 2, "entities": [
  {"id": 0, "Name": "Box", "Transform": {"position": [4, 5, 3], "rotation": [1, 0, 0, 0], "scale": [1, 1, 1]},
   "RigidBody": {"motionType": 2, "shape": {"type": 1, "half": [0.5, 0.5, 0.5]}}}]})";

// Gives each test its own user data folder through the environment. The variable is set in SetUp,
// before the test body makes its engine, and removed afterwards so that later tests do not inherit
// it.
class EngineLandscape : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("NYRA_USER_DATA_ROOT", m_UserData.Path().c_str(), 1); }
    void TearDown() override { ::unsetenv("NYRA_USER_DATA_ROOT"); }
    TempDir m_UserData;
};

// Loads four scenes in a row into one engine: with a landscape, without, with one again, and with
// a sidecar that cannot be read. A landscape is in place before each load that must clear it.
TEST_F(EngineLandscape, EverySceneLoadReplacesTheLandscape) {
    LogCapture capture;
    TempDir dir;
    const std::string scene = R"({"version": 2, "entities": []})";
    test::WriteTextFile(dir / "with.json", scene);
    // The size alone makes a landscape: no heights are listed here, and the load still succeeds.
    // The sidecar is found by the scene's name, with.json beside with.sidecar.json.
    test::WriteTextFile(dir / "with.sidecar.json", R"({"landscape": {"cellsX": 5, "cellsZ": 4, "cellSize": 2}})");
    test::WriteTextFile(dir / "without.json", scene);
    test::WriteTextFile(dir / "broken.json", scene);
    // A text among the numbers makes the heights invalid, while the file is still well-formed
    // JSON.
    test::WriteTextFile(dir / "broken.sidecar.json", R"({"landscape": {"heights": [0, "high"]}})");
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1"}));

    engine.LoadScene(dir / "with.json", core::FileOrigin::User);
    ASSERT_NE(engine.GetLandscape(), nullptr);
    EXPECT_EQ(engine.GetLandscape()->cellsX, 5u);
    EXPECT_EQ(engine.GetLandscape()->cellsZ, 4u);
    EXPECT_TRUE(capture.Contains("[App] Landscape 5 x 4 loaded with the scene"));
    EXPECT_FALSE(capture.Contains("landscapes are not part of this build"));
    EXPECT_EQ(engine.GetLandscapeMesh(), nullptr) << "a headless run draws no landscape, so builds no mesh";
    EXPECT_EQ(capture.Count("[App] Landscape mesh not built: this run draws no frames"), 1u);

    engine.LoadScene(dir / "without.json", core::FileOrigin::User);
    EXPECT_EQ(engine.GetLandscape(), nullptr) << "a scene without a landscape clears the last one";

    // Puts a landscape back first. Without it the null check after the broken load would pass even
    // if that load left the old one alone.
    engine.LoadScene(dir / "with.json", core::FileOrigin::User);
    // Drops the lines of the earlier loads, so that the count and the file name below can only
    // come from the broken one.
    capture.Clear();
    engine.LoadScene(dir / "broken.json", core::FileOrigin::User);
    EXPECT_EQ(engine.GetLandscape(), nullptr);
    EXPECT_EQ(capture.Count("no landscape"), 1u);
    EXPECT_TRUE(capture.Contains("broken.sidecar.json"));
    // The bad sidecar costs the scene its landscape, not the load: the scene's own line is still
    // logged.
    EXPECT_TRUE(capture.Contains("[App] Scene '"));
    engine.Shutdown();
}

// Drops the box with the full engine loop and compares its final height with the plane's equation
// at the place where it ended, so the test does not depend on the exact spot.
TEST_F(EngineLandscape, ABoxComesToRestOnTheSlopeAtTheHeightTheGridGives) {
    TempDir dir;
    test::WriteTextFile(dir / "slope.json", kDropScene);
    test::WriteTextFile(dir / "slope.sidecar.json", SlopeSidecar());
    Engine engine;
    // One fixed step per frame: 240 frames are four seconds of simulation.
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=240", "--fixed-fps=60"}));
    engine.LoadScene(dir / "slope.json", core::FileOrigin::User);
    ASSERT_NE(engine.GetLandscapeBody(), physics::kNoBody);
    const EntityID box = test::FindByName(*engine.GetWorld(), "Box");
    engine.Run();
    const Transform* t = engine.GetWorld()->GetComponent<Transform>(box);
    ASSERT_NE(t, nullptr);
    // Resting on a face: its centre lies half its size from the plane along the plane's normal.
    const float normalY = 1.0f / std::sqrt(1.0f + 0.1f * 0.1f + 0.05f * 0.05f);
    const glm::vec3 p = t->position;
    // Half the box, 0.5 m, is measured along the normal, so straight up it is 0.5 / normalY, or
    // about 0.503 m. At x = 4, z = 3 the plane is at 1.55 and the centre would be expected near
    // 2.053.
    EXPECT_NEAR(p.y, SlopeHeight(p.x, p.z) + 0.5f / normalY, 0.02f) << p.x << ", " << p.z;
    // It tumbled a little way down the slope and stopped there, on the grid.
    EXPECT_GT(p.x, 0.5f);
    // The grid ends at 7 m, so these bounds keep the centre at least half a box away from its
    // edges, where the box could hang over or fall off.
    EXPECT_LT(p.x, 6.5f);
    EXPECT_GT(p.z, 0.5f);
    EXPECT_LT(p.z, 6.5f);
    const uint32_t body = engine.GetWorld()->GetComponent<RigidBody>(box)->bodyId;
    // The height check alone would also pass for a box still sliding down the plane. The speed
    // limit tells rest from motion.
    EXPECT_LT(glm::length(engine.GetPhysicsWorld()->GetPhysicsSystem()->GetLinearVelocity(body)), 0.05f);
    engine.Shutdown();
}

// Tracks the collision body itself through three loads: made, replaced by one of another size, and
// removed. Body counts are taken relative to the engine's own bodies, which exist before the first
// load.
TEST_F(EngineLandscape, EachSceneLoadReplacesTheHeightFieldAndASceneWithoutOneDropsIt) {
    LogCapture capture;
    TempDir dir;
    const std::string empty = R"({"version": 2, "entities": []})";
    test::WriteTextFile(dir / "slope.json", empty);
    test::WriteTextFile(dir / "slope.sidecar.json", SlopeSidecar());
    test::WriteTextFile(dir / "flat.json", empty);
    test::WriteTextFile(dir / "flat.sidecar.json", R"({"landscape": {"cellsX": 33, "cellsZ": 20, "cellSize": 2}})");
    test::WriteTextFile(dir / "bare.json", empty);
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=1"}));
    physics::PhysicsWorld& physics = *engine.GetPhysicsWorld();
    const uint32_t bodiesBefore = physics.GetBodyCount();

    engine.LoadScene(dir / "slope.json", core::FileOrigin::User);
    const uint32_t slope = engine.GetLandscapeBody();
    ASSERT_NE(slope, physics::kNoBody);
    ASSERT_TRUE(physics.HasBody(slope));
    const std::optional<physics::BodyProperties> props = physics.GetBodyProperties(slope);
    ASSERT_TRUE(props.has_value());
    EXPECT_EQ(props->motionType, 0);
    EXPECT_EQ(props->layer, 5);
    // The whole height field is one body, however many points it has.
    EXPECT_EQ(physics.GetBodyCount(), bodiesBefore + 1);

    // 33 x 20 points go into a 34 x 34 field: rows past z = 19 and the column at x = 33 are holes.
    engine.LoadScene(dir / "flat.json", core::FileOrigin::User);
    const uint32_t flat = engine.GetLandscapeBody();
    ASSERT_NE(flat, physics::kNoBody);
    // The old body must be gone and the count unchanged: the new field takes its place and does
    // not pile up beside it.
    EXPECT_FALSE(physics.HasBody(slope));
    EXPECT_EQ(physics.GetBodyCount(), bodiesBefore + 1);
    physics::PhysicsSystem& system = *physics.GetPhysicsSystem();
    struct Ray {
        float x, z;
        bool hit;
    };
    // With points 2 m apart the field covers x from 0 to 64 and z from 0 to 38. So (63, 37) lies
    // in the last real cell, while (10, 39) is 1 m past the last row and (65, 10) is 1 m past the
    // last column. Both misses fall within the padded 34 x 34 field and would hit if the padding
    // were solid.
    for (const Ray& ray : {Ray{10, 10, true}, Ray{63, 37, true}, Ray{10, 39, false}, Ray{65, 10, false}}) {
        SCOPED_TRACE(testing::Message() << ray.x << ", " << ray.z);
        const auto hit = system.CastRay({ray.x, 5.0f, ray.z}, {0.0f, -10.0f, 0.0f});
        // Settles that both agree before the hit is used. An unexpected result ends the test here,
        // with the ray's position in the trace.
        ASSERT_EQ(hit.has_value(), ray.hit);
        if (hit) EXPECT_EQ(hit->body, flat);
    }

    engine.LoadScene(dir / "bare.json", core::FileOrigin::User);
    EXPECT_EQ(engine.GetLandscapeBody(), physics::kNoBody);
    EXPECT_FALSE(physics.HasBody(flat));
    // Back to the count from before the first load, so neither of the two fields left a body
    // behind.
    EXPECT_EQ(physics.GetBodyCount(), bodiesBefore);
    EXPECT_FALSE(capture.Contains("Landscape collision could not be created"));
    engine.Shutdown();
}

} // namespace
} // namespace nyra::app
