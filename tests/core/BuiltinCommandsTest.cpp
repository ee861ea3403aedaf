/*
 * Runs the built-in commands through ConsoleSystem::Execute and compares their exact replies, and
 * in several tests the lines they log. The commands act on process-wide state: the quit, exec and
 * spawn hooks, the variable registry and the frame allocator. The tests count on finding that
 * state empty, so each must leave it that way. The fixture sees to the quit hook and the
 * allocator, while the exec and spawn hooks are cleared by the test that sets them.
 */
#include "core/BuiltinCommands.h"

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "core/CVar.h"
#include "core/Console.h"
#include "core/FrameAllocator.h"

using nyra::core::ConsoleSystem;
using nyra::core::CVarInt;
using nyra::core::CVarRegistry;
using nyra::core::FrameAllocator;
using nyra::test::LogCapture;

namespace {

// A console holding only the built-ins, with the quit hook and the process-wide frame
// allocator put back as they were when the test ends.
class BuiltinCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // Moving from the global pointer leaves it null, so a test starts without a frame
        // allocator even if the process had one.
        m_SavedAllocator = std::move(nyra::core::GetFrameAllocator());
        console.RegisterBuiltinCommands();
    }
    void TearDown() override {
        // The quit test installs a lambda that refers to a local counter. Clearing the hook here
        // keeps a later quit from reaching a counter that no longer exists.
        nyra::core::SetQuitHook(nullptr);
        // The assignment also destroys an allocator the test created.
        nyra::core::GetFrameAllocator() = std::move(m_SavedAllocator);
    }

    ConsoleSystem console;

private:
    std::unique_ptr<FrameAllocator> m_SavedAllocator;
};

} // namespace

TEST_F(BuiltinCommands, RegistersTwelveAndSaysSo) {
    // The fixture's console registered its commands before this capture began, so a second console
    // is needed to see the log line.
    ConsoleSystem fresh;
    LogCapture log;
    fresh.RegisterBuiltinCommands();
    EXPECT_EQ(fresh.Commands().size(), 12u);
    EXPECT_EQ(log.Count("[Core] Built-in console commands registered (12)"), 1u);
}

TEST_F(BuiltinCommands, FixedRepliesTable) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // The set command checks for both arguments before it looks up the name, so a missing value
    // gives the usage text even for an unknown variable. echo puts a space after each word, the
    // last one included, which is why "echo a b" answers "a b " and a bare echo answers nothing.
    const Case cases[] = {
        {"set", "Usage: set <name> <value>"},
        {"set test.builtin.none", "Usage: set <name> <value>"},
        {"set test.builtin.none 1", "CVar not found: test.builtin.none"},
        {"get", "Usage: get <name>"},
        {"get test.builtin.none", "CVar not found: test.builtin.none"},
        {"echo a b", "a b "},
        {"echo", ""},
        {"clear", "[clear]"},
        {"stat.fps", "FPS display toggled (use View > Show FPS in editor)"},
        {"stat.physics", "Physics stats: active bodies=0, contacts=0, step=0.0ms"},
        {"exec", "Usage: exec <script.lua>"},
        {"spawn", "Usage: spawn <prefab_name>"},
    };
    LogCapture log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(console.Execute(c.line), c.reply);
    }
    EXPECT_TRUE(log.Lines().empty());  // usage replies log nothing
}

TEST_F(BuiltinCommands, HelpListsEveryCommandWithItsDescription) {
    // Registering a taken name replaces its entry. The total stays at twelve, and help must show
    // the new description, so its text has to come from the current table.
    console.RegisterCommand("stat.fps", "Engine FPS overlay", [](const std::vector<std::string>&) { return std::string(); });
    const std::string reply = console.Execute("help");
    std::istringstream lines(reply);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "Available commands:");
    // Collected into a set, so the test does not depend on the order in which help lists the
    // commands.
    std::set<std::string> listed;
    while (std::getline(lines, line)) listed.insert(line);
    const std::set<std::string> expected = {
        "  help \xE2\x80\x94 List all commands",
        "  quit \xE2\x80\x94 Exit the application",
        "  set \xE2\x80\x94 Set a CVar value (set <name> <value>)",
        "  get \xE2\x80\x94 Get a CVar value (get <name>)",
        "  list_cvars \xE2\x80\x94 List all registered CVars",
        "  stat.memory \xE2\x80\x94 Show frame allocator memory usage",
        "  echo \xE2\x80\x94 Print text to console",
        "  clear \xE2\x80\x94 Clear the console output",
        "  stat.fps \xE2\x80\x94 Engine FPS overlay",
        "  stat.physics \xE2\x80\x94 Show physics statistics",
        "  exec \xE2\x80\x94 Execute a Lua script file: exec <path>",
        "  spawn \xE2\x80\x94 Spawn an entity from prefab: spawn <prefab>",
    };
    EXPECT_EQ(listed, expected);
    // One heading and twelve commands make 13 line feeds. The count would catch a line printed
    // twice, which the set hides.
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), 13);
    EXPECT_EQ(reply.back(), '\n');
}

TEST_F(BuiltinCommands, QuitCallsTheInstalledHook) {
    LogCapture log;
    // The first half needs no hook installed: quit then still gives its normal reply, and only the
    // log tells that the request had no effect.
    EXPECT_FALSE(nyra::core::HasQuitHook());
    EXPECT_EQ(console.Execute("quit"), "Shutting down...");
    EXPECT_EQ(log.Count("[App] Quit requested via console"), 1u);
    EXPECT_EQ(log.Count("[App] No shutdown hook installed; the quit request has no effect"), 1u);

    int requests = 0;
    nyra::core::SetQuitHook([&] { ++requests; });
    EXPECT_EQ(console.Execute("quit now"), "Shutting down...");
    EXPECT_EQ(requests, 1);
    EXPECT_EQ(log.Count("[App] Quit requested via console"), 2u);
    // Still one: the second quit found a hook, so it added no such line.
    EXPECT_EQ(log.Count("No shutdown hook"), 1u);
}

TEST_F(BuiltinCommands, VariableCommands) {
    // The registry is shared by the whole process. The "No CVars registered" reply can only appear
    // while no variable exists anywhere in this test program, static ones included.
    ASSERT_EQ(CVarRegistry::Get().Size(), 0u);
    EXPECT_EQ(console.Execute("list_cvars"), "No CVars registered");

    CVarInt count("test.builtin.count", 2);
    EXPECT_EQ(console.Execute("get test.builtin.count"), "test.builtin.count = 2");
    // Only the first word after the name is taken as the value; the rest is dropped.
    EXPECT_EQ(console.Execute("set test.builtin.count 5 ignored"), "test.builtin.count = 5");
    // A known variable that refuses the text is not reported as missing.
    EXPECT_EQ(console.Execute("set test.builtin.count abc"), "Failed to set test.builtin.count");
    EXPECT_EQ(count.Get(), 5);
    EXPECT_EQ(console.Execute("list_cvars"), "  test.builtin.count = 5\n");
}

TEST_F(BuiltinCommands, StatMemoryReportsTheFrameAllocator) {
    // SetUp left the global pointer null, which is the state this first reply needs.
    EXPECT_EQ(console.Execute("stat.memory"), "Frame allocator not initialized");
    ASSERT_TRUE(nyra::core::CreateFrameAllocator(nyra::core::GetFrameAllocator(), nyra::core::kFrameAllocatorCapacity));
    EXPECT_EQ(console.Execute("stat.memory"), "Frame Allocator: 0.0 / 16384 KB (0.0%)");
    // 1536 bytes are 1.5 KB. Their share of 16384 KB is about 0.009 percent, which one decimal
    // shows as 0.0. An alignment of 1 needs no padding, so the number is exact.
    nyra::core::GetFrameAllocator()->Allocate(1536, 1);
    EXPECT_EQ(console.Execute("stat.memory"), "Frame Allocator: 1.5 / 16384 KB (0.0%)");
    // 8 << 20 bytes are 8192 KB, half of the 16384 KB that 16 << 20 gives.
    EXPECT_EQ(nyra::core::FormatFrameAllocatorUsage(8u << 20, 16u << 20), "Frame Allocator: 8192.0 / 16384 KB (50.0%)");
    // A capacity of zero has to be handled apart, as 0 / 0 would not give a printable share.
    EXPECT_EQ(nyra::core::FormatFrameAllocatorUsage(0, 0), "Frame Allocator: 0.0 / 0 KB (0.0%)");
}

TEST_F(BuiltinCommands, ExecAndSpawnWithoutHooksClaimNoSuccess) {
    LogCapture log;
    // Depends on no exec or spawn hook being left over from another test. The extra word is
    // ignored, and the reply says that nothing was run.
    EXPECT_EQ(console.Execute("exec scripts/boot.lua extra"), "Cannot run 'scripts/boot.lua': no script host");
    EXPECT_EQ(console.Execute("spawn Crate extra"), "Cannot spawn 'Crate': no prefab loader");
    EXPECT_EQ(log.Count("[Core] exec: would run script 'scripts/boot.lua'"), 1u);
    EXPECT_EQ(log.Count("[Core] spawn: would create prefab 'Crate'"), 1u);
}

TEST_F(BuiltinCommands, ExecAndSpawnReportWhatTheirHooksDidAndTheLinesOrigin) {
    using nyra::core::FileOrigin;
    std::vector<std::string> seen;
    std::vector<FileOrigin> origins;
    // The hook's bool picks the reply: true reports success, false a failure, as "spawn Ghost"
    // shows below. Both hooks write to the same two lists, so the order of calls can be checked as
    // well.
    nyra::core::SetExecHook([&](const std::string& path, FileOrigin origin) {
        seen.push_back(path);
        origins.push_back(origin);
        return path == "ok.lua";
    });
    nyra::core::SetSpawnHook([&](const std::string& prefab, FileOrigin origin) {
        seen.push_back(prefab);
        origins.push_back(origin);
        return prefab == "Crate";
    });
    // Execute without an origin counts as the user's line, which the recorded origins confirm.
    EXPECT_EQ(console.Execute("exec ok.lua"), "Executed: ok.lua");
    // Content may not run either: the hooks never see its lines.
    EXPECT_EQ(console.Execute("exec broken.lua", FileOrigin::Content), "refused: 'exec' may not run from content (only the user's own lines may)");
    EXPECT_EQ(console.Execute("spawn Crate", FileOrigin::Content), "refused: 'spawn' may not run from content (only the user's own lines may)");
    EXPECT_EQ(console.Execute("spawn Ghost"), "Failed to spawn: Ghost");
    // Both hooks refer to locals of this test and TearDown clears only the quit hook, so they must
    // be removed before the function returns.
    nyra::core::SetExecHook(nullptr);
    nyra::core::SetSpawnHook(nullptr);
    // Four lines were executed but only two reached a hook; the refused ones left no entry.
    EXPECT_EQ(seen, (std::vector<std::string>{"ok.lua", "Ghost"}));
    EXPECT_EQ(origins, (std::vector<FileOrigin>{FileOrigin::User, FileOrigin::User}));
}
