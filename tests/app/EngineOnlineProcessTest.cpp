// The real executable's online steps: the "online" command drives the local store, and a
// second run finds what the first one left in Saved/Online; with --online-url it drives a
// REST back end, an outside peer in Python (tests/online/peer/fake_rest.py) that records what
// arrived.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::test::ChildProcess;
using nyra::test::RunProcess;
using nyra::test::TempDir;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

// An installed copy keeps its saved data under the user data root, which is the test's own.
std::string InstalledCopy(const TempDir& dir) {
    // TempDir's / operator yields a plain string path here. The copy fails if the target already
    // exists, so a test calls this once for each TempDir and reuses the returned path for later
    // runs.
    fs::create_directories(dir / "install");
    const std::string exe = dir / "install/NyraEngine";
    fs::copy_file(kEngine, exe);
    // The marker beside the executable is what makes it an installed copy. Without it the run
    // would write to install/Saved, and the store path under userdata checked below would not
    // exist.
    nyra::test::WriteTextFile(dir / "install/NyraEngine.installed", "");
    return exe;
}

// Runs the engine to its end and returns everything it printed. Commands in exec are separated by
// semicolons and run in one process, so a sign-in holds for the commands after it. The exit code
// is checked with EXPECT rather than ASSERT because the function returns a value, so a failed run
// still hands its output to the caller's checks.
std::string RunEngine(const std::string& exe, const TempDir& dir, const std::string& exec) {
    // Both paths depend only on dir, so two calls with the same TempDir share their saved data,
    // which is what the restart test relies on.
    const std::map<std::string, std::string> env = {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", dir / "ws"}};
    std::string output;
    EXPECT_EQ(RunProcess(exe, {"--headless", "--frames=2", "--exec=" + exec}, output, env), 0) << output;
    return output;
}

// The log line of one --exec command (line breaks in replies are logged as "\n").
std::string Reply(const std::string& line, const std::string& reply) { return "--exec: " + line + " -> " + reply; }
} // namespace

// Two separate processes run over one TempDir. No memory is shared between them, so whatever the
// second one lists must have been read back from disk.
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
    // One of three: first_boot was unlocked outright, while explorer stands at 250 of the 1000 it
    // needs and so does not count yet.
    EXPECT_NE(out.find(Reply("online status", "provider: LocalStub (available)\\nidentity: signed in as Alice (alice)\\n"
                                              "achievements: 1/3 unlocked\\nservices: leaderboards cloud friends party "
                                              "matchmaking sessions iap voice")),
              std::string::npos)
        << out;
    const std::string store = dir / "userdata/NyraEngine/Saved/Online";
    // The file is named after the uid alice, not after the display name Alice.
    EXPECT_TRUE(fs::is_regular_file(store + "/achievements/alice.json"));

    // The list is asked for twice, before and after the sign-in, so one run shows both the
    // signed-out and the signed-in view of the same store.
    out = RunEngine(exe, dir, "online ach.list;online signin alice Alice;online ach.list");
    EXPECT_NE(out.find(Reply("online ach.list", "achievements:\\n  demolitionist: progress=0\\n  explorer: progress=0\\n"
                                                "  first_boot: progress=0\\n")),
              std::string::npos)
        << "nobody is signed in at start-up\n" << out;
    // This reply has the same command prefix as the one above, and only the values tell them
    // apart: 250 for explorer and an unlocked first_boot come from the first run's file.
    EXPECT_NE(out.find(Reply("online ach.list", "achievements:\\n  demolitionist: progress=0\\n  explorer: progress=250\\n"
                                                "  first_boot: progress=1 [UNLOCKED]\\n")),
              std::string::npos)
        << out;
}

TEST(EngineOnlineProcess, SignInUnlockAndStatusTravelToTheRestBackEnd) {
    TempDir dir;
    // Each entry is a status, a body and a content type. There is one for each request expected
    // below, in the same order: health probe, sign-in, unlock, achievement state.
    nyra::test::WriteTextFile(dir / "script.json", R"([
        [200, "{}", "application/json"],
        [200, "{\"token\":\"tok-1\",\"uid\":\"alice\",\"displayName\":\"Alice\"}", "application/json"],
        [200, "", ""],
        [200, "{\"states\":[{\"id\":\"first_boot\",\"progress\":1,\"unlocked\":true}]}", "application/json"]
    ])");
    ChildProcess fake("/usr/bin/python3", {std::string(NYRA_SOURCE_ROOT) + "/tests/online/peer/fake_rest.py", dir / "script.json",
                                           dir / "record.jsonl"});
    // Waiting for the line break, not just for some output, makes sure the port number has arrived
    // whole before it is cut out.
    ASSERT_TRUE(fake.WaitForOutput("\n", 10.0)) << fake.Output();
    const std::string portLine = fake.Output().substr(0, fake.Output().find('\n'));
    // Searching backwards from position 0 can only match at the very start, so this is a prefix
    // test. It has to hold before substr(5) below drops the five characters of the prefix: "PORT
    // 8123" leaves "8123".
    ASSERT_EQ(portLine.rfind("PORT ", 0), 0u) << fake.Output();
    const std::string url = "http://127.0.0.1:" + portLine.substr(5);

    const std::string exe = InstalledCopy(dir);
    // The key is passed only through the environment here, so the header checked below shows that
    // the variable reaches the requests.
    const std::map<std::string, std::string> env = {{"NYRA_USER_DATA_ROOT", dir / "userdata"},
                                                    {"NYRA_WORKSPACE", dir / "ws"},
                                                    {"NYRA_ONLINE_API_KEY", "key-1"}};
    std::string out;
    ASSERT_EQ(RunProcess(exe, {"--headless", "--frames=2", "--online-url=" + url,
                               "--exec=online signin alice Alice;online ach.unlock first_boot;online status"},
                         out, env),
              0)
        << out;
    EXPECT_NE(out.find("Online subsystem live: provider 'NyraOnline'"), std::string::npos) << out;
    EXPECT_EQ(out.find("unreachable at startup"), std::string::npos) << out;
    EXPECT_NE(out.find(Reply("online signin alice Alice", "signed in as Alice (alice)")), std::string::npos) << out;
    EXPECT_NE(out.find(Reply("online ach.unlock first_boot", "unlocked first_boot")), std::string::npos) << out;
    // The count comes from the fourth scripted reply, whose states hold a single unlocked entry.
    EXPECT_NE(out.find(Reply("online status", "provider: NyraOnline (available)\\nidentity: signed in as Alice (alice)\\n"
                                              "achievements: 1/3 unlocked\\nservices: leaderboards cloud friends party "
                                              "matchmaking sessions iap voice")),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("tok-1"), std::string::npos) << "the token is never logged";
    EXPECT_EQ(out.find("key-1"), std::string::npos) << "nor the key";

    std::vector<nlohmann::json> requests;
    std::ifstream record(dir / "record.jsonl");
    // The record holds one JSON object on each line. It is read after the engine has exited, so no
    // further request from it can be added meanwhile.
    for (std::string line; std::getline(record, line);) {
        if (!line.empty()) requests.push_back(nlohmann::json::parse(line));
    }
    // A fatal check, since the loop below indexes expected by request number and a fifth request
    // would read past its end.
    ASSERT_EQ(requests.size(), 4u);
    // Bodies are recorded as hex, two digits for each byte: "7b7d" becomes "{}". The bound i + 1
    // keeps substr from taking half a pair.
    auto text = [](const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return bytes;
    };
    // Method, path and body joined by single spaces. A GET has no body, so its entry ends in a
    // space. Bodies are compared as text, so key order and spacing matter too.
    const std::vector<std::string> expected = {
        "GET /v1/health ",
        R"(POST /v1/auth/signin {"displayName":"Alice","uid":"alice"})",
        R"(POST /v1/achievements/unlock {"id":"first_boot","maxProgress":1})",
        "GET /v1/achievements/state ",
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        const nlohmann::json& r = requests[i];
        EXPECT_EQ(r["method"].get<std::string>() + " " + r["path"].get<std::string>() + " " + text(r["body"]), expected[i]);
        EXPECT_EQ(r["query"], "");
        EXPECT_EQ(r["headers"].value("x-nyra-api-key", ""), "key-1");
        // The token first exists in the reply to request 1, so requests 0 and 1 must go out
        // without it and requests 2 and 3 must carry it. A header that is absent reads as empty
        // through value(), so it fails the comparison instead of throwing.
        EXPECT_EQ(r["headers"].value("authorization", ""), i >= 2 ? "Bearer tok-1" : "") << i;
    }
    EXPECT_EQ(requests[1]["headers"].value("content-type", ""), "application/json");
}
