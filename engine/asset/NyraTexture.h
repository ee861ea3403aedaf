// Streamable textures (".nyratex"): an uncompressed 4-byte-per-pixel texture with its whole mip
// chain, laid out so that one mip can be read with one seek and one read.
//
//   offset 0   "NTEX", version 1, width, height, mip count, format, reserved, data size (u32 each)
//   offset 32  mip table: width, height, offset (into the data section), size — 16 bytes per mip
//   then       the data section, mips in any order at their offsets
//
// All integers are little-endian. The readers treat the bytes as untrusted: the width and height
// of the texture and of every mip are checked against the largest extent the device allows
// (`maxExtent`) before anything is multiplied, every product is overflow-checked, and every
// count, size and offset is checked in 64-bit arithmetic before it is used. They return false
// and log nothing; the caller names the file in its own log line. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "rhi/TextureFile.h"

namespace nyra::asset {

// Pixel formats a streamable texture may carry (values of the device layer's 4-byte formats).
enum class StreamableFormat : uint32_t { RGBA8Unorm = 1, RGBA8Srgb = 2, BGRA8Unorm = 3, BGRA8Srgb = 4 };

inline constexpr uint32_t kNyraTexMagic = 0x5845544E;  // "NTEX"
inline constexpr uint32_t kNyraTexVersion = 1;
inline constexpr size_t kNyraTexHeaderSize = 32;
inline constexpr size_t kNyraTexMipRecordSize = 16;

struct StreamableMip {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t offset = 0;  // from the start of the data section
    uint32_t size = 0;    // width * height * 4
};

struct StreamableTextureHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
};

struct StreamableTexture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t format = 0;
    std::vector<StreamableMip> mips;  // index 0 = full resolution
    std::vector<uint8_t> pixels;      // the data section
    bool valid = false;
};

// True for the formats 1..4.
bool IsStreamableFormat(uint32_t format);

// Bytes of a width x height mip at 4 bytes per pixel; false when a side is 0 or above
// `maxExtent`, or the product does not fit 32 bits (the format's sizes).
bool StreamableMipBytes(uint32_t width, uint32_t height, uint32_t maxExtent, uint64_t& bytes);

// Validates the 32-byte header: magic, version 1, non-zero width, height and mip count, format
// 1..4, width and height at most `maxExtent`.
bool ParseStreamableTextureHeader(const uint8_t* bytes, size_t length, StreamableTextureHeader& header,
                                  uint32_t& mipCount, uint32_t& dataSize,
                                  uint32_t maxExtent = rhi::kDefaultMaxTextureExtent);

// Validates the mip table; `bytes` starts at the file's first byte. Every record's sides must be
// at most `maxExtent`, its size width x height x 4 and inside the data section, and the sizes
// must add up to the data size. Overlapping mips are allowed.
bool ParseStreamableMipTable(const uint8_t* bytes, size_t length, uint32_t format, uint32_t mipCount,
                             uint32_t dataSize, std::vector<StreamableMip>& mips,
                             uint32_t maxExtent = rhi::kDefaultMaxTextureExtent);

// Parses a whole file image (header, table and data section) into `texture`; false when any
// part is malformed or the image is shorter than its data section.
bool ParseStreamableTexture(const uint8_t* bytes, size_t length, StreamableTexture& texture,
                            uint32_t maxExtent = rhi::kDefaultMaxTextureExtent);

// Opens the file, validates header and table, and checks that the file holds the whole data
// section. On success the open stream, positioned at the first byte of the data section, is
// moved into `stream`; on failure `stream` is left as it was.
bool OpenStreamableTexture(std::string_view path, StreamableTextureHeader& header, std::vector<StreamableMip>& mips,
                           uint32_t& mipCount, uint32_t& dataSize, std::ifstream& stream,
                           uint32_t maxExtent = rhi::kDefaultMaxTextureExtent);

// Reads one mip of the file into `pixels` (one seek, one read of exactly its size). False when
// the file is malformed, the mip does not exist or the read is cut short.
bool ReadStreamableMip(std::string_view path, uint32_t mip, std::vector<uint8_t>& pixels,
                       uint32_t maxExtent = rhi::kDefaultMaxTextureExtent);

// The file image of a texture (header, table, pixels); empty when the texture cannot be written
// (see SaveStreamableTexture). Logs nothing.
std::vector<uint8_t> BuildStreamableTextureImage(const StreamableTexture& texture);

// Writes the file, creating missing parent directories, through a temporary file so that a
// failed write never leaves a partial texture behind. Logs one Error line (Core) and returns
// false for an empty texture, an unknown format, a pixel buffer that does not match the mip
// sizes, or a directory or file that cannot be written.
bool SaveStreamableTexture(const std::string& path, const StreamableTexture& texture);

// A texture of `width` x `height` with the full chain halving down to 1 x 1, mip i filled with
// `pixelOfMip(i)` (RGBA bytes packed little-endian), the smallest mip first in the data section.
StreamableTexture MakeStreamableTexture(uint32_t width, uint32_t height, uint32_t format, uint32_t (*pixelOfMip)(uint32_t));

} // namespace nyra::asset
