/*
 * Checks a block of SPIR-V, turns it into a shader module and returns it in an owning object whose
 * destructor destroys the module. Bad code or a failed call logs an Error and yields null.
 */
#include "rhi/private/vulkan/VulkanShader.h"

#include "core/Log.h"
#include "rhi/private/vulkan/SpirvInputs.h"
#include "rhi/private/vulkan/VulkanDevice.h"

namespace nyra::rhi::vulkan {

std::unique_ptr<IRHIShader> VulkanDevice::CreateShader(ShaderStage stage, const uint32_t* code, size_t sizeBytes) {
    // SPIR-V is a whole number of words and starts with its 5-word header.
    if (!code || sizeBytes < 20 || sizeBytes % 4 != 0 || code[0] != 0x07230203u) {
        LogRendering.Error("Failed to create shader module: not SPIR-V ({} bytes)", sizeBytes);
        return nullptr;
    }
    auto shader = std::make_unique<VulkanShader>(this, stage);
    VkShaderModuleCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = sizeBytes;
    info.pCode = code;
    const VkResult result = vkCreateShaderModule(device, &info, nullptr, &shader->module);
    if (result != VK_SUCCESS) {
        // Nulled so that the destructor, which runs on this return, finds no module to destroy.
        shader->module = VK_NULL_HANDLE;
        LogRendering.Error("Failed to create shader module ({})", static_cast<int>(result));
        return nullptr;
    }
    // The reader takes a count of words, not bytes: 400 bytes are 100 words.
    if (stage == ShaderStage::Vertex) shader->inputLocations = SpirvInputLocations(code, sizeBytes / 4);
    return shader;
}

VulkanShader::~VulkanShader() {
    if (device && module) vkDestroyShaderModule(device->device, module, nullptr);
}

} // namespace nyra::rhi::vulkan
