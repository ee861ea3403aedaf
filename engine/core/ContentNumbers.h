// Numbers of content files that become 32-bit floats. JSON holds doubles, and a double beyond
// the float range has no float value: converting it is undefined, saturating it silently turns a
// typo into a landscape 3.4e38 metres wide. Such a number is refused instead: the field keeps the
// value it had (its default) and the file is reported once.
//
//   core::ContentNumberScope scope(LogRendering, "Landscape", path);
//   float size = 1.0f;
//   core::ContentFloat(json.get<double>(), size, "cellSize"); // 1e300: refused, size stays 1
//   // leaving the scope: Warn "Landscape 'a.json': 1 number beyond the float range refused,
//   //                          defaults kept (first: cellSize = 1e+300)"
//
// A reader opens one scope per file; conversions on the same thread inside it are counted by the
// innermost scope. Without a scope a refusal is not reported (the value is still refused).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/Log.h"

namespace nyra::core {

class ContentNumberScope {
public:
    // `what` and `source` open the warning: "{what} '{source}': ...". The category is kept by
    // reference (the engine's categories live for the whole run).
    ContentNumberScope(const LogCategory& category, std::string_view what, std::string_view source);
    // A silent scope: counts and never logs. For a pass whose conversions a later one repeats
    // (a validation before the values are applied), so that nothing is reported twice.
    ContentNumberScope();
    // Logs the one warning when a number was refused.
    ~ContentNumberScope();
    ContentNumberScope(const ContentNumberScope&) = delete;
    ContentNumberScope& operator=(const ContentNumberScope&) = delete;

    uint64_t Refused() const { return m_Refused; }
    void Count(double value, std::string_view key);

private:
    const LogCategory* m_Category = nullptr; // null: silent
    std::string m_What;
    std::string m_Source;
    uint64_t m_Refused = 0;
    std::string m_FirstKey;
    double m_FirstValue = 0.0;
    ContentNumberScope* m_Outer = nullptr;
};

// True with `out` set when `value` lies within the float range (NaN does not); false with `out`
// untouched otherwise, counted by the innermost scope of this thread under `key`.
bool ContentFloat(double value, float& out, std::string_view key = {});
// `value` as a float, or `fallback` when ContentFloat refuses it.
float ContentFloatOr(double value, float fallback, std::string_view key = {});

// The text a content reader hands the JSON library: `text` itself, or, when it holds a number
// literal too large for any double (1e999, which the library refuses together with the whole
// file), a copy in `storage` with each such literal written as the largest double of its sign.
// The reader then refuses that number like any other beyond the float range. Literals inside
// strings are left alone; nothing is copied when there is no such literal.
std::string_view ContentJsonText(std::string_view text, std::string& storage);

} // namespace nyra::core
