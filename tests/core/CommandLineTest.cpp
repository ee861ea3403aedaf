/*
 * Checks how Parse sorts arguments into named values, flags and positional words. The first
 * argument is skipped as the program name, "--name=value" becomes a value, another word with a
 * leading dash becomes a flag, and the rest are positional. Each Parse starts from nothing.
 */
#include "core/CommandLine.h"

#include <gtest/gtest.h>

using nyra::core::CommandLine;

namespace {

CommandLine Parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "NyraEngine");
    CommandLine cl;
    cl.Parse(args);
    return cl;
}

} // namespace

TEST(CommandLine, LaterValueWinsAndFlagsKeepDuplicates) {
    const CommandLine cl = Parsed({"--frames=3", "--frames=7", "--headless", "--headless"});
    EXPECT_EQ(cl.GetValue("frames"), "7");
    EXPECT_EQ(std::count(cl.Flags().begin(), cl.Flags().end(), "headless"), 2);
}

TEST(CommandLine, GrammarTable) {
    struct Case {
        const char* arg;
        std::vector<std::string> flags;
        std::vector<std::pair<std::string, std::string>> values;
        std::vector<std::string> positional;
    };
    // Only a double dash gives a value, split at the first equals sign: "--exec=a=b;c" stores
    // "a=b;c" under "exec", while "-a=b" is a flag named "a=b". Dashes with nothing after them
    // give a flag with an empty name.
    const Case cases[] = {
        {"--exec=a=b;c", {}, {{"exec", "a=b;c"}}, {}},
        {"--name=", {}, {{"name", ""}}, {}},
        {"--=x", {}, {{"", "x"}}, {}},
        {"--", {""}, {}, {}},
        {"-", {""}, {}, {}},
        {"-abc", {"abc"}, {}, {}},
        {"-a=b", {"a=b"}, {}, {}},
        {"key=value", {}, {}, {"key=value"}},
        {"", {}, {}, {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        const CommandLine cl = Parsed({c.arg});
        EXPECT_EQ(cl.Flags(), c.flags);
        EXPECT_EQ(cl.Positional(), c.positional);
        // The loop below looks only for expected names, so the size is what catches an extra
        // value.
        EXPECT_EQ(cl.Values().size(), c.values.size());
        for (const auto& [name, value] : c.values) EXPECT_EQ(cl.GetValue(name), value);
    }
}

TEST(CommandLine, ValueIsNotAFlag) {
    const CommandLine cl = Parsed({"--frame-stats=2"});
    EXPECT_FALSE(cl.HasFlag("frame-stats"));
    EXPECT_EQ(cl.GetValue("frame-stats"), "2");
    EXPECT_FALSE(cl.GetValue("absent").has_value());
}

TEST(CommandLine, FirstArgumentIsNeverParsed) {
    CommandLine cl;
    cl.Parse(std::vector<std::string>{"--headless", "--frames=1"});
    EXPECT_FALSE(cl.HasFlag("headless"));
    // The skipped first argument is still kept in the raw list.
    EXPECT_EQ(cl.Arguments().size(), 2u);
    EXPECT_EQ(cl.GetValue("frames"), "1");
}

TEST(CommandLine, SecondParseDiscardsRewrittenValues) {
    CommandLine cl;
    const std::vector<std::string> args{"exe", "--project=a"};
    cl.Parse(args);
    // Values() can be changed by the caller, so the second Parse must rebuild the table and not
    // keep this entry.
    cl.Values()["project"] = "/abs/a";
    cl.Parse(args);
    EXPECT_EQ(cl.GetValue("project"), "a");
}
