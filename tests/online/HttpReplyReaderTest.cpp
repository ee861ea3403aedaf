// The JSON of a reply body, as every facet of the HTTP provider reads it first.
#include "online/private/http/HttpReplyReader.h"

#include <gtest/gtest.h>

#include <string>

using nyra::online::HttpResult;
using nyra::online::http::Json;
using nyra::online::http::ReadJsonReply;

TEST(HttpReplyReader, OnlyA2xxObjectArrayOrEmptyBodyIsAReply) {
    struct Case {
        HttpResult result;
        const char* expected; // the reply as compact JSON, or "none"
    };
    const Case cases[] = {
        {{false, 0, ""}, "none"},
        {{true, 200, ""}, "{}"},
        {{true, 204, ""}, "{}"},
        {{true, 299, R"({"a":1})"}, R"({"a":1})"},
        {{true, 200, " [1, 2] "}, "[1,2]"},
        {{true, 200, "42"}, "none"},
        {{true, 200, R"("text")"}, "none"},
        {{true, 200, "true"}, "none"},
        {{true, 200, "null"}, "none"},
        {{true, 200, "{\"a\":"}, "none"},
        {{true, 200, "{} {}"}, "none"},
        {{true, 199, "{}"}, "none"},
        {{true, 300, "{}"}, "none"},
        {{true, 404, "{}"}, "none"},
    };
    for (const Case& c : cases) {
        const std::optional<Json> reply = ReadJsonReply(c.result);
        EXPECT_EQ(reply ? reply->dump() : std::string("none"), c.expected) << c.result.status << " " << c.result.body;
    }
}
