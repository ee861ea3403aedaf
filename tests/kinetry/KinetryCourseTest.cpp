/*
 * Pins the Kinetry course down with known points, rays and counts. The first two tests feed tables
 * of cases to the ground sampler and the raycast, and the third builds the course entities in a
 * world and counts them. The tables hold the layout as literal numbers, so moving an obstacle
 * means changing its rows here too.
 */
#include "kinetry/KinetryCourse.h"

#include <gtest/gtest.h>

#include "world/Components.h"
#include "world/World.h"

namespace nyra::kinetry {
namespace {

TEST(KinetryCourse, GroundProfileAlongTheMainLane) {
    struct Case {
        glm::vec3 point;
        float height;
        bool ramp;
    };
    // Stairs drop 0.2 each, from 1.0 on the first to 0.2 on the fifth.
    const Case cases[] = {
        {{0.0f, 5.0f, 9.0f}, 0.6f, true},    // half way up the ramp; y is ignored
        {{2.0f, 0.0f, 9.0f}, 0.6f, true},    // |x| <= 2 is inclusive
        {{2.01f, 0.0f, 9.0f}, 0.0f, false},  // off the lane
        {{0.0f, 0.0f, 13.0f}, 1.2f, false},  // plateau
        {{0.0f, 0.0f, 14.0f}, 1.0f, false},  // first stair
        {{0.0f, 0.0f, 16.5f}, 0.2f, false},  // fifth stair
        {{0.0f, 0.0f, 17.5f}, 0.0f, false},  // below the stairs
        {{-6.0f, 0.0f, 10.1f}, 0.75f, false}, // on the hurdle's top
        {{-6.0f, 0.0f, 18.0f}, 0.5f, false},  // on the platform
        {{-6.0f, 0.0f, 22.0f}, 0.0f, false},  // past the platform
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.point.x << ", " << c.point.z);
        const anim::GroundSample g = SampleCourseGround(c.point);
        // Points beside the obstacles hit as well: there the ground is the floor at height 0.
        EXPECT_TRUE(g.hit);
        EXPECT_NEAR(g.height, c.height, 1e-5f);
        if (c.ramp) {
            // The ramp rises 0.2 per unit of z, so its normal is (0, 1, -0.2) divided by the root
            // of 1.04, leaning back towards the foot.
            EXPECT_NEAR(g.normal.y, 0.98058f, 1e-4f);
            EXPECT_NEAR(g.normal.z, -0.19612f, 1e-4f);
        } else {
            EXPECT_EQ(g.normal, glm::vec3(0.0f, 1.0f, 0.0f));
        }
    }
}

TEST(KinetryCourse, RaysAgainstTheObstacles) {
    struct Case {
        const char* what;
        glm::vec3 origin, direction;
        float maxDistance;
        bool hit;
        float distance;
        glm::vec3 normal;
    };
    const glm::vec3 north(0.0f, 0.0f, 1.0f), down(0.0f, -1.0f, 0.0f);
    // The bar's near face is at z = 4, so a ray of length 3 misses it from z = 0 and hits after 2
    // from z = 2. A ray that starts inside a box reports no hit.
    const Case cases[] = {
        {"bar 4 m away", {-6.0f, 0.2f, 0.0f}, north, 3.0f, false, 0.0f, {0, 1, 0}},
        {"bar at 2 m", {-6.0f, 0.2f, 2.0f}, north, 3.0f, true, 2.0f, {0, 0, -1}},
        {"over the bar", {-6.0f, 0.5f, 2.0f}, north, 3.0f, false, 0.0f, {0, 1, 0}},
        {"down 0.3 > 0.2", {0.0f, 1.5f, 13.0f}, down, 0.2f, false, 0.0f, {0, 1, 0}},
        {"down onto the plateau", {0.0f, 1.5f, 13.0f}, down, 0.5f, true, 0.3f, {0, 1, 0}},
        {"inside the platform", {-6.0f, 0.2f, 18.0f}, north, 3.0f, false, 0.0f, {0, 1, 0}},
        {"hurdle from the east", {-3.0f, 0.5f, 10.1f}, {-1.0f, 0.0f, 0.0f}, 3.0f, true, 1.5f, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const anim::RayHit hit = RaycastCourse(c.origin, c.direction, c.maxDistance);
        EXPECT_EQ(hit.hit, c.hit);
        // For a miss, the distance and normal in the row are not compared.
        if (!c.hit) continue;
        EXPECT_NEAR(hit.distance, c.distance, 1e-5f);
        EXPECT_NEAR(glm::length(hit.normal - c.normal), 0.0f, 1e-6f);
        EXPECT_NEAR(glm::length(hit.point - (c.origin + c.direction * c.distance)), 0.0f, 1e-5f);
    }
}

TEST(KinetryCourse, EntitiesCountPostsAndStairs) {
    core::World world;
    CreateCourseEntities(world);
    size_t posts = 0, stairs = 0, lights = 0;
    world.Each<Transform, MaterialParams>([&](EntityID, Transform& t, MaterialParams&) {
        // Posts and stairs are recognised by their exact scale, so resizing either in the course
        // breaks these counts.
        if (t.scale == glm::vec3(0.15f, 0.5f, 0.15f)) ++posts;
        if (t.scale.x == 4.0f && t.scale.z == 0.6f) ++stairs;
    });
    world.Each<DirectionalLight>([&](EntityID, DirectionalLight&) { ++lights; });
    EXPECT_EQ(posts, kCoursePosts);
    EXPECT_EQ(stairs, kCourseStairs);
    EXPECT_EQ(lights, 1u);
}

} // namespace
} // namespace nyra::kinetry
