// A regular height-field terrain: a grid of height samples at a fixed spacing and four layer-weight
// maps (grass, dirt, rock, snow). Scenes store it as the "landscape" object of their sidecar; the
// renderer draws the mesh and samples the splat map built from it.
//
// Plain data and pure functions: no GPU or engine resources. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "rhi/MeshData.h"

namespace nyra::rhi {

// Vertices in the 100-byte Vertex layout and 32-bit triangle-list indices.
struct LandscapeMesh {
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;
};

class Landscape {
public:
    // Grid point counts are kept within this range, so cellsX x cellsZ neither overflows nor
    // asks for gigabytes.
    static constexpr uint32_t kMinPoints = 2;
    static constexpr uint32_t kMaxPoints = 4097;
    // What one grid point costs once read and built: its height and four weights, its mesh
    // vertex, its share of the indices, the normal sums and its splat texel.
    static constexpr uint64_t kBytesPerPoint = 4 + 16 + sizeof(Vertex) + 6 * 4 + 12 + 4;
    // A landscape read from a file stays within this budget (1025 x 1025 points fit, 2049 x
    // 2049 do not).
    static constexpr uint64_t kMaxGridBytes = uint64_t{256} << 20;
    static constexpr uint64_t kMaxGridPoints = kMaxGridBytes / kBytesPerPoint;

    uint32_t cellsX = 0; // grid points along world X ("cellsX")
    uint32_t cellsZ = 0; // grid points along world Z ("cellsZ")
    float cellSize = 1.0f; // metres between neighbouring points, > 0.001 ("cellSize")
    // cellsX x cellsZ entries each, row-major with X fastest: point (x, z) is [x + z * cellsX].
    // Grid point (x, z) lies at (x * cellSize, height, z * cellSize).
    std::vector<float> heights;
    std::array<std::vector<float>, 4> layers; // blend weights, nominally 0..1

    // Resets the grid: counts below 2 become 2 (above kMaxPoints, kMaxPoints), a cell size not
    // above 0.001 becomes 1.0; every height is fillHeight and every weight 0.
    void Resize(uint32_t cellsX, uint32_t cellsZ, float cellSize, float fillHeight);

    // Reads a "landscape" object; missing keys take their defaults (32 x 32 points, 1 m).
    // Counts outside 2..4097 are clamped with one warning. A grid past kMaxGridPoints keeps
    // one point in 2 (3, ...) of the file along each side, at that many times the spacing, with
    // one warning. Numbers beyond the float range (and a spacing that would carry the grid
    // past it) are refused with one warning: the spacing stays 1 m, a height or weight 0. A
    // value that is not an object or a key of the wrong type logs one warning and yields a
    // default-constructed landscape (no grid): check HasGrid(). `source` (the file) names the
    // warnings.
    static Landscape FromJson(const nlohmann::json& value, std::string_view source = {});

    bool HasGrid() const { return cellsX >= kMinPoints && cellsZ >= kMinPoints; }

    // Empty when either count is below 2. Normals are the area-weighted sum of the face normals
    // around each vertex, always facing up.
    LandscapeMesh BuildMesh() const;
    // cellsX x cellsZ RGBA8 texels (layer 0..3 in R, G, B, A), empty when either count is below 2.
    std::vector<uint8_t> BuildSplatmap() const;
};

} // namespace nyra::rhi
