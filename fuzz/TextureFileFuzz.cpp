// Feeds arbitrary bytes to the DDS and KTX2 readers; every accepted level must lie inside
// the input and have the size its format and extent require.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "rhi/TextureFile.h"

using namespace nyra::rhi;

namespace {

void Check(const CookedTexture& tex, const uint8_t* data, size_t size) {
    if (!tex.valid) {
        if (!tex.levels.empty()) std::abort();
        return;
    }
    if (tex.levels.empty() || tex.width == 0 || tex.height == 0) std::abort();
    if (tex.levels.size() > FullMipChainLength(tex.width, tex.height)) std::abort();
    for (const TextureMipData& level : tex.levels) {
        if (level.data < data || level.size > size || size_t(level.data - data) > size - level.size) std::abort();
        if (level.size != BlockCompressedSize(tex.format, level.width, level.height)) std::abort();
        // Touch the first and last byte so ASan sees any range error.
        volatile uint8_t sink = level.data[0] ^ level.data[level.size - 1];
        (void)sink;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Check(ParseDDS(data, size, false), data, size);
    Check(ParseKTX2(data, size, true), data, size);
    Check(ParseKTX2(data, size, false, 64), data, size);
    return 0;
}
