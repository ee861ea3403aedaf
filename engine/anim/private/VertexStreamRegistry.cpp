#include "anim/VertexStreamRegistry.h"

#include <utility>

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

} // namespace nyra::anim
