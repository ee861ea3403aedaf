// Packing of one frame's scene constants and light buffers: everything Renderer::UpdateSceneUBO
// uploads, built on the CPU without a device so that it can be checked on its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/SceneLighting.h"
#include "rhi/private/renderer/ClusteredLightGrid.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/renderer/shadows/ShadowMath.h"

namespace nyra::rhi {

struct SceneFrameInputs {
    glm::mat4 viewProjection{1.0f}; // the frame's (possibly jittered) matrix
    glm::vec3 cameraPosition{0.0f};
    glm::mat4 view{1.0f};           // the clustered grid is built from these two
    glm::mat4 projection{1.0f};
    const SceneLighting* lighting = nullptr;
    uint32_t viewMode = 0;          // 0 lit, 1 albedo + emissive, 2 normals
    glm::vec4 meshAmbient{0.0f};
    float iblDiffuse = 1.0f;
    float iblSpecular = 1.0f;
    // The sun cascades this frame rendered (0 when the sun pass did not run), with their light
    // matrices and the view depths in metres that choose between them.
    uint32_t cascadeCount = 0;
    std::array<glm::mat4, kMaxCascades> cascadeMatrices{};
    glm::vec4 cascadeSplits{0.0f};
    // The sun through the virtual shadow map's four tiles instead of the cascades.
    bool vsmActive = false;
    bool giActive = false; // the GI image at environment binding 7 holds this frame's indirect light
    std::array<glm::mat4, 4> vsmMatrices{};
    // Specular from the reflection probes (position, influence radius) instead of the sky.
    bool reflectionProbesEnabled = false;
    uint32_t reflectionProbeCount = 1;
    std::array<glm::vec4, 4> reflectionProbes{};
    // The ray-traced reflection image and sun-shadow mask replace the raster terms this frame.
    bool rtReflectionsActive = false;
    bool rtShadowsActive = false;
};

struct SceneFrameData {
    SceneUBO ubo;
    std::vector<PointLightData> pointLights; // at most 64
    std::vector<SpotLightData> spotLights;   // at most 32
    std::vector<AreaLightData> areaLights;   // at most 16
    ClusterAssignment clusters;              // indices cut to 32768, ranges clamped to them
    std::array<uint32_t, kClusterActiveWords> clusterActive{};
};

// The sky's ambient term for a sun direction: SH entries 0 and 1 and the iblSpecular vector.
void ComputeSkyAmbient(const glm::vec3& sunDirection, float iblDiffuse, float iblSpecular, glm::vec4 shOut[9],
                       glm::vec4& iblSpecularOut);

void BuildSceneFrameData(const SceneFrameInputs& in, SceneFrameData& out);

} // namespace nyra::rhi
