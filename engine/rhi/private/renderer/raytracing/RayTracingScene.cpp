// The ray-traced scene on the device: per-slot BLAS, the TLAS rebuilt each frame with its
// instance-material records, the hit-geometry arrays, and the helpers the ray-traced features
// share (output images, pipelines, shader binding tables, trace barriers).
#include "rhi/private/renderer/raytracing/RayTracingScene.h"

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "core/PlatformWindow.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/FramePlan.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/SceneRecords.h"
#include "rhi/private/vulkan/BindlessTextureRegistry.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/TextureTable.h"
#include "rhi/private/vulkan/VulkanBuffer.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

VkBuffer NativeBufferOf(const IRHIBuffer* buffer);

namespace {

// Null gives address 0, so callers can fill a build description before checking the buffer. The
// cast is unchecked: the buffer must really be a VulkanBuffer.
uint64_t AddressOf(const IRHIBuffer* buffer) {
    return buffer ? static_cast<const vulkan::VulkanBuffer*>(buffer)->deviceAddress : 0;
}

// These are extension functions loaded at run time and may be null. Both BLAS and TLAS creation
// ask here before calling them.
bool HasASEntryPoints(const VulkanDevice& d) {
    return d.vkGetAccelerationStructureBuildSizesKHR && d.vkCreateAccelerationStructureKHR &&
           d.vkCmdBuildAccelerationStructuresKHR && d.vkGetAccelerationStructureDeviceAddressKHR;
}

} // namespace

// ---- Shared helpers ----------------------------------------------------------------------------

void ImageBarrierHelper::Transition(VkImageLayout oldLayout, VkImageLayout newLayout, VkAccessFlags srcAccess,
                                    VkAccessFlags dstAccess, VkPipelineStageFlags srcStage,
                                    VkPipelineStageFlags dstStage) const {
    // Does nothing without an image or a command buffer, so callers may use it for optional
    // images.
    if (!image || !cmd) return;
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.oldLayout = oldLayout;
    b.newLayout = newLayout;
    b.srcAccessMask = srcAccess;
    b.dstAccessMask = dstAccess;
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    // Covers the first mip and layer of a colour image only; a depth image would need another
    // aspect.
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cmd, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

// Clamping keeps lookups near the screen edge from wrapping to the opposite side, and the LOD
// range of 0 pins sampling to the only mip. Returns a null handle on failure.
VkSampler CreateRTSampler(VulkanDevice& d) {
    VkSamplerCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.magFilter = info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = info.addressModeV = info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = info.maxLod = 0.0f;
    VkSampler sampler = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &sampler))) return VK_NULL_HANDLE;
    return sampler;
}

// Replaces the image rather than resizing it in place, so descriptors that point at the old view
// must be written again, and the device must no longer be using the old image.
bool ResizeRTOutputImage(VulkanDevice& d, GpuImage& image, uint32_t width, uint32_t height, VkFormat format,
                         const float clear[4], const char* debugName, core::CallSite site) {
    // A minimised window can report size 0. Returning before the destroy keeps the previous image
    // usable.
    if (width == 0 || height == 0) return false;
    image.Destroy(d);
    if (!image.Create(d, width, height, format,
                      VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT |
                          VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
                      VK_IMAGE_ASPECT_COLOR_BIT, debugName, 1, false, 1, site))
        return false;
    // The clear gives the image defined contents before any trace has written it, so a feature
    // that never runs still shows a fixed value.
    return FillColorImage(d, image, clear);
}

// Builds one shader group per stage, in the order given. That order is what
// BuildShaderBindingTable relies on: the raygen stage first, then the misses, then the closest
// hits.
VkPipeline CreateRTPipeline(VulkanDevice& d, VkPipelineLayout layout, const std::vector<RTStage>& stages,
                            uint32_t maxRecursion, VkResult* result) {
    // Set before the early exits, so the caller sees a failure even when the driver was never
    // asked to create a pipeline.
    if (result) *result = VK_ERROR_INITIALIZATION_FAILED;
    if (!d.vkCreateRayTracingPipelinesKHR || !layout) return VK_NULL_HANDLE;
    std::vector<VkShaderModule> modules;
    auto destroyModules = [&] {
        for (VkShaderModule m : modules) vkDestroyShaderModule(d.device, m, nullptr);
        modules.clear();
    };
    for (const RTStage& s : stages) {
        size_t words = 0;
        const uint32_t* code = FindEmbeddedShader(s.shader, &words);
        VkShaderModule module = VK_NULL_HANDLE;
        if (code && words) {
            VkShaderModuleCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
            // The size is given in bytes, while the lookup counts 32-bit SPIR-V words.
            info.codeSize = words * 4;
            info.pCode = code;
            if (!NYRA_VK_CHECK(vkCreateShaderModule(d.device, &info, nullptr, &module))) module = VK_NULL_HANDLE;
        }
        // One missing or rejected shader gives up the whole pipeline. The modules created so far
        // are destroyed first, otherwise they would leak.
        if (!module) {
            destroyModules();
            return VK_NULL_HANDLE;
        }
        modules.push_back(module);
    }
    std::vector<VkPipelineShaderStageCreateInfo> stageInfos;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    for (uint32_t i = 0; i < stages.size(); ++i) {
        VkPipelineShaderStageCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        si.stage = stages[i].stage;
        si.module = modules[i];
        si.pName = "main";
        stageInfos.push_back(si);
        VkRayTracingShaderGroupCreateInfoKHR g{};
        g.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
        // Unused entries need this marker because 0 is a valid stage index and would name the
        // first stage.
        g.generalShader = g.closestHitShader = g.anyHitShader = g.intersectionShader = VK_SHADER_UNUSED_KHR;
        if (stages[i].stage == VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR) {
            g.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
            // A closest-hit stage forms a triangle hit group on its own. The index i points into
            // stageInfos, which grows in step with groups.
            g.closestHitShader = i;
        } else {
            g.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
            g.generalShader = i;
        }
        groups.push_back(g);
    }
    VkRayTracingPipelineCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR;
    info.stageCount = static_cast<uint32_t>(stageInfos.size());
    info.pStages = stageInfos.data();
    info.groupCount = static_cast<uint32_t>(groups.size());
    info.pGroups = groups.data();
    // Caps the request at the device limit, with a reported limit of 0 treated as 1. A request for
    // 4 on a device that allows 1 gives 1, so shaders must not count on the depth they asked for.
    info.maxPipelineRayRecursionDepth = std::min(maxRecursion, std::max(d.rtMaxRayRecursionDepth, 1u));
    info.layout = layout;
    // Compiling can take long on a software device: keep the window answering meanwhile.
    core::PumpEventsWhileBusy();
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult r = d.vkCreateRayTracingPipelinesKHR(d.device, VK_NULL_HANDLE, VK_NULL_HANDLE, 1, &info, nullptr, &pipeline);
    // The modules are only needed while the pipeline is being created, so they go on success and
    // on failure alike.
    destroyModules();
    if (result) *result = r;
    return r == VK_SUCCESS ? pipeline : VK_NULL_HANDLE;
}

// Copies the pipeline's group handles into one buffer with a region each for raygen, miss and hit.
// The counts must match the stages the pipeline was made from. On failure the table is left reset,
// and TraceRTRays then does nothing.
bool BuildShaderBindingTable(VulkanDevice& d, VkPipeline pipeline, uint32_t missCount, uint32_t hitCount,
                             ShaderBindingTable& out) {
    out.Reset();
    if (!pipeline || !d.vkGetRayTracingShaderGroupHandlesKHR) return false;
    const uint32_t handleSize = d.rtShaderGroupHandleSize;
    const RTShaderTableLayout layout = ComputeRTShaderTableLayout(handleSize, d.rtShaderGroupHandleAlignment,
                                                                  d.rtShaderGroupBaseAlignment, missCount, hitCount);
    // The 1 is the single raygen group, so two misses and one hit ask for four handles.
    const uint32_t groupCount = 1 + missCount + hitCount;
    std::vector<uint8_t> handles(static_cast<size_t>(groupCount) * handleSize);
    if (!NYRA_VK_CHECK(d.vkGetRayTracingShaderGroupHandlesKHR(d.device, pipeline, 0, groupCount, handles.size(), handles.data())))
        return false;
    std::vector<uint8_t> table(layout.totalBytes, 0);
    // The driver returns handles tightly packed, but the table spaces them by the stride. With
    // 32-byte handles and a stride of 64, the second handle moves from offset 32 to offset 64; the
    // gap stays zero.
    auto place = [&](uint64_t regionStart, uint32_t firstGroup, uint32_t count) {
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(table.data() + regionStart + static_cast<uint64_t>(i) * layout.stride,
                        handles.data() + static_cast<size_t>(firstGroup + i) * handleSize, handleSize);
    };
    place(0, 0, 1);
    place(layout.raygenBytes, 1, missCount);
    // The group index skips the raygen and all misses: with two misses the first hit group is
    // group 3. The region start must use the padded sizes, not the count times the stride.
    place(layout.raygenBytes + layout.missBytes, 1 + missCount, hitCount);
    out.buffer = d.CreateBuffer(BufferUsage::ShaderBindingTable | BufferUsage::DeviceAddress, layout.totalBytes, table.data());
    if (!out.buffer) return false;
    out.buffer->Unmap();
    const uint64_t base = AddressOf(out.buffer.get());
    out.stride = layout.stride;
    out.size = layout.totalBytes;
    // Vulkan requires the raygen region's size to equal its stride, so this is the stride and not
    // the padded raygenBytes.
    out.raygen = {base, layout.stride, layout.stride};
    out.miss = {base + layout.raygenBytes, layout.stride, static_cast<VkDeviceSize>(missCount) * layout.stride};
    out.hit = {base + layout.raygenBytes + layout.missBytes, layout.stride, static_cast<VkDeviceSize>(hitCount) * layout.stride};
    // An empty region tells the trace call that there are no callable shaders.
    out.callable = {};
    return true;
}

// Call it in pairs around a trace: with intoTrace true before and false after. The second call
// returns the images to the layouts the first one expects, so a missing half breaks the next
// frame's transition.
void RecordRTTraceBarriers(VkCommandBuffer cmd, const GpuImage& output, const GpuImage* normal, bool intoTrace) {
    VkImageMemoryBarrier b[2]{};
    // Counts the barriers really filled. It is 1 when no normal image is given, and the array has
    // room for the two that can be added.
    uint32_t count = 0;
    auto add = [&](VkImage image, VkImageLayout from, VkImageLayout to, VkAccessFlags src, VkAccessFlags dst) {
        VkImageMemoryBarrier& x = b[count++];
        x.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        x.oldLayout = from;
        x.newLayout = to;
        x.srcAccessMask = src;
        x.dstAccessMask = dst;
        x.srcQueueFamilyIndex = x.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        x.image = image;
        x.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    };
    const VkPipelineStageFlags raster = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    const VkPipelineStageFlags rt = VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR;
    if (intoTrace) {
        // The old contents are kept, not discarded, because the transition starts from the real
        // layout. Read access is included so that the shader can load its earlier result.
        add(output.image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT,
            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        if (normal && normal->image)
            add(normal->image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT);
        // NOTE: the scene depth is already read-only; this global dependency carries its writes
        // (and the sky view's) from the raster stages to the traces.
        VkMemoryBarrier global{};
        global.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        global.srcAccessMask = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        global.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
        vkCmdPipelineBarrier(cmd, raster | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT, rt, 0, 1, &global, 0, nullptr, count, b);
    } else {
        add(output.image, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
            VK_ACCESS_SHADER_READ_BIT);
        // Hands the normal image back as a colour attachment, which is how the raster passes write
        // it.
        if (normal && normal->image)
            add(normal->image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_ACCESS_SHADER_READ_BIT, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
        // Makes the trace's writes visible to fragment shaders. Without it they could sample the
        // output before the rays have finished.
        vkCmdPipelineBarrier(cmd, rt, raster, 0, 0, nullptr, 0, nullptr, count, b);
    }
}

// Silently skips the trace when the table was never built. The caller must have bound the
// pipeline, its descriptor sets and push constants before this call.
void TraceRTRays(VulkanDevice& d, VkCommandBuffer cmd, const ShaderBindingTable& sbt, uint32_t width, uint32_t height) {
    if (!d.vkCmdTraceRaysKHR || !sbt.buffer) return;
    d.vkCmdTraceRaysKHR(cmd, &sbt.raygen, &sbt.miss, &sbt.hit, &sbt.callable, width, height, 1);
}

VkDescriptorSetLayout CreateRTSetLayout(VulkanDevice& d, const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(bindings.size());
    info.pBindings = bindings.data();
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

// The sets are numbered by their position in the vector, so the order must match the set numbers
// declared in the shaders.
VkPipelineLayout CreateRTPipelineLayout(VulkanDevice& d, const std::vector<VkDescriptorSetLayout>& sets,
                                        VkShaderStageFlags pushStages, uint32_t pushBytes) {
    VkPushConstantRange range{pushStages, 0, pushBytes};
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = static_cast<uint32_t>(sets.size());
    info.pSetLayouts = sets.data();
    // Vulkan does not allow a push range of size 0, so with no push bytes the range is left out by
    // its count.
    info.pushConstantRangeCount = pushBytes ? 1u : 0u;
    info.pPushConstantRanges = &range;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreatePipelineLayout(d.device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

// A null set or TLAS leaves the descriptor untouched. The set must not be in use by commands still
// running when it is updated.
void WriteTLASDescriptor(VkDevice device, VkDescriptorSet set, uint32_t binding, VkAccelerationStructureKHR tlas) {
    if (!set || !tlas) return;
    VkWriteDescriptorSetAccelerationStructureKHR as{};
    as.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR;
    as.accelerationStructureCount = 1;
    as.pAccelerationStructures = &tlas;
    VkWriteDescriptorSet w{};
    w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    // Acceleration structures have no field in the ordinary write, so the handle travels in the
    // chained structure. Both counts must agree.
    w.pNext = &as;
    w.dstSet = set;
    w.dstBinding = binding;
    w.descriptorCount = 1;
    w.descriptorType = VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR;
    vkUpdateDescriptorSets(device, 1, &w, 0, nullptr);
}
// Gives floats for the two formats it knows: four per texel for half-float images and one per
// texel for R8. Any other format returns false.
bool ReadRTOutputImage(VulkanDevice& d, const GpuImage& image, std::vector<float>& values) {
    if (!image) return false;
    if (image.format == VK_FORMAT_R16G16B16A16_SFLOAT) return ReadHalfImage(d, image, 4, values);
    if (image.format != VK_FORMAT_R8_UNORM) return false;
    std::vector<uint8_t> texels;
    if (!ReadImageBytes(d, image, 1, texels)) return false;
    values.resize(texels.size());
    // Undoes the UNORM scaling, so a byte of 51 becomes 0.2 and 255 becomes 1.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(texels[i]) / 255.0f;
    return true;
}

// Handles are nulled after their release, so a second call finds nothing left to destroy. The
// device must have finished with the feature first.
void RTTraceFeature::Destroy(VulkanDevice& d) {
    image.Destroy(d);
    if (sampler) vkDestroySampler(d.device, sampler, nullptr);
    if (pipeline) vkDestroyPipeline(d.device, pipeline, nullptr);
    if (pipelineLayout) vkDestroyPipelineLayout(d.device, pipelineLayout, nullptr);
    if (setLayout) vkDestroyDescriptorSetLayout(d.device, setLayout, nullptr);
    sampler = VK_NULL_HANDLE;
    pipeline = VK_NULL_HANDLE;
    pipelineLayout = VK_NULL_HANDLE;
    setLayout = VK_NULL_HANDLE;
    // The set is only forgotten here and not freed on its own, since it belongs to a descriptor
    // pool.
    set = VK_NULL_HANDLE;
    sbt.Reset();
    ready = false;
}

// ---- Per-slot BLAS and ray-tracing vertex streams -------------------------------------------------

bool Renderer::DeviceTracesRays() const {
    // Both capabilities are needed. A device with acceleration structures alone can still hold a
    // TLAS, because CreateTLAS asks only for those.
    return gpu && gpu->device && gpu->device->rayTracing && gpu->device->accelerationStructure;
}

// Can be called for an empty slot or one out of range. TLAS instances hold the BLAS address, so no
// trace may still be using it.
void Renderer::DestroyMeshBLAS(uint32_t slot) {
    if (!gpu || !gpu->device || slot >= kMeshSlotCount) return;
    MeshBLAS& b = gpu->rt.meshBLAS[slot];
    if (b.accelerationStructure && gpu->device->vkDestroyAccelerationStructureKHR)
        gpu->device->vkDestroyAccelerationStructureKHR(gpu->device->device, b.accelerationStructure, nullptr);
    b.accelerationStructure = VK_NULL_HANDLE;
    b.deviceAddress = 0;
    // The storage goes last, because the acceleration structure lives inside this buffer until it
    // is destroyed.
    b.storageBuffer.reset();
}

// Splits the vertices into separate arrays for the hit shaders, in vertex order, so the mesh's
// index buffer addresses all three streams alike.
void Renderer::CreateRTMeshStreams(uint32_t slot, const MeshData& mesh) {
    VulkanDevice& d = *gpu->device;
    RTMeshStreams& s = gpu->rt.meshStreams[slot];
    s = RTMeshStreams{};
    // An empty mesh leaves the slot without streams; WriteRTHitGeometry then points its
    // descriptors at another slot's buffers.
    if (mesh.vertices.empty()) return;
    std::vector<glm::vec4> normals, tangents;
    std::vector<glm::vec2> uvs;
    normals.reserve(mesh.vertices.size());
    tangents.reserve(mesh.vertices.size());
    uvs.reserve(mesh.vertices.size());
    for (const Vertex& v : mesh.vertices) {
        // w: the vertex colour's grey level, which the path tracer's hit folds into the albedo
        // (a zero there turned every surface black but for its specular highlight).
        normals.emplace_back(v.normal[0], v.normal[1], v.normal[2], (v.color[0] + v.color[1] + v.color[2]) / 3.0f);
        tangents.emplace_back(v.tangent[0], v.tangent[1], v.tangent[2], v.tangent[3]);
        uvs.emplace_back(v.texCoord[0], v.texCoord[1]);
    }
    const uint32_t usage = BufferUsage::Storage | BufferUsage::DeviceLocal;
    s.normals = d.CreateBuffer(usage, normals.size() * sizeof(glm::vec4), normals.data());
    s.uvs = d.CreateBuffer(usage, uvs.size() * sizeof(glm::vec2), uvs.data());
    s.tangents = d.CreateBuffer(usage, tangents.size() * sizeof(glm::vec4), tangents.data());
}

// Builds the slot's BLAS in five steps: describe the triangles, query sizes, create storage, build
// on the GPU, read the address. An old BLAS in the slot must be destroyed beforehand, since its
// handle is overwritten here. After a failure the slot has no BLAS, and GatherTLASInstance passes
// over it.
void Renderer::BuildMeshBLAS(uint32_t slot) {
    VulkanDevice& d = *gpu->device;
    MeshSlotGpu& s = gpu->meshSlots[slot];
    MeshBLAS& b = gpu->rt.meshBLAS[slot];
    if (!HasASEntryPoints(d) || s.indexCount < 3 || !s.vertexBuffer || !s.indexBuffer) return;
    // Whole triangles only: 10 indices give 3 primitives.
    const uint32_t primitives = s.indexCount / 3;

    VkAccelerationStructureGeometryKHR geometry{};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
    // Opaque geometry never calls an any-hit shader, which fits the hit groups CreateRTPipeline
    // makes.
    geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    VkAccelerationStructureGeometryTrianglesDataKHR& tri = geometry.geometry.triangles;
    tri.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
    tri.vertexFormat = VK_FORMAT_R32G32B32_SFLOAT;
    // The address is that of the buffer's start, so the position must be the first three floats of
    // Vertex. Moving that member would need an offset here.
    tri.vertexData.deviceAddress = AddressOf(s.vertexBuffer.get());
    tri.vertexStride = sizeof(Vertex);
    // This is the highest vertex index, not a count, so 24 vertices give 23.
    tri.maxVertex = s.vertexCount > 0 ? s.vertexCount - 1 : 0;
    tri.indexType = VK_INDEX_TYPE_UINT32;
    tri.indexData.deviceAddress = AddressOf(s.indexBuffer.get());

    VkAccelerationStructureBuildGeometryInfoKHR build{};
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    // The query reads only the types, flags and primitive count. The destination and scratch
    // address are filled in later, once these sizes have been used to create the buffers.
    d.vkGetAccelerationStructureBuildSizesKHR(d.device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build, &primitives,
                                              &sizes);

    b.storageBuffer = d.CreateBuffer(BufferUsage::AccelerationStructureStorage, sizes.accelerationStructureSize, nullptr);
    if (!b.storageBuffer) {
        LogRendering.Error("BLAS storage buffer create failed for mesh {}", slot);
        return;
    }
    VkAccelerationStructureCreateInfoKHR create{};
    create.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    create.buffer = NativeBufferOf(b.storageBuffer.get());
    create.size = sizes.accelerationStructureSize;
    create.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    if (d.vkCreateAccelerationStructureKHR(d.device, &create, nullptr, &b.accelerationStructure) != VK_SUCCESS) {
        LogRendering.Error("vkCreateAccelerationStructureKHR failed for mesh {}", slot);
        b.accelerationStructure = VK_NULL_HANDLE;
        b.storageBuffer.reset();
        return;
    }
    // The scratch buffer is released when this method returns, so the one-shot commands must have
    // finished by then. The lower bound avoids asking for an empty buffer.
    std::unique_ptr<IRHIBuffer> scratch =
        d.CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceAddress, std::max<VkDeviceSize>(sizes.buildScratchSize, 256), nullptr);
    build.dstAccelerationStructure = b.accelerationStructure;
    build.scratchData.deviceAddress = AddressOf(scratch.get());
    const VkAccelerationStructureBuildRangeInfoKHR range{primitives, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    // A missing scratch buffer stops the expression before any command is recorded, so the address
    // of 0 set above is never used.
    const bool built = scratch && vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        d.vkCmdBuildAccelerationStructuresKHR(cmd, 1, &build, &ranges);
    });
    // Undoes the creation, structure first and then its storage. Leaving the handle would let the
    // TLAS refer to a BLAS that was never built.
    if (!built) {
        d.vkDestroyAccelerationStructureKHR(d.device, b.accelerationStructure, nullptr);
        b.accelerationStructure = VK_NULL_HANDLE;
        b.storageBuffer.reset();
        return;
    }
    VkAccelerationStructureDeviceAddressInfoKHR addressInfo{};
    addressInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    addressInfo.accelerationStructure = b.accelerationStructure;
    // BuildTLAS copies this address into every instance that uses the slot.
    b.deviceAddress = d.vkGetAccelerationStructureDeviceAddressKHR(d.device, &addressInfo);
    ++rtBlasBuilds;
    LogRendering.Info("BLAS built for mesh {} ({} prims, {} B)", slot, primitives, sizes.accelerationStructureSize);
}

// ---- TLAS ----------------------------------------------------------------------------------------

bool Renderer::CreateTLAS() {
    // Creates the TLAS and its buffers once, at full capacity; BuildTLAS fills them each frame.
    // The geometry here only serves the size query, so it has no instance address.
    if (!gpu || !gpu->device || !gpu->device->accelerationStructure || !HasASEntryPoints(*gpu->device)) return false;
    VulkanDevice& d = *gpu->device;
    RTSceneGpu& rt = gpu->rt;
    VkAccelerationStructureGeometryKHR geometry{};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    VkAccelerationStructureBuildGeometryInfoKHR build{};
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    // Sizing for the maximum lets any frame with fewer instances rebuild into the same storage and
    // scratch.
    const uint32_t maxInstances = kTLASMaxInstances;
    VkAccelerationStructureBuildSizesInfoKHR sizes{};
    sizes.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR;
    d.vkGetAccelerationStructureBuildSizesKHR(d.device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &build,
                                              &maxInstances, &sizes);
    rt.tlasStorage = d.CreateBuffer(BufferUsage::AccelerationStructureStorage | BufferUsage::DeviceAddress,
                                    sizes.accelerationStructureSize, nullptr);
    if (!rt.tlasStorage) {
        LogRendering.Error("TLAS storage create failed");
        return false;
    }
    VkAccelerationStructureCreateInfoKHR create{};
    create.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    create.buffer = NativeBufferOf(rt.tlasStorage.get());
    create.size = sizes.accelerationStructureSize;
    create.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    if (d.vkCreateAccelerationStructureKHR(d.device, &create, nullptr, &rt.tlas) != VK_SUCCESS) {
        LogRendering.Error("vkCreateAccelerationStructureKHR (TLAS) failed");
        rt.tlas = VK_NULL_HANDLE;
        rt.tlasStorage.reset();
        return false;
    }
    VkAccelerationStructureDeviceAddressInfoKHR addressInfo{};
    addressInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_DEVICE_ADDRESS_INFO_KHR;
    addressInfo.accelerationStructure = rt.tlas;
    rt.tlasAddress = d.vkGetAccelerationStructureDeviceAddressKHR(d.device, &addressInfo);
    rt.tlasScratch = d.CreateBuffer(BufferUsage::Storage | BufferUsage::DeviceAddress,
                                    std::max<VkDeviceSize>(sizes.buildScratchSize, 256), nullptr);
    // From here on a failure leaves the objects already made in place. The tlasReady flag stays
    // false, so BuildTLAS does not use them, and DestroyRTScene releases them.
    if (!rt.tlasScratch) {
        LogRendering.Error("TLAS scratch create failed");
        return false;
    }
    // One pair of buffers per frame in flight, because the CPU writes this frame's records while
    // the GPU may still read those of the frame before.
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        rt.instanceBuffers[f] = d.CreateBuffer(BufferUsage::AccelerationStructureInput | BufferUsage::DeviceAddress,
                                               kTLASMaxInstances * kTLASInstanceBytes, nullptr);
        if (!rt.instanceBuffers[f]) {
            LogRendering.Error("TLAS instance buffer {} create failed", f);
            return false;
        }
        rt.materialBuffers[f] = d.CreateBuffer(BufferUsage::Storage, kTLASMaxInstances * kRTMaterialBytes, nullptr);
        if (!rt.materialBuffers[f]) {
            LogRendering.Error("RT instance material buffer {} create failed", f);
            return false;
        }
        // The rest of each array stays zero.
        std::vector<uint8_t> zeros(kTLASMaxInstances * kRTMaterialBytes, 0);
        // The same block of zeros fills both buffers, which needs an instance record to be no
        // larger than a material record.
        rt.instanceBuffers[f]->UpdateData(zeros.data(), kTLASMaxInstances * kTLASInstanceBytes, 0);
        rt.materialBuffers[f]->UpdateData(zeros.data(), zeros.size(), 0);
    }
    // Set last, so the flag means that the storage, the scratch and every frame's buffers exist.
    rt.tlasReady = true;
    LogRendering.Info("TLAS online (max {} instances, {} B storage, {} B scratch)", kTLASMaxInstances,
                      sizes.accelerationStructureSize, sizes.buildScratchSize);
    return true;
}

// Gathers the visible meshes into CPU records, uploads them to this frame's buffers and records a
// full rebuild. It must run while the frame's command buffer is recording and before the traces
// that read the result.
void Renderer::BuildTLAS(core::World& world) {
    if (!gpu || !gpu->device) return;
    RTSceneGpu& rt = gpu->rt;
    VulkanDevice& d = *gpu->device;
    if (!rt.tlasReady || !d.vkCmdBuildAccelerationStructuresKHR || !FramePassRuns(kPassTLAS)) return;
    // Everything gathered per frame starts again from zero here. Without this, instances and
    // emissive triangles would pile up from frame to frame.
    rt.instanceCount = 0;
    rt.maxDispersion = 0.0f;
    rt.emissive.count = 0;
    rt.emissive.areaSum = 0.0f;
    std::memset(rt.instances.data(), 0, sizeof(rt.instances));
    std::memset(static_cast<void*>(rt.materials.data()), 0, sizeof(rt.materials));

    auto slotOf = [this](uint32_t id) { return gpu->TextureSlot(id); };
    // The order is albedo, emissive, normal, ORM, and it must match the ids array in
    // BuildRTInstanceMaterial. Albedo and emissive share the checker texture.
    rt.textureDefaults = ComputeRTTextureDefaults({ptAlbedoTexture, ptEmissiveTexture, ptNormalTexture, ptOrmTexture},
                                                  {checkerTextureId, checkerTextureId, normalMapTextureId, ormMapTextureId},
                                                  slotOf);
    // Copied once before the gathering, so every instance of the frame sees the same overrides.
    RTMaterialOverrides& o = rt.overrides;
    o.metallic = materialMetallicOverride;
    o.roughness = materialRoughnessOverride;
    o.emissiveOn = materialEmissiveOverrideEnabled;
    o.emissive = materialEmissiveOverride;
    o.transmission = materialTransmissionOverride;
    o.ior = materialIorOverride;
    o.clearcoat = ptClearcoatOverride;
    o.thinFilm = ptThinFilmOverride;
    o.anisotropy = ptAnisotropyOverride;
    o.subsurface = ptSubsurfaceOverride;
    o.hair = ptHairOverride;
    o.cloth = ptClothOverride;
    o.eye = ptEyeOverride;
    o.dispersion = ptDispersionOverride;

    world.Each<Transform, MeshComponent>([&](EntityID id, Transform& t, MeshComponent& m) {
        GatherTLASInstance(world, id, t, m);
    });
    // The default ground plane is part of every frame that keeps it on: the traces see it too
    // (untraced, the path tracer showed the dark lower sky where the frame shows the plane).
    if (groundPlaneEnabled && rt.instanceCount < kTLASMaxInstances && rt.meshBLAS[1].accelerationStructure) {
        // Mesh slot 1 holds the plane. It takes the next free index after the entities, so a scene
        // that already fills the TLAS leaves it out.
        const uint32_t i = rt.instanceCount++;
        WriteTLASInstance(rt.instances[i], GroundPlaneModel(), 1, rt.meshBLAS[1].deviceAddress);
        MaterialParams plane;
        plane.baseColor = kGroundPlaneColor;
        rt.materials[i] = BuildRTInstanceMaterial(&plane, rt.textureDefaults, slotOf, rt.overrides);
    }
    // An empty scene uploads nothing and records no build, so tlasBuildsRecorded does not advance.
    if (rt.instanceCount == 0) return;

    const uint32_t f = frameIndex;
    // Only the filled part is uploaded. Older records may remain behind it, but the build range
    // below stops at instanceCount.
    rt.instanceBuffers[f]->UpdateData(rt.instances.data(), static_cast<uint64_t>(rt.instanceCount) * kTLASInstanceBytes, 0);
    rt.materialBuffers[f]->UpdateData(rt.materials.data(), static_cast<uint64_t>(rt.instanceCount) * kRTMaterialBytes, 0);

    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    if (!cmd) return;
    // The one TLAS and scratch buffer may still be read by the previous frame's traces and
    // written by its build: order this build after both.
    VkMemoryBarrier before{};
    before.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    before.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    before.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR | VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    // The same stage mask serves as the source of this barrier and the destination of the one
    // after the build, so both cover the same readers.
    const VkPipelineStageFlags readers = d.MaskPipelineStages(
        VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR | VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR,
        VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR);
    vkCmdPipelineBarrier(cmd, readers, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, 0, 1, &before, 0, nullptr,
                         0, nullptr);

    VkAccelerationStructureGeometryKHR geometry{};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.flags = VK_GEOMETRY_OPAQUE_BIT_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = AddressOf(rt.instanceBuffers[f].get());
    VkAccelerationStructureBuildGeometryInfoKHR build{};
    build.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    build.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    build.flags = VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    build.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    // Building into the same TLAS each frame keeps its handle, so descriptors written once by
    // WriteTLASDescriptor stay valid.
    build.dstAccelerationStructure = rt.tlas;
    build.geometryCount = 1;
    build.pGeometries = &geometry;
    build.scratchData.deviceAddress = AddressOf(rt.tlasScratch.get());
    // For instance geometry the primitive count is the number of instances.
    const VkAccelerationStructureBuildRangeInfoKHR range{rt.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    d.vkCmdBuildAccelerationStructuresKHR(cmd, 1, &build, &ranges);

    // Makes the finished tree visible to the traces recorded later in this command buffer.
    VkMemoryBarrier after{};
    after.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
    after.srcAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR;
    after.dstAccessMask = VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR;
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR, readers, 0, 1, &after, 0, nullptr, 0,
                         nullptr);
    ++rt.tlasBuildsRecorded;
}

// Adds one entity if it passes all tests. Its instance, material and hit geometry must agree: the
// first two share index i, and the third is found through the mesh slot.
void Renderer::GatherTLASInstance(core::World& world, EntityID entity, const Transform& transform, const MeshComponent& mesh) {
    RTSceneGpu& rt = gpu->rt;
    if (rt.instanceCount >= kTLASMaxInstances || !mesh.visible) return;
    if (!RTLayerVisible(world.GetComponent<Layer>(entity), visibleLayerMask)) return;
    // The chosen level of detail has its own slot, so its BLAS is used rather than that of
    // mesh.meshID.
    const uint32_t slot = SelectLODMesh(world, entity, mesh.meshID, transform);
    if (slot >= kMeshSlotCount || !rt.meshBLAS[slot].accelerationStructure) return;
    // An index is taken only after the last test. The arrays thus stay free of gaps, which the
    // upload of the first instanceCount records relies on.
    const uint32_t i = rt.instanceCount++;
    const glm::mat4 model = transform.ToMatrix();
    WriteTLASInstance(rt.instances[i], model, slot, rt.meshBLAS[slot].deviceAddress);
    auto slotOf = [this](uint32_t id) { return gpu->TextureSlot(id); };
    const MaterialParams* params = world.GetComponent<MaterialParams>(entity);
    rt.materials[i] = BuildRTInstanceMaterial(params, rt.textureDefaults, slotOf, rt.overrides);
    // Read from the finished record, so an override counts as well. With instances at 0, 0.3 and
    // 0.1 the frame's maximum is 0.3.
    rt.maxDispersion = std::max(rt.maxDispersion, rt.materials[i].extra2.z);
    const glm::vec3 emitted(rt.materials[i].emissive);
    // The sum is tested after overrides, so an emissive override can turn every gathered mesh into
    // a light. Surfaces at or below the threshold would only use up places in the capped triangle
    // list.
    if (pathTracer.meshLights && emitted.r + emitted.g + emitted.b > 1e-4f) {
        const MeshSlotGpu& s = gpu->meshSlots[slot];
        AppendEmissiveTriangles(model, s.positions, s.indices, s.texCoords, emitted, rt.emissive);
    }
}

// ---- Hit geometry and instance materials ----------------------------------------------------------

bool Renderer::CreateRTHitGeometrySets() {
    // May be called again: an existing layout or set is kept, and a retry after a failed
    // allocation resumes there. Success does not promise a written set, which hitGeometryWritten
    // tells.
    if (!gpu || !gpu->device) return false;
    VulkanDevice& d = *gpu->device;
    RTSceneGpu& rt = gpu->rt;
    if (!rt.hitGeometryLayout) {
        std::vector<VkDescriptorSetLayoutBinding> bindings;
        // Four arrays with one element per mesh slot: indices, normals, UVs and tangents, in the
        // binding order of RTHitGeometryBuffer.
        for (uint32_t b = 0; b < 4; ++b)
            bindings.push_back({b, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, kMeshSlotCount, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, nullptr});
        rt.hitGeometryLayout = CreateRTSetLayout(d, bindings);
        if (!rt.hitGeometryLayout) return false;
    }
    if (!rt.hitGeometrySet) {
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = gpu->descriptorPool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &rt.hitGeometryLayout;
        if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &rt.hitGeometrySet))) {
            rt.hitGeometrySet = VK_NULL_HANDLE;
            return false;
        }
    }
    WriteRTHitGeometry(0, kMeshSlotCount);
    return true;
}

// Maps a binding number to the slot's buffer, and null means the slot has none. Any binding above
// 2 yields the tangents, so a fifth binding needs its own case.
const IRHIBuffer* Renderer::RTHitGeometryBuffer(uint32_t slot, uint32_t binding) const {
    const RTMeshStreams& s = gpu->rt.meshStreams[slot];
    switch (binding) {
    case 0: return gpu->meshSlots[slot].indexBuffer.get();
    case 1: return s.normals.get();
    case 2: return s.uvs.get();
    default: return s.tangents.get();
    }
}

// Call it after a slot's buffers change, because the set would otherwise keep pointing at the
// released ones. It does nothing before CreateRTHitGeometrySets has made the set.
void Renderer::WriteRTHitGeometry(uint32_t first, uint32_t count) {
    RTSceneGpu& rt = gpu->rt;
    if (!rt.hitGeometrySet) return;
    // A slot without a buffer of a kind shows the first slot that has one, so that every
    // element is a valid descriptor; with no buffer of some kind anywhere the set stays unwritten.
    std::array<const IRHIBuffer*, 4> fallback{};
    for (uint32_t b = 0; b < 4; ++b)
        for (uint32_t s = 0; s < kMeshSlotCount && !fallback[b]; ++s) fallback[b] = RTHitGeometryBuffer(s, b);
    for (const IRHIBuffer* f : fallback)
        if (!f) return;
    // Until the whole array has been written once, a write of one slot writes them all.
    if (!rt.hitGeometryWritten) {
        first = 0;
        count = kMeshSlotCount;
    }
    // Clips the range to the array: first 2 with count 1 writes slot 2 alone. A start beyond the
    // end leaves nothing to write.
    const uint32_t last = std::min(first + count, kMeshSlotCount);
    if (first >= last) return;
    std::vector<VkDescriptorBufferInfo> infos;
    // Exactly as many entries as the loops add: the number of slots times four bindings.
    infos.reserve(static_cast<size_t>(last - first) * 4);
    std::vector<VkWriteDescriptorSet> writes;
    for (uint32_t b = 0; b < 4; ++b) {
        for (uint32_t s = first; s < last; ++s) {
            const IRHIBuffer* buffer = RTHitGeometryBuffer(s, b);
            if (!buffer) buffer = fallback[b];
            infos.push_back({NativeBufferOf(buffer), 0, VK_WHOLE_SIZE});
        }
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = rt.hitGeometrySet;
        w.dstBinding = b;
        w.dstArrayElement = first;
        w.descriptorCount = last - first;
        w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        writes.push_back(w);
    }
    // The infos lie binding after binding. When slots 2 to 4 are written, each binding has 3
    // entries and binding 1 starts at entry 3. The pointers are set only now, when the vector no
    // longer grows.
    for (uint32_t b = 0; b < 4; ++b) writes[b].pBufferInfo = infos.data() + static_cast<size_t>(b) * (last - first);
    vkUpdateDescriptorSets(gpu->device->device, static_cast<uint32_t>(writes.size()), writes.data(), 0, nullptr);
    // From now on single slots can be updated alone, and the reflection and refraction traces are
    // allowed to run.
    rt.hitGeometryWritten = true;
}

// Makes one set per frame in flight, each bound to that frame's material buffer, so a trace reads
// the records uploaded with its own TLAS build. It can be called repeatedly, and finished frames
// are skipped.
bool Renderer::EnsureRTInstanceMaterialSets() {
    VulkanDevice& d = *gpu->device;
    RTSceneGpu& rt = gpu->rt;
    if (!rt.instanceMaterialLayout) {
        rt.instanceMaterialLayout =
            CreateRTSetLayout(d, {{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR, nullptr}});
        if (!rt.instanceMaterialLayout) return false;
    }
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        // A frame without a material buffer is passed over without an error, so success alone does
        // not mean that every frame has a set.
        if (rt.instanceMaterialSets[f] || !rt.materialBuffers[f]) continue;
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = gpu->descriptorPool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &rt.instanceMaterialLayout;
        if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &rt.instanceMaterialSets[f]))) {
            rt.instanceMaterialSets[f] = VK_NULL_HANDLE;
            return false;
        }
        // Binds the whole buffer, not just the current instances, so the set need not be rewritten
        // when the instance count changes.
        VkDescriptorBufferInfo info{NativeBufferOf(rt.materialBuffers[f].get()), 0, rt.materialBuffers[f]->GetSize()};
        VkWriteDescriptorSet w{};
        w.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w.dstSet = rt.instanceMaterialSets[f];
        w.dstBinding = 0;
        w.descriptorCount = 1;
        w.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
        w.pBufferInfo = &info;
        vkUpdateDescriptorSets(d.device, 1, &w, 0, nullptr);
    }
    return true;
}

// Releases the per-slot structures first, then the TLAS, then the buffers. There is no wait in
// here, so the GPU must already be idle.
void Renderer::DestroyRTScene() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    RTSceneGpu& rt = gpu->rt;
    for (uint32_t slot = 0; slot < kMeshSlotCount; ++slot) {
        DestroyMeshBLAS(slot);
        rt.meshStreams[slot] = RTMeshStreams{};
    }
    if (rt.tlas && d.vkDestroyAccelerationStructureKHR) d.vkDestroyAccelerationStructureKHR(d.device, rt.tlas, nullptr);
    rt.tlas = VK_NULL_HANDLE;
    rt.tlasAddress = 0;
    // Only after the TLAS itself is destroyed, since it lives in this storage.
    rt.tlasStorage.reset();
    rt.tlasScratch.reset();
    for (auto& b : rt.instanceBuffers) b.reset();
    for (auto& b : rt.materialBuffers) b.reset();
    // Keeps BuildTLAS from using the released buffers until CreateTLAS has succeeded again.
    rt.tlasReady = false;
    rt.instanceCount = 0;
}

} // namespace nyra::rhi
