/*
 * Keeps named numbers for scripts in one JSON object on disk, in a folder per project when a
 * project name is given. Saving reads the whole file, merges one key and writes the whole text
 * back, so the other keys survive; loading reads the file afresh each time. Nothing is cached
 * between calls, and the text-level merge and read steps do no file access themselves.
 */
#include "scripting/ScriptValueStore.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/Files.h"
#include "core/Log.h"

namespace nyra::scripting {
namespace {

// Binary mode keeps the bytes exact, which matters when they are copied to the ".damaged" file. An
// empty file yields an empty string, not nullopt, and MergeNumber then treats it as damaged.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return std::move(text).str();
}

} // namespace

ScriptValueStore::ScriptValueStore(std::string savedDir, std::optional<std::string> projectName)
    : m_SavedDir(std::move(savedDir)), m_ProjectName(std::move(projectName)) {}

// Makes the name a single path component: "a/b" becomes "a_b", and the two names that mean a
// directory itself or its parent become "_".
std::string ScriptValueStore::ProjectFolder(std::string_view projectName) {
    if (projectName == "." || projectName == "..") return "_";
    std::string folder(projectName);
    for (char& c : folder)
        if (c == '/' || c == '\\') c = '_';
    return folder;
}

std::string ScriptValueStore::Path() const {
    std::string base = m_SavedDir.empty() ? std::string("Saved") : m_SavedDir;
    if (m_ProjectName) base += "/" + ProjectFolder(*m_ProjectName);
    return base + "/script_values.json";
}

// A missing file or a JSON null starts a new object. Text that does not parse also does, but sets
// damaged so the caller can keep the old bytes. Valid JSON of another type, such as [1], returns
// nullopt and must not be overwritten.
std::optional<std::string> ScriptValueStore::MergeNumber(const std::optional<std::string>& current,
                                                         const std::string& key, double value, bool& damaged) {
    damaged = false;
    nlohmann::json document = nlohmann::json::object();
    if (current) {
        nlohmann::json parsed = nlohmann::json::parse(*current, nullptr, false);
        if (parsed.is_discarded()) damaged = true;
        else if (parsed.is_object()) document = std::move(parsed);
        else if (!parsed.is_null()) return std::nullopt;
    }
    document[key] = value;
    // NOTE: a key that is not UTF-8 would make dump throw; it is written with U+FFFD instead.
    return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Leaves value untouched when it returns false, so a caller can put its default there beforehand.
// Text that does not parse fails the object test too.
bool ScriptValueStore::ReadNumber(std::string_view text, const std::string& key, double& value) {
    const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_object()) return false;
    const auto it = document.find(key);
    if (it == document.end() || !it->is_number()) return false;
    value = it->get<double>();
    return true;
}

void ScriptValueStore::SaveNumber(const std::string& key, double value) const {
    const std::string path = Path();
    const std::optional<std::string> current = ReadWholeFile(path);
    bool damaged = false;
    const std::optional<std::string> text = MergeNumber(current, key, value, damaged);
    if (!text) {
        LogScripting.Warn("nyra.saveNumber: '{}' does not hold a JSON object; left as it is, '{}' not saved", path,
                          key);
        return;
    }
    if (damaged) {
        // The old bytes are kept beside the new file: a save never throws away what it cannot read.
        const std::string keep = path + ".damaged";
        if (!core::WriteFileAtomic(keep, *current)) {
            LogScripting.Warn("nyra.saveNumber: '{}' is not JSON and could not be kept as '{}'; left as it is", path,
                              keep);
            // Returning here keeps the only copy of the unreadable bytes, at the price of not
            // saving the number.
            return;
        }
        LogScripting.Warn("nyra.saveNumber: '{}' is not JSON; kept as '{}'", path, keep);
    }
    if (!core::WriteFileAtomic(path, *text)) LogScripting.Warn("nyra.saveNumber: could not write '{}'", path);
}

bool ScriptValueStore::LoadNumber(const std::string& key, double& value) const {
    const std::optional<std::string> text = ReadWholeFile(Path());
    return text && ReadNumber(*text, key, value);
}

} // namespace nyra::scripting
