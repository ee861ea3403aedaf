// Feeds arbitrary bytes to the shape check a source model passes before the importer: glTF
// text and binary (node graphs, buffers, views and accessors), XML node graphs, FBX binary and
// text, and nested text of any kind, each with and without the extension that names its kind.
// None may crash or run long, and a refusal is one short line.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "asset/private/ModelStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // External buffers are as large as the input, or missing for an even-length URI.
    const nyra::asset::ModelBufferSize sizes = [size](std::string_view uri) -> std::optional<uint64_t> {
        if (uri.size() % 2 == 0) return std::nullopt;
        return size;
    };
    for (const char* extension : {"", ".gltf", ".glb", ".dae"}) {
        const std::string refusal = nyra::asset::CheckModelStructure(data, size, extension, sizes);
        if (refusal.find('\n') != std::string::npos || refusal.size() > 512) __builtin_trap();
    }
    return 0;
}
