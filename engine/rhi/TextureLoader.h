// Turning a texture path into a GPU texture: the first cooked sibling the device can sample
// (".dds" BC7, ".astc.ktx2", ".etc2.ktx2") that parses, else the decoded source image. The
// renderer supplies the device's capabilities and its texture factory. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "rhi/TextureFile.h"

namespace nyra::rhi {

// The ".texsettings" sidecar of a source image, as the asset pipeline reads it.
struct TextureLoadSettings {
    uint8_t srgb = 0;         // 0 auto (the caller's flag), 1 on, 2 off
    uint8_t filter = 2;       // 0 nearest, 1 bilinear, 2 trilinear
    uint8_t wrap = 0;         // 0 repeat, 1 clamp, 2 mirror
    bool uncompressed = false; // skip every cooked sibling
    bool generateMips = true;  // source images only
    uint32_t maxSize = 0;      // source images only; 0 = no limit
};

inline constexpr uint32_t kInvalidTextureId = 0xFFFFFFFFu;

struct TextureLoadContext {
    bool hasDevice = false;
    bool bcSupported = false;
    bool astcSupported = false;
    bool etc2Supported = false;
    uint32_t maxExtent = kDefaultMaxTextureExtent;
    // Creates the texture; returns its id or kInvalidTextureId.
    std::function<uint32_t(const TextureDesc&)> createTexture;
    // The sidecar of a path; defaults when not set.
    std::function<TextureLoadSettings(const std::string& path)> loadSettings;
};

// The texture id, or 0 (the white fallback) when neither a cooked sibling nor the source
// image gave a texture. Files are read through the content reader. A source image that would
// still be larger than the device allows after its ".texsettings" downsampling, or that would
// decode to more than kMaxDecodedImageBytes, is refused from its header with one warning.
uint32_t LoadTextureFile(const TextureLoadContext& context, const std::string& path, bool srgb);

// Creates the texture of a parsed cooked file; 0 when creation failed.
uint32_t RegisterCookedTexture(const TextureLoadContext& context, const std::string& path, const char* suffix,
                               const char* formatName, const CookedTexture& cooked,
                               const TextureLoadSettings& settings);

// The most an image may decode to (8192 x 8192 RGBA8). A small file can name a huge image of
// one colour; its size is read from the header and refused before anything is allocated.
inline constexpr uint64_t kMaxDecodedImageBytes = uint64_t{256} << 20;

// The width and height an image file's header declares, without decoding it; false when the
// bytes are no image the decoder reads.
bool ReadImageExtent(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height);
// Empty when a width x height image may be decoded; otherwise why not, as a phrase ("12000x12000
// would decode to 550 MiB, above the 256 MiB budget").
std::string DecodeBudgetRefusal(uint32_t width, uint32_t height);

// Decodes an image file's bytes to RGBA8; empty (with `error`) when it cannot, or when its
// header names an image past the budget (the DecodeBudgetRefusal phrase, before decoding).
std::vector<uint8_t> DecodeImageRGBA8(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height,
                                      std::string* error = nullptr);

// The size DownsampleToMaxSize would leave, without any pixels.
void FitToMaxSize(uint32_t& width, uint32_t& height, uint32_t maxSize);

// Halves the image with a 2 x 2 box filter (edge texels repeated, rounded to nearest) until its
// longer side is at most `maxSize` or both sides are 1; returns the number of halvings. A
// `maxSize` of 0 leaves the image as it is.
uint32_t DownsampleToMaxSize(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height, uint32_t maxSize);

// Decodes a source image read through the content path of the virtual file system (never from
// the disk outside it) into 8-bit RGBA rows, top row first; `channels` becomes 4. Empty, with the
// Rendering error "Failed to load image: {path} ({reason})", when it cannot be read or decoded.
std::vector<uint8_t> LoadImageFile(const std::string& path, int32_t& width, int32_t& height, int32_t& channels);

namespace detail {
// The once-per-process flag of the missing-BC message; tests clear it.
extern bool g_LoggedMissingBc;
}

} // namespace nyra::rhi
