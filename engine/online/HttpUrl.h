// The small URL splitter shared by the crash uploader and the HTTP online provider, and the
// form in which a URL may appear in a log line. Any thread; no allocation beyond the result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nyra::online {

struct ParsedUrl {
    std::string scheme; // "http" or "https"
    std::string host;   // host name or IPv4 text; never empty when valid
    uint16_t port = 0;  // the explicit port, else 80 for "http" and 443 for "https"
    std::string path;   // from the first "/" after the authority to the end (query included); "/" when none
    bool valid = false; // false: not an accepted URL, and the other fields mean nothing
};

// Splits "scheme://host[:port][/path]". Refused (valid false): two characters or fewer, no
// "://", a scheme other than "http" or "https" (lower case), an empty authority or one that
// begins with "[", a port that is not a number from 1 to 65535 (the number is read as
// std::stoi reads it: leading white space skipped, characters after the digits ignored), an
// empty host. Never fails otherwise; callers decide whether "https" is acceptable.
ParsedUrl ParseHttpUrl(std::string_view url);

// The URL as a log line may show it: the user-info of the authority ("user:secret@") and
// everything from the first "?" or "#" on are left out. Any text is accepted.
std::string RedactUrlForLog(std::string_view url);

// Free text (a console line, its reply) with every URL in it redacted as RedactUrlForLog does.
// A URL is a scheme of letters, digits, "+", "-" and "." followed by "://", up to the next white
// space or quote; the rest of the text is kept as it stands.
std::string RedactUrlsInText(std::string_view text);

} // namespace nyra::online
