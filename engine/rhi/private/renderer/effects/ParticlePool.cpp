/*
 * Turns the live particles of one pool into data for drawing: line segments for beams, streaks and
 * ribbons, matrices for meshes, and point lights. The methods append to the caller's vector and
 * leave the pool as it is, so several pools can share one list. GatherVFXDraws chooses the method
 * by the emitter's renderer, while AppendVFXLights asks for the lights. liveCount serves only to
 * reserve space here; the alive flag decides what is emitted.
 */
#include "rhi/ParticlePool.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>

#include "rhi/VFXSystem.h"

namespace nyra::rhi {

void ParticlePool::AppendBeamSegments(const glm::vec3& origin, std::vector<LineSegment>& segments) const {
    segments.reserve(segments.size() + liveCount);
    for (const Particle& p : particles)
        if (p.alive) segments.push_back({origin, p.position, p.color});
}

// Draws a straight tail without any history, by stepping back along the current velocity: at speed
// 5 a trailTime of 0.1 gives a tail 0.5 long.
void ParticlePool::AppendStreakSegments(float trailTime, std::vector<LineSegment>& segments) const {
    segments.reserve(segments.size() + liveCount);
    for (const Particle& p : particles)
        if (p.alive) segments.push_back({p.position - p.velocity * trailTime, p.position, p.color});
}

void ParticlePool::AppendRibbonSegments(const std::vector<std::vector<glm::vec3>>& trails,
                                        std::vector<LineSegment>& segments) const {
    segments.reserve(segments.size() + liveCount);
    // Trails are matched to particles by slot index, so slots beyond the shorter list are skipped.
    const size_t slots = std::min(trails.size(), particles.size());
    for (size_t i = 0; i < slots; ++i) {
        const Particle& p = particles[i];
        const std::vector<glm::vec3>& trail = trails[i];
        // One point makes no segment, and this check also keeps last from being 0 in the division
        // below.
        if (!p.alive || trail.size() < 2) continue;
        const auto last = static_cast<float>(trail.size() - 1);
        for (size_t j = 1; j < trail.size(); ++j) {
            // Brightens towards the end of the trail while alpha stays the same. Five points make
            // four segments, shaded 0.25, 0.5, 0.75 and 1.
            const float shade = static_cast<float>(j) / last;
            segments.push_back({trail[j - 1], trail[j], glm::vec4(glm::vec3(p.color) * shade, p.color.a)});
        }
    }
}

void ParticlePool::AppendMeshInstances(std::vector<VFXMeshInstance>& instances) const {
    instances.reserve(instances.size() + liveCount);
    for (const Particle& p : particles) {
        if (!p.alive) continue;
        // The matrix is built as translate, rotate, scale, so a vertex is scaled first and moved
        // last. Another order would scale or swing the particle's position as well.
        glm::mat4 model = glm::translate(glm::mat4(1.0f), p.position);
        if (p.rotation != 0.0f) model = glm::rotate(model, p.rotation, glm::vec3(0.0f, 1.0f, 0.0f));
        model = glm::scale(model, glm::vec3(p.size));
        instances.push_back({model, p.color});
    }
}

void ParticlePool::AppendLights(const VFXEmitterDesc& emitter, std::vector<PointLight>& lights) const {
    lights.reserve(lights.size() + liveCount);
    for (const Particle& p : particles) {
        if (!p.alive) continue;
        PointLight light;
        light.position = p.position;
        // Colour tints the light, alpha scales its intensity and size its reach, so a particle
        // that fades or shrinks takes its light with it.
        light.color = emitter.lightColor * glm::vec3(p.color);
        light.intensity = emitter.lightIntensity * p.color.a;
        light.radius = emitter.lightRange * p.size;
        lights.push_back(light);
    }
}

} // namespace nyra::rhi
