#include "core/ContentNumbers.h"

#include <cfloat>
#include <cmath>

namespace nyra::core {

namespace {

thread_local ContentNumberScope* t_Innermost = nullptr;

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

float ContentFloatOr(double value, float fallback, std::string_view key) {
    float out = fallback;
    ContentFloat(value, out, key);
    return out;
}

} // namespace nyra::core
