// The UI's bitmap font: the 95 printable ASCII characters of a TrueType font rasterised once
// into a square single-channel atlas, with per-glyph placement metrics. The renderer owns the
// one Font in use (Renderer::LoadFontFromMemory, Renderer::LoadFont) and its UI overlay lays
// Text commands out with these metrics. Main thread only, baked once at start-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::ui {

// Texture coordinates are fractions of the atlas; the rest are pixels at the baked height.
struct FontGlyph {
    float uMin = 0, vMin = 0, uMax = 0, vMax = 0;
    float xOffset = 0, yOffset = 0;  // pen on the baseline -> the glyph's top-left (y down)
    float width = 0, height = 0;
    float advance = 0;
};

struct TextSize {
    float width = 0;
    float height = 0;
};

class Font {
public:
    static constexpr int kFirstChar = 32;
    static constexpr int kGlyphCount = 95;  // 32 (space) .. 126
    // Mip levels of the atlas on the GPU, so that text far below the baked height is
    // minified from a level near its size rather than sampled sparsely from the full one
    // (small text dropped strokes and whole glyphs). Glyphs are packed kGlyphPadding texels
    // apart, so no level's texel mixes two glyphs.
    static constexpr uint32_t kAtlasMipLevels = 4;
    static constexpr int kGlyphPadding = 2 << (kAtlasMipLevels - 1);
    // The solid block in the atlas's bottom-right corner, kept solid down the mip levels.
    static constexpr int kWhiteBlock = kGlyphPadding;

    // Reads the whole file from the disk (not through the virtual file system) and bakes it.
    // False after one Rendering error line when the file cannot be read or baked.
    bool LoadFromFile(const std::string& path, float pixelHeight, int atlasSize);
    // Bakes the first font in the TrueType data at the pixel height into an atlas of
    // atlasSize x atlasSize. False after one Rendering error line (the atlas is then empty).
    bool Bake(const uint8_t* data, size_t size, float pixelHeight, int atlasSize);
    // Width of the last line and height of all lines at the size; (0, 0) for an empty text or
    // an unloaded font. Bytes outside 32..126 measure as spaces.
    TextSize MeasureText(std::string_view text, float size) const;
    // The glyph of a byte; bytes outside 32..126 give the space.
    const FontGlyph& GlyphOf(unsigned char c) const;

    std::array<FontGlyph, kGlyphCount> glyphs{};
    std::vector<uint8_t> atlasPixels;  // atlasSize * atlasSize coverage bytes, rows from the top
    uint32_t atlasSize = 0;
    float pixelHeight = 0;
    float lineHeight = 0;  // between baselines, pixels at the baked height
    float ascent = 0;      // top of a line to its baseline
    float whiteTexel[2] = {0, 0};  // the centre of the solid white bottom-right block
    bool loaded = false;
};

// The next mip level of a square coverage image of side x side: max(side / 2, 1) texels a side,
// each the rounded mean of the 2 x 2 texels above it. Empty for an image of the wrong size.
std::vector<uint8_t> DownsampleCoverage(const std::vector<uint8_t>& level, uint32_t side);

// The atlas side for the 95 glyphs at a pixel height: 256, doubled while below 4096 and a
// grid of (pixelHeight + 2)-pixel cells cannot hold them; 4096 at most.
int ChooseFontAtlasSize(float pixelHeight);

// The TrueType file compiled into the executable (DejaVu Sans).
struct BundledFont {
    const uint8_t* data = nullptr;
    size_t size = 0;
    const char* name = "";
};
BundledFont GetBundledUIFont();

} // namespace nyra::ui
