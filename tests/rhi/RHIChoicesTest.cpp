// The table-driven choices of the Vulkan backend, checked without a device: format and layout
// mapping, memory types, GPU and queue choice, surface format, extent, image count, transform.
#include <gtest/gtest.h>

#include "rhi/RHITypes.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanCommon.h"
#include "rhi/private/vulkan/VulkanDeviceSelection.h"
#include "rhi/private/vulkan/VulkanSwapchain.h"
#include "support/TestSupport.h"

namespace nyra::rhi::vulkan {
namespace {

// Pins both directions of the format mapping and its range, 1 to 24. 0 and the first value past
// the end, 25, both give VK_FORMAT_UNDEFINED, so adding a format means moving both the 25 above
// the loop and the loop's 24.
TEST(RHIFormats, MapTheFixedNumberingBothWays) {
    EXPECT_EQ(ToVkFormat(RHIFormat::Undefined), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(ToVkFormat(static_cast<RHIFormat>(25)), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(ToVkFormat(RHIFormat::BGRA8_SRGB), VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(ToVkFormat(RHIFormat::D24_UNORM_S8_UINT), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(ToVkFormat(RHIFormat::ETC2_RGBA8_SRGB), VK_FORMAT_ETC2_R8G8B8A8_SRGB_BLOCK);
    // The round trip also proves that no two values share a Vulkan format: FromVkFormat could
    // return just one of them, and the other would fail here under its own number.
    for (uint32_t v = 1; v <= 24; ++v) {
        EXPECT_EQ(FromVkFormat(ToVkFormat(static_cast<RHIFormat>(v))), static_cast<RHIFormat>(v)) << v;
    }
    // A valid Vulkan format with no RHIFormat counterpart comes back as Undefined, not as the
    // nearest match.
    EXPECT_EQ(FromVkFormat(VK_FORMAT_A2B10G10R10_UNORM_PACK32), RHIFormat::Undefined);
    EXPECT_EQ(ToVkImageLayout(ImageLayout::Present), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EXPECT_EQ(ToVkImageLayout(ImageLayout::General), VK_IMAGE_LAYOUT_GENERAL);
    // An unmapped layout number falls back to UNDEFINED.
    EXPECT_EQ(ToVkImageLayout(8), VK_IMAGE_LAYOUT_UNDEFINED);
}

// Topology, culling, depth compare and the first colour format are compared as raw numbers, so a
// changed default fails here, and so does renumbering the format behind it.
TEST(RHIFormats, DefaultPipelineDescriptionDrawsIntoOneSrgbTarget) {
    const GraphicsPipelineDesc desc;
    EXPECT_EQ(desc.topology, 3u);
    EXPECT_EQ(desc.cullMode, 2u);
    EXPECT_EQ(desc.depthCompareOp, 1u);
    EXPECT_EQ(static_cast<uint32_t>(desc.colorFormats[0]), 4u);
    EXPECT_EQ(desc.colorFormats[1], RHIFormat::Undefined);
    EXPECT_EQ(desc.depthFormat, RHIFormat::Undefined);
}

TEST(RHIBarriers, StageAndAccessBitsAreUnions) {
    EXPECT_EQ(ToVkPipelineStages(PipelineStage::TopOfPipe | PipelineStage::ColorAttachmentOutput),
              VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    // An empty mask stays empty; the mapping puts no default stage in its place.
    EXPECT_EQ(ToVkPipelineStages(0), 0u);
    EXPECT_EQ(ToVkAccess(AccessFlags::MemoryRead | AccessFlags::ColorAttachmentWrite),
              VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
}

// Bit i of the second argument allows memory type i, and the third argument lists the flags that
// type must have. With 0b110 and device-local required, type 0 is masked out and type 1 lacks the
// flag, so the answer is 2. 0xFFFFFFFF means that no type fits.
TEST(RHIMemory, FindMemoryTypeTakesTheLowestAllowedMatch) {
    VkPhysicalDeviceMemoryProperties props{};
    props.memoryTypeCount = 3;
    props.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    props.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    props.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                         VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    EXPECT_EQ(FindMemoryType(props, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(FindMemoryType(props, 0b110, 0), 1u);
    EXPECT_EQ(FindMemoryType(props, 0b111, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 0u);
    EXPECT_EQ(FindMemoryType(props, 0b110, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT), 2u);
    // A bit past the type count never matches.
    EXPECT_EQ(FindMemoryType(props, 0b1000, 0), 0xFFFFFFFFu);
}

TEST(RHIMemory, SiteKeyIsTheFileNameAfterTheLastSeparator) {
    EXPECT_EQ(MakeGpuMemorySiteKey("/src/engine/rhi/VulkanBuffer.cpp", 42), "VulkanBuffer.cpp:42");
    // Either slash counts as a separator, even mixed in one path, and the cut is made after the
    // last one of either kind.
    EXPECT_EQ(MakeGpuMemorySiteKey("C:/src\\rhi\\Tex.cpp", 7), "Tex.cpp:7");
    EXPECT_EQ(MakeGpuMemorySiteKey("plain.cpp", 1), "plain.cpp:1");
}

TEST(DeviceSelection, ChoosesByTypeAndVersion) {
    using C = PhysicalDeviceCandidate;
    constexpr auto d = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
    constexpr auto i = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
    constexpr auto cpu = VK_PHYSICAL_DEVICE_TYPE_CPU;
    constexpr auto virt = VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU;
    constexpr uint32_t v13 = VK_API_VERSION_1_3, v12 = VK_API_VERSION_1_2;
    // The last field of a device tells whether it has a graphics queue, and expected is an index
    // into devices, or -1 when none qualifies. Vulkan 1.3 is a condition and not a preference: a
    // discrete 1.2 device is refused even when it is alone. Ties differ by type, as a later
    // discrete GPU replaces an earlier one while the first software or virtual device is kept.
    struct Case {
        const char* name;
        std::vector<C> devices;
        int expected;
    } cases[] = {
        {"two discrete: the last wins", {{"a", d, v13, true}, {"b", d, v13, true}}, 1},
        {"discrete 1.2 loses to integrated 1.3", {{"a", d, v12, true}, {"b", i, v13, true}}, 1},
        {"cpu and virtual: the first wins", {{"cpu", cpu, v13, true}, {"virt", virt, v13, true}}, 0},
        {"no graphics queue is skipped", {{"a", d, v13, false}, {"cpu", cpu, v13, true}}, 1},
        {"nothing qualifies", {{"a", d, v12, true}}, -1},
        {"empty", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChoosePhysicalDevice(c.devices), c.expected);
    }
}

TEST(DeviceSelection, SoftwareDeviceLogsTheFrameRateWarning) {
    // The capture has to exist before the choice is made, because the warning is logged during
    // that call.
    test::LogCapture log;
    EXPECT_EQ(ChoosePhysicalDevice({{"llvmpipe", VK_PHYSICAL_DEVICE_TYPE_CPU, VK_API_VERSION_1_3, true}}), 0);
    EXPECT_TRUE(log.Contains("[Rendering] Found software (CPU) Vulkan device: llvmpipe"));
    EXPECT_TRUE(log.Contains("using a software / virtual device (expect very low frame rates)"));
}

// The compute-only family sits at index 0, ahead of the graphics family, so the choice must not
// depend on having met the graphics family first. Family 1 can do compute too, but the separate
// family is the one taken for async work.
TEST(DeviceSelection, ComputeOnlyFamilyBeforeGraphicsBecomesTheAsyncFamily) {
    std::vector<VkQueueFamilyProperties> families(2);
    families[0].queueFlags = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    families[0].queueCount = 1;
    families[1].queueFlags = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_SPARSE_BINDING_BIT;
    families[1].queueCount = 1;
    const QueueFamilyChoice choice = ChooseQueueFamilies(families);
    EXPECT_EQ(choice.graphics, 1u);
    EXPECT_EQ(choice.asyncCompute, 0u);
    // Sparse binding is reported for the graphics family; family 0 does not have the flag.
    EXPECT_TRUE(choice.graphicsSparseBinding);
    // With the first family gone, the graphics family moves to index 0. Its own compute bit does
    // not make it the async family, so the result is the "none" value.
    families.erase(families.begin());
    EXPECT_EQ(ChooseQueueFamilies(families).asyncCompute, 0xFFFFFFFFu);
}

TEST(SwapchainChoice, SurfaceFormatPrefersSrgbThenUnorm) {
    constexpr auto srgbSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    constexpr auto otherSpace = VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT;
    EXPECT_FALSE(ChooseSurfaceFormat({}).has_value());
    // An sRGB format in RGBA order does not outrank BGRA8 UNORM.
    auto f = ChooseSurfaceFormat({{VK_FORMAT_B8G8R8A8_UNORM, srgbSpace}, {VK_FORMAT_R8G8B8A8_SRGB, srgbSpace}});
    // Checked before the first dereference, since reading an empty optional is undefined.
    ASSERT_TRUE(f);
    EXPECT_EQ(f->format, VK_FORMAT_B8G8R8A8_UNORM);
    // BGRA8 sRGB wins even with another colour space, and the result carries the colour space of
    // the chosen entry.
    f = ChooseSurfaceFormat({{VK_FORMAT_B8G8R8A8_SRGB, otherSpace}, {VK_FORMAT_B8G8R8A8_UNORM, srgbSpace}});
    EXPECT_EQ(f->format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(f->colorSpace, otherSpace);
    // The preferred format is found in second place, so list order does not decide.
    f = ChooseSurfaceFormat({{VK_FORMAT_R8G8B8A8_UNORM, srgbSpace}, {VK_FORMAT_B8G8R8A8_SRGB, srgbSpace}});
    EXPECT_EQ(f->format, VK_FORMAT_B8G8R8A8_SRGB);
}

TEST(SwapchainChoice, ExtentCountAndTransform) {
    VkSurfaceCapabilitiesKHR caps{};
    // In Vulkan this value means that the swapchain sets the surface size, so the window size is
    // used, clamped to the limits: 10000 x 20 becomes 4096 x 64.
    caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    caps.minImageExtent = {64, 64};
    caps.maxImageExtent = {4096, 4096};
    Extent2D e = ChooseSwapExtent(caps, 10000, 20);
    EXPECT_EQ(e.width, 4096u);
    EXPECT_EQ(e.height, 64u);
    // A window without area stays at 0 and is not clamped up to the minimum of 64, which keeps
    // "nothing to draw" distinct from a small window.
    e = ChooseSwapExtent(caps, 0, 0);
    EXPECT_EQ(e.width, 0u);
    caps.currentExtent = {0, 0};  // a surface of a minimised window
    e = ChooseSwapExtent(caps, 640, 480);
    EXPECT_EQ(e.width, 0u);
    EXPECT_EQ(e.height, 0u);
    caps.currentExtent = {640, 480};  // the window reports no area while the surface lags
    e = ChooseSwapExtent(caps, 0, 0);
    EXPECT_EQ(e.width, 0u);
    // Once the surface reports a real size, that size wins over a differing non-zero window size.
    e = ChooseSwapExtent(caps, 100, 100);
    EXPECT_EQ(e.width, 640u);
    EXPECT_EQ(e.height, 480u);

    caps.minImageCount = 2;
    // In Vulkan a maximum of 0 means no upper limit, so it must not be used as a clamp. The count
    // is one above the minimum, 2 + 1 = 3; in the next case 3 + 1 = 4 is capped at 3.
    caps.maxImageCount = 0;
    EXPECT_EQ(ChooseImageCount(caps), 3u);
    caps.minImageCount = 3;
    caps.maxImageCount = 3;
    EXPECT_EQ(ChooseImageCount(caps), 3u);

    caps.currentTransform = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR;
    caps.supportedTransforms = VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR | VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    // With true the surface's current transform is kept, even a mirrored one as below; with false
    // identity is taken, which this surface supports.
    EXPECT_EQ(ChooseTransform(caps, true), VK_SURFACE_TRANSFORM_ROTATE_90_BIT_KHR);
    EXPECT_EQ(ChooseTransform(caps, false), VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
    caps.currentTransform = VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR;
    caps.supportedTransforms = VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR;
    EXPECT_EQ(ChooseTransform(caps, true), VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR);
    EXPECT_STREQ(SurfaceTransformName(VK_SURFACE_TRANSFORM_HORIZONTAL_MIRROR_BIT_KHR), "other");
}

} // namespace
} // namespace nyra::rhi::vulkan
