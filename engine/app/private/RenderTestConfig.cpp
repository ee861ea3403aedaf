/*
 * Reads the JSON description of a render test and decides which file paths it may name. Parsing
 * fills a configuration that already holds its defaults: present keys replace them, folders are
 * resolved against the scenario file's own folder, and the first bad key ends the load with a
 * message saying where it is. The path checks are separate functions that work on text alone,
 * without asking whether a file exists; the runner calls them before it renders or writes.
 */
#include "app/RenderTestConfig.h"

#include <filesystem>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/Files.h"

namespace nyra::app {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Reads optional keys of one JSON object; the first key of the wrong type is remembered and
// ends the load. Numbers accept integers, floats and booleans, as the JSON library converts.
class KeyReader {
public:
    // Holds the object by reference, so the JSON value must outlive the reader. `where` goes in
    // front of error messages and is empty for the root.
    KeyReader(const json& object, std::string where) : m_Object(object), m_Where(std::move(where)) {}

    void Float(const char* key, float& out) {
        const json* value = Find(key);
        if (!value) return;
        if (!IsNumber(*value)) return Fail(key, "a number");
        out = value->get<float>();
    }

    void Unsigned(const char* key, uint32_t& out) {
        const json* value = Find(key);
        if (!value) return;
        if (!IsNumber(*value)) return Fail(key, "a number");
        // NOTE: the library would wrap a negative number into a huge frame count or tolerance.
        const double number = value->get<double>();
        // The comparison is done in double, which represents each 32-bit value exactly, so both
        // ends of the range are accepted as they are.
        if (number < 0.0 || number > static_cast<double>(std::numeric_limits<uint32_t>::max()))
            return Fail(key, "a number from 0 to 4294967295");
        // A fraction is cut off toward zero, so 30.7 gives 30. The range test above is what makes
        // the cast well defined.
        out = value->is_number_unsigned() ? value->get<uint32_t>() : static_cast<uint32_t>(number);
    }

    void String(const char* key, std::string& out) {
        const json* value = Find(key);
        if (!value) return;
        if (!value->is_string()) return Fail(key, "a string");
        out = value->get<std::string>();
    }

    void StringList(const char* key, std::vector<std::string>& out) {
        const json* value = Find(key);
        if (!value) return;
        if (!value->is_array()) return Fail(key, "an array of strings");
        // Collected separately and moved at the end, so a bad element halfway leaves the caller's
        // list as it was.
        std::vector<std::string> lines;
        for (const json& line : *value) {
            if (!line.is_string()) return Fail(key, "an array of strings");
            lines.push_back(line.get<std::string>());
        }
        out = std::move(lines);
    }

    // An array of at least three numbers; anything else keeps the default.
    void Vec3(const char* key, std::array<float, 3>& out) {
        const json* value = Find(key);
        if (!value || !value->is_array() || value->size() < 3) return;
        // All three elements are checked before the first is written, so the result is never a
        // blend of default and file values. Elements after the third are ignored.
        for (size_t i = 0; i < 3; ++i)
            if (!IsNumber((*value)[i])) return;
        for (size_t i = 0; i < 3; ++i) out[i] = (*value)[i].get<float>();
    }

    bool Ok() const { return m_Error.empty(); }
    const std::string& Error() const { return m_Error; }

private:
    static bool IsNumber(const json& value) { return value.is_number() || value.is_boolean(); }

    // Once an error is set, this reports each key as absent, which turns the remaining reads into
    // no-ops. Callers can therefore read a whole object and test Ok once, and the first error is
    // the one that is kept.
    const json* Find(const char* key) const {
        if (!m_Error.empty()) return nullptr;
        auto it = m_Object.find(key);
        return it == m_Object.end() ? nullptr : &*it;
    }

    // Builds messages such as: scenario 2: key "fovDeg" must be a number.
    void Fail(const char* key, const char* expected) {
        m_Error = fmt::format("{}key \"{}\" must be {}", m_Where, key, expected);
    }

    const json& m_Object;
    std::string m_Where;
    std::string m_Error;
};

} // namespace

// Makes folders independent of where the program was started: for "tests/render.json", the value
// "out/" gives "tests/out", and an empty value gives "tests". An absolute value ignores the
// scenario file's folder.
std::string ResolveScenarioPath(std::string_view scenarioFile, std::string_view value) {
    fs::path path(value);
    if (!path.is_absolute()) path = fs::path(scenarioFile).parent_path() / path;
    std::string text = path.lexically_normal().generic_string();
    // A folder value such as "out/" normalises with a trailing separator; file names are
    // joined with one of their own.
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // An empty result means the current folder. It is written as "." because callers append "/"
    // and a name, which would otherwise produce an absolute path.
    return text.empty() ? std::string(".") : text;
}

// Accepts a relative name, subfolders included, that stays below whatever folder it is joined to.
// "day/noon.png" passes, and so does "..noon.png", since only a part that is exactly ".." climbs.
// Backslashes are refused because some platforms treat them as separators, and a NUL because it
// would cut the name short in system calls.
bool IsConfinedFileName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    if (name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
    size_t start = 0;
    // Runs while start is at most the size, so that a trailing slash is seen as an empty last
    // part: for "a/" the second round starts at 2 and is refused.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// Returns the reason for a refusal, or an empty string when the path is accepted. Accepted forms
// are a confined relative name and an absolute path that lies below the scenario file's folder.
std::string BaselinePathRefusal(std::string_view scenarioFile, std::string_view value) {
    if (value.find('\0') != std::string_view::npos || value.find('\\') != std::string_view::npos)
        return "it holds a backslash or a NUL byte";
    std::error_code ec;
    // Made absolute so that it can be compared with an absolute baseline even when the scenario
    // file was named relatively.
    const fs::path folder = fs::absolute(fs::path(scenarioFile), ec).parent_path().lexically_normal();
    const std::string folderText = folder.generic_string();
    if (!value.empty() && value.front() == '/') {
        // The route from the folder to the value shows whether it lies inside. With the folder
        // "/t", "/t/base/a.png" gives "base/a.png" and is accepted, while "/other/a.png" gives
        // "../other/a.png" and is refused.
        const fs::path relative = fs::path(value).lexically_normal().lexically_relative(folder);
        const std::string text = relative.generic_string();
        if (ec || relative.empty() || text == "." || text == ".." || text.starts_with("../"))
            return "an absolute path outside the scenario file's folder '" + folderText + "'";
        // A path ending in a slash has an empty file name, so it cannot be the file to compare
        // with or to record.
        if (fs::path(value).filename().empty()) return "it names a folder, not a file";
        return {};
    }
    // The decision for a relative value is made here; what follows only finds the words for it.
    // Since nothing is normalised first, "a/../b.png" is refused although it would end up inside.
    if (IsConfinedFileName(value)) return {};
    if (value.empty()) return "it is empty";
    size_t start = 0;
    // Goes from left to right, so the first offending part decides the message: "a/../b/" is
    // reported for its ".." and not for its trailing slash.
    while (start <= value.size()) {
        size_t end = value.find('/', start);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view part = value.substr(start, end - start);
        if (part == "..") return "it climbs out of the scenario file's folder with '..'";
        if (part == ".") return "it holds a '.' part";
        if (part.empty()) return "it holds an empty part (a doubled or trailing '/')";
        start = end + 1;
    }
    return "it does not name a file inside the scenario file's folder";
}

// The path serves twice: to open the file, and in Parse as the base for relative folders.
bool RenderTestConfig::Load(const std::string& path, RenderTestConfig& config, std::string& error) {
    const std::optional<std::string> text = core::ReadWholeFile(path);
    if (!text) {
        error = "Could not open " + path;
        return false;
    }
    return Parse(*text, path, config, error);
}

// Works on text alone, so a configuration can be parsed without a file. After a failure `config`
// may already hold new top-level values, but its scenario list is replaced only on success.
bool RenderTestConfig::Parse(std::string_view text, const std::string& path, RenderTestConfig& config,
                             std::string& error) {
    json root;
    try {
        root = json::parse(text);
    } catch (const json::exception& e) {
        error = std::string("JSON parse error: ") + e.what();
        return false;
    }

    if (root.is_object()) {
        KeyReader reader(root, "");
        // Read into locals first, because a folder is resolved only if its key is present.
        // Resolving the configuration's defaults as well would move them below the scenario file's
        // folder.
        std::string outputDir, baselineDir, diffDir;
        reader.String("outputDir", outputDir);
        reader.String("baselineDir", baselineDir);
        reader.String("diffDir", diffDir);
        reader.Unsigned("warmupFrames", config.warmupFrames);
        reader.Unsigned("maxPixelDelta", config.maxPixelDelta);
        reader.Float("maxPercentDiff", config.maxPercentDiff);
        if (!reader.Ok()) {
            error = reader.Error();
            return false;
        }
        if (root.contains("outputDir")) config.outputDir = ResolveScenarioPath(path, outputDir);
        if (root.contains("baselineDir")) config.baselineDir = ResolveScenarioPath(path, baselineDir);
        if (root.contains("diffDir")) config.diffDir = ResolveScenarioPath(path, diffDir);
    }
    // A root that is no object skips the block above and ends here with the same message as a
    // missing or wrongly typed list.
    if (!root.is_object() || !root.contains("scenarios") || !root["scenarios"].is_array()) {
        error = "scenarios array missing";
        return false;
    }

    std::vector<RenderTestScenario> scenarios;
    size_t index = 0;
    for (const json& element : root["scenarios"]) {
        // Raised before its first use, so messages count scenarios from 1.
        ++index;
        if (!element.is_object()) {
            error = fmt::format("scenario {} must be an object", index);
            return false;
        }
        RenderTestScenario scenario;
        KeyReader reader(element, fmt::format("scenario {}: ", index));
        reader.String("name", scenario.name);
        reader.Vec3("cameraPos", scenario.cameraPos);
        reader.Float("cameraYaw", scenario.cameraYaw);
        reader.Float("cameraPitch", scenario.cameraPitch);
        reader.Float("sunElevDeg", scenario.sunElevDeg);
        reader.Float("sunAzimDeg", scenario.sunAzimDeg);
        reader.Float("sunIntensity", scenario.sunIntensity);
        reader.Float("fovDeg", scenario.fovDeg);
        reader.Unsigned("warmupFrames", scenario.warmupFrames);
        reader.String("screenshotName", scenario.screenshotName);
        reader.String("baselinePath", scenario.baselinePath);
        reader.StringList("commands", scenario.commands);
        if (!reader.Ok()) {
            error = reader.Error();
            return false;
        }
        // An absent or empty screenshot name follows the scenario's name: "noon" captures to
        // "noon.png". The runner checks the result before using it as a path.
        if (scenario.screenshotName.empty()) scenario.screenshotName = scenario.name + ".png";
        scenarios.push_back(std::move(scenario));
    }
    config.scenarios = std::move(scenarios);
    return true;
}

} // namespace nyra::app
