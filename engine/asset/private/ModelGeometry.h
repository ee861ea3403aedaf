// The geometry a model expands into once loaded, and the most a model may expand into. The
// importer gives every glTF primitive and morph target its own copy of the data it names, and
// our conversion bakes a mesh into model space once for every node that shows it, so a small file
// of one large mesh shown by many nodes (or named by many primitives) would build gigabytes of
// vertices. The structure check measures this before import where the format says it cheaply
// (glTF, COLLADA), and the loader measures the imported scene before converting it. Private to
// the asset area. Any thread; pure.
#pragma once

#include <cstdint>
#include <string>

namespace nyra::asset {

// Vertices and indices as the engine's runtime records hold them (a 100-byte vertex record, a
// 4-byte index), and bones as the importer holds them (a kilobyte each, for every skinned
// primitive of every node that shows it).
struct ModelGeometry {
    uint64_t vertices = 0;
    uint64_t indices = 0;
    uint64_t bones = 0;

    // `times` copies of `other` added, saturating.
    void Add(const ModelGeometry& other, uint64_t times = 1);
    // The bytes of the records, saturating.
    uint64_t Bytes() const;
};

// A model may build this many bytes of records whatever its size: about 640,000 vertices with
// their triangles, several times a detailed game character, and with the copies loading makes on
// the way (the importer's, the mesh asset's, the collider's) still well below 256 MB.
inline constexpr uint64_t kMinModelGeometryBytes = uint64_t{64} << 20;
// A larger model may build this many bytes of records for each byte of its data (the file and
// the buffers it names): a float position becomes a 100-byte record, and packed data a few more
// times that.
inline constexpr uint64_t kModelGeometryPerDataByte = 32;

// The most a model whose file and buffers hold `dataBytes` bytes may build.
uint64_t ModelGeometryLimit(uint64_t dataBytes);

// Empty when `geometry` stays within `limit`; else the refusal, as a phrase for a log line
// ("its meshes would build 4194304 vertices and 0 indices once copied ... above the limit of
// 64 MiB").
std::string CheckModelGeometry(const ModelGeometry& geometry, uint64_t limit);

} // namespace nyra::asset
