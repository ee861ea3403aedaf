// Feeds arbitrary text to the blackboard reader, then compares every stored value with the
// text itself (the number reader of Blackboard Check sees arbitrary bytes). Nothing may crash
// or throw.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai/Blackboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
    nyra::ai::Blackboard board;
    board.Load(file);
    if (file.is_object() && file.contains("keys") && file["keys"].is_array()) {
        if (board.Size() > file["keys"].size()) __builtin_trap();
        for (const nlohmann::json& entry : file["keys"]) {
            if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
            const std::string& key = entry["name"].get_ref<const std::string&>();
            (void)board.Matches(key, text);
            (void)board.Matches(key, "1");
        }
    }
    // The same bytes against one value of each comparable type.
    nyra::ai::Blackboard probes;
    probes.Set("f", 1.5f);
    probes.Set("i", int32_t{-12});
    probes.Set("b", true);
    probes.SetString("s", std::string(text));
    (void)probes.Matches("f", text);
    (void)probes.Matches("i", text);
    (void)probes.Matches("b", text);
    if (!probes.Matches("s", text)) __builtin_trap();
    return 0;
}
