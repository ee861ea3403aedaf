/*
 * Runs the door system on small worlds: an entity gets a Door component, Tick advances fixed steps
 * of 1/60 second, and the test then reads the angle from the component and the rotation from the
 * transform. The system moves currentAngle toward the open angle or 0 and derives the rotation
 * from it about the hinge axis. The tests also pin down when it must write nothing, and how bad
 * values are repaired and reported.
 */
#include "gameplay/DoorSystem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "GameplayTestWorld.h"
#include "TestSupport.h"
#include "world/Components.h"

namespace nyra::gameplay {
namespace {

using test::IsFinite;
using test::kStepF;
using test::SystemWorld;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Leaves openAngle at its default of 90 degrees. Speeds are in degrees per second, so the default
// of 2 moves the door by 2/60 of a degree each step.
Door MakeDoor(bool open, float angle, float speed = 2.0f, glm::vec3 axis = {0.0f, 1.0f, 0.0f}) {
    Door d;
    d.isOpen = open;
    d.currentAngle = angle;
    d.openSpeed = speed;
    d.hingeAxis = axis;
    return d;
}

// The door's rotation for an angle in degrees about a unit axis, with the system's value of pi.
glm::quat Expected(float degrees, glm::vec3 axis = {0.0f, 1.0f, 0.0f}) {
    const float half = degrees * 3.14159f / 180.0f * 0.5f;
    return glm::quat(std::cos(half), axis.x * std::sin(half), axis.y * std::sin(half), axis.z * std::sin(half));
}

TEST(DoorSystem, OneStepTowardTheTarget) {
    struct Case {
        const char* name;
        Door door;
        float expectedAngle;
    };
    // At speed 60 a step is one whole degree. From 89.5 that would lead to 90.5, so the step has
    // to be cut off at the target; closing from 0.5 would likewise pass 0.
    const Case cases[] = {
        {"opening gains speed x dt", MakeDoor(true, 0.0f), 2.0f * kStepF},
        {"closing turns back at the same speed", MakeDoor(false, 45.0f), 45.0f - 2.0f * kStepF},
        {"less than a step left lands on the target", MakeDoor(true, 89.5f, 60.0f), 90.0f},
        {"closing lands on 0", MakeDoor(false, 0.5f, 60.0f), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SystemWorld w(MakeDoorSystem());
        const EntityID id = w.Spawn();
        w.world.AddComponent(id, c.door);
        w.Tick();
        const float angle = w.world.GetComponent<Door>(id)->currentAngle;
        EXPECT_FLOAT_EQ(angle, c.expectedAngle);
        const glm::quat q = w.TransformOf(id).rotation;
        // The expected rotation is built from the angle the door really has, so a wrong angle does
        // not show up a second time as a wrong rotation.
        const glm::quat e = Expected(angle);
        EXPECT_NEAR(q.x, e.x, 1e-6f);
        EXPECT_NEAR(q.y, e.y, 1e-6f);
        EXPECT_NEAR(q.z, e.z, 1e-6f);
        EXPECT_NEAR(q.w, e.w, 1e-6f);
    }
}

TEST(DoorSystem, ComesToRestWithinATenthOfADegreeWithoutSnapping) {
    SystemWorld w(MakeDoorSystem());
    const EntityID id = w.Spawn();
    w.world.AddComponent(id, MakeDoor(true, 0.0f));
    w.Tick(3000); // 2/60 degree a step: 90 degrees take 2700 steps
    const Door& door = *w.world.GetComponent<Door>(id);
    // Once less than about a tenth of a degree is left, the door counts as arrived and is no
    // longer moved. It therefore stops just short of 90, unlike the 89.5 degree case above, where
    // a large step reaches the target.
    EXPECT_GE(door.currentAngle, 89.9f);
    EXPECT_LT(door.currentAngle, 90.0f) << "at rest it keeps the last written angle";
    const float rested = door.currentAngle;
    const glm::quat rotation = w.TransformOf(id).rotation;
    // Overwrites the rotation as other code might. If the system still wrote the resting door, the
    // identity would be gone after the next steps.
    w.TransformOf(id).rotation = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    w.Tick(10);
    EXPECT_EQ(w.world.GetComponent<Door>(id)->currentAngle, rested);
    EXPECT_EQ(w.TransformOf(id).rotation, glm::quat(1.0f, 0.0f, 0.0f, 0.0f)) << "a door at rest writes nothing";
    EXPECT_NEAR(glm::angle(rotation), rested * 3.14159f / 180.0f, 1e-4f);
}

TEST(DoorSystem, ClosedDoorAtRestKeepsItsOwnRotation) {
    SystemWorld w(MakeDoorSystem());
    const EntityID id = w.Spawn();
    const glm::quat placed = glm::angleAxis(1.0f, glm::vec3(0.0f, 1.0f, 0.0f));
    // A closed door at angle 0 has nowhere to go, so the way it was placed must survive. Writing
    // its rotation from the angle would turn it back to the identity.
    w.TransformOf(id).rotation = placed;
    w.world.AddComponent(id, MakeDoor(false, 0.0f));
    w.Tick(5);
    EXPECT_EQ(w.TransformOf(id).rotation, placed);
}

// The hinge axis is normalised: an axis of length 2 must not scale the door.
TEST(DoorSystem, LongHingeAxisGivesAUnitRotation) {
    SystemWorld w(MakeDoorSystem());
    const EntityID id = w.Spawn();
    // Starting at 30 degrees makes a scaling error easy to see: with the axis left at length 2, y
    // would be about 0.52 instead of 0.26.
    w.world.AddComponent(id, MakeDoor(true, 30.0f, 2.0f, {0.0f, 2.0f, 0.0f}));
    w.Tick();
    const glm::quat q = w.TransformOf(id).rotation;
    EXPECT_NEAR(glm::length(q), 1.0f, 1e-6f);
    const glm::quat e = Expected(30.0f + 2.0f * kStepF);
    EXPECT_NEAR(q.y, e.y, 1e-6f);
    EXPECT_NEAR(q.w, e.w, 1e-6f);
    EXPECT_EQ(w.world.GetComponent<Door>(id)->hingeAxis, glm::vec3(0.0f, 2.0f, 0.0f)) << "the component keeps its axis";
}

// What a scene can carry that would spin the door away or write NaN: repaired to the default
// with one warning, then the door works.
TEST(DoorSystem, BadValuesAreRepairedWithOneWarning) {
    struct Case {
        const char* name;
        Door door;
        const char* warning;
    };
    Door nanAngle = MakeDoor(true, 0.0f);
    nanAngle.openAngle = kNaN;
    // Each case gets a new world, so the door belongs to entity 0, the number the warnings name.
    const Case cases[] = {
        {"open angle NaN", nanAngle, "[Gameplay] Door of entity 0: openAngle nan is not an angle; using 90"},
        {"speed NaN", MakeDoor(true, 0.0f, kNaN), "[Gameplay] Door of entity 0: openSpeed nan is not a speed in degrees per second; using 2"},
        {"speed negative", MakeDoor(true, 0.0f, -5.0f), "[Gameplay] Door of entity 0: openSpeed -5 is not a speed in degrees per second; using 2"},
        {"speed infinite", MakeDoor(true, 0.0f, std::numeric_limits<float>::infinity()), "openSpeed inf is not a speed"},
        {"zero axis", MakeDoor(true, 0.0f, 2.0f, {0.0f, 0.0f, 0.0f}), "[Gameplay] Door of entity 0: hingeAxis (0, 0, 0) has no direction; using (0, 1, 0)"},
        {"axis NaN", MakeDoor(true, 0.0f, 2.0f, {kNaN, 1.0f, 0.0f}), "hingeAxis (nan, 1, 0) has no direction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nyra::test::LogCapture log;
        SystemWorld w(MakeDoorSystem());
        const EntityID id = w.Spawn();
        w.world.AddComponent(id, c.door);
        // Thirty steps and still one warning: the repaired value is written back to the component,
        // so the later steps find nothing wrong. At 2 degrees per second the door has then opened
        // by 30 x 2/60 = 1 degree.
        w.Tick(30);
        EXPECT_EQ(log.Count(c.warning), 1u);
        EXPECT_EQ(log.Lines().size(), 1u);
        const Door& door = *w.world.GetComponent<Door>(id);
        EXPECT_FLOAT_EQ(door.currentAngle, 30.0f * 2.0f * kStepF) << "the repaired door opens at 2 degrees a second";
        EXPECT_TRUE(IsFinite(w.TransformOf(id).rotation));
        EXPECT_NEAR(glm::length(w.TransformOf(id).rotation), 1.0f, 1e-6f);
        EXPECT_NEAR(w.TransformOf(id).rotation.x, 0.0f, 1e-7f) << "about +Y";
    }
}

TEST(DoorSystem, ManyRepairsInOneStepEndInACount) {
    nyra::test::LogCapture log;
    SystemWorld w(MakeDoorSystem());
    // Of the 20 bad doors the first 16 get a line of their own and the other 4 share a closing
    // count, which makes 17 lines. The cap keeps a broken scene from flooding the log.
    for (int i = 0; i < 20; ++i) w.world.AddComponent(w.Spawn(), MakeDoor(true, 0.0f, -1.0f));
    // The second and third steps must add no lines, since the speeds were already repaired in the
    // first.
    w.Tick(3);
    EXPECT_EQ(log.Count("openSpeed -1 is not a speed"), 16u);
    EXPECT_EQ(log.Count("[Gameplay] 4 more door(s) repaired to their defaults this step"), 1u);
    EXPECT_EQ(log.Lines().size(), 17u) << "repaired once, reported once";
}

} // namespace
} // namespace nyra::gameplay
