/*
 * Brings up a Vulkan 1.3 device with validation and gives tests the pieces for drawing a triangle
 * and checking its pixels. GpuTestDevice::Create runs first; the pipeline, target and descriptor
 * set are then built on its device and must be destroyed before it. A test binds a
 * TrianglePipeline, and a SingleTextureSet if it samples a texture, inside the callback given to
 * OffscreenTarget::Render, which submits the work, waits and returns the bytes. Validation errors
 * and warnings raised along the way collect in the device's message list. The Create functions
 * return false at the first failing Vulkan call, and the destructors release whatever had been
 * made by then.
 */
#include "GpuTestDevice.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace nyra::test {

// Needs no vertex buffer, since the corners come from gl_VertexIndex. Indices 0, 1, 2 give uv
// (0,0), (2,0), (0,2) and positions (-1,-1), (3,-1), (-1,3). That one triangle reaches past the
// screen on two sides, so the visible square is fully covered and uv runs from 0 to 1 across it.
const char* const kFullscreenVertexGlsl = R"(#version 450
layout(location = 0) out vec2 uv;
void main() {
    uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
)";

namespace {

// Value-initialises the struct, so pNext, handles, counts and flags start at zero and callers set
// just the fields that differ. T and the type tag must belong together; the compiler can't check
// that.
template <typename T>
T Info(VkStructureType type) {
    T value{};
    value.sType = type;
    return value;
}

// Picks the first memory type that the resource allows and that has all the requested properties.
// Bit i of `bits` stands for type i: with bits = 0b110, type 0 is skipped and types 1 and 2 are
// tested in that order. Comparing the masked flags with `flags` demands the whole set, so a
// host-visible type that isn't coherent does not match a request for both.
uint32_t MemoryType(VkPhysicalDevice physical, uint32_t bits, VkMemoryPropertyFlags flags) {
    VkPhysicalDeviceMemoryProperties props;
    vkGetPhysicalDeviceMemoryProperties(physical, &props);
    for (uint32_t i = 0; i < props.memoryTypeCount; ++i)
        if ((bits & (1u << i)) && (props.memoryTypes[i].propertyFlags & flags) == flags) return i;
    return 0;
}

// Point the loader at the CPU driver when the environment names no driver that exists.
void UseLavapipe() {
    const char* current = std::getenv("VK_ICD_FILENAMES");
    // A variable that names a missing file is treated like an unset one, while a path that exists
    // is respected, so a developer can run the tests on another driver.
    if (current && std::filesystem::exists(current)) return;
    for (const char* path : {"/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", "/usr/share/vulkan/icd.d/lvp_icd.json"}) {
        if (std::filesystem::exists(path)) {
            // The last argument allows overwriting, which is needed when the variable is set to a
            // path that does not exist.
            setenv("VK_ICD_FILENAMES", path, 1);
            return;
        }
    }
}

} // namespace

// `user` is the GpuTestDevice stored in pUserData, which is how a static callback reaches
// m_Messages. A null text is stored as "?" because building a std::string from a null pointer is
// undefined. Returning VK_FALSE lets the Vulkan call that raised the message carry on.
VKAPI_ATTR VkBool32 VKAPI_CALL GpuTestDevice::OnMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                        VkDebugUtilsMessageTypeFlagsEXT,
                                                        const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
    if (severity & (VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT))
        static_cast<GpuTestDevice*>(user)->m_Messages.push_back(data->pMessage ? data->pMessage : "?");
    return VK_FALSE;
}

// Works in order: instance and messenger, first physical device, graphics queue family, feature
// query, logical device, and last the public capability fields. On failure the handles made so far
// stay in the members for the destructor to release, and the capability fields keep their
// defaults. `error` may be null.
bool GpuTestDevice::Create(bool descriptorIndexing, std::string* error) {
    // Has to come before vkCreateInstance, because the loader reads the variable when it looks for
    // drivers.
    UseLavapipe();
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return false;
    };
    const char* layers[] = {"VK_LAYER_KHRONOS_validation"};
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    auto app = Info<VkApplicationInfo>(VK_STRUCTURE_TYPE_APPLICATION_INFO);
    app.pApplicationName = "NyraEngine GPU tests";
    // Version 1.3 makes dynamic rendering core, so Render can call vkCmdBeginRendering directly,
    // without an extension.
    app.apiVersion = VK_API_VERSION_1_3;
    auto messenger = Info<VkDebugUtilsMessengerCreateInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT);
    messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
    messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
    messenger.pfnUserCallback = &GpuTestDevice::OnMessage;
    messenger.pUserData = this;
    auto info = Info<VkInstanceCreateInfo>(VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO);
    // m_Messenger can't exist until there is an instance. Chaining the same settings here also
    // reports problems raised inside vkCreateInstance and vkDestroyInstance themselves.
    info.pNext = &messenger;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = 1;
    info.ppEnabledLayerNames = layers;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = extensions;
    // A missing validation layer or debug extension makes this call fail, so a test can't run
    // unnoticed without validation.
    if (vkCreateInstance(&info, nullptr, &instance) != VK_SUCCESS) return fail("no Vulkan instance with validation");
    // This is an extension function, so its address must be looked up through the instance.
    auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    if (!createMessenger || createMessenger(instance, &messenger, nullptr, &m_Messenger) != VK_SUCCESS)
        return fail("no debug messenger");

    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance, &count, nullptr);
    if (count == 0) return fail("no physical device");
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance, &count, devices.data());
    // Takes the first device the loader lists, without ranking; the driver choice made at the
    // start decides what is in that list.
    physical = devices[0];

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, families.data());
    // familyCount is one past the last valid index and so serves as the "not found" mark. With
    // three families, a result of 3 means that none supports graphics.
    family = familyCount;
    for (uint32_t i = 0; i < familyCount; ++i)
        if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
            family = i;
            break;
        }
    if (family == familyCount) return fail("no graphics queue");

    // One query fills the whole chain has -> has12 -> has13. Requesting an unsupported feature
    // makes vkCreateDevice fail, so the optional features below are copied from these answers
    // instead of being set to true.
    auto has13 = Info<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    auto has12 = Info<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    has12.pNext = &has13;
    auto has = Info<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    has.pNext = &has12;
    vkGetPhysicalDeviceFeatures2(physical, &has);
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physical, &props);

    auto want13 = Info<VkPhysicalDeviceVulkan13Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES);
    // Requested without looking at the query, since the pipeline and Render can't work without it.
    want13.dynamicRendering = VK_TRUE;
    auto want12 = Info<VkPhysicalDeviceVulkan12Features>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES);
    want12.pNext = &want13;
    // When the caller declines descriptor indexing, these fields stay VK_FALSE even on a driver
    // that supports them, which lets a test exercise the path without bindless support.
    if (descriptorIndexing) {
        want12.descriptorIndexing = has12.descriptorIndexing;
        want12.runtimeDescriptorArray = has12.runtimeDescriptorArray;
        want12.descriptorBindingPartiallyBound = has12.descriptorBindingPartiallyBound;
        want12.descriptorBindingSampledImageUpdateAfterBind = has12.descriptorBindingSampledImageUpdateAfterBind;
        want12.shaderSampledImageArrayNonUniformIndexing = has12.shaderSampledImageArrayNonUniformIndexing;
    }
    auto want = Info<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2);
    want.pNext = &want12;
    want.features.samplerAnisotropy = has.features.samplerAnisotropy;
    want.features.textureCompressionBC = has.features.textureCompressionBC;

    const float priority = 1.0f;
    auto queueInfo = Info<VkDeviceQueueCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO);
    queueInfo.queueFamilyIndex = family;
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    auto deviceInfo = Info<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    // The features travel through pNext as VkPhysicalDeviceFeatures2. Vulkan then requires
    // pEnabledFeatures to be null, as Info leaves it.
    deviceInfo.pNext = &want;
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    if (vkCreateDevice(physical, &deviceInfo, nullptr, &device) != VK_SUCCESS) return fail("vkCreateDevice failed");
    vkGetDeviceQueue(device, family, 0, &queue);

    // Reports what was enabled (want12), not what the driver could do (has12). Code that trusts
    // these flags would otherwise use features the device was created without.
    bindless.descriptorIndexing = want12.descriptorIndexing;
    bindless.runtimeDescriptorArray = want12.runtimeDescriptorArray;
    bindless.descriptorBindingPartiallyBound = want12.descriptorBindingPartiallyBound;
    bindless.descriptorBindingSampledImageUpdateAfterBind = want12.descriptorBindingSampledImageUpdateAfterBind;
    bindless.maxPerStageSampledImages = props.limits.maxPerStageDescriptorSampledImages;
    bc = want.features.textureCompressionBC;
    samplerAnisotropy = want.features.samplerAnisotropy;
    // Without the feature, 1.0 means no anisotropic filtering, whatever limit the driver states.
    maxAnisotropy = samplerAnisotropy ? props.limits.maxSamplerAnisotropy : 1.0f;
    return true;
}

// Needs a successful Create, since it queries `physical` again for the image size limit. The
// handles it passes on stay owned by this object, so the context is of use only while the object
// lives. The values are given by position and must follow the field order of TextureDeviceContext.
rhi::vulkan::TextureDeviceContext GpuTestDevice::TextureContext() const {
    VkPhysicalDeviceProperties props;
    vkGetPhysicalDeviceProperties(physical, &props);
    return {device, physical, queue, family, samplerAnisotropy, maxAnisotropy, props.limits.maxImageDimension2D};
}

// Tears down in reverse order of creation, because the device and messenger must be gone before
// their instance. Objects made on the device must already be destroyed; GpuFixture gets this by
// declaring `target` after `gpu`, as members are destroyed in reverse order. m_Messages outlives
// this body, so late messages still have a place to go.
GpuTestDevice::~GpuTestDevice() {
    if (device) {
        vkDeviceWaitIdle(device);
        vkDestroyDevice(device, nullptr);
    }
    if (m_Messenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(instance, m_Messenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
}

// Clearing the handles makes a second call do nothing, which matters because both Create and the
// destructor call this. It does not wait for the GPU, so no pending work may use the pipeline;
// Render has already waited by the time it returns.
void TrianglePipeline::Destroy() {
    if (pipeline) vkDestroyPipeline(device, pipeline, nullptr);
    if (layout) vkDestroyPipelineLayout(device, layout, nullptr);
    pipeline = VK_NULL_HANDLE;
    layout = VK_NULL_HANDLE;
}

// Can be called again to swap shaders. The new layout and pipeline are built in locals, so a
// failure leaves the old pair usable. `device` is replaced at the start and then used to destroy
// the old pair, so pass the same device on each call.
bool TrianglePipeline::Create(VkDevice dev, const std::vector<uint8_t>& vertexSpirv,
                              const std::vector<uint8_t>& fragmentSpirv,
                              const std::vector<VkDescriptorSetLayout>& setLayouts) {
    device = dev;
    VkShaderModule modules[2] = {};
    const std::vector<uint8_t>* code[2] = {&vertexSpirv, &fragmentSpirv};
    for (int i = 0; i < 2; ++i) {
        auto info = Info<VkShaderModuleCreateInfo>(VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO);
        // codeSize counts bytes although pCode points to 32-bit words, so the SPIR-V length must
        // be a multiple of 4.
        info.codeSize = code[i]->size();
        info.pCode = reinterpret_cast<const uint32_t*>(code[i]->data());
        // Empty code is refused here because Vulkan does not allow a codeSize of 0. If the
        // fragment module fails, modules[0] holds the finished vertex module and is released; if
        // the vertex module fails, there is nothing to release.
        if (code[i]->empty() || vkCreateShaderModule(device, &info, nullptr, &modules[i]) != VK_SUCCESS) {
            if (modules[0]) vkDestroyShaderModule(device, modules[0], nullptr);
            return false;
        }
    }
    // Covers bytes 0 to 15, enough for one vec4. A draw callback that pushes constants must name
    // the fragment stage and stay within this range.
    VkPushConstantRange push{VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16};
    auto layoutInfo = Info<VkPipelineLayoutCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO);
    layoutInfo.setLayoutCount = uint32_t(setLayouts.size());
    layoutInfo.pSetLayouts = setLayouts.data();
    layoutInfo.pushConstantRangeCount = 1;
    layoutInfo.pPushConstantRanges = &push;
    VkPipelineLayout newLayout = VK_NULL_HANDLE;
    // The result is kept in `ok` rather than returned at once, so both shader modules are released
    // in one place below.
    bool ok = vkCreatePipelineLayout(device, &layoutInfo, nullptr, &newLayout) == VK_SUCCESS;

    VkPipelineShaderStageCreateInfo stages[2] = {};
    for (int i = 0; i < 2; ++i) {
        stages[i].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stages[i].stage = i == 0 ? VK_SHADER_STAGE_VERTEX_BIT : VK_SHADER_STAGE_FRAGMENT_BIT;
        stages[i].module = modules[i];
        stages[i].pName = "main";
    }
    // Left empty because the vertex shader makes its own positions; a draw needs three vertices
    // and no bound buffer.
    auto vertexInput = Info<VkPipelineVertexInputStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO);
    auto assembly = Info<VkPipelineInputAssemblyStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO);
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    auto viewport = Info<VkPipelineViewportStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO);
    // The counts are fixed here but the rectangles are dynamic state, so the same pipeline fits
    // any target size. Render sets both before it calls the draw callback.
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    auto raster = Info<VkPipelineRasterizationStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO);
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, the winding of the triangle can't make it vanish.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.lineWidth = 1.0f;
    auto multisample = Info<VkPipelineMultisampleStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO);
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineColorBlendAttachmentState attachment{};
    // Enables writes to all four channels; a mask of zero would leave the target at its clear
    // colour. Blending stays off, so the shader's output replaces the pixel.
    attachment.colorWriteMask = 0xF;
    auto blend = Info<VkPipelineColorBlendStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO);
    blend.attachmentCount = 1;
    blend.pAttachments = &attachment;
    const VkDynamicState dynamics[] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR};
    auto dynamic = Info<VkPipelineDynamicStateCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO);
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamics;
    // Must equal the image format in OffscreenTarget::Create, since dynamic rendering requires
    // pipeline and attachment formats to match.
    const VkFormat colorFormat = VK_FORMAT_R8G8B8A8_UNORM;
    auto rendering = Info<VkPipelineRenderingCreateInfo>(VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO);
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &colorFormat;
    auto info = Info<VkGraphicsPipelineCreateInfo>(VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO);
    // Stands in for a render pass: with renderPass null, the attachment formats come from this
    // struct.
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.pDynamicState = &dynamic;
    info.layout = newLayout;
    VkPipeline newPipeline = VK_NULL_HANDLE;
    ok = ok && vkCreateGraphicsPipelines(device, VK_NULL_HANDLE, 1, &info, nullptr, &newPipeline) == VK_SUCCESS;
    // Modules are needed only while the pipeline is being created, so they go whether or not that
    // worked.
    vkDestroyShaderModule(device, modules[0], nullptr);
    vkDestroyShaderModule(device, modules[1], nullptr);
    if (!ok) {
        if (newLayout) vkDestroyPipelineLayout(device, newLayout, nullptr);
        return false;
    }
    // Only a complete new pipeline replaces the old one.
    Destroy();
    layout = newLayout;
    pipeline = newPipeline;
    return true;
}

// Makes the image to draw into, a buffer the CPU can read, and the objects to record and wait
// with. m_Gpu is set first so that the destructor can clean up after a partial failure. Only the
// pointer is kept, so `gpu` must outlive this target.
bool OffscreenTarget::Create(GpuTestDevice& gpu, uint32_t width, uint32_t height) {
    m_Gpu = &gpu;
    m_Width = width;
    m_Height = height;
    const VkDevice device = gpu.device;
    auto image = Info<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    image.imageType = VK_IMAGE_TYPE_2D;
    image.format = VK_FORMAT_R8G8B8A8_UNORM;
    image.extent = {width, height, 1};
    image.mipLevels = 1;
    image.arrayLayers = 1;
    image.samples = VK_SAMPLE_COUNT_1_BIT;
    image.tiling = VK_IMAGE_TILING_OPTIMAL;
    // The image is drawn to and then copied from, and Vulkan requires both uses to be declared up
    // front.
    image.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (vkCreateImage(device, &image, nullptr, &m_Image) != VK_SUCCESS) return false;
    VkMemoryRequirements req;
    vkGetImageMemoryRequirements(device, m_Image, &req);
    auto alloc = Info<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = MemoryType(gpu.physical, req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (vkAllocateMemory(device, &alloc, nullptr, &m_ImageMemory) != VK_SUCCESS) return false;
    vkBindImageMemory(device, m_Image, m_ImageMemory, 0);
    auto view = Info<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    view.image = m_Image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view.format = image.format;
    view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    if (vkCreateImageView(device, &view, nullptr, &m_View) != VK_SUCCESS) return false;

    auto buffer = Info<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Four bytes per RGBA8 pixel: a 4 x 4 target needs 64. The cast comes first so that the
    // product is computed in 64 bits.
    buffer.size = uint64_t(width) * height * 4;
    buffer.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    if (vkCreateBuffer(device, &buffer, nullptr, &m_Buffer) != VK_SUCCESS) return false;
    vkGetBufferMemoryRequirements(device, m_Buffer, &req);
    alloc.allocationSize = req.size;
    // The optimally tiled image can't be read as plain rows, so the CPU reads this buffer instead.
    // Coherent memory spares Render a vkInvalidateMappedMemoryRanges call before reading.
    alloc.memoryTypeIndex = MemoryType(gpu.physical, req.memoryTypeBits,
                                       VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (vkAllocateMemory(device, &alloc, nullptr, &m_BufferMemory) != VK_SUCCESS) return false;
    vkBindBufferMemory(device, m_Buffer, m_BufferMemory, 0);

    auto pool = Info<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Without this flag, Render could not reset its single command buffer for reuse.
    pool.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool.queueFamilyIndex = gpu.family;
    if (vkCreateCommandPool(device, &pool, nullptr, &m_Pool) != VK_SUCCESS) return false;
    auto cmd = Info<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    cmd.commandPool = m_Pool;
    cmd.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    cmd.commandBufferCount = 1;
    if (vkAllocateCommandBuffers(device, &cmd, &m_Cmd) != VK_SUCCESS) return false;
    auto fence = Info<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    return vkCreateFence(device, &fence, nullptr, &m_Fence) == VK_SUCCESS;
}

// Records, submits and waits in one call, so nothing is pending when it returns. `draw` runs
// inside an active rendering: it should bind a pipeline and draw, not begin another rendering.
// Rows come back without padding, with pixel (x, y) at (y * width + x) * 4. In a 4 x 4 target,
// pixel (2, 2) starts at byte 40, which is where GpuFixture::Centre reads.
std::vector<uint8_t> OffscreenTarget::Render(const std::function<void(VkCommandBuffer)>& draw) {
    const VkDevice device = m_Gpu->device;
    vkResetCommandBuffer(m_Cmd, 0);
    auto begin = Info<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(m_Cmd, &begin);

    auto barrier = Info<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = m_Image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // UNDEFINED discards the old contents, which is fine as the image is cleared next. It also
    // makes repeated calls work, although the previous one left the image in the transfer layout.
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    barrier.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    vkCmdPipelineBarrier(m_Cmd, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);

    auto color = Info<VkRenderingAttachmentInfo>(VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO);
    color.imageView = m_View;
    color.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // clearValue stays zero from Info, so a pixel the draw misses reads back as 0, 0, 0, 0, alpha
    // included.
    color.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    color.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    auto rendering = Info<VkRenderingInfo>(VK_STRUCTURE_TYPE_RENDERING_INFO);
    rendering.renderArea = {{0, 0}, {m_Width, m_Height}};
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &color;
    vkCmdBeginRendering(m_Cmd, &rendering);
    const VkViewport viewport{0, 0, float(m_Width), float(m_Height), 0, 1};
    const VkRect2D scissor{{0, 0}, {m_Width, m_Height}};
    vkCmdSetViewport(m_Cmd, 0, 1, &viewport);
    vkCmdSetScissor(m_Cmd, 0, 1, &scissor);
    draw(m_Cmd);
    vkCmdEndRendering(m_Cmd);

    // Reuses the barrier to make the copy wait for the colour writes. Dynamic rendering does not
    // change layouts by itself, so the move to the transfer layout must be explicit.
    barrier.oldLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    barrier.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    vkCmdPipelineBarrier(m_Cmd, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    // A bufferRowLength and bufferImageHeight of zero mean tightly packed rows, which the size of
    // `pixels` relies on.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {m_Width, m_Height, 1};
    vkCmdCopyImageToBuffer(m_Cmd, m_Image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_Buffer, 1, &region);
    vkEndCommandBuffer(m_Cmd);

    auto submit = Info<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &m_Cmd;
    // The fence is still signalled from the previous call; without the reset the wait would return
    // at once.
    vkResetFences(device, 1, &m_Fence);
    vkQueueSubmit(m_Gpu->queue, 1, &submit, m_Fence);
    // The buffer contents are not complete, and m_Cmd may not be reset, until this fence signals.
    vkWaitForFences(device, 1, &m_Fence, VK_TRUE, UINT64_MAX);

    std::vector<uint8_t> pixels(size_t(m_Width) * m_Height * 4);
    void* mapped = nullptr;
    vkMapMemory(device, m_BufferMemory, 0, pixels.size(), 0, &mapped);
    std::memcpy(pixels.data(), mapped, pixels.size());
    vkUnmapMemory(device, m_BufferMemory);
    return pixels;
}

// A null m_Gpu means Create never ran. Otherwise the device must still be alive here. Destroying
// the pool also frees m_Cmd, and the view goes before its image, the image before its memory.
OffscreenTarget::~OffscreenTarget() {
    if (!m_Gpu) return;
    const VkDevice device = m_Gpu->device;
    vkDeviceWaitIdle(device);
    if (m_Fence) vkDestroyFence(device, m_Fence, nullptr);
    if (m_Pool) vkDestroyCommandPool(device, m_Pool, nullptr);
    if (m_Buffer) vkDestroyBuffer(device, m_Buffer, nullptr);
    if (m_BufferMemory) vkFreeMemory(device, m_BufferMemory, nullptr);
    if (m_View) vkDestroyImageView(device, m_View, nullptr);
    if (m_Image) vkDestroyImage(device, m_Image, nullptr);
    if (m_ImageMemory) vkFreeMemory(device, m_ImageMemory, nullptr);
}

// Builds the layout, a pool with room for exactly one set, and the set itself. The layout is also
// what TrianglePipeline::Create needs in setLayouts for a shader that samples this texture.
bool SingleTextureSet::Create(VkDevice dev) {
    device = dev;
    VkDescriptorSetLayoutBinding binding{0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, VK_SHADER_STAGE_FRAGMENT_BIT,
                                         nullptr};
    auto layoutInfo = Info<VkDescriptorSetLayoutCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO);
    layoutInfo.bindingCount = 1;
    layoutInfo.pBindings = &binding;
    if (vkCreateDescriptorSetLayout(device, &layoutInfo, nullptr, &layout) != VK_SUCCESS) return false;
    VkDescriptorPoolSize size{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1};
    auto poolInfo = Info<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    poolInfo.maxSets = 1;
    poolInfo.poolSizeCount = 1;
    poolInfo.pPoolSizes = &size;
    if (vkCreateDescriptorPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS) return false;
    auto alloc = Info<VkDescriptorSetAllocateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO);
    alloc.descriptorPool = pool;
    alloc.descriptorSetCount = 1;
    alloc.pSetLayouts = &layout;
    return vkAllocateDescriptorSets(device, &alloc, &set) == VK_SUCCESS;
}

// Needs a successful Create. Call it while no submitted work uses the set, because the binding was
// not made with update-after-bind. dstBinding stays 0 from Info, matching the layout. The image
// must be in the shader-read-only layout when the draw samples it.
void SingleTextureSet::Write(VkImageView view, VkSampler sampler) {
    VkDescriptorImageInfo image{sampler, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    auto write = Info<VkWriteDescriptorSet>(VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET);
    write.dstSet = set;
    write.descriptorCount = 1;
    write.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    write.pImageInfo = &image;
    vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
}

// The set has no call of its own because destroying the pool frees it.
SingleTextureSet::~SingleTextureSet() {
    if (pool) vkDestroyDescriptorPool(device, pool, nullptr);
    if (layout) vkDestroyDescriptorSetLayout(device, layout, nullptr);
}

} // namespace nyra::test
