// Feeds arbitrary bytes to the .ico reader; every image it accepts must lie inside the input.
#include <cstdint>
#include <cstring>
#include <string>

#include "asset/ExeIcon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nyra::asset::IcoFile ico;
    std::string error;
    if (!nyra::asset::ParseIcoFile(data, size, "fuzz.ico", ico, error)) {
        if (error.empty() || !ico.images.empty()) __builtin_trap();
        return 0;
    }
    if (ico.images.empty()) __builtin_trap();
    for (const nyra::asset::IcoImage& image : ico.images) {
        const uint64_t end = uint64_t{image.entry.imageOffset} + image.entry.bytesInResource;
        if (end > size || image.bytes.size() != image.entry.bytesInResource) __builtin_trap();
        if (std::memcmp(image.bytes.data(), data + image.entry.imageOffset, image.bytes.size()) != 0) __builtin_trap();
    }
    return 0;
}
