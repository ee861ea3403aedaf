// The GI compute passes on lavapipe with validation on, fed small hand-made images: the
// a-trous pass lowers the variance of a noisy flat wall and keeps edges between differently
// facing surfaces; the probe blend folds escaped rays into depth moments that converge to
// (maxDist, maxDist^2) and the border passes copy the seam texels; relocation keeps the
// offset of a probe whose rays all leave the scene and pushes one out of a wall; the sample
// pass blends eight probes with Chebyshev visibility, also outside the volume.
#include <cmath>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <utility>

#include <glm/gtc/packing.hpp>

#include "GpuTestSupport.h"
#include "rhi/private/renderer/GpuImage.h"
#include "rhi/private/renderer/gi/GIMath.h"
#include "rhi/private/vulkan/EmbeddedShaders.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanOneShot.h"
#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {
namespace {

constexpr VkImageUsageFlags kUsage = VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                     VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

// One compute pass: its images (GENERAL), set, pipeline and a sampler for combined bindings.
class ComputePass {
public:
    struct Binding {
        const GpuImage* image;
        bool sampled; // combined image sampler, else storage image
    };
    ComputePass(VulkanDevice& d, const char* shader, const std::vector<Binding>& bindings) : device(d) {
        std::vector<VkDescriptorSetLayoutBinding> layoutBindings;
        for (uint32_t b = 0; b < bindings.size(); ++b)
            layoutBindings.push_back({b, bindings[b].sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                      1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr});
        VkDescriptorSetLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
        layoutInfo.bindingCount = static_cast<uint32_t>(layoutBindings.size());
        layoutInfo.pBindings = layoutBindings.data();
        EXPECT_EQ(vkCreateDescriptorSetLayout(d.device, &layoutInfo, nullptr, &layout), VK_SUCCESS);
        const VkDescriptorPoolSize sizes[2] = {{VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 8}, {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8}};
        VkDescriptorPoolCreateInfo poolInfo{};
        poolInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
        poolInfo.maxSets = 1;
        poolInfo.poolSizeCount = 2;
        poolInfo.pPoolSizes = sizes;
        EXPECT_EQ(vkCreateDescriptorPool(d.device, &poolInfo, nullptr, &pool), VK_SUCCESS);
        VkDescriptorSetAllocateInfo alloc{};
        alloc.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
        alloc.descriptorPool = pool;
        alloc.descriptorSetCount = 1;
        alloc.pSetLayouts = &layout;
        EXPECT_EQ(vkAllocateDescriptorSets(d.device, &alloc, &set), VK_SUCCESS);
        VkSamplerCreateInfo samplerInfo{};
        samplerInfo.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
        samplerInfo.magFilter = samplerInfo.minFilter = VK_FILTER_LINEAR;
        samplerInfo.addressModeU = samplerInfo.addressModeV = samplerInfo.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
        EXPECT_EQ(vkCreateSampler(d.device, &samplerInfo, nullptr, &sampler), VK_SUCCESS);
        for (uint32_t b = 0; b < bindings.size(); ++b) {
            VkDescriptorImageInfo info{bindings[b].sampled ? sampler : VK_NULL_HANDLE, bindings[b].image->view, VK_IMAGE_LAYOUT_GENERAL};
            VkWriteDescriptorSet write{};
            write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            write.dstSet = set;
            write.dstBinding = b;
            write.descriptorCount = 1;
            write.descriptorType = bindings[b].sampled ? VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER : VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
            write.pImageInfo = &info;
            vkUpdateDescriptorSets(d.device, 1, &write, 0, nullptr);
        }
        size_t words = 0;
        const uint32_t* code = FindEmbeddedShader(shader, &words);
        EXPECT_NE(code, nullptr) << shader;
        if (code) module = d.CreateShader(ShaderStage::Compute, code, words * 4);
        ComputePipelineDesc desc;
        desc.shader = module.get();
        desc.descriptorSetLayouts = {ToHandle(layout)};
        if (module) pipeline = d.CreateComputePipeline(desc);
    }
    ~ComputePass() {
        pipeline.reset();
        module.reset();
        vkDestroySampler(device.device, sampler, nullptr);
        vkDestroyDescriptorPool(device.device, pool, nullptr);
        vkDestroyDescriptorSetLayout(device.device, layout, nullptr);
    }
    explicit operator bool() const { return pipeline != nullptr; }
    // Records one dispatch with its push block and a barrier after it, submitted and waited for.
    bool Run(const void* push, uint32_t bytes, uint32_t gx, uint32_t gy) {
        return RunOneShotCommands(device, [&](VkCommandBuffer cmd) {
            const auto& base = static_cast<const VulkanPipelineBase&>(*pipeline);
            vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, base.pipeline);
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_COMPUTE, base.layout, 0, 1, &set, 0, nullptr);
            vkCmdPushConstants(cmd, base.layout, VK_SHADER_STAGE_COMPUTE_BIT, 0, bytes, push);
            vkCmdDispatch(cmd, gx, gy, 1);
            VkMemoryBarrier barrier{};
            barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
            barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT;
            vkCmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr,
                                 0, nullptr);
        });
    }

private:
    VulkanDevice& device;
    VkDescriptorSetLayout layout = VK_NULL_HANDLE;
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkDescriptorSet set = VK_NULL_HANDLE;
    VkSampler sampler = VK_NULL_HANDLE;
    std::unique_ptr<IRHIShader> module;
    std::unique_ptr<IRHIPipeline> pipeline;
};

class GIShadersGpuTest : public test::GpuTest {
protected:
    void TearDown() override {
        for (GpuImage& image : images) image.Destroy(*device);
        images.clear();
        GpuTest::TearDown();
    }
    // An RGBA16F image in GENERAL holding `texel(x, y)`, owned by the fixture; null on failure.
    const GpuImage* MakeImage(uint32_t w, uint32_t h, const std::function<glm::vec4(uint32_t, uint32_t)>& texel) {
        GpuImage& image = images.emplace_back();
        if (!image.Create(*device, w, h, VK_FORMAT_R16G16B16A16_SFLOAT, kUsage, VK_IMAGE_ASPECT_COLOR_BIT, "GITest")) return nullptr;
        const VkDeviceSize bytes = VkDeviceSize(w) * h * 8;
        HostBuffer staging;
        if (!staging.Create(*device, bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT)) return nullptr;
        void* mapped = nullptr;
        if (vkMapMemory(device->device, staging.memory, 0, bytes, 0, &mapped) != VK_SUCCESS) {
            staging.Destroy(*device);
            return nullptr;
        }
        auto* halves = static_cast<uint16_t*>(mapped);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const glm::vec4 v = texel(x, y);
                for (int c = 0; c < 4; ++c) halves[(size_t(y) * w + x) * 4 + c] = glm::packHalf1x16(v[c]);
            }
        vkUnmapMemory(device->device, staging.memory);
        const bool ok = RunOneShotCommands(*device, [&](VkCommandBuffer cmd) {
            TransitionImage(cmd, image, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                            VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_ACCESS_TRANSFER_WRITE_BIT);
            VkBufferImageCopy region{};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {w, h, 1};
            vkCmdCopyBufferToImage(cmd, staging.buffer, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            TransitionImage(cmd, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, VK_PIPELINE_STAGE_TRANSFER_BIT,
                            VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                            VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT);
        });
        staging.Destroy(*device);
        return ok ? &image : nullptr;
    }
    std::vector<float> Read(const GpuImage& image) {
        std::vector<float> values;
        EXPECT_TRUE(ReadHalfImage(*device, image, 4, values, VK_IMAGE_LAYOUT_GENERAL));
        return values;
    }
    std::deque<GpuImage> images;
};

// Variance of the red channel over a rectangle of a w-wide RGBA image.
double Variance(const std::vector<float>& rgba, uint32_t w, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    double sum = 0.0, sq = 0.0;
    int n = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const double v = rgba[(size_t(y) * w + x) * 4];
            sum += v;
            sq += v * v;
            ++n;
        }
    const double mean = sum / n;
    return sq / n - mean * mean;
}

TEST_F(GIShadersGpuTest, ATrousPassesLowerTheNoiseOfAFlatWallAndKeepItsEdges) {
    constexpr uint32_t W = 48, H = 32;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(0.3f, 0.7f);
    std::vector<float> values(W * H);
    for (float& v : values) v = noise(rng);
    // Left 32 columns: a wall facing +z with noisy GI; right 16: a floor facing +y lit at 4;
    // the top row has no surface (alpha 0) and passes through.
    const GpuImage* raw = MakeImage(W, H, [&](uint32_t x, uint32_t y) {
        const float v = x < 32 ? values[y * W + x] : 4.0f;
        return glm::vec4(v, v, v, 1.0f);
    });
    const GpuImage* normals = MakeImage(W, H, [](uint32_t x, uint32_t y) {
        const float alpha = y == 0 ? 0.0f : 1.0f;
        return x < 32 ? glm::vec4(0.5f, 0.5f, 1.0f, alpha) : glm::vec4(0.5f, 1.0f, 0.5f, alpha);
    });
    const GpuImage* a = MakeImage(W, H, [](uint32_t, uint32_t) { return glm::vec4(0.0f); });
    const GpuImage* b = MakeImage(W, H, [](uint32_t, uint32_t) { return glm::vec4(0.0f); });
    ASSERT_TRUE(raw && normals && a && b);
    ComputePass pass1(*device, "lighting/gi/rtgi_denoise.comp", {{raw, false}, {a, false}, {normals, true}});
    ComputePass pass2(*device, "lighting/gi/rtgi_denoise.comp", {{a, false}, {b, false}, {normals, true}});
    ComputePass pass3(*device, "lighting/gi/rtgi_denoise.comp", {{b, false}, {a, false}, {normals, true}});
    ASSERT_TRUE(pass1 && pass2 && pass3);
    ComputePass* passes[3] = {&pass1, &pass2, &pass3};
    for (int k = 0; k < 3; ++k) {
        const int32_t push[4] = {int32_t(W), int32_t(H), kATrousSteps[k], 0};
        ASSERT_TRUE(passes[k]->Run(push, sizeof(push), (W + 7) / 8, (H + 7) / 8));
    }
    const std::vector<float> before = Read(*raw), after = Read(*a);
    const double rawVariance = Variance(before, W, 2, 2, 28, H), filtered = Variance(after, W, 2, 2, 28, H);
    EXPECT_LT(filtered, rawVariance * 0.25) << rawVariance << " -> " << filtered;
    // The floor is never blended with the wall (its normal weight is 0) and the surface-less
    // row keeps its values.
    for (uint32_t y = 1; y < H; ++y) {
        EXPECT_NEAR(after[(size_t(y) * W + 32) * 4], 4.0f, 1e-3f) << y;
        EXPECT_LT(after[(size_t(y) * W + 31) * 4], 1.0f) << y;
    }
    for (uint32_t x = 0; x < 32; ++x) EXPECT_NEAR(after[size_t(x) * 4], values[x], 1e-3f) << x;
    EXPECT_EQ(after[3], 1.0f);
}

TEST_F(GIShadersGpuTest, UpsampleOfAHalfResolutionTraceKeepsEachSurfaceItsOwnLight) {
    // 32 x 16 render pixels traced at 16 x 8. Columns 0-15: a near wall (depth 0.9) facing
    // -z, lit at 1 plus a gradient down; 16-23: a far wall (0.99) facing -z lit at 5; 24-31:
    // the floor beside it at the same depth facing +y, lit at 9. Row 0 has no surface.
    constexpr uint32_t W = 32, H = 16, TW = 16, TH = 8;
    auto surface = [](uint32_t x) { return x < 16 ? 0 : (x < 24 ? 1 : 2); };
    const float light[3] = {1.0f, 5.0f, 9.0f};
    const GpuImage* depth = MakeImage(W, H, [&](uint32_t x, uint32_t) { return glm::vec4(surface(x) == 0 ? 0.9f : 0.99f); });
    const GpuImage* normals = MakeImage(W, H, [&](uint32_t x, uint32_t y) {
        const float alpha = y == 0 ? 0.0f : 0.5f;
        return surface(x) == 2 ? glm::vec4(0.5f, 1.0f, 0.5f, alpha) : glm::vec4(0.5f, 0.5f, 0.0f, alpha);
    });
    // Each traced texel holds the light of its centre pixel's surface (texel q reads pixel 2q + 1).
    const GpuImage* traced = MakeImage(TW, TH, [&](uint32_t qx, uint32_t qy) {
        const float v = light[surface(2 * qx + 1)] + 0.1f * static_cast<float>(qy);
        return glm::vec4(v, v, v, 1.0f);
    });
    const GpuImage* output = MakeImage(W, H, [](uint32_t, uint32_t) { return glm::vec4(0.0f); });
    ASSERT_TRUE(depth && normals && traced && output);
    ComputePass pass(*device, "lighting/gi/trace_upsample.comp", {{traced, false}, {output, false}, {depth, true}, {normals, true}});
    ASSERT_TRUE(pass);
    const TraceUpsamplePush push{{int32_t(W), int32_t(H)}, {int32_t(TW), int32_t(TH)}, 2, 20.0f, 8.0f, 0};
    ASSERT_TRUE(pass.Run(&push, sizeof(push), (W + 7) / 8, (H + 7) / 8));
    const std::vector<float> out = Read(*output), in = Read(*traced);
    auto at = [&](uint32_t x, uint32_t y) { return out[(size_t(y) * W + x) * 4]; };
    for (uint32_t y = 1; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // No light crosses the silhouette (0 | 1) or the crease (1 | 2).
            const float base = light[surface(x)];
            EXPECT_GE(at(x, y), base - 1e-3f) << x << "," << y;
            EXPECT_LE(at(x, y), base + 0.8f) << x << "," << y;
        }
    // Inside a surface the taps weigh bilinearly: pixel y lies at traced row (y - 1) / 2.
    for (uint32_t y = 2; y + 2 < H; ++y) {
        const float t = (static_cast<float>(y) - 1.0f) / 2.0f;
        EXPECT_NEAR(at(6, y), 1.0f + 0.1f * t, 2e-3f) << y;
    }
    // Without a surface a pixel takes the texel it lies in.
    for (uint32_t x = 0; x < W; ++x) EXPECT_NEAR(at(x, 0), in[size_t(x / 2) * 4], 1e-3f) << x;
    EXPECT_EQ(out[3], 1.0f);
}

struct BlendPush {
    float blendWeight;
    int32_t mode;
    float maxDist;
    int32_t frameIndex;
    glm::mat4 rayRotation;
};
static_assert(sizeof(BlendPush) == 80);

TEST_F(GIShadersGpuTest, EscapedProbeRaysConvergeToMaxDistanceMoments) {
    // Probe 0's rays all leave the scene (distance 0, sky radiance 0.5); probe 1's hit a front
    // face at 2 m.
    const GpuImage* rays = MakeImage(kDDGIRaysPerProbe, kDDGIProbeCount, [](uint32_t, uint32_t probe) {
        return probe == 1 ? glm::vec4(1.0f, 0.0f, 0.0f, 2.0f) : glm::vec4(0.5f, 0.5f, 0.5f, 0.0f);
    });
    const auto black = [](uint32_t, uint32_t) { return glm::vec4(0.0f); };
    const GpuImage* irradiance = MakeImage(320, 80, black);
    const GpuImage* depth = MakeImage(576, 144, black);
    const GpuImage* radiance = MakeImage(320, 80, black);
    ASSERT_TRUE(rays && irradiance && depth && radiance);
    ComputePass blend(*device, "lighting/gi/ddgi_blend.comp", {{rays, false}, {irradiance, false}, {depth, false}, {radiance, false}});
    ASSERT_TRUE(blend);
    constexpr float kMaxDist = 10.0f;
    for (uint32_t frame = 0; frame < 40; ++frame) {
        for (int32_t mode : {0, 1, 2, 3}) {
            const BlendPush push{0.3f, mode, kMaxDist, int32_t(frame), DDGIRayRotation(frame)};
            const bool depthMode = mode == 1 || mode == 3;
            ASSERT_TRUE(blend.Run(&push, sizeof(push), depthMode ? 72 : 40, depthMode ? 18 : 10));
        }
    }
    const std::vector<float> d = Read(*depth), e = Read(*irradiance);
    const auto at = [](const std::vector<float>& v, uint32_t w, uint32_t x, uint32_t y) { return &v[(size_t(y) * w + x) * 4]; };
    // Probe 0 (tile 0, 0): every interior texel holds (maxDist, maxDist^2) after 40 frames at
    // weight 0.3, to within the steps of half floats near 10 and 100 (where a 0.3 blend of the
    // last gap rounds back).
    for (uint32_t ly = 1; ly <= 16; ++ly)
        for (uint32_t lx = 1; lx <= 16; ++lx) {
            ASSERT_NEAR(at(d, 576, lx, ly)[0], kMaxDist, 0.05f) << lx << "," << ly;
            ASSERT_NEAR(at(d, 576, lx, ly)[1], kMaxDist * kMaxDist, 1.0f) << lx << "," << ly;
        }
    // Probe 1 (tile 1, 0): its lit hemisphere holds the hit distance 2; irradiance red.
    const float* hitTexel = at(d, 576, 18 + 8, 8);
    EXPECT_NEAR(hitTexel[0], 2.0f, 0.02f);
    EXPECT_NEAR(hitTexel[1], 4.0f, 0.05f);
    EXPECT_GT(at(e, 320, 10 + 4, 4)[0], 0.9f);
    EXPECT_NEAR(at(e, 320, 4, 4)[1], 0.5f, 0.01f);
}

TEST_F(GIShadersGpuTest, BorderPassesCopyTheSeamTexelsOfEveryTile) {
    // Every texel holds its own tile coordinates and tile number, so a wrong source shows.
    const auto coded = [](uint32_t res) {
        return [res](uint32_t x, uint32_t y) {
            const uint32_t tile = res + 2;
            return glm::vec4(float(x % tile), float(y % tile), float(x / tile + 32 * (y / tile)), 1.0f);
        };
    };
    const GpuImage* rays = MakeImage(kDDGIRaysPerProbe, kDDGIProbeCount, [](uint32_t, uint32_t) { return glm::vec4(0.0f); });
    const GpuImage* irradiance = MakeImage(320, 80, coded(8));
    const GpuImage* depth = MakeImage(576, 144, coded(16));
    const GpuImage* radiance = MakeImage(320, 80, coded(8));
    ASSERT_TRUE(rays && irradiance && depth && radiance);
    ComputePass blend(*device, "lighting/gi/ddgi_blend.comp", {{rays, false}, {irradiance, false}, {depth, false}, {radiance, false}});
    ASSERT_TRUE(blend);
    for (int32_t mode : {2, 3}) {
        const BlendPush push{0.3f, mode, 10.0f, 0, glm::mat4(1.0f)};
        ASSERT_TRUE(blend.Run(&push, sizeof(push), mode == 3 ? 72 : 40, mode == 3 ? 18 : 10));
    }
    for (const auto& [image, res] : {std::pair{irradiance, 8u}, std::pair{depth, 16u}}) {
        const std::vector<float> v = Read(*image);
        const uint32_t tile = res + 2, width = 32 * tile;
        for (uint32_t probe : {0u, 37u, 255u}) {
            const uint32_t ox = (probe % 32) * tile, oy = (probe / 32) * tile;
            for (uint32_t ly = 0; ly < tile; ++ly)
                for (uint32_t lx = 0; lx < tile; ++lx) {
                    const std::optional<glm::uvec2> s = DDGIBorderSource(lx, ly, res);
                    const glm::uvec2 from = s ? *s : glm::uvec2(lx, ly);
                    const float* texel = &v[(size_t(oy + ly) * width + ox + lx) * 4];
                    ASSERT_EQ(glm::vec3(texel[0], texel[1], texel[2]), glm::vec3(from.x, from.y, float(probe)))
                        << "res " << res << " probe " << probe << " texel " << lx << "," << ly;
                }
        }
    }
}

struct RelocatePush {
    glm::mat4 rayRotation;
    glm::vec4 gridSpacing;
};
static_assert(sizeof(RelocatePush) == 80);

TEST_F(GIShadersGpuTest, RelocationKeepsFreeProbesAndPushesBuriedOnesOut) {
    const glm::mat4 rotation = DDGIRayRotation(3);
    // Probe 0: every ray escapes. Probe 1: every ray that points down (y < 0) sees a back face
    // at 0.5 m, so it sits inside the floor. Probe 2 has an earlier offset and free rays.
    const GpuImage* rays = MakeImage(kDDGIRaysPerProbe, kDDGIProbeCount, [&](uint32_t ray, uint32_t probe) {
        if (probe != 1) return glm::vec4(0.0f);
        const glm::vec3 dir = glm::mat3(rotation) * SphericalFibonacci(ray, kDDGIRaysPerProbe);
        return dir.y < 0.0f ? glm::vec4(0.0f, 0.0f, 0.0f, -0.5f) : glm::vec4(0.0f);
    });
    const GpuImage* offsets = MakeImage(kDDGIProbeCount, 1, [](uint32_t probe, uint32_t) {
        return probe == 2 ? glm::vec4(0.1f, 0.0f, -0.2f, 0.0f) : glm::vec4(0.0f);
    });
    ASSERT_TRUE(rays && offsets);
    ComputePass relocate(*device, "lighting/gi/ddgi_relocate.comp", {{rays, false}, {offsets, false}});
    ASSERT_TRUE(relocate);
    const RelocatePush push{rotation, glm::vec4(2.0f, 1.0f, 2.0f, 0.0f)};
    ASSERT_TRUE(relocate.Run(&push, sizeof(push), 4, 1));
    const std::vector<float> o = Read(*offsets);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(o[c], 0.0f);
    EXPECT_NEAR(o[8 + 0], 0.1f, 1e-3f);
    EXPECT_NEAR(o[8 + 2], -0.2f, 1e-3f);
    // Pushed up by half of 0.45 x the smallest spacing.
    EXPECT_GT(o[4 + 1], 0.2f);
    EXPECT_NEAR(glm::length(glm::vec3(o[4], o[5], o[6])), 0.225f, 0.03f);
    EXPECT_EQ(o[4 + 3], 0.0f);
}

struct SamplePush {
    glm::mat4 invViewProj;
    glm::vec4 gridOrigin, gridSpacing, cameraPos;
    int32_t renderSize[2];
    int32_t pad[2];
};
static_assert(sizeof(SamplePush) == 128);

TEST_F(GIShadersGpuTest, PixelsBlendTheirEightProbesWithChebyshevVisibilityEvenOutsideTheVolume) {
    constexpr uint32_t W = 8, H = 8;
    const auto probeColour = [](uint32_t probe) { return glm::vec3(float(probe) / 256.0f, float(probe % 7) / 7.0f, 1.0f); };
    // One occluded probe: its depth moments say a wall stands 1 cm from it in every direction.
    const uint32_t occluded = DDGIProbeIndex({3, 2, 2});
    const auto moments = [&](uint32_t probe) { return probe == occluded ? glm::vec2(0.01f, 0.0001f) : glm::vec2(100.0f, 10000.0f); };
    const auto tileProbe = [](uint32_t x, uint32_t y, uint32_t res) { return (x / (res + 2)) + 32 * (y / (res + 2)); };
    const GpuImage* irradiance = MakeImage(320, 80, [&](uint32_t x, uint32_t y) { return glm::vec4(probeColour(tileProbe(x, y, 8)), 1.0f); });
    const GpuImage* depthAtlas = MakeImage(576, 144, [&](uint32_t x, uint32_t y) {
        return glm::vec4(moments(tileProbe(x, y, 16)), 0.0f, 1.0f);
    });
    // With an identity view-projection a pixel's world position is (uv * 2 - 1, depth): the
    // last column is sky, the last row has no surface; the normal faces -z.
    const auto depthOf = [](uint32_t x, uint32_t y) { return 0.4f + 0.05f * float(x + y) / float(W); };
    const GpuImage* depth = MakeImage(W, H, [&](uint32_t x, uint32_t y) { return glm::vec4(x == W - 1 ? 1.0f : depthOf(x, y)); });
    const GpuImage* normals = MakeImage(W, H, [](uint32_t, uint32_t y) { return glm::vec4(0.5f, 0.5f, 0.0f, y == H - 1 ? 0.0f : 1.0f); });
    const auto black = [](uint32_t, uint32_t) { return glm::vec4(0.0f); };
    const GpuImage* gi = MakeImage(W, H, [](uint32_t, uint32_t) { return glm::vec4(9.0f); });
    const GpuImage* offsets = MakeImage(kDDGIProbeCount, 1, black);
    const GpuImage* radiance = MakeImage(320, 80, black);
    const GpuImage* glossy = MakeImage(W, H, black);
    ASSERT_TRUE(irradiance && depthAtlas && depth && normals && gi && offsets && radiance && glossy);
    ComputePass sample(*device, "lighting/gi/ddgi_sample.comp",
                       {{irradiance, true}, {gi, false}, {depth, true}, {normals, true}, {depthAtlas, true}, {offsets, false},
                        {radiance, true}, {glossy, false}});
    ASSERT_TRUE(sample);
    // y runs from grid 2 to 6: past the volume's last layer (3), so the top cells are clamped.
    const glm::vec3 origin(-2.0f, -2.0f, -0.5f), spacing(0.5f, 0.5f, 0.5f);
    const SamplePush push{glm::mat4(1.0f), glm::vec4(origin, 0.0f), glm::vec4(spacing, 0.0f), glm::vec4(0.0f, 0.0f, -5.0f, 0.0f),
                          {int32_t(W), int32_t(H)}, {0, 0}};
    ASSERT_TRUE(sample.Run(&push, sizeof(push), 1, 1));
    const std::vector<float> out = Read(*gi);
    const glm::vec3 N(0.0f, 0.0f, -1.0f);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            const float* texel = &out[(size_t(y) * W + x) * 4];
            if (x == W - 1 || y == H - 1) {
                EXPECT_EQ(glm::vec4(texel[0], texel[1], texel[2], texel[3]), glm::vec4(0.0f)) << x << "," << y;
                continue;
            }
            const glm::vec2 uv = (glm::vec2(x, y) + 0.5f) / glm::vec2(W, H);
            const glm::vec3 P(uv * 2.0f - 1.0f, depthOf(x, y));
            const DDGICell cell = DDGICellOf(P, origin, spacing);
            glm::vec3 sum(0.0f);
            float weights = 0.0f;
            for (uint32_t i = 0; i < 8; ++i) {
                const glm::ivec3 c = cell.base + glm::ivec3(i & 1, (i >> 1) & 1, (i >> 2) & 1);
                const glm::vec3 toProbe = origin + glm::vec3(c) * spacing - P;
                const float dist = glm::length(toProbe);
                const float facing = glm::dot(toProbe / dist, N) * 0.5f + 0.5f;
                const glm::vec2 m = moments(cell.probes[i]);
                float visibility = 1.0f;
                if (dist > m.x) {
                    const float variance = std::fabs(m.x * m.x - m.y), d = dist - m.x;
                    visibility = std::pow(variance / (variance + d * d), 3.0f);
                }
                const float w = cell.weights[i] * facing * facing * std::max(visibility, 0.05f) + 1e-6f;
                sum += w * probeColour(cell.probes[i]);
                weights += w;
            }
            const glm::vec3 expected = sum / weights;
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(texel[c], expected[c], 4e-3f) << x << "," << y << " channel " << c;
            EXPECT_EQ(texel[3], 1.0f);
        }
    }
}

} // namespace
} // namespace nyra::rhi::vulkan
