// The real executable's crash and telemetry steps, each run from its own hard-linked copy so
// that its saved data stays in a temporary folder: the start-up order, the consent that a
// typed "telemetry enable" grants for later runs, the events file the shutdown appends, and a
// crash that the next start reports and "crash.drain" uploads to a collector fake.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "CollectorFake.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::test::ChildProcess;
using nyra::test::CollectorFake;
using nyra::test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps SIGSEGV; the crash is an illegal instruction there.
constexpr int kCrashSignal = SIGILL;
constexpr const char* kCrashType = "Unknown (0xc000001d)";
#else
constexpr int kCrashSignal = SIGSEGV;
constexpr const char* kCrashType = "AccessViolation";
#endif

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

// The executable linked into the folder, so that "Saved" is made beside it.
std::string LinkEngine(const TempDir& dir) {
    const std::string exe = dir / "NyraEngine";
    std::error_code ec;
    fs::create_hard_link(kEngine, exe, ec);
    if (ec) fs::copy_file(kEngine, exe);
    return exe;
}

std::map<std::string, std::string> Env(const TempDir& dir) {
    return {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
}

size_t Find(const std::string& text, const std::string& what) { return text.find(what); }

std::string ReadText(const std::string& path) {
    std::string text;
    if (auto bytes = std::ifstream(path, std::ios::binary)) {
        std::ostringstream out;
        out << bytes.rdbuf();
        text = out.str();
    }
    return text;
}

std::vector<nlohmann::json> EventLines(const std::string& path) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    return events;
}
} // namespace

TEST(EngineTelemetry, StartsInOrderAndRecordsNothingUntilAsked) {
    TempDir dir;
    const std::string exe = LinkEngine(dir);
    ChildProcess child(exe, {"--headless", "--frames=2"}, Env(dir));
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    const std::string& out = child.Output();
    const size_t installed = Find(out, "[Core] Crash reporter installed (signals)");
    const size_t consent = Find(out, "[App] Telemetry consent: not yet asked (recording off until granted)");
    const size_t live = Find(out, "[App] Telemetry live: enabled=false, 0 event(s) in ring");
    ASSERT_NE(installed, std::string::npos) << out;
    ASSERT_NE(consent, std::string::npos) << out;
    ASSERT_NE(live, std::string::npos) << out;
    EXPECT_LT(installed, consent);
    EXPECT_LT(consent, live);
    EXPECT_EQ(Find(out, "pending crash report"), std::string::npos);
    EXPECT_NE(Find(out, "[App] Telemetry flushed 0 event(s) to " + (dir / "Saved/Telemetry/events.ndjson")), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(dir / "Saved/Telemetry"));
}

TEST(EngineTelemetry, TypedConsentLastsAndShutdownAppendsTheEvents) {
    TempDir dir;
    const std::string exe = LinkEngine(dir);
    const std::string events = dir / "Saved/Telemetry/events.ndjson";
    {
        ChildProcess first(exe, {"--headless", "--frames=3", "--exec=telemetry enable"}, Env(dir));
        ASSERT_EQ(first.Wait(60), 0) << first.Output();
        EXPECT_NE(Find(first.Output(), "--exec: telemetry enable -> telemetry enabled (consent persisted)"), std::string::npos)
            << first.Output();
        // Granted after the boot event, so only the shutdown is recorded.
        EXPECT_NE(Find(first.Output(), "[App] Telemetry flushed 1 event(s) to " + events), std::string::npos) << first.Output();
    }
    ChildProcess second(exe, {"--headless", "--frames=3"}, Env(dir));
    ASSERT_EQ(second.Wait(60), 0) << second.Output();
    const std::string& out = second.Output();
    EXPECT_NE(Find(out, "[App] Telemetry consent: granted (persisted)"), std::string::npos) << out;
    EXPECT_NE(Find(out, "[App] Telemetry live: enabled=true,"), std::string::npos) << out;

    const std::vector<nlohmann::json> lines = EventLines(events);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["name"], "engine.shutdown");
    EXPECT_EQ(lines[1]["name"], "engine.boot");
    EXPECT_EQ(lines[1]["properties"]["version"], "1.2.0");
    EXPECT_EQ(lines[1]["properties"]["platform"], "Linux x64");
    EXPECT_EQ(lines.back()["name"], "engine.shutdown");
    EXPECT_TRUE(lines.back()["properties"]["sessionSeconds"].is_number_unsigned());
    EXPECT_NE(Find(out, "[App] Telemetry flushed " + std::to_string(lines.size() - 1) + " event(s) to " + events), std::string::npos)
        << out;
    if (std::system("command -v jq >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("jq -e -c . '" + events + "' >/dev/null").c_str()), 0);
    }
}

TEST(EngineTelemetry, ASuccessfulSaveIsRecorded) {
    TempDir dir;
    const std::string exe = LinkEngine(dir);
    ChildProcess child(exe, {"--headless", "--frames=2", "--exec=telemetry enable;save tel_slot;telemetry flush"}, Env(dir));
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    const std::vector<nlohmann::json> lines = EventLines(dir / "Saved/Telemetry/events.ndjson");
    ASSERT_FALSE(lines.empty()) << child.Output();
    EXPECT_EQ(lines.front()["name"], "save.commit");
    EXPECT_EQ(lines.front()["category"], "engine");
    EXPECT_EQ(lines.front()["properties"], (nlohmann::json{{"kind", "named"}, {"name", "tel_slot"}}));
}

TEST(EngineCrashReports, ACrashIsReportedAtTheNextStartAndDrainedOnRequest) {
    TempDir dir;
    const std::string exe = LinkEngine(dir);
    const std::string crashes = dir / "Saved/Crashes";
    {
        ChildProcess running(exe, {"--headless", "--frames=100000"}, Env(dir));
        ASSERT_TRUE(running.WaitForOutput("Entering main loop", 60)) << running.Output();
        running.Signal(kCrashSignal);
        EXPECT_EQ(running.Wait(60), 128 + kCrashSignal) << running.Output();
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(crashes)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 3u);
    const std::string stem = fs::path(files[0]).stem().string();
    EXPECT_EQ(files, (std::vector<std::string>{stem + ".dmp", stem + ".json", stem + ".log"}));
    struct stat st {};
    ASSERT_EQ(stat((crashes + "/" + stem + ".dmp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CollectorFake collector({201});
    ChildProcess next(exe, {"--headless", "--frames=3", "--exec=crash.list;crash.drain " + collector.Url("/crash")}, Env(dir));
    ASSERT_EQ(next.Wait(60), 0) << next.Output();
    const std::string& out = next.Output();
    EXPECT_NE(Find(out, "[Core] 1 pending crash report(s) in " + crashes + " — run crash.drain to upload"), std::string::npos) << out;
    EXPECT_NE(Find(out, "[Core] Last crash (" + crashes + "/" + stem + ".log): Exception: " + kCrashType), std::string::npos) << out;
    EXPECT_NE(Find(out, "--exec: crash.list -> " + stem + " [+json] [+log]"), std::string::npos) << out;
    EXPECT_NE(Find(out, "crash.drain: posted 1 report(s) to " + collector.Url("/crash")), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(crashes));
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("name=\"dump\"; filename=\"" + stem + ".dmp\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("name=\"metadata\"; filename=\"" + stem + ".json\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("MDMP"), std::string::npos);
}
