/*
 * Reads a texture's import settings from the JSON sidecar next to it and turns them into load
 * settings for the texture loader. ParseTextureSettings starts from the defaults and replaces only
 * the values it can use, so LoadTextureSettings and TextureLoadSettingsOf still give usable
 * settings when the sidecar is absent or broken.
 */
#include "asset/TextureImportSettings.h"

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/VirtualFileSystem.h"

namespace nyra::asset {

namespace {

// The value's index in `names` when the key holds exactly one of them; `current` otherwise.
template <size_t N>
uint8_t EnumOr(const nlohmann::json& root, const char* key, const char* const (&names)[N], uint8_t current) {
    // Matching is exact, capitals included, so "Clamp" leaves the current value.
    const auto it = root.find(key);
    if (it == root.end() || !it->is_string()) return current;
    const std::string& text = it->get_ref<const std::string&>();
    for (size_t i = 0; i < N; ++i) {
        if (text == names[i]) return static_cast<uint8_t>(i);
    }
    return current;
}

} // namespace

std::string TextureSettingsPath(const std::string& texturePath) { return texturePath + ".texsettings"; }

bool ParseTextureSettings(std::string_view jsonText, TextureImportSettings& out) {
    out = TextureImportSettings{};
    std::string storage;
    const std::string_view text = core::ContentJsonText(jsonText, storage);
    // The last argument turns parse exceptions off: broken JSON gives a discarded value, which is
    // not an object and fails the next test.
    const nlohmann::json root = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!root.is_object()) return false;
    // The position in each list is the stored value, so the order is fixed: "clamp" is 1 in wrap,
    // and CookTexture and TextureLoadSettingsOf test compression for 1.
    static const char* const kSrgb[] = {"auto", "on", "off"};
    static const char* const kFilter[] = {"nearest", "bilinear", "trilinear"};
    static const char* const kWrap[] = {"repeat", "clamp", "mirror"};
    static const char* const kCompression[] = {"default", "uncompressed"};
    out.srgb = EnumOr(root, "srgb", kSrgb, out.srgb);
    out.filter = EnumOr(root, "filter", kFilter, out.filter);
    out.wrap = EnumOr(root, "wrap", kWrap, out.wrap);
    out.compression = EnumOr(root, "compression", kCompression, out.compression);
    if (const auto it = root.find("generateMips"); it != root.end() && it->is_boolean()) out.generateMips = it->get<bool>();
    // Only a non-negative whole number is taken; -5 or 512.5 leaves the default.
    if (const auto it = root.find("maxSize"); it != root.end() && it->is_number_unsigned()) {
        // A size beyond 32 bits is no limit a texture can reach: it keeps every pixel.
        const uint64_t size = it->get<uint64_t>();
        // 4294967295 is kept, while 4294967296 becomes 0.
        out.maxSize = size > UINT32_MAX ? 0u : static_cast<uint32_t>(size);
    }
    return true;
}

bool LoadTextureSettings(const std::string& texturePath, TextureImportSettings& out) {
    out = TextureImportSettings{};
    const auto bytes = core::VirtualFileSystem::Get().ReadFile(TextureSettingsPath(texturePath));
    if (!bytes || bytes->empty()) return false;
    return ParseTextureSettings(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), out);
}

rhi::TextureLoadSettings TextureLoadSettingsOf(const std::string& texturePath) {
    TextureImportSettings settings;
    (void)LoadTextureSettings(texturePath, settings);
    rhi::TextureLoadSettings load;
    load.srgb = settings.srgb;
    load.filter = settings.filter;
    load.wrap = settings.wrap;
    load.uncompressed = settings.compression == 1;
    load.generateMips = settings.generateMips;
    load.maxSize = settings.maxSize;
    return load;
}

} // namespace nyra::asset
