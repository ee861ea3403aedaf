// Numbers of content files: the JSON text handed to the library, where a literal too large for
// any double is written as the largest one of its sign.
#include "core/ContentNumbers.h"

#include <cfloat>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

TEST(ContentNumbers, LiteralsBeyondEveryDoubleBecomeTheLargestOfTheirSign) {
    struct Case {
        const char* text;
        const char* expected; // nullptr: the text is handed on as it is
    };
    const Case cases[] = {
        {R"({"a": 1e999})", R"({"a": 1.7976931348623157e308})"},
        {R"([-1E+999, 2.5e308, 0.5e309, 1e308])", R"([-1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308, 1e308])"},
        {R"([1e-999, 0.0001e-320, 0e999, -0.0e99999])", nullptr},
        {R"({"1e999": "1e999 \"2e999\"", "b": [1e40, -1e300, 12]})", nullptr},
        {R"({"s": "\\", "n": 3e999})", R"({"s": "\\", "n": 1.7976931348623157e308})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string storage;
        const std::string_view text = nyra::core::ContentJsonText(c.text, storage);
        if (!c.expected) {
            EXPECT_EQ(text.data(), c.text) << "nothing copied";
            continue;
        }
        EXPECT_EQ(text, c.expected);
        EXPECT_FALSE(nlohmann::json::parse(text, nullptr, false).is_discarded());
    }
    // Four hundred digits without an exponent are beyond every double too.
    const std::string digits = "[" + std::string(1, '9') + std::string(400, '0') + "]";
    std::string storage;
    EXPECT_EQ(nyra::core::ContentJsonText(digits, storage), "[1.7976931348623157e308]");
    EXPECT_EQ(nlohmann::json::parse(nyra::core::ContentJsonText(digits, storage)).at(0).get<double>(), DBL_MAX);
}

} // namespace
