// Random bytes as BC7 blocks: the decoder reads exactly its 16 bytes and writes exactly its 16
// texels, whatever the mode bits say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "asset/Bc7Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (size_t at = 0; at == 0 || at + 16 <= size; at += 16) {
        // Exact-size copies, so the address sanitizer sees any read or write past a block.
        std::unique_ptr<uint8_t[]> block(new uint8_t[16]());
        std::memcpy(block.get(), data + at, std::min<size_t>(16, size - std::min(size, at)));
        std::unique_ptr<uint8_t[]> a(new uint8_t[64]), b(new uint8_t[64]);
        std::memset(a.get(), 0x00, 64);
        std::memset(b.get(), 0xFF, 64);
        nyra::asset::DecodeBC7Block(block.get(), a.get());
        nyra::asset::DecodeBC7Block(block.get(), b.get());
        // Both start differently; equal results mean every texel byte was written.
        if (std::memcmp(a.get(), b.get(), 64) != 0) std::abort();
        if (size < 16) break;
    }
    return 0;
}
