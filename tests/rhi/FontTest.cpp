// The UI font: atlas sizes, a bake of the compiled-in DejaVu Sans checked against the file's
// own metrics as python3-fonttools reads them, text measurement and the failure lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "rhi/Font.h"
#include "support/TestSupport.h"

using namespace nyra::ui;

namespace {
// The reference for the bundled bytes, the metrics and the load from disk. The tests that use it
// fail, rather than skip, when the font is not installed.
const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A file that cannot be opened gives an empty vector rather than an error, so callers must check
// for that before comparing.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// ascent, descent, lineGap, then the advance widths of 32..126, in font units.
struct FontUnits {
    int ascent = 0, descent = 0, lineGap = 0;
    // 95 is 126 - 32 + 1; index i belongs to character i + 32, the same order as the baked glyphs.
    std::array<int, 95> advances{};
    bool ok = false;
};

// Runs a short Python script that prints 98 integers, the three line metrics and then the 95
// advances, and parses them from the pipe. The values thus come from a reader independent of the
// baker. On failure ok stays false and the numbers must not be used.
FontUnits ReadWithFontTools(const std::string& path) {
    const std::string command =
        "/usr/bin/python3 -c \"import sys\nfrom fontTools.ttLib import TTFont\nf = TTFont(sys.argv[1])\n"
        "h = f['hhea']\ncmap = f.getBestCmap()\nm = f['hmtx']\n"
        "print(h.ascent, h.descent, h.lineGap, *[m[cmap[c]][0] for c in range(32, 127)])\" '" + path + "'";
    FontUnits units;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return units;
    std::string out;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    // A missing interpreter or module shows up here as a non-zero exit status, since popen itself
    // succeeds once the shell has started.
    if (pclose(pipe) != 0) return units;
    std::istringstream in(out);
    in >> units.ascent >> units.descent >> units.lineGap;
    for (int& a : units.advances) in >> a;
    // Extraction fails for good at the first missing number, so this one test covers all 98.
    units.ok = static_cast<bool>(in);
    return units;
}
} // namespace

TEST(Font, AtlasSizeDoublesUntilTheGlyphCellsFit) {
    struct Case {
        float pixelHeight;
        int atlas;
    };
    // 64 px: cells of 66, 3 and 7 a row at 256 and 512 need 32 and 14 rows; 1024 holds 15 a
    // row and 7 rows (462 px).
    const Case cases[] = {{64, 1024}, {128, 2048}, {8, 256}, {18, 256}, {30, 512}, {1000, 4096}, {0, 256}};
    // At 30 px the cells are 32: 256 holds 8 a row and needs 12 rows, 384 px, so the size doubles
    // to 512. Sizes start at 256, even for height 0, and stop at 4096, where 1000 px glyphs still
    // do not fit.
    for (const Case& c : cases) EXPECT_EQ(ChooseFontAtlasSize(c.pixelHeight), c.atlas) << c.pixelHeight;
}

TEST(Font, TheBundledFontIsDejaVuSansByteForByte) {
    const BundledFont bundled = GetBundledUIFont();
    EXPECT_STREQ(bundled.name, "DejaVuSans.ttf");
    const std::vector<uint8_t> onDisk = ReadBytes(kDejaVu);
    ASSERT_FALSE(onDisk.empty());
    // The sizes must agree before the contents are compared, and the earlier check for an empty
    // file keeps a missing font from being reported as a mismatch.
    ASSERT_EQ(bundled.size, onDisk.size());
    EXPECT_EQ(std::vector<uint8_t>(bundled.data, bundled.data + bundled.size), onDisk);
    EXPECT_EQ(bundled.size / 1024, 741u);  // the start-up line's "741 KB"
}

TEST(Font, BakedMetricsMatchTheFontFile) {
    const FontUnits units = ReadWithFontTools(kDejaVu);
    ASSERT_TRUE(units.ok) << "python3-fonttools could not read " << kDejaVu << " (tools/setup.sh installs it)";
    nyra::test::LogCapture log;
    const BundledFont bundled = GetBundledUIFont();
    // The two heights lead to different atlas sizes, 1024 and 2048, so the layout checks below run
    // on both.
    for (const float height : {64.0f, 128.0f}) {
        Font font;
        const int atlas = ChooseFontAtlasSize(height);
        ASSERT_TRUE(font.Bake(bundled.data, bundled.size, height, atlas));
        EXPECT_TRUE(font.loaded);
        EXPECT_EQ(font.atlasSize, static_cast<uint32_t>(atlas));
        EXPECT_EQ(font.atlasPixels.size(), static_cast<size_t>(atlas) * atlas);
        EXPECT_FLOAT_EQ(font.pixelHeight, height);
        // The pixel height spans ascent to descent, not the em square. The descent is negative in
        // font units, so subtracting it adds its depth.
        const float scale = height / static_cast<float>(units.ascent - units.descent);
        EXPECT_NEAR(font.ascent, units.ascent * scale, 1e-3);
        EXPECT_NEAR(font.lineHeight, (units.ascent - units.descent + units.lineGap) * scale, 1e-3);
        // Below the baseline: the line less the ascent and the gap is the descent.
        EXPECT_NEAR(font.lineHeight - font.ascent - units.lineGap * scale, -units.descent * scale, 1e-3);
        for (int c = 0; c < Font::kGlyphCount; ++c) {
            EXPECT_NEAR(font.glyphs[c].advance, units.advances[c] * scale, 1e-3) << "char " << (c + 32);
        }
        const FontGlyph& a = font.GlyphOf('A');
        EXPECT_GT(a.width, 0);
        EXPECT_LT(a.yOffset, 0);  // above the baseline
        // The UV range covers just the glyph's own pixels, without the padding, so a quad of this
        // width maps one texel to one pixel.
        EXPECT_FLOAT_EQ(a.uMax - a.uMin, a.width / atlas);
        // A space has an advance but no pixels, which is why the spacing loops below skip glyphs
        // of zero width.
        EXPECT_FLOAT_EQ(font.GlyphOf(' ').width, 0);
        // The white block sits in the bottom-right corner, its UV at the block's centre.
        const int block = Font::kWhiteBlock;
        EXPECT_EQ(font.atlasPixels.back(), 255);
        // This is the block's top-left texel and the one above its bottom-right, so the two checks
        // cover opposite corners.
        EXPECT_EQ(font.atlasPixels[static_cast<size_t>(atlas - block) * atlas + atlas - block], 255);
        EXPECT_FLOAT_EQ(font.whiteTexel[0], (atlas - block / 2.0f) / atlas);
        EXPECT_FLOAT_EQ(font.whiteTexel[1], font.whiteTexel[0]);
        // Every glyph lies kGlyphPadding texels clear of the next and of the white block, so
        // no mip level mixes two of them.
        for (int i = 0; i < Font::kGlyphCount; ++i) {
            const FontGlyph& g = font.glyphs[i];
            if (g.width == 0) continue;
            for (int j = i + 1; j < Font::kGlyphCount; ++j) {
                const FontGlyph& o = font.glyphs[j];
                if (o.width == 0) continue;
                // On each axis one difference is the real gap and the other is negative; both are
                // negative when the glyphs overlap on that axis. Being clear on either axis is
                // enough, so the larger of the two gaps is tested. The 0.01 allows for rounding in
                // the UVs.
                const float gapX = std::max(o.uMin - g.uMax, g.uMin - o.uMax) * atlas;
                const float gapY = std::max(o.vMin - g.vMax, g.vMin - o.vMax) * atlas;
                EXPECT_GE(std::max(gapX, gapY), Font::kGlyphPadding - 0.01f) << char(i + 32) << " and " << char(j + 32);
            }
            // Each glyph must end above the block's rows whatever its column, which is stricter
            // than merely not touching the block.
            EXPECT_LE(g.vMax * atlas, atlas - block - Font::kGlyphPadding + 0.01f) << char(i + 32);
        }
    }
    EXPECT_TRUE(log.Contains("[Rendering] Font loaded: 64px, atlas 1024x1024, "));
    EXPECT_TRUE(log.Contains("[Rendering] Font loaded: 128px, atlas 2048x2048, "));
}

// Each mip level halves the one above, every texel the rounded mean of its 2 x 2 parents.
TEST(Font, DownsampleCoverageAveragesTwoByTwo) {
    const std::vector<uint8_t> level = {0, 255, 10, 20,  //
                                        255, 0, 30, 40,  //
                                        1, 1, 255, 255,  //
                                        1, 2, 255, 255};
    // The top-left four sum to 510, a mean of 127.5 that rounds up to 128; the bottom-left four
    // sum to 5, a mean of 1.25 that rounds down to 1. A 1 x 1 level has nothing left to halve and
    // comes back unchanged.
    EXPECT_EQ(DownsampleCoverage(level, 4), (std::vector<uint8_t>{128, 25, 1, 255}));
    EXPECT_EQ(DownsampleCoverage({7}, 1), (std::vector<uint8_t>{7}));
    EXPECT_TRUE(DownsampleCoverage(level, 3).empty()) << "a level of the wrong size";
}

TEST(Font, MeasureTextMeasuresTheLastLine) {
    Font font;
    EXPECT_FLOAT_EQ(font.MeasureText("abc", 32).width, 0);  // not loaded
    const BundledFont bundled = GetBundledUIFont();
    ASSERT_TRUE(font.Bake(bundled.data, bundled.size, 64, 1024));
    // Text is measured by scaling the metrics baked at 64 px, so size 32 halves every advance and
    // the line height.
    const float k = 32.0f / 64.0f;
    const TextSize empty = font.MeasureText("", 32);
    EXPECT_FLOAT_EQ(empty.width, 0);
    // An empty string has no height at all, not that of one line.
    EXPECT_FLOAT_EQ(empty.height, 0);
    const TextSize one = font.MeasureText("AB", 32);
    EXPECT_FLOAT_EQ(one.width, k * (font.GlyphOf('A').advance + font.GlyphOf('B').advance));
    EXPECT_FLOAT_EQ(one.height, font.lineHeight * k);
    const TextSize two = font.MeasureText("wide line\nA", 32);
    // The width is that of the last line even when an earlier one is wider, while the height
    // counts both lines.
    EXPECT_FLOAT_EQ(two.width, k * font.GlyphOf('A').advance);
    EXPECT_FLOAT_EQ(two.height, 2 * font.lineHeight * k);
    // Bytes outside the printable range measure as spaces.
    EXPECT_FLOAT_EQ(font.MeasureText("\xC2\xB0", 32).width, 2 * k * font.GlyphOf(' ').advance);
}

TEST(Font, FailuresLogOneLineAndLeaveNoAtlas) {
    nyra::test::TempDir dir;
    nyra::test::WriteTextFile(dir / "bad.ttf", std::string(4096, 'x'));
    const BundledFont bundled = GetBundledUIFont();
    // The first 2000 bytes are genuine, so the font's opening bytes look right and only a check
    // against the length can reject it.
    const std::vector<uint8_t> truncated(bundled.data, bundled.data + 2000);
    struct Case {
        const char* what;
        std::function<bool(Font&)> load;
        std::string line;
    };
    // The atlas cases use valid font data, so only the atlas can be at fault. A 64 px atlas cannot
    // hold even one cell of 66, and a size of 0 is refused with a message of its own.
    const std::vector<Case> cases = {
        {"missing file", [&](Font& f) { return f.LoadFromFile(dir / "none.ttf", 64, 1024); },
         "[Rendering] Font: failed to open '" + (dir / "none.ttf") + "'"},
        {"not a font", [&](Font& f) { return f.LoadFromFile(dir / "bad.ttf", 64, 1024); },
         "[Rendering] Font: not a TrueType font (4096 bytes)"},
        {"truncated", [&](Font& f) { return f.Bake(truncated.data(), truncated.size(), 64, 1024); },
         "[Rendering] Font: not a TrueType font (2000 bytes)"},
        {"atlas too small", [&](Font& f) { return f.Bake(bundled.data, bundled.size, 64, 64); },
         "[Rendering] Font: the 95 glyphs at 64px do not fit a 64x64 atlas"},
        {"no atlas", [&](Font& f) { return f.Bake(bundled.data, bundled.size, 64, 0); },
         "[Rendering] Font: cannot bake at 64px into a 0 atlas"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps earlier messages out of the count, so exactly one line
        // must come from this failure.
        nyra::test::LogCapture log;
        Font font;
        EXPECT_FALSE(c.load(font)) << c.what;
        EXPECT_FALSE(font.loaded) << c.what;
        EXPECT_TRUE(font.atlasPixels.empty()) << c.what;
        EXPECT_TRUE(log.Contains(c.line)) << c.what;
        EXPECT_EQ(log.Lines().size(), 1u) << c.what;
    }
}

TEST(Font, LoadFromFileBakesAFontFromTheDisk) {
    nyra::test::LogCapture log;
    Font font;
    ASSERT_TRUE(font.LoadFromFile(kDejaVu, 32, ChooseFontAtlasSize(32)));
    EXPECT_TRUE(font.loaded);
    // At 32 px the cells are 34: 256 holds 7 a row and needs 14 rows, 476 px, while 512 holds 15 a
    // row and needs only 7 rows, 238 px.
    EXPECT_EQ(font.atlasSize, 512u);
}
