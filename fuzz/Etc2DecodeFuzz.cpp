// Random bytes as ETC2 RGBA blocks: the decoder reads exactly its 16 bytes (the colour half alone
// its 8) and writes exactly its 16 texels, in every mode the overflow bits select.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "asset/Etc2Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at == 0 || at + 16 <= size; at += 16) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[16]());
        std::memcpy(block.get(), data + at, std::min<size_t>(16, size - std::min(size, at)));
        std::unique_ptr<uint8_t[]> a(new uint8_t[64]), b(new uint8_t[64]);
        std::memset(a.get(), 0x00, 64);
        std::memset(b.get(), 0xFF, 64);
        nyra::asset::DecodeEtc2RgbaBlock(block.get(), a.get());
        nyra::asset::DecodeEtc2RgbaBlock(block.get(), b.get());
        if (std::memcmp(a.get(), b.get(), 64) != 0) std::abort();
        // The colour half on its own block of 8 bytes: the same colours, opaque.
        std::unique_ptr<uint8_t[]> colour(new uint8_t[8]);
        std::memcpy(colour.get(), block.get() + 8, 8);
        std::memset(a.get(), 0x5A, 64);
        nyra::asset::DecodeEtc2ColourBlock(colour.get(), a.get());
        for (int t = 0; t < 16; ++t) {
            if (std::memcmp(a.get() + t * 4, b.get() + t * 4, 3) != 0 || a[t * 4 + 3] != 255) std::abort();
        }
        if (size < 16) break;
    }
    return 0;
}
