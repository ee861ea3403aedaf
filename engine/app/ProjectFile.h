// The project file (".nyraproj", JSON) and the records it is read into. The engine only reads
// it; every key is optional and a missing key keeps the default below.
//
//   {"name": "Sample", "settings": {"startupScene": "Scenes/Start.json",
//     "startupCommands": ["stat.entities"], "gravity": [0, -9.81, 0]}}
//
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/VirtualPath.h"

namespace nyra::core {
class PakMount;
}

namespace nyra::app {

// One row of a project's input map: an action (axis false) or axis binding in the binding
// grammar of the input system ("W", "Pad:A", "PadAxis:LeftX", "Mouse:Left").
struct ProjectInputBinding {
    std::string name;
    bool axis = false;
    std::string source;
    float scale = 1.0f;
};

struct ProjectWorldStreaming {
    bool enabled = false;
    std::string cellFolder;
    float cellSize = 100.0f; // never below 1
    int32_t ringRadius = 1;  // 0..8
};

// Fields marked "stored" are kept for tools (packaging reads its icons itself); the engine
// run does not act on them.
struct ProjectSettings {
    std::string companyName;  // stored
    std::string displayName;  // stored
    std::string bundleId;     // stored
    std::string version = "1.0.0"; // stored
    std::string description;  // stored
    std::string gameModule;   // registry name; empty = no module
    std::string startupScene; // loaded when there is no module
    std::string icon;         // stored
    std::string appIcon;      // stored
    std::string orientation;  // stored
    uint32_t mobileTargetFps = 0; // frame cap under a mobile tier; 0 = none
    bool encryption = true;   // stored
    std::vector<ProjectInputBinding> inputBindings;
    std::vector<std::string> startupCommands; // console lines run once after opening
    // "scriptExecAllow": console commands nyra.exec may run besides the built-in ones ("name" or
    // "prefix.*"); the commands scripts may never run stay refused.
    std::vector<std::string> scriptExecAllow;
    std::array<float, 3> gravity{0.0f, -9.81f, 0.0f};
    int32_t solverIterations = 6; // stored
    // Row i: the object layers layer i collides with, one bit each. Layer 4 ignores itself.
    std::array<uint8_t, 8> collisionMatrix{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF};
    int32_t aaMethod = 0;      // 0 renderer default, 1 FXAA, 2 TAA, 3 none
    int32_t shadowQuality = 2; // 0, 1, 2: one, two, four cascades
    ProjectWorldStreaming worldStreaming;
};

struct ProjectDescriptor {
    std::string name;      // "Untitled" when the file has none
    // The path's parent in normal form: lexically normal ("" for a bare file name or "./"),
    // and absolute when the path as given climbs above the working folder ("../x/P.nyraproj"),
    // so that the content paths made from it stay inside the project's content root.
    std::string directory;
    std::string path;      // as passed to ReadProjectFile
    std::string engineVersion = "1.2.0"; // stored, never compared
    std::string lastOpenScene;           // stored
    std::vector<std::string> recentScenes; // stored
    ProjectSettings settings;
    // User for a project the user named (--project, a recent project), whose file is opened as
    // given; Content for one a pak launched, whose file is a content path too. The paths a
    // project gives (its scene, tables, module data) are content paths either way.
    core::FileOrigin origin = core::FileOrigin::User;
};

// Reads the project file through the virtual file system (loose file, mounted pak or DLC
// delta), opening the path as the user gave it, or as a content path for a Content project.
// False without a log line when no source has the file; false with "Failed to parse project
// file: {}" (Editor, Error) for malformed JSON, a root that is no object, or a present key of
// the wrong type. On false `out` must be discarded. `out.origin` is set to `origin`.
bool ReadProjectFile(const std::string& path, ProjectDescriptor& out,
                     core::FileOrigin origin = core::FileOrigin::User);
// The same for text in memory; `path` fills the path and directory fields.
bool ParseProjectText(std::string_view text, const std::string& path, ProjectDescriptor& out);

// The 21 bindings used by a project without a game module and without its own input map.
std::vector<ProjectInputBinding> MakeDefaultInputBindings();

// A path that the project file gives (its startup scene, its tables) as the path to open:
// relative paths are taken inside the project's directory; a path that leaves it (absolute,
// or ".." climbing above it) gives an empty optional. An empty path stays empty.
std::optional<std::string> ResolveProjectPath(const ProjectDescriptor& project, std::string_view relative);

// The project file a pak holds: of its entry names that end with ".nyraproj", the first in
// byte order, so a pak with several projects always opens the same one. None when the pak cannot be opened or holds no project.
std::optional<std::string> FindProjectInPak(const std::string& pakPath);
// The same of a pak already open.
std::optional<std::string> FindProjectInPak(const core::PakMount& pak);

} // namespace nyra::app
