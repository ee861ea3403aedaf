/*
 * Finds one header in a raw request head by stepping from CRLF to CRLF, without copying anything
 * but the value it returns.
 */
#include "app/private/HttpRequestHead.h"

#include <cctype>

namespace nyra::app {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> RequestHeader(std::string_view head, std::string_view name) {
    // Without any CRLF there is no header line and the loop never runs.
    size_t at = head.find("\r\n"); // past the request line
    while (at != std::string_view::npos) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const size_t colon = line.find(':');
        // Only the value is trimmed, so "Host : a" does not match "Host". The first match wins
        // over later duplicates.
        if (colon != std::string_view::npos && SameName(line.substr(0, colon), name))
            return std::string(Trimmed(line.substr(colon + 1)));
        // The CRLF that ends this line also starts the next one; npos after the last line ends the
        // loop.
        at = end;
    }
    return std::nullopt;
}

} // namespace nyra::app
