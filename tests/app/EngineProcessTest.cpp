// The real executable, run as a child process: frame limits, signals, exit codes and the
// install layout.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "asset/PakWriter.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::test::ChildProcess;
using nyra::test::RunProcess;
using nyra::test::TempDir;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

// Every run keeps its user data in its own folder.
std::map<std::string, std::string> UserDataEnv(const TempDir& dir) {
    return {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
}

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++count;
    return count;
}

// An installed copy of the executable in its own folder, with the marker beside it.
std::string MakeInstalledCopy(const TempDir& dir, bool withMarker) {
    fs::create_directories(dir / "install");
    const std::string exe = dir / "install/NyraEngine";
    fs::copy_file(kEngine, exe);
    if (withMarker) nyra::test::WriteTextFile(dir / "install/NyraEngine.installed", "");
    return exe;
}
} // namespace

TEST(EngineProcess, HeadlessFrameLimitRunsExactlyThatManyIterations) {
    TempDir dir;
    ChildProcess child(kEngine, {"--headless", "--frames=4"}, UserDataEnv(dir));
    ASSERT_EQ(child.Wait(30), 0) << child.Output();
    const std::string& out = child.Output();
    EXPECT_NE(out.find("--frames=4: auto-quit after 4 frames"), std::string::npos);
    EXPECT_NE(out.find("--frames limit reached (4); requesting shutdown"), std::string::npos);
    EXPECT_NE(out.find("Total frames: 4"), std::string::npos) << out;
    EXPECT_NE(child.LastLine().find("[App] Engine shutdown complete"), std::string::npos) << child.LastLine();
    // No renderer, so no UI font and no screens.
    EXPECT_NE(out.find("[App] headless mode: editor + screen manager skipped"), std::string::npos) << out;
    EXPECT_EQ(out.find("UI font"), std::string::npos) << out;
    EXPECT_EQ(out.find("ScreenManager"), std::string::npos) << out;
}

TEST(EngineProcess, RenderTestWithHeadlessIsRefused) {
    TempDir dir;
    for (const char* mode : {"--headless", "--server"}) {
        std::string output;
        const int code = RunProcess(kEngine, {mode, "--render-test=scenarios.json", "--frames=1"}, output, UserDataEnv(dir));
        EXPECT_EQ(code, 1) << mode;
        EXPECT_NE(output.find("--render-test requires a GPU and cannot combine with --headless/--server"), std::string::npos);
        EXPECT_EQ(output.find("Engine shutdown complete"), std::string::npos) << "start-up failed, so no shutdown";
    }
    // Without "=" it is only a flag and combines with headless.
    std::string output;
    EXPECT_EQ(RunProcess(kEngine, {"--headless", "--render-test", "--frames=1"}, output, UserDataEnv(dir)), 0) << output;
}

TEST(EngineProcess, SignalsShutDownInOrderWithExitCodeZero) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        TempDir dir;
        ChildProcess child(kEngine, {"--headless"}, UserDataEnv(dir));
        ASSERT_TRUE(child.Started());
        ASSERT_TRUE(child.WaitForOutput("Entering main loop (headless)", 30)) << child.Output();
        child.Signal(sig);
        EXPECT_EQ(child.Wait(30), 0) << "signal " << sig << "\n" << child.Output();
        const std::string& out = child.Output();
        const size_t requested = out.find("Shutdown requested by signal (Ctrl+C / SIGTERM / console close)");
        const size_t exited = out.find("Main loop exited");
        const size_t down = out.find("Engine shutting down...");
        ASSERT_NE(requested, std::string::npos) << out;
        EXPECT_LT(requested, exited);
        EXPECT_LT(exited, down);
        EXPECT_NE(child.LastLine().find("Engine shutdown complete"), std::string::npos) << child.LastLine();
    }
}

// A main thread stuck inside one call never sees the signal's flag: the watchdog ends the
// process after its wait with the signal's code and one line, and a second SIGTERM or SIGINT
// ends it at once. The preloaded shim makes the main thread that takes SIGUSR1 never return.
TEST(EngineProcess, AStuckMainThreadStillEndsOnSigterm) {
    // The logger's line, or the plain one written past the logger when the stuck thread holds
    // the log lock; both begin so.
    const std::string watchdog = "[App] Shutdown requested by signal, but the main loop did not reach its shutdown";
    for (const int second : {0, SIGTERM, SIGINT}) {
        SCOPED_TRACE(second);
        TempDir dir;
        std::map<std::string, std::string> env = UserDataEnv(dir);
        env["LD_PRELOAD"] = NYRA_FAULT_SHIM;
#if defined(NYRA_TEST_ASAN)
        const char* options = std::getenv("ASAN_OPTIONS");
        env["ASAN_OPTIONS"] = std::string(options ? options : "") + ":verify_asan_link_order=0";
#endif
        ChildProcess child(kEngine, {"--headless"}, env);
        ASSERT_TRUE(child.WaitForOutput("Entering main loop (headless)", 30)) << child.Output();
        // Past the first frames' lines, so the thread usually stalls outside a log call.
        child.WaitForOutput("\x01never\x01", 1.0);
        child.Signal(SIGUSR1);
        child.WaitForOutput("\x01never\x01", 0.5);
        child.Signal(SIGTERM);
        if (second != 0) {
            child.WaitForOutput("\x01never\x01", 0.5);
            child.Signal(second);
            EXPECT_EQ(child.Wait(5), 128 + second) << child.Output();
            EXPECT_EQ(child.Output().find(watchdog), std::string::npos) << "at once, before the watchdog's wait ended";
        } else {
            EXPECT_EQ(child.Wait(60), 143) << child.Output();
            EXPECT_NE(child.LastLine().find(watchdog), std::string::npos) << child.Output();
        }
        EXPECT_EQ(child.Output().find("Engine shutting down"), std::string::npos) << child.Output();
    }
}

TEST(EngineProcess, ToolModesCheckTheirOptions) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--cook=Content"}, "[Asset] CookDirectory: source is not a directory: 'Content'"},
        {{"--cook=Content", "--package=game.nyraproj"}, "[Asset] CookDirectory: source is not a directory: 'Content'"},
        {{"--package=game.nyraproj"}, "--package: 'game.nyraproj' is not a .nyraproj (or a dir with one)"},
        {{"--cook=Content", "--cook-textures=bc6"}, "--cook-textures='bc6': expected a comma list of bc7/astc/etc2, or all/none/default"},
        {{"--package=g.nyraproj", "--cook-mobile-tier=High"}, "--cook-mobile-tier='High': expected low, medium or high"},
    };
    for (const Case& c : cases) {
        std::string output;
        ChildProcess child(kEngine, c.args, UserDataEnv(dir), dir.Path());
        EXPECT_EQ(child.Wait(30), 1) << c.line;
        EXPECT_NE(child.Output().find(c.line), std::string::npos) << child.Output();
        EXPECT_EQ(child.Output().find("Entering main loop"), std::string::npos);
    }
    // The tool logs go to Saved/Logs under the working directory outside an installation.
    EXPECT_TRUE(fs::exists(dir / "Saved/Logs/Engine.log"));
}

TEST(EngineProcess, TickrateAndWorkersOptionsAreCheckedAsDocumented) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Case> cases = {
        {{"--headless", "--tickrate=30"}, "--tickrate=30: fixed timestep 0.0333s"},
        {{"--headless", "--tickrate=0"}, "--tickrate=0 out of range [1,240]; keeping 60 Hz"},
        {{"--headless", "--tickrate=500"}, "--tickrate=500 out of range [1,240]; keeping 60 Hz"},
        {{"--headless", "--tickrate=fast"}, "--tickrate=fast out of range [1,240]; keeping 60 Hz"},
        // Each of the two frames owes two 1/60 s steps, however long it took.
        {{"--headless", "--fixed-fps=30"}, "--fixed-fps=30: every frame advances 0.0333s of game time, whatever the clock"},
        {{"--headless", "--fixed-fps=30"}, "Total ticks: 4  Total frames: 2"},
        {{"--headless", "--fixed-fps=0"}, "--fixed-fps=0 out of range [1,1000]; frames follow the clock"},
        {{"--headless", "--fixed-fps=fast"}, "--fixed-fps=fast out of range [1,1000]; frames follow the clock"},
        {{"--headless", "--workers=0"}, "--workers=0 out of range (1..64); using default"},
        {{"--headless", "--workers=65"}, "--workers=65 out of range (1..64); using default"},
        {{"--headless", "--frames=abc"}, "--frames=abc is not a frame count; no frame limit"},
        {{"--headless", "--frames=-5"}, "--frames=-5 is not a frame count; no frame limit"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // A --frames value that is no count means no limit, so that run is ended by a signal.
        const bool unlimited = args.back().starts_with("--frames=");
        if (!unlimited) args.push_back("--frames=2");
        ChildProcess child(kEngine, args, UserDataEnv(dir));
        if (unlimited) {
            ASSERT_TRUE(child.WaitForOutput("Entering main loop", 30));
            child.Signal(SIGTERM);
        }
        EXPECT_EQ(child.Wait(30), 0) << child.Output();
        EXPECT_NE(child.Output().find(c.line), std::string::npos) << c.line << "\n" << child.Output();
    }
}

TEST(EngineProcess, InstallLayoutChoosesAndCreatesTheWorkspace) {
    TempDir dir;
    const std::string exe = MakeInstalledCopy(dir, true);
    auto env = UserDataEnv(dir);
    env["NYRA_WORKSPACE"] = dir / "ws/../ws2";
    std::string output;
    ASSERT_EQ(RunProcess(exe, {"--headless", "--frames=1"}, output, env), 0) << output;
    EXPECT_TRUE(fs::is_directory(dir / "ws2/projects"));
    EXPECT_TRUE(fs::is_directory(dir / "ws2/MyProjects"));
    // An installation keeps its saved data in the user data root, not beside the executable.
    EXPECT_TRUE(fs::exists(dir / "userdata/NyraEngine/Saved/Logs/Engine.log"));
    EXPECT_FALSE(fs::exists(dir / "install/Saved"));
}

TEST(EngineProcess, InstallLayoutIsOffForPackagedGamesAndOnRequest) {
    struct Case {
        const char* name;
        bool marker;
        const char* extraFile;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"no marker", false, nullptr, {}},
        {"pak beside", true, "game.pak", {}},
        {"two dashes", true, nullptr, {"--no-install-layout"}},
        {"one dash", true, nullptr, {"-no-install-layout"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string exe = MakeInstalledCopy(dir, c.marker);
        if (c.extraFile) {
            // A pak that opens: one that is refused ends the run (a packaged game that cannot start).
            nyra::asset::PakWriter writer;
            writer.AddBytes("readme.txt", std::vector<uint8_t>{'x'});
            ASSERT_TRUE(writer.Write(dir / (std::string("install/") + c.extraFile))) << c.name;
        }
        auto env = UserDataEnv(dir);
        env["NYRA_WORKSPACE"] = dir / "ws";
        std::vector<std::string> args = c.args;
        args.push_back("--headless");
        args.push_back("--frames=1");
        std::string output;
        ASSERT_EQ(RunProcess(exe, args, output, env), 0) << c.name << "\n" << output;
        EXPECT_FALSE(fs::exists(dir / "ws")) << c.name;
        EXPECT_TRUE(fs::exists(dir / "install/Saved/Logs/Engine.log")) << c.name;
    }
}

// Only an installation has a workspace: elsewhere a --workspace is not used, and one line says
// so and where the saved data goes; an installed engine takes it without that line.
TEST(EngineProcess, AWorkspaceOutsideTheInstallLayoutIsNotUsedAndSaysSo) {
    struct Case {
        const char* name;
        bool installed;
        std::vector<std::string> args;
    };
    const std::vector<Case> cases = {
        {"build tree", false, {"--headless", "--frames=1"}},
        {"build tree, cook", false, {"--cook=nothing-here"}},
        {"installed", true, {"--headless", "--frames=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string exe = MakeInstalledCopy(dir, c.installed);
        std::vector<std::string> args = c.args;
        args.push_back("--workspace=" + dir / "ws");
        ChildProcess child(exe, args, UserDataEnv(dir), dir.Path());
        child.Wait(60);
        const std::string& output = child.Output();
        const std::string line = "[App] --workspace=" + dir / "ws" + " is not used: only an installed engine has a workspace";
        EXPECT_EQ(CountOf(output, line), c.installed ? 0u : 1u) << output;
        EXPECT_EQ(fs::exists(dir / "ws/projects"), c.installed) << output;
        if (!c.installed && c.args[0] == "--headless")
            EXPECT_NE(output.find(line + " (saved data goes to " + dir / "install/Saved)"), std::string::npos) << output;
    }
}

TEST(EngineProcess, EveryRunEndsWithTheSameShutdownLines) {
    TempDir dir;
    std::string output;
    ASSERT_EQ(RunProcess(kEngine, {"--server", nyra::test::FreeUdpPortOption(), "--frames=2"}, output, UserDataEnv(dir)), 0)
        << output;
    EXPECT_NE(output.find("Entering main loop (dedicated server)"), std::string::npos);
    EXPECT_EQ(CountOf(output, "Engine shutdown complete"), 1u);
    const std::vector<std::string> order = {"Engine shutting down...", "Online subsystem shut down",
                                            "DLC mount manager shut down",
                                            "Localization shut down",  "ECS world destroyed",
                                            "Window destroyed",        "Job system shut down",
                                            "Engine shutdown complete"};
    size_t last = 0;
    for (const std::string& line : order) {
        const size_t at = output.find(line, last);
        ASSERT_NE(at, std::string::npos) << line << "\n" << output;
        last = at;
    }
}

TEST(EngineProcess, PakBesideTheExecutableAutoLaunchesItsProject) {
    TempDir dir;
    const std::string exe = MakeInstalledCopy(dir, false);
    nyra::asset::PakWriter writer;
    const std::string text = "{}";
    writer.AddBytes("readme.txt", std::vector<uint8_t>(text.begin(), text.end()));
    // Several projects: the choice is by sorted name, not by the index's order.
    writer.AddBytes("games/Zeta.nyraproj", std::vector<uint8_t>(text.begin(), text.end()));
    writer.AddBytes("games/Alpha.nyraproj", std::vector<uint8_t>(text.begin(), text.end()));
    ASSERT_TRUE(writer.Write(dir / "install/Game.pak"));

    std::string output;
    ASSERT_EQ(RunProcess(exe, {"--headless", "--frames=1"}, output, UserDataEnv(dir)), 0) << output;
    const std::string pak = dir / "install/Game.pak";
    EXPECT_NE(output.find("Auto-launch: packaged game '" + pak + "' (project 'games/Alpha.nyraproj')"), std::string::npos) << output;
    EXPECT_NE(output.find("Mounted pak '" + pak + "'"), std::string::npos) << output;
    EXPECT_NE(output.find("project 'games/Alpha.nyraproj'"), std::string::npos) << output;

    // An explicit --pak disables auto-launch; the project is then derived from that pak.
    ASSERT_EQ(RunProcess(exe, {"--headless", "--frames=1", "--pak=" + pak}, output, UserDataEnv(dir)), 0) << output;
    EXPECT_EQ(output.find("Auto-launch"), std::string::npos) << output;
    EXPECT_NE(output.find("Derived project 'games/Alpha.nyraproj' from pak '" + pak + "'"), std::string::npos) << output;

    // A pak that does not open is only a warning.
    ASSERT_EQ(RunProcess(exe, {"--headless", "--frames=1", "--pak=" + (dir / "missing.pak")}, output, UserDataEnv(dir)), 0);
    EXPECT_NE(output.find("Failed to mount pak '" + (dir / "missing.pak") + "'"), std::string::npos) << output;
}

// A game whose pak is refused says so and ends with exit status 1, however the pak was named,
// rather than starting an empty world; each pak is opened, and its lines logged, once.
TEST(EngineProcess, ARefusedPakEndsTheRunWithOneLineOfItsReason) {
    TempDir dir;
    const std::string exe = MakeInstalledCopy(dir, false);
    nyra::asset::PakWriter writer;
    const std::string text = "{}";
    writer.AddBytes("games/Alpha.nyraproj", std::vector<uint8_t>(text.begin(), text.end()));
    writer.SetSign(true);
    const std::string pak = dir / "install/Game.pak";
    ASSERT_TRUE(writer.Write(pak));

    // The good pak, auto-launched and named: one open each.
    std::string output;
    ASSERT_EQ(RunProcess(exe, {"--headless", "--frames=1"}, output, UserDataEnv(dir)), 0) << output;
    EXPECT_EQ(CountOf(output, "Pak file opened: " + pak), 1u) << output;
    ASSERT_EQ(RunProcess(exe, {"--headless", "--frames=1", "--pak=" + pak}, output, UserDataEnv(dir)), 0) << output;
    EXPECT_EQ(CountOf(output, "Pak file opened: " + pak), 1u) << output;

    // One byte changed: the signature no longer matches.
    {
        std::FILE* file = std::fopen(pak.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, 40, SEEK_SET);
        const int c = std::fgetc(file);
        std::fseek(file, 40, SEEK_SET);
        std::fputc(c ^ 1, file);
        std::fclose(file);
    }
    const std::string refused = "Failed to mount pak '" + pak + "': it was refused, so the game it holds cannot start";
    const std::vector<std::vector<std::string>> runs = {
        {"--headless", "--frames=1"},
        {"--headless", "--frames=1", "--pak=" + pak},
        {"--headless", "--frames=1", "--pak=" + pak, "--project=games/Alpha.nyraproj"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args.size());
        EXPECT_EQ(RunProcess(exe, args, output, UserDataEnv(dir)), 1) << output;
        EXPECT_EQ(CountOf(output, "Invalid pak file: " + pak + " (signature does not match)"), 1u) << output;
        EXPECT_EQ(CountOf(output, refused), 1u) << output;
        EXPECT_EQ(CountOf(output, "Entering main loop"), 0u) << output;
        EXPECT_EQ(CountOf(output, "empty world"), 0u) << output;
    }
    // A pak of another version: its reason, once.
    nyra::test::WriteTextFile(pak, std::string("NPAK") + std::string("\x07\0\0\0", 4) + std::string(24, '\0'));
    EXPECT_EQ(RunProcess(exe, {"--headless", "--frames=1", "--pak=" + pak}, output, UserDataEnv(dir)), 1) << output;
    EXPECT_EQ(CountOf(output, "Invalid pak file: " + pak + " (version 7, not one this engine reads (1 to 2))"), 1u)
        << output;
}

TEST(EngineProcess, WindowFailureEndsStartUpWithExitCodeOne) {
    TempDir dir;
    auto env = UserDataEnv(dir);
    env["SDL_VIDEODRIVER"] = "no-such-driver";
    std::string output;
    EXPECT_EQ(RunProcess(kEngine, {"--frames=1"}, output, env), 1) << output;
    EXPECT_NE(output.find("[PAL] Failed to create window"), std::string::npos) << output;
    EXPECT_EQ(output.find("Entering main loop"), std::string::npos);
    EXPECT_EQ(output.find("Engine shutdown complete"), std::string::npos) << "a failed start-up is not shut down";
}

// The demo cinematic from the command line: built and inspected before the first fixed step.
TEST(EngineProcess, HeadlessExecBuildsAndReportsTheDemoCinematic) {
    TempDir dir;
    std::string output;
    ASSERT_EQ(RunProcess(kEngine, {"--headless", "--frames=3", "--exec=seq.test;seq.info"}, output, UserDataEnv(dir)), 0)
        << output;
    EXPECT_NE(output.find("[App] Cinematics live (SequencePlayer)"), std::string::npos) << output;
    EXPECT_NE(output.find("sequence: 0.00/3.00s, 2 tracks, playing, looping"), std::string::npos) << output;
    EXPECT_NE(output.find("seq.test: playing 3s demo (CineCube slides 0->6 on X, 'midpoint' event @1.5s)"), std::string::npos)
        << output;
}
