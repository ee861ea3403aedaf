#include "ai/Blackboard.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "ai/private/JsonNumbers.h"

namespace nyra::ai {

namespace {

using nlohmann::json;

constexpr int kMaxType = 5;

bool IsCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The leading decimal (or 0x hexadecimal) floating-point number of the text, read as the C
// library's strtof reads it in the "C" locale: white space skipped, one optional sign, "inf"
// and "nan" accepted, trailing characters ignored; a value beyond the float range becomes an
// infinity, one below it zero. std::from_chars does the digits, so the process locale (a
// decimal comma) never changes the answer. Empty when no number starts the text.
std::optional<float> ParseLeadingFloat(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    std::chars_format format = std::chars_format::general;
    const bool hex = last - first >= 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X');
    if (hex) {
        // "0x" needs a hex digit (or a point and one) after it; otherwise strtof reads the "0".
        const char* digits = first + 2;
        const bool hasDigit = digits < last && (std::isxdigit(static_cast<unsigned char>(*digits)) ||
                                                (*digits == '.' && digits + 1 < last &&
                                                 std::isxdigit(static_cast<unsigned char>(digits[1]))));
        if (hasDigit) {
            first = digits;
            format = std::chars_format::hex;
        }
    }
    // The sign was taken above: a second one ("+-5") is not a number.
    if (first < last && (*first == '-' || *first == '+')) return std::nullopt;
    float value = 0.0f;
    const std::from_chars_result result = std::from_chars(first, last, value, format);
    if (result.ec == std::errc::invalid_argument) return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        // Too large or too small for a float: decide which by the double reading, and by the
        // exponent's sign when even a double cannot hold it.
        double wide = 0.0;
        const std::from_chars_result again = std::from_chars(first, last, wide, format);
        bool overflow = false;
        if (again.ec == std::errc()) {
            overflow = std::fabs(wide) >= 1.0;
        } else {
            overflow = true;
            for (const char* p = first; p < result.ptr; ++p) {
                const char c = *p;
                if ((c == 'e' || c == 'E' || c == 'p' || c == 'P') && p + 1 < result.ptr && p[1] == '-') overflow = false;
            }
        }
        value = overflow ? std::numeric_limits<float>::infinity() : 0.0f;
    }
    return negative ? -value : value;
}

} // namespace

void Blackboard::Load(const json& file) {
    if (!file.is_object()) return;
    const auto keys = file.find("keys");
    if (keys == file.end() || !keys->is_array()) return;
    for (const json& entry : *keys) {
        if (!entry.is_object()) continue;
        const auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        const std::string& key = name->get_ref<const std::string&>();
        if (key.empty()) continue;
        const auto value = entry.find("value");
        if (value == entry.end()) continue;
        int32_t type = 0;
        if (const auto typeValue = entry.find("type"); typeValue != entry.end()) {
            if (!detail::JsonInt32(*typeValue, type)) continue;
        }
        if (type < 0 || type > kMaxType) continue;
        switch (type) {
        case 0:
            if (value->is_boolean()) Set(key, value->get<bool>());
            break;
        case 1: {
            // Out of the 32-bit range (or not a number) skips the entry rather than wrapping.
            int32_t number = 0;
            if (detail::JsonInt32(*value, number)) Set(key, number);
            break;
        }
        case 2: {
            float number = 0.0f;
            if (detail::JsonFloat(*value, number)) Set(key, number);
            break;
        }
        case 3: {
            if (!value->is_array() || value->size() != 3) break;
            glm::vec3 v(0.0f);
            if (detail::JsonFloat((*value)[0], v.x) && detail::JsonFloat((*value)[1], v.y) &&
                detail::JsonFloat((*value)[2], v.z)) {
                Set(key, v);
            }
            break;
        }
        default:
            if (value->is_string()) SetString(key, value->get<std::string>());
            break;
        }
    }
}

void Blackboard::Set(const std::string& key, BlackboardValue value) { m_Values.insert_or_assign(key, std::move(value)); }

const BlackboardValue* Blackboard::Find(const std::string& key) const {
    const auto it = m_Values.find(key);
    return it == m_Values.end() ? nullptr : &it->second;
}

bool Blackboard::Matches(const std::string& key, std::string_view text) const {
    const BlackboardValue* value = Find(key);
    if (!value) return false;
    if (const auto* s = std::get_if<std::string>(value)) return *s == text;
    if (const auto* b = std::get_if<bool>(value)) {
        const bool wantsTrue = text == "true" || text == "1";
        return wantsTrue ? *b : !*b;
    }
    if (const auto* f = std::get_if<float>(value)) {
        const std::optional<float> parsed = ParseLeadingFloat(text);
        return parsed && std::fabs(*f - *parsed) < 1e-4f;
    }
    if (const auto* i = std::get_if<int32_t>(value)) return std::to_string(*i) == text;
    return false;
}

} // namespace nyra::ai
