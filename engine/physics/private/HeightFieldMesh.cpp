/*
 * Turns a square grid of heights into a triangle mesh in two passes. The first places each sample
 * as a vertex and marks the holes; the second joins each cell's four corners into two triangles
 * and drops those that touch a hole. Vertices keep their grid index, holes included, so a triangle
 * can name its corners by row and column.
 */
#include "physics/private/HeightFieldMesh.h"

#include "physics/private/FiniteInput.h"

#include <cmath>
#include <limits>
#include <vector>

namespace nyra::physics {

std::unique_ptr<TriangleMeshShape> BuildHeightFieldMesh(const float* samples, uint32_t n, const glm::vec3& offset,
                                                        const glm::vec3& scale, std::string& error) {
    const size_t count = static_cast<size_t>(n) * n;
    // Indices are ints: 6 per cell must stay countable.
    if (static_cast<double>(n - 1) * (n - 1) * 6.0 > static_cast<double>(std::numeric_limits<int>::max())) {
        // The largest n let through is 18919: 18918^2 * 6 = 2147344344 still fits in an int. An n
        // of 0 also ends here, because the unsigned n - 1 wraps to a huge value.
        error = "too many samples";
        return nullptr;
    }
    std::vector<btScalar> vertices(count * 3, 0.0f);
    std::vector<uint8_t> hole(count, 0);
    for (uint32_t z = 0; z < n; ++z) {
        for (uint32_t x = 0; x < n; ++x) {
            const size_t i = static_cast<size_t>(z) * n + x;
            const float h = samples[i];
            const glm::vec3 p = offset + scale * glm::vec3(static_cast<float>(x), h, static_cast<float>(z));
            if (h == std::numeric_limits<float>::max() || !std::isfinite(h) || !InRange(p)) {
                hole[i] = 1; // its vertex stays at 0 and no triangle names it
                continue;
            }
            vertices[3 * i] = p.x;
            vertices[3 * i + 1] = p.y;
            vertices[3 * i + 2] = p.z;
        }
    }
    std::vector<int> indices;
    auto triangle = [&](size_t a, size_t b, size_t c) {
        if (hole[a] || hole[b] || hole[c]) return;
        indices.push_back(static_cast<int>(a));
        indices.push_back(static_cast<int>(b));
        indices.push_back(static_cast<int>(c));
    };
    for (uint32_t z = 0; z + 1 < n; ++z) {
        for (uint32_t x = 0; x + 1 < n; ++x) {
            // With n = 3, the cell at z = 1, x = 0 has corners 3, 4, 6 and 7 and gives the
            // triangles 3-6-7 and 3-7-4.
            const size_t v00 = static_cast<size_t>(z) * n + x, v10 = v00 + 1;
            const size_t v01 = v00 + n, v11 = v01 + 1;
            // Wound counter-clockwise seen from above (+Y).
            triangle(v00, v01, v11);
            triangle(v00, v11, v10);
        }
    }
    if (indices.empty()) {
        error = "every triangle touches a hole";
        return nullptr;
    }
    return std::make_unique<TriangleMeshShape>(std::move(vertices), std::move(indices));
}

} // namespace nyra::physics
