// The distance volumes of the SDF illumination: the per-mesh 32^3 volumes baked on the CPU at
// start-up and uploaded in one submission, and the 64^3 global volume the GPU rebuilds each
// frame from the visible mesh entities.
#include <cstring>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/dfgi/DfgiPasses.h"
#include "rhi/private/renderer/dfgi/DistanceFields.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"

namespace nyra::rhi {

using vulkan::VulkanDevice;

namespace {

constexpr VkDeviceSize kEntityBufferBytes = kMaxDfgiEntities * sizeof(DfgiEntity); // 20480

// Push constants of the global volume's rebuild: the minimum corner of its box, the edge of a
// voxel in metres, and the number of entities in counts.x.
struct GlobalPush {
    glm::vec4 volumeOrigin;
    glm::vec4 voxelSize;
    glm::uvec4 counts;
};
static_assert(sizeof(GlobalPush) == 48);

// Records the copy of `count` slot volumes from `staging` (65536 bytes each, slot order from
// `first`) and leaves them shader-readable.
void RecordVolumeUpload(VkCommandBuffer cmd, const std::vector<GpuImage>& images, uint32_t first, uint32_t count,
                        VkBuffer staging) {
    std::vector<VkImageMemoryBarrier> barriers(count);
    for (uint32_t i = 0; i < count; ++i) {
        VkImageMemoryBarrier& b = barriers[i];
        b = VkImageMemoryBarrier{};
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        // UNDEFINED lets the driver discard the old contents, which is fine because the copy below
        // overwrites the whole volume.
        b.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        b.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.srcAccessMask = 0;
        b.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = images[first + i].image;
        b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    }
    // One call carries the barriers of all the images, so the copies wait once and not once per
    // volume.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr,
                         count, barriers.data());
    for (uint32_t i = 0; i < count; ++i) {
        VkBufferImageCopy region{};
        // The offset counts from the start of the staging buffer, not from slot 0: with first = 5,
        // slot 5 is at byte 0 and slot 6 at byte 65536.
        region.bufferOffset = static_cast<VkDeviceSize>(i) * kMeshSDFBytes;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {kMeshSDFResolution, kMeshSDFResolution, kMeshSDFResolution};
        vkCmdCopyBufferToImage(cmd, staging, images[first + i].image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    }
    // The same barriers are reused for the way out; image and subresource stay as set above, and
    // only layouts and access masks change.
    for (VkImageMemoryBarrier& b : barriers) {
        b.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        b.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
        b.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        b.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
    }
    // Both fragment and compute shaders may sample the volumes, so both stages wait for the
    // copies.
    vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT,
                         VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0,
                         nullptr, count, barriers.data());
}

// Uploads the halves of slots [first, first + count) through one staging buffer and one
// submission.
bool UploadVolumes(VulkanDevice& d, const std::vector<GpuImage>& images, uint32_t first, uint32_t count,
                   const std::vector<std::vector<uint16_t>>& halves) {
    // Staging memory for just this range, freed at the end whether or not the mapping or the
    // submission worked. That relies on RunOneShotCommands returning only when the GPU has
    // finished with the buffer.
    HostBuffer staging;
    if (!staging.Create(d, kMeshSDFBytes * count, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return false;
    void* mapped = nullptr;
    bool ok = NYRA_VK_CHECK(vkMapMemory(d.device, staging.memory, 0, staging.size, 0, &mapped));
    if (ok) {
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(static_cast<uint8_t*>(mapped) + i * kMeshSDFBytes, halves[first + i].data(), kMeshSDFBytes);
        vkUnmapMemory(d.device, staging.memory);
        ok = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) { RecordVolumeUpload(cmd, images, first, count, staging.buffer); });
    }
    staging.Destroy(d);
    return ok;
}

} // namespace

// Bakes the mesh volumes on the CPU, uploads them and publishes their views. With singleMeshSDF
// only slot 0 is baked and every slot shares it. The result is true even when images or uploads
// fail; CreateSurfaceCacheBakePipeline later checks the views slot by slot.
bool Renderer::CreateMeshSDFs() {
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    l.sdfSampler = dfgi::MakeSampler(d, VK_FILTER_LINEAR);
    const uint32_t count = singleMeshSDF ? 1u : kMeshSlotCount;
    std::vector<std::vector<uint16_t>> halves(count);
    // One line for the whole bake: the probe values of the built-in primitives (the other
    // slots hold no shape of their own).
    std::string samples;
    // For the cube the line reads center=-0.500, mid-face=0.500 and far=1.732: the point (1.5,
    // 1.5, 1.5) is 1 beyond the faces on each axis, so its distance is sqrt(3).
    for (uint32_t j = 0; j < std::min(count, 4u); ++j)
        samples += fmt::format("{}{} center={:.3f} mid-face={:.3f} far={:.3f}", j ? "; " : "", PrimitiveKindName(j),
                               PrimitiveSDF(j, glm::vec3(0.0f)), PrimitiveSDF(j, glm::vec3(1.0f, 0.0f, 0.0f)),
                               PrimitiveSDF(j, glm::vec3(1.5f)));
    LogRendering.Info("Dfgi SDF samples ({} slot{} baked): {}", count, count == 1 ? "" : "s", samples);
    for (uint32_t j = 0; j < count; ++j) {
        halves[j] = BakeMeshSDFVolume(j);
        l.meshSDFs[j].CreateVolume(d, kMeshSDFResolution, kMeshSDFResolution, kMeshSDFResolution, VK_FORMAT_R16_SFLOAT,
                                   VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                                   "DfgiMeshSDF");
    }
    // Every volume that exists goes up; a slot whose image failed keeps no view.
    uint32_t made = 0;
    while (made < count && l.meshSDFs[made]) ++made;
    // Here made is the length of the unbroken run of created images from slot 0. If slot 5 failed,
    // made is 5, and slots from 5 on are neither uploaded nor given a view. Per-slot mode takes
    // one staging buffer and submission for each volume; the other mode puts all of them into one.
    if (meshSDFUploadPerSlot) {
        for (uint32_t j = 0; j < made; ++j)
            if (UploadVolumes(d, l.meshSDFs, j, 1, halves)) ++l.meshSDFSubmissions;
    } else if (made > 0 && UploadVolumes(d, l.meshSDFs, 0, made, halves)) {
        ++l.meshSDFSubmissions;
    }
    for (uint32_t j = 0; j < made; ++j) {
        l.meshSDFViews[j] = l.meshSDFs[j].view;
        l.meshSDFBytes += kMeshSDFBytes;
    }
    // Aliasing slot 0's view fills the whole descriptor array without more memory, so meshSDFBytes
    // still counts a single volume of 64 KB.
    if (singleMeshSDF)
        for (uint32_t j = 1; j < kMeshSlotCount; ++j) l.meshSDFViews[j] = l.meshSDFViews[0];
    WriteMeshSDFBindings();
    LogRendering.Info("Dfgi mesh SDFs uploaded ({} meshes × {}^3 R16_SFLOAT, {} KB total)", kMeshSlotCount,
                      kMeshSDFResolution, l.meshSDFBytes / 1024);
    return true;
}

// Creates the global volume, the entity buffers and the compute pass that joins them. A failed
// pass returns false before the sets are allocated, and DispatchGlobalSDF then does nothing.
bool Renderer::CreateGlobalSDF() {
    VulkanDevice& d = *gpu->device;
    DfgiGpu& l = gpu->dfgi;
    l.global.CreateVolume(d, kGlobalSDFResolution, kGlobalSDFResolution, kGlobalSDFResolution, VK_FORMAT_R16G16_SFLOAT,
                          VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT,
                          "DfgiGlobalSDF");
    // Each frame in flight has its own buffer, mapped for good, so the CPU can fill one while the
    // GPU still reads another. A null mapped pointer marks a buffer that cannot be used, and the
    // dispatch skips its frame.
    for (DfgiEntityBuffer& e : l.entities) {
        if (!e.buffer.Create(d, kEntityBufferBytes, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)) continue;
        if (!NYRA_VK_CHECK(vkMapMemory(d.device, e.buffer.memory, 0, kEntityBufferBytes, 0, &e.mapped))) e.mapped = nullptr;
        else std::memset(e.mapped, 0, kEntityBufferBytes);
    }
    l.globalPass.layout = dfgi::MakeComputeLayout(d, {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE}, {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER}});
    bool shaderMissing = false;
    if (!dfgi::MakePass(d, "lighting/dfgi_global_sdf.comp", l.globalPass, shaderMissing)) {
        LogRendering.Error("{}", shaderMissing ? "Dfgi global SDF compute shader load failed"
                                         : "Dfgi global SDF compute pipeline init failed");
        return false;
    }
    // The sets differ only in their entity buffer; the volume is shared by all frames.
    for (uint32_t f = 0; f < kFramesInFlight; ++f) {
        l.globalSets[f] = dfgi::AllocateSet(*gpu, l.globalPass.layout);
        WriteStorageImageDescriptor(d.device, l.globalSets[f], 0, l.global.view);
        WriteBufferDescriptor(d.device, l.globalSets[f], 1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, l.entities[f].buffer.buffer,
                              kEntityBufferBytes);
    }
    // Gives the new image the read-only layout that its samplers expect, even if no dispatch has
    // run yet. Its contents stay undefined until the first one.
    if (l.global)
        vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
            TransitionImage(cmd, l.global, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT | VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_ACCESS_SHADER_READ_BIT);
        });
    WriteGlobalSDFBinding();
    // Two half floats take 4 bytes per voxel: 64^3 * 4 = 1048576 bytes, the literal 1024 KB.
    LogRendering.Info("Dfgi global SDF ready ({}^3 R16G16_SFLOAT, {} KB, world extent ±{} m, max {} entities)",
                      kGlobalSDFResolution, 1024, static_cast<int>(kGlobalSDFHalfExtent), kMaxDfgiEntities);
    return true;
}

// Gathers the visible entities and records the rebuild of the whole volume. It overwrites the
// mapped buffer of frameIndex at once, so the GPU must already be done with the previous frame
// that used this index.
void Renderer::DispatchGlobalSDF(core::World& world) {
    DfgiGpu& l = gpu->dfgi;
    DfgiEntityBuffer& entities = l.entities[frameIndex];
    const VkDescriptorSet set = l.globalSets[frameIndex];
    if (!dfgiGlobalSDF || !l.globalPass.pipeline || !set || !entities.mapped || !l.global) return;
    l.lastEntityCount = GatherDfgiEntities(world, static_cast<DfgiEntity*>(entities.mapped), kMaxDfgiEntities);
    VkCommandBuffer cmd = gpu->Cmd(frameIndex);
    dfgi::ToGeneral(cmd, l.global);
    // The voxel edge is 2 * 16 / 64 = 0.5 m, written as a literal; it has to follow any change of
    // kGlobalSDFHalfExtent or kGlobalSDFResolution, as GlobalSDFVoxelCentre does by itself.
    const GlobalPush push{glm::vec4(-kGlobalSDFHalfExtent, -kGlobalSDFHalfExtent, -kGlobalSDFHalfExtent, 0.0f),
                          glm::vec4(0.5f, 0.5f, 0.5f, 0.0f), glm::uvec4(l.lastEntityCount, 0, 0, 0)};
    // 64 / 8 = 8 groups per axis, 512 in all, which fills the volume when a group is 8 x 8 x 8
    // voxels.
    dfgi::Dispatch(cmd, l.globalPass, set, &push, sizeof(push), kGlobalSDFResolution / 8, kGlobalSDFResolution / 8,
                    kGlobalSDFResolution / 8);
    dfgi::ToReadOnly(cmd, l.global);
    l.globalWritten = true;
}

} // namespace nyra::rhi
