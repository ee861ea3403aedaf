// Windowed runs of the real executable where scripts reach the screens through the script
// host: menus and the HUD, the view snapshot behind nyra.mouseToWorld, and the sample's
// showcase menu driven by keys (an X display and xdotool are needed).
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "support/TestSupport.h"

using nyra::test::ChildProcess;
using nyra::test::TempDir;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The xdotool command, or "" (with a test failure) when it is not installed.
std::string Xdotool() {
    std::string path;
    EXPECT_EQ(nyra::test::RunProcess("/bin/sh", {"-c", "command -v xdotool"}, path), 0)
        << "xdotool is needed to press keys in the window (tools/setup.sh installs it)";
    return path.substr(0, path.find('\n'));
}

// The sample's showcase in a window of its own title, with its saved data in `dir`, the
// extra options after the rest. Nothing is ray traced: the tests are about the script's menu,
// and traced frames of a sanitizer build take seconds each.
std::unique_ptr<ChildProcess> StartShowcase(const TempDir& dir, const std::string& title,
                                            const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--window=0,0,320,180", "--window-title=" + title,
                                     "--project=samples/Sample/Sample.nyraproj",
                                     "--scene=samples/Sample/Scenes/Showcase.json", "--apple-caps"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ChildProcess>(kEngine, args,
                                          std::map<std::string, std::string>{{"NYRA_USER_DATA_ROOT", dir / "userdata"},
                                                                             {"NYRA_WORKSPACE", ""}},
                                          NYRA_SOURCE_ROOT);
}

// The X window of that title once it is mapped; "" with a test failure otherwise.
std::string FindWindow(const std::string& xdotool, const std::string& title) {
    std::string window;
    EXPECT_EQ(nyra::test::RunProcess(xdotool, {"search", "--sync", "--name", title}, window, {}, 30), 0) << window;
    return window.substr(0, window.find('\n'));
}
} // namespace

TEST(EngineScriptWindow, ScriptMenusAndTheMouseRayThroughTheHost) {
    TempDir dir;
    nyra::test::WriteTextFile(dir / "menus.lua", R"(
nyra.popMenu()
nyra.defineMenu('a', {title = 'A'})
nyra.defineMenu('b', {})
nyra.defineMenu('a', {title = 'A again', items = {{'x', function() end}}})
for i = 3, 192 do nyra.defineMenu('m' .. i, {}) end
nyra.log('last menu shown: ' .. tostring(pcall(nyra.pushMenu, 'm192')))
nyra.popMenu()
nyra.defineMenu('overflow', {})
nyra.log('overflow shown: ' .. tostring(pcall(nyra.showMenu, 'overflow')))
nyra.popMenu()
nyra.popMenu()
nyra.log('menus done')
-- Looking 45 degrees up from one unit above the ground: every pixel looks above the horizon.
nyra.setCamera(0, 1, 0, 0, 11, 10)
)");
    nyra::test::WriteTextFile(dir / "level.lua", R"(
local hit = nyra.mouseToWorld(0)
nyra.log('upward ray hits: ' .. tostring(hit))
nyra.setCamera(0, 10, 0, 0, 0, 0.01)
)");
    nyra::test::WriteTextFile(dir / "down.lua", R"(
local hit, x, y, z = nyra.mouseToWorld(0)
nyra.log(string.format('down ray hits: %s at y=%.3f', tostring(hit), y))
nyra.quit()
)");
    ChildProcess engine(kEngine,
                        {"--window=0,0,320,180", "--frames=400",
                         "--exec=exec " + dir / "menus.lua" + ";wait 4;exec " + dir / "level.lua" + ";wait 4;exec " +
                             dir / "down.lua"},
                        {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    ASSERT_EQ(engine.Wait(180), 0) << engine.Output();
    const std::string& out = engine.Output();
    // a, b and a again take two ids, so 192 names fit and the 193rd does not.
    EXPECT_EQ(Count(out, "[Lua] last menu shown: true"), 1u) << out;
    EXPECT_EQ(Count(out, "[Scripting] nyra.defineMenu: too many menus (max 192)"), 1u) << out;
    EXPECT_EQ(Count(out, "[Lua] overflow shown: false"), 1u) << out;
    // Popping with the HUD alone on the stack leaves it there: it is entered once and never left.
    EXPECT_EQ(Count(out, "[App] HUDScreen: entered"), 1u) << out;
    EXPECT_LT(out.find("[Lua] menus done"), out.find("[App] HUDScreen: exited")) << out;
    EXPECT_EQ(Count(out, "[Lua] upward ray hits: false"), 1u) << out;
    EXPECT_EQ(Count(out, "[Lua] down ray hits: true at y=0.000"), 1u) << out;
}

TEST(EngineScriptWindow, TheSampleShowcaseMenuIsDrivenByKeys) {
    const std::string xdotoolPath = Xdotool();
    ASSERT_FALSE(xdotoolPath.empty());
    TempDir dir;
    const std::string title = "NyraShowcase" + std::to_string(::getpid());
    std::unique_ptr<ChildProcess> child = StartShowcase(dir, title);
    ChildProcess& engine = *child;
    // The best count of earlier runs is kept in the saved-data folder; this run counts from 0.
    // Generous: the window and the GPU device start slowly on a loaded machine.
    ASSERT_TRUE(engine.WaitForOutput("Showcase: ready (best ", 120)) << engine.Output();
    const std::string window = FindWindow(xdotoolPath, title);
    ASSERT_FALSE(window.empty());
    auto send = [&](const std::string& command, const std::string& key) {
        std::string output;
        EXPECT_EQ(nyra::test::RunProcess(xdotoolPath, {command, "--window", window, key}, output, {}, 30), 0)
            << output << "\n" << engine.Output();
    };
    // A key is held until the engine has acted on it, then released in a frame of its own (a
    // second covers a slow frame of a sanitizer build).
    auto holdUntil = [&](const std::string& key, const std::string& text) {
        send("keydown", key);
        for (int i = 0; i < 600 && engine.Output().find(text) == std::string::npos; ++i)
            engine.WaitForOutput("\x01never\x01", 0.1);
        send("keyup", key);
        engine.WaitForOutput("\x01never\x01", 1.0);
        return engine.Output().find(text) != std::string::npos;
    };
    ASSERT_TRUE(holdUntil("Return", "Showcase: chime 1 (played true, best ")) << engine.Output();
    ASSERT_TRUE(holdUntil("Return", "Showcase: chime 2 (played true, best ")) << engine.Output();
    // Down moves the selection without a line to wait for: it is held over several frames, even
    // slow ones, so the press and the release never fall into one frame.
    send("keydown", "Down");
    engine.WaitForOutput("\x01never\x01", 1.5);
    send("keyup", "Down");
    engine.WaitForOutput("\x01never\x01", 0.5);
    ASSERT_TRUE(holdUntil("Return", "Showcase: menu closed")) << engine.Output();
    // Closing switches back to the HUD, entered a second time.
    for (int i = 0; i < 100 && Count(engine.Output(), "[App] HUDScreen: entered") < 2; ++i)
        engine.WaitForOutput("\x01never\x01", 0.1);
    EXPECT_EQ(Count(engine.Output(), "[App] HUDScreen: entered"), 2u) << engine.Output();
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.Wait(60), 0) << engine.Output();
    const std::string& out = engine.Output();
    EXPECT_EQ(out.find("error in '"), std::string::npos) << out;
    EXPECT_NE(out.find("[App] Engine shutdown complete"), std::string::npos) << out;
}

// Taps as short as a key can be (xdotool's "key": down and up a few milliseconds apart) at five
// frames a second, so press and release fall into one frame: the tap still reaches the menu.
// The platform's back key (XF86Back, SDL's AC Back) reaches it as Escape, its back action.
TEST(EngineScriptWindow, ATapShorterThanAFrameAndTheBackKeyReachTheShowcaseMenu) {
    const std::string xdotoolPath = Xdotool();
    ASSERT_FALSE(xdotoolPath.empty());
    TempDir dir;
    const std::string title = "NyraShowcaseTaps" + std::to_string(::getpid());
    std::unique_ptr<ChildProcess> child = StartShowcase(dir, title, {"--max-fps=5"});
    ChildProcess& engine = *child;
    ASSERT_TRUE(engine.WaitForOutput("Showcase: ready (best ", 120)) << engine.Output();
    const std::string window = FindWindow(xdotoolPath, title);
    ASSERT_FALSE(window.empty());
    auto tap = [&](const std::string& key, const std::string& text) {
        std::string output;
        EXPECT_EQ(nyra::test::RunProcess(xdotoolPath, {"key", "--window", window, key}, output, {}, 30), 0) << output;
        return engine.WaitForOutput(text, 30);
    };
    // The menu's first call only primes: give it a frame before the first tap.
    engine.WaitForOutput("\x01never\x01", 1.0);
    ASSERT_TRUE(tap("Return", "Showcase: chime 1 (played true, best ")) << engine.Output();
    engine.WaitForOutput("\x01never\x01", 0.5);
    ASSERT_TRUE(tap("Return", "Showcase: chime 2 (played true, best ")) << engine.Output();
    engine.WaitForOutput("\x01never\x01", 0.5);
    ASSERT_TRUE(tap("XF86Back", "Showcase: menu closed")) << engine.Output();
    engine.Signal(SIGTERM);
    EXPECT_EQ(engine.Wait(60), 0) << engine.Output();
    EXPECT_EQ(engine.Output().find("error in '"), std::string::npos) << engine.Output();
}
