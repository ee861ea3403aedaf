/*
 * Builds a test-sized box mesh, cuts a piece's triangles into child pieces around a set of sites,
 * and recomputes the bounding spheres of a whole piece hierarchy. Everything works on the
 * collection passed in, whose shared vertex and index arrays are addressed by triangle number. A
 * split gives its children provisional spheres measured from triangle centroids. Running the
 * bounds update afterwards replaces them with spheres that reach the vertices, then carries the
 * result up through the clusters.
 */
#include "physics/VoronoiFracture.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/geometric.hpp>

#include "physics/DestructibleCollection.h"

namespace nyra::gameplay {
namespace {

// Triangle t owns indices 3t to 3t + 2, so triangle 2 needs entries 6 to 8; if the last is out of
// range the result is the origin. A corner whose vertex index is out of range adds nothing, yet
// the sum is still divided by 3.
glm::vec3 Centroid(const DestructibleCollection& c, uint32_t triangle) {
    const size_t first = static_cast<size_t>(triangle) * 3;
    if (first + 2 >= c.indices.size()) return glm::vec3(0.0f);
    glm::vec3 sum(0.0f);
    for (size_t corner = 0; corner < 3; ++corner) {
        const uint32_t v = c.indices[first + corner];
        if (v < c.vertices.size()) sum += c.vertices[v];
    }
    return sum / 3.0f;
}

float DistanceSquared(const glm::vec3& a, const glm::vec3& b) {
    const glm::vec3 d = a - b;
    return glm::dot(d, d);
}

} // namespace

// Appends to whatever the collection already holds and returns the number of triangles added: 6
// faces x 9 cells x 2 = 108, over 6 x 16 = 96 vertices. Faces do not share vertices along the box
// edges. No piece is created here.
uint32_t BuildBoxCollection(DestructibleCollection& collection, const glm::vec3& center, float halfSize) {
    const glm::vec3 lo = center - glm::vec3(halfSize);
    const float d = 2.0f * halfSize;
    struct Face {
        glm::vec3 origin, u, v;
    };
    const Face faces[6] = {
        {lo, {d, 0, 0}, {0, d, 0}},                       // z = min
        {lo + glm::vec3(0, 0, d), {d, 0, 0}, {0, d, 0}},  // z = max
        {lo, {0, 0, d}, {0, d, 0}},                       // x = min
        {lo + glm::vec3(d, 0, 0), {0, 0, d}, {0, d, 0}},  // x = max
        {lo, {d, 0, 0}, {0, 0, d}},                       // y = min
        {lo + glm::vec3(0, d, 0), {d, 0, 0}, {0, 0, d}},  // y = max
    };
    uint32_t triangles = 0;
    for (const Face& face : faces) {
        uint32_t grid[4][4];
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                // Taken before the push, so it is the index the new vertex receives even when the
                // collection was not empty.
                grid[i][j] = static_cast<uint32_t>(collection.vertices.size());
                collection.vertices.push_back(face.origin + face.u * (static_cast<float>(j) / 3.0f) +
                                              face.v * (static_cast<float>(i) / 3.0f));
            }
        }
        // The same winding on opposite faces: the mesh only bounds and shapes pieces.
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                collection.indices.insert(collection.indices.end(), {grid[a][b], grid[a][b + 1], grid[a + 1][b + 1]});
                collection.indices.insert(collection.indices.end(), {grid[a][b], grid[a + 1][b + 1], grid[a + 1][b]});
                triangles += 2;
            }
        }
    }
    return triangles;
}

// Assigns each parent triangle whole to the site nearest its centroid, so no triangle is cut and
// piece borders follow mesh edges. Returns the new ids in site order, or an empty list for an
// unknown parent or no sites.
std::vector<uint32_t> VoronoiSplit(DestructibleCollection& collection, uint32_t parentId, const std::vector<glm::vec3>& sites,
                                   uint32_t firstId) {
    const DestructiblePiece* parentPiece = collection.FindPiece(parentId);
    if (!parentPiece || sites.empty()) return {};
    // Copied: adding children may move the piece list.
    const DestructiblePiece parent = *parentPiece;

    std::vector<std::vector<uint32_t>> buckets(sites.size());
    std::vector<std::vector<glm::vec3>> centroids(sites.size());
    for (uint32_t t : parent.triangles) {
        const glm::vec3 centroid = Centroid(collection, t);
        size_t best = 0;
        float bestDistance = DistanceSquared(centroid, sites[0]);
        // Only a strictly nearer site takes the triangle: ties go to the lowest site.
        for (size_t s = 1; s < sites.size(); ++s) {
            const float distance = DistanceSquared(centroid, sites[s]);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = s;
            }
        }
        buckets[best].push_back(t);
        centroids[best].push_back(centroid);
    }

    std::vector<uint32_t> ids;
    uint32_t nextId = firstId;
    for (size_t s = 0; s < sites.size(); ++s) {
        // An empty site uses up no id: with firstId 10 and three sites of which the second gets
        // nothing, the children are 10 and 11.
        if (buckets[s].empty()) continue;
        DestructiblePiece child;
        child.id = nextId++;
        child.parentId = parent.id;
        child.level = parent.level + 1;
        glm::vec3 sum(0.0f);
        for (const glm::vec3& c : centroids[s]) sum += c;
        // A plain mean of centroids, not weighted by triangle area. The radius below reaches
        // centroids rather than corners, so a child of one triangle gets radius 0.
        child.center = sum / static_cast<float>(centroids[s].size());
        float farthest = 0.0f;
        for (const glm::vec3& c : centroids[s]) farthest = std::max(farthest, DistanceSquared(c, child.center));
        child.radius = std::sqrt(farthest);
        child.mass = 1.0f;
        child.triangles = std::move(buckets[s]);
        ids.push_back(child.id);
        collection.AddPiece(std::move(child));
    }
    return ids;
}

// Pieces with triangles are measured from their vertices first, because clusters are then built
// from their children's spheres. A piece with neither triangles nor children keeps its old bounds.
void UpdateBounds(DestructibleCollection& collection) {
    const std::vector<DestructiblePiece> sorted = collection.GetPiecesSorted();
    // Geometry: the box of the piece's own vertices.
    for (const DestructiblePiece& copy : sorted) {
        if (copy.triangles.empty()) continue;
        const std::vector<uint32_t> verts = collection.PieceVertices(copy);
        if (verts.empty()) continue;
        glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
        for (uint32_t v : verts) {
            lo = glm::min(lo, collection.vertices[v]);
            hi = glm::max(hi, collection.vertices[v]);
        }
        const glm::vec3 center = (lo + hi) * 0.5f;
        float farthest = 0.0f;
        for (uint32_t v : verts) farthest = std::max(farthest, DistanceSquared(collection.vertices[v], center));
        DestructiblePiece& piece = *collection.FindPiece(copy.id);
        piece.center = center;
        piece.radius = std::sqrt(farthest);
    }
    // Clusters, deepest level first, so a cluster of clusters sees its children's new bounds.
    uint32_t deepest = 0;
    for (const DestructiblePiece& copy : sorted) deepest = std::max(deepest, copy.level);
    // The counter is signed and wider than the level, so it can drop below 0 and end the loop; an
    // unsigned one would wrap.
    for (int64_t level = deepest; level >= 0; --level) {
        std::vector<uint32_t> ids;
        for (const DestructiblePiece& copy : sorted) {
            if (copy.level == static_cast<uint32_t>(level)) ids.push_back(copy.id);
        }
        std::sort(ids.begin(), ids.end());
        for (uint32_t id : ids) {
            DestructiblePiece& piece = *collection.FindPiece(id);
            if (!piece.triangles.empty() || piece.children.empty()) continue;
            glm::vec3 lo(std::numeric_limits<float>::max()), hi(std::numeric_limits<float>::lowest());
            bool any = false;
            for (uint32_t childId : piece.children) {
                const DestructiblePiece* child = collection.FindPiece(childId);
                // Written as a negated test so that a NaN radius is skipped as well as zero. Such
                // a child has no say in where the centre goes.
                if (!child || !(child->radius > 0.0f)) continue;
                lo = glm::min(lo, child->center - glm::vec3(child->radius));
                hi = glm::max(hi, child->center + glm::vec3(child->radius));
                any = true;
            }
            if (!any) continue;
            const glm::vec3 center = (lo + hi) * 0.5f;
            float farthest = 0.0f;
            for (uint32_t childId : piece.children) {
                const DestructiblePiece* child = collection.FindPiece(childId);
                if (!child) continue;
                // Distance to the child's centre plus its radius covers the child's whole sphere.
                // Children at x = 0 with radius 1 and x = 4 with radius 2 span -1 to 6, so the
                // centre is 2.5 and both reach 3.5, the cluster's radius.
                const float reach = glm::length(child->center - center) + child->radius;
                farthest = std::max(farthest, reach * reach);
            }
            piece.center = center;
            piece.radius = std::sqrt(farthest);
        }
    }
}

} // namespace nyra::gameplay
