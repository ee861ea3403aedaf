/*
 * Sorts the particles of a VFX system into lists by kind of drawing and collects the lights of
 * running instances. GatherVFXDraws goes through emitters and pools side by side, pool e belonging
 * to emitter e, and appends to lists that DrawVFXSystem clears and then draws. Emitters of the
 * light renderer add nothing there; AppendVFXLights turns them into point lights instead.
 */
#include "rhi/VFXDraw.h"

#include <algorithm>
#include <atomic>

#include "core/Log.h"
#include "rhi/VFXManager.h"

namespace nyra::rhi {

namespace {

// One frame at 60 per second, used to turn a trail length in frames into seconds.
constexpr float kFrameSeconds = 0.016666668f;

void AppendSprites(const ParticlePool& pool, std::vector<SpriteVertex>& sprites) {
    // Two triangles per sprite, each entry holding a corner offset and its texture coordinate. The
    // position is the same for all six vertices.
    static constexpr glm::vec2 kCorners[6][2] = {{{-1, -1}, {0, 0}}, {{1, -1}, {1, 0}}, {{1, 1}, {1, 1}},
                                                 {{-1, -1}, {0, 0}}, {{1, 1}, {1, 1}}, {{-1, 1}, {0, 1}}};
    for (const Particle& p : pool.particles) {
        if (!p.alive) continue;
        // The limit counts sprites of all emitters gathered so far, and checking for six at once
        // avoids a partial sprite.
        if (sprites.size() + 6 > kMaxSpriteVerticesPerCall) return;
        for (const auto& corner : kCorners) sprites.push_back({p.position, corner[0], corner[1], p.color, p.size});
    }
}

} // namespace

void GatherVFXDraws(const VFXSystem& system, const std::vector<ParticlePool>& pools, const glm::vec3& origin,
                    const VFXInstanceState* state, VFXDrawLists& out) {
    if (system.emitters.empty()) return;
    out.sprites.reserve(2048);
    const size_t count = std::min(system.emitters.size(), pools.size());
    for (size_t e = 0; e < count; ++e) {
        const VFXEmitterDesc& emitter = system.emitters[e];
        const ParticlePool& pool = pools[e];
        switch (emitter.renderer) {
        case static_cast<uint8_t>(VFXRendererType::Beam): pool.AppendBeamSegments(origin, out.beams); break;
        case static_cast<uint8_t>(VFXRendererType::Mesh): {
            const size_t before = out.meshInstances.size();
            pool.AppendMeshInstances(out.meshInstances);
            // Adds one handle per instance just appended, which keeps meshIds and meshInstances
            // the same length.
            out.meshIds.insert(out.meshIds.end(), out.meshInstances.size() - before, emitter.meshHandle);
            break;
        }
        case static_cast<uint8_t>(VFXRendererType::Ribbon):
            // With instance state the ribbon follows recorded trails, and an emitter without any
            // draws nothing. Without state it becomes a streak along the velocity: a trail length
            // of 12 covers 0.2 seconds, 0 counts as one frame and 100 as 64.
            if (state) {
                static const std::vector<std::vector<glm::vec3>> kNoTrails;
                pool.AppendRibbonSegments(e < state->trails.size() ? state->trails[e] : kNoTrails, out.ribbons);
            } else {
                pool.AppendStreakSegments(static_cast<float>(std::clamp(emitter.ribbonTrailLength, 1u, 64u)) * kFrameSeconds,
                                          out.ribbons);
            }
            break;
        case static_cast<uint8_t>(VFXRendererType::Light): break;
        case static_cast<uint8_t>(VFXRendererType::Sprite): AppendSprites(pool, out.sprites); break;
        default: {
            static std::atomic<bool> warned{false};
            // exchange returns the old value, so just one caller logs, even with several threads.
            if (!warned.exchange(true))
                LogRendering.Warn("DrawVFXSystem: {} renderer falls back to Sprite until V3-followup wires the dedicated "
                                  "draw path",
                                  "?");
            AppendSprites(pool, out.sprites);
            break;
        }
        }
    }
}

void AppendVFXLights(const VFXManager& vfx, std::vector<PointLight>& lights) {
    for (const VFXManager::InstanceSlot& slot : vfx.Instances()) {
        // Passes over free slots and those without pools or a system, before the pointer and index
        // are used.
        if (!slot.used || !slot.pools || slot.systemIndex < 0) continue;
        const VFXSystem* system = vfx.GetSystem(static_cast<uint32_t>(slot.systemIndex));
        if (!system) continue;
        const size_t count = std::min(system->emitters.size(), slot.pools->size());
        for (size_t e = 0; e < count; ++e)
            if (system->emitters[e].renderer == static_cast<uint8_t>(VFXRendererType::Light))
                (*slot.pools)[e].AppendLights(system->emitters[e], lights);
    }
}

} // namespace nyra::rhi
