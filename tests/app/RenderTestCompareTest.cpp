// The baseline comparison: tolerances, differing-pixel counts, the failure text and the diff
// image, checked against a computation of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/PngImage.h"
#include "app/RenderTestCompare.h"
#include "app/RenderTestConfig.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::test::TempDir;

namespace {

// Builds tightly packed RGBA, four bytes a pixel with no row padding, so 16 pixels give 64 bytes.
// The comparison takes its size from the width and height passed beside it.
std::vector<uint8_t> Solid(uint32_t pixels, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    std::vector<uint8_t> out(pixels * 4);
    for (uint32_t i = 0; i < pixels; ++i) {
        out[i * 4 + 0] = r;
        out[i * 4 + 1] = g;
        out[i * 4 + 2] = b;
        out[i * 4 + 3] = a;
    }
    return out;
}

// The failure text as printf would write it.
std::string PercentMessage(float percent, float limit, unsigned maxDelta) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%f%% pixels differ (limit %f%%), max delta %u", percent, limit, maxDelta);
    return buffer;
}

RenderTestScenario Named(const char* name) {
    RenderTestScenario scenario;
    scenario.name = name;
    return scenario;
}

} // namespace

// Each case starts from a uniform grey baseline and shifts only the green byte of the first
// pixels, so the expected count, largest delta and mean follow directly from the table's numbers.
TEST(RenderTestCompare, TolerancesDecideThePassTable) {
    struct Case {
        const char* what;
        uint32_t width, height;
        uint32_t changedPixels;  // the first n pixels get `delta` added to their green byte
        int delta;
        uint32_t maxPixelDelta;
        float maxPercentDiff;
        bool pass;
        // Pixels whose delta is strictly above maxPixelDelta: being 8 off under a tolerance of 8
        // counts none, 9 off counts all.
        uint32_t diffPixels;
        // The largest delta over the whole image, including pixels within the tolerance, so the
        // second case reports 8 with no differing pixel.
        uint32_t maxDelta;
    };
    // The percentage limit is inclusive: 50 of 10000 pixels is exactly 0.5 % and passes, 51 is
    // 0.51 % and fails. The size of a single delta never fails an image by itself.
    const Case cases[] = {
        {"every pixel 9 off fails", 100, 100, 10000, 9, 8, 0.5f, false, 10000, 9},
        {"every pixel 8 off passes", 100, 100, 10000, 8, 8, 0.5f, true, 0, 8},
        {"exactly half a percent passes", 100, 100, 50, 40, 8, 0.5f, true, 50, 40},
        {"one pixel over half a percent fails", 100, 100, 51, 40, 8, 0.5f, false, 51, 40},
        {"one large difference alone fails nothing", 100, 100, 1, 155, 8, 0.5f, true, 1, 155},
        {"a zero tolerance counts every change", 10, 10, 1, 1, 0, 0.0f, false, 1, 1},
        {"identical images pass with a zero limit", 10, 10, 0, 0, 0, 0.0f, true, 0, 0},
        {"a negative difference counts like a positive one", 20, 5, 100, -9, 8, 99.0f, false, 100, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const uint32_t total = c.width * c.height;
        std::vector<uint8_t> baseline = Solid(total, 100, 100, 100);
        std::vector<uint8_t> capture = baseline;
        for (uint32_t i = 0; i < c.changedPixels; ++i)
            capture[i * 4 + 1] = static_cast<uint8_t>(std::clamp(100 + c.delta, 0, 255));
        const RenderTestResult r = CompareWithBaseline(Named("t"), capture, baseline, c.width, c.height,
                                                       c.maxPixelDelta, c.maxPercentDiff, "");
        EXPECT_EQ(r.pass, c.pass);
        EXPECT_EQ(r.diffPixels, c.diffPixels);
        EXPECT_EQ(r.maxDelta, c.maxDelta);
        EXPECT_EQ(r.totalPixels, total);
        EXPECT_TRUE(r.captured);
        EXPECT_TRUE(r.hasBaseline);
        // The mean is taken over all pixels, not just the differing ones, and ignores the
        // tolerance: 50 pixels 40 off in 10000 give 0.2.
        const double mean = static_cast<double>(c.changedPixels) * std::abs(c.delta) / total;
        EXPECT_DOUBLE_EQ(r.meanDelta, mean);
        // Computed in float, because the result is compared as printed text with six decimals and
        // a double could round differently there.
        const float percent = static_cast<float>(c.diffPixels) * 100.0f / static_cast<float>(total);
        EXPECT_EQ(r.message, c.pass ? "" : PercentMessage(percent, c.maxPercentDiff, c.maxDelta));
    }
}

TEST(RenderTestCompare, ReportsTheExactPercentage) {
    const uint32_t total = 10000;
    std::vector<uint8_t> baseline = Solid(total, 10, 20, 30);
    std::vector<uint8_t> capture = baseline;
    // 19 against a baseline red of 10 is one step over the tolerance of 8, and 51 of 10000 pixels
    // is one pixel over the limit.
    for (uint32_t i = 0; i < 51; ++i) capture[i * 4] = 19;  // red 9 over
    const RenderTestResult r = CompareWithBaseline(Named("t"), capture, baseline, 100, 100, 8, 0.5f, "");
    EXPECT_FALSE(r.pass);
    EXPECT_EQ(r.message, "0.510000% pixels differ (limit 0.500000%), max delta 9");
}

TEST(RenderTestCompare, AlphaIsIgnored) {
    const std::vector<uint8_t> baseline = Solid(16, 50, 60, 70, 255);
    // Alpha differs by the full 255 while both tolerances are zero, so counting it at all would
    // fail the comparison.
    const std::vector<uint8_t> capture = Solid(16, 50, 60, 70, 0);
    const RenderTestResult r = CompareWithBaseline(Named("t"), capture, baseline, 4, 4, 0, 0.0f, "");
    EXPECT_TRUE(r.pass);
    EXPECT_EQ(r.maxDelta, 0u);
}

TEST(RenderTestCompare, DiffImageMatchesAnIndependentComputation) {
    TempDir dir;
    const uint32_t w = 7, h = 5;
    std::vector<uint8_t> capture(w * h * 4), baseline(w * h * 4);
    // A spread of colours and differences, some within the tolerance, some far outside it.
    for (uint32_t i = 0; i < w * h; ++i) {
        for (uint32_t c = 0; c < 4; ++c) {
            capture[i * 4 + c] = static_cast<uint8_t>((i * 37 + c * 91) % 256);
            // The offset grows with i % 5 and the channel: pixels with remainder 0 are identical,
            // and remainder 1 gives 7, 14 and 21 for red, green and blue. Where the sum wraps past
            // 255, a small offset becomes a large difference, such as 14 turning into 242.
            baseline[i * 4 + c] = static_cast<uint8_t>((i * 37 + c * 91 + (i % 5) * (c + 1) * 7) % 256);
        }
    }
    // Neither nested folder exists yet, so the comparison has to create them before writing.
    const std::string diffPath = dir / "nested/out/t.diff.png";
    // A limit of 100 % cannot be exceeded, so the result passes and the test also shows that a
    // passing run writes its diff image.
    const RenderTestResult r = CompareWithBaseline(Named("t"), capture, baseline, w, h, 8, 100.0f, diffPath);
    EXPECT_TRUE(r.pass);

    const std::optional<RgbaImage> diff = LoadPngRgba(diffPath);
    ASSERT_TRUE(diff.has_value());
    ASSERT_EQ(diff->width, w);
    ASSERT_EQ(diff->height, h);
    uint32_t differing = 0;
    for (uint32_t i = 0; i < w * h; ++i) {
        int delta = 0;
        for (uint32_t c = 0; c < 3; ++c) {
            const int d = capture[i * 4 + c] - baseline[i * 4 + c];
            // A pixel's delta is its largest absolute difference over red, green and blue, not
            // their sum. The subtraction runs in int, so it can go negative without wrapping.
            delta = std::max(delta, d < 0 ? -d : d);
        }
        uint8_t expected[4];
        if (delta > 8) {
            ++differing;
            // Differing pixels become magenta at four times their delta, capped at 255: a delta of
            // 21 gives 84, and 64 or more gives full brightness.
            const uint8_t magenta = static_cast<uint8_t>(delta * 4 > 255 ? 255 : delta * 4);
            expected[0] = magenta;
            expected[1] = 0;
            expected[2] = magenta;
        } else {
            // Pixels within the tolerance show the capture at a third of its brightness, 120
            // becoming 40, so the magenta stands out.
            for (uint32_t c = 0; c < 3; ++c) expected[c] = static_cast<uint8_t>(capture[i * 4 + c] / 3);
        }
        expected[3] = 255;
        for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(diff->pixels[i * 4 + c], expected[c]) << "pixel " << i << " channel " << c;
    }
    EXPECT_EQ(r.diffPixels, differing);
    // Together with the next check this makes sure that both branches of the colouring were
    // exercised.
    EXPECT_GT(differing, 0u);
    EXPECT_LT(differing, w * h);
}

TEST(RenderTestCompare, DiffImageIsWrittenOnFailureToo) {
    TempDir dir;
    const std::vector<uint8_t> baseline = Solid(4, 0, 0, 0);
    const std::vector<uint8_t> capture = Solid(4, 255, 255, 255);
    const RenderTestResult r = CompareWithBaseline(Named("t"), capture, baseline, 2, 2, 8, 0.5f, dir / "t.diff.png");
    EXPECT_FALSE(r.pass);
    const std::optional<RgbaImage> diff = LoadPngRgba(dir / "t.diff.png");
    ASSERT_TRUE(diff.has_value());
    EXPECT_EQ(diff->pixels, Solid(4, 255, 0, 255));
}

TEST(RenderTestCompare, EmptyOrShortImagesFail) {
    const std::vector<uint8_t> four = Solid(4, 1, 2, 3);
    // The limit of 100 % would let any real comparison pass, so both failures here come from the
    // size checks. The second call passes 16 bytes for a 4 by 4 image that needs 64.
    EXPECT_FALSE(CompareWithBaseline(Named("t"), {}, {}, 0, 0, 8, 100.0f, "").pass);
    EXPECT_FALSE(CompareWithBaseline(Named("t"), four, four, 4, 4, 8, 100.0f, "").pass);
}

TEST(RenderTestCompare, UnwritableDiffImageFails) {
    TempDir dir;
    // An ordinary file stands where the diff image's folder would have to be, so it cannot be
    // created. The images are identical, which leaves the failed write as the only reason to fail.
    nyra::test::WriteTextFile(dir / "file", "x");
    const std::vector<uint8_t> image = Solid(4, 1, 2, 3);
    const RenderTestResult r = CompareWithBaseline(Named("t"), image, image, 2, 2, 8, 0.5f, dir / "file/t.diff.png");
    EXPECT_FALSE(r.pass);
    EXPECT_NE(r.message.find("diff image could not be written"), std::string::npos) << r.message;
}
