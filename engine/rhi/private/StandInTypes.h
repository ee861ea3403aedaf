// Temporary stand-ins for the device interface's pixel formats and shader stages, so that the
// texture readers and the shader compiler build on their own. Delete this file once the
// device interface header exists and include that instead; the values below are the fixed ones.
#pragma once

#include <cstdint>

namespace nyra::rhi {

enum class RHIFormat : uint32_t {
    Undefined = 0,
    RGBA8_UNORM = 1,
    RGBA8_SRGB = 2,
    BGRA8_UNORM = 3,
    BGRA8_SRGB = 4,
    R32_FLOAT = 5,
    RG32_FLOAT = 6,
    RGB32_FLOAT = 7,
    RG16_FLOAT = 8,
    RGBA16_FLOAT = 9,
    RGBA32_FLOAT = 10,
    R32_UINT = 11,
    RGBA32_UINT = 12,
    D32_FLOAT = 13,
    D24_UNORM_S8_UINT = 14,
    BC7_UNORM = 15,
    BC7_SRGB = 16,
    ASTC_4x4_UNORM = 17,
    ASTC_4x4_SRGB = 18,
    ASTC_6x6_UNORM = 19,
    ASTC_6x6_SRGB = 20,
    ASTC_8x8_UNORM = 21,
    ASTC_8x8_SRGB = 22,
    ETC2_RGBA8_UNORM = 23,
    ETC2_RGBA8_SRGB = 24,
};

enum class ShaderStage : uint32_t { Vertex = 1, Fragment = 2, Compute = 4, Mesh = 8, Task = 16 };

} // namespace nyra::rhi
