// Windowed runs of the real executable (an X display is needed): the window step's options,
// the frame cap line and options that only headless runs read.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "asset/PakWriter.h"
#include "support/TestSupport.h"

using nyra::test::ChildProcess;
using nyra::test::TempDir;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

std::string RunWindowed(const TempDir& dir, std::vector<std::string> args, int& code) {
    ChildProcess child(kEngine, args, {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    code = child.Wait(60);
    return child.Output();
}
} // namespace

TEST(EngineWindow, WindowedRunOpensTheWindowAndClosesItInOrder) {
    TempDir dir;
    int code = -1;
    const std::string out = RunWindowed(dir, {"--frames=3", "--window=10,20,640,360"}, code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[PAL] Window created: 640x360"), std::string::npos) << out;
    EXPECT_NE(out.find("Entering main loop\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Touch input: overlay disabled (native touch queue)"), std::string::npos) << out;
    // The presentation steps this build does not have say so, once each; the composite line
    // names only what the pass does.
    for (const char* line : {"[Editor] Custom Gui framework initialized (dpiScale=1.00)\n",
                             "[Rendering] VFX manager initialised + ECS bridge registered\n",
                             "[Rendering] Composite pipeline created (HDR -> LDR + FXAA)\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        EXPECT_EQ(out.find(line), out.rfind(line)) << line;
    }
    const size_t world = out.find("[ECS] ECS world destroyed");
    const size_t window = out.find("[PAL] Window destroyed");
    const size_t jobs = out.find("[Jobs] Job system shut down");
    EXPECT_LT(world, window);
    EXPECT_LT(window, jobs);
    EXPECT_NE(out.find("Total frames: 3"), std::string::npos) << out;
}

TEST(EngineWindow, WindowOptionTooSmallIsRefused) {
    TempDir dir;
    int code = -1;
    const std::string out = RunWindowed(dir, {"--frames=1", "--window=0,0,100,100"}, code);
    ASSERT_EQ(code, 0) << out;
    EXPECT_NE(out.find("[PAL] --window=0,0,100,100 is not x,y,w,h"), std::string::npos) << out;
    EXPECT_EQ(out.find("Window created: 100x100"), std::string::npos) << out;
}

TEST(EngineWindow, FrameCapLineAndHeadlessOnlyOptions) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string present;
        std::string absent;
    };
    const std::vector<Case> cases = {
        {{"--max-fps=2000"}, "[App] Frame cap 1000 fps\n", ""},
        {{"--max-fps=30", "--frame-stats=2"}, "[App] Frame cap 30 fps, frame stats every 2 s", ""},
        {{"--frame-stats"}, "[App] Frame cap off, frame stats every 5 s", ""},
        {{"--tickrate=30"}, "", "--tickrate"},
        {{"--touch-controls"}, "Touch input: overlay enabled (desktop: mouse emulates finger 0)", ""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--frames=2");
        args.push_back("--window=0,0,320,240");
        int code = -1;
        const std::string out = RunWindowed(dir, args, code);
        EXPECT_EQ(code, 0) << out;
        if (!c.present.empty()) {
            EXPECT_NE(out.find(c.present), std::string::npos) << c.present << "\n" << out;
        }
        if (!c.absent.empty()) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << c.absent << "\n" << out;
        }
    }
}

TEST(EngineWindow, PackagedGameRunsFullscreenWithItsSavedDataInTheUserRoot) {
    namespace fs = std::filesystem;
    TempDir dir;
    fs::create_directories(dir / "game");
    const std::string exe = dir / "game/NyraEngine";
    fs::copy_file(kEngine, exe);
    nyra::asset::PakWriter writer;
    writer.AddBytes("Alpha.nyraproj", {'{', '}'});
    ASSERT_TRUE(writer.Write(dir / "game/Content.pak"));

    ChildProcess child(exe, {"--frames=2"}, {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    const std::string& out = child.Output();
    EXPECT_NE(out.find("Auto-launch: packaged game"), std::string::npos) << out;
    EXPECT_NE(out.find(" fullscreen (Vulkan: "), std::string::npos) << "game mode opens a fullscreen window\n" << out;
    // A packaged game beside its pak keeps its saved data under the user data root for its name.
    EXPECT_TRUE(fs::exists(dir / "userdata/NyraEngine/Saved/Logs/Engine.log"));
    EXPECT_FALSE(fs::exists(dir / "game/Saved"));
}

TEST(EngineWindow, ShaderHotReloadWatchesTheSourceTreesShaderFolder) {
    TempDir dir;
    const std::map<std::string, std::string> env = {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
    ChildProcess windowed(kEngine, {"--frames=2", "--window=0,0,320,240"}, env, NYRA_SOURCE_ROOT);
    ASSERT_EQ(windowed.Wait(60), 0) << windowed.Output();
    EXPECT_NE(windowed.Output().find("[Core] Hot-reload: watching '" + std::string(NYRA_SOURCE_ROOT) +
                                     "/engine/rhi/private/vulkan/shaders' for 4 extensions"),
              std::string::npos)
        << windowed.Output();
    EXPECT_NE(windowed.Output().find("[App] Hot-reload system initialized"), std::string::npos);

    ChildProcess headless(kEngine, {"--headless", "--frames=2"}, env, NYRA_SOURCE_ROOT);
    ASSERT_EQ(headless.Wait(60), 0);
    EXPECT_EQ(headless.Output().find("Hot-reload"), std::string::npos) << "headless runs do not hot-reload";
}

TEST(EngineWindow, MobileTierCapsTheFrameRateAndAProjectMayRaiseIt) {
    TempDir dir;
    nyra::test::WriteTextFile(dir / "Mobile.nyraproj", R"({"name": "Mobile", "settings": {"mobileTargetFps": 45}})");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> present;
    };
    const Case cases[] = {
        {{"--frames=2", "--mobile-tier=low"},
         {"Mobile render tier Low: scale 0.50, shadows 512px, lite scene shader true", "(17 console commands;",
          "Frame cap 30 fps"}},
        {{"--frames=2", "--mobile-tier=High", "--max-fps=90"}, {"(8 console commands;", "lite scene shader false", "Frame cap 90 fps"}},
        {{"--frames=2", "--mobile-tier=2"}, {"--mobile-tier=2: expected low|medium|high|off — ignored"}},
        {{"--frames=2", "--mobile-tier=med", "--project=" + (dir / "Mobile.nyraproj")},
         {"(15 console commands;", "Frame cap 30 -> 45 (project mobileTargetFps)"}},
    };
    for (const Case& c : cases) {
        int code = -1;
        const std::string out = RunWindowed(dir, c.args, code);
        ASSERT_EQ(code, 0) << out;
        for (const std::string& text : c.present) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
}

TEST(EngineWindow, UiFontIsBakedAndTheHudIsTheFirstScreen) {
    TempDir dir;
    int code = -1;
    const std::string out = RunWindowed(dir, {"--frames=3", "--window=0,0,320,180"}, code);
    ASSERT_EQ(code, 0) << out;
    const size_t baked = out.find("[Rendering] Font loaded: 64px, atlas 1024x1024, ");
    const size_t font = out.find("[Rendering] UI font: bundled DejaVuSans.ttf (741 KB, 64px bake, 1024 atlas)");
    const size_t hud = out.find("[App] HUDScreen: entered");
    const size_t screens = out.find("[App] Screen manager initialized (HUD active, 8 screens registered)");
    ASSERT_NE(baked, std::string::npos) << out;
    ASSERT_NE(font, std::string::npos) << out;
    ASSERT_NE(hud, std::string::npos) << out;
    ASSERT_NE(screens, std::string::npos) << out;
    EXPECT_LT(baked, font);
    EXPECT_LT(font, hud);
    EXPECT_LT(hud, screens);
    EXPECT_NE(out.find("[App] ScreenManager: registering screen id=5\n"), std::string::npos) << out;
    // The eight built-in screens in their order, the console last.
    size_t previous = 0;
    for (int id : {5, 6, 7, 0, 9, 10, 11, 8}) {
        const size_t at = out.find("[App] ScreenManager: registering screen id=" + std::to_string(id) + "\n");
        ASSERT_NE(at, std::string::npos) << id << "\n" << out;
        EXPECT_GT(at, previous) << id;
        previous = at;
    }
    EXPECT_EQ(out.find("mode: editor + screen manager skipped"), std::string::npos) << out;
    EXPECT_EQ(out.find("Screen manager not part of this build"), std::string::npos) << out;

    // --system-font skips the compiled-in font and bakes DejaVu Sans from the system.
    const std::string system = RunWindowed(dir, {"--frames=2", "--window=0,0,320,180", "--system-font"}, code);
    ASSERT_EQ(code, 0) << system;
    EXPECT_NE(system.find("[Rendering] Font loaded: 64px, atlas 1024x1024, "), std::string::npos) << system;
    EXPECT_EQ(system.find("UI font: bundled"), std::string::npos) << system;
    EXPECT_EQ(system.find("Bundled UI font failed"), std::string::npos) << system;
    EXPECT_EQ(system.find("No font could be loaded"), std::string::npos) << system;
}

// "loc set" runs the top screen's OnEnter again, so its texts are looked up in the new locale.
TEST(EngineWindow, LocSetEntersTheTopScreenAgain) {
    TempDir dir;
    int code = -1;
    const std::string out = RunWindowed(dir, {"--frames=4", "--window=0,0,320,180", "--exec=loc set fr-FR"}, code);
    ASSERT_EQ(code, 0) << out;
    const size_t command = out.find("--exec: loc set fr-FR -> active locale = fr-FR");
    ASSERT_NE(command, std::string::npos) << out;
    const size_t first = out.find("[App] HUDScreen: entered");
    const size_t again = out.find("[App] HUDScreen: entered", first + 1);
    ASSERT_NE(again, std::string::npos) << out;
    EXPECT_LT(first, command);
    EXPECT_LT(again, command) << "the command's echo follows its reply";
    EXPECT_EQ(out.find("[App] HUDScreen: entered", again + 1), std::string::npos) << out;
}

TEST(EngineWindow, AConsoleLineTypedIntoTheWindowRuns) {
    std::string xdotoolPath;
    ASSERT_EQ(nyra::test::RunProcess("/bin/sh", {"-c", "command -v xdotool"}, xdotoolPath), 0)
        << "xdotool is needed to type into the window (tools/setup.sh installs it)";
    xdotoolPath = xdotoolPath.substr(0, xdotoolPath.find('\n'));
    TempDir dir;
    const std::string title = "NyraConsoleTyping" + std::to_string(::getpid());
    ChildProcess engine(kEngine, {"--window=0,0,320,180", "--window-title=" + title},
                        {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    ASSERT_TRUE(engine.WaitForOutput("Entering main loop", 60)) << engine.Output();
    std::string window;
    ASSERT_EQ(nyra::test::RunProcess(xdotoolPath, {"search", "--sync", "--name", title}, window, {}, 30), 0) << window;
    window = window.substr(0, window.find('\n'));
    auto xdotool = [&](std::vector<std::string> args) {
        std::string output;
        EXPECT_EQ(nyra::test::RunProcess(xdotoolPath, args, output, {}, 30), 0)
            << args[0] << " " << window << ": " << output << "\n" << engine.Output();
    };
    // Sent to the window itself: other tests' windows on the same display may take the focus.
    auto send = [&](const std::string& command, const std::string& what) {
        xdotool(command == "type" ? std::vector<std::string>{"type", "--window", window, "--delay", "40", what}
                                  : std::vector<std::string>{command, "--window", window, what});
    };
    // The loop reads the keys' state once a frame, so a press is held until the engine has
    // acted on it (a slow frame would otherwise see the press and the release together).
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = engine.Output().find(text); at != std::string::npos; at = engine.Output().find(text, at + 1)) ++n;
        return n;
    };
    auto holdUntil = [&](const std::string& key, const std::string& text, size_t times) {
        send("keydown", key);
        for (int i = 0; i < 600 && count(text) < times; ++i) engine.WaitForOutput("\x01never\x01", 0.1);
        send("keyup", key);
        // The release must reach a frame of its own: a press sent in the same frame would read
        // as the key held on, with no new press. Under AddressSanitizer the first frames after
        // a screen opens take seconds.
#if defined(NYRA_TEST_ASAN)
        engine.WaitForOutput("\x01never\x01", 3.0);
#else
        engine.WaitForOutput("\x01never\x01", 0.3);
#endif
        return count(text) >= times;
    };
    // Typed while the HUD is on top: nothing runs.
    send("type", "quit");
    send("keydown", "Return");
    xdotool({"sleep", "0.3"});
    send("keyup", "Return");
    ASSERT_TRUE(holdUntil("grave", "[App] DevConsoleScreen: entered", 1)) << engine.Output();
    send("type", "t.maxfps 120");
    ASSERT_TRUE(holdUntil("Return", "Frame cap off -> 120 (t.maxfps)", 1)) << engine.Output();
    // Closed and opened again: typing works on the new tree.
    ASSERT_TRUE(holdUntil("grave", "[App] DevConsoleScreen: exited", 1)) << engine.Output();
    ASSERT_TRUE(holdUntil("grave", "[App] DevConsoleScreen: entered", 2)) << engine.Output();
    send("type", "quit");
    // The window closes while the key is down, so no release follows (a key sent to a window
    // presses nothing on the display's keyboard).
    send("keydown", "Return");
    EXPECT_EQ(engine.Wait(60), 0) << engine.Output();
    const std::string& out = engine.Output();
    EXPECT_NE(out.find("[App] Engine shutdown complete"), std::string::npos) << out;
    // The first "quit", typed over the HUD, did not end the run before the console opened.
    EXPECT_LT(out.find("[App] DevConsoleScreen: entered"), out.find("Engine shutting down"));
}

// The r.* commands reach the running renderer: the mobile tier's "r.cull 0" turns GPU culling
// off, and typed lines switch the debug views and report the cull statistics.
// On lavapipe (a device that draws on the processor) the engine weighs the window against the
// software budget and says so in one line; the option, a mobile tier and a render test keep it
// out. Whatever the window, the virtual shadow map's atlas is one allocation there, named in
// that line; the option keeps the sparse atlas.
TEST(EngineWindow, SoftwareDeviceSettingsAreChosenOnceAndTheOptionKeepsThemOut) {
    TempDir dir;
    const std::string line = "[Rendering] Software device llvmpipe";
    struct Case {
        std::vector<std::string> args;
        size_t lines;
        const char* atlas;
    };
    const Case cases[] = {
        {{"--frames=2", "--window=0,0,320,180"}, 1, "[Rendering] VSM atlas ready (4096x4096 D32_SFLOAT, monolithic bind)"},
        {{"--frames=2", "--window=0,0,320,180", "--software-defaults=off"}, 0,
         "[Rendering] VSM atlas ready (4096x4096 D32_SFLOAT, sparse residency, all 4 tiles bound)"},
        {{"--frames=2", "--window=0,0,320,180", "--mobile-tier=low"}, 0,
         "[Rendering] VSM atlas ready (16x16 D32_SFLOAT, placeholder: no VSM on this tier)"},
    };
    for (const Case& c : cases) {
        int code = -1;
        const std::string out = RunWindowed(dir, c.args, code);
        ASSERT_EQ(code, 0) << out;
        size_t found = 0;
        for (size_t at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++found;
        EXPECT_EQ(found, c.lines) << c.args.back() << "\n" << out;
        EXPECT_NE(out.find(c.atlas), std::string::npos) << c.args.back() << "\n" << out;
        if (c.lines)
            EXPECT_NE(out.find("a 320x180 window keeps every setting but the virtual shadow map's atlas, on one allocation "
                               "instead of sparse pages (--software-defaults=off for the sparse atlas)"),
                      std::string::npos)
                << out;
    }
}

TEST(EngineWindow, RendererCommandsReachTheRunningRenderer) {
    TempDir dir;
    const std::string root = NYRA_SOURCE_ROOT;
    ChildProcess child(kEngine,
                       {"--frames=70", "--mobile-tier=low", "--project=" + root + "/samples/Sample/Sample.nyraproj",
                        "--exec=r.cull;r.cullstats 1;r.debug.frustum 1;r.wireframe 1;r.viewmode 2x;r.vrs.enable 1;r.vrs;"
                        "r.prerotate;r.debug.ground 1;r.scene.skipslot 600"},
                       {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}}, root);
    const int code = child.Wait(90);
    const std::string out = child.Output();
    ASSERT_EQ(code, 0) << out;
    for (const char* text : {"GPU cull pipeline online", "--exec: r.cull -> r.cull = 0", "--exec: r.cullstats 1 -> r.cullstats = 1",
                             "--exec: r.debug.frustum 1 -> r.debug.frustum = 1", "--exec: r.viewmode 2x -> r.viewmode = 2",
                             "--exec: r.vrs.enable 1 -> r.vrs.enable: device does not support attachment VRS",
                             "--exec: r.vrs -> r.vrs: device VRS=unsupported, sample map 4x3, coarse tiles=8/12",
                             "--exec: r.prerotate -> r.prerotate = 1 (swap chain rotation 0)",
                             "--exec: r.scene.skipslot 600 -> r.scene.skipslot = 568", "[cull] cpu: ", "[cull] heaviest slots:"})
        EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    EXPECT_EQ(out.find("Unknown command: r."), std::string::npos) << out;
}

TEST(EngineWindow, ASaveSlotClickedInTheSaveScreenIsWritten) {
    std::string xdotoolPath;
    ASSERT_EQ(nyra::test::RunProcess("/bin/sh", {"-c", "command -v xdotool"}, xdotoolPath), 0)
        << "xdotool is needed to click into the window (tools/setup.sh installs it)";
    xdotoolPath = xdotoolPath.substr(0, xdotoolPath.find('\n'));
    TempDir dir;
    const std::string title = "NyraSaveSlot" + std::to_string(::getpid());
    // Away from the corner where the other windowed tests open theirs.
    ChildProcess engine(kEngine, {"--window=900,500,320,180", "--window-title=" + title, "--exec=screen.saveload save"},
                        {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    ASSERT_TRUE(engine.WaitForOutput("[App] SaveLoadScreen: entered (mode=Save)", 60)) << engine.Output();
    const std::string& out = engine.Output();
    const std::string live = "[App] Save system live: '";
    const size_t at = out.find(live);
    ASSERT_NE(at, std::string::npos) << out;
    const std::string saves = out.substr(at + live.size(), out.find('\'', at + live.size()) - at - live.size());
    const std::string slotFile = saves + "/slot0.sav";
    std::filesystem::remove(slotFile);

    std::string window;
    ASSERT_EQ(nyra::test::RunProcess(xdotoolPath, {"search", "--sync", "--name", title}, window, {}, 30), 0) << window;
    window = window.substr(0, window.find('\n'));
    auto xdotool = [&](std::vector<std::string> args) {
        std::string output;
        EXPECT_EQ(nyra::test::RunProcess(xdotoolPath, args, output, {}, 30), 0) << args[0] << ": " << output;
    };
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t i = out.find(text); i != std::string::npos; i = out.find(text, i + 1)) ++n;
        return n;
    };
    auto pump = [&](double seconds) { engine.WaitForOutput("\x01never\x01", seconds); };
    // A click held until the engine has seen a few frames of it. At 320 x 180 one pixel is six
    // canvas units: slot 1's row spans canvas y 395..426, the Save button x 230..706, y 700..990.
    auto click = [&](int x, int y) {
        xdotool({"mousemove", "--window", window, std::to_string(x), std::to_string(y)});
        pump(0.3);
        xdotool({"mousedown", "--window", window, "1"});
        pump(0.4);
        xdotool({"mouseup", "--window", window, "1"});
        pump(0.3);
    };
    for (int attempt = 0; attempt < 5 && count("[App] SaveLoad: saving to slot 0") == 0; ++attempt) {
        click(160, 68);
        click(78, 141);
    }
    ASSERT_EQ(count("[App] SaveLoad: saving to slot 0"), 1u) << out;
    EXPECT_TRUE(std::filesystem::exists(slotFile)) << slotFile << "\n" << out;

    // Escape closes the screen (and the HUD is on top again).
    xdotool({"keydown", "--window", window, "Escape"});
    for (int i = 0; i < 100 && count("[App] SaveLoadScreen: exited") == 0; ++i) pump(0.1);
    xdotool({"keyup", "--window", window, "Escape"});
    EXPECT_EQ(count("[App] SaveLoadScreen: exited"), 1u) << out;
    EXPECT_EQ(count("[App] SaveLoad: back"), 0u) << "Escape goes back without the Back button's line";
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.Wait(60), 0) << out;
    std::filesystem::remove(slotFile);
}
