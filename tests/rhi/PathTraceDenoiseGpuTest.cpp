// The path tracer's a-trous denoiser shader on lavapipe, run as the renderer runs it (three
// passes: accumulation -> A -> B -> A): over a flat wall it lowers the variance of a noisy
// image, its fade hands back the raw image from the 256th accumulated frame on, and pixels
// where nothing was drawn pass through.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <glm/gtc/packing.hpp>

#include "GpuTestSupport.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/pathtracer/PathTracerRecords.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {
namespace {

// Runs the denoise shader over a synthetic noisy wall and judges the image that comes back by its
// variance and its distance from the input. DenoiseRig owns the Vulkan objects: Create has to
// succeed once before Run, and Run may then be repeated with other settings because it uploads its
// input and resets the image layouts each time. The passes alternate between two half-float
// images, with one descriptor set per pass, while the accumulation image stays bound to all of
// them. NoisyWall supplies repeatable input and LumaVariance reduces an image to the single number
// the tests compare.
constexpr uint32_t kW = 64, kH = 36;
// One set of flags serves the three half-float images: all are storage images in the passes, the
// accumulation is an upload target and A is the source of the read back.
constexpr VkImageUsageFlags kUsage =
    VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;

// Holds the device by reference, so the device must outlive the rig. The handles start null so
// that the destructor can tell what was created.
struct DenoiseRig {
    VulkanDevice& d;
    GpuImage accum, a, b, normal;
    VkSampler sampler = VK_NULL_HANDLE;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    // Indexed by pass. The sets are not freed one by one; they go when the pool is destroyed.
    VkDescriptorSet sets[3]{};
    std::unique_ptr<IRHIShader> shader;
    std::unique_ptr<IRHIPipeline> pipeline;

    explicit DenoiseRig(VulkanDevice& device) : d(device) {}
    // Also runs after a Create that stopped halfway, hence the null checks. Pipeline and shader
    // are reset first because the members would otherwise be destroyed only after this body, when
    // the layout is already gone.
    ~DenoiseRig() {
        pipeline.reset();
        shader.reset();
        if (pool) vkDestroyDescriptorPool(d.device, pool, nullptr);
        if (layout) vkDestroyDescriptorSetLayout(d.device, layout, nullptr);
        if (sampler) vkDestroySampler(d.device, sampler, nullptr);
        for (GpuImage* i : {&accum, &a, &b, &normal}) i->Destroy(d);
    }

    // Stops at the first failure and leaves what exists to the destructor. Call it once per rig: a
    // second call would overwrite the handles of the first.
    bool Create() {
        if (!accum.Create(d, kW, kH, VK_FORMAT_R16G16B16A16_SFLOAT, kUsage, VK_IMAGE_ASPECT_COLOR_BIT, "Accum") ||
            !a.Create(d, kW, kH, VK_FORMAT_R16G16B16A16_SFLOAT, kUsage, VK_IMAGE_ASPECT_COLOR_BIT, "A") ||
            !b.Create(d, kW, kH, VK_FORMAT_R16G16B16A16_SFLOAT, kUsage, VK_IMAGE_ASPECT_COLOR_BIT, "B") ||
            !normal.Create(d, kW, kH, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                           VK_IMAGE_ASPECT_COLOR_BIT, "Normal"))
            return false;
        VkSamplerCreateInfo si{};
        si.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        // Nearest filtering keeps each pixel's normal and its drawn flag unblended with those of
        // its neighbours.
        si.magFilter = si.minFilter = VK_FILTER_NEAREST;
        si.addressModeU = si.addressModeV = si.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        if (vkCreateSampler(d.device, &si, nullptr, &sampler) != VK_SUCCESS) return false;
        VkDescriptorSetLayoutBinding bindings[4]{};
        // The array index is the binding number: 0 is the pass input, 1 its output, 2 the normals
        // and 3 the accumulation.
        const VkDescriptorType types[4] = {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                           VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE};
        for (uint32_t i = 0; i < 4; ++i) bindings[i] = {i, types[i], 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr};
        VkDescriptorSetLayoutCreateInfo li{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 4, bindings};
        if (vkCreateDescriptorSetLayout(d.device, &li, nullptr, &layout) != VK_SUCCESS) return false;
        // Three sets with three storage images each make 9, and one sampled image per set makes 3;
        // the pool has no room for more.
        const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 9}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 3}};
        VkDescriptorPoolCreateInfo pi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO, nullptr, 0, 3, 2, sizes};
        if (vkCreateDescriptorPool(d.device, &pi, nullptr, &pool) != VK_SUCCESS) return false;
        const VkDescriptorSetLayout layouts[3] = {layout, layout, layout};
        VkDescriptorSetAllocateInfo ai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 3, layouts};
        if (vkAllocateDescriptorSets(d.device, &ai, sets) != VK_SUCCESS) return false;
        // Reading the columns gives the chain: pass 0 accumulation to A, pass 1 A to B, pass 2 B
        // to A. The result therefore ends in A, the image Run reads back.
        const VkImageView in[3] = {accum.view, a.view, b.view}, out[3] = {a.view, b.view, a.view};
        for (int p = 0; p < 3; ++p) {
            Storage(sets[p], 0, in[p]);
            Storage(sets[p], 1, out[p]);
            WriteImageDescriptor(d.device, sets[p], 2, 0, sampler, normal.view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            // The accumulation never appears in the output list, so it still holds the raw image
            // when the last pass fades towards it.
            Storage(sets[p], 3, accum.view);
        }
        size_t words = 0;
        const uint32_t* code = FindEmbeddedShader("lighting/pt_denoise.comp", &words);
        if (!code) return false;
        shader = d.CreateShader(ShaderStage::Compute, code, words * 4);
        ComputePipelineDesc desc;
        desc.shader = shader.get();
        desc.descriptorSetLayouts = {ToHandle(layout)};
        pipeline = d.CreateComputePipeline(desc);
        return pipeline != nullptr;
    }
    void Storage(VkDescriptorSet set, uint32_t binding, VkImageView view) {
        WriteStorageImageDescriptor(d.device, set, binding, view);
    }

    // Uploads the noisy image and the normals (rows below `skyRows` flagged as nothing drawn),
    // runs the three passes with the settings and frame count, and reads A back.
    bool Run(const std::vector<float>& rgba, uint32_t skyRows, const PathTracerSettings& s, uint32_t frames,
             std::vector<float>& out) {
        // The accumulation image stores 16-bit floats, so the input is converted before the
        // upload; the exact-looking comparisons need a tolerance for this rounding.
        std::vector<uint16_t> half(rgba.size());
        for (size_t i = 0; i < rgba.size(); ++i) half[i] = glm::packHalf1x16(rgba[i]);
        std::vector<uint8_t> normals(kW * kH * 4);
        for (uint32_t i = 0; i < kW * kH; ++i) {
            // Each pixel gets the same normal bytes, so the shader finds no geometric edge
            // anywhere on the wall.
            normals[i * 4 + 0] = 128;
            normals[i * 4 + 1] = 128;
            normals[i * 4 + 2] = 255;
            // Alpha carries the drawn flag and i / kW is the row. With skyRows = 4, pixel 255 is
            // in row 3 and gets 0, while pixel 256 starts row 4 and gets 255.
            normals[i * 4 + 3] = (i / kW) < skyRows ? 0 : 255;
        }
        HostBuffer staging;
        // The colours take 64 * 36 * 4 * 2 = 18432 bytes; the normals follow directly behind them
        // in the same buffer.
        const size_t colourBytes = half.size() * 2;
        if (!staging.Create(d, colourBytes + normals.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return false;
        void* mapped = nullptr;
        vkMapMemory(d.device, staging.memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        std::memcpy(mapped, half.data(), colourBytes);
        std::memcpy(static_cast<uint8_t*>(mapped) + colourBytes, normals.data(), normals.size());
        vkUnmapMemory(d.device, staging.memory);
        const bool ok = RunOneShotCommands(d, [&](VkCommandBuffer cmd) {
            const VkPipelineStageFlags cs = VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
            const VkAccessFlags rw = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
            // UNDEFINED as the old layout is valid whatever layout an earlier Run left behind, and
            // the copies overwrite both images in full.
            for (GpuImage* i : {&accum, &normal})
                TransitionImage(cmd, *i, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {kW, kH, 1};
            vkCmdCopyBufferToImage(cmd, staging.buffer, accum.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            // The same region serves the second copy; only the offset moves on to the normals.
            region.bufferOffset = colourBytes;
            vkCmdCopyBufferToImage(cmd, staging.buffer, normal.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            TransitionImage(cmd, accum, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_TRANSFER_WRITE_BIT, cs, rw);
            TransitionImage(cmd, normal, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT, cs, VK_ACCESS_SHADER_READ_BIT);
            // A and B need no upload: pass 0 fills A before pass 1 reads it, and pass 1 fills B
            // before pass 2 reads it.
            for (GpuImage* i : {&a, &b})
                TransitionImage(cmd, *i, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, cs, rw);
            auto& p = static_cast<VulkanPipelineBase&>(*pipeline);
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.pipeline);
            for (uint32_t pass = 0; pass < 3; ++pass) {
                // Each pass reads what the one before it wrote, so it must wait for those writes.
                // The barrier also keeps pass 2 from overwriting A while pass 1 is still reading
                // it.
                VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, VK_ACCESS_SHADER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT};
                vkCmdPipelineBarrier(cmd, cs, cs, 0, 1, &barrier, 0, nullptr, 0, nullptr);
                // The constants are rebuilt per pass because they depend on the pass index as well
                // as on the settings and frame count.
                const pathtracer::DenoisePC pc = pathtracer::BuildDenoisePC(s, kW, kH, pass, frames);
                vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, p.layout, 0, 1, &sets[pass], 0, nullptr);
                vkCmdPushConstants(cmd, p.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof(pc), &pc);
                // Rounds up to whole groups of 8 pixels: 36 rows need (36 + 7) / 8 = 5 groups,
                // while plain division would give 4 and leave the last four rows unprocessed.
                vkCmdDispatch(cmd, (kW + 7) / 8, (kH + 7) / 8, 1);
            }
            // No layout change, only a wait: the last pass must finish writing A before the
            // transfer reads it.
            TransitionImage(cmd, a, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL, cs, VK_ACCESS_SHADER_WRITE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_READ_BIT);
        });
        staging.Destroy(d);
        // The read back is skipped when the commands failed, so out is meaningful only if Run
        // returns true.
        return ok && ReadHalfImage(d, a, 4, out, VK_IMAGE_LAYOUT_GENERAL);
    }
};

// A flat grey wall with per-pixel noise.
std::vector<float> NoisyWall() {
    // A fixed seed makes the engine produce the same sequence on each run, so the variance
    // thresholds do not depend on luck.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> noise(-0.4f, 0.4f);
    std::vector<float> rgba(kW * kH * 4);
    for (uint32_t i = 0; i < kW * kH; ++i) {
        // Values lie between 0.1 and 0.9, clear of zero and of 1, with a variance of about 0.8 *
        // 0.8 / 12 = 0.053.
        const float v = 0.5f + noise(gen);
        rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = v;
        rgba[i * 4 + 3] = 1.0f;
    }
    return rgba;
}

double LumaVariance(const std::vector<float>& rgba, uint32_t firstRow) {
    double sum = 0.0, sumSq = 0.0;
    int n = 0;
    for (uint32_t y = firstRow; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const float* p = &rgba[(y * kW + x) * 4];
            // The weights add up to 1, so for the grey wall the luma is simply the pixel value.
            const double l = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
            sum += l;
            sumSq += l * l;
            ++n;
        }
    const double mean = sum / n;
    return sumSq / n - mean * mean;
}

class PathTraceDenoiseGpuTest : public test::GpuTest {};

TEST_F(PathTraceDenoiseGpuTest, LowersTheVarianceOfAFlatWallInEveryMode) {
    DenoiseRig rig(*device);
    ASSERT_TRUE(rig.Create());
    const std::vector<float> raw = NoisyWall();
    const double rawVariance = LumaVariance(raw, 0);
    for (int mode = 0; mode <= 2; ++mode) {
        // Three modes with two firefly settings make six runs on one rig, all fed the same raw
        // image.
        for (float firefly : {0.0f, 2.0f}) {
            PathTracerSettings s;
            s.denoiseVariance = mode;
            s.denoiseFirefly = firefly;
            std::vector<float> out;
            ASSERT_TRUE(rig.Run(raw, 0, s, 0, out));
            // A frame count of 0 was passed to keep the fade out of the way, so the filter alone
            // has to bring the variance from about 0.053 to below half of that.
            EXPECT_LT(LumaVariance(out, 0), rawVariance * 0.5) << "mode " << mode << " firefly " << firefly;
        }
    }
}

TEST_F(PathTraceDenoiseGpuTest, FadesToTheRawImageAndPassesUndrawnPixelsThrough) {
    DenoiseRig rig(*device);
    ASSERT_TRUE(rig.Create());
    const std::vector<float> raw = NoisyWall();
    PathTracerSettings s;
    std::vector<float> out;
    // 255 frames accumulated: the last pass blends fully to the raw image.
    ASSERT_TRUE(rig.Run(raw, 0, s, 255, out));
    // Tracks the largest error of a single colour channel, since an average could hide a few
    // pixels that were still filtered. Alpha is left out.
    double worst = 0.0;
    for (size_t i = 0; i < raw.size(); ++i)
        if (i % 4 != 3) worst = std::max(worst, double(std::fabs(out[i] - raw[i])));
    EXPECT_LT(worst, 2e-3);
    // The top rows drew nothing: they come out as they went in, alpha 1.
    ASSERT_TRUE(rig.Run(raw, 4, s, 0, out));
    // kW * 4 pixels are the first four rows, the ones flagged as undrawn in the call above.
    for (uint32_t i = 0; i < kW * 4; ++i) {
        EXPECT_NEAR(out[i * 4 + 0], raw[i * 4 + 0], 2e-3f) << i;
        // Compared exactly because 1.0 has an exact half-float form. The flag of 0 in the normal
        // image must not leak into the output alpha.
        EXPECT_EQ(out[i * 4 + 3], 1.0f);
    }
    // Rows 4 to 7 are drawn but left out, so the variance is not measured right at the border with
    // the undrawn rows. Below it the filter must still work as before.
    EXPECT_LT(LumaVariance(out, 8), LumaVariance(raw, 8) * 0.5);
}

} // namespace
} // namespace nyra::rhi::vulkan
