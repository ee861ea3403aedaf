/*
 * Bakes one run of characters from a TrueType font into a square, one-byte-per-texel coverage
 * atlas, and answers glyph and text size queries from the result. LoadFromFile reads the bytes and
 * passes them to Bake, which checks the table directory before the rasteriser sees it, packs the
 * glyphs, derives the metrics and sets `loaded` last. MeasureText depends on that flag and scales
 * the baked numbers to the requested size. ChooseFontAtlasSize and DownsampleCoverage keep no
 * state: one estimates a side to bake at, the other halves a coverage level for a mip chain.
 */
#include "rhi/Font.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "core/Log.h"

// NOTE: the rasteriser's functions stay private to this file so that no other library's copy
// of stb_truetype clashes with them.
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wcast-qual"
#include <stb/stb_truetype.h>
#pragma GCC diagnostic pop

namespace nyra::ui {
namespace {

// Bounds the allocation in Bake: 16384 x 16384 one-byte texels is 256 MiB.
constexpr int kMaxAtlasSize = 16384;

// Each byte is widened before its shift, because a first byte of 0x80 or more shifted by 24 as a
// plain int would reach the sign bit.
uint32_t ReadBigEndian32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint16_t ReadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The rasteriser trusts the file's table directory; a truncated or foreign file would make it
// read past the buffer. True when the first font's directory and every table it names lie
// inside the data.
bool TableDirectoryFits(const uint8_t* data, size_t size) {
    if (size < 12) return false;
    size_t fontOffset = 0;
    // A collection starts with its own header, and the offset of its first font is the 32-bit
    // value at byte 12, hence the 16 bytes needed here.
    if (std::memcmp(data, "ttcf", 4) == 0) {
        if (size < 16) return false;
        fontOffset = ReadBigEndian32(data + 12);
    }
    // The order matters: the subtraction is unsigned and would wrap if the offset were not first
    // known to be at most `size`.
    if (fontOffset > size || size - fontOffset < 12) return false;
    const uint8_t* directory = data + fontOffset;
    const size_t tables = ReadBigEndian16(directory + 4);
    // Each table record takes 16 bytes after the 12-byte header. With 100 bytes and offset 0, (100
    // - 12) / 16 allows 5 tables, so a count of 6 is refused before any record is read.
    if ((size - fontOffset - 12) / 16 < tables) return false;
    for (size_t i = 0; i < tables; ++i) {
        const uint8_t* record = directory + 12 + i * 16;
        // Held in 64 bits so that the sum below cannot wrap: 0xFFFFFFF0 + 0x20 would become 0x10
        // in 32 bits and pass.
        const uint64_t offset = ReadBigEndian32(record + 8);
        const uint64_t length = ReadBigEndian32(record + 12);
        if (offset + length > size) return false;
    }
    return true;
}

} // namespace

bool Font::LoadFromFile(const std::string& path, float height, int size) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        LogRendering.Error("Font: failed to open '{}'", path);
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        LogRendering.Error("Font: failed to open '{}'", path);
        return false;
    }
    // An empty file arrives as size 0, which Bake refuses in its directory check.
    return Bake(bytes.data(), bytes.size(), height, size);
}

bool Font::Bake(const uint8_t* data, size_t size, float height, int side) {
    // Cleared first, so a failed rebake leaves the font unloaded even though glyphs and metrics of
    // an earlier bake may remain in the members.
    loaded = false;
    // The negated comparison also catches a NaN height, which `height <= 0` would let through.
    if (!(height > 0.0f) || !std::isfinite(height) || side < 1 || side > kMaxAtlasSize) {
        LogRendering.Error("Font: cannot bake at {}px into a {} atlas", height, side);
        atlasPixels.clear();
        return false;
    }
    atlasSize = static_cast<uint32_t>(side);
    pixelHeight = height;
    atlasPixels.assign(static_cast<size_t>(side) * static_cast<size_t>(side), 0);
    if (!data || !TableDirectoryFits(data, size)) {
        LogRendering.Error("Font: not a TrueType font ({} bytes)", data ? size : 0);
        atlasPixels.clear();
        return false;
    }

    // The packer keeps kGlyphPadding texels between glyphs and above the white block's rows.
    stbtt_pack_context pack;
    stbtt_packedchar baked[kGlyphCount];
    int rows = 0;
    // The packer gets the full width but kWhiteBlock fewer rows, which keeps the bottom rows free
    // for the solid block written later. The side must exceed the block or no rows would remain.
    if (side > kWhiteBlock &&
        stbtt_PackBegin(&pack, atlasPixels.data(), side, side - kWhiteBlock, side, kGlyphPadding, nullptr)) {
        // Reports failure if even one glyph finds no room; `rows` then stays 0, which is how the
        // check below recognises both a failed start and a failed pack.
        if (stbtt_PackFontRange(&pack, data, 0, height, kFirstChar, kGlyphCount, baked)) {
            for (const stbtt_packedchar& b : baked) rows = std::max(rows, b.y1 + kGlyphPadding);
        }
        stbtt_PackEnd(&pack);
    }
    if (rows <= 0) {
        LogRendering.Error("Font: the {} glyphs at {}px do not fit a {}x{} atlas", kGlyphCount, height, side, side);
        atlasPixels.clear();
        return false;
    }
    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, data, stbtt_GetFontOffsetForIndex(data, 0))) {
        LogRendering.Error("Font: stbtt_InitFont failed");
        atlasPixels.clear();
        return false;
    }

    // The horizontal header's ascent, descent and line gap, at the same scale the baker used.
    int fontAscent = 0, fontDescent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&info, &fontAscent, &fontDescent, &lineGap);
    // The descent is normally negative, so the difference is the full height. At 32px with ascent
    // 1600, descent -400 and gap 100, scale is 0.016, ascent 25.6 and lineHeight 33.6.
    const float scale = height / static_cast<float>(fontAscent - fontDescent);
    ascent = static_cast<float>(fontAscent) * scale;
    lineHeight = scale * static_cast<float>(fontAscent - fontDescent + lineGap);

    const float inverse = 1.0f / static_cast<float>(side);
    for (int i = 0; i < kGlyphCount; ++i) {
        const stbtt_packedchar& b = baked[i];
        FontGlyph& g = glyphs[static_cast<size_t>(i)];
        g.uMin = static_cast<float>(b.x0) * inverse;
        g.vMin = static_cast<float>(b.y0) * inverse;
        g.uMax = static_cast<float>(b.x1) * inverse;
        g.vMax = static_cast<float>(b.y1) * inverse;
        // Offsets, sizes and advance stay in pixels at the baked height, unlike the UVs, so users
        // must scale them by size / pixelHeight as MeasureText does.
        g.xOffset = b.xoff;
        g.yOffset = b.yoff;
        g.width = static_cast<float>(b.x1 - b.x0);
        g.height = static_cast<float>(b.y1 - b.y0);
        g.advance = b.xadvance;
    }

    // Solid shapes sample this block, so rectangles and text share one texture; its centre
    // stays solid at every mip level.
    for (int y = side - kWhiteBlock; y < side; ++y)
        for (int x = side - kWhiteBlock; x < side; ++x)
            atlasPixels[static_cast<size_t>(y) * static_cast<size_t>(side) + static_cast<size_t>(x)] = 255;
    // The block's centre as a UV, the same on both axes because the block sits in the bottom right
    // corner of a square atlas.
    whiteTexel[0] = (static_cast<float>(side) - static_cast<float>(kWhiteBlock) / 2.0f) * inverse;
    whiteTexel[1] = whiteTexel[0];

    loaded = true;
    LogRendering.Info("Font loaded: {:.0f}px, atlas {}x{}, {} rows baked", height, side, side, rows);
    return true;
}

// Takes an unsigned char so that bytes above 127 do not turn negative. A character outside the
// baked range becomes a space, so that range must itself contain the space or the index would
// leave the array.
const FontGlyph& Font::GlyphOf(unsigned char c) const {
    if (c < kFirstChar || c >= kFirstChar + kGlyphCount) c = ' ';
    return glyphs[static_cast<size_t>(c - kFirstChar)];
}

TextSize Font::MeasureText(std::string_view text, float size) const {
    if (!loaded || text.empty() || !(pixelHeight > 0.0f)) return {};
    // Baked pixels to requested pixels: a font baked at 32 and measured at 16 gives 0.5.
    const float k = size / pixelHeight;
    int lines = 1;
    float x = 0.0f;
    for (const char ch : text) {
        if (ch == '\n') {
            ++lines;
            x = 0.0f;
            continue;
        }
        x += k * GlyphOf(static_cast<unsigned char>(ch)).advance;
    }
    // Height counts line breaks plus one, so a trailing newline adds a line.
    return {x, lineHeight * k * static_cast<float>(lines)};
}

// Averages each 2x2 block into one texel. A level whose byte count does not match `side` gives an
// empty result, and side 1 gives side 1 again, so the caller must decide when the chain ends.
std::vector<uint8_t> DownsampleCoverage(const std::vector<uint8_t>& level, uint32_t side) {
    if (side == 0 || level.size() != static_cast<size_t>(side) * side) return {};
    const uint32_t half = std::max(side / 2, 1u);
    std::vector<uint8_t> out(static_cast<size_t>(half) * half);
    for (uint32_t y = 0; y < half; ++y)
        for (uint32_t x = 0; x < half; ++x) {
            // The clamps matter only at side 1, where the single texel is read four times; from
            // side 2 upwards 2 * x + 1 is already inside.
            const uint32_t x0 = std::min(2 * x, side - 1), x1 = std::min(2 * x + 1, side - 1);
            const uint32_t y0 = std::min(2 * y, side - 1), y1 = std::min(2 * y + 1, side - 1);
            const uint32_t sum = level[static_cast<size_t>(y0) * side + x0] + level[static_cast<size_t>(y0) * side + x1] +
                                 level[static_cast<size_t>(y1) * side + x0] + level[static_cast<size_t>(y1) * side + x1];
            // Adding 2 rounds to nearest: 255 + 255 + 0 + 0 gives 128, and four full texels give
            // 1022 / 4 = 255, which still fits a byte.
            out[static_cast<size_t>(y) * half + x] = static_cast<uint8_t>((sum + 2) / 4);
        }
    return out;
}

// Estimates with square cells of the height plus 2 and doubles the side until the rows fit. For
// 100 glyphs at 32px the cell is 34: side 256 holds 7 a row, needing 15 rows or 510 texels, while
// 512 holds 15 a row, needing 7 rows or 238. Side 4096 is returned untested, so Bake still decides
// whether the glyphs fit.
int ChooseFontAtlasSize(float height) {
    const int cell = static_cast<int>(height + 2.0f);
    int side = 256;
    while (side < 4096) {
        const int perRow = cell > 0 ? side / cell : 0;
        if (perRow >= 1) {
            const int rows = (Font::kGlyphCount + perRow - 1) / perRow;
            if (static_cast<long long>(cell) * rows <= side) break;
        }
        side *= 2;
    }
    return side;
}

} // namespace nyra::ui
