// Landscape objects from scene sidecars: any JSON document, read and built into a mesh and a
// splat map. The grid is kept small by the input itself; the reader clamps the rest.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "rhi/Landscape.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, false);
    if (doc.is_discarded()) return 0;
    const nyra::rhi::Landscape land = nyra::rhi::Landscape::FromJson(doc);
    // Building a 4097 x 4097 grid costs seconds; the clamp itself is what needs checking there.
    if (static_cast<uint64_t>(land.cellsX) * land.cellsZ > 65536) return 0;
    const nyra::rhi::LandscapeMesh mesh = land.BuildMesh();
    for (uint32_t index : mesh.indices) {
        if (index >= mesh.vertices.size()) __builtin_trap();
    }
    if (land.HasGrid() && land.BuildSplatmap().size() != size_t{land.cellsX} * land.cellsZ * 4) __builtin_trap();
    return 0;
}
