// The program behind the process entry: registers the built-in game modules, parses the
// command line, applies the install layout and runs exactly one mode (cook, package or engine).
// Main thread, before any other thread exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nyra::core {
class CommandLine;
}

namespace nyra::app {

// Start-up state written by the process entry before the engine exists.
struct StartupState {
    bool installLayout = false;  // the executable runs from an installation
    std::string savedDataDir;    // chosen by the install layout; empty otherwise
};
StartupState& GetStartupState();

// The whole program; returns the process exit code.
int NyraMain(int argc, char** argv);

// Our stand-in for SDL3's application runner: readies SDL's main handling and calls `main`
// with the arguments as the C runtime gave them.
using MainFunction = int (*)(int, char**);
int RunApp(int argc, char** argv, MainFunction main);

// Registers every game module compiled into this executable (none besides the sample one).
void RegisterBuiltinGameModules();

// True when the executable's folder marks an installation: an uninstaller or a
// "NyraEngine.installed" entry beside it and no ".pak" file there (a packaged game).
bool IsInstallLayout(const std::string& executableDir);

// The workspace of an installation: the "workspace" option, else $NYRA_WORKSPACE, else the
// user's documents folder + "/NyraEngine", else the user data root + "/Workspace"; absolute
// and normalised.
std::string ChooseWorkspace(const core::CommandLine& commandLine);

// Outside the install layout the workspace is not used: a "workspace" option then gets one
// Warn line (App) saying so and where the saved data goes. Needs the logger running.
void WarnWorkspaceUnused(const core::CommandLine& commandLine, const std::string& savedDataDir);

// The user's documents folder (XDG), or empty when none is known.
std::string GetDocumentsDir();

// Applies the install layout once per process (rewrites relative path options against the
// working directory, makes the workspace current and exports NYRA_WORKSPACE). Returns whether
// it applied.
bool ApplyInstallLayout(core::CommandLine& commandLine);

// Reads "cook-textures" and "cook-mobile-tier" into the cook texture settings of the asset
// pipeline; false after an error line.
bool ParseCookTextureOptions();
// The bits of a "cook-textures" list, or nothing when an item is unknown.
std::optional<uint32_t> ParseCookTextureFormats(const std::string& text);

} // namespace nyra::app
