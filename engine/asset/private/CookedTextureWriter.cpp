/*
 * Wraps texture levels that are already block-compressed in a DDS or KTX2 container, built in
 * memory. Both builders expect the largest level first, because the header dimensions come from
 * level 0, and both return an empty vector when there are no levels. The DDS builder appends the
 * levels behind fixed headers, while the KTX2 builder works out each offset first and then fills a
 * zeroed buffer of the final size. The small helpers write integers in little-endian order on any
 * machine.
 */
#include "asset/CookedTextureWriter.h"

#include <cstring>
#include <string_view>

namespace nyra::asset {
namespace {

// Overwrites four bytes in place and does not grow the vector: `at + 4` must not exceed its size.
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU64(std::vector<uint8_t>& out, size_t at, uint64_t v) {
    PutU32(out, at, static_cast<uint32_t>(v));
    PutU32(out, at + 4, static_cast<uint32_t>(v >> 32));
}
void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    PutU32(out, out.size() - 4, v);
}
// `a` must not be zero. AlignUp(25, 4) is 28, and a value already aligned stays as it is.
size_t AlignUp(size_t v, size_t a) { return (v + a - 1) / a * a; }

// Khronos data format descriptor values.
constexpr uint32_t kDfModelEtc2 = 161;
constexpr uint32_t kDfModelAstc = 162;
constexpr uint32_t kDfPrimariesBt709 = 1;
constexpr uint32_t kDfTransferLinear = 1;
constexpr uint32_t kDfChannelAstcData = 0;
constexpr uint32_t kDfChannelEtc2Color = 2;
constexpr uint32_t kDfChannelEtc2Alpha = 15;

// How one block is described to a KTX2 reader. The format stores `bitLength` as the length minus
// one: 63 means 64 bits and 127 means 128.
struct KtxLayout {
    uint32_t model = 0;
    uint32_t blockW = 0;
    uint32_t blockH = 0;
    struct Sample { uint32_t channel, bitOffset, bitLength; };
    std::vector<Sample> samples;
};

// False for a format not listed, with `layout` left unchanged; BuildKtx2 then returns nothing.
bool LayoutOf(uint32_t vkFormat, KtxLayout& layout) {
    switch (vkFormat) {
    case kVkFormatEtc2Rgba8:
        // The EAC alpha half comes first in every block, the colour half after it.
        layout = {kDfModelEtc2, 4, 4, {{kDfChannelEtc2Alpha, 0, 63}, {kDfChannelEtc2Color, 64, 63}}};
        return true;
    // An ASTC block is 128 bits whatever its footprint, so these three differ only in block width
    // and height.
    case kVkFormatAstc4x4: layout = {kDfModelAstc, 4, 4, {{kDfChannelAstcData, 0, 127}}}; return true;
    case kVkFormatAstc6x6: layout = {kDfModelAstc, 6, 6, {{kDfChannelAstcData, 0, 127}}}; return true;
    case kVkFormatAstc8x8: layout = {kDfModelAstc, 8, 8, {{kDfChannelAstcData, 0, 127}}}; return true;
    default: return false;
    }
}

std::vector<uint8_t> DataFormatDescriptor(const KtxLayout& layout) {
    std::vector<uint8_t> dfd;
    // 24 bytes of block header and 16 per sample: 40 for ASTC and 56 for ETC2 RGBA. The total
    // written next adds its own four bytes, giving 44 and 60.
    const uint32_t blockSize = 24 + 16 * static_cast<uint32_t>(layout.samples.size());
    AppendU32(dfd, 4 + blockSize);                 // dfdTotalSize
    AppendU32(dfd, 0);                             // vendor Khronos, type basic
    AppendU32(dfd, 2u | (blockSize << 16));        // version 2, block size
    AppendU32(dfd, layout.model | (kDfPrimariesBt709 << 8) | (kDfTransferLinear << 16)); // straight alpha
    // Block dimensions are stored minus one, so 6x6 becomes 0x0505.
    AppendU32(dfd, (layout.blockW - 1) | ((layout.blockH - 1) << 8));
    AppendU32(dfd, 16);                            // bytesPlane0; planes 1..7 unused
    AppendU32(dfd, 0);
    for (const KtxLayout::Sample& s : layout.samples) {
        AppendU32(dfd, s.bitOffset | (s.bitLength << 16) | (s.channel << 24));
        AppendU32(dfd, 0);           // sample position
        AppendU32(dfd, 0);           // lower
        AppendU32(dfd, 0xFFFFFFFFu); // upper
    }
    return dfd;
}

std::vector<uint8_t> KeyValueData() {
    constexpr std::string_view kKey = "KTXwriter";
    constexpr std::string_view kValue = "NyraEngine";
    // Counts both terminators but neither this length field nor the padding: 9 + 1 + 10 + 1 = 21.
    // With the field that makes 25 bytes, padded to 28.
    const uint32_t length = static_cast<uint32_t>(kKey.size() + 1 + kValue.size() + 1);
    std::vector<uint8_t> kvd;
    AppendU32(kvd, length);
    kvd.insert(kvd.end(), kKey.begin(), kKey.end());
    kvd.push_back(0);
    kvd.insert(kvd.end(), kValue.begin(), kValue.end());
    kvd.push_back(0);
    kvd.resize(AlignUp(kvd.size(), 4), 0);
    return kvd;
}

constexpr uint8_t kKtx2Identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

} // namespace

std::vector<uint8_t> BuildBc7Dds(const std::vector<BlockLevel>& levels) {
    if (levels.empty()) return {};
    // Magic, DDS header and DX10 extension: 148 bytes, after which the first level starts.
    constexpr size_t kHeaders = 4 + 124 + 20;
    size_t total = kHeaders;
    for (const BlockLevel& level : levels) total += level.blocks.size();
    // Zero-filled, so reserved fields that are not written below are already right.
    std::vector<uint8_t> out(kHeaders, 0);
    out.reserve(total);
    std::memcpy(out.data(), "DDS ", 4);
    const bool mipmapped = levels.size() > 1;
    PutU32(out, 4, 124);
    // CAPS | HEIGHT | WIDTH | PIXELFORMAT | MIPMAPCOUNT | LINEARSIZE
    PutU32(out, 8, 0x1u | 0x2u | 0x4u | 0x1000u | 0x20000u | 0x80000u);
    PutU32(out, 12, levels[0].height);
    PutU32(out, 16, levels[0].width);
    // The size of the top level alone, not of the whole chain.
    PutU32(out, 20, static_cast<uint32_t>(levels[0].blocks.size()));
    PutU32(out, 24, 0);
    PutU32(out, 28, static_cast<uint32_t>(levels.size()));
    PutU32(out, 76, 32);  // pixel format size
    PutU32(out, 80, 0x4); // FOURCC
    // Tells a reader that the 20-byte extension at offset 128 follows, which is where the BC7
    // format is named.
    std::memcpy(out.data() + 84, "DX10", 4);
    PutU32(out, 108, 0x1000u | (mipmapped ? 0x400008u : 0u)); // TEXTURE (| COMPLEX | MIPMAP)
    PutU32(out, 128, kDxgiFormatBc7Unorm);
    PutU32(out, 132, 3); // TEXTURE2D
    PutU32(out, 136, 0);
    PutU32(out, 140, 1); // array size
    PutU32(out, 144, 0);
    // DDS has no table of offsets: a reader finds each level from the dimensions, so levels must
    // follow largest first with no padding.
    for (const BlockLevel& level : levels) out.insert(out.end(), level.blocks.begin(), level.blocks.end());
    return out;
}

// Plans the file as header, level index, format descriptor, key/value data and levels. For two
// ASTC levels the descriptor starts at 80 + 48 = 128, the key/value data at 172 and ends at 200,
// and level data begins at 208.
std::vector<uint8_t> BuildKtx2(uint32_t vkFormat, const std::vector<BlockLevel>& levels) {
    KtxLayout layout;
    if (levels.empty() || !LayoutOf(vkFormat, layout)) return {};
    const std::vector<uint8_t> dfd = DataFormatDescriptor(layout);
    const std::vector<uint8_t> kvd = KeyValueData();
    const size_t levelCount = levels.size();
    const size_t dfdOffset = 80 + 24 * levelCount;
    const size_t kvdOffset = dfdOffset + dfd.size();
    size_t dataOffset = AlignUp(kvdOffset + kvd.size(), 16);

    // The smallest level is stored first, so a reader can stream the chain from the small end.
    std::vector<size_t> offsets(levelCount);
    size_t end = dataOffset;
    // Counts down from the last level while `offsets` keeps each level's own index. With data from
    // 208 and levels of 64 and 16 bytes, level 1 gets 208, level 0 gets 224 and the file ends at
    // 288.
    for (size_t i = levelCount; i-- > 0;) {
        // Blocks are 16 bytes here, and KTX2 wants each level aligned to its block size.
        end = AlignUp(end, 16);
        offsets[i] = end;
        end += levels[i].blocks.size();
    }
    std::vector<uint8_t> out(end, 0);
    std::memcpy(out.data(), kKtx2Identifier, sizeof(kKtx2Identifier));
    PutU32(out, 12, vkFormat);
    PutU32(out, 16, 1); // typeSize of block formats
    PutU32(out, 20, levels[0].width);
    PutU32(out, 24, levels[0].height);
    PutU32(out, 28, 0); // depth: a 2D texture
    PutU32(out, 32, 0); // layers: not an array
    PutU32(out, 36, 1); // faces
    PutU32(out, 40, static_cast<uint32_t>(levelCount));
    PutU32(out, 44, 0); // no supercompression
    PutU32(out, 48, static_cast<uint32_t>(dfdOffset));
    PutU32(out, 52, static_cast<uint32_t>(dfd.size()));
    PutU32(out, 56, static_cast<uint32_t>(kvdOffset));
    PutU32(out, 60, static_cast<uint32_t>(kvd.size()));
    // Offset and length of the supercompression data, both zero because the scheme above is none.
    PutU64(out, 64, 0);
    PutU64(out, 72, 0);
    for (size_t i = 0; i < levelCount; ++i) {
        // Index entries run from level 0 upwards, the reverse of the order in which the data is
        // stored.
        const size_t entry = 80 + 24 * i;
        PutU64(out, entry, offsets[i]);
        PutU64(out, entry + 8, levels[i].blocks.size());
        // The uncompressed length, equal to the stored length because nothing is supercompressed.
        PutU64(out, entry + 16, levels[i].blocks.size());
        if (!levels[i].blocks.empty())
            std::memcpy(out.data() + offsets[i], levels[i].blocks.data(), levels[i].blocks.size());
    }
    std::memcpy(out.data() + dfdOffset, dfd.data(), dfd.size());
    std::memcpy(out.data() + kvdOffset, kvd.data(), kvd.size());
    return out;
}

} // namespace nyra::asset
