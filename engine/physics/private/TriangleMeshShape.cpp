/*
 * Builds the library's mesh collider over arrays moved into the object first, because the mesh
 * description and the shape keep pointing into them.
 */
#include "physics/private/TriangleMeshShape.h"

#include <utility>

namespace nyra::physics {

TriangleMeshShape::TriangleMeshShape(std::vector<btScalar> vertices, std::vector<int> indices)
    : m_Vertices(std::move(vertices)), m_Indices(std::move(indices)) {
    // Counts come from the members, as the parameters are already moved from; strides are in
    // bytes.
    m_Mesh = std::make_unique<btTriangleIndexVertexArray>(
        static_cast<int>(m_Indices.size() / 3), m_Indices.data(), static_cast<int>(3 * sizeof(int)),
        static_cast<int>(m_Vertices.size() / 3), m_Vertices.data(), static_cast<int>(3 * sizeof(btScalar)));
    // Quantized bounding-volume tree: the compact form, built once here.
    m_Shape = std::make_unique<btBvhTriangleMeshShape>(m_Mesh.get(), true, true);
}

} // namespace nyra::physics
