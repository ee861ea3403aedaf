#pragma once

#include <string>
#include <string_view>

namespace nyra::core {

// Names the calling thread for debuggers, `top -H` and crash reports. Linux keeps at most
// 15 bytes, so longer names are cut at a UTF-8 character boundary.
void SetCurrentThreadName(std::string_view name);

// The cut SetCurrentThreadName applies: at most maxBytes, never inside a UTF-8 sequence.
std::string TruncateUtf8(std::string_view text, size_t maxBytes);

} // namespace nyra::core
