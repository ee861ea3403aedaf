/*
 * Splits http and https URLs into their parts and strips private parts from URLs before they are
 * logged. Parsing is strict and reports failure through valid, while redaction accepts any text,
 * so a URL the parser refused can still be shown. RedactUrlsInText finds URLs inside longer text
 * and passes each to RedactUrlForLog.
 */
#include "online/HttpUrl.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace nyra::online {
namespace {

// std::stoi's reading of the port text without its exceptions: leading white space, an
// optional sign, at least one digit; anything after the digits is ignored.
bool ReadPortNumber(std::string_view text, long long& value) {
    // strtoll needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it, so an old ERANGE would look like a
    // failure.
    errno = 0;
    value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE) return false;
    return true;
}

} // namespace

ParsedUrl ParseHttpUrl(std::string_view url) {
    ParsedUrl out;
    if (url.size() <= 2) return out;
    const size_t sep = url.find("://");
    if (sep == std::string_view::npos) return out;
    const std::string_view scheme = url.substr(0, sep);
    if (scheme != "http" && scheme != "https") return out;
    const size_t authorityStart = sep + 3;
    const size_t slash = url.find('/', authorityStart);
    const std::string_view authority =
        url.substr(authorityStart, slash == std::string_view::npos ? std::string_view::npos : slash - authorityStart);
    // A bracketed IPv6 address is refused because the split below takes the first colon as the
    // start of the port.
    if (authority.empty() || authority.front() == '[') return out;

    std::string_view host = authority;
    uint16_t port = scheme == "https" ? 443 : 80;
    if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        long long number = 0;
        // The range is checked before narrowing: 65536 would become 0 in a uint16_t.
        if (!ReadPortNumber(authority.substr(colon + 1), number) || number < 1 || number > 65535) return out;
        port = static_cast<uint16_t>(number);
    }
    if (host.empty()) return out;

    out.scheme = std::string(scheme);
    out.host = std::string(host);
    out.port = port;
    out.path = slash == std::string_view::npos ? std::string("/") : std::string(url.substr(slash));
    out.valid = true;
    return out;
}

std::string RedactUrlForLog(std::string_view url) {
    // The query and fragment go first: an "@" inside them is not user-info.
    if (const size_t cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
    const size_t sep = url.find("://");
    const size_t authorityStart = sep == std::string_view::npos ? 0 : sep + 3;
    const size_t slash = url.find('/', authorityStart);
    const size_t authorityEnd = slash == std::string_view::npos ? url.size() : slash;
    // Searches for the last "@", so a password that contains one is removed whole, and only within
    // the authority, so an "@" in the path stays.
    const size_t at = url.substr(authorityStart, authorityEnd - authorityStart).rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string out(url.substr(0, authorityStart));
    out += url.substr(authorityStart + at + 1);
    return out;
}

std::string RedactUrlsInText(std::string_view text) {
    const auto inScheme = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.';
    };
    const auto endsUrl = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\''; };
    std::string out;
    // Everything before this index is already in out; the backward scan stops here, so no text is
    // written twice.
    size_t copied = 0;
    size_t at = text.find("://");
    while (at != std::string_view::npos) {
        size_t start = at;
        while (start > copied && inScheme(text[start - 1])) --start;
        size_t end = at + 3;
        while (end < text.size() && !endsUrl(text[end])) ++end;
        // A "://" with no scheme before it is not treated as a URL and is copied later unchanged.
        if (start < at) {
            out.append(text.substr(copied, start - copied));
            out += RedactUrlForLog(text.substr(start, end - start));
            copied = end;
        }
        at = text.find("://", std::max(end, at + 3));
    }
    // Adds the rest after the last URL, or the whole text if none was found.
    out.append(text.substr(copied));
    return out;
}

} // namespace nyra::online
