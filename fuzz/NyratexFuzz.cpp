// Feeds arbitrary bytes to the streamable-texture readers: none may read out of bounds, wrap an
// offset or size a buffer beyond the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "asset/NyraTexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace nyra::asset;
    StreamableTextureHeader header;
    uint32_t mipCount = 0;
    uint32_t dataSize = 0;
    if (ParseStreamableTextureHeader(data, size, header, mipCount, dataSize)) {
        std::vector<StreamableMip> mips;
        ParseStreamableMipTable(data, size, header.format, mipCount, dataSize, mips);
    }
    StreamableTexture texture;
    if (ParseStreamableTexture(data, size, texture)) {
        // Every mip of a parsed texture lies inside its pixels.
        for (const StreamableMip& mip : texture.mips) {
            if (static_cast<uint64_t>(mip.offset) + mip.size > texture.pixels.size()) __builtin_trap();
        }
    }
    return 0;
}
