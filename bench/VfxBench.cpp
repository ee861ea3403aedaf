// VFX simulation cost: particle updates a second for 100k live particles running the Sparks
// modules, against a plain loop doing the same arithmetic on an array; and the cost of one
// spawn into a 4096-slot pool against a 256-slot pool (the free-slot search must stay cheap);
// the frame time of simulating and drawing the full 4096-particle GPU pool at 320 x 180 on
// lavapipe against the same frame without it; and steps a second of a 64 x 64 cloth with 10
// constraint passes against a plain loop over the same positions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>

#include "BenchSupport.h"
#include "core/Console.h"
#include "rhi/ClothManager.h"
#include "rhi/Renderer.h"
#include "rhi/VFXManager.h"
#include "world/World.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace nyra::rhi;

constexpr float kStep = 1.0f / 60.0f;
constexpr uint32_t kParticlesPerEmitter = 50000;

// The Sparks modules on two emitters of 50,000 particles each, all spawned at once and
// living far longer than the run.
VFXSystem HundredThousandSparks() {
    VFXSystem s = MakeSparksVFXSystem();
    VFXEmitterDesc e = s.emitters[0];
    e.maxParticles = kParticlesPerEmitter;
    e.spawnRate = 0.0f;
    e.spawnBurst = static_cast<float>(kParticlesPerEmitter);
    e.defaultLifetime = 1.0e9f;
    s.emitters = {e, e};
    return s;
}

struct Plain {
    float px, py, pz, vx, vy, vz, r, g, b, a, size, age, lifetime;
};

// Gravity, drag, colour and size over life, the move and ageing, written out by hand.
void PlainStep(std::vector<Plain>& particles, float dt) {
    const float drag = std::clamp(1.0f - dt * 0.5f, 0.0f, 1.0f);
    for (Plain& p : particles) {
        const float t = std::clamp(p.age / p.lifetime, 0.0f, 1.0f);
        p.vy += dt * -6.0f;
        p.vx *= drag;
        p.vy *= drag;
        p.vz *= drag;
        p.r = 1.0f;
        p.g = 0.85f + (0.2f - 0.85f) * t;
        p.b = 0.25f + (0.1f - 0.25f) * t;
        p.a = 1.0f - t;
        p.size = 0.25f - 0.25f * t;
        p.px += p.vx * dt;
        p.py += p.vy * dt;
        p.pz += p.vz * dt;
        p.age += dt;
    }
}

void BM_VfxUpdateVsPlainLoop(benchmark::State& state) {
    const VFXSystem system = HundredThousandSparks();
    std::vector<ParticlePool> pools;
    VFXInstanceState instance;
    instance.Reset(&system, &pools);
    instance.Update(kStep, glm::vec3(0.0f)); // the burst
    std::vector<Plain> plain(2 * kParticlesPerEmitter, Plain{0, 0, 0, 1, 3, 1, 1, 1, 1, 1, 0.25f, 0, 1.0e9f});
    double vfxNs = 0.0, plainNs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        instance.Update(kStep, glm::vec3(0.0f));
        benchmark::DoNotOptimize(pools.data());
        const auto t1 = Clock::now();
        PlainStep(plain, kStep);
        benchmark::DoNotOptimize(plain.data());
        const auto t2 = Clock::now();
        vfxNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double updates = static_cast<double>(state.iterations()) * 2 * kParticlesPerEmitter;
    state.counters["live_particles"] = static_cast<double>(pools[0].liveCount + pools[1].liveCount);
    state.counters["vfx_updates_per_s"] = updates / (vfxNs * 1e-9);
    state.counters["plain_updates_per_s"] = updates / (plainNs * 1e-9);
    state.counters["vfx_cost_vs_plain"] = vfxNs / plainNs;
}
BENCHMARK(BM_VfxUpdateVsPlainLoop)->Unit(benchmark::kMillisecond);

// Nanoseconds a spawn costs in a pool of `slots` kept three-quarters full of long-lived
// particles, the free slots spread through the pool (every fourth slot).
double SpawnNs(uint32_t slots, benchmark::State& state, int rounds) {
    VFXSystem system;
    VFXEmitterDesc e;
    e.maxParticles = slots;
    e.spawnRate = 0.0f;
    e.defaultLifetime = 1.0e9f;
    system.emitters.push_back(e);
    std::vector<ParticlePool> pools;
    VFXInstanceState instance;
    instance.Reset(&system, &pools);
    ParticlePool& pool = pools[0];
    double ns = 0.0;
    for (int round = 0; round < rounds; ++round) {
        for (uint32_t i = 0; i < slots; ++i) pool.particles[i].alive = i % 4 != 0;
        pool.liveCount = slots - slots / 4;
        system.emitters[0].spawnBurst = static_cast<float>(slots / 4);
        instance.emitters[0].burstDone = false;
        instance.emitters[0].firstFree = 0; // the flags were changed behind the simulation's back
        const auto t0 = Clock::now();
        instance.Update(0.0f, glm::vec3(0.0f));
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(pool.particles.data());
        ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
    }
    (void)state;
    return ns / (static_cast<double>(rounds) * (slots / 4));
}

void BM_VfxSpawnLargeVsSmallPool(benchmark::State& state) {
    double large = 0.0, small = 0.0;
    for (auto _ : state) {
        large += SpawnNs(4096, state, 4);
        small += SpawnNs(256, state, 64);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["spawn_ns_4096"] = large / n;
    state.counters["spawn_ns_256"] = small / n;
    state.counters["spawn_cost_4096_vs_256"] = large / small;
}
BENCHMARK(BM_VfxSpawnLargeVsSmallPool)->Unit(benchmark::kMillisecond);

// Frames alternate between the full pool and none, so each waits for work of its own kind.
void BM_GpuParticlesFrameVsNone(benchmark::State& state) {
    if (!nyra::bench::UseLavapipe(state)) return;
    nyra::bench::RendererRig rig;
    if (!rig.Open("NyraEngine GPU particle bench", 320, 180) || !rig.renderer->gpuParticlesReady) {
        state.SkipWithError("the renderer or its particle pool could not start");
        return;
    }
    rig.LookAt(glm::vec3(0.0f, 2.0f, -7.0f), glm::vec3(0.0f, 1.5f, -1.0f));
    nyra::core::World world;
    nyra::core::ConsoleSystem::Get().Execute("r.particles.gpu 4096");
    const nyra::bench::PeerSeconds t = nyra::bench::AlternateFrames(state, 4, [&](bool full) {
        rig.renderer->gpuParticleCount = full ? 4096 : 0;
        return rig.Frame(world);
    });
    nyra::bench::ReportPeers(state, t, "ratio_with_over_without", "ms_with_4096", "ms_without");
}
BENCHMARK(BM_GpuParticlesFrameVsNone)->Unit(benchmark::kMillisecond)->Iterations(30);

// The plain peer: every position moved once and every neighbour pair touched ten times, with
// no masses, damping or corrections.
void PlainClothStep(std::vector<glm::vec3>& p, uint32_t width, float dt) {
    for (glm::vec3& q : p) q.y -= 9.81f * dt * dt;
    for (int pass = 0; pass < 10; ++pass)
        for (size_t i = 0; i + 1 < p.size(); ++i) p[i] += (p[i + 1] - p[i]) * 1e-6f + (i + width < p.size() ? p[i + width] - p[i] : glm::vec3(0.0f)) * 1e-6f;
}

void BM_ClothStepsVsPlainLoop(benchmark::State& state) {
    ClothManager cloth;
    cloth.AddCloth(64, 64, glm::vec3(0.0f, 5.0f, 0.0f), 0.05f, 1.0f, 0.01f, 10, true);
    std::vector<glm::vec3> plain;
    for (const ClothParticle& p : cloth.cloths[0].particles) plain.push_back(p.position);
    double clothNs = 0.0, plainNs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        cloth.Update(kStep, glm::vec3(0.0f, -9.81f, 0.0f), glm::vec3(1.0f, 0.0f, 0.0f));
        benchmark::DoNotOptimize(cloth.cloths[0].particles.data());
        const auto t1 = Clock::now();
        PlainClothStep(plain, 64, kStep);
        benchmark::DoNotOptimize(plain.data());
        const auto t2 = Clock::now();
        clothNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        plainNs += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["cloth_steps_per_s"] = n / (clothNs * 1e-9);
    state.counters["plain_steps_per_s"] = n / (plainNs * 1e-9);
    state.counters["cloth_cost_vs_plain"] = clothNs / plainNs;
}
BENCHMARK(BM_ClothStepsVsPlainLoop)->Unit(benchmark::kMicrosecond);

} // namespace
