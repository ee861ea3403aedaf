/*
 * Renders scripted scenes through a host interface, saves each as a PNG and either compares it
 * with a stored baseline or records it as the new one. The runner loads the configuration, creates
 * the output folders and takes the scenarios one after another on the same host; each yields a
 * result that is logged at the end and folded into an exit code. Within a scenario the order
 * matters: names are checked, then state and commands are applied, then frames are warmed up, and
 * only then is the image captured. Images are exchanged through files, so a comparison reads both
 * pictures back from disk.
 */
#include "app/RenderTest.h"

#include <filesystem>
#include <system_error>

#include "app/FrameCamera.h"
#include "app/PngImage.h"
#include "app/RenderTestConfig.h"
#include "core/ContentCommands.h"
#include "core/Files.h"
#include "core/Log.h"

namespace nyra::app {
namespace fs = std::filesystem;

namespace {

// Pause for each skipped frame, which keeps the loop from spinning at full speed while the window
// is minimized.
constexpr double kMinimizedSleepSeconds = 0.010;

// A path with no parent lies in the current folder, so there is nothing to create and the answer
// is true.
bool CreateParentOf(const std::string& path) {
    const std::string parent = fs::path(path).parent_path().string();
    return parent.empty() || core::CreateDirectories(parent);
}

// Leaves hasBaseline at its default; callers that know more about the baseline set it afterwards.
RenderTestResult Failed(const RenderTestScenario& scenario, bool captured, std::string message) {
    RenderTestResult result;
    result.name = scenario.name;
    result.captured = captured;
    result.pass = false;
    result.message = std::move(message);
    return result;
}

// The aspect ratio comes from the drawable size at the moment of the call: 1920 by 1080 gives
// about 1.78. A height of zero gives 1 instead of a division by zero.
RenderTestCamera MakeScenarioCamera(const RenderTestScenario& scenario, const RenderTestHost& host) {
    RenderTestCamera camera;
    camera.eye = glm::vec3(scenario.cameraPos[0], scenario.cameraPos[1], scenario.cameraPos[2]);
    camera.view = MakeLookAtView(camera.eye, ForwardFromYawPitch(scenario.cameraYaw, scenario.cameraPitch));
    uint32_t width = 0, height = 0;
    host.GetDrawableSize(width, height);
    const float aspect = height > 0 ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    camera.projection = MakeFrameProjection(scenario.fovDeg, aspect);
    return camera;
}

// Gives the renderer time to settle before the capture. A pass spent minimized counts as a frame,
// so the loop ends even if the window stays that way: 60 frames then take about 0.6 seconds. The
// capture path is passed on the last pass alone; the earlier ones get an empty string.
void RenderScenarioFrames(const RenderTestScenario& scenario, uint32_t frames, const std::string& capturePath,
                          RenderTestHost& host) {
    for (uint32_t frame = 0; frame < frames; ++frame) {
        // A closed window skips the remaining frames; the capture still runs.
        if (!host.PollEvents()) return;
        if (host.IsMinimized()) {
            host.Sleep(kMinimizedSleepSeconds);
            continue;
        }
        // The size is read every frame: the window may have been resized.
        host.RenderFrame(MakeScenarioCamera(scenario, host), frame + 1 == frames ? capturePath : std::string());
    }
}

// Carries one scenario from its checks to its verdict. Each failure returns at once with its own
// message, and `captured` tells whether the image had been written by then, which LogSummary uses
// to separate capture failures from comparison failures.
RenderTestResult RunScenario(const RenderTestConfig& config, const std::string& configPath,
                             const RenderTestScenario& scenario, RenderTestHost& host, const RenderTestOptions& options) {
    // Built from the scenario's name and not from its screenshot name, so it needs a check of its
    // own below.
    const std::string diffName = scenario.name + ".diff.png";
    // Names come from the scenario file and are joined to the output folders; one that
    // climbs out of them (or is absolute) is refused before anything is rendered or written.
    if (!IsConfinedFileName(scenario.screenshotName))
        return Failed(scenario, false, "unsafe screenshot name '" + scenario.screenshotName + "' (must stay inside the output folders)");
    if (!IsConfinedFileName(diffName))
        return Failed(scenario, false, "unsafe scenario name '" + scenario.name + "' (must stay inside the output folders)");
    // An explicit baseline is taken from the scenario file's folder and may not leave it:
    // recording writes there.
    if (!scenario.baselinePath.empty()) {
        if (const std::string refusal = BaselinePathRefusal(configPath, scenario.baselinePath); !refusal.empty())
            return Failed(scenario, false, "unsafe baseline path '" + scenario.baselinePath + "' (" + refusal + ")");
    }

    // Drops the history gathered in earlier frames, so the image does not depend on which scenario
    // ran before.
    host.ResetTemporalAccumulation();
    for (const std::string& line : scenario.commands) {
        // A scenario file is content: a command content may not run never reaches the host.
        if (const std::optional<std::string> refused = core::RefusedContentCommand(line)) {
            LogApp.Warn("render-test [{}]: {} -> {}", scenario.name, line, core::ContentRefusalReply(*refused));
            continue;
        }
        // The reply is only logged; whatever it says, the scenario goes on.
        const std::string reply = host.ExecuteCommand(line);
        LogApp.Info("render-test [{}]: {} -> {}", scenario.name, line, reply);
    }
    // Comes after the commands, so the scenario's sun values are the last ones handed to the host
    // before the frames.
    host.SetSun(SunDirectionFromDegrees(scenario.sunElevDeg, scenario.sunAzimDeg), scenario.sunIntensity);
    const std::string capturePath = config.outputDir + "/" + scenario.screenshotName;
    // The screenshot name may hold subfolders: "day/noon.png" needs "day" below the output folder,
    // which the runner has not created.
    if (!CreateParentOf(capturePath)) return Failed(scenario, false, "capture failed");
    // A warm-up count of 0 in the scenario means that the configuration's count applies.
    RenderScenarioFrames(scenario, scenario.warmupFrames != 0 ? scenario.warmupFrames : config.warmupFrames,
                         capturePath, host);
    if (!host.CaptureToPng(capturePath, MakeScenarioCamera(scenario, host))) return Failed(scenario, false, "capture failed");

    // Without an explicit baseline, the screenshot name is used again below the baseline folder,
    // so both folders share one layout.
    const std::string baselinePath = scenario.baselinePath.empty() ? config.baselineDir + "/" + scenario.screenshotName
                                                                   : ResolveScenarioPath(configPath, scenario.baselinePath);

    if (options.recordBaselines) {
        // The baseline is a byte-for-byte copy of the capture just written, and nothing is
        // compared in this mode. The result passes with a non-empty message, which is how
        // LogSummary recognises a recording.
        const std::optional<std::string> bytes = core::ReadWholeFile(capturePath);
        if (!bytes || !CreateParentOf(baselinePath) || !core::WriteFileAtomic(baselinePath, *bytes))
            return Failed(scenario, true, "could not record the baseline at " + baselinePath);
        RenderTestResult result;
        result.name = scenario.name;
        result.captured = true;
        result.hasBaseline = true;
        result.pass = true;
        result.message = "baseline recorded at " + baselinePath;
        return result;
    }

    std::error_code ec;
    const fs::file_status status = fs::status(baselinePath, ec);
    // A file that does not exist goes on to the missing-baseline branch. Other errors, such as a
    // denied permission, are reported as such, so they are not mistaken for a baseline that was
    // never recorded.
    if (ec && ec != std::errc::no_such_file_or_directory)
        return Failed(scenario, true, "baseline " + baselinePath + " could not be checked: " + ec.message());
    if (!fs::exists(status) || !fs::is_regular_file(status)) {
        // NOTE: a missing baseline fails; passing it would let a mistyped baseline path pass
        // every run. Baselines are written only when recording is asked for.
        RenderTestResult result = Failed(scenario, true,
                                         "no baseline at " + baselinePath + " (record it with --render-test-record)");
        result.hasBaseline = false;
        return result;
    }

    const std::optional<RgbaImage> capture = LoadPngRgba(capturePath);
    const std::optional<RgbaImage> baseline = LoadPngRgba(baselinePath);
    // Images are not scaled to fit: both sizes must match exactly, so a baseline is good for one
    // drawable size only.
    if (!capture || !baseline || capture->width != baseline->width || capture->height != baseline->height) {
        RenderTestResult result = Failed(scenario, true, "baseline dim mismatch or PNG load failed");
        result.hasBaseline = true;
        return result;
    }
    return CompareWithBaseline(scenario, capture->pixels, baseline->pixels, capture->width, capture->height,
                               config.maxPixelDelta, config.maxPercentDiff, config.diffDir + "/" + diffName);
}

// The order of the tests carries the meaning: a failed capture comes first, then a pass with a
// message is a recording, and a pass without one is a comparison whose figures are worth printing.
void LogSummary(const std::vector<RenderTestResult>& results, size_t failures) {
    LogApp.Info("render-test summary ({} scenarios, {} failures):", results.size(), failures);
    for (const RenderTestResult& r : results) {
        if (!r.captured) LogApp.Error("  [{}] CAPTURE-FAIL — {}", r.name, r.message);
        else if (r.pass && !r.message.empty()) LogApp.Info("  [{}] RECORDED — {}", r.name, r.message);
        else if (r.pass)
            LogApp.Info("  [{}] PASS (maxDelta={} mean={:.2f} diff={}px / {}px)", r.name, r.maxDelta, r.meanDelta,
                        r.diffPixels, r.totalPixels);
        else LogApp.Error("  [{}] FAIL — {}", r.name, r.message);
    }
}

} // namespace

// Returns a process exit code: 0 when no scenario failed, which includes an empty list, and 1
// otherwise. The early returns leave `results` untouched; it is filled only once the scenarios
// have run.
int RunRenderTestScenarios(const std::string& configPath, RenderTestHost& host, const RenderTestOptions& options,
                           std::vector<RenderTestResult>* results) {
    if (!host.HasRenderer()) {
        LogApp.Error("render-test: the renderer failed to start, no scenarios run");
        return 1;
    }
    RenderTestConfig config;
    std::string error;
    if (!RenderTestConfig::Load(configPath, config, error)) {
        LogApp.Error("render-test: {}", error);
        return 1;
    }
    LogApp.Info("render-test: loaded {} scenarios from {}", config.scenarios.size(), configPath);
    // The baseline folder is left out because recording creates the parent folder it needs, and a
    // plain comparison has no reason to create one.
    for (const std::string* dir : {&config.outputDir, &config.diffDir}) {
        if (!core::CreateDirectories(*dir)) {
            LogApp.Error("render-test: could not create folder {}", *dir);
            return 1;
        }
    }

    std::vector<RenderTestResult> all;
    size_t failures = 0;
    for (const RenderTestScenario& scenario : config.scenarios) {
        // A failed scenario does not stop the run, so one pass reports on the whole list.
        all.push_back(RunScenario(config, configPath, scenario, host, options));
        if (!all.back().pass) ++failures;
    }
    LogSummary(all, failures);
    // Moved out last, since the summary above still reads the list.
    if (results) *results = std::move(all);
    return failures > 0 ? 1 : 0;
}

} // namespace nyra::app
