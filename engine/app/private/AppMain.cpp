/*
 * Takes the process from its command line to an exit code: it parses the arguments, adapts to an
 * installed layout, then runs a cook, a package build or the engine. The layout step comes before
 * the modes because it rewrites path options in the shared command line, moves the current
 * directory to a workspace and fills the startup state that decides where the tools log. The
 * helpers before it find the documents folder and recognise an installation. The two tool modes
 * share their texture options and logging, and both run their work between starting and stopping
 * the job system.
 */
#include "app/AppMain.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "app/ConsoleControl.h"
#include "app/Engine.h"
#include "app/GameModuleRegistry.h"
#include "asset/CookPipeline.h"
#include "asset/CookTextureSettings.h"
#include "asset/PackageCommand.h"
#include "asset/ProductionCookers.h"
#include "core/CommandLine.h"
#include "core/Files.h"
#include "core/JobSystem.h"
#include "core/Log.h"

namespace nyra::app {
namespace fs = std::filesystem;

StartupState& GetStartupState() {
    static StartupState state;
    return state;
}

int RunApp(int argc, char** argv, MainFunction main) {
    // SDL2 would otherwise expect to own main; the engine initialises SDL itself when it
    // opens a window.
    SDL_SetMainReady();
    return main(argc, argv);
}

void RegisterBuiltinGameModules() {
    // Modules outside engine/ (the Kinetry sample in modules/kinetry) link above the app
    // library, so the process entry registers them before this runs.
}

namespace {
// Looks at the direct entries of the folder only. A folder that cannot be opened counts as having
// no pak, so for the install test an unreadable folder does not rule an installation out.
bool HasPakFile(const std::string& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return false;  // a listing that fails part-way found no pak so far
        // path::extension() of ".pak" alone is empty, as a hidden file has no extension.
        if (it->path().extension() == ".pak") return true;
    }
    return false;
}

// Uses symlink_status, which does not follow links, so a dangling link still counts as present. An
// error counts as absent.
bool EntryExists(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Works on the text alone, so the path need not exist and symbolic links stay unresolved. When no
// absolute form can be made the path is cleaned as given. The size test below keeps the root "/"
// from becoming empty.
std::string Normalise(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) absolute = path;
    std::string text = absolute.lexically_normal().string();
    // "a/b/" normalises to "a/b/"; keep the folder name without the trailing separator.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Reads the documents folder from user-dirs.dirs, or gives an empty string so that the caller goes
// on to its next choice. The key must open the line, so commented or indented lines are skipped,
// and the first match decides: later ones are not read.
std::string ReadUserDirsDocuments() {
    std::string configHome;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) configHome = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home) configHome = std::string(home) + "/.config";
    if (configHome.empty()) return {};
    const auto text = core::ReadWholeFile(configHome + "/user-dirs.dirs");
    if (!text) return {};
    const std::string key = "XDG_DOCUMENTS_DIR=";
    size_t pos = 0;
    while (pos < text->size()) {
        size_t end = text->find('\n', pos);
        // A last line without a newline runs to the end of the text; pos then passes the size and
        // ends the loop.
        if (end == std::string::npos) end = text->size();
        std::string line = text->substr(pos, end - pos);
        pos = end + 1;
        if (line.rfind(key, 0) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0) {
            const char* home = std::getenv("HOME");
            if (!home || !*home) return {};
            // Drops the five characters of "$HOME": with HOME=/home/u, "$HOME/Docs" becomes
            // "/home/u/Docs". Other variables are not expanded.
            value = std::string(home) + value.substr(5);
        }
        // The file names $HOME itself when the user has no documents folder.
        const char* home = std::getenv("HOME");
        if (home && Normalise(value) == Normalise(home)) return {};
        return value;
    }
    return {};
}
} // namespace

// The environment wins, then user-dirs.dirs, then ~/Documents. Only the last is checked for
// existence; the first two are returned even if the folder is not there.
std::string GetDocumentsDir() {
    if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env) return env;
    if (std::string dir = ReadUserDirsDocuments(); !dir.empty()) return dir;
    if (const char* home = std::getenv("HOME"); home && *home) {
        std::error_code ec;
        const fs::path documents = fs::path(home) / "Documents";
        if (fs::is_directory(documents, ec)) return documents.string();
    }
    return {};
}

// Either marker file beside the executable is enough, but a .pak file in the same folder overrules
// both.
bool IsInstallLayout(const std::string& executableDir) {
    const fs::path dir(executableDir);
    if (!EntryExists(dir / "unins000.exe") && !EntryExists(dir / "NyraEngine.installed")) return false;
    return !HasPakFile(executableDir);
}

// Takes the first source that is not empty: the option, the environment variable, the documents
// folder, the user data root. An empty "--workspace=" therefore falls through to the next one. The
// result is normalised against the current directory, so this must run before that directory
// changes.
std::string ChooseWorkspace(const core::CommandLine& commandLine) {
    std::string workspace;
    if (auto value = commandLine.GetValue("workspace"); value && !value->empty()) {
        workspace = *value;
    } else if (const char* env = std::getenv("NYRA_WORKSPACE"); env && *env) {
        workspace = env;
    } else if (std::string documents = GetDocumentsDir(); !documents.empty()) {
        workspace = documents + "/NyraEngine";
    } else {
        workspace = core::GetUserDataRoot("NyraEngine") + "/Workspace";
    }
    return Normalise(workspace);
}

// Logs, so it has to be called after logging is up and after the layout is known.
void WarnWorkspaceUnused(const core::CommandLine& commandLine, const std::string& savedDataDir) {
    if (GetStartupState().installLayout) return;
    const std::optional<std::string> workspace = commandLine.GetValue("workspace");
    if (!workspace || workspace->empty()) return;
    LogApp.Warn("--workspace={} is not used: only an installed engine has a workspace (saved data goes to {})", *workspace,
                savedDataDir);
}

// Does its work once per process; later calls return the first outcome and leave their command
// line untouched. True means the current directory and the path options have been changed.
bool ApplyInstallLayout(core::CommandLine& commandLine) {
    static bool s_Applied = false;
    if (s_Applied) return GetStartupState().installLayout;
    s_Applied = true;

    const std::string exeDir = core::GetExecutableDir();
    const auto& flags = commandLine.Flags();
    if (std::find(flags.begin(), flags.end(), "no-install-layout") != flags.end()) return false;
    if (!IsInstallLayout(exeDir)) return false;

    StartupState& state = GetStartupState();
    state.installLayout = true;

    // Relative paths were typed against the directory the user started in, so they are made
    // absolute before the move to the workspace. From /home/u, "--scene=maps/a.json" becomes
    // /home/u/maps/a.json; without this it would be looked up under the workspace. Options that
    // are absent, empty or already absolute stay as they are. A new option that takes a path
    // belongs in this list.
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec) {
        static const char* const kPathOptions[] = {"project", "package", "out", "scene", "screenshot",
                                                   "pak", "runtime-exe", "cook", "cook-out"};
        auto& values = commandLine.Values();
        for (const char* name : kPathOptions) {
            auto it = values.find(name);
            if (it == values.end() || it->second.empty() || fs::path(it->second).is_absolute()) continue;
            it->second = (cwd / it->second).lexically_normal().make_preferred().string();
        }
    }

    const std::string workspace = ChooseWorkspace(commandLine);
    core::CreateDirectories(workspace + "/projects");
    core::CreateDirectories(workspace + "/MyProjects");
    fs::current_path(workspace, ec);
    // The final 1 overwrites an existing value, so later readers of the variable and child
    // processes see the workspace actually chosen, even when the option overruled the environment.
    setenv("NYRA_WORKSPACE", workspace.c_str(), 1);
    state.savedDataDir = core::GetUserDataRoot("NyraEngine") + "/Saved";
    return true;
}

// Gives nothing for text that does not parse, which differs from a valid result of zero bits. Bits
// outside the format mask are dropped.
std::optional<uint32_t> ParseCookTextureFormats(const std::string& text) {
    uint32_t bits = 0;
    if (!asset::ParseCookTextureFormats(text, bits)) return std::nullopt;
    return bits & asset::kCookTextureFormatBits;
}

// An absent option leaves its setting as it was. The formats are stored before the tier is
// checked, so a bad tier returns false with the formats already changed; both callers then end
// without cooking.
bool ParseCookTextureOptions() {
    const auto& cl = core::CommandLine::Get();
    asset::CookTextureSettings& settings = asset::GetCookTextureSettings();
    if (auto value = cl.GetValue("cook-textures")) {
        const auto bits = ParseCookTextureFormats(*value);
        if (!bits) {
            LogApp.Error("--cook-textures='{}': expected a comma list of bc7/astc/etc2, or all/none/default", *value);
            return false;
        }
        settings.formats = *bits;
    }
    if (auto value = cl.GetValue("cook-mobile-tier")) {
        if (*value == "low") settings.tier = asset::CookMobileTier::Low;
        else if (*value == "medium") settings.tier = asset::CookMobileTier::Medium;
        else if (*value == "high") settings.tier = asset::CookMobileTier::High;
        else {
            LogApp.Error("--cook-mobile-tier='{}': expected low, medium or high", *value);
            return false;
        }
    }
    return true;
}

namespace {
// Needs the startup state filled first, since that picks the log folder. The warning names "Saved"
// because it is only given outside an installed layout, where the logs go to Saved/Logs.
void StartToolLogging() {
    const StartupState& state = GetStartupState();
    InitLogging(state.installLayout ? state.savedDataDir + "/Logs" : std::string("Saved/Logs"));
    WarnWorkspaceUnused(core::CommandLine::Get(), "Saved");
}

int RunCookMode() {
    StartToolLogging();
    // Starts as a failure, so rejected options skip the work yet still pass through
    // ShutdownLogging and return 1.
    int code = 1;
    if (ParseCookTextureOptions()) {
        const core::CommandLine& cl = core::CommandLine::Get();
        asset::RegisterProductionCookers();
        const std::string source = cl.GetValue("cook").value_or("");
        const std::string output = cl.GetValue("cook-out").value_or("Cooked");
        asset::CookPipeline pipeline;
        // Three spellings select macOS; any other value passes false, and without the option the
        // pipeline keeps its own default.
        if (auto platform = cl.GetValue("cook-platform"))
            pipeline.SetTargetPlatform(*platform == "macos" || *platform == "macOS" || *platform == "mac");
        // The texture encoders spread each image over every hardware thread.
        core::JobSystem::Get().Start(0);
        const asset::CookResult result = pipeline.CookDirectory(source, output);
        core::JobSystem::Get().Stop();
        LogApp.Info("Cook commandlet: {} cooked, {} failed -> '{}'", result.cooked, result.failed, output);
        // NOTE: a source that is no folder, or a listing that broke off, cooked nothing or only
        // part of the tree; that is a failed cook, not an empty one.
        code = (result.failed > 0 || !result.complete) ? 1 : 0;
    }
    ShutdownLogging();
    return code;
}

int RunPackageMode(const std::optional<std::string>& programPath) {
    StartToolLogging();
    int code = 1;
    if (ParseCookTextureOptions()) {
        const core::CommandLine& cl = core::CommandLine::Get();
        asset::RegisterProductionCookers();
        // The texture encoders spread each image over every hardware thread.
        core::JobSystem::Get().Start(0);
        code = asset::RunPackageCommand(cl.GetValue("package").value_or(""), cl.GetValue("out").value_or(""),
                                        programPath, cl.GetValue("exe-name").value_or(""));
        core::JobSystem::Get().Stop();
    }
    ShutdownLogging();
    return code;
}

int RunEngineMode(int argc, char** argv) {
    Engine& engine = Engine::Get();
    if (!engine.Initialize(argc, argv)) return 1;
    engine.Run();
    // Read before Shutdown, so the result is what the run left behind, whatever the teardown does
    // to the engine's state.
    const int exitCode = engine.GetExitCode();
    engine.Shutdown();
    return exitCode;
}
} // namespace

int NyraMain(int argc, char** argv) {
    // First of all: from here on SIGINT, SIGTERM and SIGHUP ask for the orderly shutdown, even
    // while the command line is parsed and the engine starts; the loop's first iteration sees a
    // signal that arrived during start-up.
    InstallConsoleControlHandler();
    RegisterBuiltinGameModules();
    core::CommandLine& cl = core::CommandLine::Get();
    cl.Parse(argc, argv);
    // Must follow Parse, whose values it rewrites, and precede the modes, which read those values
    // back from the same command line.
    ApplyInstallLayout(cl);

    // First match wins; "--cook" or "--package" without "=" is a flag and selects the engine.
    if (cl.GetValue("cook")) return RunCookMode();
    // A process can be started with no arguments at all, so argv[0] is tested before a string is
    // built from it.
    if (cl.GetValue("package")) return RunPackageMode(argc > 0 && argv[0] ? std::optional<std::string>(argv[0]) : std::nullopt);
    return RunEngineMode(argc, argv);
}

} // namespace nyra::app
