// What one VFX instance draws, gathered on the CPU: segments for beams and ribbons, mesh
// instances, and the sprite vertices of the particle pipeline. Renderer::DrawVFXSystem draws
// the result; the main loop's helpers below walk every live instance of a VFXManager.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/LineSegment.h"
#include "rhi/ParticlePool.h"

namespace nyra::rhi {

class Renderer;
class VFXManager;
struct VFXInstanceState;
struct VFXSystem;

// One vertex of the particle pipeline (48 bytes): six per sprite, two triangles.
struct SpriteVertex {
    glm::vec3 center{0.0f};
    glm::vec2 corner{0.0f};   // -1..1: the offset along the camera's right and up, times size
    glm::vec2 texCoord{0.0f}; // 0..1: the shader's soft disc
    glm::vec4 color{1.0f};
    float size = 0.0f;
};
static_assert(sizeof(SpriteVertex) == 48);

// Sprite vertices one DrawVFXSystem call draws at most; the rest of that call is dropped.
inline constexpr uint32_t kMaxSpriteVerticesPerCall = 65536;
// Mesh particles draw only built-in and runtime mesh slots below this.
inline constexpr int32_t kVFXMeshSlotLimit = 569;

struct VFXDrawLists {
    std::vector<LineSegment> beams;
    std::vector<VFXMeshInstance> meshInstances;
    std::vector<int32_t> meshIds; // one per mesh instance: the emitter's meshHandle
    std::vector<LineSegment> ribbons;
    std::vector<SpriteVertex> sprites;
};

// Gathers one instance: per emitter (while there is a pool for it) by its renderer: beams
// from `origin`, mesh instances, ribbon trails from the state (streaks without one), nothing
// for lights, and sprites for the rest (a renderer number above 4 draws as sprites, with one
// warning per process).
void GatherVFXDraws(const VFXSystem& system, const std::vector<ParticlePool>& pools, const glm::vec3& origin,
                    const VFXInstanceState* state, VFXDrawLists& out);

// The point lights of every Light emitter of every live instance, appended to `lights`.
void AppendVFXLights(const VFXManager& vfx, std::vector<PointLight>& lights);

// Draws every live instance into the open scene rendering, with the camera's right and up
// taken from the view matrix. Nothing without a frame in progress.
void DrawVFXInstances(Renderer& renderer, const VFXManager& vfx, const glm::mat4& view, const glm::mat4& viewProjection);

} // namespace nyra::rhi
