/*
 * Adds up the vertices, indices and bones a model expands into, turns them into bytes and words a
 * refusal when they pass a limit. Sums and products stick at UINT64_MAX instead of wrapping, so a
 * huge count cannot come out small and slip under the limit.
 */
#include "asset/private/ModelGeometry.h"

#include <algorithm>

#include <assimp/mesh.h>
#include <fmt/format.h>

#include "rhi/MeshData.h"

namespace nyra::asset {

namespace {

constexpr uint64_t kVertexBytes = sizeof(rhi::Vertex);
constexpr uint64_t kIndexBytes = sizeof(uint32_t);
constexpr uint64_t kBoneBytes = sizeof(aiBone);

// Compares against the room left, since a + b could already have wrapped.
uint64_t SatAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

uint64_t SatMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// Rounds up, so one byte over 64 MiB prints as 65 and not as the limit itself.
uint64_t MiB(uint64_t bytes) { return (bytes + (uint64_t{1} << 20) - 1) >> 20; }

} // namespace

void ModelGeometry::Add(const ModelGeometry& other, uint64_t times) {
    vertices = SatAdd(vertices, SatMul(other.vertices, times));
    indices = SatAdd(indices, SatMul(other.indices, times));
    bones = SatAdd(bones, SatMul(other.bones, times));
}

uint64_t ModelGeometry::Bytes() const {
    return SatAdd(SatAdd(SatMul(vertices, kVertexBytes), SatMul(indices, kIndexBytes)), SatMul(bones, kBoneBytes));
}

uint64_t ModelGeometryLimit(uint64_t dataBytes) {
    // 1 MiB of data would allow 32 MiB and is raised to 64; 10 MiB allows 320.
    return std::max(kMinModelGeometryBytes, SatMul(dataBytes, kModelGeometryPerDataByte));
}

std::string CheckModelGeometry(const ModelGeometry& geometry, uint64_t limit) {
    const uint64_t bytes = geometry.Bytes();
    if (bytes <= limit) return {};
    // The floor does not come from the data size, so its phrase leaves the ratio out.
    const std::string bound = limit == kMinModelGeometryBytes
                                  ? fmt::format("the limit of {} MiB", MiB(limit))
                                  : fmt::format("the limit of {} MiB ({} times its data)", MiB(limit),
                                                kModelGeometryPerDataByte);
    const std::string what = geometry.bones ? fmt::format("{} vertices, {} indices and {} bones", geometry.vertices,
                                                          geometry.indices, geometry.bones)
                                            : fmt::format("{} vertices and {} indices", geometry.vertices, geometry.indices);
    return fmt::format("its meshes would build {} once copied wherever they are named ({} MiB of records), above {}", what,
                       MiB(bytes), bound);
}

} // namespace nyra::asset
