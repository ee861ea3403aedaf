// The composite's variants: its fragment shader specialised for the set of effects that are on
// (constant_id 0 of composite.frag), so that a pixel pays only for the effects it shows, and
// its two stages. Pure functions, any thread; the bit values are the shader's.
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
    // The two stages of a split composite (neither bit: the whole composite in one pass). The
    // effects stage writes the colour after the effects that read the scene (through aerial
    // perspective, and the lens flare) at the source's size; the output stage reads it, runs
    // the effects that re-read the colour around a pixel, upsamples and finishes the frame.
    // Finished: no effect re-reads the colour, so the effects stage also exposes, tone-maps,
    // grades and encodes it, and the output stage only upsamples, dithers and draws overlays.
    kCompositeStageEffects = 1u << 14,
    kCompositeStageOutput = 1u << 15,
    kCompositeStageFinished = 1u << 16,
};

// The effects each stage runs.
inline constexpr uint32_t kCompositeEffectsStageMask = kCompositeFxaa | kCompositeSsao | kCompositeContactShadows | kCompositeSsr |
                                                       kCompositeFog | kCompositeGodRays | kCompositeAerial | kCompositeLensFlare;
inline constexpr uint32_t kCompositeOutputStageMask = kCompositeEasu | kCompositeDof | kCompositeMotionBlur | kCompositeChromatic |
                                                      kCompositeGrading | kCompositeDebugViews;
// The effects that read the colour around the pixel: they need the fogged colour as an image.
inline constexpr uint32_t kCompositeResamplingEffects = kCompositeDof | kCompositeMotionBlur | kCompositeChromatic;

// The effects the push block switches on, by the shader's own tests (a switch is on above 0.5,
// an amount above 0); exposure, vignette, tone mapping and dither stay run-time choices.
uint32_t CompositeEffectBits(const CompositePC& pc);

// Whether the composite runs as its two stages: when the colour source is smaller than the
// output in either axis (the effects then run at the source's size and only the finish at the
// output's), or when an effect re-reads the colour around the pixel.
bool CompositeSplits(uint32_t effects, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t outputWidth, uint32_t outputHeight);

// The specialisation of one stage for `effects`: its stage bit, the finished bit when
// `finished`, and the effects it runs.
uint32_t CompositeStageVariant(uint32_t effects, CompositeEffect stage, bool finished);

} // namespace nyra::rhi
