// The process-wide table of named vertex streams: arrays of positions that a producer rewrites
// and whose version moves with every change, so a reader forwards a stream only when its version
// differs from the one it last saw. Names are compared exactly.
//
//   VertexStreamRegistry::Instance().Publish("face", positions);   // the producer
//   if (const VertexStream* s = VertexStreamRegistry::Instance().Find("face"); s && s->version != seen) ...
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "rhi/PointCloud.h"

namespace nyra::core {
class World;
}

namespace nyra::anim {

struct VertexStream {
    uint64_t version = 0; // raised by every Publish
    std::vector<glm::vec3> positions;
};

class VertexStreamRegistry {
public:
    // Created on first use (safe against concurrent first use); lives until the process exits.
    static VertexStreamRegistry& Instance();

    // The stream of that exact name, or null. The pointer stays valid while the entry exists
    // (entries are never removed). Main thread.
    const VertexStream* Find(const std::string& name) const;
    // Stores the positions under the name, creating the stream, and raises its version. Main
    // thread.
    void Publish(const std::string& name, std::vector<glm::vec3> positions);

    // One pass over the world's entities with VertexStreamSource and VertexStreamTarget: each
    // whose stream exists and whose version moved is pushed to the sink (its point-set id, the
    // positions, their count) and records the version and count; the push counter rises by
    // one per push. Entities naming no registered stream are left alone. Main thread.
    static void SyncSystem(core::World& world, const rhi::VertexStreamSyncContext& context);

private:
    std::unordered_map<std::string, VertexStream> m_Streams;
};

} // namespace nyra::anim
