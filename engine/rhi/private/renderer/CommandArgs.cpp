/*
 * Converts console words to numbers and values to reply text on top of the C library's parsers.
 * The strict readers detect failure from the end pointer, errno and a range test, and return an
 * empty optional.
 */
#include "rhi/private/renderer/CommandArgs.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace nyra::rhi {

bool SwitchWordIsOn(std::string_view word) { return word != "0"; }

std::optional<float> ReadReal(const std::string& word) {
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(begin, &end);
    // errno is cleared beforehand because strtof does not reset it on success. A NaN gets through,
    // since it is not infinite and its comparison with the limit is false.
    if (end == begin || errno == ERANGE || std::isinf(value) || std::fabs(value) > kLargestCommandReal) return std::nullopt;
    return value;
}

std::optional<int32_t> ReadStrictInt(const std::string& word) {
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(begin, &end, 10);
    // The explicit bounds matter where long has 64 bits; where it has 32, ERANGE catches the
    // overflow.
    if (end == begin || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

int32_t ReadLenientInt(const std::string& word) {
    // NOTE: atoi's result is undefined past the int range; strtol saturates instead.
    errno = 0;
    const long value = std::strtol(word.c_str(), nullptr, 10);
    if (value < INT32_MIN) return INT32_MIN;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

std::optional<unsigned long> ReadUnsignedLong(const std::string& word) {
    const char* begin = word.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(begin, &end, 10);
    if (end == begin || errno == ERANGE) return std::nullopt;
    return value;
}

std::string FormatReal(float value) {
    char buffer[64];
    // The longest finite float needs a sign, 39 digits, a point and six decimals, 47 characters,
    // so the buffer does not truncate.
    std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(value));
    return buffer;
}

std::string SwitchReply(std::string_view name, bool value) {
    std::string reply(name);
    reply += value ? " = 1" : " = 0";
    return reply;
}

} // namespace nyra::rhi
