/*
 * Holds the CPU side of scene lighting to fixed numbers, from light components in a world to the
 * constants a frame uploads. The first tests fill a world and let GatherSceneLights turn it into a
 * SceneLighting. The later ones skip the world, fill a SceneLighting by hand and pass it through
 * Inputs to BuildSceneFrameData, which writes a SceneFrameData. Shadow slots and the sky ambient
 * are also called directly, so a wrong constant can be traced to its step.
 */
#include "rhi/SceneLighting.h"
#include "rhi/private/renderer/SceneUniforms.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/trigonometric.hpp>
#include <gtest/gtest.h>

#include "world/World.h"

namespace nyra::rhi {
namespace {

// The plain light is added first, so a gather that took the first light it met would report
// intensity 2. Both lights end with y = -1, so it is the intensity that tells them apart; the
// direction shows that the rotation was applied, since the unrotated light has y = 0.
TEST(SceneLighting, DirectionalLightWithTransformWins) {
    core::World world;
    DirectionalLight plain;
    plain.direction = {0, -1, 0};
    plain.intensity = 2.0f;
    world.AddComponent(world.CreateEntity(), plain);
    const EntityID withT = world.CreateEntity();
    DirectionalLight rotated;
    rotated.direction = {0, 0, 1};
    rotated.intensity = 5.0f;
    rotated.castShadows = false;
    world.AddComponent(withT, rotated);
    Transform t;
    t.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(1, 0, 0));
    world.AddComponent(withT, t);

    SceneLighting lighting;
    GatherSceneLights(world, lighting);
    EXPECT_FLOAT_EQ(lighting.sunIntensity, 5.0f);
    EXPECT_FALSE(lighting.sunCastsShadows);
    EXPECT_NEAR(lighting.sunDirection.y, -1.0f, 1e-5f); // +Z turned 90 degrees about +X
}

TEST(SceneLighting, GathersOffsetAndRotateLights) {
    core::World world;
    const EntityID e = world.CreateEntity();
    Transform t;
    t.position = {1, 2, 3};
    // A half turn about Z separates the two rules: the point light's offset is added unrotated,
    // (1, 2, 3) + (0.5, 0, 0) = (1.5, 2, 3), where a rotated offset would give x = 0.5. The spot's
    // direction is rotated and ends up pointing up.
    t.rotation = glm::angleAxis(glm::radians(180.0f), glm::vec3(0, 0, 1));
    world.AddComponent(e, t);
    PointLight p;
    p.position = {0.5f, 0, 0};
    world.AddComponent(e, p);
    SpotLight s;
    world.AddComponent(e, s);
    world.AddComponent(world.CreateEntity(), AreaLight{});

    SceneLighting lighting;
    lighting.pointLights.resize(3); // last frame's lights are cleared
    GatherSceneLights(world, lighting);
    ASSERT_EQ(lighting.pointLights.size(), 1u);
    EXPECT_EQ(lighting.pointLights[0].position, glm::vec3(1.5f, 2, 3));
    ASSERT_EQ(lighting.spotLights.size(), 1u);
    EXPECT_NEAR(lighting.spotLights[0].direction.y, 1.0f, 1e-5f);
    ASSERT_EQ(lighting.areaLights.size(), 1u);
    // Without Transform an area light sits at the origin with the world axes.
    EXPECT_EQ(lighting.areaLights[0].positionAndShape, glm::vec4(0, 0, 0, 0));
    EXPECT_EQ(glm::vec3(lighting.areaLights[0].forwardAndRadius), glm::vec3(0, 0, 1));
    EXPECT_FLOAT_EQ(lighting.areaLights[0].forwardAndRadius.w, 0.5f);
}

SceneFrameInputs Inputs(const SceneLighting& lighting) {
    SceneFrameInputs in;
    // Keeps a pointer to the caller's lighting, so that object must outlive the returned inputs.
    in.lighting = &lighting;
    in.view = glm::lookAtLH(glm::vec3(0, 0, -5), glm::vec3(0, 0, 0), glm::vec3(0, 1, 0));
    in.projection = glm::perspectiveLH_ZO(glm::radians(60.0f), 1.0f, 0.1f, 500.0f);
    // Flips y for Vulkan's downward clip space. It has to come before the product below, or
    // viewProjection would disagree with projection.
    in.projection[1][1] *= -1.0f;
    in.viewProjection = in.projection * in.view;
    return in;
}

TEST(SceneUniforms, NoLightsLeavesEveryClusterEmpty) {
    SceneLighting lighting;
    SceneFrameData data;
    BuildSceneFrameData(Inputs(lighting), data);
    EXPECT_EQ(data.ubo.pointLightCount, 0);
    EXPECT_TRUE(data.clusters.indices.empty());
    for (uint32_t w : data.clusterActive) EXPECT_EQ(w, 0u);
    EXPECT_EQ(data.ubo.clusterParams, glm::vec4(16, 9, 24, 1));
    // Nothing was gathered, yet the shader still needs a unit sun direction.
    EXPECT_NEAR(glm::length(data.ubo.sunDirection), 1.0f, 1e-6f);
}

TEST(SceneUniforms, LightListsAreCutAndShadowSlotsGivenOverTheWholeList) {
    SceneLighting lighting;
    for (int i = 0; i < 70; ++i) {
        PointLight p;
        p.position = {static_cast<float>(i % 7) - 3.0f, 0.0f, 2.0f + static_cast<float>(i)};
        // Lights 66 to 69 take slots 0 to 3 although they are not uploaded, and the 64 that are
        // uploaded cast nothing, so each of those must carry -1.
        p.castShadows = i >= 66; // casters only past the 64 uploaded lights
        lighting.pointLights.push_back(p);
    }
    SpotLight zeroDir;
    // Normalizing a zero vector would give NaN, which compares unequal to the zero expected below.
    zeroDir.direction = glm::vec3(0.0f);
    zeroDir.castShadows = true;
    lighting.spotLights.push_back(zeroDir);
    SceneFrameData data;
    BuildSceneFrameData(Inputs(lighting), data);
    EXPECT_EQ(data.ubo.pointLightCount, 64);
    ASSERT_EQ(data.pointLights.size(), 64u);
    for (const PointLightData& p : data.pointLights) EXPECT_FLOAT_EQ(p.shadowParams.x, -1.0f);
    EXPECT_EQ(AssignPointShadowSlots(lighting.pointLights)[66], 0);
    EXPECT_EQ(AssignPointShadowSlots(lighting.pointLights)[69], 3);
    // Cluster entries index the uploaded array, so an index of 64 or more would read past its end.
    for (uint32_t i : data.clusters.indices) EXPECT_LT(i, 64u);
    // A shadow-casting spot light without a direction is still uploaded, but gets no tile.
    ASSERT_EQ(data.spotLights.size(), 1u);
    EXPECT_EQ(glm::vec3(data.spotLights[0].directionAndInnerCone), glm::vec3(0.0f));
    EXPECT_FLOAT_EQ(data.spotLights[0].outerConeAndPad.y, -1.0f);
    EXPECT_EQ(data.ubo.spotShadowCount, 0);
    // Active bits follow the clamped counts.
    for (uint32_t j = 0; j < kClusterCount; ++j)
        ASSERT_EQ((data.clusterActive[j / 32] >> (j % 32)) & 1u, data.clusters.counts[j] > 0 ? 1u : 0u);
}

TEST(SceneUniforms, SpotCastersPastSixteenGetNoSlot) {
    std::vector<SpotLight> spots(20);
    for (auto& s : spots) s.castShadows = true;
    // The gap at 3 shows that slots count casters, not lights: with one light left out, index 16
    // is the sixteenth caster and gets slot 15, and index 17 finds none left.
    spots[3].castShadows = false;
    const std::vector<int32_t> slots = AssignSpotShadowSlots(spots);
    EXPECT_EQ(slots[3], -1);
    EXPECT_EQ(slots[16], 15);
    EXPECT_EQ(slots[17], -1);
}

// The constants carry the cascades this frame's sun pass drew; a frame without it reads none,
// whatever matrices an earlier frame left.
TEST(SceneUniforms, CascadesComeFromTheFramesSunPass) {
    SceneLighting lighting;
    SceneFrameInputs in = Inputs(lighting);
    // Diagonals start at 2 so that no matrix equals the identity or its neighbour, and a swapped
    // or default one would show.
    for (uint32_t i = 0; i < kMaxCascades; ++i) in.cascadeMatrices[i] = glm::mat4(static_cast<float>(i + 2));
    in.cascadeSplits = glm::vec4(63.0f, 128.6f, 500.0f, 500.0f);
    SceneFrameData data;
    in.cascadeCount = 0;
    BuildSceneFrameData(in, data);
    EXPECT_EQ(data.ubo.shadowCascadeCount, 0);
    in.cascadeCount = 2;
    // Builds into the same data again, so the count of 0 from the first build has to be
    // overwritten.
    BuildSceneFrameData(in, data);
    EXPECT_EQ(data.ubo.shadowCascadeCount, 2);
    for (uint32_t i = 0; i < kMaxCascades; ++i) EXPECT_EQ(data.ubo.shadowMatrices[i], in.cascadeMatrices[i]);
    EXPECT_EQ(data.ubo.cascadeSplits, in.cascadeSplits);
}

TEST(SceneUniforms, SkyAmbientAtNightIsTheNightColour) {
    glm::vec4 sh[9];
    glm::vec4 ibl;
    // A sun at y = -0.5 is below the horizon. The ground term is (0.02, 0.016, 0.012), so sh[0].r
    // is (0.02 + 0.02) * 0.5 * 0.886227 = 0.0177.
    ComputeSkyAmbient({0.0f, -0.5f, 1.0f}, 1.0f, 1.0f, sh, ibl);
    const glm::vec3 sky(0.02f, 0.03f, 0.06f);
    const glm::vec3 ground = 0.2f * glm::vec3(0.1f, 0.08f, 0.06f);
    EXPECT_NEAR(sh[0].r, (ground.r + sky.r) * 0.5f * 0.886227f, 1e-6f);
    EXPECT_NEAR(sh[1].b, (sky.b - ground.b) * 0.5f * 1.02333f, 1e-6f);
    EXPECT_NEAR(ibl.g, 0.6f * sky.g, 1e-6f);
    EXPECT_NEAR(ibl.w, 0.05f, 1e-6f);
    // With just the constant and the vertical term set, the ambient varies with the normal's y
    // alone.
    for (int i = 2; i < 9; ++i) EXPECT_EQ(sh[i], glm::vec4(0.0f));
}

} // namespace
} // namespace nyra::rhi
