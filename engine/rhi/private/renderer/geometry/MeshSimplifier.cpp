// The quadric-error edge-collapse simplifier behind the runtime LOD levels. Positions are
// welded first, so texture and normal seams are not borders; collapses move a vertex onto a
// surviving endpoint, never to a new place.
//
// The collapses run in passes over one list of edges sorted by cost, cheapest first. A vertex
// takes part in at most one collapse per pass, so while a pass runs the costs of the edges it
// has not touched stay exact (they depend only on their own endpoints). A pass ends a little
// past as many edges as the target still needs collapses, so an edge made cheap by a collapse
// waits at most one pass behind dearer ones. Between passes only the edges of the vertices a pass kept
// are costed again and merged into the list.
#include "rhi/LODGroup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include "core/Log.h"

namespace nyra::rhi {

namespace {

constexpr double kWeldScale = 100000.0;
// llround is defined while the scaled value fits a 64-bit integer.
constexpr double kWeldLimit = 9.0e18 / kWeldScale;
constexpr uint32_t kNone = 0xFFFFFFFFu;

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

uint64_t HashWeldKey(const WeldKey& k) {
    uint64_t h = static_cast<uint64_t>(k.x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<uint64_t>(k.y) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
    h ^= static_cast<uint64_t>(k.z) + 0x94D049BB133111EBull + (h << 6) + (h >> 2);
    // The low bits pick the slot: fold the high ones in.
    return h ^ (h >> 29) ^ (h >> 47);
}

// Weld keys to dense position ids: a linearly probed table of ids (small enough to stay in the
// cache) over the keys in id order. Sized for `count` keys.
class WeldTable {
public:
    explicit WeldTable(size_t count) {
        size_t capacity = 16;
        while (capacity < count * 2) capacity <<= 1;
        m_Mask = capacity - 1;
        m_Slots.assign(capacity, kNone);
        m_Keys.reserve(count);
    }
    // The id of `key`; a new key gets the next id.
    uint32_t FindOrInsert(const WeldKey& key) {
        for (size_t slot = HashWeldKey(key) & m_Mask;; slot = (slot + 1) & m_Mask) {
            const uint32_t id = m_Slots[slot];
            if (id == kNone) {
                m_Slots[slot] = static_cast<uint32_t>(m_Keys.size());
                m_Keys.push_back(key);
                return m_Slots[slot];
            }
            if (m_Keys[id] == key) return id;
        }
    }

private:
    std::vector<uint32_t> m_Slots;
    std::vector<WeldKey> m_Keys;
    size_t m_Mask = 0;
};

// The welded positions at a triangle's corners; its source vertices are kept apart, as only the
// output reads them.
struct Triangle {
    uint32_t pos[3];
    bool Has(uint32_t p) const { return pos[0] == p || pos[1] == p || pos[2] == p; }
};

// An edge directed onto the endpoint it keeps; `key` orders by the collapse's cost.
struct Collapse {
    uint32_t key;
    uint32_t keep, remove;
};

glm::vec3 TriangleNormal(const glm::vec3& p0, const glm::vec3& p1, const glm::vec3& p2) {
    return glm::cross(p1 - p0, p2 - p0);
}

// Position -> triangles, as offsets into one flat list (counting sort over the corners), built
// once. A collapse links the removed vertex's list behind the kept one's, so a vertex's
// triangles are the lists of every vertex collapsed into it; dead triangles stay in the lists.
struct Adjacency {
    std::vector<uint32_t> offsets, list, next, last;
    void Build(const std::vector<Triangle>& tris, uint32_t positions) {
        offsets.assign(positions + 1, 0);
        for (const Triangle& tri : tris)
            for (uint32_t p : tri.pos) ++offsets[p + 1];
        for (uint32_t p = 0; p < positions; ++p) offsets[p + 1] += offsets[p];
        list.resize(offsets[positions]);
        std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (size_t t = 0; t < tris.size(); ++t)
            for (uint32_t p : tris[t].pos) list[fill[p]++] = static_cast<uint32_t>(t);
        next.assign(positions, kNone);
        last.resize(positions);
        for (uint32_t p = 0; p < positions; ++p) last[p] = p;
    }
    void Link(uint32_t keep, uint32_t remove) {
        next[last[keep]] = remove;
        last[keep] = last[remove];
    }
    // Calls fn(t) for every triangle `p` has had, dead ones included.
    template <typename Fn>
    void ForEach(uint32_t p, Fn&& fn) const {
        for (uint32_t v = p; v != kNone; v = next[v])
            for (uint32_t i = offsets[v]; i < offsets[v + 1]; ++i) fn(list[i]);
    }
};

// A cost as a key that sorts like the number: non-negative floats order as their bits. Costs
// below zero are rounding noise of flat neighbourhoods.
uint32_t SortKey(double cost) {
    const float f = cost > 0.0 ? static_cast<float>(cost) : 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

// Sorts by ascending key, equal keys keeping their order (three 11-bit LSD passes).
void SortByKey(std::vector<Collapse>& items, std::vector<Collapse>& scratch) {
    const size_t n = items.size();
    scratch.resize(n);
    uint32_t counts[3][2048] = {};
    for (const Collapse& c : items) {
        ++counts[0][c.key & 2047];
        ++counts[1][(c.key >> 11) & 2047];
        ++counts[2][c.key >> 22];
    }
    for (auto& digit : counts) {
        uint32_t sum = 0;
        for (uint32_t& c : digit) {
            const uint32_t here = c;
            c = sum;
            sum += here;
        }
    }
    for (size_t i = 0; i < n; ++i) scratch[counts[0][items[i].key & 2047]++] = items[i];
    for (size_t i = 0; i < n; ++i) items[counts[1][(scratch[i].key >> 11) & 2047]++] = scratch[i];
    for (size_t i = 0; i < n; ++i) scratch[counts[2][items[i].key >> 22]++] = items[i];
    items.swap(scratch);
}

} // namespace

MeshData SimplifyMesh(const MeshData& source, float ratio) {
    const size_t V = source.vertices.size();
    const size_t T = source.indices.size() / 3;
    if (V == 0 || T == 0 || !(ratio < 1.0f)) return source;

    // Weld. A position the weld key cannot hold (not finite, or too far out) refuses the mesh.
    std::vector<glm::vec3> positions;
    std::vector<uint32_t> remap(V);
    {
        WeldTable keys(V);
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
            remap[i] = keys.FindOrInsert(key);
            if (remap[i] == positions.size()) positions.emplace_back(p[0], p[1], p[2]);
        }
    }
    const uint32_t P = static_cast<uint32_t>(positions.size());

    std::vector<Triangle> tris;
    std::vector<uint32_t> cornerVertex; // three source vertices per triangle
    tris.reserve(T);
    cornerVertex.reserve(T * 3);
    for (size_t t = 0; t < T; ++t) {
        const uint32_t* idx = &source.indices[t * 3];
        if (idx[0] >= V || idx[1] >= V || idx[2] >= V) continue;
        const Triangle tri{{remap[idx[0]], remap[idx[1]], remap[idx[2]]}};
        if (tri.pos[0] == tri.pos[1] || tri.pos[1] == tri.pos[2] || tri.pos[0] == tri.pos[2]) continue;
        tris.push_back(tri);
        cornerVertex.insert(cornerVertex.end(), idx, idx + 3);
    }
    size_t live = tris.size();
    const size_t target = std::max<long long>(std::lround(static_cast<double>(ratio) * static_cast<double>(live)), 1);
    if (live <= target) return source;

    std::vector<uint8_t> triAlive(tris.size(), 1);
    Adjacency adjacency;
    adjacency.Build(tris, P);
    std::vector<Quadric> quadrics(P);
    for (const Triangle& tri : tris) {
        const glm::vec3& p0 = positions[tri.pos[0]];
        const glm::vec3 n = TriangleNormal(p0, positions[tri.pos[1]], positions[tri.pos[2]]);
        const double len2 = static_cast<double>(glm::dot(n, n));
        if (len2 > 1e-24) {
            const double len = std::sqrt(len2);
            const double a = n.x / len, b = n.y / len, c = n.z / len;
            const double d = -(a * p0.x + b * p0.y + c * p0.z);
            Quadric plane;
            plane.AddPlane(a, b, c, d, 0.5 * len);
            for (int k = 0; k < 3; ++k) quadrics[tri.pos[k]].Add(plane);
        }
    }
    std::vector<uint32_t> seen(P, 0);
    uint32_t mark = 0;
    auto nextMark = [&] {
        if (++mark == 0) { // wrapped: no mark may survive from before
            std::fill(seen.begin(), seen.end(), 0);
            mark = 1;
        }
    };
    // Every edge once, from its lower endpoint, with the number of triangles that have it.
    // Border planes go through an open edge (one no other triangle shares), perpendicular to its
    // triangle, so that moving a border vertex inward costs in proportion to the squared edge
    // length.
    std::vector<Collapse> edges; // keep = lower endpoint; key unused until costed
    edges.reserve(tris.size() * 3 / 2 + 3);
    {
        std::vector<uint32_t> uses(P, 0), onlyTriangle(P, 0);
        for (uint32_t i = 0; i < P; ++i) {
            nextMark();
            const size_t first = edges.size();
            for (uint32_t t = adjacency.offsets[i]; t < adjacency.offsets[i + 1]; ++t)
                for (uint32_t j : tris[adjacency.list[t]].pos) {
                    if (j <= i) continue;
                    if (seen[j] == mark) {
                        ++uses[j];
                        continue;
                    }
                    seen[j] = mark;
                    uses[j] = 1;
                    onlyTriangle[j] = adjacency.list[t];
                    edges.push_back({0, i, j});
                }
            for (size_t e = first; e < edges.size(); ++e) {
                const uint32_t j = edges[e].remove;
                if (uses[j] != 1) continue;
                const Triangle& tri = tris[onlyTriangle[j]];
                const glm::vec3 n = TriangleNormal(positions[tri.pos[0]], positions[tri.pos[1]], positions[tri.pos[2]]);
                const float nLen = glm::length(n);
                if (!(nLen > 1e-12f)) continue;
                // The edge runs a -> b in its triangle's winding.
                const bool forward =
                    tri.pos[0] == i ? tri.pos[1] == j : tri.pos[1] == i ? tri.pos[2] == j : tri.pos[0] == j;
                const uint32_t a = forward ? i : j, b = forward ? j : i;
                const glm::vec3 e3 = positions[b] - positions[a];
                const double e2 = static_cast<double>(glm::dot(e3, e3));
                if (e2 <= 1e-24) continue;
                const glm::vec3 m = glm::cross(e3, n / nLen);
                const float mLen = glm::length(m);
                if (mLen <= 1e-12f) continue;
                const double pa = m.x / mLen, pb = m.y / mLen, pc = m.z / mLen;
                const double pd = -(pa * positions[a].x + pb * positions[a].y + pc * positions[a].z);
                quadrics[a].AddPlane(pa, pb, pc, pd, 100.0 * e2);
                quadrics[b].AddPlane(pa, pb, pc, pd, 100.0 * e2);
            }
        }
    }

    // A collapse is refused when it would turn one of the removed vertex's other triangles by
    // 60 degrees or more (or flatten it), or would leave no triangle. An edge no live triangle
    // has is refused too, so that every collapse takes a triangle and the passes end.
    auto refused = [&](uint32_t k, uint32_t r) {
        size_t shared = 0;
        bool folds = false;
        adjacency.ForEach(r, [&](uint32_t t) {
            if (folds || !triAlive[t]) return;
            const Triangle& tri = tris[t];
            if (tri.Has(k)) {
                ++shared;
                return;
            }
            glm::vec3 p[3], moved[3];
            for (int c = 0; c < 3; ++c) {
                p[c] = positions[tri.pos[c]];
                moved[c] = tri.pos[c] == r ? positions[k] : p[c];
            }
            const glm::vec3 n = TriangleNormal(p[0], p[1], p[2]);
            const glm::vec3 n2 = TriangleNormal(moved[0], moved[1], moved[2]);
            const float n2Len = glm::length(n2);
            folds = n2Len <= 1e-12f || glm::dot(n2, n) < 0.5f * glm::length(n) * n2Len;
        });
        return folds || shared == 0 || shared >= live;
    };

    // Directed onto the endpoint it costs less to keep (the first one on a tie).
    auto directed = [&](const Quadric& qi, uint32_t i, uint32_t j) -> Collapse {
        Quadric q = qi;
        q.Add(quadrics[j]);
        const double costI = q.Error(positions[i]);
        const double costJ = q.Error(positions[j]);
        return costJ >= costI ? Collapse{SortKey(costI), i, j} : Collapse{SortKey(costJ), j, i};
    };
    // Costs listed edges (keep = the first endpoint), fetching the far endpoints ahead.
    auto costAll = [&](std::vector<Collapse>& list) {
        for (size_t at = 0; at < list.size(); ++at) {
            if (at + 16 < list.size()) {
                const Quadric* ahead = &quadrics[list[at + 16].remove];
                __builtin_prefetch(ahead);
                __builtin_prefetch(reinterpret_cast<const char*>(ahead) + 64);
                __builtin_prefetch(&positions[list[at + 16].remove]);
            }
            list[at] = directed(quadrics[list[at].keep], list[at].keep, list[at].remove);
        }
    };
    std::vector<Collapse> sorted, fresh, scratch;
    sorted.swap(edges);
    costAll(sorted);
    SortByKey(sorted, scratch);

    std::vector<uint8_t> touched(P, 0); // moved or kept in this pass; a byte, so the checks stay in cache
    std::vector<uint32_t> kept;         // the vertices this pass kept
    while (live > target && !sorted.empty()) {
        // Each collapse takes about two triangles. The pass ends once it has passed a little more
        // open edges (taken, or waiting for a vertex this pass already moved) than the target
        // still needs collapses: a dearer edge than those may lose to one the pass made.
        // Refused edges do not count, so edges that fold the mesh cannot hold up the run.
        const size_t needed = (live - target) * 5 / 8 + 1;
        size_t passed = 0;
        kept.clear();
        for (size_t at = 0; at < sorted.size(); ++at) {
            if (live <= target || passed >= needed) break;
            // The walk jumps about the mesh: fetch the next edges' tables ahead of time, each
            // level a few steps after the one it is read from.
            if (at + 16 < sorted.size()) {
                __builtin_prefetch(&adjacency.offsets[sorted[at + 16].remove]);
                __builtin_prefetch(&touched[sorted[at + 16].remove]);
                __builtin_prefetch(&touched[sorted[at + 16].keep]);
            }
            // Edges this pass already blocked need nothing.
            const auto open = [&](size_t ahead) {
                return ahead < sorted.size() && !touched[sorted[ahead].keep] && !touched[sorted[ahead].remove];
            };
            if (open(at + 8)) __builtin_prefetch(adjacency.list.data() + adjacency.offsets[sorted[at + 8].remove]);
            if (open(at + 4)) {
                const uint32_t ahead = sorted[at + 4].remove;
                for (uint32_t i = adjacency.offsets[ahead]; i < adjacency.offsets[ahead + 1]; ++i) {
                    __builtin_prefetch(&tris[adjacency.list[i]]);
                    __builtin_prefetch(&triAlive[adjacency.list[i]]);
                }
                __builtin_prefetch(&positions[sorted[at + 4].keep]);
                // A taken collapse adds the removed quadric to the kept one and links their lists.
                for (const uint32_t v : {sorted[at + 4].keep, ahead}) {
                    const char* q = reinterpret_cast<const char*>(&quadrics[v]);
                    __builtin_prefetch(q, 1);
                    __builtin_prefetch(q + sizeof(Quadric) - 1, 1);
                }
                __builtin_prefetch(&adjacency.last[sorted[at + 4].keep], 1);
                __builtin_prefetch(&adjacency.last[ahead]);
            }
            if (open(at + 2)) {
                const uint32_t ahead = sorted[at + 2].remove;
                for (uint32_t i = adjacency.offsets[ahead]; i < adjacency.offsets[ahead + 1]; ++i)
                    for (uint32_t p : tris[adjacency.list[i]].pos) __builtin_prefetch(&positions[p]);
            }
            const Collapse& c = sorted[at];
            const uint32_t k = c.keep, r = c.remove;
            if (touched[k] || touched[r]) {
                ++passed;
                continue;
            }
            if (refused(k, r)) continue;
            ++passed;
            adjacency.ForEach(r, [&](uint32_t t) {
                if (!triAlive[t]) return;
                Triangle& tri = tris[t];
                if (tri.Has(k)) {
                    triAlive[t] = 0;
                    --live;
                    return;
                }
                for (uint32_t& p : tri.pos)
                    if (p == r) p = k;
            });
            adjacency.Link(k, r);
            quadrics[k].Add(quadrics[r]);
            touched[k] = touched[r] = 1;
            kept.push_back(k);
        }
        if (kept.empty() || live <= target) break; // done, or every remaining collapse is refused

        // The edges between untouched vertices keep their exact costs and their order; the
        // edges of the kept vertices are listed (the kept vertices in index order, as
        // neighbours share cache lines), costed again, sorted and merged in. Listing first lets
        // the costing fetch the far endpoints' quadrics ahead.
        fresh.clear();
        std::sort(kept.begin(), kept.end());
        for (size_t n = 0; n < kept.size(); ++n) {
            // The walk left the kept vertices' triangles spread over the mesh: fetch the
            // triangles of a vertex some places ahead while this one is listed.
            if (n + 16 < kept.size()) {
                const uint32_t v = kept[n + 16];
                __builtin_prefetch(&adjacency.offsets[v]);
                __builtin_prefetch(&adjacency.next[v]);
            }
            if (n + 8 < kept.size())
                adjacency.ForEach(kept[n + 8], [&](uint32_t t) {
                    __builtin_prefetch(&tris[t]);
                    __builtin_prefetch(&triAlive[t]);
                });
            const uint32_t k = kept[n];
            nextMark();
            adjacency.ForEach(k, [&](uint32_t t) {
                if (!triAlive[t]) return;
                for (uint32_t j : tris[t].pos) {
                    if (j == k || seen[j] == mark || (touched[j] && j < k)) continue;
                    seen[j] = mark;
                    fresh.push_back({0, k, j});
                }
            });
        }
        costAll(fresh);
        SortByKey(fresh, scratch);
        scratch.resize(sorted.size() + fresh.size());
        Collapse* to = scratch.data();
        const Collapse* from = fresh.data();
        const Collapse* const freshEnd = from + fresh.size();
        for (const Collapse& c : sorted) {
            if (touched[c.keep] || touched[c.remove]) continue;
            while (from != freshEnd && from->key < c.key) *to++ = *from++;
            *to++ = c;
        }
        to = std::copy(from, freshEnd, to);
        scratch.resize(static_cast<size_t>(to - scratch.data()));
        sorted.swap(scratch);
        std::fill(touched.begin(), touched.end(), 0);
    }

    // Output: one vertex per source vertex still used. Every corner of a source vertex sits at
    // the same (collapsed) position, so seams keep their split vertices.
    MeshData out;
    std::vector<uint32_t> outputIndex(V, kNone);
    out.indices.reserve(live * 3);
    out.vertices.reserve(std::min(V, live * 3));
    for (size_t t = 0; t < tris.size(); ++t) {
        if (!triAlive[t]) continue;
        const Triangle& tri = tris[t];
        for (int c = 0; c < 3; ++c) {
            const uint32_t vertex = cornerVertex[t * 3 + c];
            uint32_t& index = outputIndex[vertex];
            if (index == kNone) {
                index = static_cast<uint32_t>(out.vertices.size());
                Vertex v = source.vertices[vertex];
                const glm::vec3& p = positions[tri.pos[c]];
                v.position[0] = p.x;
                v.position[1] = p.y;
                v.position[2] = p.z;
                out.vertices.push_back(v);
            }
            out.indices.push_back(index);
        }
    }
    return out;
}

} // namespace nyra::rhi
