// Building a destructible: the mesh of a cube, a split of a piece by Voronoi sites, and the
// bounds of every piece. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>

namespace nyra::gameplay {

class DestructibleCollection;

// Appends an axis-aligned cube of half size `halfSize` around `center`: six faces (z min, z max,
// x min, x max, y min, y max), each a 4 x 4 vertex grid (16 vertices, not shared between faces)
// cut into 18 triangles. Returns the number of triangles appended (108).
uint32_t BuildBoxCollection(DestructibleCollection& collection, const glm::vec3& center, float halfSize);

// Gives each triangle of the parent to the site nearest its centroid (ties to the lower site)
// and makes one child per site that received any, with ids firstId, firstId + 1, ... in site
// order, centred on the mean of their centroids. The parent keeps its triangles. Returns the
// new ids; empty when the parent does not exist or has no triangles.
std::vector<uint32_t> VoronoiSplit(DestructibleCollection& collection, uint32_t parentId, const std::vector<glm::vec3>& sites,
                                   uint32_t firstId);

// Recomputes every piece's centre and radius: pieces with triangles from their vertices' box,
// then pure clusters bottom-up from their children's spheres.
void UpdateBounds(DestructibleCollection& collection);

} // namespace nyra::gameplay
