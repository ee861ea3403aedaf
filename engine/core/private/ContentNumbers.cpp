#include "core/ContentNumbers.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace nyra::core {

namespace {

thread_local ContentNumberScope* t_Innermost = nullptr;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True when the literal names a number beyond every double (an underflow, 1e-999, reads as 0
// and is left to the library). Only literals that from_chars finds out of range get here.
bool Overflows(std::string_view literal) {
    size_t i = literal.empty() || literal[0] != '-' ? 0 : 1;
    // The power of ten of the first significant digit: its place in the digits, plus the
    // exponent. Beyond 308 the number is too large; at or below -307 too small.
    int64_t leading = 0; // digits before the point, from the first significant one
    int64_t zeros = 0;   // zeros after the point before the first significant digit
    bool significant = false;
    for (; i < literal.size() && IsDigit(literal[i]); ++i) {
        significant = significant || literal[i] != '0';
        if (significant) ++leading;
    }
    if (i < literal.size() && literal[i] == '.') {
        for (++i; i < literal.size() && IsDigit(literal[i]); ++i) {
            if (literal[i] != '0') significant = true;
            if (!significant) ++zeros;
        }
    }
    if (!significant) return false;
    int64_t exponent = 0;
    if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negative = literal[i++] == '-';
        for (; i < literal.size() && IsDigit(literal[i]); ++i) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    const int64_t power = leading > 0 ? leading - 1 + exponent : exponent - zeros - 1;
    return power > 0;
}

} // namespace

ContentNumberScope::ContentNumberScope(const LogCategory& category, std::string_view what, std::string_view source)
    : m_Category(&category), m_What(what), m_Source(source), m_Outer(t_Innermost) {
    t_Innermost = this;
}

ContentNumberScope::ContentNumberScope() : m_Outer(t_Innermost) { t_Innermost = this; }

ContentNumberScope::~ContentNumberScope() {
    t_Innermost = m_Outer;
    if (m_Refused == 0 || !m_Category) return;
    const std::string first = m_FirstKey.empty() ? fmt::format("{:g}", m_FirstValue)
                                                 : fmt::format("{} = {:g}", m_FirstKey, m_FirstValue);
    m_Category->Warn("{} '{}': {} {} beyond the float range refused, defaults kept (first: {})", m_What, m_Source,
                    m_Refused, m_Refused == 1 ? "number" : "numbers", first);
}

void ContentNumberScope::Count(double value, std::string_view key) {
    if (m_Refused++ == 0) {
        m_FirstKey = key;
        m_FirstValue = value;
    }
}

bool ContentFloat(double value, float& out, std::string_view key) {
    if (std::fabs(value) <= static_cast<double>(FLT_MAX)) {
        out = static_cast<float>(value);
        return true;
    }
    if (t_Innermost) t_Innermost->Count(value, key);
    return false;
}

std::string_view ContentJsonText(std::string_view text, std::string& storage) {
    constexpr std::string_view kLargest = "1.7976931348623157e308";
    size_t copied = 0; // text[0, copied) is in storage already
    bool changed = false;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '"') {
            // Strings hold no numbers: skip to the closing quote, past escapes.
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                if (text[i] == '\\') ++i;
            }
            ++i;
            continue;
        }
        if (c != '-' && !IsDigit(c)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < text.size() && (IsDigit(text[end]) || text[end] == '.' || text[end] == 'e' || text[end] == 'E' ||
                                     text[end] == '+' || text[end] == '-'))
            ++end;
        const std::string_view literal = text.substr(i, end - i);
        double value = 0.0;
        const auto [stop, error] = std::from_chars(literal.data(), literal.data() + literal.size(), value);
        if (error == std::errc::result_out_of_range && stop == literal.data() + literal.size() && Overflows(literal)) {
            if (!changed) storage.clear();
            changed = true;
            storage.append(text.substr(copied, i - copied));
            if (literal[0] == '-') storage += '-';
            storage.append(kLargest);
            copied = end;
        }
        i = end;
    }
    if (!changed) return text;
    storage.append(text.substr(copied));
    return storage;
}

float ContentFloatOr(double value, float fallback, std::string_view key) {
    float out = fallback;
    ContentFloat(value, out, key);
    return out;
}

} // namespace nyra::core
