// Pixel comparison of a render-test capture with its baseline, with the diff image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nyra::app {

struct RenderTestScenario;

// The outcome of one scenario.
struct RenderTestResult {
    std::string name;
    bool captured = false;
    bool hasBaseline = false;
    uint32_t totalPixels = 0;  // width * height
    uint32_t diffPixels = 0;   // pixels whose delta exceeds maxPixelDelta
    uint32_t maxDelta = 0;
    double meanDelta = 0.0;
    bool pass = false;
    std::string message;       // why it failed; empty on a pass
};

// Compares two RGBA images of width * height pixels (alpha ignored). A pixel's delta is the
// largest absolute difference of its red, green and blue bytes; it differs when the delta
// exceeds `maxPixelDelta`, and the scenario passes while the share of differing pixels, in
// percent, is at most `maxPercentDiff`. On a failure the message reads
// "<percent>% pixels differ (limit <limit>%), max delta <n>".
//
// The diff image shows matching pixels at a third of their captured colour and differing ones
// in magenta, brighter with the delta; it is written to `diffPath` (folders created) whether
// the comparison passed or not, unless the path is empty. A diff image that cannot be written
// fails the scenario. Images of no pixels, or buffers shorter than width * height * 4, fail.
RenderTestResult CompareWithBaseline(const RenderTestScenario& scenario, const std::vector<uint8_t>& captured,
                                     const std::vector<uint8_t>& baseline, uint32_t width, uint32_t height,
                                     uint32_t maxPixelDelta, float maxPercentDiff, const std::string& diffPath);

} // namespace nyra::app
