// VFX simulation cost: particle updates a second for 100k live particles running the Sparks
// modules, against a plain loop doing the same arithmetic on an array; and the cost of one
// spawn into a 4096-slot pool against a 256-slot pool (the free-slot search must stay cheap).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "rhi/VFXManager.h"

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

} // namespace
