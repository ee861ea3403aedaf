// The Kinetry demo course: a ground plane, a ramp up to a plateau, stairs down, a lane of three
// obstacles to the west (-x) and marker posts. It exists twice: as entities for the renderer and
// as the two analytic queries the locomotion walks on instead of physics. Both read the same box
// table and profile constants. Pure functions; any thread (CreateCourseEntities: main thread).
#pragma once
#include <cstddef>
#include <glm/vec3.hpp>
#include "anim/LocomotionRig.h"
#include "anim/Traversal.h"
#include "world/World.h"

namespace nyra::kinetry {

struct CourseBox {
    glm::vec3 min;
    glm::vec3 max;
};

// The bar (0.3 m), the hurdle (0.75 m) and the platform (0.5 m) of the obstacle lane.
inline constexpr CourseBox kCourseBoxes[3] = {
    {{-7.5f, 0.0f, 4.0f}, {-4.5f, 0.3f, 4.25f}},
    {{-7.5f, 0.0f, 10.0f}, {-4.5f, 0.75f, 10.2f}},
    {{-8.0f, 0.0f, 16.0f}, {-4.0f, 0.5f, 21.0f}},
};

// The ground under (x, z): the main lane's ramp, plateau and stairs for |x| <= 2, the obstacle
// tops where they are higher, 0 elsewhere. y is ignored; the sample is always valid.
anim::GroundSample SampleCourseGround(const glm::vec3& point);

// A downward ray (direction y below -0.9) hits the ground within `maxDistance`; any other ray is
// tested against the obstacle boxes only, and a ray starting inside a box does not hit it.
anim::RayHit RaycastCourse(const glm::vec3& origin, const glm::vec3& direction, float maxDistance);

// Counts of what CreateCourseEntities makes.
inline constexpr size_t kCourseStairs = 5;
inline constexpr size_t kCoursePosts = 19;

// The course as entities: the sun, the ground, the ramp, the plateau, the stairs, the obstacles
// and the marker posts, in this order. Returns the number of entities made.
size_t CreateCourseEntities(core::World& world);

} // namespace nyra::kinetry
