// The engine on screen under an X display on lavapipe, mostly through the real executable: the
// --screenshot capture of the sample scene, the renderer failure path, the render-test harness
// end to end (record, pass, a perturbed baseline, a missing baseline, the sample project's
// baselines and what they see), shader hot reload, and a windowed engine in this process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <SDL.h>
#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "app/Engine.h"
#include "app/FrameCamera.h"
#include "app/PngImage.h"
#include "app/WeatherSystem.h"
#include "core/Files.h"
#include "core/InputSystem.h"
#include "rhi/ClothManager.h"
#include "rhi/DecalManager.h"
#include "rhi/ParticleManager.h"
#include "rhi/Renderer.h"
#include "rhi/RopeManager.h"
#include "rhi/VFXManager.h"
#include "world/World.h"
#include "support/TestSupport.h"

using nyra::app::LoadPngRgba;
using nyra::app::RgbaImage;
using nyra::app::WritePngRgba;
using nyra::test::ChildProcess;
using nyra::test::LogCapture;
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

std::map<std::string, std::string> EngineEnvironment(const TempDir& dir, std::map<std::string, std::string> env = {}) {
    env.emplace("NYRA_USER_DATA_ROOT", dir / "userdata");
    env.emplace("NYRA_WORKSPACE", "");
    env.emplace("VK_ICD_FILENAMES", VulkanDriver());
    return env;
}

// Runs from the repository root unless told otherwise: the sample scene names its models,
// material and texture by content paths relative to it.
std::string RunEngine(const TempDir& dir, std::vector<std::string> args, int& code,
                      std::map<std::string, std::string> env = {}, const std::string& workingDir = NYRA_SOURCE_ROOT) {
    ChildProcess child(kEngine, args, EngineEnvironment(dir, std::move(env)), workingDir);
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

TEST(EngineRender, ScreenshotShowsTheSampleSceneAtTheWindowPixelSize) {
    TempDir dir;
    const std::string shot = dir / "shot.png";
    constexpr uint32_t kShotWidth = 320, kShotHeight = 200;
    int code = -1;
    // The probes below read single texels of the materials: without the temporal blend of
    // neighbouring checker cells.
    const std::string out = RunEngine(dir,
                                      {"--project=" + kSampleProject, "--frames=4", "--window=0,0,320,200",
                                       "--screenshot=" + shot, "--exec=r.taa 0"},
                                      code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[Rendering] Renderer initialized (Vulkan)"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] --screenshot: wrote " + shot), std::string::npos) << out;
    const std::optional<RgbaImage> image = LoadPngRgba(shot);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, kShotWidth);
    ASSERT_EQ(image->height, kShotHeight);

    // What the fixed default view sees of the sample scene, found by projecting its objects.
    const glm::vec3 eye(nyra::app::kDefaultViewEye[0], nyra::app::kDefaultViewEye[1], nyra::app::kDefaultViewEye[2]);
    const glm::mat4 viewProjection =
        nyra::app::MakeFrameProjection(nyra::app::kDefaultViewFovDeg, float(kShotWidth) / float(kShotHeight)) *
        nyra::app::MakeLookAtView(eye, nyra::app::ForwardFromYawPitch(nyra::app::kDefaultViewYaw, nyra::app::kDefaultViewPitch));
    auto pixelAt = [&](glm::vec3 world) {
        const glm::vec4 clip = viewProjection * glm::vec4(world, 1.0f);
        const uint32_t x = static_cast<uint32_t>((clip.x / clip.w * 0.5f + 0.5f) * kShotWidth);
        const uint32_t y = static_cast<uint32_t>((clip.y / clip.w * 0.5f + 0.5f) * kShotHeight);
        const uint8_t* p = &image->pixels[(std::min(y, kShotHeight - 1) * kShotWidth + std::min(x, kShotWidth - 1)) * 4];
        return glm::ivec3(p[0], p[1], p[2]);
    };
    auto luma = [](glm::ivec3 c) { return (299 * c.r + 587 * c.g + 114 * c.b) / 1000; };
    const glm::ivec3 ground = pixelAt({0.0f, 0.1f, -4.0f});        // in front of the crate, in the sun
    const glm::ivec3 crateFront = pixelAt({0.0f, 0.8f, -0.71f});   // facing the camera, away from the sun
    const glm::ivec3 ball = pixelAt({2.2f, 0.7f, -0.6f});
    const glm::ivec3 block = pixelAt({-2.4f, 0.65f, -0.26f});       // the textured block's shaded side
    EXPECT_GT(luma(ground), 100) << "the sunlit ground";
    EXPECT_LT(luma(crateFront), luma(ground) - 40) << "the crate's shaded side";
    EXPECT_GT(ball.b, ball.r + 30) << "the blue ball";
    // Under the bluish ambient light a white block turns blue; its orange checker keeps it warm.
    EXPECT_LT(block.b - block.r, 30) << "the checker texture of the block's material";
    size_t lit = 0;
    for (size_t i = 0; i < image->pixels.size(); i += 4) lit += image->pixels[i] + image->pixels[i + 1] + image->pixels[i + 2] > 60;
    EXPECT_GT(lit, size_t(kShotWidth) * kShotHeight / 3) << "the drawn world covers the lower part of the frame";
}

// The Kinetry character in the base-colour view: the third-person camera keeps it in the middle
// of the frame, white (base colour 1) over the lighter course; the autopilot run has no title
// menu over the frame. Its body once sampled its texture without texture coordinates, and
// filtered sampling read black.
TEST(EngineRender, KinetryCharacterShowsItsBaseColourNotBlack) {
    TempDir dir;
    const std::string shot = dir / "kinetry.png";
    int code = -1;
    const std::string out = RunEngine(dir,
                                      {"--project=samples/Kinetry/Kinetry.nyraproj", // content paths are relative
                                       "--kyt-auto", "--frames=3", "--window=0,0,320,180", "--screenshot=" + shot, "--exec=r.viewmode 1"},
                                      code);
    ASSERT_EQ(code, 0) << out;
    ASSERT_NE(out.find("[App] Kinetry ready"), std::string::npos) << out;
    const std::optional<RgbaImage> image = LoadPngRgba(shot);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 320u);
    size_t dark = 0, white = 0;
    for (uint32_t y = 50; y < 170; ++y)
        for (uint32_t x = 100; x < 220; ++x) {
            const uint8_t* p = &image->pixels[(y * 320 + x) * 4];
            dark += std::max({p[0], p[1], p[2]}) < 16;
            white += std::min({p[0], p[1], p[2]}) > 200;
        }
    // A black body is about a thousand pixels here; a stray dark texel of the frame is not one.
    EXPECT_LT(dark, 50u) << "black pixels around the character";
    EXPECT_GT(white, 100u) << "the character's white body";
}

// The packaged game's fullscreen start on a 1920x1080 display without a window manager: the
// window keeps its 1280x720 while it reports the display's size. The frames, and the title menu
// laid out on them, are the swap chain's size: the title stands in the middle of the frame.
TEST(EngineRender, AFullscreenWindowNoWindowManagerResizedLaysItsMenuOutForItsFrames) {
    TempDir dir;
    const std::string shot = dir / "fullscreen.png";
    ChildProcess child(std::string(NYRA_SOURCE_ROOT) + "/tools/private-display.sh",
                       {kEngine, "--game", "--project=samples/Kinetry/Kinetry.nyraproj", "--fixed-fps=30", "--frames=8",
                        "--screenshot=" + shot},
                       EngineEnvironment(dir, {{"NYRA_DISPLAY_SCREEN", "1920x1080x24"}}), NYRA_SOURCE_ROOT);
    const int code = child.Wait(240);
    const std::string out = child.Output();
    ASSERT_EQ(code, 0) << out;
    ASSERT_NE(out.find("[PAL] Window created: 1920x1080 fullscreen"), std::string::npos) << out;
    EXPECT_NE(out.find("[Rendering] The window reports 1920x1080 but frames are presented at 1280x720: the view and "
                       "the UI follow the frames"),
              std::string::npos)
        << out;
    const std::optional<RgbaImage> image = LoadPngRgba(shot);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 1280u);
    ASSERT_EQ(image->height, 720u);
    // The gold title "KINETRY": canvas rows 240 to 316, two thirds of that here, at the canvas's
    // own scale when laid out for the reported size.
    double sumX = 0;
    size_t gold = 0;
    for (uint32_t y = 100; y < 330; ++y)
        for (uint32_t x = 0; x < 1280; ++x) {
            const uint8_t* p = &image->pixels[(y * 1280 + x) * 4];
            if (p[0] > 200 && p[1] > 170 && p[2] < 140) sumX += x, ++gold;
        }
    ASSERT_GT(gold, 500u) << "no title in the frame";
    EXPECT_NEAR(sumX / static_cast<double>(gold), 640.0, 16.0) << "the title is off the frame's middle";
}

TEST(EngineRender, SampleShowsItsModelImportedOnceForBothEntities) {
    TempDir dir;
    int code = -1;
    const std::string out = RunEngine(dir, {"--project=" + kSampleProject, "--frames=3", Window()}, code);
    ASSERT_EQ(code, 0) << out;
    const std::string line = "[Rendering] MeshAsset: imported 'Models/Beacon.gltf' -> mesh 9 (40 verts, "
                             "2 submeshes, textured, 1.94 x 1.50 x 1.94, scaled)";
    size_t count = 0;
    for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 1u) << out;
    EXPECT_NE(out.find("[Rendering] Loaded texture: Models/Beacon.png (32x32) -> ID"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("[Rendering] MeshAsset: model"), std::string::npos) << out;
    // The two rigs are animated, not imported as static meshes.
    EXPECT_EQ(out.find("Anim Graph"), std::string::npos) << out;
    EXPECT_EQ(out.find("MeshAsset: imported 'Models/Rig.gltf'"), std::string::npos) << out;
    EXPECT_EQ(out.find("UpdateRuntimeMesh"), std::string::npos) << out;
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

// The harness restarts the temporal histories before each scenario: the same scenarios in
// either order give byte-identical captures.
TEST(RenderTestProcess, ScenarioOrderDoesNotChangeTheCaptures) {
    TempDir dir;
    const std::string ground = R"({"name": "ground", "cameraPos": [0, 3, -8], "cameraPitch": 0.2})";
    const std::string sunset = R"({"name": "sunset", "cameraPos": [2, 1.5, -6], "cameraYaw": -0.3, "sunElevDeg": 4, "sunAzimDeg": 200})";
    auto run = [&](const std::string& folder, const std::string& first, const std::string& second) {
        const std::string scenarios = dir / (folder + "/scenarios.json");
        WriteTextFile(scenarios, R"({"outputDir": "out", "baselineDir": "base", "diffDir": "diffs", "warmupFrames": 3,
            "scenarios": [)" + first + ", " + second + "]}");
        int code = -1;
        const std::string out =
            RunEngine(dir, {"--project=" + kSampleProject, "--render-test=" + scenarios, Window(), "--render-test-record"}, code);
        EXPECT_EQ(code, 0) << out;
    };
    run("ab", ground, sunset);
    run("ba", sunset, ground);
    for (const char* name : {"ground.png", "sunset.png"}) {
        const std::optional<std::string> a = nyra::core::ReadWholeFile(dir / (std::string("ab/out/") + name));
        const std::optional<std::string> b = nyra::core::ReadWholeFile(dir / (std::string("ba/out/") + name));
        ASSERT_TRUE(a && b) << name;
        EXPECT_TRUE(*a == *b) << name;
    }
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

    // The sample's raster scenarios trace nothing (their images are the same without ray
    // tracing): the file itself carries --apple-caps and the window its baselines were recorded
    // in, so the project and the file are all the command gives.
    int code = -1;
    const std::string out = RunEngine(dir, {"--project=" + kSampleProject, "--render-test=" + (dir / "scenarios.json")}, code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[App] render-test: --apple-caps from the scenario file"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] render-test: --window=0,0,160,120 from the scenario file"), std::string::npos) << out;
    EXPECT_NE(out.find("--apple-caps: clamping device caps to the MoltenVK set"), std::string::npos) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_EQ(out.find("did not load"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] --render-test loop exited with code 0"), std::string::npos) << out;
}

// The ray-traced scenarios (AO, sun shadows, reflections; the AO mask view) against their own
// baselines, traced on lavapipe.
TEST(RenderTestProcess, RayTracedScenariosMatchTheirBaselines) {
    TempDir dir;
    const std::optional<std::string> text = nyra::core::ReadWholeFile(kSampleDir + "/RenderTests/raytraced.json");
    ASSERT_TRUE(text.has_value());
    nlohmann::json scenarios = nlohmann::json::parse(*text);
    scenarios["outputDir"] = dir / "out";
    scenarios["diffDir"] = dir / "diffs";
    scenarios["baselineDir"] = kSampleDir + "/RenderTests/RayTracedBaselines";
    WriteTextFile(dir / "raytraced.json", scenarios.dump(2));
    int code = -1;
    const std::string out = RunEngine(
        dir, {"--project=" + kSampleProject, "--render-test=" + (dir / "raytraced.json"), Window(), "--vulkan-validation"}, code);
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[Rendering] RT AO ready (160x120 R8_UNORM; SBT "), std::string::npos) << out;
    EXPECT_NE(out.find("[Rendering] RT reflections ready (160x120 RGBA16F; SBT "), std::string::npos) << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_EQ(out.find("VUID-"), std::string::npos) << out;
    EXPECT_NE(out.find("[App]   [rt_crate_noon] PASS"), std::string::npos) << out;
    EXPECT_NE(out.find("[App]   [rt_ao_mask] PASS"), std::string::npos) << out;
}

// The traced lighting at 64 x 48 (the 160 x 120 window at render scale 0.4, no upscale): the
// crate view lit by the ray-traced diffuse GI alone, and the path tracer's image after 256
// frames. Each scenario matches its baseline, and fails it with its pass switched off.
TEST(RenderTestProcess, TracedLightingScenariosMatchAndFailWithoutTheirPass) {
    TempDir dir;
    const std::optional<std::string> text = nyra::core::ReadWholeFile(kSampleDir + "/RenderTests/tracedlighting.json");
    ASSERT_TRUE(text.has_value());
    const nlohmann::json committed = nlohmann::json::parse(*text);
    ASSERT_EQ(committed["scenarios"].size(), 2u);
    auto run = [&](const std::string& name, bool validation, const std::function<void(nlohmann::json&)>& change) {
        nlohmann::json scenarios = committed;
        scenarios["outputDir"] = dir / (name + "/out");
        scenarios["diffDir"] = dir / (name + "/diffs");
        scenarios["baselineDir"] = kSampleDir + "/RenderTests/TracedLightingBaselines";
        change(scenarios);
        WriteTextFile(dir / (name + ".json"), scenarios.dump(2));
        std::vector<std::string> args = {"--project=" + kSampleProject, "--render-test=" + (dir / (name + ".json")), Window()};
        if (validation) args.push_back("--vulkan-validation");
        int code = -1;
        const std::string out = RunEngine(dir, args, code);
        EXPECT_EQ(out.find("VUID-"), std::string::npos) << out;
        return std::make_pair(code, out);
    };
    const auto [code, out] = run("committed", true, [](nlohmann::json&) {});
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[Rendering] Path tracer ready (160x120 RGBA16F; SBT "), std::string::npos) << out;
    EXPECT_NE(out.find("[App]   [rt_gi_crate] PASS"), std::string::npos) << out;
    EXPECT_NE(out.find("[App]   [pt_crate_converged] PASS"), std::string::npos) << out;
    // Without its pass each view is far from its baseline (the raster frame needs few frames).
    const auto [offCode, off] = run("off", false, [](nlohmann::json& s) {
        s["scenarios"][0]["commands"].push_back("r.rt.gi 0");
        s["scenarios"][1]["commands"].push_back("r.pt 0");
        s["scenarios"][1]["warmupFrames"] = 8;
    });
    EXPECT_EQ(offCode, 1) << off;
    EXPECT_NE(off.find("[App]   [rt_gi_crate] FAIL"), std::string::npos) << off;
    EXPECT_NE(off.find("[App]   [pt_crate_converged] FAIL"), std::string::npos) << off;
}

// One change to the sample scene: its test name, what it does, and the edit of the entity list.
struct SampleSceneChange {
    std::string name;
    std::string what;
    std::function<void(nlohmann::json& entities)> apply;
};

std::string TestNameOf(const std::string& what) {
    std::string name;
    bool upper = true;
    for (const char c : what) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return name;
}

// The unchanged scene first, then every object and light of the sample's start scene taken away,
// every material colour changed and the checker texture replaced. Read when the tests are listed,
// so that each change is a test of its own (an engine run each, run side by side).
std::vector<SampleSceneChange> SampleSceneChanges() {
    std::vector<SampleSceneChange> changes = {{"Unchanged", "unchanged", [](nlohmann::json&) {}}};
    const std::optional<std::string> sceneText = nyra::core::ReadWholeFile(kSampleDir + "/Scenes/Start.json");
    if (!sceneText) return changes;
    const nlohmann::json scene = nlohmann::json::parse(*sceneText, nullptr, false);
    if (!scene.is_object() || !scene["entities"].is_array()) return changes;
    auto add = [&](const std::string& what, std::function<void(nlohmann::json&)> apply) {
        changes.push_back({TestNameOf(what), what, std::move(apply)});
    };
    for (const nlohmann::json& e : scene["entities"]) {
        const std::string name = e.value("Name", "");
        // The scenarios place their own sun, so the scene's sun is the one light they replace;
        // a camera draws nothing, so no frame can miss it.
        if (e.contains("DirectionalLight")) continue;
        if (e.contains("Camera") && !e.contains("MeshComponent") && !e.contains("MeshAsset")) continue;
        add("without " + name, [name](nlohmann::json& entities) {
            for (auto it = entities.begin(); it != entities.end(); ++it) {
                if ((*it)["Name"] == name) {
                    entities.erase(it);
                    return;
                }
            }
        });
        if (e.contains("MaterialParams")) {
            add("recoloured " + name, [name](nlohmann::json& entities) {
                for (nlohmann::json& entity : entities)
                    if (entity["Name"] == name) entity["MaterialParams"]["baseColor"] = {0.9, 0.15, 0.6, 1.0};
            });
        }
    }
    add("checker texture replaced", [](nlohmann::json& entities) {
        for (nlohmann::json& e : entities)
            if (e.contains("Material")) e["Material"] = "samples/Sample/Materials/Plain.json";
    });
    return changes;
}

void PrintTo(const SampleSceneChange& change, std::ostream* out) { *out << change.what; }

class SampleScenarios : public ::testing::TestWithParam<SampleSceneChange> {};

// The committed scenarios see the whole sample scene: without any one of its objects or lights,
// or with any one material's colour changed, some scenario fails against the baselines. The
// unchanged copy must pass, or the failures of the others would prove nothing.
TEST_P(SampleScenarios, SeeEveryObjectLightAndMaterialColour) {
    namespace fs = std::filesystem;
    const SampleSceneChange& change = GetParam();
    if (change.what == "unchanged") {
        EXPECT_GE(SampleSceneChanges().size(), 10u) << "the start scene was not read";
    }
    const std::optional<std::string> sceneText = nyra::core::ReadWholeFile(kSampleDir + "/Scenes/Start.json");
    const std::optional<std::string> scenarioText = nyra::core::ReadWholeFile(kSampleDir + "/RenderTests/scenarios.json");
    ASSERT_TRUE(sceneText && scenarioText);
    const nlohmann::json scene = nlohmann::json::parse(*sceneText);
    nlohmann::json scenarios = nlohmann::json::parse(*scenarioText);
    scenarios["baselineDir"] = kSampleDir + "/RenderTests/Baselines";

    // A copy at the same place below a folder of its own, which the run starts in: the
    // scene's content paths are relative to the repository root.
    TempDir root;
    const std::string sample = root / "samples/Sample";
    fs::create_directories(sample);
    fs::copy(kSampleDir, sample, fs::copy_options::recursive);
    WriteTextFile(sample + "/Materials/Plain.json", R"({"compiled": {"baseColor": [1, 1, 1, 1], "roughness": 0.7}})");
    nlohmann::json changed = scene;
    change.apply(changed["entities"]);
    WriteTextFile(sample + "/Scenes/Start.json", changed.dump(2));
    nlohmann::json file = scenarios;
    file["outputDir"] = root / "out";
    file["diffDir"] = root / "diffs";
    WriteTextFile(root / "scenarios.json", file.dump(2));
    int code = -1;
    const std::string out = RunEngine(root, {"--project=" + sample + "/Sample.nyraproj",
                                             "--render-test=" + (root / "scenarios.json"), Window(), "--apple-caps"},
                                      code, {}, root.Path());
    if (change.what == "unchanged") {
        EXPECT_EQ(code, 0) << out;
        return;
    }
    EXPECT_EQ(code, 1) << out;
    EXPECT_NE(out.find("] FAIL — "), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(RenderTestProcess, SampleScenarios, ::testing::ValuesIn(SampleSceneChanges()),
                         [](const ::testing::TestParamInfo<SampleSceneChange>& info) { return info.param.name; });

TEST(EngineRender, MobileTierSetsTheRendererUpAndCapsTheFrameRate) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {{"--mobile-tier=High", "--exec=r.dfgi.global;r.dfgi.probes;r.dfgi.surfacecache.enabled;r.dfgi.indirect"},
         {"[Rendering] Mobile render tier High: scale 1.00, shadows 2048px, lite scene shader false",
          "(8 console commands; --mobile-tier=off restores desktop)", "[App] Frame cap 60 fps",
          "[Rendering] Scene shader: full (bindless)", "-> r.dfgi.global = 0", "-> r.dfgi.probes = 0",
          "-> r.dfgi.surfacecache.enabled = 0", "-> r.dfgi.indirect = 0",
          "Dfgi mesh SDFs uploaded (569 meshes × 32^3 R16_SFLOAT, 64 KB total)"}},
        {{"--mobile-tier=low", "--max-fps=90"},
         {"[Rendering] Mobile render tier Low: scale 0.50, shadows 512px", "(17 console commands;",
          "[App] Frame cap 90 fps", "[Rendering] Scene shader: lite (bindless)"}},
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

// The sample project cooked by the commandlet and run from the cooked tree alone: the model
// comes from its cooked file, its image from the BC7 sibling, and every scenario still matches
// the source project's baselines, with validation on.
TEST(RenderTestProcess, CookedSampleMatchesTheSourceBaselines) {
    TempDir dir;
    const std::string cooked = dir / "cooked";
    {
        // The cook runs in a workspace of its own holding a copy of the sample (its tool logs go
        // to Saved/Logs there), so the cooked tree names the sample's files as the engine does.
        std::error_code ec;
        std::filesystem::create_directories(dir / "workspace/samples", ec);
        std::filesystem::copy(kSampleDir, dir / "workspace/samples/Sample", std::filesystem::copy_options::recursive, ec);
        ASSERT_FALSE(ec) << ec.message();
        ChildProcess cook(kEngine, {"--cook=samples/Sample", "--cook-out=" + cooked + "/samples/Sample"},
                          {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, dir / "workspace");
        ASSERT_EQ(cook.Wait(120), 0) << cook.Output();
    }
    ASSERT_FALSE(std::filesystem::exists(cooked + "/samples/Sample/Models/Beacon.gltf"));

    std::optional<std::string> text = nyra::core::ReadWholeFile(cooked + "/samples/Sample/RenderTests/scenarios.json");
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

    ChildProcess child(kEngine,
                       {"--project=samples/Sample/Sample.nyraproj", "--render-test=" + (dir / "scenarios.json"), Window(),
                        "--vulkan-validation", "--apple-caps"},
                       {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}, {"VK_ICD_FILENAMES", VulkanDriver()}},
                       cooked);
    const int code = child.Wait(120);
    const std::string& out = child.Output();
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[Rendering] Loaded cooked model: Models/Beacon.gltf.nmesh (2 meshes, 0 clips)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Assimp"), std::string::npos) << "nothing is imported from a source model";
    // Lavapipe samples BC7, so the cooked desktop sibling stands in for the source image.
    EXPECT_NE(out.find("[Rendering] Loaded cooked texture: samples/Sample/Models/Beacon.png.dds (32x32, BC7, 1 mips)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
    EXPECT_EQ(out.find("Validation Error"), std::string::npos) << out;
    EXPECT_EQ(out.find("VUID-"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] --render-test loop exited with code 0"), std::string::npos) << out;
}

// The whole road of a shader edit: a windowed run in a folder holding a copy of the shader
// sources, three quick saves of the composite shader, one reload half a second later, the
// rebuilt pipeline in the captured frame; then a broken save that keeps it.
TEST(EngineHotReload, EditedCompositeShaderReachesTheFrameAndABrokenEditKeepsIt) {
    namespace fs = std::filesystem;
    TempDir dir;
    const fs::path shaders = fs::path(dir.Path()) / "engine/rhi/private/vulkan/shaders";
    fs::create_directories(shaders.parent_path());
    fs::copy(std::string(NYRA_SOURCE_ROOT) + "/engine/rhi/private/vulkan/shaders", shaders, fs::copy_options::recursive);
    const std::string composite = (shaders / "composite.frag").string();
    const std::optional<std::string> original = nyra::core::ReadWholeFile(composite);
    ASSERT_TRUE(original.has_value());
    std::string magenta = *original;
    const size_t body = magenta.find("void main() {");
    ASSERT_NE(body, std::string::npos);
    magenta.insert(body + 13, "\n    outColor = vec4(1.0, 0.0, 1.0, 1.0);\n    return;");
    // The share of the frame's pixels in exact magenta (-1 without an image). The HUD is drawn
    // over the composite, so the frame as a whole is measured rather than one pixel.
    auto magentaShare = [](const std::string& path) {
        const std::optional<RgbaImage> image = LoadPngRgba(path);
        if (!image || image->pixels.empty()) return -1.0;
        size_t magenta = 0;
        for (size_t i = 0; i + 3 < image->pixels.size(); i += 4)
            magenta += image->pixels[i] == 255 && image->pixels[i + 1] == 0 && image->pixels[i + 2] == 255;
        return double(magenta) / double(image->pixels.size() / 4);
    };

    // Before: the composite as built.
    const std::string before = dir / "before.png";
    int code = -1;
    const std::string out = RunEngine(dir, {"--project=" + kSampleProject, Window(), "--frames=3", "--screenshot=" + before},
                                      code, {}, dir.Path());
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[Core] Hot-reload: watching '" + shaders.string() + "' for 4 extensions"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] Hot-reload system initialized"), std::string::npos) << out;
    ASSERT_GE(magentaShare(before), 0.0);
    EXPECT_LT(magentaShare(before), 0.01);

    // After: a run long enough for the edits (30 frames a second for ten seconds).
    const std::string after = dir / "after.png";
    ChildProcess child(kEngine, {"--project=" + kSampleProject, Window(), "--max-fps=30", "--frames=300", "--screenshot=" + after},
                       EngineEnvironment(dir), dir.Path());
    ASSERT_TRUE(child.WaitForOutput("Entering main loop", 60)) << child.Output();
    for (int save = 0; save < 3; ++save) WriteTextFile(composite, magenta);
    ASSERT_TRUE(child.WaitForOutput("[RHI] Pipeline 'composite': rebuilt after shader reload", 60)) << child.Output();
    WriteTextFile(composite, *original + "\nfloat brokenEdit = missing_symbol_here;\n");
    ASSERT_TRUE(child.WaitForOutput("[RHI] ShaderLibrary: failed to recompile 'composite.frag'", 60)) << child.Output();
    ASSERT_EQ(child.Wait(120), 0) << child.Output();
    const std::string& log = child.Output();
    size_t reloads = 0;
    for (size_t at = log.find("[Core] Hot-reload: reloading '" + composite + "'"); at != std::string::npos;
         at = log.find("[Core] Hot-reload: reloading '" + composite + "'", at + 1))
        ++reloads;
    EXPECT_EQ(reloads, 2u) << "one reload for the three quick saves, one for the broken save\n" << log;
    EXPECT_NE(log.find("missing_symbol_here"), std::string::npos) << "the compiler's message\n" << log;
    EXPECT_EQ(log.find("Pipeline 'composite': rebuilt after shader reload"),
              log.rfind("Pipeline 'composite': rebuilt after shader reload")) << log;
    EXPECT_GT(magentaShare(after), 0.5) << "the edited shader draws the frame; the broken one did not replace it";
}

// A windowed engine in this process: the window asks for high-DPI pixels, touch keeps driving
// the mouse without on-screen controls, and the weather's blend reaches the renderer each frame.
TEST(EngineInProcess, VfxEntityRunsAnInstanceAndTheWindDrivesTheFirstParticleForce) {
    TempDir dir;
    ::setenv("VK_ICD_FILENAMES", VulkanDriver().c_str(), 1);
    ::setenv("NYRA_USER_DATA_ROOT", (dir / "userdata").c_str(), 1);
    {
        LogCapture log;
        nyra::app::Engine engine;
        const std::vector<std::string> args = {"NyraEngine", "--frames=10", Window()};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        ASSERT_TRUE(engine.Initialize(static_cast<int>(argv.size()), argv.data()));
        EXPECT_EQ(log.Count("[Rendering] Particle system registered with force manager (2 global forces)"), 1u);
        EXPECT_LT(log.IndexOf("Particle system registered with force manager"),
                  log.IndexOf("VFX manager initialised + ECS bridge registered"));
        ASSERT_NE(engine.GetVfx(), nullptr);
        ASSERT_NE(engine.GetParticleForces(), nullptr);
        nyra::core::World& world = *engine.GetWorld();
        const nyra::EntityID e = world.CreateEntity();
        world.AddComponent(e, nyra::Transform{});
        nyra::VFX vfx;
        std::strncpy(vfx.path, "Sparks", sizeof vfx.path - 1);
        world.AddComponent(e, vfx);
        engine.GetWeather()->current.windStrength = 6.0f;
        engine.GetWeather()->current.windDirection = glm::vec3(0.0f, 0.0f, 1.0f);
        engine.Run();
        const nyra::VFX& after = *world.GetComponent<nyra::VFX>(e);
        ASSERT_NE(after.instanceId, -1);
        const nyra::rhi::VFXInstanceState* state = engine.GetVfx()->GetInstance(static_cast<uint32_t>(after.instanceId));
        ASSERT_NE(state, nullptr);
        EXPECT_GT(state->elapsed, 0.0f) << "the fixed steps advance the instance";
        const nyra::rhi::ParticleForce& wind = engine.GetParticleForces()->forces[0];
        EXPECT_FLOAT_EQ(wind.strength, 3.0f);
        EXPECT_EQ(wind.direction, glm::vec3(0.0f, 0.0f, 1.0f));
        engine.Shutdown();
    }
    ::unsetenv("NYRA_USER_DATA_ROOT");
}

// Decals, cloth and ropes exist in a windowed run, reach the game module's context and are
// stepped once per frame with the clamped frame time, gravity and the weather's wind.
TEST(EngineInProcess, DecalsClothAndRopesAreSteppedEveryFrame) {
    TempDir dir;
    ::setenv("VK_ICD_FILENAMES", VulkanDriver().c_str(), 1);
    ::setenv("NYRA_USER_DATA_ROOT", (dir / "userdata").c_str(), 1);
    {
        LogCapture log;
        nyra::app::Engine engine;
        const std::vector<std::string> args = {"NyraEngine", "--frames=6", Window()};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        ASSERT_TRUE(engine.Initialize(static_cast<int>(argv.size()), argv.data()));
        EXPECT_EQ(log.Count("[App] Runtime managers initialized (weather, camera, decals, cloth, rope, music, audio)"), 1u);
        ASSERT_NE(engine.GetDecals(), nullptr);
        ASSERT_NE(engine.GetCloth(), nullptr);
        ASSERT_NE(engine.GetRopes(), nullptr);
        const nyra::app::GameModuleContext context = engine.MakeGameModuleContext();
        EXPECT_EQ(context.decals, engine.GetDecals());
        EXPECT_EQ(context.cloth, engine.GetCloth());
        EXPECT_EQ(context.ropes, engine.GetRopes());
        engine.GetDecals()->AddDecal(glm::vec3(0, 1, 0), glm::vec3(0.5f), glm::quat(1, 0, 0, 0), glm::vec4(1.0f), 100.0f);
        engine.GetCloth()->AddCloth(2, 2, glm::vec3(0, 3, 0), 0.5f, 1.0f, 0.0f, 2, true);
        engine.GetRopes()->AddRope(glm::vec3(0, 3, 0), glm::vec3(0, 3, 0.001f), 2, 1.0f, 0.0f, 1, true);
        engine.GetWeather()->current.windStrength = 0.0f;
        engine.Run();
        EXPECT_GT(engine.GetDecals()->decals[0].age, 0.0f);
        EXPECT_LE(engine.GetDecals()->decals[0].age, 6 * 0.25f + 1e-4f) << "the frame time is clamped";
        EXPECT_LT(engine.GetCloth()->cloths[0].particles[2].position.y, 3.0f) << "the free row falls";
        EXPECT_EQ(engine.GetCloth()->cloths[0].particles[0].position.y, 3.0f) << "the pinned row stays";
        EXPECT_LT(engine.GetRopes()->ropes[0].particles[1].position.y, 3.0f);
        engine.Shutdown();
    }
    ::unsetenv("NYRA_USER_DATA_ROOT");
}

// Cloth and ropes are drawn as lines in every rendered frame, with no game module loaded: the
// sheet's grid in pale grey, the rope's chain in orange, in front of the default view.
TEST(EngineInProcess, ClothAndRopesShowAsLinesInTheFrame) {
    TempDir dir;
    ::setenv("VK_ICD_FILENAMES", VulkanDriver().c_str(), 1);
    ::setenv("NYRA_USER_DATA_ROOT", (dir / "userdata").c_str(), 1);
    auto frame = [&](bool withLines) -> std::optional<RgbaImage> {
        const std::string shot = dir / (withLines ? "lines.png" : "plain.png");
        nyra::app::Engine engine;
        const std::vector<std::string> args = {"NyraEngine", "--frames=12", "--fixed-fps=30", "--window=0,0,480,270",
                                               "--screenshot=" + shot, "--exec=r.taa 0"};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        if (!engine.Initialize(static_cast<int>(argv.size()), argv.data())) return std::nullopt;
        if (withLines) {
            // Over the ground of the default view (the camera at (0, 10, -15) looks down +z).
            engine.GetCloth()->AddCloth(9, 6, glm::vec3(-4.5f, 7.5f, 0.0f), 0.5f, 1.0f, 0.02f, 4, true);
            engine.GetRopes()->AddRope(glm::vec3(2.0f, 7.5f, 0.0f), glm::vec3(4.0f, 4.5f, 0.0f), 8, 1.0f, 0.02f, 4, true);
        }
        engine.Run();
        engine.Shutdown();
        return LoadPngRgba(shot);
    };
    const std::optional<RgbaImage> plain = frame(false), lines = frame(true);
    ::unsetenv("NYRA_USER_DATA_ROOT");
    ASSERT_TRUE(plain && lines);
    ASSERT_EQ(plain->pixels.size(), lines->pixels.size());
    // The ground behind them is a pale blue-grey: the sheet's lines make it colourless and
    // brighter, the rope's warm (red well above blue).
    int changed = 0, warm = 0, pale = 0;
    for (size_t i = 0; i < plain->pixels.size(); i += 4) {
        const int r = lines->pixels[i], g = lines->pixels[i + 1], b = lines->pixels[i + 2];
        int delta = 0;
        for (int c = 0; c < 3; ++c) delta = std::max(delta, std::abs(lines->pixels[i + c] - plain->pixels[i + c]));
        if (delta <= 8) continue;
        ++changed;
        if (r > b + 30 && plain->pixels[i] < plain->pixels[i + 2]) ++warm;
        if (std::max({r, g, b}) - std::min({r, g, b}) < 6 && r > plain->pixels[i]) ++pale;
    }
    EXPECT_GT(changed, 300) << "the lines change the frame";
    EXPECT_GT(warm, 30) << "the rope shows in its colour";
    EXPECT_GT(pale, 300) << "the cloth shows in its colour";
}

// A scene's landscape is uploaded once when the scene brings it and drawn every frame after the
// scene; a scene without one draws no terrain.
TEST(EngineInProcess, SceneLandscapeIsUploadedOnceAndASceneWithoutOneDrawsNone) {
    TempDir dir;
    ::setenv("VK_ICD_FILENAMES", VulkanDriver().c_str(), 1);
    ::setenv("NYRA_USER_DATA_ROOT", (dir / "userdata").c_str(), 1);
    const std::string scene = R"({"version": 2, "entities": []})";
    WriteTextFile(dir / "with.json", scene);
    WriteTextFile(dir / "with.sidecar.json", R"({"landscape": {"cellsX": 5, "cellsZ": 4, "cellSize": 2}})");
    WriteTextFile(dir / "without.json", scene);
    for (const bool withLandscape : {true, false}) {
        LogCapture log;
        nyra::app::Engine engine;
        const std::vector<std::string> args = {"NyraEngine", "--frames=4", Window()};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        ASSERT_TRUE(engine.Initialize(static_cast<int>(argv.size()), argv.data()));
        engine.LoadScene(dir / (withLandscape ? "with.json" : "without.json"), nyra::core::FileOrigin::User);
        engine.Run();
        EXPECT_EQ(log.Count("[Rendering] Terrain mesh uploaded: 20 verts, 72 indices"), withLandscape ? 1u : 0u);
        EXPECT_EQ(log.Count("Terrain mesh uploaded"), withLandscape ? 1u : 0u);
        EXPECT_EQ(engine.GetRenderer()->GetTerrainIndexCount(), withLandscape ? 72u : 0u);
        engine.Shutdown();
    }
    ::unsetenv("NYRA_USER_DATA_ROOT");
}

// A VFX in front of the scene's landscape shows over it: the landscape is drawn before the
// effects, whose additive sprites write no depth (drawn after them, it covered them).
TEST(EngineInProcess, VfxSpritesShowOverTheLandscapeBehindThem) {
    TempDir dir;
    ::setenv("VK_ICD_FILENAMES", VulkanDriver().c_str(), 1);
    ::setenv("NYRA_USER_DATA_ROOT", (dir / "userdata").c_str(), 1);
    WriteTextFile(dir / "land.json", R"({"version": 2, "entities": []})");
    // 64 x 64 m of flat ground from the origin: the default view looks down onto it.
    WriteTextFile(dir / "land.sidecar.json", R"({"landscape": {"cellsX": 33, "cellsZ": 33, "cellSize": 2}})");
    auto frame = [&](bool withVfx) -> std::optional<RgbaImage> {
        const std::string shot = dir / (withVfx ? "vfx.png" : "plain.png");
        nyra::app::Engine engine;
        const std::vector<std::string> args = {"NyraEngine", "--frames=20", "--fixed-fps=30", Window(), "--screenshot=" + shot,
                                               "--exec=r.taa 0;r.ground.plane 0"};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        if (!engine.Initialize(static_cast<int>(argv.size()), argv.data())) return std::nullopt;
        engine.LoadScene(dir / "land.json", nyra::core::FileOrigin::User);
        if (withVfx) {
            nyra::core::World& world = *engine.GetWorld();
            const nyra::EntityID e = world.CreateEntity();
            nyra::Transform t;
            // Halfway along the view ray to the landscape's point (16, 0, 16).
            t.position = glm::vec3(8.0f, 5.0f, 0.5f);
            world.AddComponent(e, t);
            nyra::VFX vfx;
            std::strncpy(vfx.path, "Sparks", sizeof vfx.path - 1);
            world.AddComponent(e, vfx);
        }
        engine.Run();
        engine.Shutdown();
        return LoadPngRgba(shot);
    };
    const std::optional<RgbaImage> plain = frame(false), sparks = frame(true);
    ::unsetenv("NYRA_USER_DATA_ROOT");
    ASSERT_TRUE(plain && sparks);
    ASSERT_EQ(plain->pixels.size(), sparks->pixels.size());
    // Only the lower half of the frame: there the landscape lies behind every sprite.
    int brighter = 0;
    for (uint32_t y = plain->height / 2; y < plain->height; ++y)
        for (uint32_t x = 0; x < plain->width; ++x) {
            const size_t i = (static_cast<size_t>(y) * plain->width + x) * 4;
            int gain = 0;
            for (int c = 0; c < 3; ++c) gain += sparks->pixels[i + c] - plain->pixels[i + c];
            brighter += gain > 24;
        }
    EXPECT_GE(brighter, 10);
}

TEST(EngineInProcess, WindowedRunAsksForHighDpiKeepsTouchAsMouseAndFeedsTheWeather) {
    TempDir dir;
    ::setenv("VK_ICD_FILENAMES", VulkanDriver().c_str(), 1);
    ::setenv("NYRA_USER_DATA_ROOT", (dir / "userdata").c_str(), 1);
    nyra::core::InputSystem::Get().SetTouchEmulatesMouse(true);
    {
        nyra::app::Engine engine;
        const std::vector<std::string> args = {"NyraEngine", "--frames=2", Window()};
        std::vector<const char*> argv;
        for (const std::string& a : args) argv.push_back(a.c_str());
        ASSERT_TRUE(engine.Initialize(static_cast<int>(argv.size()), argv.data()));
        EXPECT_TRUE(nyra::core::InputSystem::Get().TouchEmulatesMouse());
        ASSERT_NE(engine.GetWindow().GetSDLWindow(), nullptr);
        EXPECT_NE(SDL_GetWindowFlags(engine.GetWindow().GetSDLWindow()) & SDL_WINDOW_ALLOW_HIGHDPI, 0u);
        ASSERT_NE(engine.GetWeather(), nullptr);
        engine.GetWeather()->current.blend2 = 0.75f;
        engine.Run();
        ASSERT_NE(engine.GetRenderer(), nullptr);
        EXPECT_EQ(engine.GetRenderer()->weatherParameter, 0.75f);
        engine.Shutdown();
    }
    ::unsetenv("NYRA_USER_DATA_ROOT");
}

namespace {

// The lines a run logs about the GPU work it set up (pipelines, passes, shaders), without their
// time stamps: what a packaged game must create as the desktop run does.
std::set<std::string> PipelineLines(const std::string& output) {
    std::set<std::string> lines;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        const size_t category = line.find("] [Rendering] ") != std::string::npos ? line.find("] [Rendering] ")
                                                                                 : line.find("] [RHI] ");
        if (category == std::string::npos) continue;
        const std::string text = line.substr(category + 2);
        if (text.find("ipeline") != std::string::npos || text.find("initialized") != std::string::npos ||
            text.find("shader") != std::string::npos)
            lines.insert(text);
    }
    return lines;
}

bool PrivateMountsWork() {
    std::string output;
    return nyra::test::RunProcess("/usr/bin/unshare", {"-m", "--propagation", "private", "/bin/true"}, output) == 0;
}

} // namespace

// A packaged game needs nothing of the machine it was built on: the sample is packaged, and its
// launcher runs windowed in a private mount namespace where the build folder and the source tree
// are empty folders. It creates every pipeline the desktop run creates (the fluid-surface passes
// come from the package's own shaders folder), watches no source folder and names no path of
// either tree.
TEST(EngineRender, APackagedGameRunsWithTheBuildFolderAndTheSourceTreeHidden) {
    if (!PrivateMountsWork()) GTEST_SKIP() << "no private mount namespace here (unshare -m needs root)";
    TempDir dir;
    const std::string source = std::filesystem::path(NYRA_SOURCE_ROOT).lexically_normal().string();
    const std::string build = std::filesystem::path(NYRA_BUILD_ROOT).lexically_normal().string();
    ASSERT_EQ(dir.Path().rfind(source, 0), std::string::npos) << "the scratch folder must lie outside the source tree";
    const std::string game = dir / "My Game";
    ChildProcess package(kEngine, {"--package=samples/Sample", "--out=" + game}, EngineEnvironment(dir), source);
    ASSERT_EQ(package.Wait(240), 0) << package.Output();
    EXPECT_TRUE(std::filesystem::exists(game + "/shaders/fluid_surface_classify.comp.spv")) << package.Output();

    int code = -1;
    const std::string desktop = RunEngine(dir, {"--project=" + kSampleProject, Window(), "--frames=10"}, code);
    ASSERT_EQ(code, 0) << desktop;

    std::filesystem::create_directories(dir / "elsewhere");
    const std::string hide = "mount -t tmpfs tmpfs \"$1\" && mount -t tmpfs tmpfs \"$2\" && shift 2 && exec \"$@\"";
    ChildProcess packaged("/usr/bin/unshare",
                          {"-m", "--propagation", "private", "/bin/sh", "-c", hide, "sh", build, source,
                           game + "/run.sh", Window(), "--frames=10"},
                          EngineEnvironment(dir), dir / "elsewhere");
    ASSERT_EQ(packaged.Wait(120), 0) << packaged.Output();
    const std::string& out = packaged.Output();
    EXPECT_NE(out.find("[App] Mounted pak 'Sample.pak'"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] Scene 'samples/Sample/Scenes/Start.json' loaded"), std::string::npos) << out;
    EXPECT_NE(out.find("[Rendering] Loaded cooked model: Models/Beacon.gltf.nmesh"), std::string::npos) << out;
    EXPECT_NE(out.find("[Rendering] Renderer: fluid surface state initialized"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] Hot-reload: off in a packaged or installed game"), std::string::npos) << out;
    EXPECT_EQ(out.find("Hot-reload: watching"), std::string::npos) << out;
    EXPECT_EQ(out.find(source), std::string::npos) << "the log names a path of the source tree\n" << out;
    EXPECT_EQ(out.find(build), std::string::npos) << "the log names a path of the build folder\n" << out;
    EXPECT_EQ(out.find("/usr/share/fonts"), std::string::npos) << "the UI font is the game's own\n" << out;
    const std::set<std::string> wanted = PipelineLines(desktop);
    ASSERT_FALSE(wanted.empty()) << desktop;
    const std::set<std::string> made = PipelineLines(out);
    for (const std::string& line : wanted) EXPECT_EQ(made.count(line), 1u) << line << "\n" << out;
}
