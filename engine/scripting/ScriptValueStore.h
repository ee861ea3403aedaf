// The numbers scripts keep across runs (nyra.saveNumber / nyra.loadNumber): one JSON object of
// key to number, "script_values.json", in the saved-data directory ("Saved" when none is set),
// inside a folder named after the open project when one is open. No cache: a save reads the
// whole file, changes one key and writes it back atomically; a load reads it again.
//
//   ScriptValueStore store(engine.GetSavedDir(), "Sample");
//   store.SaveNumber("best", 3.0);      // Saved/Sample/script_values.json: {"best": 3.0}
//
// A damaged file is never lost: one that is not JSON is kept beside the new file as
// "script_values.json.damaged"; one whose top level is JSON but not an object is left as it is
// and the save is dropped. Both warn once per save (Scripting). Main thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyra::scripting {

class ScriptValueStore {
public:
    ScriptValueStore(std::string savedDir, std::optional<std::string> projectName);

    // base ("Saved" for an empty saved-data directory) [+ "/" + project folder] +
    // "/script_values.json".
    std::string Path() const;
    // Logs "nyra.saveNumber: could not write '{}'" when the write fails; the old file then stays.
    void SaveNumber(const std::string& key, double value) const;
    // True with the number stored under the key (any JSON number); false otherwise, value
    // untouched.
    bool LoadNumber(const std::string& key, double& value) const;

    // The project name as one folder component: "/" and "\" become "_", and a bare "." or ".."
    // becomes "_", so no name leads out of the saved-data directory.
    static std::string ProjectFolder(std::string_view projectName);

    // The file text a save writes, given the current text (none when the file is missing):
    // none when the current top level is JSON but not an object (or null); `damaged` tells
    // that the current text was not JSON. Keys that are not UTF-8 are written with U+FFFD.
    static std::optional<std::string> MergeNumber(const std::optional<std::string>& current, const std::string& key,
                                                  double value, bool& damaged);
    // The number under the key in the text, as a load reads it.
    static bool ReadNumber(std::string_view text, const std::string& key, double& value);

private:
    std::string m_SavedDir;
    std::optional<std::string> m_ProjectName;
};

} // namespace nyra::scripting
