// URLs from arbitrary bytes: ParseHttpUrl never fails, and what it accepts is whole (a known
// scheme, a host, a port in range, a path from the text); the log form of any text has no
// query, fragment or user-info left; free text with its URLs redacted never grows, is left alone
// when it holds no URL, and stays as it is when redacted again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "online/HttpUrl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nyra::online::ParsedUrl url = nyra::online::ParseHttpUrl(text);
    if (url.valid) {
        if (url.scheme != "http" && url.scheme != "https") std::abort();
        if (url.host.empty() || url.host.find('/') != std::string::npos) std::abort();
        if (url.port == 0) std::abort();
        if (url.path.empty() || url.path.front() != '/') std::abort();
        if (url.path != "/" && text.find(url.path) == std::string_view::npos) std::abort();
    }
    const std::string shown = nyra::online::RedactUrlForLog(text);
    if (shown.find_first_of("?#") != std::string::npos) std::abort();
    if (shown.size() > text.size()) std::abort();
    const size_t sep = shown.find("://");
    const size_t start = sep == std::string::npos ? 0 : sep + 3;
    const size_t slash = shown.find('/', start);
    const std::string_view authority =
        std::string_view(shown).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (authority.find('@') != std::string_view::npos) std::abort();
    const std::string line = nyra::online::RedactUrlsInText(text);
    if (line.size() > text.size()) std::abort();
    if (text.find("://") == std::string_view::npos && line != text) std::abort();
    if (nyra::online::RedactUrlsInText(line) != line) std::abort();
    return 0;
}
