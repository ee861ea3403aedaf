// The ray-traced scene: what every hardware ray-traced effect (AO, sun shadows, reflections,
// refraction, diffuse GI, DDGI, the path tracer) traces against, and the conventions they share.
// Vulkan side of the renderer only; main thread only.
//
// What the scene gives a feature (all in Renderer::Gpu::rt, an RTSceneGpu):
//   - meshBLAS[slot]        one bottom-level structure per static mesh slot (UploadMesh builds it)
//   - tlas / tlasAddress    one top-level structure, rebuilt by Renderer::BuildTLAS every frame
//                           from the first 256 visible mesh entities (DrawScene, scope "TLAS")
//   - instanceCount         instances of this frame; 0 means no build was recorded: skip the trace
//   - instanceMaterialSets[frameIndex]  set 3: `InstanceMaterials`, RTInstanceMaterial per instance
//   - hitGeometrySet        set 1: `MeshIndices`, `MeshNormals`, `MeshUVs`, `MeshTangents`, each an
//                           array of 569 storage buffers indexed by the mesh slot (the instance's
//                           custom index)
//   - emissive, maxDispersion  the path tracer's emissive triangle list and the frame's largest
//                           dispersion (filled by the gather)
//
// Descriptor sets of every pipeline that shades hits (RTSet below):
//   set 0 the feature's own (binding 0 is always `topLevelAS`), set 1 hit geometry, set 2 the
//   bindless textures `uTextures`, set 3 the frame's instance materials, set 4 the environment set.
//   AO and sun shadows use set 0 only. The layouts are RTSceneGpu::hitGeometryLayout,
//   RTSceneGpu::instanceMaterialLayout, Gpu::MaterialSetLayout() and Gpu::environmentSetLayout;
//   the reflection set-up creates the hit-geometry and instance-material layouts and sets
//   (Renderer::CreateRTHitGeometrySets, EnsureRTInstanceMaterialSets).
//
// Shared shader modules (embedded, names for CreateRTPipeline):
//   kRTSkyMissShader      miss 0: payload vec3 = `skyViewLUT` (set 0 binding 4) along the ray
//   kRTShadowMissShader   miss 1: float payload `shadowVis` = 1
//   kRTShadingHitShader   the shading closest hit (materials, sun with a shadow ray, sky
//                         ambient, probes); pushes RTPushData (`PushData`, 224 bytes)
//   lighting/rt/rt_common.glsl  the GLSL include with the sets, `PushData`, hashes and helpers
//
// A feature's lifecycle, with the helpers below:
//   set-up: sampler + ResizeRTOutputImage (the image exists from here on, even without RT),
//           then set layout, pipeline layout, CreateRTPipeline, BuildShaderBindingTable, set.
//   resize: ResizeRTOutputImage again and rewrite the sets that sample the image.
//   trace:  RTTraceReady(...) then RecordRTTraceBarriers(into), bind, push, TraceRTRays,
//           RecordRTTraceBarriers(back), ++frameCounter.
//   teardown: RTTraceFeature::Destroy.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>
#include <vulkan/vulkan.h>

#include "core/CallSite.h"
#include "rhi/RHI.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/SceneRecords.h"

namespace nyra {
struct MaterialParams;
struct Layer;
}

namespace nyra::rhi::vulkan {
class VulkanDevice;
}

namespace nyra::rhi {

inline constexpr uint32_t kTLASMaxInstances = 256;
inline constexpr uint32_t kTLASInstanceBytes = 64;
inline constexpr uint32_t kRTMaterialBytes = 96;
inline constexpr uint32_t kMaxEmissiveTriangles = 256;
inline constexpr float kRTBlendWeight = 0.125f;

// Descriptor-set numbers of a ray-tracing pipeline that shades hits.
namespace RTSet {
enum : uint32_t { Feature = 0, HitGeometry = 1, Textures = 2, InstanceMaterials = 3, Environment = 4 };
}

inline constexpr const char* kRTSkyMissShader = "lighting/rt/sky.rmiss";
inline constexpr const char* kRTShadowMissShader = "lighting/rt/shadow.rmiss";
inline constexpr const char* kRTShadingHitShader = "lighting/rt/shading.rchit";

// `RTInstanceMaterial`: one per TLAS instance, stride 96.
struct RTInstanceMaterial {
    glm::vec4 baseColor{1.0f, 1.0f, 1.0f, 0.0f}; // rgb, w = clearcoat
    float metallic = 0.0f;
    float roughness = 0.5f;
    int32_t textureSlot = 0;                      // bindless slot of the base colour
    float transmission = 0.0f;
    glm::vec4 emissive{0.0f, 0.0f, 0.0f, 1.5f};   // rgb, w = index of refraction
    glm::vec4 extra{0.0f};                        // thin film, anisotropy, subsurface, hair
    glm::vec4 extra2{0.0f};                       // cloth, eye, dispersion, emissive texture slot
    glm::vec4 extra3{0.0f};                       // normal-map slot, ORM slot, 0, 0
};
static_assert(sizeof(RTInstanceMaterial) == kRTMaterialBytes);

// `PTEmissiveTri`: (p0, red), (p1, green), (p2, blue), (area sum so far, uv2, 0), (uv0, uv1).
struct PTEmissiveTri {
    glm::vec4 p0{0.0f}, p1{0.0f}, p2{0.0f}, areaUv2{0.0f}, uv01{0.0f};
};
static_assert(sizeof(PTEmissiveTri) == 80);

struct RTEmissiveList {
    std::array<PTEmissiveTri, kMaxEmissiveTriangles> triangles{};
    int32_t count = 0;
    float areaSum = 0.0f;
};

// `PushData` of the shading pipelines (ray generation and closest hit), 224 bytes.
struct RTPushData {
    glm::mat4 invViewProj{1.0f};
    glm::vec4 cameraPos{0.0f};           // w = the feature's frame counter
    glm::vec4 params{0.0f};              // x ray length, y temporal weight, z/w per feature
    glm::vec4 sunDirection{0.0f};
    glm::vec4 sunColor{0.0f};            // w = intensity
    glm::vec4 ambientColor{0.0f};
    glm::vec4 reflectionProbeMode{0.0f}; // x on, y highest mip, z probe count
    glm::vec4 reflectionProbePositions[4]{};
};
static_assert(sizeof(RTPushData) == 224);

// `PushData` of AO (96 bytes: without sunDirection) and sun shadows (112 bytes).
struct RTVisibilityPushData {
    glm::mat4 invViewProj{1.0f};
    glm::vec4 cameraPos{0.0f};
    glm::vec4 params{0.0f};
    glm::vec4 sunDirection{0.0f};
};
static_assert(sizeof(RTVisibilityPushData) == 112);
inline constexpr uint32_t kRTAOPushBytes = 96;
inline constexpr uint32_t kRTShadowPushBytes = 112;

// ---- CPU records (no device needed) -------------------------------------------------------------

// The instance record: top three rows of `model`, custom index = slot, mask 0xFF, hit-group
// offset 0, flags 1 (facing cull off), the BLAS address.
void WriteTLASInstance(VkAccelerationStructureInstanceKHR& out, const glm::mat4& model, uint32_t slot,
                       uint64_t blasAddress);

// The console material overrides; a negative value (or emissiveOn false) is off.
struct RTMaterialOverrides {
    float metallic = -1.0f, roughness = -1.0f, transmission = -1.0f, ior = -1.0f;
    bool emissiveOn = false;
    glm::vec3 emissive{0.0f};
    float clearcoat = -1.0f, thinFilm = -1.0f, anisotropy = -1.0f, subsurface = -1.0f, hair = -1.0f, cloth = -1.0f,
          eye = -1.0f, dispersion = -1.0f;
};

// The frame's texture rules: per kind (base colour, emissive, normal, ORM) the default slot and
// whether its built-in test texture is forced on every entity.
struct RTTextureDefaults {
    std::array<int32_t, 4> slot{0, 0, 0, 0};
    std::array<bool, 4> forced{false, false, false, false};
};

// The bindless slot of a texture id, or -1 when the id is outside the table or has no slot.
using RTTextureSlotFn = std::function<int32_t(uint32_t textureId)>;

// The frame defaults: slot 0, or the built-in texture's slot while its switch is on (still 0 when
// that texture has no slot). builtIn[k] is the built-in texture id of kind k (-1 none).
RTTextureDefaults ComputeRTTextureDefaults(const std::array<bool, 4>& switches, const std::array<int32_t, 4>& builtIn,
                                           const RTTextureSlotFn& slotOf);

// Defaults, then the entity's values (params may be null) with its own textures where the rules
// allow, then the overrides in their fixed order.
RTInstanceMaterial BuildRTInstanceMaterial(const MaterialParams* params, const RTTextureDefaults& defaults,
                                           const RTTextureSlotFn& slotOf, const RTMaterialOverrides& overrides);

// An entity without Layer is layer 0; layers of 32 and above always pass.
bool RTLayerVisible(const Layer* layer, uint32_t visibleLayerMask);

// Appends the slot's triangles (world space through `model`) to the list while it has room;
// nothing for fewer than 3 indices.
void AppendEmissiveTriangles(const glm::mat4& model, const std::vector<glm::vec3>& positions,
                             const std::vector<uint32_t>& indices, const std::vector<glm::vec2>& texCoords,
                             const glm::vec3& emitted, RTEmissiveList& list);

// Shader-binding-table layout: stride = alignUp(handle, handleAlignment); each region
// alignUp(count x stride, baseAlignment), in the order ray generation, miss, hit.
struct RTShaderTableLayout {
    uint32_t stride = 0;
    uint64_t raygenBytes = 0, missBytes = 0, hitBytes = 0, totalBytes = 0;
};
RTShaderTableLayout ComputeRTShaderTableLayout(uint32_t handleSize, uint32_t handleAlignment, uint32_t baseAlignment,
                                               uint32_t missCount, uint32_t hitCount);

// ---- GPU objects ------------------------------------------------------------------------------

struct MeshBLAS {
    std::unique_ptr<IRHIBuffer> storageBuffer;
    VkAccelerationStructureKHR accelerationStructure = VK_NULL_HANDLE;
    uint64_t deviceAddress = 0;
};

// The per-slot ray-tracing vertex streams the closest hits read (16-byte normals with the vertex colour's grey in w, 8-byte UVs,
// 16-byte tangents).
struct RTMeshStreams {
    std::unique_ptr<IRHIBuffer> normals, uvs, tangents;
};

struct ShaderBindingTable {
    std::unique_ptr<IRHIBuffer> buffer;
    VkStridedDeviceAddressRegionKHR raygen{}, miss{}, hit{}, callable{};
    uint32_t stride = 0;
    uint64_t size = 0;
    void Reset() { *this = ShaderBindingTable{}; }
};

// One ray-traced feature with its own output image: AO, shadows, reflections (and, by the same
// pattern, GI and DDGI).
struct RTTraceFeature {
    GpuImage image;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ShaderBindingTable sbt;
    VkDescriptorSet set = VK_NULL_HANDLE; // from the renderer's pool, never freed one by one
    bool ready = false;
    uint32_t frameCounter = 0;
    uint32_t tracesRecorded = 0; // traces recorded since set-up (for tests and benchmarks)
    void Destroy(vulkan::VulkanDevice& device);
};

// The edge-aware upsample of the traces that run below render resolution (GI, reflections):
// one compute pipeline, one set per traced image (traced image, output, depth, normal).
struct TraceUpsampleGpu {
    std::unique_ptr<IRHIShader> shader;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    std::unique_ptr<IRHIPipeline> pipeline;
    VkDescriptorSet giSet = VK_NULL_HANDLE, reflectionSet = VK_NULL_HANDLE;
};

struct RTSceneGpu {
    std::array<MeshBLAS, kMeshSlotCount> meshBLAS{};
    std::array<RTMeshStreams, kMeshSlotCount> meshStreams{};

    VkAccelerationStructureKHR tlas = VK_NULL_HANDLE;
    uint64_t tlasAddress = 0;
    std::unique_ptr<IRHIBuffer> tlasStorage, tlasScratch;
    std::array<std::unique_ptr<IRHIBuffer>, kFramesInFlight> instanceBuffers, materialBuffers;
    uint32_t instanceCount = 0;
    bool tlasReady = false;
    uint32_t tlasBuildsRecorded = 0; // builds recorded since CreateTLAS (for tests)

    float maxDispersion = 0.0f;
    RTEmissiveList emissive;

    VkDescriptorSetLayout hitGeometryLayout = VK_NULL_HANDLE;
    VkDescriptorSet hitGeometrySet = VK_NULL_HANDLE;
    bool hitGeometryWritten = false;
    VkDescriptorSetLayout instanceMaterialLayout = VK_NULL_HANDLE;
    std::array<VkDescriptorSet, kFramesInFlight> instanceMaterialSets{};

    // The gather's arrays of the frame being built, and what it reads per entity.
    std::array<VkAccelerationStructureInstanceKHR, kTLASMaxInstances> instances{};
    std::array<RTInstanceMaterial, kTLASMaxInstances> materials{};
    RTTextureDefaults textureDefaults;
    RTMaterialOverrides overrides;

    RTTraceFeature ao, shadows, reflections;
    // Below render resolution the reflections trace into this history image (rests
    // shader-read-only) and the upsample writes the render-size image the scene samples.
    GpuImage reflectionTrace;
    uint32_t reflectionDivisor = 1;
    TraceUpsampleGpu upsample;
    VkPipeline refractionPipeline = VK_NULL_HANDLE;
    ShaderBindingTable refractionSbt;
    bool refractionReady = false;
    uint32_t refractionFrameCounter = 0;
    uint32_t refractionTracesRecorded = 0;
    bool aoUnavailableLogged = false;
};

// ---- Helpers every ray-traced feature uses -------------------------------------------------------

// Records one barrier of one colour image (mip 0, layer 0) on the command buffer.
struct ImageBarrierHelper {
    VkImage image = VK_NULL_HANDLE;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    void Transition(VkImageLayout oldLayout, VkImageLayout newLayout, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                    VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) const;
};

// A linear, clamp-to-edge sampler with LOD 0 to 0; null (logged) on failure.
VkSampler CreateRTSampler(vulkan::VulkanDevice& device);

// (Re)creates `image` at w x h in `format` (transfer destination, sampled, storage), cleared to
// `clear` and left SHADER_READ_ONLY_OPTIMAL. False without a size or when the image cannot be made.
// Its memory is tracked under the caller's site.
bool ResizeRTOutputImage(vulkan::VulkanDevice& device, GpuImage& image, uint32_t width, uint32_t height, VkFormat format,
                         const float clear[4], const char* debugName,
                         core::CallSite site = core::CallSite::Current());

// One stage of a ray-tracing pipeline: its embedded shader and stage bit. Ray generation and miss
// stages become general groups, each closest hit a triangles hit group of its own.
struct RTStage {
    const char* shader;
    VkShaderStageFlagBits stage;
};
// Creates the pipeline (no deferred operation, no cache) after letting the window pump its events.
// Null when a module is missing (no message) or creation fails (*result holds the code).
VkPipeline CreateRTPipeline(vulkan::VulkanDevice& device, VkPipelineLayout layout, const std::vector<RTStage>& stages,
                            uint32_t maxRecursion, VkResult* result);

// Builds the table of `pipeline` (1 + missCount + hitCount groups, in group order) in one
// host-visible buffer. False when the buffer or the handle query fails.
bool BuildShaderBindingTable(vulkan::VulkanDevice& device, VkPipeline pipeline, uint32_t missCount, uint32_t hitCount,
                             ShaderBindingTable& out);

// The barriers around a trace: into it (output SHADER_READ_ONLY -> GENERAL, normal G-buffer
// COLOR_ATTACHMENT -> SHADER_READ_ONLY) or back. normal may be null.
void RecordRTTraceBarriers(VkCommandBuffer cmd, const GpuImage& output, const GpuImage* normal, bool intoTrace);

// vkCmdTraceRaysKHR of width x height x 1 through the table.
void TraceRTRays(vulkan::VulkanDevice& device, VkCommandBuffer cmd, const ShaderBindingTable& sbt, uint32_t width,
                 uint32_t height);

// Creates a descriptor-set layout and a pipeline layout; null (logged) on failure.
VkDescriptorSetLayout CreateRTSetLayout(vulkan::VulkanDevice& device, const std::vector<VkDescriptorSetLayoutBinding>& bindings);
VkPipelineLayout CreateRTPipelineLayout(vulkan::VulkanDevice& device, const std::vector<VkDescriptorSetLayout>& sets,
                                        VkShaderStageFlags pushStages, uint32_t pushBytes);

// Writes binding 0 (`topLevelAS`) of a set.
void WriteTLASDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, VkAccelerationStructureKHR tlas);

// Copies an R8_UNORM or RGBA16F output image (in SHADER_READ_ONLY_OPTIMAL) to floats once the
// device is idle: one value per texel for R8, four for RGBA16F. For tests and tools.
bool ReadRTOutputImage(vulkan::VulkanDevice& device, const GpuImage& image, std::vector<float>& values);

} // namespace nyra::rhi
