/*
 * Keeps named arrays of vertex positions and passes changed ones on to meshes. Publish replaces an
 * array and raises its version; SyncSystem compares that version with the one stored in each
 * target and sends the data only when they differ, so several publishes between two syncs cost one
 * push of the latest positions.
 */
#include "anim/VertexStreamRegistry.h"

#include <cstring>
#include <utility>

#include "world/World.h"

namespace nyra::anim {

VertexStreamRegistry& VertexStreamRegistry::Instance() {
    static VertexStreamRegistry registry;
    return registry;
}

const VertexStream* VertexStreamRegistry::Find(const std::string& name) const {
    const auto it = m_Streams.find(name);
    return it == m_Streams.end() ? nullptr : &it->second;
}

void VertexStreamRegistry::Publish(const std::string& name, std::vector<glm::vec3> positions) {
    VertexStream& stream = m_Streams[name];
    stream.positions = std::move(positions);
    ++stream.version;
}

void VertexStreamRegistry::SyncSystem(core::World& world, const rhi::VertexStreamSyncContext& context) {
    const VertexStreamRegistry& registry = Instance();
    world.Each<rhi::VertexStreamSource, rhi::VertexStreamTarget>(
        [&](EntityID, rhi::VertexStreamSource& source, rhi::VertexStreamTarget& target) {
            // The length is bounded because a name that fills the whole array has no terminator.
            const std::string name(source.name, strnlen(source.name, sizeof(source.name)));
            const VertexStream* stream = registry.Find(name);
            if (!stream || stream->version == target.version) return;
            const uint32_t count = static_cast<uint32_t>(stream->positions.size());
            if (context.sink) context.sink(target.meshId, stream->positions.data(), count);
            target.version = stream->version;
            target.vertexCount = count;
            if (context.pushes) ++*context.pushes;
        });
}

} // namespace nyra::anim
