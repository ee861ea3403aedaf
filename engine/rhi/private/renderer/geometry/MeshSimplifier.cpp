// The quadric-error edge-collapse simplifier behind the runtime LOD levels. Positions are
// welded first, so texture and normal seams are not borders; collapses move a vertex onto a
// surviving endpoint, never to a new place.
#include "rhi/LODGroup.h"

#include <cmath>
#include <cstdint>
#include <queue>
#include <unordered_map>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "core/Log.h"

namespace nyra::rhi {

namespace {

constexpr double kWeldScale = 100000.0;
// llround is defined while the scaled value fits a 64-bit integer.
constexpr double kWeldLimit = 9.0e18 / kWeldScale;

struct Quadric {
    double q[10] = {};
    void AddPlane(double a, double b, double c, double d, double weight) {
        q[0] += weight * a * a;
        q[1] += weight * a * b;
        q[2] += weight * a * c;
        q[3] += weight * a * d;
        q[4] += weight * b * b;
        q[5] += weight * b * c;
        q[6] += weight * b * d;
        q[7] += weight * c * c;
        q[8] += weight * c * d;
        q[9] += weight * d * d;
    }
    void Add(const Quadric& o) {
        for (int i = 0; i < 10; ++i) q[i] += o.q[i];
    }
    double Error(const glm::vec3& p) const {
        const double x = p.x, y = p.y, z = p.z;
        return q[0] * x * x + 2 * q[1] * x * y + 2 * q[2] * x * z + 2 * q[3] * x + q[4] * y * y + 2 * q[5] * y * z +
               2 * q[6] * y + q[7] * z * z + 2 * q[8] * z + q[9];
    }
};

struct WeldKey {
    long long x, y, z;
    bool operator==(const WeldKey&) const = default;
};
struct WeldKeyHash {
    size_t operator()(const WeldKey& k) const {
        uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<uint64_t>(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        h ^= static_cast<uint64_t>(k.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
        return static_cast<size_t>(h);
    }
};

struct Triangle {
    uint32_t vertex[3];
    uint32_t pos[3];
    bool alive = true;
    bool Has(uint32_t p) const { return pos[0] == p || pos[1] == p || pos[2] == p; }
};

struct CollapseCandidate {
    double cost;
    uint32_t keep, remove;
    uint32_t keepVersion, removeVersion;
};
struct CheaperFirst {
    bool operator()(const CollapseCandidate& a, const CollapseCandidate& b) const { return a.cost > b.cost; }
};

uint64_t EdgeKey(uint32_t a, uint32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<uint64_t>(a) << 32) | b;
}

glm::vec3 TriangleNormal(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2) {
    return glm::cross(p1 - p0, p2 - p0);
}

} // namespace

MeshData SimplifyMesh(const MeshData& source, float ratio) {
    const size_t V = source.vertices.size();
    const size_t T = source.indices.size() / 3;
    if (V == 0 || T == 0 || !(ratio < 1.0f)) return source;

    // Weld. A position the weld key cannot hold (not finite, or too far out) refuses the mesh.
    std::vector<glm::vec3> positions;
    std::vector<uint32_t> remap(V);
    std::unordered_map<WeldKey, uint32_t, WeldKeyHash> keys;
    keys.reserve(V);
    for (size_t i = 0; i < V; ++i) {
        const float* p = source.vertices[i].position;
        double scaled[3];
        for (int c = 0; c < 3; ++c) {
            const double v = static_cast<double>(p[c]);
            if (!std::isfinite(v) || std::fabs(v) > kWeldLimit) {
                LogRendering.Warn("SimplifyMesh: vertex {} has a position outside the weldable range ({}, {}, {}); "
                                  "mesh refused",
                                  i, p[0], p[1], p[2]);
                return MeshData{};
            }
            scaled[c] = v * kWeldScale;
        }
        const WeldKey key{std::llround(scaled[0]), std::llround(scaled[1]), std::llround(scaled[2])};
        auto [it, inserted] = keys.try_emplace(key, static_cast<uint32_t>(positions.size()));
        if (inserted) positions.emplace_back(p[0], p[1], p[2]);
        remap[i] = it->second;
    }
    const uint32_t P = static_cast<uint32_t>(positions.size());

    std::vector<Triangle> tris;
    tris.reserve(T);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t* idx = &source.indices[t * 3];
        if (idx[0] >= V || idx[1] >= V || idx[2] >= V) continue;
        Triangle tri{{idx[0], idx[1], idx[2]}, {remap[idx[0]], remap[idx[1]], remap[idx[2]]}};
        if (tri.pos[0] == tri.pos[1] || tri.pos[1] == tri.pos[2] || tri.pos[0] == tri.pos[2]) continue;
        tris.push_back(tri);
    }
    size_t live = tris.size();
    const size_t target = std::max<long long>(std::lround(static_cast<double>(ratio) * static_cast<double>(live)), 1);
    if (live <= target) return source;

    std::vector<std::vector<uint32_t>> adjacency(P);
    std::vector<Quadric> quadrics(P);
    std::unordered_map<uint64_t, uint32_t> edgeUses;
    edgeUses.reserve(tris.size() * 3);
    for (uint32_t t = 0; t < tris.size(); ++t) {
        const Triangle& tri = tris[t];
        for (int c = 0; c < 3; ++c) adjacency[tri.pos[c]].push_back(t);
        const glm::vec3& p0 = positions[tri.pos[0]];
        const glm::vec3 n = TriangleNormal(p0, positions[tri.pos[1]], positions[tri.pos[2]]);
        const double len2 = static_cast<double>(glm::dot(n, n));
        if (len2 > 1e-24) {
            const double len = std::sqrt(len2);
            const double a = n.x / len, b = n.y / len, c = n.z / len;
            const double d = -(a * p0.x + b * p0.y + c * p0.z);
            for (int k = 0; k < 3; ++k) quadrics[tri.pos[k]].AddPlane(a, b, c, d, 0.5 * len);
        }
        for (int c = 0; c < 3; ++c) ++edgeUses[EdgeKey(tri.pos[c], tri.pos[(c + 1) % 3])];
    }
    // Border planes: perpendicular to the triangle through its open edge, so that moving a
    // border vertex inward costs in proportion to the squared edge length.
    for (const Triangle& tri : tris) {
        const glm::vec3 n = TriangleNormal(positions[tri.pos[0]], positions[tri.pos[1]], positions[tri.pos[2]]);
        const float nLen = glm::length(n);
        if (!(nLen > 1e-12f)) continue;
        const glm::vec3 unitN = n / nLen;
        for (int i = 0; i < 3; ++i) {
            const uint32_t a = tri.pos[i], b = tri.pos[(i + 1) % 3];
            if (edgeUses[EdgeKey(a, b)] != 1) continue;
            const glm::vec3 e = positions[b] - positions[a];
            const double e2 = static_cast<double>(glm::dot(e, e));
            if (e2 <= 1e-24) continue;
            const glm::vec3 m = glm::cross(e, unitN);
            const float mLen = glm::length(m);
            if (mLen <= 1e-12f) continue;
            const double pa = m.x / mLen, pb = m.y / mLen, pc = m.z / mLen;
            const double pd = -(pa * positions[a].x + pb * positions[a].y + pc * positions[a].z);
            quadrics[a].AddPlane(pa, pb, pc, pd, 100.0 * e2);
            quadrics[b].AddPlane(pa, pb, pc, pd, 100.0 * e2);
        }
    }

    std::vector<uint32_t> version(P, 0);
    std::vector<bool> alive(P, true);
    std::priority_queue<CollapseCandidate, std::vector<CollapseCandidate>, CheaperFirst> heap;
    std::vector<uint32_t> neighbours;
    std::vector<uint32_t> seenMark(P, 0);
    uint32_t mark = 0;
    auto pushCandidates = [&](uint32_t i) {
        neighbours.clear();
        ++mark;
        for (uint32_t t : adjacency[i]) {
            const Triangle& tri = tris[t];
            if (!tri.alive) continue;
            for (uint32_t p : tri.pos) {
                if (p == i || seenMark[p] == mark) continue;
                seenMark[p] = mark;
                neighbours.push_back(p);
            }
        }
        for (uint32_t j : neighbours) {
            Quadric q = quadrics[i];
            q.Add(quadrics[j]);
            const double costI = q.Error(positions[i]);
            const double costJ = q.Error(positions[j]);
            if (costJ >= costI) heap.push({costI, i, j, version[i], version[j]});
            else heap.push({costJ, j, i, version[j], version[i]});
        }
    };
    for (uint32_t i = 0; i < P; ++i) pushCandidates(i);

    while (live > target && !heap.empty()) {
        const CollapseCandidate cand = heap.top();
        heap.pop();
        const uint32_t k = cand.keep, r = cand.remove;
        if (!alive[k] || !alive[r] || version[k] != cand.keepVersion || version[r] != cand.removeVersion) continue;

        bool refused = false;
        size_t shared = 0;
        for (uint32_t t : adjacency[r]) {
            const Triangle& tri = tris[t];
            if (!tri.alive) continue;
            if (tri.Has(k)) {
                ++shared;
                continue;
            }
            glm::vec3 p[3], moved[3];
            for (int c = 0; c < 3; ++c) {
                p[c] = positions[tri.pos[c]];
                moved[c] = tri.pos[c] == r ? positions[k] : p[c];
            }
            const glm::vec3 n = TriangleNormal(p[0], p[1], p[2]);
            const glm::vec3 n2 = TriangleNormal(moved[0], moved[1], moved[2]);
            const float n2Len = glm::length(n2);
            if (n2Len <= 1e-12f || glm::dot(n2, n) < 0.5f * glm::length(n) * n2Len) {
                refused = true;
                break;
            }
        }
        if (!refused && shared >= live) refused = true;
        if (refused) {
            ++version[r];
            continue;
        }
        for (uint32_t t : adjacency[r]) {
            Triangle& tri = tris[t];
            if (!tri.alive) continue;
            if (tri.Has(k)) {
                tri.alive = false;
                --live;
                continue;
            }
            for (uint32_t& p : tri.pos)
                if (p == r) p = k;
            adjacency[k].push_back(t);
        }
        adjacency[r].clear();
        alive[r] = false;
        quadrics[k].Add(quadrics[r]);
        ++version[k];
        ++version[r];
        pushCandidates(k);
    }

    // Output: one vertex per (position, source vertex), so seams keep their split vertices.
    MeshData out;
    std::unordered_map<uint64_t, uint32_t> outputMap;
    out.indices.reserve(live * 3);
    for (const Triangle& tri : tris) {
        if (!tri.alive) continue;
        for (int c = 0; c < 3; ++c) {
            const uint64_t key = (static_cast<uint64_t>(tri.pos[c]) << 32) | tri.vertex[c];
            auto [it, inserted] = outputMap.try_emplace(key, static_cast<uint32_t>(out.vertices.size()));
            if (inserted) {
                Vertex v = source.vertices[tri.vertex[c]];
                const glm::vec3& p = positions[tri.pos[c]];
                v.position[0] = p.x;
                v.position[1] = p.y;
                v.position[2] = p.z;
                out.vertices.push_back(v);
            }
            out.indices.push_back(it->second);
        }
    }
    return out;
}

} // namespace nyra::rhi
