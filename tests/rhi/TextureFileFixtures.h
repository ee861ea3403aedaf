// Builders of cooked texture files for the reader tests and the GPU sampling test.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace nyra::test {

inline void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}
inline void PutU64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = uint8_t(value >> (8 * i));
}

// One BC7 mode-6 block of a single colour: both endpoints (7-bit channels plus the shared
// p-bit) are equal and every index is 0, so each texel decodes to (c << 1 | p).
inline std::vector<uint8_t> Bc7SolidBlock(uint8_t r7, uint8_t g7, uint8_t b7, uint8_t a7, bool pbit) {
    std::vector<uint8_t> block(16, 0);
    int bit = 0;
    auto put = [&](uint32_t value, int count) {
        for (int i = 0; i < count; ++i, ++bit)
            if (value >> i & 1u) block[bit / 8] |= uint8_t(1u << (bit % 8));
    };
    put(1u << 6, 7); // mode 6
    for (uint8_t c : {r7, r7, g7, g7, b7, b7, a7, a7}) put(c, 7);
    put(pbit ? 1 : 0, 1);
    put(pbit ? 1 : 0, 1);
    return block; // the 63 index bits stay 0
}

// A DX10 DDS of BC7 blocks. `mipCount` is written as given; `levels` chain levels of
// `block` follow the header (the full required byte count per level).
inline std::vector<uint8_t> BuildDds(uint32_t width, uint32_t height, uint32_t mipCount, uint32_t levels,
                                     const std::vector<uint8_t>& block, uint32_t dxgiFormat = 98) {
    std::vector<uint8_t> bytes(148, 0);
    std::memcpy(bytes.data(), "DDS ", 4);
    PutU32(bytes, 4, 124);
    PutU32(bytes, 8, 0x1007 | 0x20000);
    PutU32(bytes, 12, height);
    PutU32(bytes, 16, width);
    PutU32(bytes, 28, mipCount);
    PutU32(bytes, 76, 32);
    PutU32(bytes, 80, 0x4);
    std::memcpy(bytes.data() + 84, "DX10", 4);
    PutU32(bytes, 128, dxgiFormat);
    PutU32(bytes, 132, 3);
    PutU32(bytes, 140, 1);
    uint32_t w = width, h = height;
    for (uint32_t i = 0; i < levels; ++i) {
        const uint64_t blocks = uint64_t((w + 3) / 4) * ((h + 3) / 4);
        for (uint64_t b = 0; b < blocks; ++b) bytes.insert(bytes.end(), block.begin(), block.end());
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return bytes;
}

// A KTX 2.0 file with `levelCount` in its header and `levels` level-index entries whose
// data (each level's block count times 16 bytes of `fill`) follows the index.
inline std::vector<uint8_t> BuildKtx2(uint32_t vkFormat, uint32_t width, uint32_t height, uint32_t levelCount,
                                      uint32_t levels, uint32_t blockSide, uint8_t fill = 0x5A) {
    const uint8_t id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> bytes(80 + 24 * size_t(levels), 0);
    std::memcpy(bytes.data(), id, 12);
    PutU32(bytes, 12, vkFormat);
    PutU32(bytes, 16, 1);
    PutU32(bytes, 20, width);
    PutU32(bytes, 24, height);
    PutU32(bytes, 36, 1);
    PutU32(bytes, 40, levelCount);
    uint32_t w = width, h = height;
    for (uint32_t i = 0; i < levels; ++i) {
        const uint64_t length = uint64_t((w + blockSide - 1) / blockSide) * ((h + blockSide - 1) / blockSide) * 16;
        PutU64(bytes, 80 + 24 * size_t(i), bytes.size());
        PutU64(bytes, 80 + 24 * size_t(i) + 8, length);
        PutU64(bytes, 80 + 24 * size_t(i) + 16, length);
        bytes.insert(bytes.end(), size_t(length), fill);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return bytes;
}

} // namespace nyra::test
