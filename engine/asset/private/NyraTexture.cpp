/*
 * Reads, checks, builds and writes a mipmapped texture container: a fixed header, a table of mip
 * records, then one data section holding the mips' pixels. Reading runs in stages, since the
 * header supplies the mip count and data size that the table is checked against, and the table
 * supplies the offsets used to reach pixels. The whole-buffer parser and the file opener share
 * those two stages, and the single-mip reader builds on the opener. The reading functions fill
 * their outputs only on success. Mip offsets count from the start of the data section, not of the
 * file.
 */
#include "asset/NyraTexture.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/Files.h"
#include "core/Log.h"

namespace nyra::asset {

namespace {

// Assembles a little-endian value byte by byte, so neither the host's byte order nor the pointer's
// alignment matters. Each byte is widened before its shift; otherwise a top byte of 0x80 or more
// would be shifted into the sign bit of an int.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 24));
}

// Header plus table in bytes, computed in 64 bits: a mip count near 2^32 must not wrap.
uint64_t TableEnd(uint32_t mipCount) {
    return kNyraTexHeaderSize + static_cast<uint64_t>(mipCount) * kNyraTexMipRecordSize;
}

// Summed in 64 bits so that callers can compare the total with UINT32_MAX; a 32-bit sum could wrap
// and pass.
uint64_t MipTotal(const StreamableTexture& texture) {
    uint64_t total = 0;
    for (const StreamableMip& mip : texture.mips) total += mip.size;
    return total;
}

} // namespace

bool IsStreamableFormat(uint32_t format) { return format >= 1 && format <= 4; }

// Gives the exact size of a mip at four bytes a texel, whichever format it has. The result must
// fit the 32-bit size field: 32768 x 32768 needs 2^32 bytes, one more than fits, and is refused
// even when maxExtent allows the sides.
bool StreamableMipBytes(uint32_t width, uint32_t height, uint32_t maxExtent, uint64_t& bytes) {
    // The extents first: only then is the product small enough to mean anything.
    if (width == 0 || height == 0 || width > maxExtent || height > maxExtent) return false;
    uint64_t product = 0;
    // The multiplications are checked because maxExtent is the caller's choice: with a very large
    // one, two accepted sides times four could pass 64 bits.
    if (__builtin_mul_overflow(static_cast<uint64_t>(width), static_cast<uint64_t>(height), &product) ||
        __builtin_mul_overflow(product, uint64_t{4}, &product) || product > UINT32_MAX) {
        return false;
    }
    bytes = product;
    return true;
}

// Needs only the header's bytes, so a file can be judged before its table is read. The mip count
// and data size come back as stated by the header; whether the buffer or file really holds that
// much is for the later stages to check. The word at byte 24 is not looked at.
bool ParseStreamableTextureHeader(const uint8_t* bytes, size_t length, StreamableTextureHeader& header,
                                  uint32_t& mipCount, uint32_t& dataSize, uint32_t maxExtent) {
    if (bytes == nullptr || length < kNyraTexHeaderSize) return false;
    if (ReadU32(bytes) != kNyraTexMagic || ReadU32(bytes + 4) != kNyraTexVersion) return false;
    const uint32_t width = ReadU32(bytes + 8);
    const uint32_t height = ReadU32(bytes + 12);
    const uint32_t mips = ReadU32(bytes + 16);
    const uint32_t format = ReadU32(bytes + 20);
    if (width == 0 || height == 0 || mips == 0 || !IsStreamableFormat(format)) return false;
    if (width > maxExtent || height > maxExtent) return false;
    header = {width, height, format};
    mipCount = mips;
    dataSize = ReadU32(bytes + 28);
    return true;
}

// `bytes` must point at the start of the container, not of the table, because records are located
// past the header. The length check comes before the reserve, so the mip count can't ask for more
// records than the buffer holds.
bool ParseStreamableMipTable(const uint8_t* bytes, size_t length, uint32_t format, uint32_t mipCount,
                             uint32_t dataSize, std::vector<StreamableMip>& mips, uint32_t maxExtent) {
    if (bytes == nullptr || static_cast<uint64_t>(length) < TableEnd(mipCount)) return false;
    if (!IsStreamableFormat(format)) return false;
    std::vector<StreamableMip> table;
    table.reserve(mipCount);
    uint64_t total = 0;
    for (uint32_t i = 0; i < mipCount; ++i) {
        const uint8_t* record = bytes + kNyraTexHeaderSize + static_cast<size_t>(i) * kNyraTexMipRecordSize;
        StreamableMip mip{ReadU32(record), ReadU32(record + 4), ReadU32(record + 8), ReadU32(record + 12)};
        uint64_t expected = 0;
        // The stored size must equal the one computed from the extents, so later code may size
        // buffers and copies from either.
        if (!StreamableMipBytes(mip.width, mip.height, maxExtent, expected) || mip.size != expected) return false;
        // Added in 64 bits: offset 0xFFFFFFF0 with size 64 would wrap to 48 in 32 bits and look in
        // range.
        if (static_cast<uint64_t>(mip.offset) + mip.size > dataSize) return false;
        total += mip.size;
        table.push_back(mip);
    }
    if (total != dataSize) return false;
    mips = std::move(table);
    return true;
}

bool ParseStreamableTexture(const uint8_t* bytes, size_t length, StreamableTexture& texture, uint32_t maxExtent) {
    StreamableTextureHeader header;
    uint32_t mipCount = 0;
    uint32_t dataSize = 0;
    if (!ParseStreamableTextureHeader(bytes, length, header, mipCount, dataSize, maxExtent)) return false;
    std::vector<StreamableMip> mips;
    if (!ParseStreamableMipTable(bytes, length, header.format, mipCount, dataSize, mips, maxExtent)) return false;
    const uint64_t dataStart = TableEnd(mipCount);
    // The table stage has already shown that length is at least dataStart, so the subtraction
    // can't wrap. Bytes after the data section are accepted and ignored.
    if (static_cast<uint64_t>(length) - dataStart < dataSize) return false;
    texture.width = header.width;
    texture.height = header.height;
    texture.format = header.format;
    texture.mips = std::move(mips);
    texture.pixels.assign(bytes + dataStart, bytes + dataStart + dataSize);
    texture.valid = true;
    return true;
}

// Reads just the header and table. On success the stream is handed over standing at the first byte
// of the data section, which ReadStreamableMip relies on.
bool OpenStreamableTexture(std::string_view path, StreamableTextureHeader& header, std::vector<StreamableMip>& mips,
                           uint32_t& mipCount, uint32_t& dataSize, std::ifstream& stream, uint32_t maxExtent) {
    std::ifstream file(std::string(path), std::ios::binary);
    if (!file) return false;
    file.seekg(0, std::ios::end);
    const std::streamoff fileSize = file.tellg();
    file.seekg(0, std::ios::beg);
    // tellg gives -1 on failure, which must be caught before the size is cast to unsigned below.
    if (fileSize < 0 || !file) return false;

    uint8_t head[kNyraTexHeaderSize];
    if (!file.read(reinterpret_cast<char*>(head), sizeof(head))) return false;
    StreamableTextureHeader parsed;
    uint32_t count = 0;
    uint32_t size = 0;
    if (!ParseStreamableTextureHeader(head, sizeof(head), parsed, count, size, maxExtent)) return false;

    // Check the length before allocating: a forged mip count must not size the table buffer,
    // and a forged data size must not let a later mip read size its buffer past the file.
    const uint64_t tableEnd = TableEnd(count);
    if (static_cast<uint64_t>(fileSize) < tableEnd + size) return false;

    std::vector<uint8_t> table(static_cast<size_t>(tableEnd));
    // The header is put back in front of the table because ParseStreamableMipTable expects the
    // container from its first byte.
    std::memcpy(table.data(), head, sizeof(head));
    if (!file.read(reinterpret_cast<char*>(table.data() + sizeof(head)),
                   static_cast<std::streamsize>(tableEnd - sizeof(head)))) {
        return false;
    }
    std::vector<StreamableMip> parsedMips;
    if (!ParseStreamableMipTable(table.data(), table.size(), parsed.format, count, size, parsedMips, maxExtent)) {
        return false;
    }

    header = parsed;
    mips = std::move(parsedMips);
    mipCount = count;
    dataSize = size;
    stream = std::move(file);
    return true;
}

// Opens and checks the file anew on each call, then reads one mip's bytes without loading the
// others. `mip` indexes the table, in whatever order the file stores it.
bool ReadStreamableMip(std::string_view path, uint32_t mip, std::vector<uint8_t>& pixels, uint32_t maxExtent) {
    StreamableTextureHeader header;
    std::vector<StreamableMip> mips;
    uint32_t mipCount = 0;
    uint32_t dataSize = 0;
    std::ifstream stream;
    if (!OpenStreamableTexture(path, header, mips, mipCount, dataSize, stream, maxExtent)) return false;
    if (mip >= mipCount) return false;
    const StreamableMip& record = mips[mip];
    // The seek is relative to the current position: the stream stands at the data section, and the
    // record's offset counts from there.
    stream.seekg(static_cast<std::streamoff>(record.offset), std::ios::cur);
    if (!stream) return false;
    std::vector<uint8_t> bytes(record.size);
    // NOTE: the file was measured when it was opened; a read cut short here means it shrank
    // meanwhile, and a short mip is reported as a failure rather than handed on zero-filled.
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return false;
    pixels = std::move(bytes);
    return true;
}

// Returns an empty vector when the texture can't be written. The field order here must match the
// byte positions ParseStreamableTextureHeader reads.
std::vector<uint8_t> BuildStreamableTextureImage(const StreamableTexture& texture) {
    const uint64_t total = MipTotal(texture);
    if (texture.width == 0 || texture.height == 0 || texture.mips.empty() || !IsStreamableFormat(texture.format) ||
        total != texture.pixels.size() || total > UINT32_MAX || texture.mips.size() > UINT32_MAX) {
        return {};
    }
    const auto mipCount = static_cast<uint32_t>(texture.mips.size());
    std::vector<uint8_t> image;
    image.reserve(static_cast<size_t>(TableEnd(mipCount) + total));
    AppendU32(image, kNyraTexMagic);
    AppendU32(image, kNyraTexVersion);
    AppendU32(image, texture.width);
    AppendU32(image, texture.height);
    AppendU32(image, mipCount);
    AppendU32(image, texture.format);
    // Fills the word at byte 24, which the parser skips; without it the data size would not land
    // at byte 28.
    AppendU32(image, 0);
    AppendU32(image, static_cast<uint32_t>(total));
    for (const StreamableMip& mip : texture.mips) {
        AppendU32(image, mip.width);
        AppendU32(image, mip.height);
        AppendU32(image, mip.offset);
        AppendU32(image, mip.size);
    }
    image.insert(image.end(), texture.pixels.begin(), texture.pixels.end());
    return image;
}

// Repeats checks of BuildStreamableTextureImage so that each failure gets its own log line, and so
// that its empty result isn't written out as a file.
bool SaveStreamableTexture(const std::string& path, const StreamableTexture& texture) {
    if (texture.width == 0 || texture.height == 0 || texture.mips.empty()) {
        LogCore.Error("SaveStreamableTexture: empty texture");
        return false;
    }
    if (!IsStreamableFormat(texture.format)) {
        LogCore.Error("SaveStreamableTexture: unsupported format {}", texture.format);
        return false;
    }
    const uint64_t total = MipTotal(texture);
    if (total != texture.pixels.size()) {
        LogCore.Error("SaveStreamableTexture: pixel buffer size ({}) doesn't match mip total ({})",
                      texture.pixels.size(), total);
        return false;
    }
    if (total > UINT32_MAX) {
        LogCore.Error("SaveStreamableTexture: mip total ({}) exceeds the 4 GiB data section", total);
        return false;
    }
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has no parent, and there is no folder to create.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) {
            LogCore.Error("SaveStreamableTexture: mkdir failed for '{}': {}", path, ec.message());
            return false;
        }
    }
    const std::vector<uint8_t> image = BuildStreamableTextureImage(texture);
    const std::span<const char> bytes(reinterpret_cast<const char*>(image.data()), image.size());
    if (!core::WriteFileAtomic(path, bytes)) {
        LogCore.Error("SaveStreamableTexture: open '{}' failed", path);
        return false;
    }
    return true;
}

// Makes a full mip chain with one flat colour per mip. A refused size returns a texture with its
// extents set but no mips, and `valid` is not set to true.
StreamableTexture MakeStreamableTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t (*pixelOfMip)(uint32_t)) {
    StreamableTexture texture;
    texture.width = width;
    texture.height = height;
    texture.format = format;
    // Refuse a chain whose data section would not fit the format's 32-bit sizes.
    if (width == 0 || height == 0 || static_cast<uint64_t>(width) * height * 8 > UINT32_MAX) return texture;
    // The factor of 8 above bounds the whole chain, not just the first mip: 4 x 1 takes 16 + 8 + 4
    // = 28 bytes, against 4 * 1 * 8 = 32.
    uint32_t w = width;
    uint32_t h = height;
    while (true) {
        texture.mips.push_back({w, h, 0, w * h * 4});
        if (w == 1 && h == 1) break;
        // Each side stops at 1 while the other goes on halving: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
        // Without the clamp a side would reach 0 and the loop's end test would never hold.
        w = std::max(1u, w / 2);
        h = std::max(1u, h / 2);
    }
    // Smallest mip first, full resolution last.
    uint32_t offset = 0;
    // The table runs from largest to smallest while the data runs the other way. For 4 x 2 the
    // sizes are 32, 8 and 4, so the offsets become 12, 4 and 0.
    for (auto it = texture.mips.rbegin(); it != texture.mips.rend(); ++it) {
        it->offset = offset;
        offset += it->size;
    }
    texture.pixels.resize(offset);
    for (uint32_t i = 0; i < texture.mips.size(); ++i) {
        const StreamableMip& mip = texture.mips[i];
        // The callback gets the table index, so 0 is full resolution. Without a callback every
        // byte is 255. The value's lowest byte is stored first.
        const uint32_t rgba = pixelOfMip ? pixelOfMip(i) : 0xFFFFFFFFu;
        for (uint32_t p = 0; p < mip.size; p += 4) {
            uint8_t* px = texture.pixels.data() + mip.offset + p;
            px[0] = static_cast<uint8_t>(rgba);
            px[1] = static_cast<uint8_t>(rgba >> 8);
            px[2] = static_cast<uint8_t>(rgba >> 16);
            px[3] = static_cast<uint8_t>(rgba >> 24);
        }
    }
    texture.valid = true;
    return texture;
}

} // namespace nyra::asset
