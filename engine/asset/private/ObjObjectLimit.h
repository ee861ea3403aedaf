// A bound on the objects and groups of a Wavefront OBJ file. The importer looks every new object
// name up among all the objects before it, so a file of many "o" and "g" statements imports in
// time that grows with their square (100,000 objects hold the loading thread for most of a
// minute). Past the bound the statements are dropped and their faces join the object before
// them: the geometry and its materials still load, in fewer objects. Private to the asset area;
// LoadModel is its caller. Any thread; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace nyra::asset {

// The most "o" and "g" statements (together) of an OBJ file the importer is given.
inline constexpr uint32_t kMaxObjObjects = 4096;

struct BoundedObj {
    std::vector<uint8_t> bytes; // the file with the statements past the bound made comments
    uint64_t statements = 0;    // "o" and "g" statements the file holds
};

// Nothing when the file holds at most kMaxObjObjects statements; otherwise the file to import
// instead. One pass over the bytes.
std::optional<BoundedObj> BoundObjObjects(const uint8_t* data, size_t size);

} // namespace nyra::asset
