#include "rhi/private/renderer/FramePlan.h"

namespace nyra::rhi {

FramePlan PlanFramePasses(const FrameReaders& in) {
    FramePlan plan;
    if (!in.skipUnread) return plan;
    uint32_t read = 0;
    auto readIf = [&read](bool readers, FramePass pass) {
        if (readers) read |= pass;
    };

    // The sun: the full shader takes the ray-traced mask when it is active, else the virtual
    // shadow map when it renders, else the cascades; without sun shadows the scene reads none.
    const bool fullReadsMaps = in.fullShading && !in.rtShadowsActive && in.sunCastsShadows;
    const bool vsmShadesSun = fullReadsMaps && in.vsmRenders;
    readIf(in.vsmRenders && (vsmShadesSun || in.vsmDebug), kPassVirtualShadows);
    readIf(in.sunCastsShadows && (in.cascadeOnlyShading || (fullReadsMaps && !in.vsmRenders)), kPassSunCascades);
    plan.cascadesReplacedByVSM = vsmShadesSun && !in.cascadeOnlyShading;
    // The probe capture draws with the scene's pipeline, whose shader reads the virtual shadow
    // map when it renders and the cascades otherwise.
    if (in.probeCapturePending && in.sunCastsShadows) {
        const bool captureReadsVsm = in.vsmRenders && in.fullShading && !in.cascadeOnlyShading;
        readIf(captureReadsVsm, kPassVirtualShadows);
        readIf(!captureReadsVsm, kPassSunCascades);
        // Its scene constants must still say that the sun casts shadows.
        if (captureReadsVsm) plan.cascadesReplacedByVSM = true;
    }

    // The ray-traced images are read by the full shader only, and the AO mask by its view.
    readIf(in.fullShading || in.rtAOViz, kPassRTAO);
    readIf(in.fullShading, kPassRTReflections);
    readIf(in.fullShading, kPassRTShadows);
    readIf(in.fullShading, kPassRTGI);

    // Distance-field GI: the scene reads the probe upsample only while no ray-traced GI
    // replaces it; the debug views read each image of the chain.
    const bool probesRead = (in.dfgiIndirect && in.fullShading && !in.giActive) || in.dfgiViz == 7 || in.dfgiViz == 8;
    readIf(probesRead, kPassDfgiProbes);
    readIf(probesRead || in.dfgiViz == 5 || in.dfgiViz == 6, kPassDfgiVolume);
    readIf((probesRead && in.dfgiSurfaceCache) || in.dfgiViz == 9, kPassSurfaceCache);

    read |= in.keptPasses & kPassAll;
    if (in.keptPasses & kPassSunCascades) plan.cascadesReplacedByVSM = false;
    // A trace that cannot run (switched off, not ready, no ray tracing) is not one that ran.
    auto dropUnless = [&read](bool runs, FramePass pass) {
        if (!runs) read &= ~static_cast<uint32_t>(pass);
    };
    dropUnless(in.rtAORuns, kPassRTAO);
    dropUnless(in.rtReflectionsRun, kPassRTReflections);
    dropUnless(in.rtShadowsRun, kPassRTShadows);
    dropUnless(in.rtGIRuns, kPassRTGI);
    // The acceleration structure is read by the traces that run and are read.
    const bool traced = (in.rtAORuns && (read & kPassRTAO)) || (in.rtReflectionsRun && (read & kPassRTReflections)) ||
                        (in.rtShadowsRun && (read & kPassRTShadows)) || (in.rtGIRuns && (read & kPassRTGI));
    readIf(traced || in.pathTracerRuns, kPassTLAS);
    plan.passes = read;
    return plan;
}

std::string DescribeFramePasses(uint32_t passes) {
    std::string ran, skipped;
    for (uint32_t i = 0; i < kPassCount; ++i) {
        const FramePass pass = static_cast<FramePass>(1u << i);
        std::string& list = (passes & pass) ? ran : skipped;
        list += (list.empty() ? "" : ", ") + std::string(FramePassName(pass));
    }
    return "ran " + (ran.empty() ? std::string("none") : ran) + "; skipped " + (skipped.empty() ? std::string("none") : skipped);
}

const char* FramePassName(FramePass pass) {
    switch (pass) {
    case kPassSunCascades: return "ShadowCSM";
    case kPassVirtualShadows: return "ShadowVSM";
    case kPassDfgiVolume: return "DfgiSDF";
    case kPassDfgiProbes: return "DfgiProbes";
    case kPassSurfaceCache: return "SurfaceCache";
    case kPassTLAS: return "TLAS";
    case kPassRTAO: return "RT-AO";
    case kPassRTReflections: return "RT-Reflections";
    case kPassRTShadows: return "RT-Shadows";
    case kPassRTGI: return "RT-GI";
    default: return "";
    }
}

} // namespace nyra::rhi
