/*
 * Turns the JSON text of a motion library into a MotionLibraryDesc and works out the paths of the
 * files it names. Parsing starts from a default description and overwrites only what the text
 * supplies; errors travel as exceptions inside the parser and come out as a false return with a
 * message. The path helpers work on strings alone and never touch the disk, so they need only the
 * library's own path and, for the clip details, the parsed description.
 */
#include "anim/MotionLibraryDesc.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "anim/private/LibraryFloat.h"

namespace nyra::anim {

namespace {

using nlohmann::json;

// The reader's own complaints. Raised and caught inside ParseMotionLibrary only.
struct LibraryFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The member `key` of an object as a float, `fallback` when it is absent; value() on something
// that is not an object raises the JSON library's own type error.
float FloatOr(const json& object, const char* key, float fallback) {
    if (!object.is_object()) return object.value(key, fallback);
    const auto it = object.find(key);
    return it == object.end() ? fallback : LibraryFloat(*it, key);
}

glm::vec3 ReadForward(const json& value) {
    if (!value.is_array() || value.size() != 3) throw LibraryFileError("\"forward\" must be [x, y, z]");
    return glm::vec3(LibraryFloat(value[0], "forward"), LibraryFloat(value[1], "forward"), LibraryFloat(value[2], "forward"));
}

// Fills a description that already holds its defaults: each optional key passes the current value
// as its own fallback, so an absent key changes nothing. Throws on the first problem and may leave
// `desc` half filled, which ParseMotionLibrary clears up.
void Read(MotionLibraryDesc& desc, const json& root) {
    if (!root.is_object()) throw LibraryFileError("top level must be an object");
    desc.model = root.value("model", std::string());
    if (desc.model.empty()) throw LibraryFileError("\"model\" is required");
    desc.sidecar = root.value("sidecar", std::string());
    if (const auto bones = root.find("bones"); bones != root.end()) {
        // value() on something that is not an object raises the JSON library's own type error.
        desc.leftFoot = bones->value("leftFoot", desc.leftFoot);
        desc.rightFoot = bones->value("rightFoot", desc.rightFoot);
        desc.hip = bones->value("hip", desc.hip);
    }
    if (const auto forward = root.find("forward"); forward != root.end()) desc.forward = ReadForward(*forward);
    if (const auto weights = root.find("weights"); weights != root.end()) {
        MotionWeights& w = desc.weights;
        w.footPosition = FloatOr(*weights, "footPosition", w.footPosition);
        w.footVelocity = FloatOr(*weights, "footVelocity", w.footVelocity);
        w.hipVelocity = FloatOr(*weights, "hipVelocity", w.hipVelocity);
        w.trajectory = FloatOr(*weights, "trajectory", w.trajectory);
        w.facing = FloatOr(*weights, "facing", w.facing);
    }
    // Unlike "bones" or "weights", a "filter" that is not an object is skipped without an error.
    // Inside an object, a list that is present replaces the default one whole, and one that is not
    // an array of strings throws.
    if (const auto filter = root.find("filter"); filter != root.end() && filter->is_object()) {
        if (const auto any = filter->find("anyOf"); any != filter->end())
            desc.filter.anyOf = any->get<std::vector<std::string>>();
        if (const auto none = filter->find("noneOf"); none != filter->end())
            desc.filter.noneOf = none->get<std::vector<std::string>>();
    }
    if (const auto controller = root.find("controller"); controller != root.end()) {
        desc.searchInterval = FloatOr(*controller, "searchInterval", desc.searchInterval);
        desc.transitionHalflife = FloatOr(*controller, "transitionHalflife", desc.transitionHalflife);
        desc.ignoreAround = FloatOr(*controller, "ignoreAround", desc.ignoreAround);
        desc.switchCostRatio = FloatOr(*controller, "switchCostRatio", desc.switchCostRatio);
    }
    if (const auto speedMap = root.find("speedMap"); speedMap != root.end()) {
        // Pairs are appended in file order and are neither sorted nor checked for duplicates here.
        for (const json& pair : *speedMap) {
            if (!pair.is_array() || pair.size() != 2) throw LibraryFileError("\"speedMap\" entries must be [game, data]");
            desc.speedMap.push_back(SpeedMapEntry{LibraryFloat(pair[0], "speedMap"), LibraryFloat(pair[1], "speedMap")});
        }
    }
    desc.traversal = root.value("traversal", true);
}

} // namespace

bool ParseMotionLibrary(std::string_view text, MotionLibraryDesc& desc, std::string* error) {
    desc = MotionLibraryDesc{};
    try {
        Read(desc, json::parse(text));
        return true;
    } catch (const std::exception& e) {
        // Drops whatever Read had filled in before it threw, so a failed parse gives the caller
        // plain defaults rather than a mixture.
        desc = MotionLibraryDesc{};
        if (error) *error = e.what();
        return false;
    }
}

// Resolves `name` against the directory that holds `base`. For example, base "data/lib/a.json" and
// name "../x.glb" start from "data/lib", step up to "data" and give "data/x.glb".
std::string ResolveRelativePath(std::string_view base, std::string_view name) {
    // An empty name, one starting with a separator, or one with a drive such as "C:" does not
    // depend on `base` and is returned unchanged.
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':'))
        return std::string(name);
    const auto parentOf = [](std::string_view path) {
        const size_t cut = path.find_last_of("/\\");
        return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
    };
    std::string_view dir = parentOf(base);
    // Only leading parent steps are resolved; a "../" further inside the name stays in the result
    // as written.
    while (name.substr(0, 3) == "../" || name.substr(0, 3) == "..\\") {
        name.remove_prefix(3);
        dir = parentOf(dir);
    }
    if (dir.empty()) return std::string(name);
    std::string result(dir);
    result += '/';
    result += name;
    return result;
}

// An explicit sidecar wins. Otherwise the path comes from the model's, with its extension
// replaced: "models/hero.glb" gives "models/hero.clips.json".
std::string ResolveClipLibraryPath(std::string_view libraryPath, const MotionLibraryDesc& desc) {
    if (!desc.sidecar.empty()) return ResolveRelativePath(libraryPath, desc.sidecar);
    std::string path = ResolveRelativePath(libraryPath, desc.model);
    const size_t separator = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // The dot must come after the last separator, or a directory such as "v1.2/hero" would be cut
    // at "v1".
    if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) path.resize(dot);
    return path + ".clips.json";
}

} // namespace nyra::anim
