// Temporary stand-ins for the device interface's pixel formats and shader stages and for the
// world's MaterialParams record, so that the texture readers, the shader compiler and the
// material readers build on their own. Delete this file once rhi/RHI*.h and the world's
// component header exist, and include those instead; the values below are the fixed ones.
#pragma once

#include <cstdint>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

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

namespace nyra {

// 42 four-byte words, the same fields as the world's record.
struct MaterialParams {
    glm::vec4 baseColor{1.0f, 1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 0.5f;
    float ao = 1.0f;
    float transmission = 0.0f;
    glm::vec3 emissive{0.0f, 0.0f, 0.0f};
    float ior = 1.5f;
    float clearcoat = 0.0f;
    float thinFilmThickness = 0.0f;
    float anisotropy = 0.0f;
    float subsurface = 0.0f;
    float hair = 0.0f;
    float cloth = 0.0f;
    float eye = 0.0f;
    float dispersion = 0.0f;
    uint32_t albedoTexture = 0;
    uint32_t emissiveTexture = 0;
    uint32_t normalTexture = 0;
    uint32_t ormTexture = 0;
    uint32_t heightTexture = 0;
    float heightScale = 0.0f;
    uint32_t detailNormalTexture = 0;
    float detailTiling = 8.0f;
    float detailFadeStart = 0.0f;
    float detailFadeEnd = 0.0f;
    float uvScaleU = 1.0f;
    float uvScaleV = 1.0f;
    float uvOffsetU = 0.0f;
    float uvOffsetV = 0.0f;
    float uvRotation = 0.0f;
    uint32_t detailAlbedoTexture = 0;
    float triplanarScale = 0.0f;
    float triplanarSharpness = 0.0f;
    uint32_t aoTexture = 0;
    uint32_t detailRoughnessTexture = 0;
    uint32_t layerTexture = 0;
    float layerBlend = 0.0f;
};
static_assert(sizeof(MaterialParams) == 42 * 4);

} // namespace nyra
