// Kinetry in its window on lavapipe, with validation on, the engine in this process: the title
// and play frames against committed baselines, and the mouse turning the camera in play,
// moved through the X server by xdotool. Every frame advances the same game time
// (--fixed-fps), so frame N shows the same state however fast the machine drew it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "RendererRig.h"
#include "TestSupport.h"
#include "app/ChildProcess.h"
#include "app/Engine.h"
#include "app/GameModuleRegistry.h"
#include "app/PngImage.h"
#include "app/RenderTestCompare.h"
#include "app/RenderTestConfig.h"
#include "kinetry/KinetryModule.h"
#include "ui/screens/MenuScreen.h"

namespace nyra::kinetry {
namespace {
namespace fs = std::filesystem;

const std::string kBaselineDir = std::string(NYRA_SOURCE_ROOT) + "/tests/kinetry/baselines";
const std::string kProject = "--project=samples/Kinetry/Kinetry.nyraproj"; // content paths are relative
const std::string kWindow = "--window=0,0,320,180";

// What a run shares with its test. The module writes on the main thread; the atomics are read
// by the thread that drives xdotool, which moves `phase` on.
struct RunWatch {
    bool startPlay = false; // choose "Play" on the title before the first frame
    std::atomic<int32_t> mode{-1};
    std::atomic<uint64_t> frames{0};
    std::atomic<int> phase{0}; // 0 waiting, 1 turning, 2 turned
    std::atomic<bool> before{false};
    float yawBefore = 0.0f, pitchBefore = 0.0f, yawAfter = 0.0f, pitchAfter = 0.0f;
    bool after = false;
    int framesAfter = 0;
};
RunWatch* g_Watch = nullptr;

// The Kinetry module as the engine drives it, watched after each frame's update.
class WatchedKinetry final : public app::GameModule {
public:
    bool Initialize(const app::GameModuleContext& context) override {
        m_Context = context;
        if (!m_Inner.Initialize(context)) return false;
        if (g_Watch->startPlay && m_Inner.TitleMenu())
            for (const screens::MenuItem& item : m_Inner.TitleMenu()->items)
                if (item.label == "Play") item.action();
        return true;
    }
    void FixedUpdate(double fixedDt) override { m_Inner.FixedUpdate(fixedDt); }
    void Update() override {
        m_Inner.Update();
        RunWatch& w = *g_Watch;
        w.mode = m_Inner.Mode();
        ++w.frames;
        const int phase = w.phase;
        if (phase >= 1 && !w.before) {
            w.yawBefore = m_Inner.CameraYaw();
            w.pitchBefore = m_Inner.CameraPitch();
            w.before = true;
        }
        if (phase == 2 && !w.after) {
            w.yawAfter = m_Inner.CameraYaw();
            w.pitchAfter = m_Inner.CameraPitch();
            w.after = true;
        }
        if (phase == 2 && ++w.framesAfter == 3 && m_Context.requestQuit) m_Context.requestQuit();
    }
    void CollectDebugLines(std::vector<app::DebugLine>& lines) override { m_Inner.CollectDebugLines(lines); }
    void Shutdown() override { m_Inner.Shutdown(); }

private:
    KinetryModule m_Inner;
    app::GameModuleContext m_Context;
};

class KinetryWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run -a)";
        test::UseLavapipeDriver();
        ::setenv("NYRA_USER_DATA_ROOT", (m_Dir / "userdata").c_str(), 1);
        g_Watch = &m_Watch;
        app::GameModuleRegistry::Get().Register("Kinetry", [] { return std::make_unique<WatchedKinetry>(); });
    }
    void TearDown() override {
        g_Watch = nullptr;
        ::unsetenv("NYRA_USER_DATA_ROOT");
    }

    // Starts the engine on the Kinetry project with `options`, runs `during` beside its main
    // loop and waits for both. Nothing is ray traced: these frames are about the module, and
    // tracing each of them on a software driver costs minutes.
    void Run(std::vector<std::string> options, const std::function<void()>& during = {}) {
        options.insert(options.begin(), {"NyraEngine", kProject, kWindow, "--vulkan-validation", "--apple-caps"});
        std::vector<const char*> argv;
        for (const std::string& a : options) argv.push_back(a.c_str());
        app::Engine engine;
        ASSERT_TRUE(engine.Initialize(static_cast<int>(argv.size()), argv.data()));
        ASSERT_TRUE(m_Log.Contains("[App] Kinetry ready"));
        std::thread driver;
        if (during) driver = std::thread(during);
        engine.Run();
        if (driver.joinable()) driver.join();
        engine.Shutdown();
        test::ExpectNoValidationErrors(m_Log);
    }

    // Compares a capture with its committed baseline (NYRA_UPDATE_RENDER_BASELINES=1 records
    // it), with the render tests' tolerances; the diff image goes to the build folder.
    static void ExpectMatchesBaseline(const std::string& shot, const std::string& name) {
        const std::string baselinePath = kBaselineDir + "/" + name + ".png";
        if (std::getenv("NYRA_UPDATE_RENDER_BASELINES")) {
            fs::create_directories(kBaselineDir);
            fs::copy_file(shot, baselinePath, fs::copy_options::overwrite_existing);
        }
        const std::optional<app::RgbaImage> capture = app::LoadPngRgba(shot);
        const std::optional<app::RgbaImage> baseline = app::LoadPngRgba(baselinePath);
        ASSERT_TRUE(capture.has_value()) << "no capture at " << shot;
        ASSERT_TRUE(baseline.has_value()) << "no baseline at " << baselinePath
                                          << " (tools/update-render-baselines.sh records it)";
        ASSERT_EQ(capture->width, baseline->width);
        ASSERT_EQ(capture->height, baseline->height);
        app::RenderTestScenario scenario;
        scenario.name = name;
        const app::RenderTestResult result =
            app::CompareWithBaseline(scenario, capture->pixels, baseline->pixels, capture->width, capture->height, 8,
                                     0.5f, std::string(NYRA_TEST_BINARY_DIR) + "/diffs/" + name + ".diff.png");
        EXPECT_TRUE(result.pass) << name << ": " << result.message;
    }

    test::TempDir m_Dir;
    test::LogCapture m_Log;
    RunWatch m_Watch;
};

// The title menu over the autopilot walking the course, 40 frames in.
TEST_F(KinetryWindow, TitleFrameMatchesItsBaseline) {
    const std::string shot = m_Dir / "kinetry_title.png";
    Run({"--fixed-fps=60", "--frames=40", "--screenshot=" + shot});
    EXPECT_EQ(m_Watch.mode, kModeTitle);
    ExpectMatchesBaseline(shot, "kinetry_title");
}

// Play chosen on the title: the character at the start with the HUD's lines and the debug
// lines, 40 frames in.
TEST_F(KinetryWindow, PlayFrameMatchesItsBaseline) {
    m_Watch.startPlay = true;
    const std::string shot = m_Dir / "kinetry_play.png";
    Run({"--fixed-fps=60", "--frames=40", "--screenshot=" + shot});
    EXPECT_EQ(m_Watch.mode, kModePlay);
    ExpectMatchesBaseline(shot, "kinetry_play");
    // The course ground keeps its dark base colour over the lower half of the frame beside the
    // character (measured about 100 of 255; the renderer's grey default plane at the same height
    // used to show through it, about 150).
    const std::optional<app::RgbaImage> frame = app::LoadPngRgba(shot);
    ASSERT_TRUE(frame.has_value());
    double sum = 0.0;
    int count = 0;
    for (uint32_t y = frame->height * 5 / 9; y < frame->height - 5; ++y)
        for (uint32_t x = 0; x < frame->width; ++x) {
            if (x >= frame->width * 13 / 32 && x < frame->width * 19 / 32) continue; // the character
            const uint8_t* p = &frame->pixels[(static_cast<size_t>(y) * frame->width + x) * 4];
            sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
            ++count;
        }
    EXPECT_LT(sum / count, 125.0) << "the ground reads light";
}

// Play entered with Return on the title, then the mouse moved right and down over several
// frames: the camera turns right and looks further down, at one and at two fixed steps a
// frame. Under load X events arrive late and in bunches, so only the direction is checked; the
// amount per frame is the mouse-look rule's own test.
class KinetryMouseTurn : public KinetryWindow, public testing::WithParamInterface<int> {};

TEST_P(KinetryMouseTurn, MouseMotionTurnsTheCamera) {
    std::string xdotool;
    ASSERT_EQ(test::RunProcess("/bin/sh", {"-c", "command -v xdotool"}, xdotool), 0)
        << "xdotool is needed to move the mouse (tools/setup.sh installs it)";
    xdotool = xdotool.substr(0, xdotool.find('\n'));
    const std::string title = "KinetryTurn" + std::to_string(::getpid());
    std::string failure;
    const auto drive = [&] {
        RunWatch& w = m_Watch;
        const auto sleep = [](double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); };
        // Generous: frames are slow on a loaded machine.
        const auto waitFor = [&](const std::function<bool()>& done, double seconds) {
            for (double t = 0.0; t < seconds && !done(); t += 0.05) sleep(0.05);
            return done();
        };
        const auto run = [&](std::vector<std::string> args) {
            std::string output;
            if (test::RunProcess(xdotool, args, output, {}, 30) != 0) failure += "xdotool failed: " + output + "\n";
        };
        std::string window;
        if (test::RunProcess(xdotool, {"search", "--sync", "--name", title}, window, {}, 60) != 0) failure += window;
        window = window.substr(0, window.find('\n'));
        if (failure.empty() && !waitFor([&] { return w.mode == kModeTitle && w.frames > 5; }, 120))
            failure += "the title never came\n";
        if (failure.empty()) {
            // The pointer rests in a corner of the window, clear of the menu rows: the window
            // has the mouse, and no row is hovered.
            run({"mousemove", "--window", window, "4", "4"});
            // Return is held until the menu has acted on it.
            run({"keydown", "--window", window, "Return"});
            if (!waitFor([&] { return w.mode == kModePlay; }, 60)) failure += "Return did not start play\n";
            run({"keyup", "--window", window, "Return"});
        }
        if (failure.empty()) {
            const uint64_t entered = w.frames;
            waitFor([&] { return w.frames > entered + 10; }, 60);
            w.phase = 1;
            waitFor([&] { return w.before.load(); }, 60);
            // Small moves spread over many frames, as a hand moves a mouse.
            for (int i = 0; i < 10; ++i) {
                run({"mousemove_relative", "--", "12", "6"});
                sleep(0.1);
            }
            const uint64_t moved = w.frames;
            waitFor([&] { return w.frames > moved + 10; }, 60);
        }
        // Always: the module ends the run a few frames after this.
        w.phase = 2;
    };
    Run({"--fixed-fps=" + std::to_string(GetParam()), "--frames=20000", "--window-title=" + title}, drive);
    ASSERT_TRUE(failure.empty()) << failure;
    ASSERT_TRUE(m_Watch.before && m_Watch.after);
    EXPECT_GT(m_Watch.yawAfter, m_Watch.yawBefore + 0.05f) << "moving right turns the camera right";
    EXPECT_GT(m_Watch.pitchAfter, m_Watch.pitchBefore + 0.02f) << "moving down looks further down";
}

// 60 frames a second: one fixed step a frame; 30: two.
INSTANTIATE_TEST_SUITE_P(StepsPerFrame, KinetryMouseTurn, testing::Values(60, 30));

} // namespace
} // namespace nyra::kinetry
