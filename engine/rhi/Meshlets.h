// Meshlets: small clusters of a mesh's triangles (at most 64 vertices and 124 triangles) with a
// bounding sphere and a normal cone, built once per static mesh upload and drawn by the task
// and mesh shaders. Also the GPU records the meshlet shaders read and the small rules the
// visibility-buffer path shares with them. Pure CPU code; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "rhi/MeshData.h"

namespace nyra::rhi {

inline constexpr uint32_t kMeshletMaxVertices = 64;
inline constexpr uint32_t kMeshletMaxTriangles = 124;

struct Meshlet {
    uint32_t vertexOffset = 0;   // first entry in MeshletSet::meshletVertices
    uint32_t vertexCount = 0;    // distinct vertices, at most 64
    uint32_t triangleOffset = 0; // first byte in MeshletSet::meshletTriangles (3 per triangle)
    uint32_t triangleCount = 0;  // at most 124
    glm::vec3 center{0.0f};
    float radius = 0.0f;
    glm::vec3 boundsMin{0.0f};
    glm::vec3 boundsMax{0.0f};
    glm::vec3 coneAxis{0.0f, 0.0f, 1.0f};
    float coneCutoff = 1.0f; // 1: no usable cone, never rejected by the cone test
};

struct MeshletSet {
    std::vector<Meshlet> meshlets;
    std::vector<glm::vec3> positions;
    std::vector<glm::vec3> normals;
    std::vector<glm::vec2> texCoords;
    std::vector<uint32_t> meshletVertices; // per meshlet: its vertices as mesh vertex indices
    std::vector<uint8_t> meshletTriangles; // per triangle: three indices into its meshlet's vertices
    uint32_t vertexCount = 0;
    uint32_t triangleCount = 0;
};

// Greedy build: each meshlet grows from the lowest unplaced triangle through the triangles that
// share its vertices, until a limit is met. Every one of the I / 3 triangles lands in exactly
// one meshlet (trailing I mod 3 indices are ignored). Logs the "Meshlet build" line when log.
MeshletSet BuildMeshlets(const MeshData& mesh, bool log = true);

// The 48-byte meshlet record of the GPU; triangleOffset counts triangles.
struct GPUMeshletDesc {
    uint32_t vertexOffset = 0;
    uint32_t vertexCount = 0;
    uint32_t triangleOffset = 0;
    uint32_t triangleCount = 0;
    glm::vec4 boundingSphere{0.0f}; // centre xyz, radius w
    glm::vec4 cone{0.0f, 0.0f, 1.0f, 1.0f}; // axis xyz, cutoff w
};
static_assert(sizeof(GPUMeshletDesc) == 48);
static_assert(offsetof(GPUMeshletDesc, boundingSphere) == 16 && offsetof(GPUMeshletDesc, cone) == 32);

// The element streams of a slot's eight meshlet storage buffers, in binding order.
struct MeshletBufferData {
    std::vector<glm::vec4> positions;
    std::vector<GPUMeshletDesc> meshlets;
    std::vector<uint32_t> vertIndices;
    std::vector<uint32_t> primPacked; // a + (b << 8) + (c << 16)
    std::vector<glm::vec2> uvs;
    std::vector<glm::vec4> normals;
    std::vector<glm::vec4> tangents;
    std::vector<glm::vec4> vcolors;
};
MeshletBufferData BuildMeshletBufferData(const MeshletSet& set, const MeshData& mesh);

// Push constants of the meshlet task, mesh and visibility shaders.
struct MeshletPushData {
    glm::mat4 mvp{1.0f};
    glm::vec4 color{0.0f};
    glm::vec4 cameraModelPos{0.0f};
    std::array<glm::vec4, 6> frustumModelPlanes{};
    uint32_t meshletTotalCount = 0;
    uint32_t colorize = 0;
    uint32_t instanceID = 0;
    uint32_t _pad2 = 0;
};
static_assert(sizeof(MeshletPushData) == 208);
static_assert(offsetof(MeshletPushData, color) == 64 && offsetof(MeshletPushData, cameraModelPos) == 80 &&
              offsetof(MeshletPushData, frustumModelPlanes) == 96 && offsetof(MeshletPushData, meshletTotalCount) == 192 &&
              offsetof(MeshletPushData, colorize) == 196 && offsetof(MeshletPushData, instanceID) == 200);

// One instance of the visibility pass (the resolve's Instances block). Texture slots in vec4
// lanes are stored as floats.
struct GPUMeshletInstance {
    glm::mat4 model{1.0f};
    uint32_t meshID = 0;
    float metallic = 0.0f;
    float roughness = 0.5f;
    uint32_t textureSlot = 0;
    glm::vec4 baseColor{0.55f, 0.95f, 0.85f, 1.0f}; // w: parallax depth scale
    glm::vec4 extra{0.0f};        // transmission, emissive, normal, ORM slots
    glm::vec4 emissive{0.0f};     // w: height texture slot
    glm::vec4 detail{0.0f};       // detail-normal slot, scale, fade start, fade end
    glm::vec4 uvTransform{1.0f, 1.0f, 0.0f, 0.0f};
    glm::vec4 uvTransform2{0.0f}; // rotation, detail-albedo slot, triplanar scale, sharpness
    glm::vec4 detail2{0.0f};      // AO, detail-roughness, layer slots, layer blend
};
static_assert(sizeof(GPUMeshletInstance) == 192);
static_assert(offsetof(GPUMeshletInstance, meshID) == 64 && offsetof(GPUMeshletInstance, textureSlot) == 76 &&
              offsetof(GPUMeshletInstance, baseColor) == 80 && offsetof(GPUMeshletInstance, extra) == 96 &&
              offsetof(GPUMeshletInstance, emissive) == 112 && offsetof(GPUMeshletInstance, detail) == 128 &&
              offsetof(GPUMeshletInstance, uvTransform) == 144 && offsetof(GPUMeshletInstance, uvTransform2) == 160 &&
              offsetof(GPUMeshletInstance, detail2) == 176);

inline constexpr uint32_t kMeshletInstanceCount = 64;

// Visibility ids: 0 where nothing was drawn, else 1 + (meshlet << 16 | instance << 8 | triangle).
inline uint32_t EncodeVisibilityId(uint32_t meshlet, uint32_t instance, uint32_t triangle) {
    return (((meshlet & 0xFFFFu) << 16) | ((instance & 0xFFu) << 8) | (triangle & 0xFFu)) + 1u;
}
struct VisibilityHit {
    uint32_t meshlet = 0, instance = 0, triangle = 0;
};
// False for 0 (no meshlet drawn there).
bool DecodeVisibilityId(uint32_t value, VisibilityHit& out);

// The nine instances of the demo grid: rows -1..1, columns 0..2, cubes (slot 0) where
// r + c - 1 is even, spheres (slot 2) where it is odd.
std::array<GPUMeshletInstance, 9> MeshletDemoGrid(uint32_t whiteTextureSlot);

// The hash colour that paints meshlet m.
glm::vec4 MeshletHashColor(uint32_t m);

// The task shader's tests: false when the sphere lies wholly behind one of the model-space
// planes, or when its normal cone faces away from the camera (cutoff below 1 only).
bool MeshletVisible(const GPUMeshletDesc& meshlet, const std::array<glm::vec4, 6>& modelPlanes, const glm::vec3& cameraModelPos);

// Which slot fills entry j of the resolve's meshlet arrays: j itself when it has meshlet
// buffers, else the first slot that has them; -1 in every entry when none has.
std::vector<int32_t> MeshletArrayFill(const std::vector<bool>& slotHasMeshlets);

} // namespace nyra::rhi
