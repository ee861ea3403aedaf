/*
 * Checks how an experiment registry turns a user id and weighted variants into a repeatable
 * choice, and how that choice reaches callers, telemetry and the console. Tests register
 * experiments first, then ask for a variant with an explicit user id or with the one stored in the
 * registry. A missing answer is an empty optional, which the command turns into an "unassigned"
 * reply. The last test works on the process-wide registry, so it clears that instance before use
 * and again once its experiment is no longer needed.
 */
#include "gameplay/Experiments.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/Console.h"

namespace nyra {
namespace {

// Weights 1 and 1 add up to 2, so the parity of the hash picks the variant: even gives the first,
// odd the second.
Experiment MenuLayout() { return {"ui.menu_layout", {{"classic", 1}, {"compact", 1}}}; }

TEST(ExperimentRegistry, HashAndAssignmentOfTheMenuLayout) {
    // Pinned because a different hash would silently move users to other variants. The last hex
    // digits, 2 and f, make the first value even and the second odd, which the assignments below
    // depend on.
    EXPECT_EQ(ExperimentHash("user-1", "ui.menu_layout"), 0x6cb5d6068a1ac222ull);
    EXPECT_EQ(ExperimentHash("user-2", "ui.menu_layout"), 0x702d0a18aca4a48full);
    ExperimentRegistry registry;
    registry.Register(MenuLayout());
    EXPECT_EQ(registry.GetVariant("ui.menu_layout", "user-1"), "classic") << "an even hash";
    EXPECT_EQ(registry.GetVariant("ui.menu_layout", "user-2"), "compact") << "an odd hash";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(registry.GetVariant("ui.menu_layout", "user-1"), "classic") << "every call";
    // The one-argument call uses this stored id, so it has to agree with the explicit call for
    // user-2 above.
    registry.SetUserId("user-2");
    EXPECT_EQ(registry.GetVariant("ui.menu_layout"), "compact") << "the registry's own user";
}

// A weight of 0 gives a variant no share of the users. With 0, 0 and 5 the whole share belongs to
// "c"; with 0 and 0 there is no share to hand out and the answer is empty.
TEST(ExperimentRegistry, WeightsDecideWhoGetsWhat) {
    struct Case {
        const char* name;
        std::vector<ExperimentVariant> variants;
        std::optional<std::string> everyone; // the variant every user gets, or none
    };
    const Case cases[] = {
        {"0, 0, 5: the third for all", {{"a", 0}, {"b", 0}, {"c", 5}}, "c"},
        {"0 and 0: nobody", {{"a", 0}, {"b", 0}}, std::nullopt},
        {"one variant", {{"only", 3}}, "only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExperimentRegistry registry;
        registry.Register({"exp", c.variants});
        // Comparing against the optional lets one check cover both a named variant and no variant
        // at all.
        for (int u = 0; u < 50; ++u) EXPECT_EQ(registry.GetVariant("exp", "user-" + std::to_string(u)), c.everyone);
    }
}

// Both registries hold the same names and weights under the same experiment name, so only the
// order of the list can make their answers differ. Reordering the variants of a running experiment
// therefore reassigns users.
TEST(ExperimentRegistry, VariantOrderDecidesTheAssignment) {
    ExperimentRegistry one, swapped;
    one.Register({"exp", {{"a", 1}, {"b", 3}}});
    swapped.Register({"exp", {{"b", 3}, {"a", 1}}});
    int differ = 0, a = 0;
    for (int u = 0; u < 400; ++u) {
        const std::string uid = "u" + std::to_string(u);
        differ += one.GetVariant("exp", uid) != swapped.GetVariant("exp", uid);
        a += one.GetVariant("exp", uid) == "a";
    }
    EXPECT_GT(differ, 0);
    // Weight 1 of a total of 4 gives an expected 400 / 4 = 100 users; the bounds leave 50 on
    // either side. The ids are fixed, so the count is the same on every run.
    EXPECT_GT(a, 50) << "about a quarter get the variant of weight 1";
    EXPECT_LT(a, 150);
}

// An empty id, an unset id and an unknown experiment all end in the same empty optional, so a
// caller cannot tell them apart from the result.
TEST(ExperimentRegistry, NoVariantWithoutAUserOrAnExperiment) {
    ExperimentRegistry registry;
    registry.Register(MenuLayout());
    EXPECT_EQ(registry.GetVariant("ui.menu_layout", ""), std::nullopt);
    EXPECT_EQ(registry.GetVariant("ui.menu_layout"), std::nullopt) << "no user id set";
    EXPECT_EQ(registry.GetVariant("no.such", "user-1"), std::nullopt);
}

TEST(ExperimentRegistry, RegisterIgnoresAnEmptyNameOrNoVariantsAndReplacesByName) {
    ExperimentRegistry registry;
    registry.Register(MenuLayout());
    registry.Register({"", {{"x", 1}}});
    // A known name with no variants must not erase the earlier registration, as the next two
    // checks show.
    registry.Register({"ui.menu_layout", {}});
    EXPECT_EQ(registry.Names(), std::vector<std::string>{"ui.menu_layout"});
    EXPECT_EQ(registry.GetVariant("ui.menu_layout", "user-1"), "classic") << "the empty registration changed nothing";
    // The new list replaces the old one instead of being merged with it: "classic" is gone, and
    // the single variant left takes every user id tried here.
    registry.Register({"ui.menu_layout", {{"compact", 1}}});
    for (const char* uid : {"user-1", "user-2", "x", "someone else"}) EXPECT_EQ(registry.GetVariant("ui.menu_layout", uid), "compact");
}

TEST(ExperimentRegistry, NamesAreSortedBytewise) {
    ExperimentRegistry registry;
    for (const char* name : {"b", "a", "ab"}) registry.Register({name, {{"v", 1}}});
    // The extra parentheses keep the commas of the braced list from being read as separate macro
    // arguments. A prefix sorts before the longer name, so "a" precedes "ab".
    EXPECT_EQ(registry.Names(), (std::vector<std::string>{"a", "ab", "b"}));
}

// Nothing is registered here, so LogExposure passes the two names on without looking the
// experiment up. Its result is false without a hook and otherwise whatever the hook returns.
TEST(ExperimentRegistry, ExposureGoesThroughTheTelemetryHook) {
    ExperimentRegistry registry;
    EXPECT_FALSE(registry.LogExposure("ui.menu_layout", "classic")) << "no recorder: dropped";
    std::vector<std::tuple<std::string, std::string, nlohmann::json>> recorded;
    bool keep = true;
    // The hook captures by reference, so changing keep later alters its next answer. The views are
    // copied into strings because they only borrow their text.
    registry.SetTelemetryHook([&](std::string_view event, std::string_view category, const nlohmann::json& properties) {
        recorded.emplace_back(std::string(event), std::string(category), properties);
        return keep;
    });
    EXPECT_TRUE(registry.LogExposure("ui.menu_layout", "classic"));
    keep = false;
    EXPECT_FALSE(registry.LogExposure("ui.menu_layout", "compact")) << "the recorder's answer";
    // Two entries: the exposure the recorder answered with false was still delivered to it.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(std::get<0>(recorded[0]), "experiment.exposure");
    EXPECT_EQ(std::get<1>(recorded[0]), "engine");
    EXPECT_EQ(std::get<2>(recorded[0]), (nlohmann::json{{"experiment", "ui.menu_layout"}, {"variant", "classic"}}));
    EXPECT_EQ(std::get<2>(recorded[1])["variant"], "compact");
}

TEST(ExperimentRegistry, CommandReplies) {
    ExperimentRegistry registry;
    EXPECT_EQ(RunExperimentCommand(registry, {}), "no experiments registered");
    registry.Register(MenuLayout());
    // Registered but with a total weight of 0, so it shows up in the listing and stays unassigned
    // for everyone.
    registry.Register({"b.zero", {{"x", 0}}});
    struct Case {
        std::vector<std::string> args;
        std::string reply;
    };
    // Without a stored user id, "variant" has nobody to answer for, while "assign" still works
    // because it brings its own id.
    const Case noUser[] = {
        {{}, "uid: \nexperiments:\n  b.zero -> (unassigned)\n  ui.menu_layout -> (unassigned)\n"},
        {{"variant", "ui.menu_layout"}, "unassigned (unknown experiment or no uid)"},
        {{"assign", "ui.menu_layout", "user-1"}, "ui.menu_layout[user-1] -> classic"},
    };
    for (const Case& c : noUser) EXPECT_EQ(RunExperimentCommand(registry, c.args), c.reply);
    registry.SetUserId("user-2");
    // Words that are no known subcommand print the status, and surplus arguments are ignored. The
    // "unassigned" reply covers every empty answer, so the registered b.zero gets it too.
    const Case cases[] = {
        {{}, "uid: user-2\nexperiments:\n  b.zero -> (unassigned)\n  ui.menu_layout -> compact\n"},
        {{"status"}, "uid: user-2\nexperiments:\n  b.zero -> (unassigned)\n  ui.menu_layout -> compact\n"},
        {{"anything", "else"}, "uid: user-2\nexperiments:\n  b.zero -> (unassigned)\n  ui.menu_layout -> compact\n"},
        {{"variant", "ui.menu_layout"}, "ui.menu_layout -> compact"},
        {{"variant", "ui.menu_layout", "ignored"}, "ui.menu_layout -> compact"},
        {{"variant", "no.such"}, "unassigned (unknown experiment or no uid)"},
        {{"variant"}, "usage: experiment variant <name>"},
        {{"assign", "ui.menu_layout", "user-1"}, "ui.menu_layout[user-1] -> classic"},
        {{"assign", "no.such", "user-1"}, "unassigned (unknown experiment or empty uid)"},
        {{"assign", "b.zero", "user-1"}, "unassigned (unknown experiment or empty uid)"},
        {{"assign", "ui.menu_layout"}, "usage: experiment assign <name> <uid>"},
        {{"assign"}, "usage: experiment assign <name> <uid>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        EXPECT_EQ(RunExperimentCommand(registry, c.args), c.reply);
    }
    EXPECT_EQ(registry.UserId(), "user-2") << "assign only computes";
}

// The command is installed before the experiment is registered, and still finds it: the registry
// is read when the command runs. Execute splits the line into words, the first naming the command
// and the rest becoming its arguments.
TEST(ExperimentRegistry, TheConsoleCommandAnswersForTheProcessRegistry) {
    ExperimentRegistry& registry = ExperimentRegistry::Instance();
    // The instance is shared by the whole process, so experiments left by earlier code would
    // otherwise remain in it.
    registry.Clear();
    RegisterExperimentCommand();
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    registry.Register(MenuLayout());
    EXPECT_EQ(console.Execute("experiment assign ui.menu_layout user-1"), "ui.menu_layout[user-1] -> classic");
    registry.SetUserId("user-2");
    EXPECT_EQ(console.Execute("experiment variant ui.menu_layout"), "ui.menu_layout -> compact");
    registry.Clear();
    EXPECT_EQ(console.Execute("experiment"), "no experiments registered");
}

} // namespace
} // namespace nyra
