/*
 * Turns one frame's camera, lights and feature switches into the constants and light arrays the
 * scene shaders read. BuildSceneFrameData starts from a cleared block, caps each light list, gives
 * point and spot lights their shadow slots, and bins the point lights into clusters; spot and area
 * lights are not binned. The sun direction is resolved once and then also drives
 * ComputeSkyAmbient, which writes its results straight into the same block.
 */
#include "rhi/private/renderer/SceneUniforms.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>

namespace nyra::rhi {

namespace {

// A zero vector comes back unchanged instead of being divided by zero, so the sky then sees y = 0.
glm::vec3 SafeNormalize(const glm::vec3& v) {
    const float len = glm::length(v);
    return len > 0.0f ? v / len : v;
}

// Eases from 0 to 1 with zero slope at both ends; t is held to 0..1, so inputs beyond the ramp
// saturate. 0.25 gives 0.0625 * 2.5 = 0.156.
float Smooth(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

} // namespace

void ComputeSkyAmbient(const glm::vec3& sunDirection, float iblDiffuse, float iblSpecular, glm::vec4 shOut[9],
                       glm::vec4& iblSpecularOut) {
    const float y = SafeNormalize(sunDirection).y;
    // y is the sine of the sun's height: day is 0 at -0.1 and below, 0.5 at 0.1 and 1 from 0.3 up.
    const float day = Smooth((y + 0.1f) / 0.4f);
    const float night = 1.0f - day;
    // A rise over y -0.1..0.1 times a fall over 0..0.5, so it peaks near the horizon: 0.5 at y =
    // 0, about 0.9 at 0.1, and 0 from 0.5 up.
    const float glow = Smooth((y + 0.1f) / 0.2f) * (1.0f - Smooth(y / 0.5f));
    const glm::vec3 sky(0.25f * day + 0.02f * night + 0.38f * glow, 0.45f * day + 0.03f * night + 0.22f * glow,
                        0.95f * day + 0.06f * night + 0.10f * glow);
    const glm::vec3 ground = (0.8f * day + 0.2f) * glm::vec3(0.1f, 0.08f, 0.06f);
    for (int i = 0; i < 9; ++i) shOut[i] = glm::vec4(0.0f);
    // Entry 0 carries the mean of ground and sky, entry 1 half their difference, each scaled;
    // entries 2 to 8 stay zero.
    shOut[0] = glm::vec4((ground + sky) * 0.5f * 0.886227f * iblDiffuse, 0.0f);
    shOut[1] = glm::vec4((sky - ground) * 0.5f * 1.02333f * iblDiffuse, 0.0f);
    iblSpecularOut = glm::vec4(0.6f * sky, (0.5f * day + 0.05f * night) * iblSpecular);
}

void BuildSceneFrameData(const SceneFrameInputs& in, SceneFrameData& out) {
    static const SceneLighting kNoLights;
    const SceneLighting& L = in.lighting ? *in.lighting : kNoLights;
    // Clearing first keeps an earlier frame's spot matrices out, and spotShadowCount has to start
    // at 0 because it only grows below.
    out.ubo = SceneUBO{};
    SceneUBO& u = out.ubo;
    u.viewProjection = in.viewProjection;
    u.cameraPos = in.cameraPosition;
    // A zero or NaN sun from a scene file is the straight-up sun, as in the shadows and the sky.
    const glm::vec3 sun = SunDirectionOrUp(L.sunDirection);
    u.sunDirection = sun;
    u.sunColor = L.sunColor;
    u.sunIntensity = L.sunIntensity;
    u.ambientColor = glm::vec4(L.ambientColor, L.ambientIntensity);

    const uint32_t pointCount = std::min<uint32_t>(static_cast<uint32_t>(L.pointLights.size()), kMaxPointLights);
    const std::vector<int32_t> pointSlots = AssignPointShadowSlots(L.pointLights);
    out.pointLights.resize(pointCount);
    for (uint32_t i = 0; i < pointCount; ++i) {
        const PointLight& p = L.pointLights[i];
        out.pointLights[i].positionAndRadius = glm::vec4(p.position, p.radius);
        out.pointLights[i].colorAndIntensity = glm::vec4(p.color, p.intensity);
        out.pointLights[i].shadowParams = glm::vec4(static_cast<float>(pointSlots[i]), 0.0f, 0.0f, 0.0f);
    }
    u.pointLightCount = static_cast<int32_t>(pointCount);

    const uint32_t spotCount = std::min<uint32_t>(static_cast<uint32_t>(L.spotLights.size()), kMaxSpotLights);
    const std::vector<int32_t> spotSlots = AssignSpotShadowSlots(L.spotLights);
    out.spotLights.resize(spotCount);
    for (uint32_t i = 0; i < spotCount; ++i) {
        const SpotLight& s = L.spotLights[i];
        // A direction too short to normalize is passed on as it is, which avoids a division by
        // zero.
        const glm::vec3 dir = glm::length(s.direction) > 1e-5f ? glm::normalize(s.direction) : s.direction;
        out.spotLights[i].positionAndRange = glm::vec4(s.position, s.range);
        out.spotLights[i].directionAndInnerCone = glm::vec4(dir, std::cos(glm::radians(s.innerConeAngle)));
        out.spotLights[i].colorAndIntensity = glm::vec4(s.color, s.intensity);
        out.spotLights[i].outerConeAndPad =
            glm::vec4(std::cos(glm::radians(s.outerConeAngle)), static_cast<float>(spotSlots[i]), 0.0f, 0.0f);
        if (spotSlots[i] >= 0 && spotSlots[i] < 16) {
            u.spotShadowMatrices[spotSlots[i]] = ComputeSpotShadowViewProj(s);
            // Highest slot used plus one, not the number of shadowed lights: slots 0 and 3 give 4.
            u.spotShadowCount = std::max(u.spotShadowCount, spotSlots[i] + 1);
        }
    }
    u.spotLightCount = static_cast<int32_t>(spotCount);

    const uint32_t areaCount = std::min<uint32_t>(static_cast<uint32_t>(L.areaLights.size()), kMaxAreaLights);
    out.areaLights.assign(L.areaLights.begin(), L.areaLights.begin() + areaCount);
    u.areaLightCount = static_cast<int32_t>(areaCount);

    // Built from the same first pointCount lights as out.pointLights, so a light's number in the
    // clusters is also its place in that buffer.
    std::vector<LightSphere> spheres(pointCount);
    for (uint32_t i = 0; i < pointCount; ++i) spheres[i] = {L.pointLights[i].position, L.pointLights[i].radius};
    ClusterAssignInput assign;
    assign.view = in.view;
    assign.projection = in.projection;
    assign.lights = spheres.data();
    assign.lightCount = pointCount;
    ClusteredLightGrid::AssignLights(ClusterGridParams{}, assign, out.clusters);
    ClusteredLightGrid::ClampToIndexCapacity(out.clusters, kMaxLightIndices);
    out.clusterActive.fill(0);
    // Runs after the clamp, so the bits follow the final counts. Cluster 70 sets bit 6 of word 2;
    // the fill above is needed because bits are only set here, not cleared.
    for (uint32_t j = 0; j < out.clusters.counts.size(); ++j)
        if (out.clusters.counts[j] > 0) out.clusterActive[j / 32] |= 1u << (j % 32);
    u.clusterParams = glm::vec4(16.0f, 9.0f, 24.0f, 1.0f);
    u.clusterDepth = glm::vec4(kClusterNear, kClusterFar, static_cast<float>(in.viewMode), 0.0f);
    u.clusterStochastic = glm::vec4(8.0f, 0.0f, 0.0f, 0.0f);

    u.meshAmbient = in.meshAmbient;
    // Cascade matrices and splits belong to the shadow feature; a frame whose sun pass did not
    // run reads no cascade (the maps may hold an earlier frame's casters).
    u.shadowCascadeCount = static_cast<int32_t>(std::min(in.cascadeCount, kMaxCascades));
    for (uint32_t i = 0; i < kMaxCascades; ++i) u.shadowMatrices[i] = in.cascadeMatrices[i];
    u.cascadeSplits = in.cascadeSplits;

    // Takes the resolved sun, not the scene's raw one, so the sky matches u.sunDirection.
    ComputeSkyAmbient(sun, in.iblDiffuse, in.iblSpecular, u.shCoefficients, u.iblSpecular);
    u.reflectionProbeMode = glm::vec4(in.reflectionProbesEnabled ? 1.0f : 0.0f, 6.0f,
                                      static_cast<float>(in.reflectionProbeCount), 0.0f);
    for (uint32_t i = 0; i < 4; ++i) u.reflectionProbePositions[i] = in.reflectionProbes[i];
    u.vsmConfig = glm::vec4(in.vsmActive ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    u.vsmLevelExtents = glm::vec4(25.0f, 50.0f, 100.0f, 200.0f);
    for (uint32_t i = 0; i < 4; ++i) u.vsmLevelMatrices[i] = in.vsmMatrices[i];
    u.rtReflections = glm::vec4(in.rtReflectionsActive ? 1.0f : 0.0f, 1.0f, 0.0f, 0.0f);
    u.rtShadows = glm::vec4(in.rtShadowsActive ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f);
    u.rtGI = glm::vec4(0.0f, 1.0f, 0.0f, 0.0f);
}

} // namespace nyra::rhi
