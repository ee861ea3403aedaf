/*
 * Cooks one source image: copies it to the output as it is and writes GPU-compressed siblings
 * beside it, BC7 in a DDS file and ETC2 or ASTC in KTX2 files. CookTexture decodes the image once
 * into a mip chain and hands it to the encoders, which each append their own ending to the output
 * path. BC7 gets the whole chain, the mobile formats a view that starts at the first level small
 * enough for the tier. Only a failed copy makes CookTexture return false; the encoders log their
 * own failures and their results are not looked at.
 */
#include "asset/TextureCooker.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "asset/AstcEncoder.h"
#include "asset/Bc7Codec.h"
#include "asset/BlockCompressor.h"
#include "asset/Etc2Codec.h"
#include "asset/CookedTextureWriter.h"
#include "asset/ModelFileReader.h"
#include "asset/TextureImportSettings.h"
#include "asset/private/CookFiles.h"
#include "core/Log.h"
#include "rhi/TextureLoader.h"

namespace nyra::asset {
namespace {

// The sidecar beside the source, read beneath the folder being cooked like everything else the
// source names; defaults when there is none.
TextureImportSettings LoadSourceTextureSettings(const std::string& source) {
    // A sidecar that is not valid JSON gives the defaults too, since ParseTextureSettings resets
    // the settings before it parses, so its result can be ignored.
    TextureImportSettings settings;
    const SourceTreeFiles files(CookSourceRootOf(source));
    if (const auto text = files.Read(TextureSettingsPath(source)))
        ParseTextureSettings(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), settings);
    return settings;
}

size_t FileKilobytes(size_t bytes) { return bytes / 1024; }

// Writes one sibling; the Error line on failure.
bool WriteSibling(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (WriteCookedFile(path, bytes)) return true;
    LogAsset.Error("CookTexture: failed to write '{}'", path);
    return false;
}

} // namespace

bool IsNormalMapName(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    std::string stem(name);
    // tolower is undefined for most negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast to unsigned char.
    for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (stem.size() >= 6 && stem.find("normal") != std::string::npos) return true;
    // A name that is nothing but the suffix, such as _n.png, does not count.
    for (std::string_view suffix : {"_n", "_nrm", "_norm"})
        if (stem.size() > suffix.size() && stem.ends_with(suffix)) return true;
    return false;
}

// Index of the first level whose longer side fits. With levels of 4096, 2048 and 1024 and a limit
// of 1024 it is 2. If none fits, the last level is taken, so a chain that has levels never ends up
// as an empty view. A limit of 0 means no limit.
size_t MobileChainStart(std::span<const MipLevel> chain, uint32_t maxTextureSize) {
    if (chain.empty() || maxTextureSize == 0) return 0;
    for (size_t i = 0; i < chain.size(); ++i)
        if (std::max(chain[i].width, chain[i].height) <= maxTextureSize) return i;
    return chain.size() - 1;
}

bool EncodeBc7Dds(std::string_view source, std::string_view output, std::span<const MipLevel> chain) {
    std::vector<BlockLevel> levels;
    const BlockEncodeStatus status =
        EncodeBlockChain(chain, [](const uint8_t* rgba, uint8_t* block) { EncodeBC7Block(rgba, block); }, levels);
    // Success without levels is reported as a bad level, so the warning does not print the code
    // for success.
    if (status != kBlockEncodeOk || levels.empty()) {
        LogAsset.Warn("CookTexture: BC7 encode failed for '{}' (hr={:#x}) — no BC7 sibling", source,
                      uint32_t(status != kBlockEncodeOk ? status : kBlockEncodeBadLevel));
        return false;
    }
    std::vector<uint8_t> file;
    try {
        file = BuildBc7Dds(levels);
    } catch (const std::bad_alloc&) {
        LogAsset.Warn("CookTexture: DDS write failed for '{}' (hr={:#x}) — no BC7 sibling", source,
                      uint32_t(kBlockEncodeOutOfMemory));
        return false;
    }
    const std::string path = std::string(output) + ".dds";
    if (!WriteSibling(path, file)) return false;
    LogAsset.Info("CookTexture: '{}' -> BC7 DDS ({}x{}, {} mips, {} KB)", source, chain[0].width, chain[0].height,
                  chain.size(), FileKilobytes(file.size()));
    return true;
}

bool EncodeEtc2Ktx2(std::string_view source, std::string_view output, std::span<const MipLevel> chain) {
    std::vector<BlockLevel> levels;
    const BlockEncodeStatus status = EncodeBlockChain(
        chain, [](const uint8_t* rgba, uint8_t* block) { EncodeEtc2RgbaBlock(rgba, block); }, levels);
    // Emptiness of this buffer marks failure further down: a failed encode, no levels and a failed
    // allocation all leave it empty and meet in one warning.
    std::vector<uint8_t> file;
    const char* reason = status == kBlockEncodeOutOfMemory ? "out of memory" : "no texels to encode";
    if (status == kBlockEncodeOk && !levels.empty()) {
        try {
            file = BuildKtx2(kVkFormatEtc2Rgba8, levels);
        } catch (const std::bad_alloc&) {
            reason = "out of memory";
        }
    }
    if (file.empty()) {
        LogAsset.Warn("CookTexture: ETC2 encode failed for '{}': {} — no ETC2 sibling", source, reason);
        return false;
    }
    const std::string path = std::string(output) + ".etc2.ktx2";
    if (!WriteSibling(path, file)) return false;
    LogAsset.Info("CookTexture: '{}' -> ETC2 RGBA KTX2 ({}x{}, {} mips, {} KB)", source, chain[0].width,
                  chain[0].height, chain.size(), FileKilobytes(file.size()));
    return true;
}

bool EncodeAstcKtx2(std::string_view source, std::string_view output, std::span<const MipLevel> chain,
                    const CookMobileTierProfile& profile, bool normalMap) {
    // chain[0] is read for the log line at the end, so an empty chain has to stop here.
    if (chain.empty()) return false;
    const TextureCompressionFormat format = normalMap ? profile.astcNormalFormat : profile.astcColourFormat;
    AstcEncodeOptions options;
    // 6x6 is used for whatever format is neither 4x4 nor 8x8. Block size and vkFormat have to
    // change together, because the format in the file tells a reader how many texels a block
    // covers. An ASTC block has 16 bytes at each size, so 4x4 costs 8 bits per texel and 8x8 costs
    // 2.
    uint32_t vkFormat = kVkFormatAstc6x6;
    if (format == TextureCompressionFormat::Astc4x4) {
        options.blockX = options.blockY = 4;
        vkFormat = kVkFormatAstc4x4;
    } else if (format == TextureCompressionFormat::Astc8x8) {
        options.blockX = options.blockY = 8;
        vkFormat = kVkFormatAstc8x8;
    } else {
        options.blockX = options.blockY = 6;
    }
    // Normal maps are encoded on their plain channel error: a perceptual weighting would favour
    // what the eye sees in colours, not directions.
    options.perceptual = !normalMap;

    std::vector<BlockLevel> levels;
    std::string error;
    bool encoded = false;
    try {
        encoded = EncodeAstcChain(chain, options, levels, error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (!encoded) {
        LogAsset.Warn("CookTexture: ASTC encode failed for '{}': {} — no ASTC sibling", source, error);
        return false;
    }
    const std::vector<uint8_t> file = BuildKtx2(vkFormat, levels);
    const std::string path = std::string(output) + ".astc.ktx2";
    if (!WriteSibling(path, file)) return false;
    LogAsset.Info("CookTexture: '{}' -> {} KTX2 ({}x{}, {} mips, {} KB)", source,
                  TextureCompressionFormatName(static_cast<uint8_t>(format)), chain[0].width, chain[0].height,
                  chain.size(), FileKilobytes(file.size()));
    return true;
}

bool CookTexture(std::string_view sourceView, std::string_view outputView) {
    const std::string source(sourceView);
    const std::string output(outputView);
    const auto bytes = ReadSourceFile(source);
    // The copy comes first, so the output exists even when the later steps are skipped.
    if (!bytes || !WriteCookedFile(output, *bytes)) {
        LogAsset.Error("CookTexture: failed to copy '{}'", source);
        return false;
    }

    const TextureImportSettings settings = LoadSourceTextureSettings(source);
    // 1 is the index of "uncompressed" in the list ParseTextureSettings matches against.
    if (settings.compression == 1) {
        LogAsset.Info("CookTexture: '{}' is set Uncompressed - source only", source);
        return true;
    }
    const uint32_t formats = GetCookTextureSettings().formats & AvailableCookTextureFormats();
    if (formats == 0) return true;

    std::vector<MipLevel> chain;
    try {
        uint32_t width = 0, height = 0;
        // Checks the image's stated size before decoding, so a huge image is turned down without
        // allocating its pixels. If the size cannot be read, the decoder decides.
        if (rhi::ReadImageExtent(*bytes, width, height)) {
            if (const std::string refusal = rhi::DecodeBudgetRefusal(width, height); !refusal.empty()) {
                LogAsset.Warn("CookTexture: '{}' too large to decode here ({}) — copied uncooked", source, refusal);
                return true;
            }
        }
        std::vector<uint8_t> pixels = rhi::DecodeImageRGBA8(*bytes, width, height);
        if (pixels.empty()) {
            LogAsset.Warn("CookTexture: '{}' not decodable — copied uncooked", source);
            return true;
        }
        chain = BuildMipChain(pixels.data(), width, height, settings.maxSize);
    } catch (const std::bad_alloc&) {
        // NOTE: a small file can decode to an image too large for this machine; that costs the
        // siblings, not the cook.
        LogAsset.Warn("CookTexture: '{}' too large to decode here — copied uncooked", source);
        return true;
    }
    // Has to happen before the mobile view is taken below, because that view points into chain
    // without copying it.
    if (!settings.generateMips && chain.size() > 1) chain.resize(1);

    if (formats & kCookBc7) EncodeBc7Dds(source, output, chain);
    if (formats & (kCookAstc | kCookEtc2)) {
        const CookMobileTierProfile profile = MobileTierProfile(GetCookTextureSettings().tier);
        const std::span<const MipLevel> mobile =
            std::span<const MipLevel>(chain).subspan(MobileChainStart(chain, profile.maxTextureSize));
        if (formats & kCookAstc) EncodeAstcKtx2(source, output, mobile, profile, IsNormalMapName(source));
        if (formats & kCookEtc2) EncodeEtc2Ktx2(source, output, mobile);
    }
    return true;
}

} // namespace nyra::asset
