// The records the scene and composite shaders read byte for byte. Field names are the names the
// shaders give them; every offset is checked here and against the compiled SPIR-V by the
// renderer's reflection test.
#pragma once

#include <cstddef>
#include <cstdint>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi {

// The default ground plane (r.ground.plane): the built-in plane mesh (slot 1) scaled to
// 100 x 100 m at y = 0, in one grey; drawn by the scene pass and traced by the ray-traced scene.
inline glm::mat4 GroundPlaneModel() {
    // glm is column-major: m[0][0] and m[2][2] stretch X and Z while Y keeps scale 1 and no
    // translation is set, so a mesh corner at (0.5, 0, -0.5) lands at (50, 0, -50).
    glm::mat4 m(1.0f);
    m[0][0] = 100.0f;
    m[2][2] = 100.0f;
    return m;
}
inline const glm::vec4 kGroundPlaneColor{0.55f, 0.55f, 0.58f, 1.0f};

inline constexpr uint32_t kMeshSlotCount = 569;
inline constexpr uint32_t kFirstRuntimeMeshSlot = 9;
inline constexpr uint32_t kNoMesh = 0xFFFFFFFFu;
inline constexpr uint32_t kFramesInFlight = 2;
inline constexpr uint32_t kMaxSceneInstances = 4096;
inline constexpr uint32_t kMaxPointLights = 64;
inline constexpr uint32_t kMaxSpotLights = 32;
inline constexpr uint32_t kMaxAreaLights = 16;
// Room for the light lists of all clusters together, about 9.5 indices per cluster on average over
// 3456 clusters; BuildSceneFrameData has the lists cut to fit.
inline constexpr uint32_t kMaxLightIndices = 32768;
// BuildSceneFrameData sends the grid to the shaders as the literals 16, 9 and 24 in clusterParams
// and assigns lights with a default ClusterGridParams, so a new grid size here has to be carried
// into both.
inline constexpr uint32_t kClusterTilesX = 16;
inline constexpr uint32_t kClusterTilesY = 9;
inline constexpr uint32_t kClusterSlices = 24;
inline constexpr uint32_t kClusterCount = kClusterTilesX * kClusterTilesY * kClusterSlices;
// One bit per cluster, rounded up to whole words: 16 * 9 * 24 = 3456 clusters need 108 words.
// Without the + 31, a count that is not a multiple of 32 would lose its last clusters.
inline constexpr uint32_t kClusterActiveWords = (kClusterCount + 31) / 32;
// Sent to the shaders in SceneUBO::clusterDepth; the slices the CPU assigns lights to must span
// the same depths, or a pixel would look up another slice's lights.
inline constexpr float kClusterNear = 0.1f;
inline constexpr float kClusterFar = 500.0f;
inline constexpr uint32_t kBoneCount = 256;

// One drawn instance (std430, set 1 binding 3).
struct InstanceData {
    glm::mat4 model{1.0f};
    glm::vec4 color{1.0f};
    int32_t textureSlot = 0;
    float metallic = 0.0f;
    float roughness = 0.5f;
    int32_t lightmapSlot = -1;
    glm::vec3 emissive{0.0f};
    // glm::vec3 aligns to 4 bytes by default, so without this the struct would end at 108, while
    // std430 strides the array by 112 and every instance after the first would be read shifted.
    float pad = 0.0f;
};
static_assert(sizeof(InstanceData) == 112);
static_assert(offsetof(InstanceData, color) == 64);
static_assert(offsetof(InstanceData, textureSlot) == 80);
static_assert(offsetof(InstanceData, metallic) == 84);
static_assert(offsetof(InstanceData, roughness) == 88);
static_assert(offsetof(InstanceData, lightmapSlot) == 92);
static_assert(offsetof(InstanceData, emissive) == 96);

// One entity sent to GPU culling: the instance and its mesh slot's local box.
struct Candidate {
    InstanceData instance;
    glm::vec3 aabbMin{0.0f};
    // Moves aabbMax from 124 to 128, since std430 starts a vec3 on a 16-byte boundary; pad1
    // likewise fills the record out to its 144-byte stride.
    float pad0 = 0.0f;
    glm::vec3 aabbMax{0.0f};
    float pad1 = 0.0f;
};
static_assert(sizeof(Candidate) == 144);
static_assert(offsetof(Candidate, aabbMin) == 112);
static_assert(offsetof(Candidate, aabbMax) == 128);

// VkDrawIndexedIndirectCommand.
struct DrawIndexedIndirectCommand {
    uint32_t indexCount = 0;
    // Zero makes a default record draw nothing, whatever its other fields hold.
    uint32_t instanceCount = 0;
    uint32_t firstIndex = 0;
    int32_t vertexOffset = 0;
    uint32_t firstInstance = 0;
};
static_assert(sizeof(DrawIndexedIndirectCommand) == 20);
static_assert(offsetof(DrawIndexedIndirectCommand, vertexOffset) == 12);

// Push constants of the scene pipeline (vertex and fragment).
struct ScenePushConstants {
    // The fields sit at the same offsets as in InstanceData, and the 112 bytes fit the 128 that
    // every Vulkan device offers for push constants.
    glm::mat4 model{1.0f};
    glm::vec4 objectColor{1.0f};
    uint32_t textureSlot = 0xFFFFFFFFu;
    float metallic = 0.0f;
    float roughness = 0.5f;
    uint32_t lightmapSlot = 0xFFFFFFFFu;
    glm::vec4 emissive{0.0f};
};
static_assert(sizeof(ScenePushConstants) == 112);
static_assert(offsetof(ScenePushConstants, objectColor) == 64);
static_assert(offsetof(ScenePushConstants, textureSlot) == 80);
static_assert(offsetof(ScenePushConstants, metallic) == 84);
static_assert(offsetof(ScenePushConstants, roughness) == 88);
static_assert(offsetof(ScenePushConstants, lightmapSlot) == 92);
static_assert(offsetof(ScenePushConstants, emissive) == 96);

// Scalars ride in the w of the vectors they belong to, so the record is whole 16-byte rows and
// needs no padding. BuildSceneFrameData fills one per light, in the order of the scene's list.
struct PointLightData {
    glm::vec4 positionAndRadius{0.0f};
    glm::vec4 colorAndIntensity{0.0f};
    // x holds the shadow slot as a float, written from AssignPointShadowSlots; the default -1
    // cannot be mistaken for slot 0.
    glm::vec4 shadowParams{-1.0f, 0.0f, 0.0f, 0.0f};
};
static_assert(sizeof(PointLightData) == 48);
static_assert(offsetof(PointLightData, colorAndIntensity) == 16);
static_assert(offsetof(PointLightData, shadowParams) == 32);

// Cone limits are stored as cosines, so a shader can compare them with a dot product directly. A
// wider angle gives a smaller number: 60 degrees is stored as 0.5.
struct SpotLightData {
    glm::vec4 positionAndRange{0.0f};
    glm::vec4 directionAndInnerCone{0.0f};
    glm::vec4 colorAndIntensity{0.0f};
    glm::vec4 outerConeAndPad{0.0f, -1.0f, 0.0f, 0.0f};
};
static_assert(sizeof(SpotLightData) == 64);
static_assert(offsetof(SpotLightData, directionAndInnerCone) == 16);
static_assert(offsetof(SpotLightData, colorAndIntensity) == 32);
static_assert(offsetof(SpotLightData, outerConeAndPad) == 48);

struct AreaLightData {
    glm::vec4 positionAndShape{0.0f};
    glm::vec4 rightAndWidth{0.0f};
    glm::vec4 upAndHeight{0.0f};
    glm::vec4 forwardAndRadius{0.0f};
    glm::vec4 colorAndIntensity{0.0f};
    glm::vec4 rangeFalloffTwoSided{0.0f};
};
static_assert(sizeof(AreaLightData) == 96);
static_assert(offsetof(AreaLightData, rightAndWidth) == 16);
static_assert(offsetof(AreaLightData, upAndHeight) == 32);
static_assert(offsetof(AreaLightData, forwardAndRadius) == 48);
static_assert(offsetof(AreaLightData, colorAndIntensity) == 64);
static_assert(offsetof(AreaLightData, rangeFalloffTwoSided) == 80);

// One cluster's run in the shared index list: entries from offset up to, but not including, offset
// + count. The default is an empty run.
struct ClusterRange {
    uint32_t offset = 0;
    uint32_t count = 0;
};
static_assert(sizeof(ClusterRange) == 8);

// The per-frame scene constants (std140, set 1 binding 0).
struct SceneUBO {
    glm::mat4 viewProjection{1.0f};
    glm::vec3 cameraPos{0.0f};
    // std140 starts a vec3 on a 16-byte boundary, so the three floats of cameraPos need a fourth
    // to bring sunDirection to 80.
    float _pad0 = 0.0f;
    glm::vec3 sunDirection{0.0f};
    float _pad1 = 0.0f;
    glm::vec3 sunColor{0.0f};
    float sunIntensity = 0.0f;
    glm::vec4 ambientColor{0.0f};
    int32_t pointLightCount = 0;
    int32_t spotLightCount = 0;
    int32_t shadowCascadeCount = 0;
    float _pad2 = 0.0f;
    // Four matrices take 256 bytes and push cascadeSplits to 400. BuildSceneFrameData writes
    // kMaxCascades of them, so that constant must not exceed 4.
    glm::mat4 shadowMatrices[4] = {glm::mat4(0.0f), glm::mat4(0.0f), glm::mat4(0.0f), glm::mat4(0.0f)};
    glm::vec4 cascadeSplits{0.0f};
    // vec4 rather than vec3 because std140 strides array elements by 16 bytes: nine take 144, from
    // 416 to 560.
    glm::vec4 shCoefficients[9] = {};
    glm::vec4 iblSpecular{0.0f};
    glm::vec4 reflectionProbeMode{0.0f};
    glm::vec4 reflectionProbePositions[4] = {};
    glm::vec4 vsmConfig{0.0f};
    glm::vec4 vsmLevelExtents{0.0f};
    glm::mat4 vsmLevelMatrices[4] = {glm::mat4(0.0f), glm::mat4(0.0f), glm::mat4(0.0f), glm::mat4(0.0f)};
    glm::vec4 dfgiIndirect{0.0f};
    glm::vec4 rtReflections{0.0f};
    glm::vec4 rtShadows{0.0f};
    glm::vec4 rtGI{0.0f};
    // 16 matrices of 64 bytes, from 1008 to 2032; BuildSceneFrameData writes no matrix for a slot
    // outside 0 to 15.
    glm::mat4 spotShadowMatrices[16] = {};
    int32_t spotShadowCount = 0;
    int32_t _padShadow0 = 0, _padShadow1 = 0, _padShadow2 = 0;
    int32_t areaLightCount = 0;
    int32_t _padArea0 = 0, _padArea1 = 0, _padArea2 = 0;
    glm::vec4 clusterParams{0.0f};
    glm::vec4 clusterDepth{0.0f};
    glm::vec4 clusterStochastic{0.0f};
    glm::vec4 meshAmbient{0.0f};
};
static_assert(sizeof(SceneUBO) == 2128);
static_assert(offsetof(SceneUBO, cameraPos) == 64);
static_assert(offsetof(SceneUBO, sunDirection) == 80);
static_assert(offsetof(SceneUBO, sunColor) == 96);
static_assert(offsetof(SceneUBO, sunIntensity) == 108);
static_assert(offsetof(SceneUBO, ambientColor) == 112);
static_assert(offsetof(SceneUBO, pointLightCount) == 128);
static_assert(offsetof(SceneUBO, spotLightCount) == 132);
static_assert(offsetof(SceneUBO, shadowCascadeCount) == 136);
static_assert(offsetof(SceneUBO, shadowMatrices) == 144);
static_assert(offsetof(SceneUBO, cascadeSplits) == 400);
static_assert(offsetof(SceneUBO, shCoefficients) == 416);
static_assert(offsetof(SceneUBO, iblSpecular) == 560);
static_assert(offsetof(SceneUBO, reflectionProbeMode) == 576);
static_assert(offsetof(SceneUBO, reflectionProbePositions) == 592);
static_assert(offsetof(SceneUBO, vsmConfig) == 656);
static_assert(offsetof(SceneUBO, vsmLevelExtents) == 672);
static_assert(offsetof(SceneUBO, vsmLevelMatrices) == 688);
static_assert(offsetof(SceneUBO, dfgiIndirect) == 944);
static_assert(offsetof(SceneUBO, rtReflections) == 960);
static_assert(offsetof(SceneUBO, rtShadows) == 976);
static_assert(offsetof(SceneUBO, rtGI) == 992);
static_assert(offsetof(SceneUBO, spotShadowMatrices) == 1008);
static_assert(offsetof(SceneUBO, spotShadowCount) == 2032);
static_assert(offsetof(SceneUBO, areaLightCount) == 2048);
static_assert(offsetof(SceneUBO, clusterParams) == 2064);
static_assert(offsetof(SceneUBO, clusterDepth) == 2080);
static_assert(offsetof(SceneUBO, clusterStochastic) == 2096);
static_assert(offsetof(SceneUBO, meshAmbient) == 2112);

// Push constants of the composite pass (256 bytes, vertex and fragment).
struct CompositePC {
    // 256 bytes is more than the 128 some Vulkan devices allow, so the device's
    // maxPushConstantsSize has to cover it. The on/off switches are floats like the other scalars.
    float ssaoRadius = 0.5f;
    float ssaoBias = 0.025f;
    float ssaoIntensity = 0.8f;
    float nearPlane = 0.1f;
    float farPlane = 500.0f;
    float ssaoEnabled = 0.0f;
    float ssrEnabled = 0.0f;
    float ssrMaxDistance = 50.0f;
    float fogEnabled = 0.0f;
    float fogDensity = 0.008f;
    float fogHeightFalloff = 0.15f;
    float fogGodRayIntensity = 0.0f;
    float dofEnabled = 0.0f;
    float dofFocusDistance = 10.0f;
    float dofFocusRange = 5.0f;
    float dofBokehRadius = 4.0f;
    float motionBlurEnabled = 0.0f;
    float motionBlurIntensity = 1.0f;
    float chromaticAberrationEnabled = 0.0f;
    float chromaticAberrationIntensity = 0.005f;
    float contactShadowsEnabled = 0.0f;
    float contactShadowLength = 0.1f;
    float colorSaturation = 1.0f;
    float colorContrast = 1.0f;
    float bloomEnabled = 0.0f;
    float bloomIntensity = 0.6f;
    float bloomThreshold = 1.0f;
    float bloomRadius = 4.0f;
    float tonemapMode = 0.0f;
    float vignetteIntensity = 0.4f;
    // 1/255, one step of an 8-bit channel.
    float ditherStrength = 0.003921569f;
    float exposureStops = 0.0f;
    float fxaaEnabled = 0.0f;
    float lensFlareIntensity = 0.0f;
    glm::vec2 sunScreenPos{0.5f};
    float sunOnScreen = 0.0f;
    float dfgiSDFVizMesh = 0.0f;
    float aerialEnabled = 0.0f;
    float aerialMaxDistance = 32000.0f;
    float vsmDebugEnabled = 0.0f;
    float renderScale = 1.0f;
    float rtAOVizEnabled = 0.0f;
    float preRotation = 0.0f;
    // Starts at 176 = 11 * 16 with no padding only because the fields above add up to 44 floats;
    // one more scalar would move it off its boundary and push the block past 256 bytes.
    glm::vec4 dfgiCameraPos{0.0f};
    glm::mat4 dfgiInvViewProj{1.0f};
};
static_assert(sizeof(CompositePC) == 256);
static_assert(offsetof(CompositePC, colorSaturation) == 88);
static_assert(offsetof(CompositePC, tonemapMode) == 112);
static_assert(offsetof(CompositePC, vignetteIntensity) == 116);
static_assert(offsetof(CompositePC, ditherStrength) == 120);
static_assert(offsetof(CompositePC, exposureStops) == 124);
static_assert(offsetof(CompositePC, fxaaEnabled) == 128);
static_assert(offsetof(CompositePC, sunScreenPos) == 136);
static_assert(offsetof(CompositePC, sunOnScreen) == 144);
static_assert(offsetof(CompositePC, renderScale) == 164);
static_assert(offsetof(CompositePC, preRotation) == 172);
static_assert(offsetof(CompositePC, dfgiCameraPos) == 176);
static_assert(offsetof(CompositePC, dfgiInvViewProj) == 192);

} // namespace nyra::rhi
