// Shadow and sky cost on whole frames of the sample scene at 320 x 180 (needs a display;
// lavapipe on the CI machines), each against a peer frame in the same run:
// - the frame with the sun's cascades against the same frame with the sun's shadows off;
// - the warm frame with the scene's static shadow-casting spot lights (tiles kept from frame
//   to frame) against the same lights unshadowed, which it should stay within 1.05 x of, and
//   against the frame without any spot light;
// - the frame with the sun through the virtual shadow map against the cascades-only frame;
// - a frame that changes the sparse atlas's residency against a steady frame;
// - time to the first frame, with each lighting start-up phase as its share of it.
// Frames alternate between the two peers, so each waits for the GPU work of its own kind.
#include <fstream>
#include <sstream>

#include "BenchSupport.h"
#include "core/CommandLine.h"
#include "world/Scene.h"

namespace {

using namespace nyra;
using namespace nyra::rhi;
using namespace nyra::bench;

const glm::vec3 kEye(1.5f, 3.0f, -6.5f);

// The sample's start scene; false when it cannot be read.
bool LoadSample(core::World& world) {
    std::ifstream in(std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Scenes/Start.json");
    std::stringstream text;
    text << in.rdbuf();
    return in && LoadSceneText(world, text.str(), "Start.json");
}

// The sample scene's camera; every frame gathers the scene's lights.
struct Rig : RendererRig {
    bool Open() {
        if (!RendererRig::Open("NyraEngine shadow bench", 320, 180)) return false;
        gatherLights = true;
        LookAt(kEye, glm::vec3(0.0f, 0.8f, 0.0f));
        return true;
    }
};

void BM_SunShadows_OnOverOff(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World shadowed, unshadowed;
    Rig rig;
    if (!LoadSample(shadowed) || !LoadSample(unshadowed) || !rig.Open()) {
        state.SkipWithError("the sample or the renderer could not start");
        return;
    }
    unshadowed.Each<DirectionalLight>([](EntityID, DirectionalLight& l) { l.castShadows = false; });
    const PeerSeconds t = AlternateFrames(state, 4, [&](bool on) { return rig.Frame(on ? shadowed : unshadowed); });
    ReportPeers(state, t, "ratio_shadows_on_over_off", "ms_shadows_on", "ms_shadows_off");
}
BENCHMARK(BM_SunShadows_OnOverOff)->Unit(benchmark::kMillisecond)->Iterations(20);

// The sample's spot lights cast their shadows from tiles drawn by the first frames and kept
// from then on; the peer world has the same spot lights without shadows (`shadows` false) or
// none at all.
void WarmSpotFrames(benchmark::State& state, bool peerKeepsLights) {
    if (!UseLavapipe(state)) return;
    core::World spots, peer;
    Rig rig;
    if (!LoadSample(spots) || !LoadSample(peer) || !rig.Open()) {
        state.SkipWithError("the sample or the renderer could not start");
        return;
    }
    spots.Each<SpotLight>([](EntityID, SpotLight& l) { l.castShadows = true; });
    std::vector<EntityID> lights;
    peer.Each<SpotLight>([&](EntityID e, SpotLight& l) {
        l.castShadows = false;
        lights.push_back(e);
    });
    if (!peerKeepsLights)
        for (EntityID e : lights) peer.RemoveComponent<SpotLight>(e);
    for (int i = 0; i < 4; ++i) rig.Frame(spots), rig.Frame(peer);
    double with = 0.0, without = 0.0;
    uint32_t tilesRedrawn = 0;
    for (auto _ : state) {
        with += rig.Frame(spots);
        tilesRedrawn += rig.renderer->GetLightingStats().spotTilesRendered;
        without += rig.Frame(peer);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters[peerKeepsLights ? "ratio_over_unshadowed_spots" : "ratio_over_no_spots"] = with / without;
    state.counters["ms_static_spot_shadows"] = with / n * 1e3;
    state.counters["ms_peer"] = without / n * 1e3;
    state.counters["spot_tiles_redrawn"] = tilesRedrawn;
}
void BM_StaticSpotShadows_WarmOverUnshadowed(benchmark::State& state) { WarmSpotFrames(state, true); }
void BM_StaticSpotLights_WarmOverNone(benchmark::State& state) { WarmSpotFrames(state, false); }
BENCHMARK(BM_StaticSpotShadows_WarmOverUnshadowed)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_StaticSpotLights_WarmOverNone)->Unit(benchmark::kMillisecond)->Iterations(20);

// The cascades are still drawn with the virtual shadow map on: the ratio is the atlas's cost.
void VirtualShadowMapOverCascades(benchmark::State& state, bool monolithic) {
    if (!UseLavapipe(state)) return;
    core::World world;
    Rig rig;
    // --apple-caps takes sparse residency away: the atlas is one allocation.
    core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine", monolithic ? "--apple-caps" : ""});
    const bool opened = LoadSample(world) && rig.Open();
    core::CommandLine::Get().Parse(std::vector<std::string>{"NyraEngine"});
    if (!opened) {
        state.SkipWithError("the sample or the renderer could not start");
        return;
    }
    Renderer& r = *rig.renderer;
    const PeerSeconds t = AlternateFrames(state, 4, [&](bool on) {
        r.vsmEnabled = on;
        return rig.Frame(world);
    });
    ReportPeers(state, t, "ratio_vsm_over_cascades", "ms_vsm", "ms_cascades");
    state.counters["sparse"] = r.GetVSMStats().sparse ? 1 : 0;
}
void BM_VirtualShadowMap_OverCascades(benchmark::State& state) { VirtualShadowMapOverCascades(state, false); }
void BM_VirtualShadowMapMonolithic_OverCascades(benchmark::State& state) { VirtualShadowMapOverCascades(state, true); }
BENCHMARK(BM_VirtualShadowMap_OverCascades)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_VirtualShadowMapMonolithic_OverCascades)->Unit(benchmark::kMillisecond)->Iterations(10);

// Each measured change keeps one tile or all four, so every change frees or binds three
// tiles' pages in one sparse bind; the peer is the steady frame after it.
void BM_VSMResidencyChange_OverFrame(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World world;
    Rig rig;
    if (!LoadSample(world) || !rig.Open()) {
        state.SkipWithError("the sample or the renderer could not start");
        return;
    }
    Renderer& r = *rig.renderer;
    if (!r.GetVSMStats().sparse) {
        state.SkipWithError("the device has no sparse residency");
        return;
    }
    r.vsmEnabled = true;
    for (int i = 0; i < 4; ++i) rig.Frame(world);
    double change = 0.0, steady = 0.0;
    bool one = false;
    for (auto _ : state) {
        one = !one;
        r.vsmMaxTiles = one ? 1 : 4;
        change += rig.Frame(world);
        steady += rig.Frame(world);
    }
    r.vsmMaxTiles = 4;
    ReportPeers(state, {change, steady}, "ratio_change_over_frame", "ms_change_frame", "ms_steady_frame");
    state.counters["rebinds"] = r.GetVSMStats().rebinds;
}
BENCHMARK(BM_VSMResidencyChange_OverFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_TimeToFirstFrame(benchmark::State& state) {
    if (!UseLavapipe(state)) return;
    core::World world;
    if (!LoadSample(world)) {
        state.SkipWithError("the sample could not be read");
        return;
    }
    double total = 0.0, atmosphere = 0.0, pipelines = 0.0, shadowMaps = 0.0;
    for (auto _ : state) {
        Rig rig;
        if (!rig.Open()) {
            state.SkipWithError("the renderer could not start");
            return;
        }
        const double first = rig.Frame(world);
        total += rig.initializeSeconds + first;
        const Renderer::LightingStartup& phases = rig.renderer->GetLightingStartup();
        atmosphere += phases.atmosphereSeconds;
        pipelines += phases.pipelinesSeconds;
        shadowMaps += phases.shadowMapsSeconds;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ms_to_first_frame"] = total / n * 1e3;
    state.counters["share_atmosphere"] = atmosphere / total;
    state.counters["share_sky_shadow_pipelines"] = pipelines / total;
    state.counters["share_shadow_maps"] = shadowMaps / total;
    state.counters["ms_atmosphere"] = atmosphere / n * 1e3;
    state.counters["ms_sky_shadow_pipelines"] = pipelines / n * 1e3;
    state.counters["ms_shadow_maps"] = shadowMaps / n * 1e3;
}
BENCHMARK(BM_TimeToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
