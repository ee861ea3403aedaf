/*
 * Keeps the process-wide texture cook settings and translates texture format choices between text,
 * bit masks and display names. ParseCookTextureFormats builds a mask from the same bits that
 * CookTextureFormatNames and AvailableCookTextureFormats work with. The remaining functions are
 * plain lookups.
 */
#include "asset/CookTextureSettings.h"

#include <cctype>

namespace nyra::asset {

namespace detail {
// kNoFormatsOverride means no override; another value replaces the built-in answer of
// AvailableCookTextureFormats.
uint32_t g_AvailableFormatsOverride = kNoFormatsOverride;
}

CookTextureSettings& GetCookTextureSettings() {
    static CookTextureSettings settings;
    return settings;
}

// Items combine by OR, ignoring case and white space: " BC7, astc" sets two bits. Empty items and
// "none" add nothing, so empty text succeeds with 0. An unknown item returns false and leaves
// `mask` untouched.
bool ParseCookTextureFormats(std::string_view text, uint32_t& mask) {
    uint32_t bits = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) comma = text.size();
        std::string item;
        for (size_t i = start; i < comma; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (!std::isspace(c)) item.push_back(static_cast<char>(std::tolower(c)));
        }
        // At the last item `comma` is the text size, so `start` passes it and the loop ends.
        start = comma + 1;
        if (item == "bc7") bits |= kCookBc7;
        else if (item == "astc") bits |= kCookAstc;
        else if (item == "etc2") bits |= kCookEtc2;
        else if (item == "all") bits |= kCookTextureFormatBits;
        else if (item == "default") bits |= kDefaultCookTextureFormats;
        else if (!item.empty() && item != "none") return false;
    }
    mask = bits;
    return true;
}

std::string CookTextureFormatNames(uint32_t mask) {
    std::string names;
    const struct { uint32_t bit; const char* name; } kNames[] = {
        {kCookBc7, "BC7 DDS"}, {kCookAstc, "ASTC KTX2"}, {kCookEtc2, "ETC2 KTX2"}};
    for (const auto& entry : kNames) {
        if ((mask & entry.bit) == 0) continue;
        if (!names.empty()) names += ",";
        names += entry.name;
    }
    return names.empty() ? "verbatim copy only" : names;
}

// Bits of the override that name no cook format are dropped.
uint32_t AvailableCookTextureFormats() {
    if (detail::g_AvailableFormatsOverride != detail::kNoFormatsOverride) return detail::g_AvailableFormatsOverride & kCookTextureFormatBits;
    return kCookBc7 | kCookAstc | kCookEtc2;
}

// The format value is the index, so the order of names is fixed: 3 gives "BC7", and 9 or more
// gives "?".
const char* TextureCompressionFormatName(uint8_t format) {
    static const char* const kNames[] = {"Uncompressed (RGBA8)", "BC1",       "BC3",      "BC7",     "ETC2 RGB",
                                         "ETC2 RGBA",            "ASTC 4x4", "ASTC 6x6", "ASTC 8x8"};
    return format < sizeof(kNames) / sizeof(kNames[0]) ? kNames[format] : "?";
}

// A value outside the named tiers gets the Medium profile.
CookMobileTierProfile MobileTierProfile(CookMobileTier tier) {
    using F = TextureCompressionFormat;
    switch (tier) {
    case CookMobileTier::Low: return {1024, F::Astc8x8, F::Astc6x6};
    case CookMobileTier::High: return {4096, F::Astc4x4, F::Astc4x4};
    case CookMobileTier::Medium:
    default: return {2048, F::Astc6x6, F::Astc4x4};
    }
}

} // namespace nyra::asset
