// Task, mesh and fragment stages for the meshlet path. Depth D32_FLOAT, test and write on.
#pragma once

#include "rhi/private/vulkan/VulkanPipeline.h"

namespace nyra::rhi::vulkan {

class VulkanMeshShaderPipeline final : public VulkanPipelineBase {
public:
    // taskShader may be null; pushConstantBytes 0 gives a layout without push constants.
    // False (Error line) when a shader is missing, the device lacks mesh (or task) shaders,
    // or a Vulkan call failed.
    bool Initialize(VulkanDevice* owner, IRHIShader* meshShader, IRHIShader* fragmentShader, IRHIShader* taskShader,
                    const std::vector<NativeHandle>& setLayouts, uint32_t pushConstantBytes, RHIFormat colorFormat0,
                    RHIFormat colorFormat1);
};

} // namespace nyra::rhi::vulkan
