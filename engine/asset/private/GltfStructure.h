// The glTF half of the structure check (ModelStructure.h): the container of a binary glTF, the
// JSON as the importer reads it, the node graph, and every buffer, buffer view, accessor and
// sparse accessor against the data it points into. Private to the asset area. Any thread; pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "asset/private/ModelStructure.h"

namespace nyra::asset {

// A glTF's JSON text (a ".gltf" file, or a binary glTF's JSON chunk). `binaryBody` is the byte
// length of a binary glTF's BIN chunk (version 2) or body (version 1); nothing for a text glTF.
// `fileBytes` is the size of the whole file, which with the external buffers sets the geometry
// limit (ModelGeometry.h). Empty when accepted, else the refusal.
std::string CheckGltfJson(std::string_view text, std::optional<uint64_t> binaryBody, const ModelBufferSize& bufferSize,
                          uint64_t fileBytes);

// A binary glTF whole: its header and chunks must lie inside the file, then its JSON is checked.
std::string CheckGlb(const uint8_t* data, size_t size, const ModelBufferSize& bufferSize);

} // namespace nyra::asset
