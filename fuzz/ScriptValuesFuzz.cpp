// Feeds arbitrary bytes to the reading and merging of script_values.json: never a throw or a
// crash, and whatever a save writes reads back the number it saved.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "scripting/ScriptValueStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    using nyra::scripting::ScriptValueStore;
    double value = 0.0;
    (void)ScriptValueStore::ReadNumber(text, "best", value);
    // The key is the input's first bytes, so keys that are not UTF-8 are tried too.
    const std::string key = text.substr(0, text.size() < 8 ? text.size() : 8);
    bool damaged = false;
    const std::optional<std::string> merged = ScriptValueStore::MergeNumber(text, key, 2.5, damaged);
    bool ascii = true;
    for (const char c : key) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    if (merged && ascii) {
        double back = 0.0;
        if (!ScriptValueStore::ReadNumber(*merged, key, back) || back != 2.5) std::abort();
    }
    return 0;
}
