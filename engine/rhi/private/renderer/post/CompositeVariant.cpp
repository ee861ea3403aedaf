/*
 * Turns the composite's push block into a bit set of active effects, decides from it whether the
 * composite needs two stages, and cuts the set down to what one stage runs. CompositeEffectBits
 * comes first, and its result feeds the other two functions. They keep no state, so equal settings
 * give equal variant keys.
 */
#include "rhi/private/renderer/post/CompositeVariant.h"

namespace nyra::rhi {

uint32_t CompositeEffectBits(const CompositePC& pc) {
    uint32_t bits = 0;
    auto set = [&bits](bool on, CompositeEffect effect) {
        if (on) bits |= effect;
    };
    // FXAA rules out the edge-adaptive upsample: with FXAA on at render scale 0.5, only the FXAA
    // bit is set.
    const bool fxaa = pc.fxaaEnabled > 0.5f;
    set(fxaa, kCompositeFxaa);
    set(!fxaa && pc.renderScale < 0.999f, kCompositeEasu);
    set(pc.ssaoEnabled > 0.5f, kCompositeSsao);
    set(pc.contactShadowsEnabled > 0.5f, kCompositeContactShadows);
    set(pc.ssrEnabled > 0.5f, kCompositeSsr);
    set(pc.fogEnabled > 0.5f, kCompositeFog);
    set(pc.fogEnabled > 0.5f && pc.fogGodRayIntensity > 0.001f, kCompositeGodRays);
    set(pc.aerialEnabled > 0.5f, kCompositeAerial);
    set(pc.dofEnabled > 0.5f, kCompositeDof);
    set(pc.motionBlurEnabled > 0.5f, kCompositeMotionBlur);
    set(pc.chromaticAberrationEnabled > 0.5f, kCompositeChromatic);
    set(pc.lensFlareIntensity > 0.0f, kCompositeLensFlare);
    set(pc.colorSaturation != 1.0f || pc.colorContrast != 1.0f, kCompositeGrading);
    // Adding a half before truncating rounds to the nearest mode, so 2.9999 counts as 3.
    const int mode = static_cast<int>(pc.dfgiSDFVizMesh + 0.5f);
    set((mode >= 1 && mode <= 10) || pc.vsmDebugEnabled > 0.5f || pc.rtAOVizEnabled > 0.5f, kCompositeDebugViews);
    return bits;
}

bool CompositeSplits(uint32_t effects, uint32_t sourceWidth, uint32_t sourceHeight, uint32_t outputWidth, uint32_t outputHeight) {
    return sourceWidth < outputWidth || sourceHeight < outputHeight || (effects & kCompositeResamplingEffects) != 0;
}

// `finished` is only valid with no resampling effect on, because the finished output mask drops
// those bits.
uint32_t CompositeStageVariant(uint32_t effects, CompositeEffect stage, bool finished) {
    uint32_t mask = stage == kCompositeStageEffects ? kCompositeEffectsStageMask : kCompositeOutputStageMask;
    // Finished, the grading moves into the effects stage; the output keeps the upsample and
    // the overlays.
    if (finished) mask = stage == kCompositeStageEffects ? mask | kCompositeGrading : kCompositeEasu | kCompositeDebugViews;
    return (effects & mask) | stage | (finished ? kCompositeStageFinished : 0u);
}

} // namespace nyra::rhi
