/*
 * Runs console command lines against a fake engine and checks both the reply text and the state
 * each command leaves behind. A line is split by the console's tokenizer and handed to
 * RunShellCommand with hooks that read and write the fake's fields. Replies depend on earlier
 * lines in the same test, since the fake keeps its cap, interval and entities between runs. The
 * last test goes through the shared console instead, to cover the startup table and its
 * registration.
 */
#include "app/ShellCommands.h"

#include <set>

#include <gtest/gtest.h>

#include "core/Console.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::app {
namespace {

struct FakeEngine {
    std::unique_ptr<core::World> world = std::make_unique<core::World>();
    double frameDt = 0.0;
    uint64_t ticks = 0;
    uint64_t frames = 0;
    // Starts at -1, which no command below sets, so that switching the statistics off with 0 shows
    // as a write.
    double statsInterval = -1.0;
    double maxFps = 0.0;
    std::optional<std::array<float, 3>> gravity;

    // The hooks hold this and look the fields up when called, so the engine must stay in place
    // while they are in use, and a test may change a field or drop the world between runs.
    ShellCommandHooks Hooks() {
        ShellCommandHooks h;
        h.world = [this] { return world.get(); };
        h.frameDt = [this] { return frameDt; };
        h.tickCount = [this] { return ticks; };
        h.frameIndex = [this] { return frames; };
        h.setFrameStatsInterval = [this](double s) { statsInterval = s; };
        h.setFrameCap = [this](double fps) { maxFps = fps; };
        h.maxFps = [this] { return maxFps; };
        h.physicsGravity = [this] { return gravity; };
        return h;
    }
    std::string Run(const std::string& line) {
        std::string name;
        std::vector<std::string> args;
        core::ConsoleSystem::Tokenize(line, name, args);
        return RunShellCommand(Hooks(), name, args);
    }
};

TEST(ShellCommands, FrameRateAndCapReplies) {
    FakeEngine e;
    // A frame time of 0 gives 0.0 FPS instead of a division by zero.
    EXPECT_EQ(e.Run("stat.fps"), "FPS: 0.0 (0.00 ms)  Ticks: 0  Frames: 0");
    e.frameDt = 0.02;
    e.ticks = 7;
    e.frames = 9;
    // 1 / 0.02 s is 50 FPS, and 0.02 s is 20 ms; the extra word is ignored.
    EXPECT_EQ(e.Run("stat.fps ignored"), "FPS: 50.0 (20.00 ms)  Ticks: 7  Frames: 9");

    struct Case {
        const char* line;
        const char* reply;
        double value;
    };
    // Positive caps are held between 5 and 1000, and 0 or less means uncapped. 59.94 is stored
    // whole while the reply drops the fraction. It stands last because the checks after the loop
    // expect that cap to be still set.
    const Case caps[] = {
        {"t.maxfps 2", "t.maxfps 5", 5.0},         {"t.maxfps 5000", "t.maxfps 1000", 1000.0},
        {"t.maxfps 0", "t.maxfps 0 (uncapped)", 0}, {"t.maxfps -3", "t.maxfps 0 (uncapped)", 0},
        {"t.maxfps 59.94", "t.maxfps 59", 59.94},
    };
    for (const Case& c : caps) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(e.Run(c.line), c.reply);
        EXPECT_DOUBLE_EQ(e.maxFps, c.value);
    }
    EXPECT_EQ(e.Run("t.maxfps"), "t.maxfps 59");
    // Text that is not a number is a typo, not 0: the usage reply, and the cap stays.
    for (const char* line : {"t.maxfps word", "t.maxfps 6O", "t.maxfps nan", "t.maxfps inf", "t.maxfps 1e999"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(e.Run(line), "Usage: t.maxfps <fps> (0 = uncapped)");
        EXPECT_DOUBLE_EQ(e.maxFps, 59.94);
    }

    // 0.1 is raised to half a second, 0 stays as off, and no argument means 5 seconds, which the
    // refused lines below must leave alone.
    const Case stats[] = {
        {"stat.frames 0.1", "frame stats every 0.500000 s", 0.5},
        {"stat.frames 0", "frame stats off", 0.0},
        {"stat.frames", "frame stats every 5.000000 s", 5.0},
    };
    for (const Case& c : stats) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(e.Run(c.line), c.reply);
        EXPECT_DOUBLE_EQ(e.statsInterval, c.value);
    }
    for (const char* line : {"stat.frames off", "stat.frames 5s"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(e.Run(line), "Usage: stat.frames <seconds> (0 = off)");
        EXPECT_DOUBLE_EQ(e.statsInterval, 5.0) << "the interval stays";
    }
}

TEST(ShellCommands, PhysicsAndWorldReplies) {
    FakeEngine e;
    EXPECT_EQ(e.Run("stat.physics"), "Physics not initialized");
    e.gravity = std::array<float, 3>{0.0f, -9.81f, 0.0f};
    EXPECT_EQ(e.Run("stat.physics"), "Physics: gravity=(0.0, -9.8, 0.0)");

    EXPECT_EQ(e.Run("create_entity"), "Created entity 0");
    EXPECT_EQ(e.Run("create_entity " + std::string(80, 'n')), "Created entity 1");
    const EntityID named = e.world->EntityAtIndex(1);
    ASSERT_NE(e.world->GetComponent<Name>(named), nullptr);
    // 80 characters went in and 63 are kept: a long name is cut, not refused.
    EXPECT_EQ(e.world->GetComponent<Name>(named)->View(), std::string(63, 'n'));
    EXPECT_NE(e.world->GetComponent<Transform>(named), nullptr);
    EXPECT_EQ(e.Run("stat.entities"), "Entities: 2  Archetypes: " + std::to_string(e.world->ArchetypeCount()));
    EXPECT_EQ(e.Run("destroy_entity"), "Usage: destroy_entity <index>");
    EXPECT_EQ(e.Run("destroy_entity 0"), "Entity destroyed");
    EXPECT_EQ(e.Run("destroy_entity 0"), "Entity not found");
    EXPECT_EQ(e.Run("destroy_entity 99"), "Entity not found");
    EXPECT_EQ(e.Run("destroy_entity -1"), "Entity not found");
    EXPECT_EQ(e.Run("destroy_entity 4294967296"), "Entity not found") << "beyond 32 bits is no slot, not slot 0";
    // Destroying entity 0 freed its slot, and the next entity takes it over. One more makes three
    // live ones, with entity 1 still there.
    EXPECT_EQ(e.Run("create_entity"), "Created entity 0");
    e.Run("create_entity");
    EXPECT_EQ(e.Run("list_entities"), "Entities: 3\n");

    e.world.reset();
    for (const char* line : {"stat.entities", "create_entity", "destroy_entity 1", "list_entities"}) {
        EXPECT_EQ(e.Run(line), "No ECS world") << line;
    }
}

// A typo is not slot 0: text that is not a whole number gets the usage reply and destroys nothing.
TEST(ShellCommands, DestroyEntityRefusesTextThatIsNotANumber) {
    FakeEngine e;
    e.Run("create_entity");
    e.Run("create_entity");
    for (const char* line : {"destroy_entity abc", "destroy_entity 0x1", "destroy_entity 1.5", "destroy_entity 1abc",
                             "destroy_entity -", "destroy_entity 99999999999999999999"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(e.Run(line), "Usage: destroy_entity <index>");
    }
    EXPECT_EQ(e.world->LiveCount(), 2);
    // A leading plus is still a whole number, so this removes entity 1 and leaves entity 0.
    EXPECT_EQ(e.Run("destroy_entity +1"), "Entity destroyed");
    EXPECT_TRUE(e.world->IsAlive(e.world->EntityAtIndex(0)));
}

TEST(ShellCommands, StartupRegistersFiftyCommandsWithStandIns) {
    const auto& list = StartupConsoleCommands();
    ASSERT_EQ(list.size(), 50u);
    // Positions are pinned at both ends and in between, so an entry inserted in front of one of
    // them fails here.
    EXPECT_STREQ(list[0].name, "stat.fps");
    EXPECT_STREQ(list[8].name, "r.vsm.testcaster");
    EXPECT_STREQ(list[30].name, "screen.saveload");
    EXPECT_STREQ(list[49].name, "r.vsm.testcaster.loadtex");
    std::set<std::string> names;
    for (const auto& info : list) names.insert(info.name);
    // The set drops duplicates, so 50 names out of 50 entries means each name is used once.
    EXPECT_EQ(names.size(), 50u);

    FakeEngine e;
    RegisterStartupConsoleCommands(e.Hooks());
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    for (const auto& info : list) EXPECT_TRUE(console.HasCommand(info.name)) << info.name;
    EXPECT_EQ(console.Commands().at("t.maxfps").description, list[2].help);
    EXPECT_EQ(console.Execute("create_entity"), "Created entity 0");
    EXPECT_EQ(console.Execute("r.destruct.test"), "r.destruct.test: physics is not part of this build");
    EXPECT_FALSE(console.HasCommand("net.status"));
}

} // namespace
} // namespace nyra::app
