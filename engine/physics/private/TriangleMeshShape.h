// An exact triangle-mesh collider over vertex and index arrays it owns: the physics library's
// mesh shape only points at its arrays, so they live exactly as long as the shape.
#pragma once

#include <memory>
#include <vector>

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>

namespace nyra::physics {

class TriangleMeshShape {
public:
    // `vertices` holds x, y, z per vertex (finite), `indices` three per triangle, each below
    // the vertex count; at least one triangle.
    TriangleMeshShape(std::vector<btScalar> vertices, std::vector<int> indices);
    TriangleMeshShape(const TriangleMeshShape&) = delete;
    TriangleMeshShape& operator=(const TriangleMeshShape&) = delete;

    btBvhTriangleMeshShape* Shape() { return m_Shape.get(); }
    size_t TriangleCount() const { return m_Indices.size() / 3; }

private:
    std::vector<btScalar> m_Vertices;
    std::vector<int> m_Indices;
    // Declared after the arrays it reads, so it is destroyed first.
    std::unique_ptr<btTriangleIndexVertexArray> m_Mesh;
    std::unique_ptr<btBvhTriangleMeshShape> m_Shape;
};

} // namespace nyra::physics
