/*
 * Reads KTX2 and DDS files that are already in memory and describes their mip levels without
 * decoding any pixels. Both parsers check the header, settle on a format and a level count, then
 * walk the chain from the largest level down, testing each range against the buffer before
 * recording it. The levels hold pointers into the caller's buffer, which must therefore outlive
 * the result. The valid flag is set to true only after the whole chain has passed.
 */
#include "rhi/TextureFile.h"

#include <cstring>

#include "core/Log.h"

namespace nyra::rhi {
namespace {

// Assembles the value byte by byte, so it works at unaligned addresses and on hosts of either byte
// order. Each byte is widened before shifting, which keeps the top byte out of a signed int's sign
// bit.
uint32_t ReadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t ReadU64(const uint8_t* p) { return uint64_t(ReadU32(p)) | uint64_t(ReadU32(p + 4)) << 32; }

// Blocks are square, so one side is enough; 0 marks a format that is not block-compressed.
uint32_t BlockSide(RHIFormat format) {
    switch (format) {
    case RHIFormat::BC7_UNORM:
    case RHIFormat::BC7_SRGB:
    case RHIFormat::ASTC_4x4_UNORM:
    case RHIFormat::ASTC_4x4_SRGB:
    case RHIFormat::ETC2_RGBA8_UNORM:
    case RHIFormat::ETC2_RGBA8_SRGB:
        return 4;
    case RHIFormat::ASTC_6x6_UNORM:
    case RHIFormat::ASTC_6x6_SRGB:
        return 6;
    case RHIFormat::ASTC_8x8_UNORM:
    case RHIFormat::ASTC_8x8_SRGB:
        return 8;
    default:
        return 0;
    }
}

// The file's UNORM/SRGB choice is ignored: the caller's colour space decides.
RHIFormat KtxFormat(uint32_t vkFormat, bool srgb) {
    switch (vkFormat) {
    case 151:
    case 152:
        return srgb ? RHIFormat::ETC2_RGBA8_SRGB : RHIFormat::ETC2_RGBA8_UNORM;
    case 157:
    case 158:
        return srgb ? RHIFormat::ASTC_4x4_SRGB : RHIFormat::ASTC_4x4_UNORM;
    case 165:
    case 166:
        return srgb ? RHIFormat::ASTC_6x6_SRGB : RHIFormat::ASTC_6x6_UNORM;
    case 171:
    case 172:
        return srgb ? RHIFormat::ASTC_8x8_SRGB : RHIFormat::ASTC_8x8_UNORM;
    default:
        return RHIFormat::Undefined;
    }
}

// A chain longer than the extent allows would make an invalid image; keep the levels that
// exist and say so once.
uint32_t CapLevelCount(const char* reader, uint32_t declared, uint32_t width, uint32_t height) {
    // For 256x64 the full chain has 9 levels, so a declared 12 is cut to 9 while a declared 5
    // stays 5.
    const uint32_t full = FullMipChainLength(width, height);
    if (declared <= full) return declared;
    LogRendering.Warn("{}: {} mip levels declared for {}x{}; using the {} it can have", reader, declared, width,
                      height, full);
    return full;
}

constexpr uint8_t kKtx2Identifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x32, 0x30, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t kKtx2HeaderSize = 80;
constexpr size_t kKtx2LevelEntrySize = 24;
constexpr size_t kDdsHeaderSize = 148; // magic, 124-byte header, 20-byte DX10 header

} // namespace

// Each supported block takes 16 bytes and partial blocks count as whole ones: 10x10 in ASTC 6x6
// needs 2x2 blocks, or 64 bytes. Formats without blocks give 0.
uint64_t BlockCompressedSize(RHIFormat format, uint32_t width, uint32_t height) {
    const uint32_t side = BlockSide(format);
    if (side == 0) return 0;
    const uint64_t blocksX = (uint64_t(width) + side - 1) / side;
    const uint64_t blocksY = (uint64_t(height) + side - 1) / side;
    uint64_t blocks = 0;
    uint64_t bytes = 0;
    // Reachable with 32-bit extents: the largest width and height with 4x4 blocks give 2^30 blocks
    // a side, and 2^60 * 16 no longer fits in 64 bits. The saturated value then fails the parsers'
    // size checks instead of wrapping to a small number.
    if (__builtin_mul_overflow(blocksX, blocksY, &blocks) || __builtin_mul_overflow(blocks, uint64_t{16}, &bytes))
        return UINT64_MAX;
    return bytes;
}

CookedTexture ParseKTX2(const uint8_t* data, size_t size, bool srgb, uint32_t maxExtent) {
    CookedTexture result;
    // The size test comes first, so the identifier comparison and the fixed-offset header reads
    // below stay inside the buffer.
    if (!data || size < kKtx2HeaderSize || std::memcmp(data, kKtx2Identifier, sizeof(kKtx2Identifier)) != 0)
        return result;

    const uint32_t vkFormat = ReadU32(data + 12);
    const RHIFormat format = KtxFormat(vkFormat, srgb);
    if (format == RHIFormat::Undefined) {
        LogRendering.Warn("ParseKTX2: unsupported vkFormat {} (ASTC 4x4/6x6/8x8 LDR and ETC2 RGBA8 only)", vkFormat);
        return result;
    }
    const uint32_t scheme = ReadU32(data + 44);
    if (scheme != 0) {
        LogRendering.Warn("ParseKTX2: supercompressed files (scheme {}) are not supported", scheme);
        return result;
    }
    const uint32_t width = ReadU32(data + 20);
    const uint32_t height = ReadU32(data + 24);
    const uint32_t depth = ReadU32(data + 28);
    const uint32_t layers = ReadU32(data + 32);
    const uint32_t faces = ReadU32(data + 36);
    // Depth and layer count may be 0 or 1, but the face count must be exactly 1.
    if (depth > 1 || layers > 1 || faces != 1 || width == 0 || height == 0) {
        LogRendering.Warn("ParseKTX2: only single 2D textures are supported");
        return result;
    }
    // Checked before any sizes are computed or levels reserved.
    if (width > maxExtent || height > maxExtent) {
        LogRendering.Warn("ParseKTX2: {}x{} is larger than the device allows ({})", width, height, maxExtent);
        return result;
    }
    const uint32_t declared = ReadU32(data + 40);
    // A declared count of 0 is read as one level.
    const uint32_t levelCount = CapLevelCount("ParseKTX2", declared == 0 ? 1 : declared, width, height);
    // levelCount is at most 32 here, so the index size cannot overflow.
    if (size < kKtx2HeaderSize + kKtx2LevelEntrySize * uint64_t(levelCount)) return result;

    uint32_t w = width;
    uint32_t h = height;
    result.levels.reserve(levelCount);
    for (uint32_t i = 0; i < levelCount; ++i) {
        // The index follows the header directly, so the entry for level 2 starts at byte 80 + 2 *
        // 24 = 128. Its first two 64-bit fields, offset and length, are the ones used.
        const uint8_t* entry = data + kKtx2HeaderSize + kKtx2LevelEntrySize * i;
        const uint64_t offset = ReadU64(entry);
        const uint64_t length = ReadU64(entry + 8);
        const uint64_t expected = BlockCompressedSize(format, w, h);
        // The order matters: once offset is known not to exceed size, the subtraction cannot wrap,
        // whereas offset + length could overflow. The exact length match also rejects levels that
        // are longer than needed.
        if (offset > size || length > size - offset || length != expected) {
            LogRendering.Error("ParseKTX2: level {} of {} is truncated or mis-sized ({} bytes, expected {})", i,
                               levelCount, length, expected);
            // A fresh object drops the levels already recorded, so the caller never receives a
            // partial chain.
            return CookedTexture{};
        }
        result.levels.push_back({data + offset, length, w, h});
        // Halves rounding down and stops at 1, so a side of 5 goes 5, 2, 1, 1 while the other side
        // keeps shrinking.
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    result.format = format;
    result.width = width;
    result.height = height;
    result.valid = true;
    return result;
}

CookedTexture ParseDDS(const uint8_t* data, size_t size, bool srgb, uint32_t maxExtent) {
    CookedTexture result;
    // The minimum size covers the DX10 header as well, so the reads up to byte 144 need no further
    // checks.
    if (!data || size < kDdsHeaderSize || std::memcmp(data, "DDS ", 4) != 0 || ReadU32(data + 4) != 124 ||
        ReadU32(data + 76) != 32)
        return result;

    if ((ReadU32(data + 80) & 0x4u) == 0 || std::memcmp(data + 84, "DX10", 4) != 0) {
        LogRendering.Warn("ParseDDS: only DX10-header DDS (BC7) is supported");
        return result;
    }
    const uint32_t dxgiFormat = ReadU32(data + 128);
    // Either value is accepted, because the srgb argument alone picks the resulting BC7 format.
    if (dxgiFormat != 98 && dxgiFormat != 99) {
        LogRendering.Warn("ParseDDS: unsupported DXGI format {} (BC7 only)", dxgiFormat);
        return result;
    }
    // Height is stored before width here, the reverse of KTX2.
    const uint32_t height = ReadU32(data + 12);
    const uint32_t width = ReadU32(data + 16);
    if (ReadU32(data + 132) != 3 || ReadU32(data + 140) > 1 || ReadU32(data + 24) > 1) {
        LogRendering.Warn("ParseDDS: only single 2D textures are supported");
        return result;
    }
    if (width == 0 || height == 0 || width > maxExtent || height > maxExtent) {
        LogRendering.Warn("ParseDDS: extent {}x{} outside 1..{}", width, height, maxExtent);
        return result;
    }
    const RHIFormat format = srgb ? RHIFormat::BC7_SRGB : RHIFormat::BC7_UNORM;
    const uint32_t declared = ReadU32(data + 28);
    const uint32_t levelCount = CapLevelCount("ParseDDS", declared == 0 ? 1 : declared, width, height);

    // There is no level index in this format: levels are packed back to back after the headers, so
    // each offset is the sum of the sizes before it. An 8x8 texture with 4 levels has sizes 64,
    // 16, 16 and 16 at offsets 148, 212, 228 and 244, and needs a file of 260 bytes.
    uint64_t offset = kDdsHeaderSize;
    uint32_t w = width;
    uint32_t h = height;
    result.levels.reserve(levelCount);
    for (uint32_t i = 0; i < levelCount; ++i) {
        const uint64_t levelSize = BlockCompressedSize(format, w, h);
        // The subtraction cannot wrap: offset starts no higher than size and grows only by amounts
        // that passed this test.
        if (levelSize > size - offset) {
            LogRendering.Error("ParseDDS: truncated file (mip {} of {})", i, levelCount);
            return CookedTexture{};
        }
        result.levels.push_back({data + offset, levelSize, w, h});
        offset += levelSize;
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    result.format = format;
    result.width = width;
    result.height = height;
    result.valid = true;
    return result;
}

} // namespace nyra::rhi
