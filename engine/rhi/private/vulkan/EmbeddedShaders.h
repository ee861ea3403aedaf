// The SPIR-V of every shader under engine/rhi/private/vulkan/shaders and the renderer rooms'
// shader folders (named "lighting/..."), compiled by glslc at
// build time and validated with spirv-val.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rhi/RHI.h"

namespace nyra::rhi {

// The words of the shader at that path below the shader folder ("debug/solid_color.vert"),
// or null (wordCount 0) when there is none.
const uint32_t* FindEmbeddedShader(const char* name, size_t* wordCount);

// The module of the embedded shader `name` made on `device`; null when the program has no such
// shader or the module cannot be made.
inline std::unique_ptr<IRHIShader> CreateEmbeddedShader(IRHIDevice& device, const char* name, ShaderStage stage) {
    size_t words = 0;
    const uint32_t* code = FindEmbeddedShader(name, &words);
    return code ? device.CreateShader(stage, code, words * sizeof(uint32_t)) : nullptr;
}

} // namespace nyra::rhi
