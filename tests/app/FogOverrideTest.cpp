#include "app/FogOverride.h"

#include <map>

#include <gtest/gtest.h>

#include "core/Console.h"

namespace nyra::app {
namespace {

// Stand-ins for the renderer's fog commands: a bare name replies "name = value", a value sets it.
struct FogCommands {
    std::map<std::string, std::string> values{{"r.fog", "1"}, {"r.fog.density", "0.020000"}, {"r.fog.height", ""}};
    int sets = 0;

    FogCommands() {
        for (const auto& [name, value] : values) {
            const std::string command = name;
            core::ConsoleSystem::Get().RegisterCommand(command, "test", [this, command](const std::vector<std::string>& args) {
                if (args.empty()) return values[command].empty() ? std::string("n/a") : command + " = " + values[command];
                values[command] = args[0];
                ++sets;
                return std::string();
            });
        }
    }
};

TEST(FogOverride, SetsWhileOnAndRestoresTheEarlierValues) {
    // A console as in a fresh process: an earlier test's lines are in its history.
    core::ConsoleSystem::Get().Reset();
    FogCommands fog;
    EXPECT_EQ(QueryCommandValue("r.fog.density"), "0.020000");
    EXPECT_EQ(QueryCommandValue("r.fog.height"), "");
    EXPECT_EQ(QueryCommandValue("no.such.command"), "");

    WorldSettings settings;
    settings.overrideFog = true;
    settings.fogEnabled = false;
    settings.fogDensity = 0.008f;
    settings.fogHeightFalloff = -2.0f;
    FogOverrideState state;
    ApplyFogOverride(settings, state);
    EXPECT_TRUE(state.active);
    EXPECT_EQ(fog.values["r.fog"], "0");
    EXPECT_EQ(fog.values["r.fog.density"], "0.008000");
    EXPECT_EQ(fog.values["r.fog.height"], "0.000000");
    const int afterFirst = fog.sets;
    ApplyFogOverride(settings, state);
    EXPECT_EQ(fog.sets, afterFirst) << "values already in force are not set again";

    settings.overrideFog = false;
    ApplyFogOverride(settings, state);
    EXPECT_FALSE(state.active);
    EXPECT_EQ(fog.values["r.fog"], "1");
    EXPECT_EQ(fog.values["r.fog.density"], "0.020000");
    // No earlier value was reported for the height: it keeps the override's value.
    EXPECT_EQ(fog.values["r.fog.height"], "0.000000");
    EXPECT_TRUE(core::ConsoleSystem::Get().History().empty());
}

} // namespace
} // namespace nyra::app
