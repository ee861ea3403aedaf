// The engine on screen, through the real executable under an X display on lavapipe: the
// --screenshot capture, the renderer failure path, and the render-test harness end to end
// (record, pass, a perturbed baseline, a missing baseline, the sample project's baselines).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "app/PngImage.h"
#include "core/Files.h"
#include "support/TestSupport.h"

using nyra::app::LoadPngRgba;
using nyra::app::RgbaImage;
using nyra::app::WritePngRgba;
using nyra::test::ChildProcess;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;
const std::string kSampleDir = std::string(NYRA_SOURCE_ROOT) + "/samples/Sample";
const std::string kSampleProject = kSampleDir + "/Sample.nyraproj";
constexpr uint32_t kWidth = 160;
constexpr uint32_t kHeight = 120;

// Lavapipe unless the caller chose a driver.
std::string VulkanDriver() {
    if (const char* chosen = std::getenv("VK_ICD_FILENAMES"); chosen && *chosen) return chosen;
    for (const char* icd : {"/usr/share/vulkan/icd.d/lvp_icd.json", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json"})
        if (std::filesystem::exists(icd)) return icd;
    return "";
}

// Runs from the repository root: the sample scene names its models by content paths relative
// to it.
std::string RunEngine(const TempDir& dir, std::vector<std::string> args, int& code,
                      std::map<std::string, std::string> env = {}) {
    env.emplace("NYRA_USER_DATA_ROOT", dir / "userdata");
    env.emplace("NYRA_WORKSPACE", "");
    env.emplace("VK_ICD_FILENAMES", VulkanDriver());
    ChildProcess child(kEngine, args, env, NYRA_SOURCE_ROOT);
    code = child.Wait(120);
    return child.Output();
}

std::string Window() { return "--window=0,0," + std::to_string(kWidth) + "," + std::to_string(kHeight); }

std::string PercentMessage(uint32_t diffPixels, uint32_t total, float limit, uint32_t maxDelta) {
    const float percent = static_cast<float>(diffPixels) * 100.0f / static_cast<float>(total);
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%f%% pixels differ (limit %f%%), max delta %u", percent, limit, maxDelta);
    return buffer;
}
} // namespace

TEST(EngineRender, ScreenshotHasTheWindowPixelSize) {
    TempDir dir;
    const std::string shot = dir / "shot.png";
    int code = -1;
    const std::string out =
        RunEngine(dir, {"--project=" + kSampleProject, "--frames=4", "--window=0,0,200,130", "--screenshot=" + shot}, code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[Rendering] Renderer initialized (Vulkan)"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] --screenshot: wrote " + shot), std::string::npos) << out;
    const std::optional<RgbaImage> image = LoadPngRgba(shot);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 200u);
    EXPECT_EQ(image->height, 130u);
}

TEST(EngineRender, SampleShowsItsModelImportedOnceForBothEntities) {
    TempDir dir;
    int code = -1;
    const std::string out = RunEngine(dir, {"--project=" + kSampleProject, "--frames=3", Window()}, code);
    ASSERT_EQ(code, 0) << out;
    const std::string line = "[Rendering] MeshAsset: imported 'samples/Sample/Models/Beacon.gltf' -> mesh 9 (40 verts, "
                             "2 submeshes, textured, 1.94 x 1.50 x 1.94, scaled)";
    size_t count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << out;
    EXPECT_NE(out.find("[Rendering] Loaded texture: samples/Sample/Models/Beacon.png (32x32) -> ID"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("[Rendering] MeshAsset: model"), std::string::npos) << out;
}

TEST(EngineRender, StreamedMipReachesAGpuTexture) {
    TempDir dir;
    int code = -1;
    const std::string out =
        RunEngine(dir, {"--project=" + kSampleProject, "--frames=3", Window(), "--exec=r.texstream.test"}, code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[Rendering] Texture stream: id 13828097 mip 0 (32x32) uploaded -> GPU tex"), std::string::npos)
        << out;
    EXPECT_NE(out.find("r.texstream.test -> streamed mip 0 (32x32) -> GPU texture"), std::string::npos) << out;
}

// A validation layer switched on from the environment, with the engine's own validation off:
// the engine calls no entry point of an extension it did not enable, and freeing a re-streamed
// texture leaves nothing the layer can fault.
TEST(EngineRender, ValidationLayerFromTheEnvironmentReportsNothing) {
    TempDir dir;
    int code = -1;
    const std::string out = RunEngine(dir, {"--project=" + kSampleProject, "--frames=3", Window(),
                                            "--exec=r.texstream.test;r.texstream.test"},
                                      code, {{"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"}});
    ASSERT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("VUID-"), std::string::npos) << out;
    EXPECT_EQ(out.find("Vulkan validation:"), std::string::npos) << out;
    const std::string reply = "r.texstream.test -> streamed mip 0 (32x32) -> GPU texture ";
    const size_t first = out.find(reply);
    ASSERT_NE(first, std::string::npos) << out;
    EXPECT_NE(out.find(reply, first + 1), std::string::npos) << out;
}

TEST(EngineRender, NoVulkanDriverEndsStartUpWithExitOneAndNoMessageBox) {
    TempDir dir;
    // Unattended runs: a bounded --frames run and a render test. A message box would block
    // until the timeout.
    const std::vector<std::vector<std::string>> runs = {
        {"--frames=3", Window()},
        {"--render-test=" + (dir / "none.json"), Window()},
    };
    for (const std::vector<std::string>& args : runs) {
        int code = -1;
        const std::string out = RunEngine(dir, args, code, {{"VK_ICD_FILENAMES", dir / "no-such-driver.json"}});
        EXPECT_EQ(code, 1) << out;
        const bool reported =
            out.find("[Rendering] No Vulkan driver: the window was created without Vulkan support; cannot start") !=
                std::string::npos ||
            out.find("[Rendering] Renderer initialization failed (no usable Vulkan 1.3 device or swap chain); cannot "
                     "start") != std::string::npos;
        EXPECT_TRUE(reported) << out;
        EXPECT_EQ(out.find("Entering main loop"), std::string::npos) << out;
    }
}

TEST(RenderTestProcess, RecordPassPerturbedAndMissingBaselines) {
    TempDir dir;
    const std::string scenarios = dir / "render/scenarios.json";
    WriteTextFile(scenarios, R"({"outputDir": "out", "baselineDir": "base", "diffDir": "diffs", "warmupFrames": 2,
        "scenarios": [
            {"name": "ground", "cameraPos": [0, 3, -8], "cameraPitch": 0.2},
            {"name": "sunset", "cameraPos": [2, 1.5, -6], "cameraYaw": -0.3, "sunElevDeg": 4, "sunAzimDeg": 200}
        ]})");
    const std::vector<std::string> args = {"--project=" + kSampleProject, "--render-test=" + scenarios, Window()};
    std::vector<std::string> record = args;
    record.push_back("--render-test-record");

    int code = -1;
    std::string out = RunEngine(dir, record, code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[App]   [ground] RECORDED — baseline recorded at " + (dir / "render/base/ground.png")),
              std::string::npos) << out;

    out = RunEngine(dir, args, code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[App]   [ground] PASS (maxDelta="), std::string::npos) << out;
    EXPECT_NE(out.find("[App]   [sunset] PASS (maxDelta="), std::string::npos) << out;
    EXPECT_NE(out.find("px / 19200px)"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] --render-test loop exited with code 0"), std::string::npos) << out;
    // Render tests draw no screens; the UI font is still baked.
    EXPECT_NE(out.find("[App] --render-test mode: editor + screen manager skipped"), std::string::npos) << out;
    EXPECT_NE(out.find("[Rendering] UI font: bundled DejaVuSans.ttf (741 KB, 64px bake, 1024 atlas)"), std::string::npos) << out;

    // A 16 x 8 block of the baseline shifted by half the range: 128 of 19200 pixels differ,
    // each by 128.
    const std::string baselinePath = dir / "render/base/ground.png";
    std::optional<RgbaImage> baseline = LoadPngRgba(baselinePath);
    ASSERT_TRUE(baseline.has_value());
    ASSERT_EQ(baseline->width, kWidth);
    ASSERT_EQ(baseline->height, kHeight);
    for (uint32_t y = 50; y < 58; ++y) {
        for (uint32_t x = 70; x < 86; ++x) {
            uint8_t* p = &baseline->pixels[(y * kWidth + x) * 4];
            for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(p[c] < 128 ? p[c] + 128 : p[c] - 128);
        }
    }
    const uint32_t maxDelta = 128;
    ASSERT_TRUE(WritePngRgba(baselinePath, kWidth, kHeight, baseline->pixels));
    out = RunEngine(dir, args, code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("[App]   [ground] FAIL — " + PercentMessage(128, 19200, 0.5f, maxDelta)), std::string::npos)
        << out;
    EXPECT_NE(out.find("[App]   [sunset] PASS"), std::string::npos) << out;
    EXPECT_TRUE(std::filesystem::exists(dir / "render/diffs/ground.diff.png"));

    std::filesystem::remove(baselinePath);
    out = RunEngine(dir, args, code);
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("[App]   [ground] FAIL — no baseline at " + baselinePath), std::string::npos) << out;
    EXPECT_NE(out.find("[App] --render-test loop exited with code 1"), std::string::npos) << out;
}

TEST(RenderTestProcess, SampleProjectMatchesItsCommittedBaselines) {
    TempDir dir;
    // The committed scenario file, with captures and diffs sent to the test's own folder.
    const std::optional<std::string> text = nyra::core::ReadWholeFile(kSampleDir + "/RenderTests/scenarios.json");
    ASSERT_TRUE(text.has_value());
    std::string scenarios = *text;
    auto replace = [&](const std::string& key, const std::string& value) {
        const std::string from = "\"" + key + "\": \"";
        const size_t at = scenarios.find(from);
        ASSERT_NE(at, std::string::npos) << key;
        const size_t end = scenarios.find('"', at + from.size());
        scenarios.replace(at + from.size(), end - at - from.size(), value);
    };
    replace("outputDir", dir / "out");
    replace("diffDir", dir / "diffs");
    replace("baselineDir", kSampleDir + "/RenderTests/Baselines");
    WriteTextFile(dir / "scenarios.json", scenarios);

    int code = -1;
    const std::string out =
        RunEngine(dir, {"--project=" + kSampleProject, "--render-test=" + (dir / "scenarios.json"), Window()}, code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] --render-test loop exited with code 0"), std::string::npos) << out;
}

TEST(EngineRender, MobileTierSetsTheRendererUpAndCapsTheFrameRate) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"--mobile-tier=High"},
         {"[Rendering] Mobile render tier High: scale 1.00, shadows 2048px, lite scene shader false",
          "(8 console commands; --mobile-tier=off restores desktop)", "[App] Frame cap 60 fps"}},
        {{"--mobile-tier=low", "--max-fps=90"},
         {"[Rendering] Mobile render tier Low: scale 0.50, shadows 512px", "(17 console commands;",
          "[App] Frame cap 90 fps"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--frames=2");
        args.push_back(Window());
        int code = -1;
        const std::string out = RunEngine(dir, args, code);
        EXPECT_EQ(code, 0) << out;
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }
}
