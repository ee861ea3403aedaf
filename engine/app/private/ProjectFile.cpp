/*
 * Turns the JSON text of a project file into a ProjectDescriptor and answers path questions about
 * the project it describes. Bytes come in through the virtual file system and are parsed in one
 * pass; the JSON errors thrown by the small readers travel up to ParseProjectText, which logs them
 * and returns false. An absent scalar key usually keeps what the descriptor already holds, so the
 * caller's starting values act as the defaults. The folder normalised during the parse is what
 * ResolveProjectPath later puts in front of project-relative paths.
 */
#include "app/ProjectFile.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/ContentNumbers.h"
#include "core/Log.h"
#include "core/PakMount.h"
#include "core/VirtualFileSystem.h"
#include "core/VirtualPath.h"

namespace nyra::app {

namespace {

using Json = nlohmann::json;

// Each reader leaves the field alone when the key is absent and throws the JSON library's
// error when it is present with the wrong type; ParseProjectText turns that into the failure.
template <typename T>
void Read(const Json& object, const char* key, T& field) {
    field = object.value(key, field);
}

// A float outside the integer's range would make the library's cast undefined: it is clamped
// to the range first, then truncated toward zero.
template <typename T>
T ToInteger(const Json& value) {
    // Integers and booleans take the library's own conversion; the clamp is for floats. With a
    // 32-bit signed T, 1e12 becomes 2147483647 and -2.9 becomes -2.
    if (!value.is_number_float()) return value.get<T>();
    const double d = value.get<double>();
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::trunc(d), lo, hi));
}

// A number beyond the float range is refused: `fallback` stands (core/ContentNumbers.h). Any
// other kind than a number throws, as the library's own read would.
float ToFloat(const Json& value, float fallback, const char* key) {
    // An integer needs no range check: even the largest 64-bit value, about 1.8e19, lies well
    // inside the float range, though it may be rounded.
    if (!value.is_number_float()) return value.get<float>();
    return core::ContentFloatOr(value.get<double>(), fallback, key);
}

// Stands in for Read where the field is an integer, so that a float in the file goes through
// ToInteger's clamp instead of the library's plain cast.
template <typename T>
void ReadInteger(const Json& object, const char* key, T& field) {
    // find on a value that is no object reports the key as absent, which would let a wrongly typed
    // parent pass in silence. value throws for it, so it is called for the exception alone.
    if (!object.is_object()) (void)object.value(key, field); // throws: the read fails
    if (auto it = object.find(key); it != object.end()) field = ToInteger<T>(*it);
}

// Fills the settings in place. Scalars keep their old value when the key is absent, while the
// three lists are emptied first, so a project without the key ends up with an empty list and not
// with entries from an earlier read.
void ReadSettings(const Json& s, ProjectSettings& settings) {
    // A "settings" value that is no object fails at its first key.
    Read(s, "companyName", settings.companyName);
    Read(s, "displayName", settings.displayName);
    Read(s, "bundleId", settings.bundleId);
    Read(s, "version", settings.version);
    Read(s, "description", settings.description);
    Read(s, "gameModule", settings.gameModule);
    Read(s, "startupScene", settings.startupScene);
    Read(s, "icon", settings.icon);
    Read(s, "appIcon", settings.appIcon);
    Read(s, "orientation", settings.orientation);
    ReadInteger(s, "mobileTargetFps", settings.mobileTargetFps);
    Read(s, "encryption", settings.encryption);

    // A value that is no array, or an element that is no string, is skipped without an error here,
    // unlike a scalar of the wrong type, which fails the whole read.
    settings.startupCommands.clear();
    if (auto it = s.find("startupCommands"); it != s.end() && it->is_array()) {
        for (const Json& element : *it) {
            if (element.is_string()) settings.startupCommands.push_back(element.get<std::string>());
        }
    }
    settings.scriptExecAllow.clear();
    if (auto it = s.find("scriptExecAllow"); it != s.end() && it->is_array()) {
        for (const Json& element : *it) {
            if (element.is_string()) settings.scriptExecAllow.push_back(element.get<std::string>());
        }
    }
    settings.inputBindings.clear();
    if (auto it = s.find("inputBindings"); it != s.end() && it->is_array()) {
        for (const Json& element : *it) {
            // A fresh binding for each element: an absent "scale", or one beyond the float range,
            // leaves the default scale of the type and not that of the previous element.
            ProjectInputBinding binding;
            binding.name = element.value("name", std::string());
            binding.axis = element.value("axis", false);
            binding.source = element.value("source", std::string());
            if (!element.is_object()) (void)element.value("scale", 1.0f); // throws: the read fails
            if (auto scale = element.find("scale"); scale != element.end()) binding.scale = ToFloat(*scale, binding.scale, "scale");
            // A binding needs both a name and a source; one lacking either is dropped and the rest
            // of the list is still read.
            if (binding.name.empty() || binding.source.empty()) continue;
            settings.inputBindings.push_back(std::move(binding));
        }
    }
    ReadInteger(s, "solverIterations", settings.solverIterations);
    // The matrix is taken whole or not at all: an array of another length leaves the current
    // matrix as it is. The rows are gathered in a local array, so a throw at a later element
    // cannot leave a half-replaced matrix.
    if (auto it = s.find("collisionMatrix"); it != s.end() && it->is_array() && it->size() == 8) {
        std::array<uint8_t, 8> rows{};
        for (size_t i = 0; i < 8; ++i) {
            const Json& element = (*it)[i];
            // Floats truncate toward zero first; an integer keeps its low 8 bits.
            int64_t value = 0;
            // The library refuses to read a boolean as int64_t, so booleans need a branch of their
            // own to be accepted as 1 and 0.
            if (element.is_boolean()) {
                value = element.get<bool>() ? 1 : 0;
            } else if (element.is_number_unsigned()) {
                value = static_cast<int64_t>(element.get<uint64_t>());
            } else if (element.is_number_float()) {
                // The remainder is taken before the cast to keep the value within int64_t, and it
                // leaves the low 8 bits unchanged: 300.9 truncates to 300 and gives 44, and -1.0
                // stays -1, which the mask below turns into 255.
                value = static_cast<int64_t>(std::fmod(std::trunc(element.get<double>()), 256.0));
            } else {
                value = element.get<int64_t>(); // throws for a non-number: the read fails
            }
            rows[i] = static_cast<uint8_t>(value & 0xFF);
        }
        settings.collisionMatrix = rows;
    }
    ReadInteger(s, "aaMethod", settings.aaMethod);
    ReadInteger(s, "shadowQuality", settings.shadowQuality);
    // Inside a present object, absent keys fall back to the literals used here and not to the
    // current values. Without the object, the streaming settings stay untouched.
    if (auto it = s.find("worldStreaming"); it != s.end() && it->is_object()) {
        ProjectWorldStreaming& ws = settings.worldStreaming;
        ws.enabled = it->value("enabled", false);
        ws.cellFolder = it->value("cellFolder", std::string());
        float cellSize = 100.0f;
        if (auto size = it->find("cellSize"); size != it->end()) cellSize = ToFloat(*size, cellSize, "cellSize");
        // A cell is at least 1 unit wide, so zero and negative sizes become 1. The ring is held to
        // 0..8 in the same way: 12 gives 8 and -3 gives 0.
        ws.cellSize = std::max(cellSize, 1.0f);
        int32_t ring = 1;
        ReadInteger(*it, "ringRadius", ring);
        ws.ringRadius = std::clamp(ring, 0, 8);
    }
    if (auto it = s.find("gravity"); it != s.end() && it->is_array() && it->size() == 3) {
        // Starts as a copy of the current gravity, so a component beyond the float range keeps its
        // old value while the other two are still replaced. Working on the copy also keeps the
        // setting whole if an element throws.
        std::array<float, 3> gravity = settings.gravity;
        for (size_t i = 0; i < 3; ++i) gravity[i] = ToFloat((*it)[i], gravity[i], "gravity");
        settings.gravity = gravity;
    }
}

// The project folder's normal form (ProjectDescriptor::directory).
std::string NormalProjectFolder(const std::string& projectFile) {
    namespace fs = std::filesystem;
    // The work is done on the text of the path, without following links:
    // "Games/./Demo/Demo.nyraproj" gives "Games/Demo".
    fs::path folder = fs::path(projectFile).parent_path().lexically_normal();
    // A climbing relative folder would make every project path climb above the content root:
    // it is named from the root of the file system instead.
    if (folder.is_relative() && !folder.empty() && *folder.begin() == "..") {
        // If the absolute form cannot be obtained, the climbing relative folder is kept and no
        // error is reported.
        std::error_code ec;
        const fs::path absolute = fs::absolute(folder, ec);
        if (!ec) folder = absolute.lexically_normal();
    }
    // Forward slashes and no trailing one, because ResolveProjectPath adds its own separator. The
    // loop stops at one character so that the root "/" survives.
    std::string text = folder.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // The current folder has one spelling, the empty string: "./Demo.nyraproj" and "Demo.nyraproj"
    // both give it, and ResolveProjectPath then adds no prefix.
    return text == "." ? std::string() : text;
}

} // namespace

// Writes straight into `out` while reading, so after a false return it can hold a mix of new and
// old values and should not be used. The path is not opened here; it labels messages and yields
// the project folder.
bool ParseProjectText(std::string_view text, const std::string& path, ProjectDescriptor& out) {
    const core::ContentNumberScope numbers(LogEditor, "Project file", path);
    try {
        // Has to outlive `source`, since the view handed back may point into it.
        std::string storage;
        const std::string_view source = core::ContentJsonText(text, storage);
        const Json root = Json::parse(source.begin(), source.end());
        out.path = path;
        // A root that is no object fails at its first key.
        out.name = root.value("name", std::string("Untitled"));
        Read(root, "engineVersion", out.engineVersion);
        Read(root, "lastOpenScene", out.lastOpenScene);
        // Stricter than the command lists in the settings: one element that is no string throws
        // and fails the project.
        if (auto it = root.find("recentScenes"); it != root.end()) out.recentScenes = it->get<std::vector<std::string>>();
        if (auto it = root.find("settings"); it != root.end()) ReadSettings(*it, out.settings);
        out.directory = NormalProjectFolder(path);
        return true;
    } catch (const Json::exception& error) {
        LogEditor.Error("Failed to parse project file: {}", error.what());
        return false;
    }
}

// The origin picks between the content read and the user-file read and is recorded in the
// descriptor. A failed read returns before `out` is touched; a failed parse does not leave it
// unchanged.
bool ReadProjectFile(const std::string& path, ProjectDescriptor& out, core::FileOrigin origin) {
    const core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    const auto bytes = origin == core::FileOrigin::Content ? vfs.ReadFile(path) : vfs.ReadUserFile(path);
    if (!bytes) return false;
    out.origin = origin;
    return ParseProjectText(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path, out);
}

// Entries that share a name are alternative sources for it. Two keys that pull an axis in opposite
// directions differ only in the sign of the scale, as W at 1 and S at -1 do for MoveForward.
std::vector<ProjectInputBinding> MakeDefaultInputBindings() {
    return {
        {"MoveForward", true, "W", 1.0f},          {"MoveForward", true, "S", -1.0f},
        {"MoveForward", true, "Up", 1.0f},         {"MoveForward", true, "Down", -1.0f},
        {"MoveForward", true, "PadAxis:LeftY", -1.0f}, {"MoveRight", true, "D", 1.0f},
        {"MoveRight", true, "A", -1.0f},           {"MoveRight", true, "Right", 1.0f},
        {"MoveRight", true, "Left", -1.0f},        {"MoveRight", true, "PadAxis:LeftX", 1.0f},
        {"LookX", true, "PadAxis:RightX", 1.0f},   {"LookY", true, "PadAxis:RightY", 1.0f},
        {"Jump", false, "Space", 1.0f},            {"Jump", false, "Pad:A", 1.0f},
        {"Fire", false, "Mouse:Left", 1.0f},       {"Fire", false, "Pad:RightBumper", 1.0f},
        {"Interact", false, "E", 1.0f},            {"Interact", false, "Pad:X", 1.0f},
        {"Sprint", false, "LeftShift", 1.0f},      {"Pause", false, "Escape", 1.0f},
        {"Pause", false, "Pad:Start", 1.0f},
    };
}

// An empty input gives an empty string, meaning that no path was set, while nullopt means the path
// would leave the content root. The test comes before the normalising and the join, so a refused
// path is never combined with the folder. With the folder "Games/Demo", "Scenes/A.scene" gives
// "Games/Demo/Scenes/A.scene".
std::optional<std::string> ResolveProjectPath(const ProjectDescriptor& project, std::string_view relative) {
    if (relative.empty()) return std::string();
    if (!core::IsContentPathInsideRoot(relative)) return std::nullopt;
    const std::string path = core::NormaliseVirtualPath(relative);
    if (project.directory.empty()) return path;
    return project.directory + "/" + path;
}

// Mounts the pak just for this search. A pak that cannot be opened and one that holds no project
// both give nullopt.
std::optional<std::string> FindProjectInPak(const std::string& pakPath) {
    core::PakMount pak;
    if (!pak.Open(pakPath)) return std::nullopt;
    return FindProjectInPak(pak);
}

std::optional<std::string> FindProjectInPak(const core::PakMount& pak) {
    // The index is a hash map: sort, or the choice would follow its iteration order.
    std::vector<std::string> entries = pak.ListEntries();
    // With several projects in one pak, the first in byte order wins, whatever its depth:
    // "Demo/a.nyraproj" comes before "Game.nyraproj".
    std::sort(entries.begin(), entries.end());
    constexpr std::string_view kExtension = ".nyraproj";
    for (const std::string& entry : entries) {
        if (entry.size() >= kExtension.size() && entry.ends_with(kExtension)) return entry;
    }
    return std::nullopt;
}

} // namespace nyra::app
