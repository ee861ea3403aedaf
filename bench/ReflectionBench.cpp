// Image-based lighting cost at 320 x 180 (needs a display; lavapipe on the CI machines), each
// against a peer in the same run:
// - time to the first frame with the BRDF table bake and the default probe capture against the
//   same start without them;
// - capturing and prefiltering four probes against one.
#include "BenchSupport.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::bench;

// A few meshes for the captures to draw.
void BuildScene(core::World& world) {
    for (int i = 0; i < 8; ++i) {
        const EntityID e = world.CreateEntity();
        Transform t;
        t.position = {static_cast<float>(i % 4) * 2.0f - 3.0f, 0.5f, static_cast<float>(i / 4) * 2.0f};
        world.AddComponent(e, t);
        MeshComponent m;
        m.meshID = static_cast<uint32_t>(i % 3);
        world.AddComponent(e, m);
    }
}

struct Rig : RendererRig {
    // Seconds from the start of Initialize to the end of the first frame; -1 on failure.
    double OpenAndFirstFrame(bool bake, core::World& world) {
        if (!Open("NyraEngine reflection bench", 320, 180, [bake](Renderer& r) {
                if (!bake) r.SkipImageBasedLightingBake();
            }))
            return -1.0;
        LookAt(glm::vec3(0, 3, -6), glm::vec3(0, 0.5f, 0));
        return initializeSeconds + Frame(world);
    }
};

void BM_FirstFrame_WithOverWithoutIblBake(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World world;
    BuildScene(world);
    double with = 0.0, without = 0.0;
    for (auto _ : state) {
        Rig baked, plain;
        const double a = baked.OpenAndFirstFrame(true, world);
        const double b = plain.OpenAndFirstFrame(false, world);
        if (a < 0.0 || b < 0.0) {
            state.SkipWithError("the renderer could not start");
            return;
        }
        with += a;
        without += b;
    }
    ReportPeers(state, {with, without}, "ratio_with_over_without", "ms_first_frame_with_bake", "ms_first_frame_without");
}
BENCHMARK(BM_FirstFrame_WithOverWithoutIblBake)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ProbeCapture_FourOverOne(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World world;
    BuildScene(world);
    Rig rig;
    if (rig.OpenAndFirstFrame(true, world) < 0.0) {
        state.SkipWithError("the renderer could not start");
        return;
    }
    Renderer& r = *rig.renderer;
    for (uint32_t i = 0; i < 4; ++i) r.reflectionProbePositions[i] = glm::vec3(static_cast<float>(i) * 2.0f - 3.0f, 2.0f, 0.0f);
    auto capture = [&](uint32_t count) {
        r.reflectionProbeCount = count;
        const auto start = Clock::now();
        r.CaptureReflectionProbes();
        return SecondsSince(start);
    };
    double four = 0.0, one = 0.0;
    for (auto _ : state) {
        four += capture(4);
        one += capture(1);
    }
    ReportPeers(state, {four, one}, "ratio_four_over_one", "ms_four_probes", "ms_one_probe");
}
BENCHMARK(BM_ProbeCapture_FourOverOne)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
