// Feeds arbitrary bytes to the shape check a source model passes before the importer: glTF
// text and binary, FBX binary and text, and nested text of any kind. None may crash or run
// long, and a refusal is always one of the phrases the check names.
#include <cstddef>
#include <cstdint>
#include <string>

#include "asset/private/ModelStructure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string refusal = nyra::asset::CheckModelStructure(data, size);
    if (!refusal.empty() && refusal.find("nodes nest deeper than") != 0 && refusal.find(" nodes") == std::string::npos &&
        refusal != "a node lies inside itself")
        __builtin_trap();
    return 0;
}
