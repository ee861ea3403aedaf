// Reading numbers out of AI files without undefined conversions: every reader below answers
// false for a value that is not a JSON number or that does not fit the target type once its
// fraction is cut off, so no out-of-range double ever reaches an integer or float cast.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

namespace nyra::ai::detail {

// The number as a double (integers beyond 2^53 round); false for anything but a number.
inline bool JsonNumber(const nlohmann::json& value, double& out) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return std::isfinite(out);
}

// A signed integer of [lo, hi] (a fraction cut off towards zero).
inline bool JsonIntegerIn(const nlohmann::json& value, int64_t lo, int64_t hi, int64_t& out) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        const int64_t v = value.get<int64_t>();
        if (v < lo || v > hi) return false;
        out = v;
        return true;
    }
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(hi)) return false;
        out = static_cast<int64_t>(v);
        return true;
    }
    double d = 0.0;
    if (!JsonNumber(value, d)) return false;
    d = std::trunc(d);
    // Compare as doubles before converting: the bounds of int64 are not exact doubles, so the
    // upper test is strict against 2^63.
    if (d < static_cast<double>(lo) || d >= static_cast<double>(hi) + 1.0) return false;
    out = static_cast<int64_t>(d);
    return out >= lo && out <= hi;
}

inline bool JsonInt32(const nlohmann::json& value, int32_t& out) {
    int64_t v = 0;
    if (!JsonIntegerIn(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), v)) return false;
    out = static_cast<int32_t>(v);
    return true;
}

inline bool JsonInt64(const nlohmann::json& value, int64_t& out) {
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<int64_t>();
        return true;
    }
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
        out = static_cast<int64_t>(v);
        return true;
    }
    double d = 0.0;
    if (!JsonNumber(value, d)) return false;
    d = std::trunc(d);
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    out = static_cast<int64_t>(d);
    return true;
}

// An unsigned 64-bit id: a negative integer wraps as a cast to unsigned would; a fractional
// number is cut off; a number outside the signed and unsigned 64-bit ranges is refused.
inline bool JsonUint64(const nlohmann::json& value, uint64_t& out) {
    if (value.is_number_unsigned()) {
        out = value.get<uint64_t>();
        return true;
    }
    if (value.is_number_integer()) {
        out = static_cast<uint64_t>(value.get<int64_t>());
        return true;
    }
    double d = 0.0;
    if (!JsonNumber(value, d)) return false;
    d = std::trunc(d);
    if (d >= 0.0 && d < 18446744073709551616.0) {
        out = static_cast<uint64_t>(d);
        return true;
    }
    if (d < 0.0 && d >= -9223372036854775808.0) {
        out = static_cast<uint64_t>(static_cast<int64_t>(d));
        return true;
    }
    return false;
}

// An f32: numbers beyond the float range are refused rather than turned into infinities.
inline bool JsonFloat(const nlohmann::json& value, float& out) {
    double d = 0.0;
    if (!JsonNumber(value, d)) return false;
    if (std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    out = static_cast<float>(d);
    return true;
}

} // namespace nyra::ai::detail
