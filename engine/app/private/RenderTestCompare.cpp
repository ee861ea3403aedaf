/*
 * Compares two RGBA images of the same size pixel by pixel, judges the share of differing pixels
 * against a limit and writes a picture that shows where they differ. One pass over the pixels
 * gathers the statistics and paints the picture together. The picture is written for passing
 * comparisons too, and failing to write it fails the result.
 */
#include "app/RenderTestCompare.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "app/PngImage.h"
#include "app/RenderTestConfig.h"
#include "core/Files.h"

namespace nyra::app {

RenderTestResult CompareWithBaseline(const RenderTestScenario& scenario, const std::vector<uint8_t>& captured,
                                     const std::vector<uint8_t>& baseline, uint32_t width, uint32_t height,
                                     uint32_t maxPixelDelta, float maxPercentDiff, const std::string& diffPath) {
    RenderTestResult result;
    result.name = scenario.name;
    result.captured = true;
    result.hasBaseline = true;
    result.pass = true;

    const uint64_t pixelCount = static_cast<uint64_t>(width) * height;
    // Rules out a zero count before it is used as a divisor below, and a count too large for the
    // 32-bit totals. Both buffers must hold at least four bytes per pixel; surplus bytes are
    // ignored.
    if (pixelCount == 0 || pixelCount > UINT32_MAX || captured.size() < pixelCount * 4 ||
        baseline.size() < pixelCount * 4) {
        result.pass = false;
        result.message = "baseline dim mismatch or PNG load failed";
        return result;
    }
    result.totalPixels = static_cast<uint32_t>(pixelCount);

    std::vector<uint8_t> diff(pixelCount * 4);
    uint64_t deltaSum = 0;
    for (uint64_t i = 0; i < pixelCount; ++i) {
        const uint8_t* a = &captured[i * 4];
        const uint8_t* b = &baseline[i * 4];
        uint32_t delta = 0;
        // A pixel's delta is its largest difference among red, green and blue; alpha is not
        // compared. (10, 20, 30) against (12, 15, 30) gives 5.
        for (int c = 0; c < 3; ++c) delta = std::max(delta, static_cast<uint32_t>(std::abs(a[c] - b[c])));
        deltaSum += delta;
        result.maxDelta = std::max(result.maxDelta, delta);
        uint8_t* out = &diff[i * 4];
        // The tolerance is inclusive. Pixels within it show the captured colour at a third of its
        // brightness, a dim background for the marked ones.
        if (delta <= maxPixelDelta) {
            out[0] = static_cast<uint8_t>(a[0] / 3);
            out[1] = static_cast<uint8_t>(a[1] / 3);
            out[2] = static_cast<uint8_t>(a[2] / 3);
        } else {
            ++result.diffPixels;
            // Small differences are amplified to be visible: a delta of 20 gives magenta at 80,
            // and from 64 upwards it is capped at 255.
            const auto bright = static_cast<uint8_t>(std::min<uint32_t>(delta * 4, 255));
            out[0] = bright;
            out[1] = 0;
            out[2] = bright;
        }
        out[3] = 255;
    }

    // The mean covers the whole image, including differences within the tolerance that do not
    // count in diffPixels.
    result.meanDelta = static_cast<double>(deltaSum) / static_cast<double>(pixelCount);
    const float percent = static_cast<float>(result.diffPixels) * 100.0f / static_cast<float>(pixelCount);
    // Reaching the limit still passes: 50 of 10000 pixels is 0.5 percent, which a limit of 0.5
    // accepts. A pass leaves the message empty, and LogSummary relies on that.
    result.pass = maxPercentDiff >= percent;
    if (!result.pass)
        result.message = fmt::format("{:f}% pixels differ (limit {:f}%), max delta {}", percent, maxPercentDiff,
                                     result.maxDelta);

    // An empty path means that no picture is wanted. A write failure is added after an existing
    // message, so the pixel figures are not lost.
    if (!diffPath.empty()) {
        const std::string parent = std::filesystem::path(diffPath).parent_path().string();
        if ((!parent.empty() && !core::CreateDirectories(parent)) || !WritePngRgba(diffPath, width, height, diff)) {
            result.pass = false;
            if (!result.message.empty()) result.message += "; ";
            result.message += "diff image could not be written to " + diffPath;
        }
    }
    return result;
}

} // namespace nyra::app
