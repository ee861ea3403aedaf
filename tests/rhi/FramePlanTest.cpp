// The frame plan: which optional passes run for what the frame's shaders, debug views and
// callers read, and the commands that show and switch it on a renderer without a device.
#include "rhi/private/renderer/FramePlan.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "rhi/NoDeviceCommandHost.h"
#include "rhi/Renderer.h"
#include "rhi/private/renderer/commands/FrameCostCommands.h"
#include "rhi/private/renderer/commands/RendererCommands.h"

namespace nyra::rhi {
namespace {

// A ray-tracing device with the full scene shader and the default switches: every trace on.
FrameReaders RayTracedDefaults() {
    // Whatever is not set here keeps its default from FrameReaders. The cases below lean on
    // sunCastsShadows, skipUnread and dfgiSurfaceCache starting out true: they clear them to test
    // the other side, so a changed default would alter many cases at once.
    FrameReaders in;
    in.fullShading = true;
    in.rtShadowsActive = true;
    in.giActive = true;
    // These four flags, not rtShadowsActive or giActive, decide whether an acceleration structure
    // is needed: the case that clears just these four expects kPassTLAS to be skipped.
    in.rtAORuns = in.rtReflectionsRun = in.rtShadowsRun = in.rtGIRuns = true;
    return in;
}

// A device without ray tracing (or the lite shader): the cascades shade the sun.
FrameReaders RasterDefaults() {
    FrameReaders in;
    in.fullShading = true;
    return in;
}

// One row of the table: a set of readers and two masks. The masks need not cover every pass, and a
// bit in neither is left unchecked. The AO view row, for example, says nothing about
// kPassRTReflections.
struct PlanCase {
    const char* name;
    FrameReaders readers;
    uint32_t runs;    // bits that must run
    uint32_t skipped; // bits that must not
};

// Each row starts from one of the two defaults and changes as few fields as it can, so a failing
// row points at the rule it is named after.
TEST(FramePlan, RunsAPassOnlyWhileSomethingReadsIt) {
    // Takes the readers by value, so the change lands on a copy and the changed copy goes straight
    // into the table row.
    auto with = [](FrameReaders in, auto change) {
        change(in);
        return in;
    };
    // The whole distance-field chain. The rows below show that its parts can run apart: the volume
    // view needs only the first, the card view only the last.
    const uint32_t dfgi = kPassDfgiVolume | kPassDfgiProbes | kPassSurfaceCache;
    // The acceleration structure is left out of this mask because it has a reader besides the
    // traces: the path tracer row wants kPassTLAS with no trace on.
    const uint32_t traces = kPassRTAO | kPassRTReflections | kPassRTShadows | kPassRTGI;
    const PlanCase cases[] = {
        {"ray-traced shadows replace the cascades and the virtual shadow map",
         with(RayTracedDefaults(), [](FrameReaders& in) { in.vsmRenders = true; }), traces | kPassTLAS,
         kPassSunCascades | kPassVirtualShadows | dfgi},
        {"without ray tracing the cascades shade the sun and no trace runs", RasterDefaults(), kPassSunCascades,
         kPassVirtualShadows | dfgi | kPassTLAS | traces},
        {"a sun without shadows reads no shadow map",
         with(RasterDefaults(), [](FrameReaders& in) { in.sunCastsShadows = false; }), 0, kPassSunCascades | kPassVirtualShadows},
        {"the virtual shadow map replaces the cascades",
         with(RasterDefaults(), [](FrameReaders& in) { in.vsmRenders = true; }), kPassVirtualShadows, kPassSunCascades},
        {"the lite shader reads the cascades and nothing traced",
         with(RayTracedDefaults(),
              [](FrameReaders& in) {
                  // The ray-tracing flags and vsmRenders stay on here, so the row proves that the
                  // lite shader overrides them rather than that they were off.
                  in.fullShading = false;
                  in.cascadeOnlyShading = true;
                  in.vsmRenders = true;
              }),
         kPassSunCascades, kPassVirtualShadows | traces | kPassTLAS},
        {"the atlas thumbnail reads the virtual shadow map",
         with(RayTracedDefaults(),
              [](FrameReaders& in) {
                  // With vsmRenders alone the first row expects the virtual shadow map to be
                  // skipped under ray-traced shadows. Adding vsmDebug is what brings it back.
                  in.vsmRenders = true;
                  in.vsmDebug = true;
              }),
         kPassVirtualShadows, kPassSunCascades},
        {"the AO view reads the AO mask under the lite shader",
         with(RayTracedDefaults(),
              [](FrameReaders& in) {
                  // Same shader setup as the lite row above. The view flag brings back the AO
                  // trace and the acceleration structure it needs, but not the shadow or GI
                  // traces.
                  in.fullShading = false;
                  in.cascadeOnlyShading = true;
                  in.rtAOViz = true;
              }),
         kPassRTAO | kPassTLAS, kPassRTShadows | kPassRTGI},
        {"RT GI hides the distance-field indirect term",
         with(RayTracedDefaults(), [](FrameReaders& in) { in.dfgiIndirect = true; }), 0, dfgi},
        {"without RT GI the indirect term reads the whole distance-field chain",
         with(RasterDefaults(), [](FrameReaders& in) { in.dfgiIndirect = true; }), dfgi, 0},
        {"without the card atlas the probes need no bake",
         with(RasterDefaults(),
              [](FrameReaders& in) {
                  // Same reader as the row before, which expects all three passes. Clearing
                  // dfgiSurfaceCache must take away the bake and nothing else.
                  in.dfgiIndirect = true;
                  in.dfgiSurfaceCache = false;
              }),
         kPassDfgiVolume | kPassDfgiProbes, kPassSurfaceCache},
        {"the probe view reads the probes and the volume", with(RayTracedDefaults(), [](FrameReaders& in) { in.dfgiViz = 7; }),
         kPassDfgiProbes | kPassDfgiVolume | kPassSurfaceCache, 0},
        {"the volume view reads the volume alone", with(RayTracedDefaults(), [](FrameReaders& in) { in.dfgiViz = 6; }),
         kPassDfgiVolume, kPassDfgiProbes | kPassSurfaceCache},
        {"the card view reads the bake alone", with(RayTracedDefaults(), [](FrameReaders& in) { in.dfgiViz = 9; }),
         kPassSurfaceCache, kPassDfgiProbes | kPassDfgiVolume},
        {"a kept pass runs unread", with(RayTracedDefaults(), [](FrameReaders& in) { in.keptPasses = kPassSunCascades | kPassDfgiProbes; }),
         kPassSunCascades | kPassDfgiProbes, kPassDfgiVolume},
        {"no trace that runs: no acceleration structure",
         with(RayTracedDefaults(), [](FrameReaders& in) { in.rtAORuns = in.rtReflectionsRun = in.rtShadowsRun = in.rtGIRuns = false; }),
         0, kPassTLAS},
        {"the path tracer reads the acceleration structure",
         with(RasterDefaults(), [](FrameReaders& in) { in.pathTracerRuns = true; }), kPassTLAS, 0},
        {"a pending probe capture reads the cascades under ray-traced shadows",
         with(RayTracedDefaults(), [](FrameReaders& in) { in.probeCapturePending = true; }), kPassSunCascades,
         kPassVirtualShadows},
        {"a pending probe capture reads the virtual shadow map that shades the sun",
         with(RayTracedDefaults(),
              [](FrameReaders& in) {
                  // The capture alone reads the cascades, as the row above shows. With vsmRenders
                  // set that read moves to the virtual shadow map, so the two maps are not both
                  // drawn.
                  in.probeCapturePending = true;
                  in.vsmRenders = true;
              }),
         kPassVirtualShadows, kPassSunCascades},
        {"a pending probe capture under a sun without shadows reads no shadow map",
         with(RayTracedDefaults(),
              [](FrameReaders& in) {
                  // The sun's own switch wins over the pending capture: with no shadows to read,
                  // neither map may run.
                  in.probeCapturePending = true;
                  in.sunCastsShadows = false;
              }),
         0, kPassSunCascades | kPassVirtualShadows},
        {"skipping switched off runs everything", with(RayTracedDefaults(), [](FrameReaders& in) { in.skipUnread = false; }),
         kPassAll, 0},
    };
    for (const PlanCase& c : cases) {
        const FramePlan plan = PlanFramePasses(c.readers);
        // Comparing with the mask itself demands every bit in it; a plain non-zero test would pass
        // with one of several. A row with runs = 0 demands nothing here and is checked by the next
        // line alone.
        EXPECT_EQ(plan.passes & c.runs, c.runs) << c.name;
        EXPECT_EQ(plan.passes & c.skipped, 0u) << c.name;
    }
}

// cascadesReplacedByVSM is true only while the virtual shadow map shades the sun and the cascades
// were left out because of it. The four steps take away one of these conditions at a time.
TEST(FramePlan, CascadesReplacedByTheVirtualShadowMapStillStandForTheSun) {
    FrameReaders in = RasterDefaults();
    in.vsmRenders = true;
    EXPECT_TRUE(PlanFramePasses(in).cascadesReplacedByVSM);
    in.keptPasses = kPassSunCascades; // drawn after all: the scene counts what was drawn
    EXPECT_FALSE(PlanFramePasses(in).cascadesReplacedByVSM);
    in = RasterDefaults();
    // Starting again from the defaults also dropped keptPasses, so the false below comes from the
    // sun's switch and not from cascades that were kept.
    in.vsmRenders = true;
    in.sunCastsShadows = false;
    EXPECT_FALSE(PlanFramePasses(in).cascadesReplacedByVSM);
    in = RayTracedDefaults();
    // Ray-traced shadows shade the sun here and the virtual shadow map does not run, so it cannot
    // stand in for the cascades.
    in.vsmRenders = true;
    EXPECT_FALSE(PlanFramePasses(in).cascadesReplacedByVSM);
}

TEST(FramePlan, CommandsSwitchSkippingAndListThePasses) {
    // The renderer is only constructed. The commands must work on its fields alone, with no device
    // behind them.
    Renderer renderer;
    auto host = std::make_shared<NoDeviceCommandHost>();
    RegisterFrameCostCommands(renderer, host);
    // The console is one object for the whole process, so the commands registered above are
    // reached through it by name.
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    // Without an argument the command only reports, which also pins the default: skipping is on.
    EXPECT_EQ(console.Execute("r.frame.skipunread"), "r.frame.skipunread = 1");
    EXPECT_EQ(console.Execute("r.frame.skipunread 0"), "r.frame.skipunread = 0");
    // Checks the field itself, since a reply could echo the argument without storing it.
    EXPECT_FALSE(renderer.skipUnreadPasses);
    // Skipping is on again before the list is asked for, so the empty skipped part below is not
    // due to the switch.
    EXPECT_EQ(console.Execute("r.frame.skipunread 1"), "r.frame.skipunread = 1");
    // Before the first frame every pass counts as run.
    EXPECT_EQ(console.Execute("r.frame.passes"),
              "r.frame.passes: ran ShadowCSM, ShadowVSM, DfgiSDF, DfgiProbes, SurfaceCache, TLAS, RT-AO, RT-Reflections, "
              "RT-Shadows, RT-GI; skipped none");
}

} // namespace
} // namespace nyra::rhi
