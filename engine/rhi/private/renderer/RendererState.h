// The Vulkan side of the Renderer: everything it creates on the device. Private to the
// renderer's sources.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <vulkan/vulkan.h>

#include "rhi/FluidSurface.h"
#include "rhi/RHI.h"
#include "rhi/Renderer.h"
#include "rhi/ShaderPipeline.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/SceneGather.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/renderer/SceneUniforms.h"
#include "rhi/private/renderer/dfgi/DfgiGpu.h"
#include "rhi/private/renderer/effects/GpuParticlePool.h"
#include "rhi/private/renderer/effects/ParticleGpu.h"
#include "rhi/private/renderer/geometry/GpuSkinning.h"
#include "rhi/private/renderer/geometry/MeshletGpu.h"
#include "rhi/private/renderer/geometry/PointCloudStorage.h"
#include "rhi/private/renderer/gi/RTGIGpu.h"
#include "rhi/private/renderer/lighting/LightingGpu.h"
#include "rhi/private/renderer/pathtracer/PathTracerGpu.h"
#include "rhi/private/renderer/post/PostChainGpu.h"
#include "rhi/private/renderer/raytracing/RayTracingScene.h"
#include "rhi/private/renderer/shadows/ShadowMaps.h"
#include "rhi/private/renderer/shadows/VirtualShadowMap.h"
#include "rhi/private/renderer/sky/AtmosphereLUTs.h"
#include "rhi/private/renderer/terrain/TerrainGpu.h"
#include "rhi/private/renderer/ui/UIOverlayGpu.h"

namespace nyra::rhi::vulkan {
class VulkanDevice;
class VulkanSwapchain;
class BindlessTextureRegistry;
class TextureTable;
}

namespace nyra::rhi {

// Without descriptor indexing, set 0 is a fixed array of its own: slot i holds texture id i and
// unused slots show the white texture, so that every descriptor the shader may index is valid.
inline constexpr uint32_t kMaterialTextureSlots = 64;
inline constexpr uint32_t kMegaVertexCapacity = 786432;
inline constexpr uint32_t kMegaIndexCapacity = 3145728;

struct MeshSlotGpu {
    std::unique_ptr<IRHIBuffer> vertexBuffer;
    std::unique_ptr<IRHIBuffer> indexBuffer;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    int32_t megaVertexOffset = 0;
    uint32_t megaFirstIndex = 0;
    bool inMegaBuffer = false;
    std::vector<glm::vec3> positions;
    std::vector<uint32_t> indices;
    std::vector<glm::vec2> texCoords;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    bool hasVertices = false;
};

struct FrameResources {
    std::unique_ptr<IRHICommandBuffer> commandBuffer;
    std::unique_ptr<IRHIFence> fence;
    std::unique_ptr<IRHIBuffer> sceneUBO, pointLights, spotLights, areaLights, clusterRanges, lightIndices,
        clusterActive, boneMatrices, visibleInstances, indirectCommands, cullCandidates;
    VkDescriptorSet sceneSet = VK_NULL_HANDLE;
};

// A swap-chain capture armed for one frame: the copy lands in `staging` inside that frame's
// command buffer; the file is written after the frame's fence.
struct PendingCapture {
    bool armed = false;
    bool recorded = false;
    uint32_t frameSlot = 0;
    std::string path;
    HostBuffer staging;
    uint32_t width = 0, height = 0;
    bool bgra = false;
    uint32_t preRotation = 0;
    uint32_t logicalWidth = 0, logicalHeight = 0;
};

// GPU culling (RendererCulling.cpp): binding 0 the candidates, 1 the visible instances, 2 the
// indirect commands of each frame slot.
struct CullGpu {
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    std::unique_ptr<IRHIPipeline> pipeline;
    std::array<VkDescriptorSet, kFramesInFlight> sets{};
};

// The shading-rate image (RendererVrs.cpp): R8_UINT, one texel per shading-rate tile.
struct VrsImageGpu {
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint32_t tilesX = 0, tilesY = 0;
    int32_t rate = -1;
};

struct Renderer::Gpu {
    std::unique_ptr<vulkan::VulkanDevice> device;
    std::unique_ptr<vulkan::VulkanSwapchain> swapchain;

    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    std::vector<VkDescriptorPoolSize> descriptorPoolSizes;
    uint32_t descriptorPoolMaxSets = 0;
    std::vector<VkDescriptorPool> overflowDescriptorPools;
    VkDescriptorSetLayout textureSetLayout = VK_NULL_HANDLE;     // set 0 without the bindless registry
    VkDescriptorSetLayout perTextureSetLayout = VK_NULL_HANDLE;  // one sampler: the texture table's sets
    VkDescriptorSetLayout sceneSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout shadowSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout environmentSetLayout = VK_NULL_HANDLE;
    VkDescriptorSetLayout compositeSetLayout = VK_NULL_HANDLE;
    VkDescriptorSet materialSet = VK_NULL_HANDLE;
    VkDescriptorSet shadowSet = VK_NULL_HANDLE;
    VkDescriptorSet environmentSet = VK_NULL_HANDLE;
    VkDescriptorSet compositeSet = VK_NULL_HANDLE;

    VkSampler linearSampler = VK_NULL_HANDLE;  // textures and placeholders: linear, repeat
    VkSampler hdrSampler = VK_NULL_HANDLE;     // post inputs: linear, clamp to edge
    VkSampler nearestSampler = VK_NULL_HANDLE; // G-buffer and depth: nearest, clamp to edge

    // Stand-ins for the images of the shadow and sky features: every binding of sets 2 and 3
    // reads one of these until its feature writes its own image.
    GpuImage placeholderWhite; // 1 x 1 RGBA16F (1, 1, 1, 1): depth 1 = unshadowed, AO 1
    GpuImage placeholderBlack; // 1 x 1 RGBA16F (0, 0, 0, 0)
    GpuImage placeholderCube;  // 1 x 1 x 6 RGBA16F cube array, black (reflection probes)
    GpuImage placeholderShadowCube; // 1 x 1 x 6 RGBA16F cube array, depth 1 = unshadowed (point shadows)

    GpuImage whiteFallback; // what the fallback array shows in unused slots
    GpuImage depth;
    GpuImage hdr;
    GpuImage normal;

    std::unique_ptr<vulkan::BindlessTextureRegistry> bindless; // null without descriptor indexing
    std::unique_ptr<vulkan::TextureTable> textures;
    // The texture's slot in set 0: its bindless slot, or its id in the fallback array.
    int32_t TextureSlot(uint32_t id) const;
    VkDescriptorSet MaterialSet() const;
    VkDescriptorSetLayout MaterialSetLayout() const;

    std::unique_ptr<IRHIShader> sceneVertexShader, sceneFragmentShader, compositeVertexShader, compositeFragmentShader;
    // decalPipeline: the scene pipeline blending by the colour's alpha, without depth writes.
    std::unique_ptr<IRHIPipeline> scenePipeline, wireframePipeline, decalPipeline, compositePipeline;
    // The composite specialised per set of effects that are on (CompositeVariant.h), made on
    // first use; compositePipeline is the one with every effect. A variant that failed is kept
    // null and the frame uses compositePipeline.
    std::vector<std::pair<uint32_t, std::unique_ptr<IRHIPipeline>>> compositeVariants;

    AtmosphereLUTs atmosphere;
    SkyPassGpu sky;
    BrdfLut brdfLut;
    ReflectionProbeGpu probes;
    ShadowMaps shadows;
    VirtualShadowMap vsm;
    DfgiGpu dfgi; // SDF global illumination
    RTGIGpu gi;
    // Rebuild the pipelines above when a hot reload changes their shaders; released first.
    std::unique_ptr<HotReloadPipeline> scenePipelineReload, compositePipelineReload;
    // Set once the frame has logged that it skips the scene draws for want of a scene pipeline.
    bool sceneDrawSkipLogged = false;

    std::array<MeshSlotGpu, kMeshSlotCount> meshSlots;
    std::array<uint8_t, kMeshSlotCount> meshSlotTags{};
    std::unique_ptr<IRHIBuffer> vertexMegaBuffer, indexMegaBuffer;
    uint32_t megaVertexCursor = 0, megaIndexCursor = 0;

    std::array<FrameResources, kFramesInFlight> frames;
    uint32_t imageIndex = 0;

    std::unique_ptr<SceneGatherScratch> gatherScratch = std::make_unique<SceneGatherScratch>();
    StaticDrawLists drawLists;
    SceneFrameData frameData;
    std::vector<MeshSlotDrawInfo> drawInfo = std::vector<MeshSlotDrawInfo>(kMeshSlotCount);
    std::vector<int32_t> textureSlots;

    CullGpu cull;
    VrsImageGpu vrs;

    // Post chain. Post sets are recorded with their pool and returned by FreePostSets when
    // their targets are rebuilt.
    TaaGpu taa;
    std::vector<std::pair<VkDescriptorPool, VkDescriptorSet>> postSets;
    // One set from the renderer's pools; null (logged) on failure.
    VkDescriptorSet AllocatePostSet(VkDescriptorSetLayout layout);
    void FreePostSets();
    BloomGpu bloom;
    MotionVectorGpu motion;
    UpscaleGpu upscale;
    CompositeStageGpu compositeStage;
    // 1 x 1 stand-ins of the composite's volume and array bindings until their features
    // write their own images.
    GpuImage placeholderVolume;     // 3D RGBA16F (0, 0, 0, 1): no aerial haze, empty distance fields
    GpuImage placeholderArray;      // 2D array RGBA16F, black
    // Every composite input set that exists, in the order the lighting writers fill them:
    // HDR, first TAA, first upscale, second TAA, second upscale, then the composite's stages.
    std::vector<VkDescriptorSet> CompositeInputSets() const {
        std::vector<VkDescriptorSet> sets;
        for (VkDescriptorSet s : {compositeSet, taa.compositeSets[0], upscale.compositeSets[0], taa.compositeSets[1],
                                  upscale.compositeSets[1], compositeStage.sets[0], compositeStage.sets[1]})
            if (s) sets.push_back(s);
        return sets;
    }

    PendingCapture capture;
    UIOverlayGpu ui;
    GpuProfilerGpu profiler;
    ParticleGpu particles; // the sprite pipeline of VFX drawing
    GpuParticlePoolGpu gpuParticles;
    FluidSurfaceLayouts fluidLayouts;
    FluidSurface fluid;

    SkinningGpu skinning;
    PointCloudRenderer pointCloud;
    MeshletGpu meshlets; // mesh-shader pipelines, meshlet buffers, visibility buffer and resolve
    // The ray-traced scene and the effects that trace it (see RayTracingScene.h).
    RTSceneGpu rt;
    PathTracerGpu pathTracer;
    TerrainGpu terrain;

    VkCommandBuffer Cmd(uint32_t frame) const;
    // The main pool first, then the newest overflow pool, then a new overflow pool.
    VkResult AllocateDescriptorSet(VkDescriptorSetAllocateInfo& info, VkDescriptorSet* sets);
};

} // namespace nyra::rhi
