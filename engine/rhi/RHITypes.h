// Value types and enumerations of the rendering hardware interface. Numbering is fixed: the
// values are stored in texture descriptions, cooked-texture choices and pipeline descriptions.
// Native objects (images, views, descriptor sets and their layouts) travel as 64-bit handles
// so that no graphics-API type appears in a public header; 0 means none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nyra::rhi {

// A native handle (VkImage, VkImageView, VkDescriptorSet, VkDescriptorSetLayout, VkSurfaceKHR).
using NativeHandle = uint64_t;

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

// One bit per stage; the same values select the GLSL compiler's stage.
enum class ShaderStage : uint32_t { Vertex = 1, Fragment = 2, Compute = 4, Mesh = 8, Task = 16 };

namespace ImageLayout {
enum : uint32_t {
    Undefined = 0,
    ColorAttachment = 1,
    DepthStencilAttachment = 2,
    ShaderReadOnly = 3,
    TransferSrc = 4,
    TransferDst = 5,
    Present = 6,
    General = 7,
};
}

namespace PipelineStage {
enum : uint32_t { TopOfPipe = 1, ColorAttachmentOutput = 2, BottomOfPipe = 4, Transfer = 8, FragmentShader = 16 };
}

namespace AccessFlags {
enum : uint32_t { ColorAttachmentWrite = 1, ColorAttachmentRead = 2, MemoryRead = 4, MemoryWrite = 8 };
}

// Every value above Clear is treated as DontCare.
namespace LoadOp {
enum : uint32_t { Load = 0, Clear = 1, DontCare = 2 };
}
// Every non-zero value is treated as DontCare.
namespace StoreOp {
enum : uint32_t { Store = 0, DontCare = 1 };
}

namespace PrimitiveTopology {
enum : uint32_t { PointList = 0, LineList = 1, LineStrip = 2, TriangleList = 3, TriangleStrip = 4 };
}
namespace CullMode {
enum : uint32_t { None = 0, Front = 1, Back = 2, FrontAndBack = 3 };
}
namespace FrontFace {
enum : uint32_t { CounterClockwise = 0, Clockwise = 1 };
}
namespace CompareOp {
enum : uint32_t { Never = 0, Less = 1, Equal = 2, LessOrEqual = 3, Greater = 4, NotEqual = 5, GreaterOrEqual = 6, Always = 7 };
}
namespace BlendFactor {
enum : uint32_t {
    Zero = 0, One = 1, SrcColor = 2, OneMinusSrcColor = 3, DstColor = 4,
    OneMinusDstColor = 5, SrcAlpha = 6, OneMinusSrcAlpha = 7, DstAlpha = 8, OneMinusDstAlpha = 9,
};
}
namespace BlendOp {
enum : uint32_t { Add = 0, Subtract = 1, ReverseSubtract = 2, Min = 3, Max = 4 };
}

// Usage bits of IRHIDevice::CreateBuffer. Any of DeviceAddress, the two acceleration-structure
// bits and ShaderBindingTable also gives the buffer a GPU address. Without DeviceLocal a buffer
// is host-visible and reached only through its mapping (it has no transfer usage).
namespace BufferUsage {
enum : uint32_t {
    Vertex = 1,
    Index = 2,
    Uniform = 4,
    Storage = 8,
    Indirect = 16,
    DeviceAddress = 32,
    AccelerationStructureInput = 64,
    AccelerationStructureStorage = 128,
    ShaderBindingTable = 256,
    DeviceLocal = 512,
};
}

struct Extent2D {
    uint32_t width = 0;
    uint32_t height = 0;
};

struct Viewport {
    float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};

struct Rect2D {
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
};

struct ImageBarrierDesc {
    NativeHandle image = 0;
    uint32_t oldLayout = ImageLayout::Undefined;
    uint32_t newLayout = ImageLayout::Undefined;
    uint32_t srcStages = PipelineStage::TopOfPipe;
    uint32_t dstStages = PipelineStage::BottomOfPipe;
    uint32_t srcAccess = 0;
    uint32_t dstAccess = 0;
};

struct ColorAttachmentDesc {
    NativeHandle view = 0;
    uint32_t loadOp = LoadOp::Clear;
    uint32_t storeOp = StoreOp::Store;
    float clearColor[4] = {0, 0, 0, 1};
};

struct VertexBinding {
    uint32_t binding = 0;
    uint32_t stride = 0;
    bool perInstance = false;
};

struct VertexAttribute {
    uint32_t location = 0;
    uint32_t binding = 0;
    RHIFormat format = RHIFormat::Undefined;
    uint32_t offset = 0;
};

class IRHIShader;

// A default description draws triangle lists with back-face culling, no depth test and no
// blending into one BGRA8_SRGB attachment. The description owns neither the shaders nor the
// set layouts.
struct GraphicsPipelineDesc {
    IRHIShader* vertexShader = nullptr;
    IRHIShader* fragmentShader = nullptr;
    std::vector<VertexBinding> vertexBindings;
    std::vector<VertexAttribute> vertexAttributes;
    uint32_t topology = PrimitiveTopology::TriangleList;
    uint32_t cullMode = CullMode::Back;
    uint32_t frontFace = FrontFace::CounterClockwise;
    bool wireframe = false;              // honoured only when the device has fillModeNonSolid
    bool shadingRateAttachment = false;  // rate taken from the shading-rate attachment
    bool depthTest = false;
    bool depthWrite = false;
    uint32_t depthCompareOp = CompareOp::Less;
    bool blendEnable = false;
    uint32_t srcColorBlendFactor = BlendFactor::One;
    uint32_t dstColorBlendFactor = BlendFactor::Zero;
    uint32_t colorBlendOp = BlendOp::Add;
    uint32_t srcAlphaBlendFactor = BlendFactor::One;
    uint32_t dstAlphaBlendFactor = BlendFactor::Zero;
    uint32_t alphaBlendOp = BlendOp::Add;
    // Attachment count: 0 when the first is Undefined, else up to the last one set.
    RHIFormat colorFormats[3] = {RHIFormat::BGRA8_SRGB, RHIFormat::Undefined, RHIFormat::Undefined};
    RHIFormat depthFormat = RHIFormat::Undefined;  // Undefined: no depth attachment
    std::vector<NativeHandle> descriptorSetLayouts;  // VkDescriptorSetLayout, in set order
    // Specialisation constants of the fragment stage: constant_id i takes value i (32 bits).
    std::vector<uint32_t> fragmentConstants;
};

struct ComputePipelineDesc {
    IRHIShader* shader = nullptr;
    std::vector<NativeHandle> descriptorSetLayouts;  // VkDescriptorSetLayout, in set order
};

} // namespace nyra::rhi
