// The pipeline state of effects drawn additively over the scene's targets. Private to the
// renderer's sources.
#pragma once

#include "rhi/RHITypes.h"

namespace nyra::rhi {

// Fills `desc` for an additive draw over the scene's HDR and normal targets: triangle lists, no
// culling, depth tested (Less) against the scene's D32 depth but not written, colour SrcAlpha +
// One and alpha One + One. Shaders, vertex input, front face and set layouts stay the caller's.
inline void SetAdditiveOverSceneState(GraphicsPipelineDesc& desc) {
    desc.topology = PrimitiveTopology::TriangleList;
    desc.cullMode = CullMode::None;
    desc.depthTest = true;
    desc.depthWrite = false;
    desc.depthCompareOp = CompareOp::Less;
    // Additive: an effect only ever brightens what is behind it, so any draw order gives the
    // same frame.
    desc.blendEnable = true;
    desc.srcColorBlendFactor = BlendFactor::SrcAlpha;
    desc.dstColorBlendFactor = BlendFactor::One;
    desc.srcAlphaBlendFactor = BlendFactor::One;
    desc.dstAlphaBlendFactor = BlendFactor::One;
    desc.colorFormats[0] = RHIFormat::RGBA16_FLOAT;
    desc.colorFormats[1] = RHIFormat::RGBA8_UNORM;
    desc.depthFormat = RHIFormat::D32_FLOAT;
}

} // namespace nyra::rhi
