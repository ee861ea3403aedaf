// Point clouds the renderer draws as points: the components that tie an entity to a named
// vertex stream and to the point set it feeds, and the hook through which the owner of the
// streams (the animation runtime) refreshes the point sets once per frame.
//
//   world.AddComponent(e, VertexStreamSource{"face"});     // which stream
//   world.AddComponent(e, VertexStreamTarget{id, 0, 0});   // which point set
//   renderer.SetVertexStreamSync(...);                     // installed by the engine
#pragma once

#include <cstdint>
#include <functional>

#include <glm/vec3.hpp>

namespace nyra::core {
class World;
}

namespace nyra::rhi {

// Which vertex stream an entity displays: a NUL-terminated name.
struct VertexStreamSource {
    char name[64] = {};
};
static_assert(sizeof(VertexStreamSource) == 64);

// Which point set the stream feeds, and what was last pushed to it.
struct VertexStreamTarget {
    uint32_t meshId = 0;      // point-set id in the renderer's point-cloud storage
    uint32_t vertexCount = 0; // points last pushed
    uint64_t version = 0;     // stream version last pushed; 0 before the first push
};
static_assert(sizeof(VertexStreamTarget) == 16);

// Takes (point-set id, positions, count); what a stream sync pushes changed streams into.
using PointSetSink = std::function<void(uint32_t, const glm::vec3*, uint32_t)>;

struct VertexStreamSyncContext {
    PointSetSink sink;
    uint32_t* pushes = nullptr; // raised by one per push; may be null
};

// One sync pass over the world's (VertexStreamSource, VertexStreamTarget) entities.
using VertexStreamSyncHook = std::function<void(core::World&, const VertexStreamSyncContext&)>;

} // namespace nyra::rhi
