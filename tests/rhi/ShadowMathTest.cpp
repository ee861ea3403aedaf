// The shadow projection maths on the CPU: cascade splits and fits, the spot and point light
// projections, slot assignment, the tile key, and what bad lights from a scene file get.
#include "rhi/private/renderer/shadows/ShadowMath.h"

#include <cmath>
#include <functional>
#include <limits>
#include <random>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

// Calls the shadow maths with known inputs and compares the splits, matrices, slots and keys that
// come back with values worked out by hand or by a second route. The helpers Camera and Spot build
// valid inputs, which single tests then bend into edge cases with kNaN and kInf. The cascade tests
// depend on an order of calls: count and farDistances are set on a CascadeSet before
// ComputeCascadeViewProj, which fits one cascade and also writes its matrix into that same set.
// The tests share no mutable state, so they can run in any order.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// True when no element is NaN or infinite. glm indexes the column first, but the order does not
// matter here because all sixteen elements are visited.
bool Finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

TEST(ShadowMath, CascadeSplitsBlendLogarithmicAndUniform) {
    struct Case {
        float farDistance;
        uint32_t count;
        // Must hold six values, since the loop below reads indices 0 to 5 whatever the count is.
        std::vector<float> want;
    };
    // Each split is the mean of a logarithmic and a uniform split, because the blend is 0.5. For
    // far 1000 and count 4 the first is 0.1 x 10000^(1/4) = 1 and 0.1 + 999.9 / 4 = 250.075, which
    // average to 125.5375. The last used split is the far distance, and entries past the count are
    // zero.
    const Case cases[] = {
        {1000.0f, 4, {125.5375f, 255.025f, 425.0125f, 1000.0f, 0.0f, 0.0f}},
        {500.0f, 4, {62.957948f, 128.560534f, 217.242678f, 500.0f, 0.0f, 0.0f}},
        {500.0f, 2, {128.560534f, 500.0f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.farDistance);
        const std::array<float, 6> splits = ComputeCascadeSplits(0.1f, c.farDistance, c.count, 0.5f);
        for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(splits[i], c.want[i], 1e-3f) << i;
    }
    // Nine cascades ask for more than the six entries there are: all six are filled.
    const std::array<float, 6> nine = ComputeCascadeSplits(0.1f, 1000.0f, 9, 0.5f);
    for (size_t i = 0; i < 6; ++i) EXPECT_GT(nine[i], 0.0f) << i;
    // The count is cut to six before the splits are worked out. Were it only the writing that
    // stopped at six, this entry would be split 6 of 9, about 356.6, and not the far distance.
    EXPECT_NEAR(nine[5], 1000.0f, 1e-2f);
}

TEST(ShadowMath, FrustumCornersAreNearThenFarInQuadOrder) {
    const glm::mat4 identity(1.0f);
    const std::array<glm::vec4, 8> corners = ComputeFrustumCorners(identity);
    // Depth runs from 0 at the near plane to 1 at the far plane, so the first four corners have z
    // = 0. The identity leaves the clip-space corners as they are, which is why exact comparison
    // works.
    const glm::vec4 want[8] = {{-1, -1, 0, 1}, {1, -1, 0, 1}, {1, 1, 0, 1}, {-1, 1, 0, 1},
                               {-1, -1, 1, 1}, {1, -1, 1, 1}, {1, 1, 1, 1}, {-1, 1, 1, 1}};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(corners[i], want[i]) << i;
}

CascadeCamera Camera(glm::vec3 eye, glm::vec3 target, float fov, float aspect) {
    CascadeCamera camera;
    // A view within about 8 degrees of vertical takes +Z as its up vector. With +Y nearly parallel
    // to the view direction, the cross product inside lookAt would shrink towards zero and the
    // matrix could fill with NaN.
    camera.view = glm::lookAtLH(eye, target, std::fabs(glm::normalize(target - eye).y) > 0.99f ? glm::vec3(0, 0, 1) : glm::vec3(0, 1, 0));
    camera.fovYDegrees = fov;
    camera.aspect = aspect;
    return camera;
}

// The slice of every cascade lies inside the cascade's clip box, whatever the camera and sun.
TEST(ShadowMath, CascadeBoxesHoldTheirSlicesForRandomCamerasAndSuns) {
    // The fixed seed repeats the same trials on each run, so a trial number from a failure can be
    // reproduced with the same toolchain.
    std::mt19937 rng(20);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int trial = 0; trial < 200; ++trial) {
        SCOPED_TRACE(trial);
        const glm::vec3 eye(u(rng) * 50.0f, 1.0f + (u(rng) + 1.0f) * 20.0f, u(rng) * 50.0f);
        const glm::vec3 target = eye + glm::vec3(u(rng), u(rng) * 0.8f, u(rng)) * 10.0f;
        // The field of view ranges from 40 to 100 degrees and the aspect ratio from 0.8 to 2.8.
        const CascadeCamera camera = Camera(eye, target, 40.0f + (u(rng) + 1.0f) * 30.0f, 0.8f + (u(rng) + 1.0f));
        // Left unnormalised on purpose of the check: the fit has to cope with a sun vector of any
        // usable length.
        glm::vec3 sun(u(rng), u(rng), u(rng));
        if (trial % 10 == 0) sun = {0.0f, 1.0f, 0.0f}; // straight overhead: the +Z up vector
        CascadeSet set;
        set.count = 4;
        set.farDistances = ComputeCascadeSplits(0.1f, 1000.0f, 4, 0.5f);
        for (uint32_t k = 0; k < 4; ++k) {
            const glm::mat4 m = ComputeCascadeViewProj(set, sun, k, camera);
            ASSERT_TRUE(Finite(m));
            // The matrix is both returned and stored in the set, and the two must agree exactly.
            EXPECT_EQ(set.matrices[k], m);
            // Cascades join without a gap: each begins where the one before it ends, and the first
            // begins at the camera's near plane.
            const float sliceNear = k == 0 ? camera.nearDistance : set.farDistances[k - 1];
            const float t = std::tan(glm::radians(camera.fovYDegrees) * 0.5f);
            // The slice's own left-handed perspective is built by hand, so the expected volume
            // does not come from the code under test. View depth becomes w, and z / w is 0 at
            // sliceNear and 1 at the cascade's far distance.
            glm::mat4 slice(0.0f);
            slice[0][0] = 1.0f / (t * camera.aspect);
            slice[1][1] = 1.0f / t;
            slice[2][2] = set.farDistances[k] / (set.farDistances[k] - sliceNear);
            slice[2][3] = 1.0f;
            slice[3][2] = -set.farDistances[k] * sliceNear / (set.farDistances[k] - sliceNear);
            // The corners come back in world space, so m can take them straight into the cascade's
            // clip box.
            for (const glm::vec4& corner : ComputeFrustumCorners(slice * camera.view)) {
                glm::vec4 c = m * corner;
                c /= c.w;
                EXPECT_GE(c.x, -1.0f - 1e-3f);
                EXPECT_LE(c.x, 1.0f + 1e-3f);
                EXPECT_GE(c.y, -1.0f - 1e-3f);
                EXPECT_LE(c.y, 1.0f + 1e-3f);
                EXPECT_GE(c.z, -1e-4f);
                EXPECT_LE(c.z, 1.0f + 1e-4f);
            }
        }
    }
}

TEST(ShadowMath, CascadePastTheCountIsTheIdentityAndStoresNothing) {
    CascadeSet set;
    set.count = 2;
    set.farDistances = ComputeCascadeSplits(0.1f, 1000.0f, 2, 0.5f);
    const CascadeCamera camera = Camera({0, 2, -5}, {0, 0, 0}, 60.0f, 1.5f);
    const glm::mat4 before = set.matrices[2];
    // With a count of 2 the valid indices are 0 and 1, so index 2 is the first one past the end.
    EXPECT_EQ(ComputeCascadeViewProj(set, {0.3f, 1.0f, 0.5f}, 2, camera), glm::mat4(1.0f));
    EXPECT_EQ(set.matrices[2], before);
}

// Bad sun directions from a scene file are the straight-up sun: the fit never holds a NaN.
TEST(ShadowMath, ZeroOrNaNSunIsTheStraightUpSun) {
    const CascadeCamera camera = Camera({0, 2, -5}, {0, 0, 0}, 60.0f, 1.5f);
    CascadeSet up, zero, nan, inf;
    // The loop goes over pointers so that it fills the four sets themselves and not copies.
    for (CascadeSet* s : {&up, &zero, &nan, &inf}) {
        s->count = 4;
        s->farDistances = ComputeCascadeSplits(0.1f, 1000.0f, 4, 0.5f);
    }
    const glm::mat4 want = ComputeCascadeViewProj(up, {0, 1, 0}, 0, camera);
    // Exact equality also rules out NaN in the fit, since a NaN compares unequal even to itself.
    EXPECT_EQ(ComputeCascadeViewProj(zero, {0, 0, 0}, 0, camera), want);
    EXPECT_EQ(ComputeCascadeViewProj(nan, {kNaN, 1, 0}, 0, camera), want);
    EXPECT_EQ(ComputeCascadeViewProj(inf, {kInf, 0, 0}, 0, camera), want);
    EXPECT_EQ(SunDirectionOrUp({0, 0, 0}), glm::vec3(0, 1, 0));
    EXPECT_EQ(SunDirectionOrUp({0, 0, 2}), glm::vec3(0, 0, 1));
}

SpotLight Spot(glm::vec3 position, glm::vec3 direction) {
    SpotLight s;
    s.position = position;
    s.direction = direction;
    // Measured from the axis to the edge, so the projection spans 60 degrees in all.
    s.outerConeAngle = 30.0f;
    s.range = 20.0f;
    s.castShadows = true;
    return s;
}

TEST(ShadowMath, SpotProjectionLooksDownItsConeWithYFlipped) {
    // Straight down: the +X up vector; a short direction is normalised first.
    for (const glm::vec3 down : {glm::vec3(0, -1, 0), glm::vec3(0, -0.5f, 0)}) {
        const glm::mat4 m = ComputeSpotShadowViewProj(Spot({1, 5, 2}, down));
        ASSERT_TRUE(Finite(m));
        glm::vec4 c = m * glm::vec4(1, 0, 2, 1); // 5 m below, on the axis
        c /= c.w;
        EXPECT_NEAR(c.x, 0.0f, 1e-5f);
        EXPECT_NEAR(c.y, 0.0f, 1e-5f);
        // With far 20, near 0.1 and distance 5 this is 1.005025 - 0.020101 = 0.984925.
        EXPECT_NEAR(c.z, 20.0f / 19.9f - 20.0f * 0.1f / (19.9f * 5.0f), 1e-5f);
        // Up is +X, so +X in the world is up on the map, which the Y flip puts at -1.
        glm::vec4 side = m * glm::vec4(2, 0, 2, 1);
        side /= side.w;
        EXPECT_LT(side.y, 0.0f);
    }
    // The cone's edge lands on the map's edge.
    const SpotLight level = Spot({0, 0, 0}, {0, 0, 1});
    // At depth 4 the cone is 4 x tan 30° = 2.309 wide on each side, and dividing by w = 4 must
    // give x = 1.
    glm::vec4 edge = ComputeSpotShadowViewProj(level) * glm::vec4(std::tan(glm::radians(30.0f)) * 4.0f, 0, 4, 1);
    EXPECT_NEAR(edge.x / edge.w, 1.0f, 1e-5f);
}

TEST(ShadowMath, PointFacesFollowTheCubeOrder) {
    PointLight p;
    p.position = {1, 2, 3};
    p.radius = 10.0f;
    p.castShadows = true;
    const std::array<glm::mat4, 6> faces = ComputePointShadowViewProj(p);
    // The order is +X, -X, +Y, -Y, +Z, -Z. A point 2 m along each direction must land in the
    // middle of the face with the same index.
    const glm::vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        glm::vec4 c = faces[f] * glm::vec4(p.position + dirs[f] * 2.0f, 1.0f);
        c /= c.w;
        EXPECT_NEAR(c.x, 0.0f, 1e-5f);
        EXPECT_NEAR(c.y, 0.0f, 1e-5f);
        // Depth from the distance along the face's axis: far 10, near 0.1.
        EXPECT_NEAR(c.z, 10.0f / 9.9f - 1.0f / (9.9f * 2.0f), 1e-5f);
    }
    // The +X face samples like a cube map: -Z world is to the right, +Y is at the top (row 0).
    glm::vec4 right = faces[0] * glm::vec4(p.position + glm::vec3(2, 0, -1), 1.0f);
    glm::vec4 top = faces[0] * glm::vec4(p.position + glm::vec3(2, 1, 0), 1.0f);
    EXPECT_GT(right.x / right.w, 0.0f);
    EXPECT_LT(top.y / top.w, 0.0f);
}

TEST(ShadowMath, TwentySpotCastersFillSixteenSlotsInListOrder) {
    std::vector<SpotLight> spots(22, Spot({0, 5, 0}, {0, -1, 0}));
    spots[2].castShadows = false;
    spots[5].castShadows = false;
    const std::vector<int32_t> slots = AssignSpotShadowSlots(spots);
    int32_t next = 0;
    for (size_t i = 0; i < spots.size(); ++i) {
        if (i == 2 || i == 5) {
            EXPECT_EQ(slots[i], -1) << i;
            continue;
        }
        // The slot follows the count of casters, not the list index: light 17 gets slot 15, and
        // light 18, the seventeenth caster, gets -1.
        EXPECT_EQ(slots[i], next < 16 ? next : -1) << i;
        ++next;
    }
    // Guards the test itself, by showing that there were more casters than slots.
    EXPECT_EQ(next, 20);

    std::vector<PointLight> points(6);
    for (PointLight& p : points) p.castShadows = true;
    points[0].castShadows = false;
    // There are four point slots. Light 0 casts nothing and takes none, lights 1 to 4 fill them,
    // and light 5 comes too late.
    EXPECT_EQ(AssignPointShadowSlots(points), (std::vector<int32_t>{-1, 0, 1, 2, 3, -1}));
}

// Lights from scene files with zero or NaN directions, cones or ranges get no tile, never use
// one up, and have no NaN matrix.
TEST(ShadowMath, BadLightsGetNoShadowSlot) {
    struct Case {
        const char* what;
        SpotLight light;
    };
    std::vector<Case> cases;
    // Starts from a valid light and changes one field, so a rejection can only come from that
    // field.
    auto add = [&](const char* what, auto change) {
        SpotLight s = Spot({0, 5, 0}, {0, -1, 0});
        change(s);
        cases.push_back({what, s});
    };
    add("zero direction", [](SpotLight& s) { s.direction = glm::vec3(0.0f); });
    add("NaN direction", [](SpotLight& s) { s.direction.x = kNaN; });
    add("infinite direction", [](SpotLight& s) { s.direction.y = -kInf; });
    add("zero cone", [](SpotLight& s) { s.outerConeAngle = 0.0f; });
    add("NaN cone", [](SpotLight& s) { s.outerConeAngle = kNaN; });
    add("NaN inner cone", [](SpotLight& s) { s.innerConeAngle = kNaN; });
    // A half-angle of 90 degrees means a projection 180 degrees wide, whose tangent has no usable
    // value.
    add("cone of 90 degrees", [](SpotLight& s) { s.outerConeAngle = 90.0f; });
    add("zero range", [](SpotLight& s) { s.range = 0.0f; });
    add("NaN range", [](SpotLight& s) { s.range = kNaN; });
    // Far would equal near here, and the depth terms divide by their difference.
    add("range inside the near plane", [](SpotLight& s) { s.range = 0.1f; });
    add("NaN position", [](SpotLight& s) { s.position.z = kNaN; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(HasValidSpotShadow(c.light));
        EXPECT_EQ(ComputeSpotShadowViewProj(c.light), glm::mat4(1.0f));
        // The bad light comes first, so the good one getting slot 0 shows that no slot was used
        // up.
        const std::vector<int32_t> slots = AssignSpotShadowSlots({c.light, Spot({1, 5, 0}, {0, -1, 0})});
        EXPECT_EQ(slots, (std::vector<int32_t>{-1, 0}));
    }
    for (float radius : {0.0f, 0.1f, kNaN, kInf, -3.0f}) {
        PointLight p;
        p.radius = radius;
        p.castShadows = true;
        EXPECT_FALSE(HasValidPointShadow(p)) << radius;
        EXPECT_EQ(AssignPointShadowSlots({p}), (std::vector<int32_t>{-1})) << radius;
        for (const glm::mat4& m : ComputePointShadowViewProj(p)) EXPECT_EQ(m, glm::mat4(1.0f));
    }
}

TEST(ShadowMath, TileKeyFollowsTheShadowFieldsOnly) {
    const SpotLight base = Spot({1, 4, -2}, {0, -1, 0.25f});
    const uint64_t key = HashLightShadowKey(base);
    EXPECT_NE(key, 0u);
    // The lowest bit is always set by the final OR, so no light can have the key 0.
    EXPECT_EQ(key & 1u, 1u);
    SpotLight recoloured = base;
    recoloured.color = {0.1f, 0.9f, 0.2f};
    recoloured.intensity = 99.0f;
    // Colour, intensity and the shadow flag do not alter the depth drawn into a tile, so they must
    // leave the key alone.
    recoloured.castShadows = false;
    EXPECT_EQ(HashLightShadowKey(recoloured), key);
    // One change for each field that goes into the key. A field added to the key needs an entry
    // here and new golden values below.
    const std::function<void(SpotLight&)> changes[9] = {
        [](SpotLight& s) { s.position.x += 0.01f; },  [](SpotLight& s) { s.position.y += 0.01f; },
        [](SpotLight& s) { s.position.z += 0.01f; },  [](SpotLight& s) { s.direction.x += 0.01f; },
        [](SpotLight& s) { s.direction.y += 0.01f; }, [](SpotLight& s) { s.direction.z += 0.01f; },
        [](SpotLight& s) { s.range += 0.5f; },        [](SpotLight& s) { s.innerConeAngle += 1.0f; },
        [](SpotLight& s) { s.outerConeAngle += 1.0f; }};
    for (int i = 0; i < 9; ++i) {
        SpotLight changed = base;
        changes[i](changed);
        EXPECT_NE(HashLightShadowKey(changed), key) << "field " << i;
    }
    // Golden keys computed independently (FNV-1a basis, SplitMix64 finaliser over the nine
    // float bit patterns, then OR 1).
    SpotLight golden;
    golden.position = {1.0f, 4.0f, -2.0f};
    golden.direction = {0.0f, -1.0f, 0.25f};
    golden.range = 30.0f;
    golden.innerConeAngle = 15.0f;
    golden.outerConeAngle = 25.0f;
    // Pins the exact bits: a different field order, constant or mixing step changes the result
    // even where the inequality checks above still pass.
    EXPECT_EQ(HashLightShadowKey(golden), 0xddd7613e3a552045ull);
    EXPECT_EQ(HashLightShadowKey(SpotLight{}), 0xf468d4ee42d55131ull); // the component's defaults
}

} // namespace
} // namespace nyra::rhi
