// The atmosphere's look-up tables: the start-up bake of transmittance and multi-scattering,
// the sky-view refresh and the aerial-perspective update of every BeginFrame, and their
// teardown.
#include "rhi/private/renderer/sky/AtmosphereLUTs.h"
#include "rhi/private/renderer/lighting/ComputeTables.h"

#include <initializer_list>
#include <string>

#include <glm/matrix.hpp>

#include "core/Log.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/RendererState.h"
#include "rhi/private/renderer/lighting/LightingFaults.h"
#include "rhi/private/renderer/lighting/LightingRecords.h"
#include "rhi/private/renderer/lighting/SunDirection.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/RenderGraph.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDevice.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi {

using vulkan::LayoutOf;
using vulkan::PipelineOf;
using vulkan::RGAccess;
using vulkan::RenderGraph;
using vulkan::VulkanDevice;

namespace {

// Four half floats a texel, a format Vulkan requires every device to offer for storage writes and
// for linear filtering, and the tables need both.
constexpr VkFormat kLutFormat = VK_FORMAT_R16G16B16A16_SFLOAT;
// Storage serves the compute write and sampled the later reads; transfer source lets a table be
// copied out of the image again.
constexpr VkImageUsageFlags kLutUsage =
    VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// A compute set layout: binding 0 a storage image, then `samplers` combined image samplers.
VkDescriptorSetLayout ComputeLayout(VulkanDevice& d, uint32_t samplers) {
    // Room for the storage image and at most two samplers, so `samplers` must not exceed 2; the
    // sky-view table, with two inputs, fills the array.
    VkDescriptorSetLayoutBinding bindings[3]{};
    for (uint32_t b = 0; b <= samplers; ++b) {
        bindings[b].binding = b;
        bindings[b].descriptorType = b == 0 ? VK_DESCRIPTOR_TYPE_STORAGE_IMAGE : VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        bindings[b].descriptorCount = 1;
        bindings[b].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = samplers + 1;
    info.pBindings = bindings;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    if (!NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &layout))) return VK_NULL_HANDLE;
    return layout;
}

// Binds the table a dispatch writes. A storage image takes no sampler and is declared in GENERAL,
// the layout RecordTable moves it to before the dispatch, not the one it has when the set is
// written.
void WriteStorage(VulkanDevice& d, VkDescriptorSet set, VkImageView view) {
    VkDescriptorImageInfo image{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
    VkWriteDescriptorSet write{};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = set;
    write.dstBinding = 0;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
}

} // namespace

namespace detail {

// One compute table: its shader, set layout, pipeline and set with the storage image at 0 and
// `inputs` at bindings 1.. (shader-read-only, atmosphere sampler). False leaves the outputs
// as they are for the caller to release.
bool MakeComputeTable(Renderer::Gpu& gpu, const char* shaderName, const char* step, const GpuImage& output,
                      std::initializer_list<const GpuImage*> inputs, VkSampler sampler, ComputeTable& out) {
    VulkanDevice& d = *gpu.device;
    // Tested before anything is created, so a step that is told to fail leaves `out` untouched.
    if (detail::LightingStepFails(step)) return false;
    out.shader = CreateEmbeddedShader(d, shaderName, ShaderStage::Compute);
    if (!out.shader) return false;
    out.layout = ComputeLayout(d, static_cast<uint32_t>(inputs.size()));
    if (!out.layout) return false;
    ComputePipelineDesc desc;
    desc.shader = out.shader.get();
    desc.descriptorSetLayouts = {vulkan::ToHandle(out.layout)};
    out.pipeline = d.CreateComputePipeline(desc);
    if (!out.pipeline) return false;
    VkDescriptorSetAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    alloc.descriptorPool = gpu.descriptorPool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &out.layout;
    // Needs room in the shared main pool. On failure the handle is cleared, so the caller finds a
    // table with a layout and a pipeline but no set.
    if (!NYRA_VK_CHECK(gpu.AllocateDescriptorSet(alloc, &out.set))) {
        out.set = VK_NULL_HANDLE;
        return false;
    }
    WriteStorage(d, out.set, output.view);
    // Inputs take their bindings in list order, which must match the shader: for the sky view,
    // transmittance lands at 1 and multi-scattering at 2.
    uint32_t binding = 1;
    for (const GpuImage* input : inputs)
        WriteImageDescriptor(d.device, out.set, binding++, 0, sampler, input->view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    return true;
}

// Works on a table that is half made, moved from or already released, because each handle is
// tested or reset to null. The GPU must have finished with the pipeline first.
void ReleaseComputeTable(VulkanDevice& d, ComputeTable& t) {
    t.pipeline.reset();
    t.shader.reset();
    if (t.layout) vkDestroyDescriptorSetLayout(d.device, t.layout, nullptr);
    t.layout = VK_NULL_HANDLE;
    // NOTE: the set stays allocated in the main pool, which reclaims it when it goes.
    t.set = VK_NULL_HANDLE;
}

// Moves a table to compute storage, dispatches, and leaves it shader-read-only for its
// readers: `readers` is FragmentSampled for the per-frame tables (the scene, the sky and the
// composite sample them) and ComputeSampled for the baked ones (only the table shaders do).
void RecordTable(VkCommandBuffer cmd, const char* name, const GpuImage& image, bool firstUse, const IRHIPipeline& pipeline,
                 VkDescriptorSet set, const void* push, uint32_t pushBytes, uint32_t gx, uint32_t gy, uint32_t gz,
                 RGAccess readers) {
    const std::string toStorage = std::string(name) + ".toStorage", toSampled = std::string(name) + ".toSampled";
    {
        // This graph is executed before the dispatch is recorded, so its barrier precedes the
        // write. On first use the image has no layout yet and is imported as undefined; afterwards
        // it must be imported in the layout and access the previous RecordTable left, so that the
        // write waits for earlier reads.
        RenderGraph graph;
        const uint32_t r = firstUse ? graph.ImportImage(toStorage, image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED, RGAccess::None)
                                    : graph.ImportImage(toStorage, image.image, VK_IMAGE_ASPECT_COLOR_BIT,
                                                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, readers);
        // The pass has no callback: it only declares the access from which the graph derives the
        // transition.
        graph.AddPass(toStorage, {{r, RGAccess::ComputeStorageImage}}, nullptr);
        graph.Execute(cmd);
    }
    vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, PipelineOf(pipeline));
    vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, LayoutOf(pipeline), 0, 1, &set, 0, nullptr);
    // The baked tables take no parameters and pass null here; the per-frame tables push their sun
    // and camera data.
    if (push) vkCmdPushConstants(cmd, LayoutOf(pipeline), VK_SHADER_STAGE_COMPUTE_BIT, 0, pushBytes, push);
    vkCmdDispatch(cmd, gx, gy, gz);
    // A second graph is needed because the dispatch sits between the two transitions. Importing
    // the image as a compute write makes the readers wait for the dispatch to finish.
    RenderGraph graph;
    const uint32_t r = graph.ImportImage(toSampled, image.image, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL,
                                         RGAccess::ComputeStorageImage);
    graph.AddPass(toSampled, {{r, readers}}, nullptr);
    graph.Execute(cmd);
}

} // namespace detail

using detail::ComputeTable;
using detail::MakeComputeTable;
using detail::RecordTable;
using detail::ReleaseComputeTable;

// Builds in dependency order: images, sampler, the two baked tables, the per-frame tables that
// sample them, then the sky pass's set. Sets owned by others are written last. On false nothing of
// the atmosphere remains, and the renderer can run without it because the dispatches and the sky
// pass test for what they need.
bool Renderer::CreateAtmosphereLUT() {
    VulkanDevice& d = *gpu->device;
    AtmosphereLUTs& a = gpu->atmosphere;
    ComputeTable transmittance, multi, skyView, aerial;
    // Any failure releases every table made so far: the environment and composite sets keep
    // their placeholders, the sky pass and the per-frame updates skip.
    auto fail = [&]() {
        // A table already handed over to the atmosphere state is empty here, so its pipeline and
        // layout are destroyed once, by DestroyAtmosphereLUT.
        for (ComputeTable* t : {&transmittance, &multi, &skyView, &aerial}) ReleaseComputeTable(d, *t);
        DestroyAtmosphereLUT();
        return false;
    };

    // The chain stops at the first image that fails, and DestroyAtmosphereLUT then runs over
    // created and uncreated images alike.
    if (detail::LightingStepFails("atmosphere.images") ||
        !a.transmittance.Create(d, kTransmittanceWidth, kTransmittanceHeight, kLutFormat, kLutUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                                "AtmosphereTransmittanceLUT") ||
        !a.multiScattering.Create(d, kMultiScatteringSize, kMultiScatteringSize, kLutFormat, kLutUsage,
                                  VK_IMAGE_ASPECT_COLOR_BIT, "AtmosphereMultiScatterLUT") ||
        !a.skyView.Create(d, kSkyViewWidth, kSkyViewHeight, kLutFormat, kLutUsage, VK_IMAGE_ASPECT_COLOR_BIT,
                          "AtmosphereSkyViewLUT") ||
        !a.aerial.CreateVolume(d, kAerialSize, kAerialSize, kAerialSize, kLutFormat, kLutUsage, "AtmosphereAerialLUT"))
        return fail();
    {
        VkSamplerCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        // Linear filtering blends between the few texels of these small tables, and clamping in U
        // and V keeps an edge texel from blending with the opposite edge. The images have no mips,
        // hence nearest mip selection and a zero maxLod.
        info.magFilter = info.minFilter = VK_FILTER_LINEAR;
        info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
        info.addressModeU = info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        info.addressModeW = VK_SAMPLER_ADDRESS_MODE_REPEAT;
        info.maxLod = 0.0f;
        if (!NYRA_VK_CHECK(vkCreateSampler(d.device, &info, nullptr, &a.sampler))) {
            a.sampler = VK_NULL_HANDLE;
            return fail();
        }
    }

    // The two start-up tables, baked in one submission that is waited for.
    if (!MakeComputeTable(*gpu, "lighting/atmosphere_transmittance.comp", "atmosphere.transmittance", a.transmittance, {},
                          a.sampler, transmittance) ||
        !MakeComputeTable(*gpu, "lighting/atmosphere_multiscatter.comp", "atmosphere.multiScattering", a.multiScattering,
                          {&a.transmittance}, a.sampler, multi))
        return fail();
    // The order matters: multi-scattering samples transmittance, and the closing barrier of the
    // first RecordTable makes that table readable to the second dispatch. Group counts round up
    // for groups of 8 by 8 texels: 256 by 64 gives 32 by 8 groups, and 32 by 32 gives 4 by 4.
    const bool baked = vulkan::RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
        RecordTable(cmd, "atmoLUT", a.transmittance, true, *transmittance.pipeline, transmittance.set, nullptr, 0,
                    (kTransmittanceWidth + 7) / 8, (kTransmittanceHeight + 7) / 8, 1, RGAccess::ComputeSampled);
        RecordTable(cmd, "atmoMSLUT", a.multiScattering, true, *multi.pipeline, multi.set, nullptr, 0,
                    (kMultiScatteringSize + 7) / 8, (kMultiScatteringSize + 7) / 8, 1, RGAccess::ComputeSampled);
    });
    if (!baked || detail::LightingStepFails("atmosphere.bake")) return fail();
    // The submission has completed, so the bake pipelines can go at once. The baked images stay,
    // since the per-frame tables sample them.
    ReleaseComputeTable(d, transmittance);
    ReleaseComputeTable(d, multi);

    // Unlike the bake tables, these two keep their pipelines and sets, because they are dispatched
    // again while the renderer runs.
    if (!MakeComputeTable(*gpu, "lighting/atmosphere_skyview.comp", "atmosphere.skyView", a.skyView,
                          {&a.transmittance, &a.multiScattering}, a.sampler, skyView) ||
        !MakeComputeTable(*gpu, "lighting/atmosphere_aerial.comp", "atmosphere.aerial", a.aerial, {&a.transmittance},
                          a.sampler, aerial))
        return fail();
    a.skyViewShader = std::move(skyView.shader);
    a.skyViewPipeline = std::move(skyView.pipeline);
    a.skyViewLayout = skyView.layout;
    a.skyViewSet = skyView.set;
    // A layout is a raw handle that copying does not clear. Left set, it would be destroyed twice
    // if the sky set below failed: once through the local table and once by DestroyAtmosphereLUT.
    skyView.layout = VK_NULL_HANDLE;
    a.aerialShader = std::move(aerial.shader);
    a.aerialPipeline = std::move(aerial.pipeline);
    a.aerialLayout = aerial.layout;
    a.aerialSet = aerial.set;
    aerial.layout = VK_NULL_HANDLE;
    // Both images are still in the undefined layout, so their first dispatch must import them that
    // way and may not be skipped.
    a.skyViewFirstUse = a.aerialFirstUse = true;
    a.lastSun = SkyViewSunState{};

    // The sky pass's set.
    {
        // One sampler for the fragment stage. CreateSkyPipeline builds its pipeline over this
        // layout and makes no sky pass when it is null.
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = 0;
        binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        binding.descriptorCount = 1;
        binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
        VkDescriptorSetLayoutCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        info.bindingCount = 1;
        info.pBindings = &binding;
        if (detail::LightingStepFails("atmosphere.skySet") ||
            !NYRA_VK_CHECK(vkCreateDescriptorSetLayout(d.device, &info, nullptr, &a.skySetLayout))) {
            a.skySetLayout = VK_NULL_HANDLE;
            return fail();
        }
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = gpu->descriptorPool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &a.skySetLayout;
        if (!NYRA_VK_CHECK(gpu->AllocateDescriptorSet(alloc, &a.skySet))) {
            a.skySet = VK_NULL_HANDLE;
            return fail();
        }
    }
    // No step from here on can fail the function, so the environment and composite sets never
    // receive views that `fail` would destroy. The sky view has not been written yet; the layout
    // named is the one its first dispatch leaves it in, so DispatchSkyView must be recorded before
    // a draw that uses these sets.
    const VkImageLayout readOnly = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    WriteImageDescriptor(d.device, a.skySet, 0, 0, a.sampler, a.skyView.view, readOnly);
    // The environment set's sky light, and the stand-in of the screen-space GI, reflection,
    // shadow and diffuse GI inputs until their features write their own. Binding 4 (ambient
    // occlusion) keeps its white image: the scene multiplies all diffuse light by it.
    for (uint32_t binding : {0u, 3u, 5u, 6u, 7u})
        WriteImageDescriptor(d.device, gpu->environmentSet, binding, 0, a.sampler, a.skyView.view, readOnly);
    // These point the composite's bindings 2 and 3 at the new images, or return at once while
    // hdrSampler is missing.
    WriteSkyViewBinding();
    WriteAerialBinding();
    LogRendering.Info("Atmosphere LUTs ready (T 256x64 + MS 32x32 + sky-view 192x108 + aerial 32x32x32 R16G16B16A16)");
    return true;
}

// Refreshes the sky view only when the sun has changed enough. The table depends on sun direction
// and strength alone, as the push data shows, so camera movement does not call for a new dispatch.
void Renderer::DispatchSkyView() {
    AtmosphereLUTs& a = gpu->atmosphere;
    if (!a.skyViewPipeline || !a.skyView) return;
    const glm::vec3 sun = SunDirectionOrUp(sunDirection);
    // DispatchAerial and DrawSky scale the intensity by the same 6; change all three together or
    // the sky, its haze and the sun disagree in brightness.
    const float strength = sunIntensity * 6.0f;
    // First use overrides the comparison, because an image that was never written must be filled
    // whatever the last sun was.
    if (!a.skyViewFirstUse && !SkyViewNeedsRefresh(a.lastSun, sun, strength)) return;
    a.lastSun = {sun, strength};
    SkyViewPushData push;
    push.sunDirIntensity = glm::vec4(sun, strength);
    // 192 by 108 texels need 24 by 14 groups: (108 + 7) / 8 is 14, whose 112 rows cover the table
    // with 4 to spare.
    RecordTable(gpu->Cmd(frameIndex), "skyView", a.skyView, a.skyViewFirstUse, *a.skyViewPipeline, a.skyViewSet, &push,
                sizeof push, (kSkyViewWidth + 7) / 8, (kSkyViewHeight + 7) / 8, 1);
    // RecordTable leaves the image shader-read-only, so the next import must start from that
    // layout.
    a.skyViewFirstUse = false;
    ++lightingStats.skyViewUpdates;
}

// Records the volume on every call, with no refresh test as for the sky view, since it depends on
// the camera as well as the sun. It must run after the frame's view-projection and camera position
// are set.
void Renderer::DispatchAerial() {
    AtmosphereLUTs& a = gpu->atmosphere;
    if (!a.aerialPipeline || !a.aerial) return;
    AerialPushData push;
    // The inverse takes clip-space positions back to the world, so the matrix must be invertible.
    push.invViewProj = glm::inverse(frameViewProjection);
    push.cameraWorldPos = glm::vec4(sceneCameraPosition, 1.0f);
    push.sunDirIntensity = glm::vec4(SunDirectionOrUp(sunDirection), sunIntensity * 6.0f);
    push.params = glm::vec4(aerialMaxDistance, aerialDensity, 0.0f, 0.0f);
    // 4 by 4 groups for each of the 32 slices. The division does not round up, so kAerialSize must
    // stay a multiple of 8 or the last columns and rows would be left out.
    RecordTable(gpu->Cmd(frameIndex), "aerial", a.aerial, a.aerialFirstUse, *a.aerialPipeline, a.aerialSet, &push, sizeof push,
                kAerialSize / 8, kAerialSize / 8, kAerialSize);
    a.aerialFirstUse = false;
    ++lightingStats.aerialUpdates;
}

// Empties the state whether it is full, partly built or already empty, so it serves both teardown
// and a failed creation. It does not wait for the GPU: the caller must make sure no pending
// commands still use these objects.
void Renderer::DestroyAtmosphereLUT() {
    if (!gpu || !gpu->device) return;
    VulkanDevice& d = *gpu->device;
    AtmosphereLUTs& a = gpu->atmosphere;
    if (a.skySetLayout) vkDestroyDescriptorSetLayout(d.device, a.skySetLayout, nullptr);
    a.skySetLayout = VK_NULL_HANDLE;
    // The set is only forgotten, not freed; its memory belongs to the descriptor pool.
    a.skySet = VK_NULL_HANDLE;
    if (a.sampler) vkDestroySampler(d.device, a.sampler, nullptr);
    a.sampler = VK_NULL_HANDLE;
    a.transmittance.Destroy(d);
    a.multiScattering.Destroy(d);
    a.skyViewPipeline.reset();
    a.skyViewShader.reset();
    if (a.skyViewLayout) vkDestroyDescriptorSetLayout(d.device, a.skyViewLayout, nullptr);
    a.skyViewLayout = VK_NULL_HANDLE;
    a.skyViewSet = VK_NULL_HANDLE;
    a.skyView.Destroy(d);
    a.aerialPipeline.reset();
    a.aerialShader.reset();
    if (a.aerialLayout) vkDestroyDescriptorSetLayout(d.device, a.aerialLayout, nullptr);
    a.aerialLayout = VK_NULL_HANDLE;
    a.aerialSet = VK_NULL_HANDLE;
    a.aerial.Destroy(d);
    // Back to the starting state, so that tables created later are imported as undefined and
    // dispatched without comparing against an old sun.
    a.skyViewFirstUse = a.aerialFirstUse = true;
    a.lastSun = SkyViewSunState{};
}

// Reads one table back as floats. It returns false, with the outputs untouched, before
// initialisation, without an atmosphere, or for a per-frame table not yet dispatched.
bool Renderer::ReadAtmosphereTable(AtmosphereTable table, std::vector<float>& rgba, uint32_t& width, uint32_t& height,
                                   uint32_t& depth) {
    if (!initialized) return false;
    AtmosphereLUTs& a = gpu->atmosphere;
    const GpuImage* image = nullptr;
    switch (table) {
    // The baked tables need no first-use test: a failed bake destroys them, so an existing image
    // has been written.
    case AtmosphereTable::Transmittance: image = &a.transmittance; break;
    case AtmosphereTable::MultiScattering: image = &a.multiScattering; break;
    case AtmosphereTable::SkyView: image = a.skyViewFirstUse ? nullptr : &a.skyView; break;
    case AtmosphereTable::Aerial: image = a.aerialFirstUse ? nullptr : &a.aerial; break;
    }
    if (!image || !*image) return false;
    // The sizes are set before the read, so they can be filled in even when ReadHalfImage reports
    // failure.
    width = image->width;
    height = image->height;
    depth = image->depth;
    return ReadHalfImage(*gpu->device, *image, 4, rgba);
}

} // namespace nyra::rhi
