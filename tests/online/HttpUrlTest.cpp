// ParseHttpUrl, the splitter the crash uploader and the HTTP provider share, and the form a
// URL takes in log lines.
#include "online/HttpUrl.h"

#include <gtest/gtest.h>

#include <string>

using nyra::online::ParseHttpUrl;
using nyra::online::ParsedUrl;
using nyra::online::RedactUrlForLog;
using nyra::online::RedactUrlsInText;

TEST(ParseHttpUrl, SplitsSchemeHostPortAndPath) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        uint16_t port;
        const char* path;
    };
    const Case cases[] = {
        {"http://collector.example/crash", "http", "collector.example", 80, "/crash"},
        {"http://collector.example", "http", "collector.example", 80, "/"},
        {"https://collector.example", "https", "collector.example", 443, "/"},
        {"http://127.0.0.1:8080/api/v1/crash?k=v", "http", "127.0.0.1", 8080, "/api/v1/crash?k=v"},
        {"http://host:8080abc/x", "http", "host", 8080, "/x"},
        {"http://host: 81", "http", "host", 81, "/"},
        {"http://host:+82/", "http", "host", 82, "/"},
        {"http://host:65535/", "http", "host", 65535, "/"},
        {"http://h/a/b/", "http", "h", 80, "/a/b/"},
    };
    for (const Case& c : cases) {
        const ParsedUrl url = ParseHttpUrl(c.url);
        ASSERT_TRUE(url.valid) << c.url;
        EXPECT_EQ(url.scheme, c.scheme) << c.url;
        EXPECT_EQ(url.host, c.host) << c.url;
        EXPECT_EQ(url.port, c.port) << c.url;
        EXPECT_EQ(url.path, c.path) << c.url;
    }
}

TEST(ParseHttpUrl, RefusesWhatIsNoAcceptedUrl) {
    const char* const refused[] = {
        "",
        "h:",
        "collector.example/crash",      // no "://"
        "ftp://collector.example/",     // scheme
        "HTTP://collector.example/",    // scheme is case-sensitive
        "http://",                      // empty authority
        "http:///crash",                // empty authority
        "http://[::1]:8080/",           // bracketed IPv6
        "http://host:0/",               // port 0
        "http://host:70000/",           // port out of range
        "http://host:-1/",              // negative
        "http://host:abc/",             // not a number
        "http://host:/",                // no digits
        "http://host:99999999999999999999/", // beyond any integer
        "http://:8080/",                // empty host
    };
    for (const char* url : refused) EXPECT_FALSE(ParseHttpUrl(url).valid) << url;
}

TEST(RedactUrlForLog, DropsUserInfoQueryAndFragment) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"http://collector.example/crash", "http://collector.example/crash"},
        {"http://user:secret@collector.example:81/crash", "http://collector.example:81/crash"},
        {"http://collector.example/crash?token=abc", "http://collector.example/crash"},
        {"http://a@b@collector.example/x#frag", "http://collector.example/x"},
        {"http://collector.example/x?next=http://u:p@evil/", "http://collector.example/x"},
        {"http://collector.example/path@with-at", "http://collector.example/path@with-at"},
        {"user:pw@host/x?q", "host/x"},
        {"not a url", "not a url"},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactUrlForLog(c.url), c.shown) << c.url;
}

TEST(RedactUrlsInText, RedactsEveryUrlOfALineAndKeepsTheRest) {
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"crash.drain http://user:pass@host/?token=abc", "crash.drain http://host/"},
        {"a https://u:p@x.example:8080/p?q=1 b ftp://k@y/z#f c", "a https://x.example:8080/p b ftp://y/z c"},
        {"reply 'http://h/?s=1' and \"http://h2/#x\"", "reply 'http://h/' and \"http://h2/\""},
        {"url=http://me:pw@h/x", "url=http://h/x"},
        {"no url here: ://odd and a://", "no url here: ://odd and a://"},
        {"http://a/?x=http://u:p@b/", "http://a/"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(RedactUrlsInText(c.text), c.shown) << c.text;
}
