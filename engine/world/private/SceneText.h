// Text helpers of the scene and save code: fixed text fields cut at a UTF-8 boundary.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "world/FixedText.h"

namespace nyra::core::scene_text {

// The longest prefix of `text` of at most `limit` bytes that neither splits a UTF-8 sequence
// nor runs past a NUL. Only the cut point is moved: bytes before it are kept as they are.
inline std::string_view CutUtf8(std::string_view text, size_t limit) {
    const size_t nul = text.find('\0');
    if (nul != std::string_view::npos) text = text.substr(0, nul);
    return CutAtUtf8Boundary(text, limit);
}

// Stores `text` in a fixed field of N bytes: at most N - 1 bytes, cut as CutUtf8 does, the
// rest of the array zero.
template <size_t N>
void SetUtf8(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    const std::string_view kept = CutUtf8(text, N - 1);
    if (!kept.empty()) std::memcpy(field, kept.data(), kept.size());
    std::memset(field + kept.size(), 0, N - kept.size());
}

} // namespace nyra::core::scene_text
