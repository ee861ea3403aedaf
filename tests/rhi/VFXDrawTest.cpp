// What a VFX instance draws, gathered on the CPU: the sprite cap of one call, ribbon shading,
// light particles, mesh ids and beams.
#include "rhi/VFXDraw.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "rhi/VFXManager.h"

namespace nyra::rhi {
namespace {

// Builds a system whose single emitter keeps its default settings except for the renderer. The
// renderer is stored as a raw byte, which is why a test can later write a value the enum does not
// name.
VFXSystem OneEmitter(VFXRendererType renderer) {
    VFXSystem s;
    VFXEmitterDesc e;
    e.renderer = static_cast<uint8_t>(renderer);
    s.emitters.push_back(e);
    return s;
}

// Makes one pool, to pair with the one emitter of OneEmitter. The colour channels all differ, so a
// swapped or wrongly scaled channel shows up in the comparisons.
std::vector<ParticlePool> PoolOf(size_t count, glm::vec3 position = glm::vec3(1.0f, 2.0f, 3.0f)) {
    std::vector<ParticlePool> pools(1);
    pools[0].particles.resize(count);
    for (Particle& p : pools[0].particles) {
        p.alive = true;
        p.position = position;
        p.color = glm::vec4(0.8f, 0.4f, 0.2f, 0.5f);
        p.size = 0.5f;
    }
    // Kept equal to the number of particles flagged alive, so the count and the flags agree.
    pools[0].liveCount = static_cast<uint32_t>(count);
    return pools;
}

TEST(VFXDraw, OneCallDrawsAtMostTheSpritesOfSixtyFiveThousandVertices) {
    const VFXSystem s = OneEmitter(VFXRendererType::Sprite);
    VFXDrawLists lists;
    // 20000 particles at 6 vertices each would need 120000. The cap is 65532 because 65535 / 6 is
    // 10922.5, and only 10922 whole quads fit.
    GatherVFXDraws(s, PoolOf(20000), glm::vec3(0.0f), nullptr, lists);
    EXPECT_EQ(lists.sprites.size(), 65532u);
    EXPECT_EQ(lists.sprites.size() / 6, 10922u);
    // Vertices 0 to 5 are the first particle's quad, so index 2 is its third corner and index 5
    // its last.
    const SpriteVertex& v = lists.sprites[2];
    EXPECT_EQ(v.center, glm::vec3(1, 2, 3));
    EXPECT_EQ(v.corner, glm::vec2(1, 1));
    EXPECT_EQ(v.texCoord, glm::vec2(1, 1));
    EXPECT_FLOAT_EQ(v.size, 0.5f);
    EXPECT_EQ(lists.sprites[5].corner, glm::vec2(-1, 1));
}

TEST(VFXDraw, UnknownRendererDrawsAsSpritesWithOneWarning) {
    VFXSystem s = OneEmitter(VFXRendererType::Sprite);
    s.emitters[0].renderer = 9;
    test::LogCapture log;
    // A fresh list each round but one log for both, so the single warning has to hold across
    // calls, while each call still yields 3 x 6 = 18 vertices.
    for (int i = 0; i < 2; ++i) {
        VFXDrawLists lists;
        GatherVFXDraws(s, PoolOf(3), glm::vec3(0.0f), nullptr, lists);
        EXPECT_EQ(lists.sprites.size(), 18u);
    }
    EXPECT_EQ(log.Count("renderer falls back to Sprite"), 1u);
}

TEST(VFXDraw, RibbonTrailsShadeTheOldestSegmentDarkest) {
    const VFXSystem s = OneEmitter(VFXRendererType::Ribbon);
    const std::vector<ParticlePool> pools = PoolOf(2);
    VFXInstanceState state;
    // Nested by emitter, then particle, then point: the first particle has three points, which
    // make two segments, and the second has only one.
    state.trails = {{{glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(2, 0, 0)}, {glm::vec3(5.0f)}}};
    VFXDrawLists lists;
    GatherVFXDraws(s, pools, glm::vec3(0.0f), &state, lists);
    ASSERT_EQ(lists.ribbons.size(), 2u) << "one point draws nothing";
    EXPECT_EQ(lists.ribbons[0].a, glm::vec3(0, 0, 0));
    // The older of the two segments gets half the particle's colour, 0.8 to 0.4 in red, and the
    // newer one gets all of it. Alpha stays 0.5 in both.
    EXPECT_EQ(lists.ribbons[0].color, glm::vec4(0.4f, 0.2f, 0.1f, 0.5f));
    EXPECT_EQ(lists.ribbons[1].color, glm::vec4(0.8f, 0.4f, 0.2f, 0.5f));

    // Without a state, a streak along the velocity over the trail's frames.
    std::vector<ParticlePool> moving = PoolOf(1, glm::vec3(0.0f));
    // At 60 units per second, one sixtieth of a second covers 1 unit, so the streak starts at x =
    // -1 behind a particle at the origin, even with a trail length of 0.
    moving[0].particles[0].velocity = glm::vec3(60.0f, 0.0f, 0.0f);
    VFXSystem streak = s;
    streak.emitters[0].ribbonTrailLength = 0;
    VFXDrawLists streaks;
    GatherVFXDraws(streak, moving, glm::vec3(0.0f), nullptr, streaks);
    ASSERT_EQ(streaks.ribbons.size(), 1u);
    EXPECT_NEAR(streaks.ribbons[0].a.x, -1.0f, 1e-5f);
}

TEST(VFXDraw, LightParticleSizeAndAlphaScaleRadiusAndIntensity) {
    VFXManager vfx;
    VFXSystem s = OneEmitter(VFXRendererType::Light);
    // No continuous spawning and a burst of one, so the update below leaves exactly one particle
    // to turn into a light.
    s.emitters[0].spawnRate = 0.0f;
    s.emitters[0].spawnBurst = 1.0f;
    VFXModule size;
    size.type = static_cast<uint8_t>(VFXModuleType::SpawnSize);
    size.scalarA = 0.5f;
    VFXModule colour;
    colour.type = static_cast<uint8_t>(VFXModuleType::SpawnColor);
    colour.colorA = glm::vec4(1.0f, 0.5f, 1.0f, 0.5f);
    s.emitters[0].modules = {size, colour};
    const uint32_t id = vfx.SpawnInstance(vfx.AddSystem(s), glm::vec3(0, 1, 0));
    vfx.UpdateAll(1.0f / 60.0f);
    // One light is already in the list, so the particle's light must land behind it at index 1.
    std::vector<PointLight> lights(1);
    AppendVFXLights(vfx, lights);
    ASSERT_EQ(lights.size(), 2u);
    const PointLight& light = lights[1];
    EXPECT_FLOAT_EQ(light.radius, 2.0f);
    EXPECT_FLOAT_EQ(light.intensity, 0.5f);
    // The spawn colour (1, 0.5, 1) comes out scaled per channel by 1, 0.9 and 0.7.
    EXPECT_EQ(light.color, glm::vec3(1.0f, 0.45f, 0.7f));
    EXPECT_EQ(light.position, glm::vec3(0, 1, 0));
    EXPECT_FLOAT_EQ(light.quadraticAttenuation, 0.032f);
    EXPECT_EQ(light.shadowIndex, -1);
    VFXDrawLists lists;
    GatherVFXDraws(s, *vfx.Instances()[id].pools, glm::vec3(0.0f), vfx.GetInstance(id), lists);
    EXPECT_TRUE(lists.sprites.empty()) << "light particles draw no sprites";
}

TEST(VFXDraw, MeshParticlesCarryTheEmitterMeshAndBeamsStartAtTheOrigin) {
    VFXSystem s = OneEmitter(VFXRendererType::Mesh);
    s.emitters[0].meshHandle = 600;
    std::vector<ParticlePool> pools = PoolOf(2);
    pools[0].particles[1].rotation = 1.0f;
    VFXDrawLists lists;
    GatherVFXDraws(s, pools, glm::vec3(0.0f), nullptr, lists);
    ASSERT_EQ(lists.meshInstances.size(), 2u);
    // One id per instance, in a list parallel to the matrices. The handle passes through gathering
    // unchanged even though it is not below the slot limit.
    EXPECT_EQ(lists.meshIds, (std::vector<int32_t>{600, 600}));
    EXPECT_GE(lists.meshIds[0], kVFXMeshSlotLimit) << "a slot the draw skips";
    // glm matrices are column-major: column 3 is the position, and the diagonal of the unrotated
    // first particle is its size.
    EXPECT_EQ(lists.meshInstances[0].model[3], glm::vec4(1, 2, 3, 1));
    EXPECT_FLOAT_EQ(lists.meshInstances[0].model[0][0], 0.5f);
    EXPECT_NE(lists.meshInstances[1].model[0][2], 0.0f) << "turned about +Y";

    const VFXSystem beams = OneEmitter(VFXRendererType::Beam);
    VFXDrawLists beamLists;
    // The origin differs from the particles' position, so swapped beam ends would fail.
    GatherVFXDraws(beams, pools, glm::vec3(9.0f), nullptr, beamLists);
    ASSERT_EQ(beamLists.beams.size(), 2u);
    EXPECT_EQ(beamLists.beams[0].a, glm::vec3(9.0f));
    EXPECT_EQ(beamLists.beams[0].b, glm::vec3(1, 2, 3));
}

} // namespace
} // namespace nyra::rhi
