#include "rhi/Meshlets.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include <glm/geometric.hpp>

#include "core/Log.h"

namespace nyra::rhi {

// Grows each meshlet from a seed triangle by walking to triangles that share a vertex, depth
// first, until the triangle limit is reached or nothing reachable fits.
MeshletSet BuildMeshlets(const MeshData& mesh, bool log) {
    MeshletSet set;
    const uint32_t V = static_cast<uint32_t>(mesh.vertices.size());
    const uint32_t T = static_cast<uint32_t>(mesh.indices.size() / 3);
    set.vertexCount = V;
    set.triangleCount = T;
    set.positions.reserve(V);
    set.normals.reserve(V);
    set.texCoords.reserve(V);
    for (const Vertex& v : mesh.vertices) {
        set.positions.emplace_back(v.position[0], v.position[1], v.position[2]);
        set.normals.emplace_back(v.normal[0], v.normal[1], v.normal[2]);
        set.texCoords.emplace_back(v.texCoord[0], v.texCoord[1]);
    }

    // Vertex-to-triangle adjacency as one flat list (counts, then offsets).
    std::vector<uint32_t> adjStart(V + 1, 0);
    // Counts go one slot up, so the running sum below leaves the start of v's list in adjStart[v]
    // and its end in adjStart[v + 1]. Counts 2, 1, 3 become 0, 2, 3, 6.
    for (uint32_t i = 0; i < T * 3; ++i)
        if (mesh.indices[i] < V) ++adjStart[mesh.indices[i] + 1];
    for (uint32_t v = 0; v < V; ++v) adjStart[v + 1] += adjStart[v];
    std::vector<uint32_t> adjacency(adjStart[V]);
    {
        // A copy of the starts serves as write cursors; adjStart itself must stay intact for the
        // range lookups while growing.
        std::vector<uint32_t> fill(adjStart.begin(), adjStart.end() - 1);
        for (uint32_t t = 0; t < T; ++t)
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t v = mesh.indices[t * 3 + k];
                if (v < V) adjacency[fill[v]++] = t;
            }
    }

    std::vector<uint8_t> placed(T, 0);
    // Local index of a mesh vertex in the meshlet being built; stamp says which meshlet wrote it,
    // so the map is never cleared between meshlets.
    std::vector<uint32_t> localIndex(V, 0), stamp(V, 0xFFFFFFFFu);
    std::vector<uint32_t> stack;
    uint32_t placedTotal = 0;
    const auto corner = [&](uint32_t t, uint32_t k) {
        const uint32_t v = mesh.indices[t * 3 + k];
        return v < V ? v : 0u; // an index out of range reads vertex 0 rather than past the end
    };
    // Seeds go in index order and placed ones are skipped, so a triangle belongs to one meshlet at
    // most.
    for (uint32_t seed = 0; seed < T; ++seed) {
        if (placed[seed]) continue;
        const uint32_t id = static_cast<uint32_t>(set.meshlets.size());
        Meshlet m;
        m.vertexOffset = static_cast<uint32_t>(set.meshletVertices.size());
        m.triangleOffset = static_cast<uint32_t>(set.meshletTriangles.size());
        stack.clear();
        stack.push_back(seed);
        while (!stack.empty() && m.triangleCount < kMeshletMaxTriangles) {
            const uint32_t t = stack.back();
            stack.pop_back();
            // The stack may hold a triangle several times, once per shared corner or neighbour, so
            // it is checked again when popped.
            if (placed[t]) continue;
            uint32_t fresh = 0;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t v = corner(t, k);
                bool seen = stamp[v] == id;
                // A triangle that names one vertex twice needs it only once.
                for (uint32_t j = 0; j < k && !seen; ++j) seen = corner(t, j) == v;
                if (!seen) ++fresh;
            }
            // Skips this triangle but keeps going, since another on the stack may need fewer new
            // vertices. A skipped one stays unplaced: a later neighbour can push it again, or it
            // becomes a seed itself.
            if (m.vertexCount + fresh > kMeshletMaxVertices) continue;
            placed[t] = 1;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t v = corner(t, k);
                if (stamp[v] != id) {
                    stamp[v] = id;
                    localIndex[v] = m.vertexCount++;
                    set.meshletVertices.push_back(v);
                }
            }
            // Three bytes per triangle, so triangleOffset counts bytes here. Local indices must
            // fit in 8 bits, which holds while kMeshletMaxVertices is at most 256.
            for (uint32_t k = 0; k < 3; ++k) set.meshletTriangles.push_back(static_cast<uint8_t>(localIndex[corner(t, k)]));
            ++m.triangleCount;
            for (uint32_t k = 0; k < 3; ++k) {
                const uint32_t v = corner(t, k);
                for (uint32_t a = adjStart[v]; a < adjStart[v + 1]; ++a)
                    if (!placed[adjacency[a]]) stack.push_back(adjacency[a]);
            }
        }
        placedTotal += m.triangleCount;

        if (m.vertexCount > 0) {
            glm::vec3 lo = set.positions[set.meshletVertices[m.vertexOffset]], hi = lo;
            glm::vec3 normalSum(0.0f);
            for (uint32_t i = 0; i < m.vertexCount; ++i) {
                const uint32_t v = set.meshletVertices[m.vertexOffset + i];
                lo = glm::min(lo, set.positions[v]);
                hi = glm::max(hi, set.positions[v]);
                normalSum += set.normals[v];
            }
            m.boundsMin = lo;
            m.boundsMax = hi;
            // The sphere is centred on the box and reaches the farthest vertex; it encloses the
            // vertices but need not be the smallest such sphere.
            m.center = (lo + hi) * 0.5f;
            for (uint32_t i = 0; i < m.vertexCount; ++i)
                m.radius = std::max(m.radius, glm::length(set.positions[set.meshletVertices[m.vertexOffset + i]] - m.center));
            const float length = glm::length(normalSum);
            // Normals that cancel out give no usable axis; the meshlet then keeps its default
            // cone.
            if (length >= 0.001f) {
                m.coneAxis = normalSum / length;
                float d = 1.0f;
                for (uint32_t i = 0; i < m.vertexCount; ++i)
                    d = std::min(d, glm::dot(m.coneAxis, set.normals[set.meshletVertices[m.vertexOffset + i]]));
                // With unit normals, d is the cosine of the widest angle to the axis and the
                // cutoff is its sine: d = 0.8 gives 0.6. A spread with d of 0.1 or less keeps the
                // default cutoff.
                if (d > 0.1f) m.coneCutoff = std::sqrt(std::max(0.0f, 1.0f - d * d));
            }
        }
        set.meshlets.push_back(m);
    }
    if (log) {
        const double average = set.meshlets.empty() ? 0.0 : static_cast<double>(placedTotal) / static_cast<double>(set.meshlets.size());
        LogRendering.Info("Meshlet build: {} tris → {} meshlets (avg {:.1f} tris/meshlet)", T, set.meshlets.size(), average);
    }
    return set;
}

MeshletBufferData BuildMeshletBufferData(const MeshletSet& set, const MeshData& mesh) {
    MeshletBufferData data;
    data.positions.reserve(mesh.vertices.size());
    for (const Vertex& v : mesh.vertices) {
        data.positions.emplace_back(v.position[0], v.position[1], v.position[2], 0.0f);
        data.uvs.emplace_back(v.texCoord[0], v.texCoord[1]);
        data.normals.emplace_back(v.normal[0], v.normal[1], v.normal[2], 0.0f);
        data.tangents.emplace_back(v.tangent[0], v.tangent[1], v.tangent[2], 0.0f);
        data.vcolors.emplace_back(v.color[0], v.color[1], v.color[2], v.color[3]);
    }
    data.meshlets.reserve(set.meshlets.size());
    for (const Meshlet& m : set.meshlets) {
        GPUMeshletDesc d;
        d.vertexOffset = m.vertexOffset;
        d.vertexCount = m.vertexCount;
        // From bytes to triangles, so the offset indexes primPacked: byte offset 372 becomes entry
        // 124.
        d.triangleOffset = m.triangleOffset / 3;
        d.triangleCount = m.triangleCount;
        d.boundingSphere = glm::vec4(m.center, m.radius);
        d.cone = glm::vec4(m.coneAxis, m.coneCutoff);
        data.meshlets.push_back(d);
    }
    data.vertIndices = set.meshletVertices;
    data.primPacked.reserve(set.meshletTriangles.size() / 3);
    // One word per triangle, first corner in the low byte: local indices 1, 2, 3 pack to 0x030201.
    for (size_t i = 0; i + 2 < set.meshletTriangles.size(); i += 3)
        data.primPacked.push_back(set.meshletTriangles[i] | (set.meshletTriangles[i + 1] << 8) | (set.meshletTriangles[i + 2] << 16));
    return data;
}

// Zero means no hit and leaves `out` untouched, so stored ids are shifted up by one. Value 197126
// gives id 197125, which is triangle 5, instance 2, meshlet 3. The fields allow 256 triangles, 256
// instances and 65536 meshlets.
bool DecodeVisibilityId(uint32_t value, VisibilityHit& out) {
    if (value == 0) return false;
    const uint32_t id = value - 1;
    out.triangle = id & 0xFFu;
    out.instance = (id >> 8) & 0xFFu;
    out.meshlet = id >> 16;
    return true;
}

std::array<GPUMeshletInstance, 9> MeshletDemoGrid(uint32_t whiteTextureSlot) {
    std::array<GPUMeshletInstance, 9> grid{};
    uint32_t i = 0;
    for (int r = -1; r <= 1; ++r)
        for (int c = 0; c <= 2; ++c) {
            GPUMeshletInstance& inst = grid[i++];
            inst.textureSlot = whiteTextureSlot;
            inst.model = glm::mat4(1.0f);
            inst.model[3] = glm::vec4(2.5f * static_cast<float>(c + 1), 1.0f + 0.5f * static_cast<float>(r + c - 1),
                                      2.5f * static_cast<float>(r), 1.0f);
            // Alternates slots 0 and 2 like a chessboard. The test is against 0, not 1, because a
            // negative odd number has remainder -1.
            inst.meshID = ((r + c - 1) % 2 != 0) ? 2u : 0u;
        }
    return grid;
}

glm::vec4 MeshletHashColor(uint32_t m) {
    // Unsigned arithmetic wraps, so one index gives the same colour on each call.
    uint32_t h = m * 747796405u + 2891336453u;
    h ^= h >> 16;
    h *= 2146121005u;
    h ^= h >> 15;
    h *= 2221713035u;
    h ^= h >> 16;
    return {static_cast<float>(h & 255u) / 255.0f, static_cast<float>((h >> 8) & 255u) / 255.0f,
            static_cast<float>((h >> 16) & 255u) / 255.0f, 1.0f};
}

bool MeshletVisible(const GPUMeshletDesc& meshlet, const std::array<glm::vec4, 6>& modelPlanes, const glm::vec3& cameraModelPos) {
    const glm::vec3 c(meshlet.boundingSphere);
    const float radius = meshlet.boundingSphere.w;
    // A sphere is dropped only when wholly behind a plane: distance -3 with radius 2 gives -1.
    // This needs planes scaled to the same units as the radius.
    for (const glm::vec4& p : modelPlanes)
        if (glm::dot(glm::vec3(p), c) + p.w + radius < 0.0f) return false;
    const float cutoff = meshlet.cone.w;
    if (cutoff < 1.0f) {
        const glm::vec3 v = c - cameraModelPos;
        // Drops a meshlet whose cone faces away from the camera, with the radius as margin. For
        // cutoff 0.6, radius 1 and a view straight along the axis from 10 units, 10 >= 7 culls it.
        if (glm::dot(v, glm::vec3(meshlet.cone)) >= cutoff * glm::length(v) + radius) return false;
    }
    return true;
}

// Slots without meshlets borrow the first slot that has them: {no, yes, no, yes} gives {1, 1, 1,
// 3}. With none at all the entries stay -1.
std::vector<int32_t> MeshletArrayFill(const std::vector<bool>& slotHasMeshlets) {
    std::vector<int32_t> fill(slotHasMeshlets.size(), -1);
    const auto first = std::find(slotHasMeshlets.begin(), slotHasMeshlets.end(), true);
    if (first == slotHasMeshlets.end()) return fill;
    const int32_t f = static_cast<int32_t>(first - slotHasMeshlets.begin());
    for (size_t j = 0; j < fill.size(); ++j) fill[j] = slotHasMeshlets[j] ? static_cast<int32_t>(j) : f;
    return fill;
}

} // namespace nyra::rhi
