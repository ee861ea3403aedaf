// The real executable's online steps: the "online" command drives the local store, and a
// second run finds what the first one left in Saved/Online.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::test::RunProcess;
using nyra::test::TempDir;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

// An installed copy keeps its saved data under the user data root, which is the test's own.
std::string InstalledCopy(const TempDir& dir) {
    fs::create_directories(dir / "install");
    const std::string exe = dir / "install/NyraEngine";
    fs::copy_file(kEngine, exe);
    nyra::test::WriteTextFile(dir / "install/NyraEngine.installed", "");
    return exe;
}

std::string RunEngine(const std::string& exe, const TempDir& dir, const std::string& exec) {
    const std::map<std::string, std::string> env = {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", dir / "ws"}};
    std::string output;
    EXPECT_EQ(RunProcess(exe, {"--headless", "--frames=2", "--exec=" + exec}, output, env), 0) << output;
    return output;
}

// The log line of one --exec command (line breaks in replies are logged as "\n").
std::string Reply(const std::string& line, const std::string& reply) { return "--exec: " + line + " -> " + reply; }
} // namespace

TEST(EngineOnlineProcess, AchievementsSurviveARestart) {
    TempDir dir;
    const std::string exe = InstalledCopy(dir);
    std::string out = RunEngine(exe, dir,
                          "online signin alice Alice;online ach.unlock first_boot;online ach.progress explorer 250;"
                          "online status");
    EXPECT_NE(out.find("Online subsystem live: provider 'LocalStub'"), std::string::npos) << out;
    EXPECT_NE(out.find(Reply("online signin alice Alice", "signed in as Alice (alice)")), std::string::npos) << out;
    EXPECT_NE(out.find(Reply("online ach.unlock first_boot", "unlocked first_boot")), std::string::npos) << out;
    EXPECT_NE(out.find(Reply("online ach.progress explorer 250", "progress explorer = 250")), std::string::npos) << out;
    EXPECT_NE(out.find(Reply("online status", "provider: LocalStub (available)\\nidentity: signed in as Alice (alice)\\n"
                                              "achievements: 1/3 unlocked\\nservices: leaderboards cloud friends party "
                                              "matchmaking sessions iap voice")),
              std::string::npos)
        << out;
    const std::string store = dir / "userdata/NyraEngine/Saved/Online";
    EXPECT_TRUE(fs::is_regular_file(store + "/achievements/alice.json"));

    out = RunEngine(exe, dir, "online ach.list;online signin alice Alice;online ach.list");
    EXPECT_NE(out.find(Reply("online ach.list", "achievements:\\n  demolitionist: progress=0\\n  explorer: progress=0\\n"
                                                "  first_boot: progress=0\\n")),
              std::string::npos)
        << "nobody is signed in at start-up\n" << out;
    EXPECT_NE(out.find(Reply("online ach.list", "achievements:\\n  demolitionist: progress=0\\n  explorer: progress=250\\n"
                                                "  first_boot: progress=1 [UNLOCKED]\\n")),
              std::string::npos)
        << out;
}
