// The CPU-side mesh of the engine: 100-byte vertex records and 32-bit triangle indices, and the
// builders of the procedural meshes the renderer puts into its built-in mesh slots.
//
// Vertex records are stored byte for byte in GPU vertex buffers and cooked model files, so the
// field order and widths of Vertex never change. The builders are deterministic: the same call
// yields the same bytes. They may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nyra::rhi {

// 25 four-byte words, no padding. Scene vertex-shader locations: position 0, normal 1,
// texCoord 2, tangent 3, color 7, boneIndices 4, boneWeights 5, lightmapUV 6.
struct Vertex {
    float position[3] = {0, 0, 0};
    float normal[3] = {0, 0, 0};
    float texCoord[2] = {0, 0};
    float tangent[3] = {0, 0, 0}; // direction of increasing u (strands and trees: their axis)
    float color[4] = {1, 1, 1, 1};
    uint32_t boneIndices[4] = {0, 0, 0, 0};
    float boneWeights[4] = {0, 0, 0, 0};
    float lightmapUV[2] = {0, 0};
};

static_assert(sizeof(Vertex) == 100);
static_assert(offsetof(Vertex, position) == 0);
static_assert(offsetof(Vertex, normal) == 12);
static_assert(offsetof(Vertex, texCoord) == 24);
static_assert(offsetof(Vertex, tangent) == 32);
static_assert(offsetof(Vertex, color) == 44);
static_assert(offsetof(Vertex, boneIndices) == 60);
static_assert(offsetof(Vertex, boneWeights) == 76);
static_assert(offsetof(Vertex, lightmapUV) == 92);

// Right-handed object space, +Y up. Every triangle (p0, p1, p2) is wound so that
// (p1 - p0) x (p2 - p0) points away from the side its normals face (clockwise seen from the
// front); the scene pipeline's projection flips Y, which makes them counter-clockwise on screen.
class MeshData {
public:
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;

    // 24 vertices, 36 indices; corners at +-size/2.
    static MeshData CreateCube(float size);
    // 4 vertices, 6 indices in the XZ plane, normal +Y.
    static MeshData CreatePlane(float width, float depth);
    // (segments + 1) x (rings + 1) vertices, 6 x segments x rings indices; v = 0 at the north pole.
    static MeshData CreateSphere(uint32_t segments, uint32_t rings, float radius);
    // 32 sides with both caps: 134 vertices, 384 indices.
    static MeshData CreateCylinder(float radius, float height);
    // Hair or grass tubes of five segments each; `segmentsUnused` has no effect. With density > 0
    // some strands are left out by a smooth density field.
    static MeshData CreateStrands(uint32_t strandCount, uint32_t segmentsUnused, uint32_t sides, float areaSize,
                                  float length, float radius, uint32_t clumpCount, float curl, float leanX,
                                  float leanZ, float density);
    // A 48 x 24 sphere displaced by value noise: 1225 vertices, 6912 indices.
    static MeshData CreateRock(float radius, uint32_t seed, float roughness);
    // A recursive tree of depth 4: bark tubes, or with leavesOnly one leaf blob per branch tip.
    // The two unsigned parameters have no effect.
    static MeshData CreateTree(float height, float trunkRadius, uint32_t unused0, uint32_t unused1, bool leavesOnly,
                               float leafRadius);
};

// The 32-bit integer mix the procedural builders draw their random values from.
uint32_t LowBias32(uint32_t x);

} // namespace nyra::rhi
