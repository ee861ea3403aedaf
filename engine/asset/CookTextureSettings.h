// What the texture cooker makes: the process-wide format mask and mobile tier that the command
// line sets before any cooking (the cooker only reads them), the tier profiles, and the names the
// cook's log lines print. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nyra::asset {

// Bits of the format mask: which GPU-ready siblings are written beside each source image.
enum CookTextureFormat : uint32_t {
    kCookBc7 = 1,  // <image>.dds
    kCookAstc = 2, // <image>.astc.ktx2
    kCookEtc2 = 4, // <image>.etc2.ktx2
};
inline constexpr uint32_t kCookTextureFormatBits = 7;
inline constexpr uint32_t kDefaultCookTextureFormats = kCookBc7 | kCookAstc;

enum class CookMobileTier : uint8_t { Low = 0, Medium = 1, High = 2 };

struct CookTextureSettings {
    uint32_t formats = kDefaultCookTextureFormats;
    CookMobileTier tier = CookMobileTier::Medium;
};
CookTextureSettings& GetCookTextureSettings();

// A comma list of "bc7", "astc", "etc2", "all", "default" and "none" (white space anywhere and
// case ignored; empty items add nothing). True with the OR of the items in `mask`; false, `mask`
// untouched, when an item is none of these.
bool ParseCookTextureFormats(std::string_view text, uint32_t& mask);

// "BC7 DDS", "ASTC KTX2" and "ETC2 KTX2" of the set bits, joined by ","; "verbatim copy only"
// when none of the three is set.
std::string CookTextureFormatNames(uint32_t mask);

// The formats this build has encoders for (BC7 and ETC2 our own, ASTC libastcenc).
uint32_t AvailableCookTextureFormats();

// Block formats as the cook's log lines name them.
enum class TextureCompressionFormat : uint8_t {
    Uncompressed = 0,
    BC1 = 1,
    BC3 = 2,
    BC7 = 3,
    Etc2Rgb = 4,
    Etc2Rgba = 5,
    Astc4x4 = 6,
    Astc6x6 = 7,
    Astc8x8 = 8,
};
// "Uncompressed (RGBA8)", "BC1", "BC3", "BC7", "ETC2 RGB", "ETC2 RGBA", "ASTC 4x4", "ASTC 6x6",
// "ASTC 8x8"; "?" for any other value.
const char* TextureCompressionFormatName(uint8_t format);

// The size limit and ASTC block sizes of the mobile siblings, per tier.
struct CookMobileTierProfile {
    uint32_t maxTextureSize = 2048;
    TextureCompressionFormat astcColourFormat = TextureCompressionFormat::Astc6x6;
    TextureCompressionFormat astcNormalFormat = TextureCompressionFormat::Astc4x4;
};
CookMobileTierProfile MobileTierProfile(CookMobileTier tier);

namespace detail {
// Test seam: any value but kNoFormatsOverride replaces what AvailableCookTextureFormats reports.
inline constexpr uint32_t kNoFormatsOverride = 0xFFFFFFFFu;
extern uint32_t g_AvailableFormatsOverride;
}

} // namespace nyra::asset
