// Feeds arbitrary bytes to the VFX system file reader, then runs what it read for a few steps
// and gathers its draws. Nothing may crash or throw; every pool stays within its bound.
#include <cstdint>
#include <string_view>

#include "rhi/VFXDraw.h"
#include "rhi/VFXManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<nyra::rhi::VFXSystem> system = nyra::rhi::ReadVFXSystemFile(text);
    if (!system) return 0;
    // Keep each input cheap: the simulation's cost grows with the pools.
    uint64_t particles = 0;
    for (const nyra::rhi::VFXEmitterDesc& e : system->emitters) {
        if (e.maxParticles > nyra::rhi::kMaxVFXParticles) __builtin_trap();
        particles += e.maxParticles;
    }
    if (particles > 4096) return 0;
    nyra::rhi::VFXManager vfx;
    const uint32_t id = vfx.SpawnInstance(vfx.AddSystem(std::move(*system)), glm::vec3(0.0f));
    for (int step = 0; step < 8; ++step) vfx.UpdateAll(1.0f / 60.0f);
    const nyra::rhi::VFXManager::InstanceSlot& slot = vfx.Instances()[id];
    for (const nyra::rhi::ParticlePool& pool : *slot.pools)
        if (pool.liveCount > pool.particles.size()) __builtin_trap();
    nyra::rhi::VFXDrawLists lists;
    nyra::rhi::GatherVFXDraws(*vfx.GetSystem(0), *slot.pools, glm::vec3(0.0f), slot.state.get(), lists);
    if (lists.sprites.size() > nyra::rhi::kMaxSpriteVerticesPerCall) __builtin_trap();
    std::vector<nyra::PointLight> lights;
    nyra::rhi::AppendVFXLights(vfx, lights);
    return 0;
}
