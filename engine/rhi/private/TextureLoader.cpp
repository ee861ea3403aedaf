/*
 * Turns a content path into a texture ID, preferring precompressed files over decoding the source
 * image. LoadTextureFile tries the .dds, .astc.ktx2 and .etc2.ktx2 siblings in that order, each
 * gated by device support, and a sibling that fails to parse or register falls through to the
 * next. The last resort is the source image, whose header is checked for size before it is
 * decoded, halved to the configured limit and uploaded. The decoding helpers signal failure with
 * an empty vector and zeroed sizes; the loaders log the reason, and texture loading returns 0.
 */
#include "rhi/TextureLoader.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

#include "core/Log.h"
#include "rhi/ContentFiles.h"

// Private copy of the decoder: its symbols stay inside this file.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO
// The decoder's SSE2 paths pass shift counts that fold to constants only in optimised code,
// and unoptimised builds reach them too; source images are the slow fallback path anyway.
#define STBI_NO_SIMD
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace nyra::rhi {

namespace detail {
// Set by the first load that finds a device without BC, so the message below is logged once and
// not for each texture.
bool g_LoggedMissingBc = false;
}

namespace {

// The result borrows from `cooked`: desc.mips points into cooked.levels, so the descriptor must
// not outlive it. Mip generation stays off whatever the settings say, because the cooked file
// brings its own levels.
TextureDesc CookedDesc(const CookedTexture& cooked, const TextureLoadSettings& settings) {
    TextureDesc desc;
    desc.width = cooked.width;
    desc.height = cooked.height;
    desc.format = cooked.format;
    desc.generateMips = false;
    desc.mips = cooked.levels.data();
    desc.mipCount = static_cast<uint32_t>(cooked.levels.size());
    desc.filter = settings.filter;
    desc.addressMode = settings.wrap;
    return desc;
}

} // namespace

// Parses the header only, so it costs little even for a huge image. The INT32_MAX bound is needed
// because the decoder takes the length as an int. On failure both sizes stay 0.
bool ReadImageExtent(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height) {
    width = height = 0;
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return false;
    int w = 0, h = 0, channels = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels) || w <= 0 || h <= 0) return false;
    width = uint32_t(w);
    height = uint32_t(h);
    return true;
}

// An empty string means the image fits the budget. The product is taken in 64 bits: 65536 x 65536
// x 4 is 2^34 and would wrap in 32. Sizes from ReadImageExtent are below 2^31, so even the largest
// pair fits.
std::string DecodeBudgetRefusal(uint32_t width, uint32_t height) {
    const uint64_t decoded = uint64_t{width} * height * 4;
    if (decoded <= kMaxDecodedImageBytes) return {};
    // The decoded size is rounded up to whole MiB, so 1 MiB plus one byte prints as 2. Rounding
    // down could show a refused image as exactly as large as the budget.
    return fmt::format("{}x{} would decode to {} MiB, above the {} MiB budget", width, height,
                       (decoded + (uint64_t{1} << 20) - 1) >> 20, kMaxDecodedImageBytes >> 20);
}

std::vector<uint8_t> DecodeImageRGBA8(const std::vector<uint8_t>& bytes, uint32_t& width, uint32_t& height,
                                      std::string* error) {
    // Cleared first, so each early return leaves zero sizes beside the empty vector.
    width = height = 0;
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) {
        if (error) *error = bytes.empty() ? "no data" : "file too large";
        return {};
    }
    // NOTE: the header is trusted for nothing but this refusal; the decoder checks the rest.
    uint32_t declaredWidth = 0, declaredHeight = 0;
    // A header that cannot be read is no refusal here: the decoder runs anyway and supplies the
    // failure reason.
    if (ReadImageExtent(bytes, declaredWidth, declaredHeight)) {
        std::string refusal = DecodeBudgetRefusal(declaredWidth, declaredHeight);
        if (!refusal.empty()) {
            if (error) *error = std::move(refusal);
            return {};
        }
    }
    int w = 0, h = 0, channels = 0;
    // The last argument forces four channels whatever the file holds; `channels` receives the
    // file's own count and is not used. The buffer belongs to the decoder's allocator, so it is
    // copied into a vector and then released with stbi_image_free.
    stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) {
        if (error) *error = stbi_failure_reason() ? stbi_failure_reason() : "unknown";
        return {};
    }
    std::vector<uint8_t> out(pixels, pixels + size_t(w) * size_t(h) * 4);
    stbi_image_free(pixels);
    width = uint32_t(w);
    height = uint32_t(h);
    return out;
}

// Predicts the size DownsampleToMaxSize will end at, without touching pixels. Both loops must keep
// the same condition and rounding, or LoadTextureFile would judge an image by the wrong size. With
// a limit of 2048, 5000x300 becomes 2500x150 and then 1250x75. A limit of 0 means none.
void FitToMaxSize(uint32_t& width, uint32_t& height, uint32_t maxSize) {
    if (maxSize == 0) return;
    while (std::max(width, height) > maxSize && (width > 1 || height > 1)) {
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
}

// Halves the image with a 2x2 box filter until its longer side fits, and returns how many halvings
// that took. `pixels` must hold width * height * 4 bytes on entry, and does so again after each
// round.
uint32_t DownsampleToMaxSize(std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height, uint32_t maxSize) {
    if (maxSize == 0) return 0;
    uint32_t halvings = 0;
    while (std::max(width, height) > maxSize && (width > 1 || height > 1)) {
        const uint32_t w = std::max(1u, width / 2), h = std::max(1u, height / 2);
        std::vector<uint8_t> half(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                // The clamps matter once a side is down to 1: x0 and x1 are then both 0 and the
                // single column counts twice. With an odd width such as 5, the new width is 2,
                // columns 0 to 3 are read and the last one is dropped.
                const uint32_t x0 = std::min(x * 2, width - 1), x1 = std::min(x * 2 + 1, width - 1);
                const uint32_t y0 = std::min(y * 2, height - 1), y1 = std::min(y * 2 + 1, height - 1);
                for (uint32_t c = 0; c < 4; ++c) {
                    // The bytes are promoted to int, so the sum of up to 1020 does not wrap.
                    // Adding 2 rounds to nearest: 1020 gives 1022 / 4 = 255, so white stays white.
                    const uint32_t sum = pixels[(size_t(y0) * width + x0) * 4 + c] + pixels[(size_t(y0) * width + x1) * 4 + c] +
                                         pixels[(size_t(y1) * width + x0) * 4 + c] + pixels[(size_t(y1) * width + x1) * 4 + c];
                    half[(size_t(y) * w + x) * 4 + c] = uint8_t((sum + 2) / 4);
                }
            }
        }
        // The size changes only after the loops are done, since they use the old width as the row
        // stride.
        pixels = std::move(half);
        width = w;
        height = h;
        ++halvings;
    }
    return halvings;
}

// The output is four channels per pixel, so `channels` reports 4 on success and not the file's own
// count.
std::vector<uint8_t> LoadImageFile(const std::string& path, int32_t& width, int32_t& height, int32_t& channels) {
    width = height = channels = 0;
    const auto bytes = ReadContentFile(path);
    uint32_t w = 0, h = 0;
    // Stays as it is only when the file could not be read; a failed decode overwrites it.
    std::string reason = "not found";
    std::vector<uint8_t> pixels = bytes ? DecodeImageRGBA8(*bytes, w, h, &reason) : std::vector<uint8_t>{};
    if (pixels.empty()) {
        LogRendering.Error("Failed to load image: {} ({})", path, reason);
        return {};
    }
    width = static_cast<int32_t>(w);
    height = static_cast<int32_t>(h);
    channels = 4;
    return pixels;
}

// Returns 0 for a missing callback as well as for kInvalidTextureId, so the caller has a single
// value that means "try the next candidate".
uint32_t RegisterCookedTexture(const TextureLoadContext& context, const std::string& path, const char* suffix,
                               const char* formatName, const CookedTexture& cooked,
                               const TextureLoadSettings& settings) {
    if (!context.createTexture) return 0;
    const uint32_t id = context.createTexture(CookedDesc(cooked, settings));
    if (id == kInvalidTextureId) return 0;
    LogRendering.Info("Loaded cooked texture: {}{} ({}x{}, {}, {} mips) -> ID {}", path, suffix, cooked.width,
                      cooked.height, formatName, cooked.levels.size(), id);
    return id;
}

// The `srgb` argument is only a default, which the per-path settings can override. It selects the
// format of the source image and is passed to the cooked parsers too.
uint32_t LoadTextureFile(const TextureLoadContext& context, const std::string& path, bool srgb) {
    const TextureLoadSettings settings = context.loadSettings ? context.loadSettings(path) : TextureLoadSettings{};
    // 1 forces sRGB on and 2 forces it off; other values keep the caller's choice.
    if (settings.srgb == 1) srgb = true;
    if (settings.srgb == 2) srgb = false;
    const bool cookedAllowed = !settings.uncompressed;
    const bool bc = context.hasDevice && context.bcSupported;
    const bool astc = context.hasDevice && context.astcSupported;
    const bool etc2 = context.hasDevice && context.etc2Supported;

    if (context.hasDevice && !bc && !detail::g_LoggedMissingBc) {
        detail::g_LoggedMissingBc = true;
        LogRendering.Info("Device lacks BC texture support; cooked .dds textures are skipped (ASTC={} ETC2={} -> "
                          ".ktx2 siblings, else source images)",
                          astc, etc2);
    }

    // NOTE: the cooked levels point into `bytes`, which must live until the texture exists.
    if (bc && cookedAllowed) {
        // A missing or empty sibling is passed over silently, while one that exists but cannot be
        // used logs a warning.
        const auto bytes = ReadContentFile(path + ".dds");
        if (bytes && !bytes->empty()) {
            const CookedTexture cooked = ParseDDS(bytes->data(), bytes->size(), srgb, context.maxExtent);
            const uint32_t id = cooked.valid ? RegisterCookedTexture(context, path, ".dds", "BC7", cooked, settings) : 0;
            if (id != 0) return id;
            LogRendering.Warn("Cooked texture '{}.dds' unusable; falling back", path);
        }
    }
    struct Sibling { const char* suffix; const char* name; bool supported; };
    // On a device that supports both formats, ASTC is tried first and ETC2 is read only if that
    // yields no texture.
    for (const Sibling& sibling : {Sibling{".astc.ktx2", "ASTC", astc}, Sibling{".etc2.ktx2", "ETC2", etc2}}) {
        if (!sibling.supported || !cookedAllowed) continue;
        const auto bytes = ReadContentFile(path + sibling.suffix);
        if (!bytes || bytes->empty()) continue;
        const CookedTexture cooked = ParseKTX2(bytes->data(), bytes->size(), srgb, context.maxExtent);
        const uint32_t id =
            cooked.valid ? RegisterCookedTexture(context, path, sibling.suffix, sibling.name, cooked, settings) : 0;
        if (id != 0) return id;
        LogRendering.Warn("Cooked texture '{}{}' unusable; falling back", path, sibling.suffix);
    }

    // The size is known from the header: an image the device cannot take even after its
    // downsampling is refused before it is decoded.
    const auto bytes = ReadContentFile(path);
    uint32_t width = 0, height = 0;
    // The limit applies to the size after shrinking: with a maxSize of 2048 and a maxExtent of
    // 4096, an 8192x8192 source counts as 2048x2048 and goes on.
    if (bytes && ReadImageExtent(*bytes, width, height)) {
        FitToMaxSize(width, height, settings.maxSize);
        if (width > context.maxExtent || height > context.maxExtent) {
            LogRendering.Warn("Failed to load image: {} ({}x{} is larger than the device allows)", path, width, height);
            return 0;
        }
    }
    std::string reason = "not found";
    // Decoding overwrites the predicted width and height with the full size, which
    // DownsampleToMaxSize needs as its starting point.
    std::vector<uint8_t> pixels = bytes ? DecodeImageRGBA8(*bytes, width, height, &reason) : std::vector<uint8_t>{};
    if (pixels.empty()) {
        LogRendering.Error("Failed to load image: {} ({})", path, reason);
        return 0;
    }
    DownsampleToMaxSize(pixels, width, height, settings.maxSize);
    // Repeats the check on the real pixels, which also covers an image whose header could not be
    // read beforehand.
    if (width > context.maxExtent || height > context.maxExtent) {
        LogRendering.Warn("Failed to load image: {} ({}x{} is larger than the device allows)", path, width, height);
        return 0;
    }
    TextureDesc desc;
    desc.width = width;
    desc.height = height;
    desc.format = srgb ? RHIFormat::RGBA8_SRGB : RHIFormat::RGBA8_UNORM;
    // Borrowed from `pixels`, which lives until the function returns and so outlasts the
    // createTexture call.
    desc.pixels = pixels.data();
    desc.generateMips = settings.generateMips;
    desc.filter = settings.filter;
    desc.addressMode = settings.wrap;
    const uint32_t id = context.createTexture ? context.createTexture(desc) : kInvalidTextureId;
    if (id == kInvalidTextureId) return 0;
    LogRendering.Info("Loaded texture: {} ({}x{}) -> ID {}", path, width, height, id);
    return id;
}

} // namespace nyra::rhi
