// The render-test scenario file: a JSON object with output folders, tolerances and a list of
// scenarios, each a camera, a sun and console lines to run before a capture.
//
//   RenderTestConfig config;                       // the built-in defaults
//   std::string error;
//   if (!RenderTestConfig::Load(path, config, error)) LogApp.Error("render-test: {}", error);
//
// The file is outside input: a malformed file fails Load with one error text, never throws.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::app {

struct RenderTestScenario {
    std::string name;
    std::array<float, 3> cameraPos{0.0f, 2.0f, 5.0f};
    float cameraYaw = 0.0f;    // radians
    float cameraPitch = 0.0f;  // radians; positive looks down
    float sunElevDeg = 30.0f;
    float sunAzimDeg = 45.0f;
    float sunIntensity = 5.0f;
    float fovDeg = 60.0f;      // vertical
    uint32_t warmupFrames = 0; // 0: the file's warmupFrames
    std::vector<std::string> commands;
    std::string screenshotName; // after Load: `name` + ".png" when the file gives none
    // Empty: baselineDir/screenshotName. Otherwise a file name taken from the scenario file's
    // folder, confined like the names (the harness refuses the scenario when it is not).
    std::string baselinePath;
};

struct RenderTestConfig {
    std::string outputDir = "tests/render/output";
    std::string baselineDir = "tests/render/baselines";
    std::string diffDir = "tests/render/diffs";
    uint32_t warmupFrames = 8;
    uint32_t maxPixelDelta = 8;
    float maxPercentDiff = 0.5f;
    std::vector<RenderTestScenario> scenarios;

    // Fills `config` (which holds the defaults) from the file. False with `error` set:
    // "Could not open <path>", "JSON parse error: <message>", "scenarios array missing", or a
    // text naming a key whose value has the wrong type. Relative folders in the file are taken
    // from the file's own folder.
    static bool Load(const std::string& path, RenderTestConfig& config, std::string& error);
    // The same for a document already read; `path` names the file for relative folders.
    static bool Parse(std::string_view text, const std::string& path, RenderTestConfig& config, std::string& error);
};

// A folder named in the scenario file: absolute as it stands, otherwise joined to the scenario
// file's folder; lexically normalised either way.
std::string ResolveScenarioPath(std::string_view scenarioFile, std::string_view value);

// True when `name` can be joined to an output folder and stay inside it: not empty, not
// absolute, no "." or ".." component, no empty component, no backslash or NUL.
bool IsConfinedFileName(std::string_view name);

// Why an explicit baseline path may not be used, or empty when it may: it must name a file
// inside the scenario file's folder, relative to it or absolute (recording writes there).
// The reason reads as a phrase ("it climbs out of the scenario file's folder with '..'").
std::string BaselinePathRefusal(std::string_view scenarioFile, std::string_view value);

} // namespace nyra::app
