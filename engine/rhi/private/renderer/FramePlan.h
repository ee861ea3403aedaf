// Which of a frame's optional passes run. A pass runs only while something of that frame reads
// its output: a scene shader, another pass, a debug view of the composite, or a caller that
// reads the image back (`keptPasses`). A pass whose output is replaced (the cascades under
// ray-traced shadows), hidden (the distance-field probes under RT GI) or switched off costs
// nothing. Pure function of the frame's switches, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace nyra::rhi {

// One bit per pass the plan decides; `Renderer::keptFramePasses` takes the same bits.
enum FramePass : uint32_t {
    kPassSunCascades = 1u << 0,    // "ShadowCSM"
    kPassVirtualShadows = 1u << 1, // "ShadowVSM"
    kPassDfgiVolume = 1u << 2,     // "DfgiSDF": the global distance field
    kPassDfgiProbes = 1u << 3,     // "DfgiProbes": screen probes and their upsample
    kPassSurfaceCache = 1u << 4,   // "SurfaceCache": the card bake, while one is pending
    kPassTLAS = 1u << 5,           // "TLAS"
    kPassRTAO = 1u << 6,           // "RT-AO"
    kPassRTReflections = 1u << 7,  // "RT-Reflections" (or the refraction trace)
    kPassRTShadows = 1u << 8,      // "RT-Shadows"
    kPassRTGI = 1u << 9,           // "RT-GI" (the GI trace or the DDGI update)
    kPassCount = 10,
    kPassAll = (1u << kPassCount) - 1u,
};

// What the frame reads, as the renderer's switches and ready flags say it. A trace "runs"
// when its resources are ready and its switch is on.
struct FrameReaders {
    bool skipUnread = true;  // r.frame.skipunread: 0 runs every pass as before
    uint32_t keptPasses = 0; // FramePass bits a caller reads back itself
    // The scene's shaders: the full bindless shader and the meshlet resolve read the ray-traced
    // images and, without ray-traced shadows, the virtual shadow map or the cascades; the lite
    // and legacy shaders read the cascades and nothing ray-traced.
    bool fullShading = true;
    bool cascadeOnlyShading = false;
    bool sunCastsShadows = true;
    bool rtShadowsActive = false;  // the scene's sun shadow is the ray-traced mask
    bool vsmRenders = false;       // r.vsm on and its atlas and pipeline exist
    bool vsmDebug = false;         // r.vsm.debug: the composite's atlas thumbnail
    bool giActive = false;         // RT GI or DDGI replaces the distance-field indirect term
    bool rtAOViz = false;          // r.rt.ao.viz: the composite shows the AO mask
    bool rtAORuns = false;
    bool rtReflectionsRun = false; // the reflection or the refraction trace
    bool rtShadowsRun = false;
    bool rtGIRuns = false;         // the GI trace or the DDGI update
    bool pathTracerRuns = false;   // r.pt with its resources: reads the TLAS
    bool dfgiIndirect = false;     // r.dfgi.indirect
    bool dfgiSurfaceCache = true;  // the probes read the card atlas at their hits
    int32_t dfgiViz = 0;           // r.dfgi.sdf.viz
    // A reflection-probe capture runs at the next frame start: it shades with the sun's maps
    // (the cascades, or the virtual shadow map when that shades the sun), whatever the main
    // view reads.
    bool probeCapturePending = false;
};

struct FramePlan {
    uint32_t passes = kPassAll;
    // The cascades are skipped because the virtual shadow map shades the sun: the scene must
    // still see the cascade count, which also says that the sun casts shadows.
    bool cascadesReplacedByVSM = false;
    bool Runs(FramePass pass) const { return (passes & pass) != 0; }
};

FramePlan PlanFramePasses(const FrameReaders& readers);

// The pass's GPU scope name ("ShadowCSM"); "" for a value that is not one pass.
const char* FramePassName(FramePass pass);

// "ran ShadowCSM, TLAS; skipped DfgiSDF, ..." in bit order ("none" for an empty list).
std::string DescribeFramePasses(uint32_t passes);

} // namespace nyra::rhi
