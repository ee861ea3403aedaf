/*
 * Turns a landscape's JSON into a grid of heights and layer weights, and that grid into a mesh and
 * RGBA8 splat texels. FromJson clamps the point counts, picks a stride that brings the grid under
 * the memory budget, lets Resize allocate every array at the reduced size and only then fills them
 * through ReadArray. A JSON error at any step drops the partly read grid and returns a default
 * Landscape. BuildMesh and BuildSplatmap only read the finished grid and return empty results
 * while HasGrid() is false.
 */
#include "rhi/Landscape.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/Log.h"

namespace nyra::rhi {
namespace {

// Numbers, and booleans as 0 or 1; anything else is the JSON library's type error.
double AsDouble(const nlohmann::json& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    return v.get<double>();
}

// A grid count read as a double so that negative and huge values can be clamped before they
// become a 32-bit count.
uint32_t ReadCount(const nlohmann::json& obj, const char* key, bool& clamped) {
    // A missing key gives 32 points and does not count as clamped; a fraction is cut off, so 40.7
    // reads as 40.
    const auto it = obj.find(key);
    if (it == obj.end()) return 32;
    const double raw = AsDouble(*it);
    // The comparison is negated because every comparison with NaN is false: NaN lands here instead
    // of reaching the integer cast below, which would be undefined for it.
    if (!(raw >= Landscape::kMinPoints)) { // NaN too
        clamped = true;
        return Landscape::kMinPoints;
    }
    if (raw > Landscape::kMaxPoints) {
        clamped = true;
        return Landscape::kMaxPoints;
    }
    return static_cast<uint32_t>(raw);
}

// Points left when every stride-th one is kept, starting with point 0: 10 points at stride 4 give
// 9 / 4 + 1 = 3, namely 0, 4 and 8. The count must be at least 1, or the subtraction wraps. The
// result is 64-bit so that the product of two sides cannot overflow.
uint64_t KeptPoints(uint32_t count, uint32_t stride) { return (count - 1) / stride + 1; }

// Reads point (x * stride, z * stride) of the file's `fileX`-wide grid into point (x, z) of
// `out`'s `x`-wide one; elements past the array leave 0, numbers beyond the float range too.
void ReadArray(const nlohmann::json& array, uint32_t fileX, uint32_t stride, uint32_t x, const char* key,
               std::vector<float>& out) {
    for (size_t i = 0; i < out.size(); ++i) {
        // With a file 10 wide, stride 4 and 3 kept columns, element 4 is kept point (1, 1), and
        // its source is 1 * 4 + 1 * 4 * 10 = 44, which is file point (4, 4).
        const size_t source = (i % x) * stride + (i / x) * stride * size_t{fileX};
        if (source >= array.size()) break; // sources rise with i
        out[i] = core::ContentFloatOr(AsDouble(array[source]), 0.0f, key);
    }
}

} // namespace

// Discards the old contents: all heights become fillHeight and all layer weights 0. Every array
// ends with cellsX * cellsZ elements, which is what ReadArray relies on when it loops over the
// output's size.
void Landscape::Resize(uint32_t x, uint32_t z, float size, float fillHeight) {
    cellsX = std::clamp(x, kMinPoints, kMaxPoints);
    cellsZ = std::clamp(z, kMinPoints, kMaxPoints);
    // Zero, negative and NaN sizes all fail this comparison and become 1.
    cellSize = size > 0.001f ? size : 1.0f;
    const size_t n = static_cast<size_t>(cellsX) * cellsZ;
    heights.assign(n, fillHeight);
    for (auto& layer : layers) layer.assign(n, 0.0f);
}

Landscape Landscape::FromJson(const nlohmann::json& value, std::string_view source) {
    Landscape land;
    core::ContentNumberScope numbers(LogRendering, "Landscape", source);
    try {
        if (!value.is_object()) {
            LogRendering.Warn("Landscape '{}': expected an object, got {}; no landscape", source, value.type_name());
            return {};
        }
        float size = 1.0f;
        // The value as read is kept beside the float, so that the extent check below can report
        // the number from the file.
        double sizeRead = 1.0;
        if (const auto it = value.find("cellSize"); it != value.end()) {
            sizeRead = AsDouble(*it);
            core::ContentFloat(sizeRead, size, "cellSize");
        }
        // Both counts share the flag, so a file with two bad counts gets one warning.
        bool clamped = false;
        const uint32_t fileZ = ReadCount(value, "cellsZ", clamped);
        const uint32_t fileX = ReadCount(value, "cellsX", clamped);
        if (clamped) {
            LogRendering.Warn("Landscape '{}': cellsX and cellsZ must be {}..{}; using {} x {}", source, kMinPoints,
                              kMaxPoints, fileX, fileZ);
        }
        // NOTE: a sidecar of a few bytes can ask for millions of points; keeping every stride-th
        // point keeps the landscape's extent and its shape, coarser.
        uint32_t stride = 1;
        while (KeptPoints(fileX, stride) * KeptPoints(fileZ, stride) > kMaxGridPoints) ++stride;
        // These are the reduced counts; fileX must still be passed to ReadArray, since the file's
        // rows keep their full width.
        const auto x = static_cast<uint32_t>(KeptPoints(fileX, stride));
        const auto z = static_cast<uint32_t>(KeptPoints(fileZ, stride));
        if (stride > 1) {
            LogRendering.Warn("Landscape '{}': {} x {} points would take {} MiB, above the {} MiB budget; keeping "
                              "one point in {} along each side: {} x {} points, {} m apart",
                              source, fileX, fileZ, (uint64_t{fileX} * fileZ * kBytesPerPoint) >> 20,
                              kMaxGridBytes >> 20, stride, x, z, size * static_cast<float>(stride));
        }
        // A spacing whose grid would reach past the float range is as unusable as one past it.
        const float extent = size * static_cast<float>(stride) * static_cast<float>(std::max(fileX, fileZ) - 1);
        if (!std::isfinite(extent)) {
            numbers.Count(sizeRead, "cellSize");
            size = 1.0f;
        }
        // The spacing grows with the stride, so kept points stay where the file put them: at
        // stride 4 and 2 m, neighbours are 8 m apart.
        land.Resize(x, z, size * static_cast<float>(stride), 0.0f);
        if (const auto it = value.find("heights"); it != value.end() && it->is_array())
            ReadArray(*it, fileX, stride, x, "heights", land.heights);
        if (const auto it = value.find("layers"); it != value.end() && it->is_array()) {
            // Surplus layers in the file are ignored, and layers that are absent or not arrays
            // keep the zeros from Resize.
            for (size_t i = 0; i < land.layers.size() && i < it->size(); ++i) {
                if ((*it)[i].is_array()) ReadArray((*it)[i], fileX, stride, x, "layers", land.layers[i]);
            }
        }
    } catch (const nlohmann::json::exception& e) {
        LogRendering.Warn("Landscape '{}': {}; no landscape", source, e.what());
        return {};
    }
    return land;
}

// Works in three passes: vertices with a default up normal, two triangles per cell, then normals
// averaged from the triangles around each vertex. The divisions by cellsX - 1 and cellsZ - 1 need
// at least two points per side.
LandscapeMesh Landscape::BuildMesh() const {
    LandscapeMesh mesh;
    if (!HasGrid()) return mesh;
    const uint32_t n = cellsX * cellsZ;
    mesh.vertices.resize(n);
    const float du = 1.0f / static_cast<float>(cellsX - 1);
    const float dv = 1.0f / static_cast<float>(cellsZ - 1);
    for (uint32_t z = 0; z < cellsZ; ++z) {
        for (uint32_t x = 0; x < cellsX; ++x) {
            const uint32_t i = x + z * cellsX;
            Vertex& v = mesh.vertices[i];
            v.position[0] = cellSize * static_cast<float>(x);
            v.position[1] = heights[i];
            v.position[2] = cellSize * static_cast<float>(z);
            v.normal[1] = 1.0f;
            v.texCoord[0] = static_cast<float>(x) * du;
            v.texCoord[1] = static_cast<float>(z) * dv;
            v.tangent[0] = 1.0f;
        }
    }
    mesh.indices.reserve(static_cast<size_t>(cellsZ - 1) * (6 * cellsX - 6));
    for (uint32_t z = 0; z + 1 < cellsZ; ++z) {
        for (uint32_t x = 0; x + 1 < cellsX; ++x) {
            const uint32_t i0 = x + z * cellsX;
            const uint32_t N = cellsX;
            // On flat ground with spacing 1, the first triangle has edges (1, 0, 0) and (0, 0, 1),
            // whose cross product is (0, -1, 0). This winding therefore yields downward normals,
            // which the sign test below turns round.
            mesh.indices.insert(mesh.indices.end(), {i0, i0 + 1, i0 + N, i0 + 1, i0 + N + 1, i0 + N});
        }
    }
    // Unnormalised face normals: larger triangles weigh more. Each is turned to face up, so a
    // vertex normal never points below the horizon.
    std::vector<std::array<float, 3>> sum(n, {0.0f, 0.0f, 0.0f});
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        const uint32_t ids[3] = {mesh.indices[t], mesh.indices[t + 1], mesh.indices[t + 2]};
        const float* a = mesh.vertices[ids[0]].position;
        const float* b = mesh.vertices[ids[1]].position;
        const float* c = mesh.vertices[ids[2]].position;
        const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const float e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        float f[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        if (f[1] < 0.0f) {
            for (float& c3 : f) c3 = -c3;
        }
        for (uint32_t id : ids) {
            for (int k = 0; k < 3; ++k) sum[id][k] += f[k];
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const auto& s = sum[i];
        const float len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
        // A sum too short to divide by leaves the up normal written in the first pass.
        if (len > 1e-6f) {
            for (int k = 0; k < 3; ++k) mesh.vertices[i].normal[k] = s[k] / len;
        }
    }
    return mesh;
}

// Packs layers 0 to 3 into the R, G, B and A bytes of each point, in the same row-major order as
// the heights.
std::vector<uint8_t> Landscape::BuildSplatmap() const {
    std::vector<uint8_t> texels;
    if (!HasGrid()) return texels;
    const size_t n = static_cast<size_t>(cellsX) * cellsZ;
    texels.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < 4; ++c) {
            const float w = i < layers[c].size() ? layers[c][i] : 0.0f;
            // Weights are clamped before scaling so that the byte cannot wrap; 0.5 gives 127.5,
            // which lroundf takes away from zero to 128.
            texels[i * 4 + c] = static_cast<uint8_t>(std::lroundf(std::clamp(w, 0.0f, 1.0f) * 255.0f));
        }
    }
    return texels;
}

} // namespace nyra::rhi
