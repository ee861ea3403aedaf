// An agent's blackboard: named values that its behaviour-tree tasks read and write (a target
// point, flags, counters). It starts from an optional ".nyrabb" JSON file:
//
//   {"keys": [{"name": "target", "type": 3, "value": [4, 0, 2]},
//             {"name": "alert",  "type": 0, "value": false}]}
//
// "type" says how "value" is read: 0 bool, 1 int (signed 32-bit, a fraction cut off), 2 float,
// 3 vec3 (an array of exactly three numbers), 4 and 5 string. An entry whose value does not
// fit its type, whose name is empty or whose type is outside 0..5 is skipped without a
// message; a later entry of the same name replaces the earlier one. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include <glm/vec3.hpp>
#include <nlohmann/json_fwd.hpp>

#include "world/EntityID.h"

namespace nyra::ai {

// One value; the variant index is its type tag: 0 bool, 1 int, 2 float, 3 vec3, 4 EntityID,
// 5 string.
using BlackboardValue = std::variant<bool, int32_t, float, glm::vec3, EntityID, std::string>;

class Blackboard {
public:
    // Applies the entries of a parsed blackboard file in order with Set. A document without
    // "keys" (or not an object) adds nothing; never throws.
    void Load(const nlohmann::json& file);

    // Inserts the key or replaces its value, whatever the old value's type.
    void Set(const std::string& key, BlackboardValue value);
    void SetString(const std::string& key, std::string text) { Set(key, BlackboardValue(std::move(text))); }
    // The stored value, or null. The pointer lives until the key is set again.
    const BlackboardValue* Find(const std::string& key) const;
    size_t Size() const { return m_Values.size(); }

    // Blackboard Check's comparison of the stored value with a text:
    //  - string: equal byte for byte;
    //  - bool: "true" or "1" asks for true, any other text for false;
    //  - float: the text's leading decimal number (white space skipped, trailing characters
    //    ignored; the C locale's rules whatever the process locale) within 1e-4 of the value;
    //    false when no number can be read;
    //  - int: the value in plain decimal ("-5", never "+5" or "05") equals the text;
    //  - a missing key, a vec3 or an EntityID: false.
    bool Matches(const std::string& key, std::string_view text) const;

private:
    std::unordered_map<std::string, BlackboardValue> m_Values;
};

} // namespace nyra::ai
