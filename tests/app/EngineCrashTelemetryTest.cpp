// The real executable's crash and telemetry steps, each run from its own hard-linked copy so
// that its saved data stays in a temporary folder: the start-up order, the consent that a
// typed "telemetry enable" grants for later runs, the events file the shutdown appends, and a
// crash that the next start reports and "crash.drain" uploads to a collector fake.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ChildProcess.h"
#include "app/AppMain.h"
#include "app/Engine.h"
#include "CollectorFake.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::test::ChildProcess;
using nyra::test::CollectorFake;
using nyra::test::TempDir;

#if defined(NYRA_TEST_ASAN)
// AddressSanitizer keeps SIGSEGV; the crash is an illegal instruction there.
constexpr int kCrashSignal = SIGILL;
// Goes together with the signal above: the signal decides the exit status the test expects, this
// text the type in the report and in the next start's message.
constexpr const char* kCrashType = "Unknown (0xc000001d)";
#else
// This signal and the type name below describe the same fault and have to be changed together.
constexpr int kCrashSignal = SIGSEGV;
constexpr const char* kCrashType = "AccessViolation";
#endif

namespace {
// Used only as the source of the links; the tests start the copy in their own folder.
const std::string kEngine = NYRA_ENGINE_BINARY;

// The executable linked into the folder, so that "Saved" is made beside it.
std::string LinkEngine(const TempDir& dir) {
    const std::string exe = dir / "NyraEngine";
    std::error_code ec;
    // A hard link cannot cross file systems, and the temporary folder may be on another one. The
    // error code keeps that from throwing, and the copy below takes over.
    fs::create_hard_link(kEngine, exe, ec);
    if (ec) fs::copy_file(kEngine, exe);
    return exe;
}

// Returns a new map on each call, so the fault test can add its preload to one run without passing
// it on to the next.
std::map<std::string, std::string> Env(const TempDir& dir) {
    return {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
}

// Gives npos when the text is absent. As npos is the largest size_t, a missing second message
// would pass a less-than check, so the positions are tested against npos before their order is
// compared.
size_t Find(const std::string& text, const std::string& what) { return text.find(what); }

// A file that cannot be opened reads as empty text instead of failing, so a caller has to check
// for content itself. Binary mode keeps a dump's bytes as they are.
std::string ReadText(const std::string& path) {
    std::string text;
    if (auto bytes = std::ifstream(path, std::ios::binary)) {
        std::ostringstream out;
        out << bytes.rdbuf();
        text = out.str();
    }
    return text;
}

// One JSON document per line. A line that does not parse throws and so fails the test, while a
// missing file simply gives no events; tests that expect events must check for an empty list
// before calling front().
std::vector<nlohmann::json> EventLines(const std::string& path) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(ReadText(path));
    for (std::string line; std::getline(lines, line);) events.push_back(nlohmann::json::parse(line));
    return events;
}
} // namespace

// A fresh folder holds no consent, so the run starts with recording off and has nothing to write
// at the end.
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
    // Together these two give the start-up order: crash reporter, then consent, then telemetry,
    // which needs the consent to know whether it is enabled.
    EXPECT_LT(installed, consent);
    EXPECT_LT(consent, live);
    EXPECT_EQ(Find(out, "pending crash report"), std::string::npos);
    EXPECT_NE(Find(out, "[App] Telemetry flushed 0 event(s) to " + (dir / "Saved/Telemetry/events.ndjson")), std::string::npos) << out;
    // The flush names its file even with 0 events, yet must not create the folder for it.
    EXPECT_FALSE(fs::exists(dir / "Saved/Telemetry"));
}

// Both runs use the same executable and so the same "Saved" folder; that is how the first run's
// consent and events reach the second.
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
    // No telemetry command this time: recording can only be on because of the consent kept from
    // the first run.
    ChildProcess second(exe, {"--headless", "--frames=3"}, Env(dir));
    ASSERT_EQ(second.Wait(60), 0) << second.Output();
    const std::string& out = second.Output();
    EXPECT_NE(Find(out, "[App] Telemetry consent: granted (persisted)"), std::string::npos) << out;
    EXPECT_NE(Find(out, "[App] Telemetry live: enabled=true,"), std::string::npos) << out;

    const std::vector<nlohmann::json> lines = EventLines(events);
    // One shutdown from the first run, then at least boot, exposure and shutdown from the second.
    // The fixed indexes below depend on this count.
    ASSERT_GE(lines.size(), 4u);
    // The first run's event is still in front, which shows that the second run appended to the
    // file.
    EXPECT_EQ(lines.front()["name"], "engine.shutdown");
    EXPECT_EQ(lines[1]["name"], "engine.boot");
    EXPECT_EQ(lines[1]["properties"]["version"], "1.2.0");
    EXPECT_EQ(lines[1]["properties"]["platform"], "Linux x64");
    // The experiments' start-up exposure goes to the same recorder, right after the boot.
    EXPECT_EQ(lines[2]["name"], "experiment.exposure");
    EXPECT_EQ(lines[2]["category"], "engine");
    EXPECT_EQ(lines[2]["properties"]["experiment"], "ui.menu_layout");
    // The test does not fix which variant is chosen, only that the event and the log name the same
    // one.
    const std::string variant = lines[2]["properties"]["variant"].get<std::string>();
    EXPECT_NE(Find(out, "[App] Experiment 'ui.menu_layout' -> '" + variant + "'"), std::string::npos) << out;
    EXPECT_EQ(lines.back()["name"], "engine.shutdown");
    EXPECT_TRUE(lines.back()["properties"]["sessionSeconds"].is_number_unsigned());
    // All lines but the first belong to the second run: with 4 lines in the file it flushed 3.
    EXPECT_NE(Find(out, "[App] Telemetry flushed " + std::to_string(lines.size() - 1) + " event(s) to " + events), std::string::npos)
        << out;
    // A second reader for the file where jq is installed; without it the step is skipped and the
    // test still passes.
    if (std::system("command -v jq >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("jq -e -c . '" + events + "' >/dev/null").c_str()), 0);
    }
}

// Runs the engine inside the test process, because the interval is a variable that has to be set
// directly. That variable and the startup state outlive a case, so both are put back before its
// events are read.
TEST(EngineTelemetry, TheMainLoopRecordsAHeartbeatEachTimeTheIntervalPassed) {
    struct Case {
        double interval;
        std::vector<uint64_t> frameCounts; // of the heartbeats in the file
    };
    // An interval of 0 passes on every frame; a whole minute never does in a short run.
    const Case cases[] = {{0.0, {1, 2, 3}}, {60.0, {}}};
    // With an interval of 0 and three frames the heartbeats carry the counts 1, 2 and 3; with 60
    // seconds the list has to stay empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        TempDir saved;
        // Consent is laid down before the engine starts, so recording is on from the first frame.
        // The file goes straight into this folder, as the folder itself serves as the saved data
        // directory below.
        nyra::test::WriteTextFile(saved / "telemetry_consent.json", R"({"type":"telemetryConsent","enabled":true})");
        nyra::app::StartupState& startup = nyra::app::GetStartupState();
        // A copy, while "startup" is a reference to the shared state; a second reference here
        // would have nothing to restore.
        const nyra::app::StartupState previous = startup;
        startup.installLayout = true;
        startup.savedDataDir = saved.Path();
        nyra::app::detail::g_HeartbeatIntervalSeconds = c.interval;
        {
            // Lives in its own scope so that the engine is destroyed before the interval and the
            // startup state are put back.
            nyra::app::Engine engine;
            const char* argv[] = {"NyraEngine", "--headless", "--frames=3"};
            ASSERT_TRUE(engine.Initialize(3, argv));
            engine.Run();
            engine.Shutdown();
        }
        nyra::app::detail::g_HeartbeatIntervalSeconds = 60.0;
        startup = previous;

        std::vector<uint64_t> frameCounts;
        for (const nlohmann::json& line : EventLines(saved / "Telemetry/events.ndjson")) {
            // The file also holds other events, such as the shutdown's, which are not counted
            // here.
            if (line["name"] != "engine.heartbeat") continue;
            EXPECT_EQ(line["category"], "engine");
            EXPECT_TRUE(line["properties"]["sessionSeconds"].is_number_unsigned());
            frameCounts.push_back(line["properties"]["frameCount"].get<uint64_t>());
        }
        // Comparing the whole list checks the number, the order and the values at once, so a
        // heartbeat too many fails as well as one too few.
        EXPECT_EQ(frameCounts, c.frameCounts);
    }
}

TEST(EngineTelemetry, ASuccessfulSaveIsRecorded) {
    TempDir dir;
    const std::string exe = LinkEngine(dir);
    // The order of the commands matters: consent comes before the save, or it would not be
    // recorded, and the flush follows it. The boot event came before the consent, which leaves the
    // save as the first line.
    ChildProcess child(exe, {"--headless", "--frames=2", "--exec=telemetry enable;save tel_slot;telemetry flush"}, Env(dir));
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    const std::vector<nlohmann::json> lines = EventLines(dir / "Saved/Telemetry/events.ndjson");
    ASSERT_FALSE(lines.empty()) << child.Output();
    EXPECT_EQ(lines.front()["name"], "save.commit");
    EXPECT_EQ(lines.front()["category"], "engine");
    // Compares the whole object, so an added property fails too. The nested braces become a JSON
    // object because each inner pair starts with a string.
    EXPECT_EQ(lines.front()["properties"], (nlohmann::json{{"kind", "named"}, {"name", "tel_slot"}}));
}

// Follows one report through three runs in the same folder: the crash that writes it, a run that
// only lists it, and a run that uploads and removes it.
TEST(EngineCrashReports, ARealFaultLeavesAReportThatOutlivesRunsUntilDrainedOnRequest) {
    TempDir dir;
    const std::string exe = LinkEngine(dir);
    const std::string crashes = dir / "Saved/Crashes";
    {
        // The shim makes the running engine fault on SIGUSR2: a write through null (an illegal
        // instruction under AddressSanitizer), met by the engine's own handler.
        std::map<std::string, std::string> env = Env(dir);
        env["LD_PRELOAD"] = NYRA_FAULT_SHIM;
#if defined(NYRA_TEST_ASAN)
        // The sanitizer's run-time would refuse to start behind a preloaded library.
        const char* options = std::getenv("ASAN_OPTIONS");
        // Added to the options already set instead of replacing them; the colon separates the
        // entries.
        env["ASAN_OPTIONS"] = std::string(options ? options : "") + ":verify_asan_link_order=0";
#endif
        // Far more frames than needed, so the engine is still running when the signal is sent.
        ChildProcess running(exe, {"--headless", "--frames=100000"}, env);
        // Waits for the main loop, so that the fault hits a running engine and not one halfway
        // through its start-up.
        ASSERT_TRUE(running.WaitForOutput("Entering main loop", 60)) << running.Output();
        running.Signal(SIGUSR2);
        // The status of a process ended by a signal is given as 128 plus its number: for SIGSEGV,
        // 11 on Linux, that is 139.
        EXPECT_EQ(running.Wait(60), 128 + kCrashSignal) << running.Output();
    }
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(crashes)) files.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order. Sorted, files with the same stem come as .dmp,
    // .json, .log, the order expected below.
    std::sort(files.begin(), files.end());
    // Has to stop the test on any other count, since files[0] is read next.
    ASSERT_EQ(files.size(), 3u);
    const std::string stem = fs::path(files[0]).stem().string();
    // The names are rebuilt from the first file's stem, so this also proves that the three belong
    // to one crash.
    EXPECT_EQ(files, (std::vector<std::string>{stem + ".dmp", stem + ".json", stem + ".log"}));
    for (const std::string& name : files) {
        struct stat st {};
        ASSERT_EQ(stat((crashes + "/" + name).c_str(), &st), 0);
        // Read and write for the owner only, as a dump holds memory of the process. The mask
        // removes the file type bits, which st_mode carries as well.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // Kept in memory, because the later steps compare against these bytes after the file itself is
    // gone.
    const std::string dump = ReadText(crashes + "/" + stem + ".dmp");
    const std::string metadata = ReadText(crashes + "/" + stem + ".json");
    const nlohmann::json document = nlohmann::json::parse(metadata);
    EXPECT_EQ(document["exceptionType"], kCrashType);
    EXPECT_NE(document["stackFingerprint"].get<uint64_t>(), 0u);
    // The signature that opens a minidump file.
    EXPECT_EQ(dump.compare(0, 4, "MDMP"), 0);
    // Checked only where lldb is installed. It proves that a debugger can open the dump and walk
    // its stack, which the signature alone does not show.
    if (std::system("command -v lldb >/dev/null 2>&1") == 0) {
        // The debugger walks the faulting thread from the shim back into the engine's entry.
        std::string bt;
        // The error output is merged in, so that lldb's complaints show up in the failure message.
        const std::string command = "lldb --batch -o 'target create --core \"" + crashes + "/" + stem + ".dmp\"' -o 'thread list' -o bt 2>&1";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) bt.append(buffer, n);
            pclose(pipe);
        }
        // The thread number comes from the JSON file and must be found in the dump, so the two
        // have to agree on which thread crashed.
        EXPECT_NE(Find(bt, "tid = " + std::to_string(document["threadID"].get<long long>())), std::string::npos) << bt;
        EXPECT_NE(Find(bt, "`NyraShimFaultNow"), std::string::npos) << bt;
        // lldb writes a frame as module, backtick, function. The module is "NyraEngine" because
        // that is the name LinkEngine gives the executable.
        EXPECT_NE(Find(bt, "NyraEngine`nyra::app::NyraMain"), std::string::npos) << bt;
    }

    // A run that does not drain leaves the report where it is and says so again.
    const std::string pending = "[Core] 1 pending crash report(s) in " + crashes + " — run crash.drain to upload";
    // Built from the same crash type as the metadata check, so the start-up message and the report
    // have to tell the same story.
    const std::string last = "[Core] Last crash (" + crashes + "/" + stem + ".log): Exception: " + kCrashType;
    {
        // Gets a fresh environment without the fault shim, so this run ends normally.
        ChildProcess next(exe, {"--headless", "--frames=2", "--exec=crash.list"}, Env(dir));
        ASSERT_EQ(next.Wait(60), 0) << next.Output();
        EXPECT_NE(Find(next.Output(), pending), std::string::npos) << next.Output();
        EXPECT_NE(Find(next.Output(), last), std::string::npos) << next.Output();
        EXPECT_NE(Find(next.Output(), "--exec: crash.list -> " + stem + " [+json] [+log]"), std::string::npos) << next.Output();
    }
    // Byte for byte the dump read after the crash: listing and reporting must not touch it.
    EXPECT_EQ(ReadText(crashes + "/" + stem + ".dmp"), dump);

    // Answers the upload with 201, a success, which is what allows the report to be removed.
    CollectorFake collector({201});
    ChildProcess drain(exe, {"--headless", "--frames=3", "--exec=crash.drain " + collector.Url("/crash")}, Env(dir));
    ASSERT_EQ(drain.Wait(60), 0) << drain.Output();
    const std::string& out = drain.Output();
    // Still one report, so the clean run in between added none.
    EXPECT_NE(Find(out, pending), std::string::npos) << out;
    EXPECT_NE(Find(out, "crash.drain: posted 1 report(s) to " + collector.Url("/crash")), std::string::npos) << out;
    // All three files go after the upload, the .log included, though only the dump and the
    // metadata are looked for in the request.
    EXPECT_TRUE(fs::is_empty(crashes));
    const auto requests = collector.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/crash");
    EXPECT_NE(requests[0].body.find("name=\"dump\"; filename=\"" + stem + ".dmp\""), std::string::npos);
    EXPECT_NE(requests[0].body.find("name=\"metadata\"; filename=\"" + stem + ".json\""), std::string::npos);
    // std::string searches by length, so zero bytes inside the dump do not cut the comparison
    // short.
    EXPECT_NE(requests[0].body.find(dump), std::string::npos) << "the dump's bytes, whole";
    EXPECT_NE(requests[0].body.find(metadata), std::string::npos);
}

// The same two commands work when typed with "--exec" in the tests above. Here they come from a
// project file, and content may neither send reports nor switch recording on.
TEST(EngineCrashReports, AProjectsStartUpLinesCanNeitherDrainNorGrantConsent) {
    TempDir dir;
    const std::string exe = LinkEngine(dir);
    const std::string crashes = dir / "Saved/Crashes";
    // A report made by hand, so the drain would have something to send if it were let through.
    nyra::test::WriteTextFile(crashes + "/crash_20240102_000000.dmp", "MDMP dump bytes");
    nyra::test::WriteTextFile(crashes + "/crash_20240102_000000.json", "{}");
    CollectorFake collector({201});
    const std::string drain = "crash.drain " + collector.Url("/crash");
    // The raw string is closed and reopened around the drain command, as the collector's address
    // is known only at run time. The result is a list of two quoted commands.
    nyra::test::WriteTextFile(dir / "Game/Game.nyraproj",
                              R"({"name": "Game", "settings": {"startupCommands": ["telemetry enable", ")" + drain + R"("]}})");
    ChildProcess child(exe, {"--headless", "--frames=2", "--project=" + (dir / "Game/Game.nyraproj")}, Env(dir));
    ASSERT_EQ(child.Wait(60), 0) << child.Output();
    const std::string& out = child.Output();
    EXPECT_NE(Find(out, "[App] project startup: " + drain + " -> refused: 'crash.drain' may not run from content"), std::string::npos) << out;
    EXPECT_NE(Find(out, "[App] project startup: telemetry enable -> refused: 'telemetry' may not run from content"), std::string::npos) << out;
    // The refusal message alone would not prove much; an empty collector and the untouched files
    // show that the command had no effect.
    EXPECT_TRUE(collector.Requests().empty());
    EXPECT_TRUE(fs::exists(crashes + "/crash_20240102_000000.dmp"));
    EXPECT_TRUE(fs::exists(crashes + "/crash_20240102_000000.json"));
    // Consent granted by the project would otherwise be stored here and hold for later runs too.
    EXPECT_FALSE(fs::exists(dir / "Saved/telemetry_consent.json"));
    // Had recording been switched on, the shutdown event would make this 1, as in the first run of
    // the typed consent test.
    EXPECT_NE(Find(out, "[App] Telemetry flushed 0 event(s)"), std::string::npos) << out;
}
