// Timed decals, cloth and ropes on the CPU.
#include <gtest/gtest.h>

#include <glm/geometric.hpp>

#include "rhi/ClothManager.h"
#include "rhi/DecalManager.h"
#include "rhi/RopeManager.h"

namespace nyra::rhi {
namespace {

// Down is -y. Tests that should show only constraints or colliders at work pass a zero vector
// instead of this.
const glm::vec3 kGravity(0.0f, -9.81f, 0.0f);

// The first decal has a life of 10 and the second a lifetime of 0, which means it never expires.
// The second serves as a control that must stay at full alpha through the same updates.
TEST(Decals, FadeOverTheLastFifthOfTheirLifeThenExpire) {
    DecalManager decals;
    decals.AddDecal(glm::vec3(0.0f), glm::vec3(0.5f), glm::quat(1, 0, 0, 0), glm::vec4(1.0f, 0.5f, 0.2f, 0.8f), 10.0f);
    decals.AddDecal(glm::vec3(1.0f), glm::vec3(0.5f), glm::quat(1, 0, 0, 0), glm::vec4(1.0f), 0.0f);
    struct Step {
        float dt;
        float alpha; // of the timed decal
    };
    // The steps add up to ages 8 and 9. The fade spans the last 2 of the 10, so the factor is (10
    // - 8) / 2 = 1 and then (10 - 9) / 2 = 0.5, each times the starting alpha of 0.8.
    for (const Step s : {Step{8.0f, 0.8f}, Step{1.0f, 0.4f}}) {
        decals.Update(s.dt);
        ASSERT_EQ(decals.instances.size(), 2u);
        EXPECT_NEAR(decals.instances[0].color.a, s.alpha, 1e-5f);
        EXPECT_EQ(decals.instances[0].params, glm::vec4(1, 1, 0, 0));
        EXPECT_EQ(decals.instances[1].color.a, 1.0f);
    }
    // This brings the age to exactly 10, so a decal is removed on reaching its lifetime, not only
    // after passing it.
    decals.Update(1.0f);
    ASSERT_EQ(decals.instances.size(), 1u) << "gone at age 10";
    EXPECT_EQ(decals.decals[0].age, 0.0f) << "a decal without a lifetime is never aged";
    EXPECT_EQ(decals.instances[0].color.a, 1.0f);
}

TEST(Decals, ExpiryKeepsTheOrderOfTheRest) {
    DecalManager decals;
    // After 1.5 only the decal with lifetime 1 is gone. Each decal's x is its original index, so
    // the translation column of the box tells which ones remain. Filling the gap with the last
    // decal would give 0, 3, 2 instead of 0, 2, 3.
    const float lifetimes[4] = {5.0f, 1.0f, 0.0f, 3.0f};
    for (int i = 0; i < 4; ++i)
        decals.AddDecal(glm::vec3(float(i), 0, 0), glm::vec3(0.5f), glm::quat(1, 0, 0, 0), glm::vec4(1.0f), lifetimes[i]);
    decals.Update(1.5f);
    ASSERT_EQ(decals.instances.size(), 3u);
    EXPECT_EQ(decals.instances[0].box[3].x, 0.0f);
    EXPECT_EQ(decals.instances[1].box[3].x, 2.0f);
    EXPECT_EQ(decals.instances[2].box[3].x, 3.0f);
    // The box is the unit cube scaled to the whole extents; the projection undoes it.
    EXPECT_NEAR((decals.instances[2].projection * decals.instances[2].box)[0][0], 1.0f, 1e-5f);
}

TEST(Decals, NoMoreThanTheLimitAreKept) {
    DecalManager decals;
    // With room for one decal the first add returns 0, and the refused second add returns
    // 0xFFFFFFFF, which callers must not use as an index.
    decals.maxDecals = 1;
    EXPECT_EQ(decals.AddDecal(glm::vec3(0), glm::vec3(1), glm::quat(1, 0, 0, 0), glm::vec4(1), 1.0f), 0u);
    EXPECT_EQ(decals.AddDecal(glm::vec3(0), glm::vec3(1), glm::quat(1, 0, 0, 0), glm::vec4(1), 1.0f), 0xFFFFFFFFu);
}

TEST(ClothAndRope, ZeroStepStopsClothButNotRope) {
    ClothManager cloth;
    cloth.AddCloth(2, 2, glm::vec3(0.0f), 1.0f, 1.0f, 0.0f, 2, false);
    // The distance from the previous position acts as velocity, so without an early stop a zero
    // step would still move the cloth by 0.1.
    for (ClothParticle& p : cloth.cloths[0].particles) p.previousPosition = p.position - glm::vec3(0.1f, 0, 0);
    const std::vector<ClothParticle> before = cloth.cloths[0].particles;
    cloth.Update(0.0f, kGravity, glm::vec3(1.0f));
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(cloth.cloths[0].particles[i].position, before[i].position);

    RopeManager ropes;
    ropes.AddRope(glm::vec3(0.0f), glm::vec3(0, 0, 1), 2, 1.0f, 0.5f, 1, false);
    // Gravity adds nothing over a zero step, but the carried 0.2 is still applied, halved by the
    // damping of 0.5. Both particles move alike, so their spacing is unchanged and the constraint
    // pass has nothing to correct.
    for (RopeParticle& p : ropes.ropes[0].particles) p.previousPosition = p.position - glm::vec3(0.2f, 0, 0);
    ropes.Update(0.0f, kGravity, glm::vec3(0.0f));
    EXPECT_NEAR(ropes.ropes[0].particles[0].position.x, 0.1f, 1e-6f) << "carried velocity times (1 - damping)";
    EXPECT_NEAR(ropes.ropes[0].particles[1].position.x, 0.1f, 1e-6f);
}

TEST(ClothAndRope, PinnedParticleStaysPut) {
    RopeManager ropes;
    ropes.AddRope(glm::vec3(0.0f), glm::vec3(3, 0, 0), 4, 1.0f, 0.0f, 8, true);
    // The wind pulls sideways while gravity pulls down. The pinned end is compared exactly, so
    // neither integration nor constraint passes may move it even by a rounding error.
    for (int frame = 0; frame < 30; ++frame) ropes.Update(1.0f / 60.0f, kGravity, glm::vec3(0, 0, 5));
    EXPECT_EQ(ropes.ropes[0].particles[0].position, glm::vec3(0.0f));
    EXPECT_LT(ropes.ropes[0].particles[3].position.y, 0.0f) << "the free end falls";
}

TEST(ClothAndRope, OnePassRestoresTheRestLengthSharedByMass) {
    Cloth cloth;
    cloth.particles.resize(2);
    cloth.particles[0].position = cloth.particles[0].previousPosition = glm::vec3(0.0f);
    cloth.particles[1].position = cloth.particles[1].previousPosition = glm::vec3(2.0f, 0, 0);
    cloth.constraints = {{0, 1, 1.0f}};
    cloth.stiffness = 1.0f;
    cloth.damping = 0.0f;
    cloth.iterations = 1;
    // The particles are 2 apart with a rest length of 1. At full stiffness one pass removes the
    // whole excess of 1, half from each equal mass: 0 becomes 0.5 and 2 becomes 1.5. The tiny time
    // step and the equal previous positions keep other motion out.
    ClothSimulation::Step(cloth, 1e-6f, glm::vec3(0.0f), glm::vec3(0.0f));
    EXPECT_NEAR(cloth.particles[0].position.x, 0.5f, 1e-5f);
    EXPECT_NEAR(cloth.particles[1].position.x, 1.5f, 1e-5f);
}

TEST(ClothAndRope, CollidersPushFreeParticlesOut) {
    ClothManager cloth;
    cloth.AddCloth(3, 1, glm::vec3(-1.0f, 0.0f, 0.0f), 1.0f, 0.0f, 1.0f, 0, false);
    cloth.AddSphereCollider(glm::vec3(0.0f), 2.0f);   // the middle particle sits at its centre
    cloth.AddPlaneCollider(glm::vec3(0, 1, 0), 0.5f); // keeps y >= 0.5
    // Particle 0 starts at (-1, 0, 0), goes to (-2, 0, 0) on the sphere and is then lifted to y
    // 0.5, so its length is about 2.06. With the plane first, the sphere would leave y near 0.89,
    // so the check on y also fixes the order.
    cloth.Update(1.0f / 60.0f, glm::vec3(0.0f), glm::vec3(0.0f));
    const auto& p = cloth.cloths[0].particles;
    EXPECT_NEAR(glm::length(p[0].position), 2.0f, 0.6f) << "pushed to the sphere, then up to the plane";
    EXPECT_NEAR(p[0].position.y, 0.5f, 1e-5f);
    // A particle at the centre has no direction to be pushed along. Normalising its zero offset
    // would give NaN, which would fail this check; the plane must still lift it.
    EXPECT_NEAR(p[1].position.x, 0.0f, 1e-6f) << "at the centre there is no way out";
    EXPECT_NEAR(p[1].position.y, 0.5f, 1e-5f);
}

} // namespace
} // namespace nyra::rhi
