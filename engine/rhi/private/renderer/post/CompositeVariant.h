// The composite's variants: its fragment shader specialised for the set of effects that are on
// (constant_id 0 of composite.frag), so that a pixel pays only for the effects it shows. Pure
// functions, any thread; the bit values are the shader's.
#pragma once

#include <cstdint>

#include "rhi/private/renderer/SceneRecords.h"

namespace nyra::rhi {

enum CompositeEffect : uint32_t {
    kCompositeFxaa = 1u << 0,
    kCompositeEasu = 1u << 1, // the edge-adaptive upsample (without FXAA, below render scale 1)
    kCompositeSsao = 1u << 2,
    kCompositeContactShadows = 1u << 3,
    kCompositeSsr = 1u << 4,
    kCompositeFog = 1u << 5,
    kCompositeGodRays = 1u << 6,
    kCompositeAerial = 1u << 7,
    kCompositeDof = 1u << 8,
    kCompositeMotionBlur = 1u << 9,
    kCompositeChromatic = 1u << 10,
    kCompositeLensFlare = 1u << 11,
    kCompositeGrading = 1u << 12,
    kCompositeDebugViews = 1u << 13, // the distance-field, VSM and AO views
    kCompositeAllEffects = (1u << 14) - 1u,
};

// The effects the push block switches on, by the shader's own tests (a switch is on above 0.5,
// an amount above 0); exposure, vignette, tone mapping and dither stay run-time choices.
uint32_t CompositeEffectBits(const CompositePC& pc);

} // namespace nyra::rhi
