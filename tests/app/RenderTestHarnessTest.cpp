// The harness over a host that "renders" a known image: result codes, recording baselines,
// missing and perturbed baselines, confined names and the frame counts.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/PngImage.h"
#include "app/RenderTest.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::test::LogCapture;
using nyra::test::TempDir;
using nyra::test::WriteTextFile;

namespace {

// With kHeight this gives 128 pixels and an aspect ratio of 2. The expected pixel counts,
// percentages and projection values below depend on both.
constexpr uint32_t kWidth = 16;
constexpr uint32_t kHeight = 8;

// Renders a gradient lit by the sun's intensity; counts what the harness asked of it.
class FakeHost : public RenderTestHost {
public:
    // When false, the harness has to give up before running any scenario.
    bool renderer = true;
    bool minimized = false;
    int quitAfterPolls = -1;  // PollEvents turns false after this many calls
    int polls = 0;
    int frames = 0;
    int resets = 0;
    float sunIntensity = 0.0f;
    glm::vec3 sunDirection{0.0f};
    glm::mat4 lastProjection{1.0f};
    std::vector<std::string> commands;
    // An empty entry is a frame that was rendered without a capture path.
    std::vector<std::string> armedPaths;  // per rendered frame

    bool HasRenderer() const override { return renderer; }
    void ResetTemporalAccumulation() override { ++resets; }
    std::string ExecuteCommand(const std::string& line) override {
        commands.push_back(line);
        return "ok " + line;
    }
    void SetSun(const glm::vec3& direction, float intensity) override {
        sunDirection = direction;
        sunIntensity = intensity;
    }
    // A negative limit short-circuits, so polls is not even counted. With a limit of 3 the calls
    // return true three times and false from the fourth on.
    bool PollEvents() override { return quitAfterPolls < 0 || polls++ < quitAfterPolls; }
    bool IsMinimized() const override { return minimized; }
    void GetDrawableSize(uint32_t& width, uint32_t& height) const override {
        width = kWidth;
        height = kHeight;
    }
    // Draws nothing and only records the request; the image is made in CaptureToPng, which
    // therefore works even when no frame was rendered.
    void RenderFrame(const RenderTestCamera& camera, const std::string& capturePath) override {
        ++frames;
        lastProjection = camera.projection;
        armedPaths.push_back(capturePath);
    }
    // The pixels depend only on their position and the sun's intensity, so a recording run and a
    // comparing run of one scenario match exactly. Red reaches 254 at the last pixel, and green is
    // 100 at the default intensity of 5.
    bool CaptureToPng(const std::string& path, const RenderTestCamera&) override {
        std::vector<uint8_t> pixels(kWidth * kHeight * 4);
        for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
            pixels[i * 4 + 0] = static_cast<uint8_t>(i * 2);
            pixels[i * 4 + 1] = static_cast<uint8_t>(sunIntensity * 20.0f);
            pixels[i * 4 + 2] = 128;
            pixels[i * 4 + 3] = 255;
        }
        return WritePngRgba(path, kWidth, kHeight, pixels);
    }
    // Returns at once, so no test waits for real time to pass.
    void Sleep(double) override {}
};

// Writes the scenario file one level down, in render, so that its relative folders resolve there
// and the rest of the TempDir counts as outside. scenarios must be the text of a JSON array, and
// extra, if given, must start with a comma because it is pasted in after "warmupFrames".
std::string WriteScenarios(const TempDir& dir, const std::string& scenarios, const std::string& extra = "") {
    const std::string path = dir / "render/scenarios.json";
    WriteTextFile(path, R"({"outputDir": "out", "baselineDir": "baselines", "diffDir": "diffs", "warmupFrames": 2)" +
                            extra + R"(, "scenarios": )" + scenarios + "}");
    return path;
}

// Returns the harness's exit code: 0 when every scenario passed or was recorded, 1 when a scenario
// or the run itself failed. results may stay null when the code is enough.
int RunHarness(const std::string& path, FakeHost& host, bool record, std::vector<RenderTestResult>* results = nullptr) {
    RenderTestOptions options;
    options.recordBaselines = record;
    return RunRenderTestScenarios(path, host, options, results);
}

} // namespace

TEST(RenderTestHarness, MissingBaselineFails) {
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([{"name": "sky"}])");
    FakeHost host;
    LogCapture log;
    std::vector<RenderTestResult> results;
    EXPECT_EQ(RunHarness(path, host, false, &results), 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].captured);
    // A missing baseline is not a failed capture: captured stays true, and only hasBaseline and
    // pass report the problem.
    EXPECT_FALSE(results[0].hasBaseline);
    EXPECT_FALSE(results[0].pass);
    EXPECT_TRUE(log.Contains("[App] render-test summary (1 scenarios, 1 failures):"));
    EXPECT_TRUE(log.Contains("[App]   [sky] FAIL — no baseline at " + dir.Path() + "/render/baselines/sky.png"));
    // The capture is left where a recording run would take it from.
    EXPECT_TRUE(std::filesystem::exists(dir / "render/out/sky.png"));
}

TEST(RenderTestHarness, RecordThenPass) {
    TempDir dir;
    // The two scenarios differ in green, 100 at the default intensity and 180 at 9, so swapped
    // baselines would show up as failures in the second run.
    const std::string path = WriteScenarios(dir, R"([{"name": "sky"}, {"name": "lit", "sunIntensity": 9}])");
    FakeHost host;
    LogCapture log;
    EXPECT_EQ(RunHarness(path, host, true), 0);
    EXPECT_TRUE(log.Contains("[App]   [sky] RECORDED — baseline recorded at " + dir.Path() + "/render/baselines/sky.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "render/baselines/lit.png"));

    // Drops the recording run's lines, so the checks below see only what the comparing run logs.
    log.Clear();
    std::vector<RenderTestResult> results;
    EXPECT_EQ(RunHarness(path, host, false, &results), 0);
    ASSERT_EQ(results.size(), 2u);
    for (const RenderTestResult& r : results) {
        EXPECT_TRUE(r.pass) << r.name << ": " << r.message;
        EXPECT_EQ(r.totalPixels, kWidth * kHeight);
    }
    EXPECT_TRUE(log.Contains("[App]   [sky] PASS (maxDelta=0 mean=0.00 diff=0px / 128px)"));
    // A comparing run leaves a diff image for a passing scenario as well.
    EXPECT_TRUE(std::filesystem::exists(dir / "render/diffs/sky.diff.png"));
}

TEST(RenderTestHarness, PerturbedBaselineFailsWithTheExactPercentage) {
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([{"name": "sky"}])");
    FakeHost host;
    // The recording has to succeed first, as the rest of the test edits the file it wrote.
    ASSERT_EQ(RunHarness(path, host, true), 0);

    const std::string baselinePath = dir / "render/baselines/sky.png";
    std::optional<RgbaImage> baseline = LoadPngRgba(baselinePath);
    ASSERT_TRUE(baseline.has_value());
    // Three of 128 pixels far off, one just within the tolerance of 8.
    for (uint32_t i : {5u, 40u, 99u}) baseline->pixels[i * 4 + 2] = 0;
    // Blue goes from 128 to 136, a delta of exactly 8, so this pixel must stay out of the count of
    // 3.
    baseline->pixels[7 * 4 + 2] = 136;
    ASSERT_TRUE(WritePngRgba(baselinePath, baseline->width, baseline->height, baseline->pixels));

    LogCapture log;
    std::vector<RenderTestResult> results;
    EXPECT_EQ(RunHarness(path, host, false, &results), 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].diffPixels, 3u);
    // The three changed pixels went from blue 128 to 0, which gives the largest delta.
    EXPECT_EQ(results[0].maxDelta, 128u);
    // 3 / 128 = 2.34375 %.
    EXPECT_EQ(results[0].message, "2.343750% pixels differ (limit 0.500000%), max delta 128");
    EXPECT_TRUE(log.Contains("[App]   [sky] FAIL — 2.343750% pixels differ (limit 0.500000%), max delta 128"));
}

TEST(RenderTestHarness, BaselineOfAnotherSizeFails) {
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([{"name": "sky"}])");
    ASSERT_TRUE(std::filesystem::create_directories(dir / "render/baselines"));
    // Sixteen bytes are a valid 2 by 2 RGBA image, so the file loads and only its size disagrees
    // with the 16 by 8 capture.
    ASSERT_TRUE(WritePngRgba(dir / "render/baselines/sky.png", 2, 2, std::vector<uint8_t>(16, 7)));
    FakeHost host;
    std::vector<RenderTestResult> results;
    EXPECT_EQ(RunHarness(path, host, false, &results), 1);
    // One text covers both a wrong size and an unreadable file, so the message does not tell them
    // apart.
    EXPECT_EQ(results[0].message, "baseline dim mismatch or PNG load failed");
}

// Both the screenshot name and the scenario name become part of a file path, the latter in the
// diff image's name, so each is checked. The third scenario has an acceptable screenshot name and
// is refused for its own name alone.
TEST(RenderTestHarness, UnsafeNamesWriteNothingOutsideTheFolders) {
    TempDir dir;
    const std::string path = WriteScenarios(
        dir, R"([{"name": "../../escape"}, {"name": "ok", "screenshotName": "/tmp/abs.png"},
             {"name": "../diff", "screenshotName": "d.png"}, {"name": "fine"}])");
    FakeHost host;
    std::vector<RenderTestResult> results;
    // The refused scenarios make the run return 1, but the last one is still recorded.
    EXPECT_EQ(RunHarness(path, host, true, &results), 1);
    ASSERT_EQ(results.size(), 4u);
    EXPECT_FALSE(results[0].pass);
    EXPECT_NE(results[0].message.find("unsafe screenshot name '../../escape.png'"), std::string::npos);
    EXPECT_FALSE(results[1].pass);
    EXPECT_NE(results[1].message.find("unsafe screenshot name '/tmp/abs.png'"), std::string::npos);
    EXPECT_FALSE(results[2].pass);
    EXPECT_NE(results[2].message.find("unsafe scenario name '../diff'"), std::string::npos);
    EXPECT_TRUE(results[3].pass) << results[3].message;
    // Two levels up from render/out or render/diffs is the TempDir itself, so this is where an
    // unchecked name would have written.
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.diff.png"));
    // Refused scenarios render nothing: only "fine" asked for frames.
    EXPECT_EQ(host.frames, 2);
    EXPECT_EQ(host.resets, 1);
}

TEST(RenderTestHarness, FrameCountsCommandsAndSun) {
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([
        {"name": "file", "commands": ["r.taa 0"], "sunElevDeg": 90, "sunIntensity": 3},
        {"name": "own", "warmupFrames": 5, "fovDeg": 90}])");
    FakeHost host;
    LogCapture log;
    RunHarness(path, host, true);
    // The first scenario takes the file's 2 frames, the second its own 5.
    EXPECT_EQ(host.frames, 2 + 5);
    // Only each scenario's last frame is armed for the capture.
    const std::string out = dir.Path() + "/render/out/";
    EXPECT_EQ(host.armedPaths, (std::vector<std::string>{"", out + "file.png", "", "", "", "", out + "own.png"}));
    // Temporal accumulation is reset once for each scenario, so history from one view does not
    // carry over into the next.
    EXPECT_EQ(host.resets, 2);
    EXPECT_EQ(host.commands, std::vector<std::string>{"r.taa 0"});
    EXPECT_TRUE(log.Contains("[App] render-test [file]: r.taa 0 -> ok r.taa 0"));
    EXPECT_TRUE(log.Contains("[App] render-test: loaded 2 scenarios from " + path));
    // Last scenario's defaults: elevation 30, azimuth 45, intensity 5; fov 90 at aspect 2.
    EXPECT_FLOAT_EQ(host.sunIntensity, 5.0f);
    // The height of the sun direction is the sine of the elevation, 0.5 at 30 degrees. At an
    // azimuth of 45 degrees sine and cosine are equal, hence equal x and z.
    EXPECT_NEAR(host.sunDirection.y, 0.5f, 1e-6f);
    EXPECT_NEAR(host.sunDirection.x, host.sunDirection.z, 1e-6f);
    // A field of view of 90 degrees gives a scale of 1 / tan(45°) = 1, which the aspect ratio of 2
    // halves horizontally. The vertical entry below is negative because the projection flips y.
    EXPECT_NEAR(host.lastProjection[0][0], 0.5f, 1e-6f);
    EXPECT_NEAR(host.lastProjection[1][1], -1.0f, 1e-6f);
}

// A scenario file is content: its lines never save, load, delete saves, sign in, reach the
// network or quit; each such line is one warning naming the command and the scenario, and the
// rest of the scenario runs.
TEST(RenderTestHarness, ScenarioLinesAreRefusedWhatContentMayNotRun) {
    // Eight refused lines come before one that may run, so the test also shows that a refusal does
    // not stop the lines after it.
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([{"name": "hostile", "commands":
        ["save slot0", "savedel rt1", "load slot0", "online signin hacker Hacker", "screen.saveload", "quit",
         "crash.drain http://127.0.0.1:1/", "net.status", "r.taa 0"]}])");
    FakeHost host;
    LogCapture log;
    RunHarness(path, host, true);
    EXPECT_EQ(host.commands, std::vector<std::string>{"r.taa 0"}) << "no refused line reached the engine";
    for (const char* line : {"save slot0", "savedel rt1", "load slot0", "online signin hacker Hacker", "screen.saveload",
                             "quit", "crash.drain http://127.0.0.1:1/", "net.status"}) {
        std::string name = line;
        // The warning names just the command, the text up to the first space. For a line without
        // arguments find returns npos, and substr then keeps the whole line.
        name = name.substr(0, name.find(' '));
        EXPECT_EQ(log.Count("[App] render-test [hostile]: " + std::string(line) + " -> refused: '" + name +
                            "' may not run from content (only the user's own lines may)"),
                  1u)
            << line;
    }
    EXPECT_EQ(host.frames, 2) << "the scenario still rendered";
}

TEST(RenderTestHarness, ZeroWarmupFramesCaptureWithoutRendering) {
    // Both counts have to be zero: a scenario's own 0 falls back to the file-level value, which
    // would otherwise be the helper's 2.
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([{"name": "a", "warmupFrames": 0}])", R"(, "warmupFrames": 0)");
    // The file's own "warmupFrames" (given last) wins over the helper's 2.
    FakeHost host;
    EXPECT_EQ(RunHarness(path, host, true), 0);
    EXPECT_EQ(host.frames, 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "render/out/a.png"));
}

TEST(RenderTestHarness, ClosedWindowSkipsFramesButStillCaptures) {
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([{"name": "a", "warmupFrames": 10}])");
    FakeHost host;
    // The fourth poll reports the closed window, so 3 of the 10 frames are rendered. The run goes
    // on to the capture and still returns 0.
    host.quitAfterPolls = 3;
    EXPECT_EQ(RunHarness(path, host, true), 0);
    EXPECT_EQ(host.frames, 3);
    EXPECT_TRUE(std::filesystem::exists(dir / "render/baselines/a.png"));
}

TEST(RenderTestHarness, MinimisedWindowCountsFramesWithoutRendering) {
    TempDir dir;
    const std::string path = WriteScenarios(dir, R"([{"name": "a"}])");
    FakeHost host;
    // Frames skipped while minimised still count towards the warm-up; if they did not, the loop
    // would never end for a window that stays minimised.
    host.minimized = true;
    EXPECT_EQ(RunHarness(path, host, true), 0);
    EXPECT_EQ(host.frames, 0);
}

// Recording writes the baseline: an explicit baseline path is taken from the scenario file's
// folder, relative to it or absolute inside it, and refused, with the reason, when it would
// leave it.
TEST(RenderTestHarness, ExplicitBaselinePathsStayInsideTheScenarioFolder) {
    TempDir dir;
    // This lies in the TempDir but above render, so it is outside the scenario file's folder,
    // while the path below is inside it.
    const std::string absolute = dir / "abs.png";
    const std::string inside = dir / "render/mine/abs.png";
    // In the raw strings a doubled backslash is JSON's escape for a single one, so the last path
    // holds one backslash, just as its expected message does.
    const std::string path = WriteScenarios(
        dir, R"([{"name": "evil", "baselinePath": "../x/evil.png"}, {"name": "abs", "baselinePath": ")" + absolute +
                 R"("}, {"name": "mine", "baselinePath": "mine/base.png"}, {"name": "inside", "baselinePath": ")" +
                 inside + R"("}, {"name": "twice", "baselinePath": "mine//base.png"}, {"name": "back", "baselinePath": )"
                 R"("mine\\base.png"}])");
    FakeHost host;
    std::vector<RenderTestResult> results;
    // Four of the six paths are refused, which makes the run return 1 although the other two are
    // recorded.
    EXPECT_EQ(RunHarness(path, host, true, &results), 1);
    ASSERT_EQ(results.size(), 6u);
    EXPECT_FALSE(results[0].pass);
    EXPECT_EQ(results[0].message, "unsafe baseline path '../x/evil.png' (it climbs out of the scenario file's folder with '..')");
    EXPECT_FALSE(results[1].pass);
    EXPECT_EQ(results[1].message, "unsafe baseline path '" + absolute + "' (an absolute path outside the scenario file's folder '" +
                                      (dir / "render") + "')");
    EXPECT_FALSE(std::filesystem::exists(absolute));
    EXPECT_TRUE(results[2].pass) << results[2].message;
    EXPECT_TRUE(results[3].pass) << results[3].message;
    EXPECT_TRUE(std::filesystem::exists(inside));
    // The doubled slash would lead to the same file as the accepted "mine" scenario; it is refused
    // for how it is written, not for where it points.
    EXPECT_EQ(results[4].message, "unsafe baseline path 'mine//base.png' (it holds an empty part (a doubled or trailing '/'))");
    EXPECT_EQ(results[5].message, "unsafe baseline path 'mine\\base.png' (it holds a backslash or a NUL byte)");
    EXPECT_FALSE(std::filesystem::exists(dir / "x/evil.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "render/mine/base.png"));
    // Refused scenarios render nothing.
    EXPECT_EQ(host.frames, 4);
    // The recorded baseline is the one a comparing run reads.
    EXPECT_EQ(RunHarness(WriteScenarios(dir, R"([{"name": "mine", "baselinePath": "mine/base.png"}])"), host, false), 0);
}

TEST(RenderTestHarness, RunFailuresReturnOne) {
    TempDir dir;
    LogCapture log;
    FakeHost noRenderer;
    noRenderer.renderer = false;
    // The list is empty and would otherwise give 0, so the 1 can come only from the missing
    // renderer.
    EXPECT_EQ(RunHarness(WriteScenarios(dir, "[]"), noRenderer, false), 1);
    EXPECT_TRUE(log.Contains("[App] render-test: the renderer failed to start, no scenarios run"));

    FakeHost host;
    EXPECT_EQ(RunHarness(dir / "missing.json", host, false), 1);
    EXPECT_TRUE(log.Contains("[App] render-test: Could not open " + dir.Path() + "/missing.json"));

    WriteTextFile(dir / "blocker", "x");
    // "blocker" is an ordinary file, so no folder can be created beneath it. The empty list again
    // leaves the folder as the only cause of failure.
    WriteTextFile(dir / "bad-out.json", R"({"outputDir": "blocker/out", "scenarios": []})");
    EXPECT_EQ(RunHarness(dir / "bad-out.json", host, false), 1);
    EXPECT_TRUE(log.Contains("[App] render-test: could not create folder " + dir.Path() + "/blocker/out"));
}

TEST(RenderTestHarness, EmptyScenarioListPasses) {
    TempDir dir;
    FakeHost host;
    LogCapture log;
    // With nothing to run there are no failures, so the result is 0, and the summary line is still
    // logged.
    EXPECT_EQ(RunHarness(WriteScenarios(dir, "[]"), host, false), 0);
    EXPECT_TRUE(log.Contains("[App] render-test summary (0 scenarios, 0 failures):"));
}
