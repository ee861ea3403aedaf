/*
 * Brings up the Vulkan device and runs submissions on its graphics queue. Creation goes through
 * instance, GPU choice, logical device and semaphores, in that order. The logical-device step also
 * settles the capability flags, which decide both what is enabled and which stage, access and
 * descriptor bits the masking helpers let through. A successful submission takes the next value of
 * one timeline semaphore, so asking whether work has finished is a comparison of numbers. Teardown
 * waits for the GPU, releases pending staged writes and then destroys the device before the
 * instance.
 */
#include "rhi/private/vulkan/VulkanDevice.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "core/CommandLine.h"
#include "core/Log.h"
#include "rhi/private/vulkan/TrackedMemory.h"
#include "rhi/private/vulkan/VulkanCommandBuffer.h"
#include "rhi/private/vulkan/VulkanDeviceSelection.h"
#include "rhi/private/vulkan/VulkanFence.h"

namespace nyra::rhi::vulkan {

namespace {
constexpr const char* kValidationLayer = "VK_LAYER_KHRONOS_validation";

// Appends Vulkan structs to a pNext chain in order.
class Chain {
public:
    // Every Vulkan struct that can be chained begins with sType and pNext, so the cast to
    // VkBaseOutStructure reaches the pNext field whatever the real type is. The tail starts at the
    // head's own pNext, which the first Add overwrites.
    explicit Chain(void* head) : m_Tail(&static_cast<VkBaseOutStructure*>(head)->pNext) {}
    void Add(void* next) {
        auto* s = static_cast<VkBaseOutStructure*>(next);
        // Clearing the link first keeps the chain null-terminated after each Add, even when the
        // struct was linked somewhere else before.
        s->pNext = nullptr;
        *m_Tail = s;
        m_Tail = &s->pNext;
    }

private:
    // Address of the pNext field that receives the next struct. The links live in the structs
    // themselves, so a Chain may go out of scope before the Vulkan call, but the structs may not.
    VkBaseOutStructure** m_Tail;
};

// A failed enumeration gives the same answer as a missing layer, so the caller simply goes on
// without validation.
bool HasLayer(const char* name) {
    uint32_t count = 0;
    if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS) return false;
    std::vector<VkLayerProperties> layers(count);
    if (vkEnumerateInstanceLayerProperties(&count, layers.data()) != VK_SUCCESS) return false;
    for (const auto& l : layers) {
        if (std::strcmp(l.layerName, name) == 0) return true;
    }
    return false;
}

// A null layer asks for the extensions of the Vulkan implementation itself; a layer name asks for
// those the layer provides. A failed query yields an empty set, which callers can't tell from
// nothing being offered.
std::unordered_set<std::string> InstanceExtensions(const char* layer) {
    std::unordered_set<std::string> names;
    uint32_t count = 0;
    if (vkEnumerateInstanceExtensionProperties(layer, &count, nullptr) != VK_SUCCESS) return names;
    std::vector<VkExtensionProperties> props(count);
    if (vkEnumerateInstanceExtensionProperties(layer, &count, props.data()) != VK_SUCCESS) return names;
    for (const auto& p : props) names.insert(p.extensionName);
    return names;
}

const char* Bool(bool b) { return b ? "true" : "false"; }

// Takes the function type from the destination pointer, so the cast always matches it. When the
// driver lacks the entry point, the destination is left null and the result is false.
template <typename T>
bool Load(VkDevice device, const char* name, T& out) {
    out = reinterpret_cast<T>(vkGetDeviceProcAddr(device, name));
    return out != nullptr;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Creation

std::unique_ptr<VulkanDevice> CreateVulkanDevice(const DeviceOptions& options) {
    auto device = std::make_unique<VulkanDevice>();
    // The order matters, since each step needs handles that an earlier one stored, and || stops at
    // the first failure so no later step runs on a null handle.
    if (!device->CreateInstance(options) || !device->PickPhysicalDevice() || !device->CreateLogicalDevice(options) ||
        !device->CreateSyncObjects()) {
        return nullptr;  // the destructor tears down whatever was built
    }
    LogRendering.Info("Vulkan device initialized successfully");
    return device;
}

// Builds the extension list and the layer setup, creates the instance and then the debug
// messenger. A missing extension that the caller asked for is fatal, whereas missing validation
// parts only reduce what is checked or counted.
bool VulkanDevice::CreateInstance(const DeviceOptions& options) {
    enableValidation = options.enableValidation || core::CommandLine::Get().HasFlag("vulkan-validation");
    if (enableValidation && !HasLayer(kValidationLayer)) {
        LogRendering.Warn("Vulkan validation requested but {} is not installed; running without it", kValidationLayer);
        enableValidation = false;
    }

    const std::unordered_set<std::string> offered = InstanceExtensions(nullptr);
    std::vector<const char*> extensions;
    for (const std::string& name : options.instanceExtensions) {
        if (!offered.count(name)) {
            LogRendering.Error("Vulkan instance extension {} is not available", name);
            return false;
        }
        // Only the pointer is stored, so the strings in options have to stay unchanged until
        // vkCreateInstance returns.
        extensions.push_back(name.c_str());
    }
    bool debugUtils = false;
    if (enableValidation) {
        // The debug-utils extension may come from the implementation or only from the validation
        // layer. Both lists are searched, because the extension can be enabled in either case once
        // the layer is on.
        const bool inLayer = InstanceExtensions(kValidationLayer).count(VK_EXT_DEBUG_UTILS_EXTENSION_NAME) != 0;
        if (offered.count(VK_EXT_DEBUG_UTILS_EXTENSION_NAME) || inLayer) {
            debugUtils = true;
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        } else {
            LogRendering.Warn("VK_EXT_debug_utils is not available; validation messages are not counted");
        }
    }

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "NyraEngine";
    app.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    app.pEngineName = "Nyraware";
    app.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // NOTE: 1.3 also keeps the validation layer (which predates 1.4) within what it knows.
    app.apiVersion = VK_API_VERSION_1_3;

    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{};
    messengerInfo.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = VulkanValidationCallback;
    // The messenger keeps this address for the life of the instance, so the device object must not
    // move in memory while the instance exists.
    messengerInfo.pUserData = &validation;

    // Synchronisation validation also checks the barriers (missing ones are hazards it reports).
    const VkValidationFeatureEnableEXT syncValidation = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT features{};
    features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = &syncValidation;
    // This extension is looked up only in the layer's own list, since the layer is what implements
    // it. Without it validation still runs, just without the synchronisation checks.
    const bool validationFeatures =
        enableValidation && InstanceExtensions(kValidationLayer).count(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME) != 0;
    if (validationFeatures) extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);

    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    if (enableValidation) {
        info.enabledLayerCount = 1;
        info.ppEnabledLayerNames = &kValidationLayer;
        // With both options present the chain reads info, messengerInfo, features. The two structs
        // are declared at function scope because the driver reads them during vkCreateInstance.
        Chain chain(&info);
        // The messenger in the chain also catches messages of instance creation and destruction.
        if (debugUtils) chain.Add(&messengerInfo);
        if (validationFeatures) chain.Add(&features);
    }
    const VkResult result = vkCreateInstance(&info, nullptr, &instance);
    if (result != VK_SUCCESS) {
        instance = VK_NULL_HANDLE;
        LogRendering.Error("Failed to create Vulkan instance ({})", static_cast<int>(result));
        return false;
    }
    // CreateLogicalDevice searches this list for the surface extension to decide whether a
    // swapchain is possible.
    for (const char* e : extensions) enabledInstanceExtensions.emplace_back(e);
    debugUtilsEnabled = debugUtils;

    if (debugUtils) {
        messengerInfo.pNext = nullptr;  // it was linked into the instance chain
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        // A missing entry point or a failed call isn't fatal: the instance stays usable and
        // debugMessenger stays null, so the destructor skips it.
        if (create && !NYRA_VK_CHECK(create(instance, &messengerInfo, nullptr, &debugMessenger))) {
            debugMessenger = VK_NULL_HANDLE;
        }
    }
    return true;
}

// Collects name, type, API version and graphics support for each GPU, then leaves the decision to
// ChoosePhysicalDevice. A negative index from there means that no candidate was acceptable.
bool VulkanDevice::PickPhysicalDevice() {
    uint32_t count = 0;
    if (vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS || count == 0) {
        LogRendering.Error("No Vulkan-capable GPUs found");
        return false;
    }
    std::vector<VkPhysicalDevice> devices(count);
    // Vulkan errors are negative, while VK_INCOMPLETE is positive. If a GPU appears between the
    // two calls, the second one returns VK_INCOMPLETE and the devices it did write are still used.
    if (vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0) {
        LogRendering.Error("No Vulkan-capable GPUs found");
        return false;
    }
    // The second call stores how many handles it really wrote. If the count fell from 3 to 2, this
    // drops the third, null entry before its properties are queried.
    devices.resize(count);
    std::vector<PhysicalDeviceCandidate> candidates;
    for (VkPhysicalDevice pd : devices) {
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(pd, &props);
        uint32_t familyCount = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(pd, &familyCount, families.data());
        // One candidate is added per device in the same order, so the chosen index is valid in
        // both vectors. A GPU without a graphics family is still listed, with its last field
        // false.
        candidates.push_back({props.deviceName, props.deviceType, props.apiVersion,
                              ChooseQueueFamilies(families).graphics != 0xFFFFFFFFu});
    }
    const int chosen = ChoosePhysicalDevice(candidates);
    if (chosen < 0) {
        LogRendering.Error("No suitable GPU found (need Vulkan 1.3)");
        return false;
    }
    physicalDevice = devices[static_cast<size_t>(chosen)];
    LogRendering.Info("Selected GPU: {}", candidates[static_cast<size_t>(chosen)].name);
    return true;
}

// Works in stages: choose queue families, query what the GPU supports, reduce that to the member
// flags, build the enable chain and extension list from those flags, create the device, then load
// extension functions. The flags can still drop after creation if a function is missing, so they
// are final only once this returns true.
bool VulkanDevice::CreateLogicalDevice(const DeviceOptions& options) {
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    const QueueFamilyChoice queues = ChooseQueueFamilies(families);
    if (queues.graphics == 0xFFFFFFFFu) {
        LogRendering.Error("No graphics queue family found");
        return false;
    }
    graphicsQueueFamily = queues.graphics;
    asyncComputeQueueFamily = queues.asyncCompute;

    // One priority value serves both queue entries by address, so it has to outlive
    // vkCreateDevice.
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queueInfos[2] = {};
    queueInfos[0].sType = queueInfos[1].sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    uint32_t queueInfoCount = 1;
    queueInfos[0].queueFamilyIndex = graphicsQueueFamily;
    queueInfos[0].queueCount = 1;
    queueInfos[0].pQueuePriorities = &priority;
    // The second entry is used only when an async family was found. Its index must differ from the
    // graphics family, because Vulkan wants one entry per family in this list.
    if (asyncComputeQueueFamily != 0xFFFFFFFFu) {
        queueInfos[1].queueFamilyIndex = asyncComputeQueueFamily;
        queueInfos[1].queueCount = 1;
        queueInfos[1].pQueuePriorities = &priority;
        queueInfoCount = 2;
    }

    // The device's extension list decides which feature structs may be chained at all.
    std::unordered_set<std::string> offered;
    {
        uint32_t count = 0;
        vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, nullptr);
        std::vector<VkExtensionProperties> props(count);
        vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &count, props.data());
        for (const auto& p : props) offered.insert(p.extensionName);
    }
    const bool hasMeshExt = offered.count(VK_EXT_MESH_SHADER_EXTENSION_NAME) != 0;
    const bool hasAccelExt = offered.count(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) != 0;
    const bool hasRtExt = offered.count(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) != 0;
    const bool hasDeferredExt = offered.count(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME) != 0;
    const bool hasFsrExt = offered.count(VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME) != 0;
    // The swapchain device extension depends on the surface instance extension, so a device
    // created without the latter runs without a swapchain.
    const bool hasSurface = std::find(enabledInstanceExtensions.begin(), enabledInstanceExtensions.end(),
                                      VK_KHR_SURFACE_EXTENSION_NAME) != enabledInstanceExtensions.end();

    // All these structs start zeroed. One that isn't chained because its extension is absent
    // therefore reads as unsupported in the checks below.
    VkPhysicalDeviceFeatures2 supported{};
    supported.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    VkPhysicalDeviceVulkan12Features s12{};
    s12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceVulkan13Features s13{};
    s13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR sRt{};
    sRt.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR sAccel{};
    sAccel.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceMeshShaderFeaturesEXT sMesh{};
    sMesh.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT;
    VkPhysicalDeviceFragmentShadingRateFeaturesKHR sFsr{};
    sFsr.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR;
    {
        Chain chain(&supported);
        chain.Add(&s12);
        chain.Add(&s13);
        if (hasRtExt) chain.Add(&sRt);
        if (hasAccelExt) chain.Add(&sAccel);
        if (hasMeshExt) chain.Add(&sMesh);
        if (hasFsrExt) chain.Add(&sFsr);
    }
    vkGetPhysicalDeviceFeatures2(physicalDevice, &supported);
    const VkPhysicalDeviceFeatures& core = supported.features;

    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(physicalDevice, &props);
    maxPerStageSampledImages = props.limits.maxPerStageDescriptorSampledImages;
    // Caps the bindless table at 4096 slots: a limit of 1000000 gives 4096, and a limit of 128
    // gives 128.
    bindlessSlots = std::min<uint32_t>(maxPerStageSampledImages, 4096);
    maxPushConstantsSize = props.limits.maxPushConstantsSize;
    drawIndirectCount = s12.drawIndirectCount;
    fillModeNonSolid = core.fillModeNonSolid;
    samplerAnisotropy = core.samplerAnisotropy;
    // An anisotropy of 1.0 means no anisotropic filtering, so code that clamps to this value needs
    // no separate test for the feature.
    maxSamplerAnisotropy = samplerAnisotropy ? props.limits.maxSamplerAnisotropy : 1.0f;
    multiDrawIndirect = core.multiDrawIndirect;
    textureCompressionBC = core.textureCompressionBC;
    textureCompressionASTC = core.textureCompressionASTC_LDR;
    textureCompressionETC2 = core.textureCompressionETC2;
    // Missing ASTC or ETC2 alone doesn't trigger this line; the two are printed only for context
    // when one of the other four is absent.
    if (!fillModeNonSolid || !samplerAnisotropy || !multiDrawIndirect || !textureCompressionBC) {
        LogRendering.Info(
            "Device caps: fillModeNonSolid={} samplerAnisotropy={} multiDrawIndirect={} BC={} ASTC={} ETC2={} "
            "(missing ones use the fallback paths)",
            Bool(fillModeNonSolid), Bool(samplerAnisotropy), Bool(multiDrawIndirect), Bool(textureCompressionBC),
            Bool(textureCompressionASTC), Bool(textureCompressionETC2));
    }

    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtProps{};
    rtProps.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
    VkPhysicalDeviceFragmentShadingRatePropertiesKHR fsrProps{};
    fsrProps.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_PROPERTIES_KHR;
    // The property structs belong to extensions, so each is chained only when its extension is
    // offered. Otherwise their fields keep the zeros from initialisation.
    if (hasRtExt || hasFsrExt) {
        VkPhysicalDeviceProperties2 props2{};
        props2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        Chain chain(&props2);
        if (hasRtExt) chain.Add(&rtProps);
        if (hasFsrExt) chain.Add(&fsrProps);
        vkGetPhysicalDeviceProperties2(physicalDevice, &props2);
    }

    descriptorIndexing = s12.descriptorIndexing;
    descriptorBindingPartiallyBound = s12.descriptorBindingPartiallyBound;
    descriptorBindingSampledImageUpdateAfterBind = s12.descriptorBindingSampledImageUpdateAfterBind;
    descriptorBindingStorageBufferUpdateAfterBind = s12.descriptorBindingStorageBufferUpdateAfterBind;
    runtimeDescriptorArray = s12.runtimeDescriptorArray;
    shaderSampledImageArrayNonUniformIndexing = s12.shaderSampledImageArrayNonUniformIndexing;
    shaderStorageBufferArrayNonUniformIndexing = s12.shaderStorageBufferArrayNonUniformIndexing;
    bufferDeviceAddress = s12.bufferDeviceAddress;
    meshShader = hasMeshExt && sMesh.meshShader;
    taskShader = hasMeshExt && sMesh.taskShader;
    // The acceleration-structure extension depends on deferred host operations and buffer device
    // addresses, so one missing piece turns the whole feature off. This code also ties it to the
    // ray-tracing pipeline extension being offered.
    accelerationStructure = hasAccelExt && hasRtExt && hasDeferredExt && bufferDeviceAddress && sAccel.accelerationStructure;
    // Ray tracing therefore implies acceleration structures, and the later steps rely on that:
    // wherever accelerationStructure is cleared, rayTracing is cleared with it.
    rayTracing = accelerationStructure && sRt.rayTracingPipeline;
    if (rayTracing) {
        rtShaderGroupHandleSize = rtProps.shaderGroupHandleSize;
        rtShaderGroupBaseAlignment = rtProps.shaderGroupBaseAlignment;
        rtShaderGroupHandleAlignment = rtProps.shaderGroupHandleAlignment;
        rtMaxRayRecursionDepth = rtProps.maxRayRecursionDepth;
    }
    // The device features alone aren't enough, because sparse binds have to be submitted to a
    // queue whose family supports them. The graphics family must therefore offer sparse binding
    // too.
    sparseResidency = core.sparseBinding && core.sparseResidencyImage2D && queues.graphicsSparseBinding;

    // The clamps come after detection and before the enable chain is built, so a capability
    // switched off here is neither enabled on the device nor visible to the rest of the backend.
    if (options.appleCaps || core::CommandLine::Get().HasFlag("apple-caps")) {
        LogRendering.Info("--apple-caps: clamping device caps to the MoltenVK set");
        meshShader = taskShader = rayTracing = accelerationStructure = false;
        // Buffer device addresses can be cleared here only because acceleration structures, which
        // depend on them, were cleared on the line above.
        drawIndirectCount = sparseResidency = bufferDeviceAddress = false;
    }

    if (options.noRayTracing) rayTracing = accelerationStructure = false;
    // Clears the whole descriptor-indexing group together, so no update-after-bind or non-uniform
    // indexing flag survives without the main one.
    if (options.noDescriptorIndexing) {
        descriptorIndexing = descriptorBindingPartiallyBound = false;
        descriptorBindingSampledImageUpdateAfterBind = descriptorBindingStorageBufferUpdateAfterBind = false;
        runtimeDescriptorArray = shaderSampledImageArrayNonUniformIndexing = shaderStorageBufferArrayNonUniformIndexing = false;
    }

    fragmentShadingRate = hasFsrExt && sFsr.attachmentFragmentShadingRate;
    if (hasFsrExt) {
        shadingRateTexelWidth = fsrProps.maxFragmentShadingRateAttachmentTexelSize.width;
        shadingRateTexelHeight = fsrProps.maxFragmentShadingRateAttachmentTexelSize.height;
    }
    // A zero texel size gives no usable size for a shading-rate attachment, so the feature counts
    // as unsupported even if its feature bit is set.
    if (shadingRateTexelWidth == 0 || shadingRateTexelHeight == 0) fragmentShadingRate = false;

    // These three have no fallback: submission tracking uses the timeline semaphore, and all three
    // are switched on unconditionally below. Requesting an unsupported feature would make
    // vkCreateDevice fail, so the check comes first with a clear message.
    if (!s12.timelineSemaphore || !s13.dynamicRendering || !s13.synchronization2) {
        LogRendering.Error("Device lacks timeline semaphores, dynamic rendering or synchronization2");
        return false;
    }

    // Enabled chain: only what the flags say, each struct only when its extension is enabled.
    VkPhysicalDeviceFeatures2 enabled{};
    enabled.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    VkPhysicalDeviceVulkan12Features e12{};
    e12.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES;
    VkPhysicalDeviceVulkan13Features e13{};
    e13.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES;
    VkPhysicalDeviceMeshShaderFeaturesEXT eMesh{};
    eMesh.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MESH_SHADER_FEATURES_EXT;
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR eRt{};
    eRt.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR eAccel{};
    eAccel.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;
    VkPhysicalDeviceFragmentShadingRateFeaturesKHR eFsr{};
    eFsr.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_SHADING_RATE_FEATURES_KHR;
    VkPhysicalDeviceFeatures& ec = enabled.features;
    // Features without a member flag are copied straight from the supported set, so enabling them
    // can't ask for more than the GPU has.
    ec.imageCubeArray = core.imageCubeArray;
    ec.geometryShader = core.geometryShader;
    ec.multiDrawIndirect = core.multiDrawIndirect;
    ec.drawIndirectFirstInstance = core.drawIndirectFirstInstance;
    ec.shaderInt64 = core.shaderInt64;
    ec.fillModeNonSolid = fillModeNonSolid;
    ec.samplerAnisotropy = samplerAnisotropy;
    // The legacy scene shader picks its base colour from a fixed sampler array by texture slot.
    ec.shaderSampledImageArrayDynamicIndexing = core.shaderSampledImageArrayDynamicIndexing;
    ec.textureCompressionBC = textureCompressionBC;
    ec.textureCompressionASTC_LDR = textureCompressionASTC;
    ec.textureCompressionETC2 = textureCompressionETC2;
    // Both sparse bits follow the combined flag. If the graphics queue can't do sparse binds,
    // neither is enabled, even on a GPU that reports them.
    ec.sparseBinding = sparseResidency;
    ec.sparseResidencyImage2D = sparseResidency;
    e12.descriptorIndexing = descriptorIndexing;
    e12.descriptorBindingPartiallyBound = descriptorBindingPartiallyBound;
    e12.descriptorBindingSampledImageUpdateAfterBind = descriptorBindingSampledImageUpdateAfterBind;
    e12.descriptorBindingStorageBufferUpdateAfterBind = descriptorBindingStorageBufferUpdateAfterBind;
    e12.runtimeDescriptorArray = runtimeDescriptorArray;
    e12.shaderSampledImageArrayNonUniformIndexing = shaderSampledImageArrayNonUniformIndexing;
    e12.shaderStorageBufferArrayNonUniformIndexing = shaderStorageBufferArrayNonUniformIndexing;
    e12.bufferDeviceAddress = bufferDeviceAddress;
    e12.drawIndirectCount = drawIndirectCount;
    e12.timelineSemaphore = VK_TRUE;
    e13.dynamicRendering = VK_TRUE;
    e13.synchronization2 = VK_TRUE;
    e13.shaderDemoteToHelperInvocation = s13.shaderDemoteToHelperInvocation;
    // Shaders built for Vulkan 1.3 declare their workgroup size with LocalSizeId.
    e13.maintenance4 = s13.maintenance4;
    {
        Chain chain(&enabled);
        chain.Add(&e12);
        chain.Add(&e13);
        // The conditions in this block have to match those that fill the extension list below. A
        // struct chained without its extension, or the reverse, would leave the feature in a state
        // the flags don't describe.
        if (meshShader || taskShader) {
            eMesh.meshShader = meshShader;
            eMesh.taskShader = taskShader;
            chain.Add(&eMesh);
        }
        if (rayTracing) {
            eRt.rayTracingPipeline = VK_TRUE;
            chain.Add(&eRt);
        }
        if (accelerationStructure) {
            eAccel.accelerationStructure = VK_TRUE;
            chain.Add(&eAccel);
        }
        if (fragmentShadingRate) {
            eFsr.attachmentFragmentShadingRate = VK_TRUE;
            chain.Add(&eFsr);
        }
    }

    std::vector<const char*> extensions;
    swapchainSupported = hasSurface && offered.count(VK_KHR_SWAPCHAIN_EXTENSION_NAME) != 0;
    if (swapchainSupported) extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    if (meshShader || taskShader) extensions.push_back(VK_EXT_MESH_SHADER_EXTENSION_NAME);
    // Deferred host operations is listed because the acceleration-structure extension requires it.
    // The ray-tracing pipeline extension is added separately, since acceleration structures may be
    // enabled without it.
    if (accelerationStructure) {
        extensions.push_back(VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME);
        extensions.push_back(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    }
    if (rayTracing) extensions.push_back(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    if (fragmentShadingRate) extensions.push_back(VK_KHR_FRAGMENT_SHADING_RATE_EXTENSION_NAME);

    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = &enabled;
    info.queueCreateInfoCount = queueInfoCount;
    info.pQueueCreateInfos = queueInfos;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    const VkResult result = vkCreateDevice(physicalDevice, &info, nullptr, &device);
    if (result != VK_SUCCESS) {
        // Resetting the handle matters because the destructor uses it to decide whether there is a
        // device to wait for and destroy.
        device = VK_NULL_HANDLE;
        LogRendering.Error("Failed to create Vulkan logical device ({})", static_cast<int>(result));
        return false;
    }
    for (const char* e : extensions) enabledDeviceExtensions.emplace_back(e);

    LogRendering.Info(
        "Device caps: bindless={} meshShader={} bufferDeviceAddress={} drawIndirectCount={} bindlessSlots={} "
        "rayTracing={} accelStruct={}",
        Bool(descriptorIndexing), Bool(meshShader), Bool(bufferDeviceAddress), Bool(drawIndirectCount), bindlessSlots,
        Bool(rayTracing), Bool(accelerationStructure));

    vkGetDeviceQueue(device, graphicsQueueFamily, 0, &graphicsQueue);
    // Presentation shares the graphics queue; no separate present queue is requested.
    presentQueue = graphicsQueue;
    if (asyncComputeQueueFamily != 0xFFFFFFFFu) {
        vkGetDeviceQueue(device, asyncComputeQueueFamily, 0, &asyncComputeQueue);
        asyncCompute = asyncComputeQueue != VK_NULL_HANDLE;
        LogRendering.Info("Async-compute queue available (family {})", asyncComputeQueueFamily);
    } else {
        LogRendering.Info("No dedicated async-compute queue; compute falls back to the graphics queue");
    }
    LogRendering.Info("Attachment-based VRS (fragment shading rate): {}",
                      fragmentShadingRate ? "supported" : "unsupported");

    // Extension commands are fetched through the device and kept as pointers. If the driver
    // reports the feature but lacks the function, clearing the flags makes later code treat mesh
    // shading as absent, although the device was created with it.
    if (meshShader && !Load(device, "vkCmdDrawMeshTasksEXT", vkCmdDrawMeshTasksEXT)) {
        LogRendering.Warn("vkCmdDrawMeshTasksEXT unavailable despite meshShader cap; disabling.");
        meshShader = taskShader = false;
    }
    if (accelerationStructure) {
        const bool ok = Load(device, "vkGetAccelerationStructureBuildSizesKHR", vkGetAccelerationStructureBuildSizesKHR) &&
                        Load(device, "vkCreateAccelerationStructureKHR", vkCreateAccelerationStructureKHR) &&
                        Load(device, "vkDestroyAccelerationStructureKHR", vkDestroyAccelerationStructureKHR) &&
                        Load(device, "vkCmdBuildAccelerationStructuresKHR", vkCmdBuildAccelerationStructuresKHR) &&
                        Load(device, "vkGetAccelerationStructureDeviceAddressKHR",
                             vkGetAccelerationStructureDeviceAddressKHR);
        // Without ray tracing there is nothing to load here, so the test passes and acceleration
        // structures can stay on alone.
        const bool rtOk = !rayTracing ||
                          (Load(device, "vkCreateRayTracingPipelinesKHR", vkCreateRayTracingPipelinesKHR) &&
                           Load(device, "vkGetRayTracingShaderGroupHandlesKHR", vkGetRayTracingShaderGroupHandlesKHR) &&
                           Load(device, "vkCmdTraceRaysKHR", vkCmdTraceRaysKHR));
        // One missing function disables both features. For example, with all five
        // acceleration-structure functions present but no vkCmdTraceRaysKHR, ok is true and rtOk
        // is false, and both flags are cleared.
        if (!ok || !rtOk) {
            LogRendering.Warn("RT entry points missing despite rayTracingPipeline cap; disabling.");
            rayTracing = accelerationStructure = false;
        }
    }
    return true;
}

// Creates a pair of binary semaphores per possible swapchain image, then the timeline semaphore
// that counts submissions. After a failure partway, the destructor releases those already made.
bool VulkanDevice::CreateSyncObjects() {
    VkSemaphoreCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    for (uint32_t i = 0; i < kMaxSwapchainImages; ++i) {
        if (!NYRA_VK_CHECK(vkCreateSemaphore(device, &info, nullptr, &imageAvailableSemaphores[i])) ||
            !NYRA_VK_CHECK(vkCreateSemaphore(device, &info, nullptr, &renderFinishedSemaphores[i]))) {
            return false;
        }
    }
    VkSemaphoreTypeCreateInfo type{};
    type.sType = VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO;
    type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
    // Starting at 0 means that a wait for submission 0 is satisfied at once, while value 1 is
    // reached only when a submission signals it.
    type.initialValue = 0;
    // The same create info is reused; only the chained type struct turns this last semaphore into
    // a timeline. It has to come after the loop, or the pairs would become timelines too.
    info.pNext = &type;
    return NYRA_VK_CHECK(vkCreateSemaphore(device, &info, nullptr, &submitTimeline));
}

// Also handles a device that was only partly built, so each handle is tested before use. Objects
// go before the device that owns them, and the messenger goes before its instance but after the
// device, so messages from device destruction are still caught.
VulkanDevice::~VulkanDevice() {
    if (device) {
        vkDeviceWaitIdle(device);
        // Has to run while the device still exists, because the fences, buffers, memory and pools
        // of staged writes are its children.
        ReclaimStagedWrites(true);
        for (uint32_t i = 0; i < kMaxSwapchainImages; ++i) {
            if (imageAvailableSemaphores[i]) vkDestroySemaphore(device, imageAvailableSemaphores[i], nullptr);
            if (renderFinishedSemaphores[i]) vkDestroySemaphore(device, renderFinishedSemaphores[i], nullptr);
        }
        if (submitTimeline) vkDestroySemaphore(device, submitTimeline, nullptr);
        vkDestroyDevice(device, nullptr);
    }
    if (debugMessenger) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(instance, debugMessenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Submission

void VulkanDevice::WaitIdle() {
    if (device) NYRA_VK_CHECK(vkDeviceWaitIdle(device));
}

uint64_t VulkanDevice::CompletedSubmissions() const {
    uint64_t value = 0;
    // A failed query (device lost) counts as nothing finished: callers then refuse to reuse.
    if (!submitTimeline || vkGetSemaphoreCounterValue(device, submitTimeline, &value) != VK_SUCCESS) return 0;
    return value;
}

// Returns true once the timeline has reached the given value. With 5 submissions complete, asking
// for 3 returns at once, while asking for 7 blocks for up to timeoutNs. A timeout and an error
// both return false.
bool VulkanDevice::WaitForSubmission(uint64_t submission, uint64_t timeoutNs) const {
    if (CompletedSubmissions() >= submission) return true;
    VkSemaphoreWaitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SEMAPHORE_WAIT_INFO;
    info.semaphoreCount = 1;
    info.pSemaphores = &submitTimeline;
    info.pValues = &submission;
    return vkWaitSemaphores(device, &info, timeoutNs) == VK_SUCCESS;
}

bool VulkanDevice::Submit(IRHICommandBuffer& commandBuffer, IRHIFence* fence) {
    // A plain submission waits on no semaphore and signals only the timeline, plus the fence if
    // one is given.
    return SubmitBatch(commandBuffer, fence, VK_NULL_HANDLE, 0, VK_NULL_HANDLE);
}

bool VulkanDevice::SubmitFrame(IRHICommandBuffer& commandBuffer, IRHIFence* fence, VkSemaphore waitSemaphore,
                               VkPipelineStageFlags waitStage, VkSemaphore signalSemaphore, VkSemaphore extraWait,
                               VkPipelineStageFlags extraStage) {
    return SubmitBatch(commandBuffer, fence, waitSemaphore, waitStage, signalSemaphore, extraWait, extraStage);
}

// The common path of Submit and SubmitFrame. It checks the command buffer and the fence, builds
// one submission for the graphics queue, and changes the tracking state only after the queue has
// accepted the work.
bool VulkanDevice::SubmitBatch(IRHICommandBuffer& commandBuffer, IRHIFence* fence, VkSemaphore waitSemaphore,
                               VkPipelineStageFlags waitStage, VkSemaphore signalSemaphore, VkSemaphore extraWait,
                               VkPipelineStageFlags extraStage) {
    auto& cmd = static_cast<VulkanCommandBuffer&>(commandBuffer);
    auto* vkFence = static_cast<VulkanFence*>(fence);
    if (!cmd.IsExecutable()) {
        LogRendering.Error("Submit: the command buffer is not recorded; nothing submitted");
        return false;
    }
    // Vulkan requires an unsignalled fence that isn't tied to another pending submission. Refusing
    // here leaves the command buffer and the counter untouched.
    if (vkFence && !vkFence->IsReadyForSubmit()) {
        LogRendering.Error("Submit: the fence is still signalled or in flight; nothing submitted");
        return false;
    }
    // The value is only a proposal until the submit succeeds. With the counter at 7 this is 8; if
    // the submit fails the counter stays at 7 and the next attempt uses 8 again, so no number is
    // left that nothing will ever signal.
    const uint64_t value = submitCounter + 1;
    // The timeline always sits in slot 0, so leaving out the optional binary semaphore only means
    // passing a count of 1 instead of 2.
    VkSemaphore signals[2] = {submitTimeline, signalSemaphore};
    // The 0 belongs to the binary semaphore. Vulkan ignores the value for that kind, but the
    // arrays must be equally long once a timeline semaphore is involved.
    const uint64_t signalValues[2] = {value, 0};
    VkSemaphore waits[2];
    VkPipelineStageFlags waitStages[2];
    uint32_t waitCount = 0;
    // Waits are packed from the front, so if only extraWait is set it lands in slot 0 with its own
    // stage. Each stage must keep the same index as its semaphore.
    if (waitSemaphore) waits[waitCount] = waitSemaphore, waitStages[waitCount++] = waitStage;
    if (extraWait) waits[waitCount] = extraWait, waitStages[waitCount++] = extraStage;
    const uint64_t waitValues[2] = {0, 0};
    VkTimelineSemaphoreSubmitInfo timeline{};
    timeline.sType = VK_STRUCTURE_TYPE_TIMELINE_SEMAPHORE_SUBMIT_INFO;
    timeline.signalSemaphoreValueCount = signalSemaphore ? 2 : 1;
    timeline.pSignalSemaphoreValues = signalValues;
    timeline.waitSemaphoreValueCount = waitCount;
    timeline.pWaitSemaphoreValues = waitCount ? waitValues : nullptr;
    VkSubmitInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    info.pNext = &timeline;
    info.commandBufferCount = 1;
    info.pCommandBuffers = &cmd.commandBuffer;
    info.signalSemaphoreCount = signalSemaphore ? 2 : 1;
    info.pSignalSemaphores = signals;
    if (waitCount) {
        info.waitSemaphoreCount = waitCount;
        info.pWaitSemaphores = waits;
        info.pWaitDstStageMask = waitStages;
    }
    if (!NYRA_VK_CHECK(vkQueueSubmit(graphicsQueue, 1, &info, vkFence ? vkFence->fence : VK_NULL_HANDLE))) {
        return false;
    }
    submitCounter = value;
    // The command buffer and the fence receive the number that CompletedSubmissions reaches once
    // this work is done.
    cmd.MarkSubmitted(value);
    if (vkFence) vkFence->MarkSubmitted(value);
    return true;
}

// Releases the staging resources of writes whose fence shows that the GPU has finished with them.
// Without wait it only polls and leaves unfinished entries for a later call; with wait it blocks
// on each entry in turn.
void VulkanDevice::ReclaimStagedWrites(bool wait) {
    auto it = pendingStagedWrites.begin();
    while (it != pendingStagedWrites.end()) {
        bool done = false;
        if (wait) {
            // A fence that never signals (device lost) must not hang teardown forever.
            done = NYRA_VK_CHECK(vkWaitForFences(device, 1, &it->fence, VK_TRUE, 5'000'000'000ull)) ||
                   vkGetFenceStatus(device, it->fence) != VK_NOT_READY;
        } else {
            done = vkGetFenceStatus(device, it->fence) == VK_SUCCESS;
        }
        if (!done) {
            ++it;
            continue;
        }
        vkDestroyFence(device, it->fence, nullptr);
        vkDestroyBuffer(device, it->stagingBuffer, nullptr);
        TrackedFreeMemory(device, it->stagingMemory);
        vkDestroyCommandPool(device, it->commandPool, nullptr);
        // erase returns the entry after the removed one, so the loop must not advance again here;
        // only the branch for unfinished entries does.
        it = pendingStagedWrites.erase(it);
    }
}

// ---------------------------------------------------------------------------------------------
// Extension masks

VkShaderStageFlags VulkanDevice::MaskShaderStages(VkShaderStageFlags stages) const {
    if (!taskShader) stages &= ~VK_SHADER_STAGE_TASK_BIT_EXT;
    if (!meshShader) stages &= ~VK_SHADER_STAGE_MESH_BIT_EXT;
    if (!rayTracing) {
        stages &= ~(VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                    VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                    VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR);
    }
    return stages;
}

// Does the same for pipeline stages in barriers and waits, but never hands back an empty mask
// unless the fallback is empty. With mesh shading off, a mask holding only the mesh stage becomes
// the fallback, while mesh plus fragment becomes fragment alone.
VkPipelineStageFlags VulkanDevice::MaskPipelineStages(VkPipelineStageFlags stages, VkPipelineStageFlags fallback) const {
    if (!taskShader) stages &= ~VK_PIPELINE_STAGE_TASK_SHADER_BIT_EXT;
    if (!meshShader) stages &= ~VK_PIPELINE_STAGE_MESH_SHADER_BIT_EXT;
    if (!rayTracing) stages &= ~VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR;
    if (!accelerationStructure) stages &= ~VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
    if (!fragmentShadingRate) stages &= ~VK_PIPELINE_STAGE_FRAGMENT_SHADING_RATE_ATTACHMENT_BIT_KHR;
    return stages ? stages : fallback;
}

// Unlike the stage mask this needs no fallback, since an access mask of 0 is valid and means that
// no memory access is covered.
VkAccessFlags VulkanDevice::MaskAccess(VkAccessFlags access) const {
    if (!accelerationStructure) {
        access &= ~(VK_ACCESS_ACCELERATION_STRUCTURE_READ_BIT_KHR | VK_ACCESS_ACCELERATION_STRUCTURE_WRITE_BIT_KHR);
    }
    if (!fragmentShadingRate) access &= ~VK_ACCESS_FRAGMENT_SHADING_RATE_ATTACHMENT_READ_BIT_KHR;
    return access;
}

bool VulkanDevice::SupportsDescriptorType(VkDescriptorType type) const {
    if (type == VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR) return accelerationStructure;
    // The core descriptor types are numbered 0 to 10, ending with the input attachment, so one
    // comparison covers them. Extension types have far larger values and are refused unless named
    // here.
    return type <= VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT || type == VK_DESCRIPTOR_TYPE_INLINE_UNIFORM_BLOCK;
}

// Narrows the stages of each binding and removes those left with no stage or with an unsupported
// type. With mesh shading off, a mesh and fragment binding stays with fragment only, while a
// mesh-only binding disappears. Binding numbers don't change, so the remaining ones may have gaps,
// which Vulkan allows.
void VulkanDevice::SanitizeLayoutBindings(std::vector<VkDescriptorSetLayoutBinding>& bindings) const {
    std::erase_if(bindings, [this](VkDescriptorSetLayoutBinding& b) {
        b.stageFlags = MaskShaderStages(b.stageFlags);
        return !SupportsDescriptorType(b.descriptorType) || b.stageFlags == 0;
    });
}

} // namespace nyra::rhi::vulkan

namespace nyra::rhi {

// The entry point for code that knows only the backend-neutral interface. A null result means that
// a creation step failed.
std::unique_ptr<IRHIDevice> CreateDevice(const DeviceOptions& options) { return vulkan::CreateVulkanDevice(options); }

} // namespace nyra::rhi
