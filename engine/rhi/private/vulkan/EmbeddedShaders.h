// The SPIR-V of every shader under engine/rhi/private/vulkan/shaders and the renderer rooms'
// shader folders (named "lighting/..."), compiled by glslc at
// build time and validated with spirv-val.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyra::rhi {

// The words of the shader at that path below the shader folder ("debug/solid_color.vert"),
// or null (wordCount 0) when there is none.
const uint32_t* FindEmbeddedShader(const char* name, size_t* wordCount);

} // namespace nyra::rhi
