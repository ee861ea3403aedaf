// Fixed-size text fields of component records (components are plain bytes, so text is a
// NUL-terminated character array, never a string object).
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace nyra {

// The longest prefix of `text` of at most `limit` bytes that does not split a UTF-8 sequence:
// a character that would be cut is dropped whole. Bytes before the cut are kept as they are.
inline std::string_view CutAtUtf8Boundary(std::string_view text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0u) == 0x80u) --cut;
    return text.substr(0, cut);
}

// Stores at most N - 1 bytes of `text` and zero-fills the rest of the array, so the field is
// always NUL-terminated and carries no leftover bytes. Longer text is cut without a message, at
// a character boundary (CutAtUtf8Boundary).
template <size_t N>
void SetFixedText(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const std::string_view kept = CutAtUtf8Boundary(text, N - 1);
    if (!kept.empty()) std::memcpy(field, kept.data(), kept.size());
    std::memset(field + kept.size(), 0, N - kept.size());
}

// The text up to the first NUL (or the whole array when it holds none).
template <size_t N>
std::string_view FixedTextView(const char (&field)[N]) {
    const void* end = std::memchr(field, 0, N);
    return std::string_view(field, end ? static_cast<const char*>(end) - field : N);
}

} // namespace nyra
