// Fixed-size text fields of component records (components are plain bytes, so text is a
// NUL-terminated character array, never a string object).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace nyra {

// Stores at most N - 1 bytes of `text` and zero-fills the rest of the array, so the field is
// always NUL-terminated and carries no leftover bytes. Longer text is cut without a message.
template <size_t N>
void SetFixedText(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const size_t length = text.size() < N - 1 ? text.size() : N - 1;
    if (length > 0) std::memcpy(field, text.data(), length);
    std::memset(field + length, 0, N - length);
}

// The text up to the first NUL (or the whole array when it holds none).
template <size_t N>
std::string_view FixedTextView(const char (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    return std::string_view(field, end ? static_cast<const char*>(end) - field : N);
}

} // namespace nyra
