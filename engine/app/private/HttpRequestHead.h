// Header lookups in the raw head of an HTTP/1.1 request (the request line and the header lines,
// each ending in CRLF), for the checks the health server makes before the HTTP library parses a
// request. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyra::app {

// The value of the first header line named `name` (compared without case), blanks around it
// removed; none when the head has no such line. The request line is never a header.
std::optional<std::string> RequestHeader(std::string_view head, std::string_view name);

} // namespace nyra::app
