// The health endpoint's documents on fixed snapshots: the health rule, the "/health" object, the
// "/status" document and the "/metrics" text against byte-exact goldens, and the same documents
// read by outside checkers (JSON Schema, promtool, the Prometheus client's text parser).
#include "app/HealthEndpoint.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "HealthTestSupport.h"
#include "support/TestSupport.h"

namespace nyra::app {
namespace {

using test::LocalSnapshot;
using test::ServerSnapshot;
using test::TempDir;

// A missing golden does not throw. The stream yields no characters and the result is empty, so the
// comparison fails and the actual text is written out. Binary mode keeps the comparison exact to
// the byte.
std::string Golden(const std::string& name) {
    std::ifstream in(std::string(NYRA_TEST_SOURCE_DIR) + "/health/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compares with the golden file; on a difference the actual text is left beside the temporary
// files, so that a deliberate change is one copy away.
void ExpectGolden(const std::string& actual, const std::string& name) {
    const std::string expected = Golden(name);
    if (actual == expected) return;
    const std::string path = (std::filesystem::temp_directory_path() / ("nyra-health-" + name + ".actual")).string();
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before the failure message names it.
    std::ofstream(path, std::ios::binary) << actual;
    // ADD_FAILURE does not end the test, so a caller with several goldens still compares the rest
    // and leaves one ".actual" file for each that differs.
    ADD_FAILURE() << name << " differs from its golden; actual text written to " << path << "\n" << actual;
}

size_t Lines(const std::string& text, const std::string& prefix) {
    size_t count = 0;
    std::istringstream in(text);
    // rfind with position 0 can match only at the start of the line, so this is a "starts with"
    // test. A prefix further inside a line is not counted.
    for (std::string line; std::getline(in, line);) count += line.rfind(prefix, 0) == 0;
    return count;
}

// Counts the lines that are neither empty nor comments. In the metrics text "# HELP" and "# TYPE"
// start with '#', so what remains is one line per sample.
size_t SampleLines(const std::string& text) {
    size_t count = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) count += !line.empty() && line[0] != '#';
    return count;
}

// Several cases break two rules at once, and the expected reason shows which one wins. The order
// is: never published, draining, stalled, server not listening. Reordering the checks in Evaluate
// would change the reasons here even where the verdict stays the same.
TEST(HealthEndpoint, EvaluateAppliesTheFirstRuleThatFits) {
    struct Case {
        const char* name;
        double publishedAt;
        double now;
        bool draining;
        bool netEnabled;
        const char* role;
        bool listening;
        bool healthy;
        const char* reason;
    };
    // The age limit is inclusive: 105.0 - 100.0 = 5.0 s is still healthy. The reason rounds the
    // age to one decimal, so 107.26 - 100.0 = 7.26 s reads "7.3 s ago". Listening matters only
    // when networking is enabled and the role is "server"; the last two cases each lack one of
    // these.
    const Case cases[] = {
        {"never published", 0.0, 50.0, false, false, "none", false, false, "no snapshot published yet"},
        {"never published beats draining", 0.0, 50.0, true, true, "server", false, false, "no snapshot published yet"},
        {"draining while fresh", 100.0, 100.1, true, false, "none", false, false, "draining: shutdown in progress"},
        {"draining beats stalled", 100.0, 200.0, true, false, "none", false, false, "draining: shutdown in progress"},
        {"exactly 5.0 s old", 100.0, 105.0, false, false, "none", false, true, ""},
        {"7.26 s old", 100.0, 107.26, false, false, "none", false, false, "main loop stalled: last snapshot 7.3 s ago"},
        {"stalled beats not listening", 100.0, 112.0, false, true, "server", false, false,
         "main loop stalled: last snapshot 12.0 s ago"},
        {"server not listening", 100.0, 100.5, false, true, "server", false, false, "server not listening"},
        {"server listening", 100.0, 100.5, false, true, "server", true, true, ""},
        {"client without a listener", 100.0, 100.5, false, true, "client", false, true, ""},
        {"no networking, role server text", 100.0, 100.5, false, false, "server", false, true, ""},
    };
    for (const Case& c : cases) {
        HealthSnapshot s;
        s.publishedAt = c.publishedAt;
        s.draining = c.draining;
        s.netEnabled = c.netEnabled;
        s.role = c.role;
        s.listening = c.listening;
        // The old text must be gone after the call. The healthy cases expect an empty reason, so
        // Evaluate has to clear the string and not merely leave it alone.
        std::string reason = "left over";
        EXPECT_EQ(HealthEndpoint::Evaluate(s, c.now, &reason), c.healthy) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
        // The reason pointer is optional. Passing null must give the same verdict.
        EXPECT_EQ(HealthEndpoint::Evaluate(s, c.now, nullptr), c.healthy) << c.name;
    }
}

// The bodies are compared as raw strings, so key order, spacing and number format all count. Keys
// come in alphabetical order, and "reason" is present only in the unhealthy bodies.
TEST(HealthEndpoint, HealthBodyIsCompactWithKeysInOrder) {
    struct Case {
        const char* name;
        HealthSnapshot snapshot;
        double now;
        const char* body;
    };
    // Nothing in this snapshot is stale by itself. It was published at 100.0, and the later clock
    // of 107.26 in its case makes it 7.26 s old.
    HealthSnapshot stale = LocalSnapshot();
    HealthSnapshot server = ServerSnapshot();
    // At 100.5 the snapshot is only 0.5 s old and not draining, so the missing listener is the one
    // rule left that can fail.
    server.listening = false;
    const Case cases[] = {
        {"healthy", LocalSnapshot(), 100.5,
         R"({"connections":0,"draining":false,"role":"none","status":"ok","uptimeSec":12.5})"},
        {"stalled", stale, 107.26,
         R"({"connections":0,"draining":false,"reason":"main loop stalled: last snapshot 7.3 s ago","role":"none","status":"unhealthy","uptimeSec":12.5})"},
        {"never published", HealthSnapshot{}, 1.0,
         R"({"connections":0,"draining":false,"reason":"no snapshot published yet","role":"","status":"unhealthy","uptimeSec":0.0})"},
        {"server not listening", server, 100.5,
         R"({"connections":2,"draining":false,"reason":"server not listening","role":"server","status":"unhealthy","uptimeSec":12.5})"},
    };
    for (const Case& c : cases) EXPECT_EQ(HealthEndpoint::BuildHealthJson(c.snapshot, c.now), c.body) << c.name;
}

// Both documents are built for 100.5, half a second after the fixtures' publishedAt of 100.0. The
// clock is an argument, so the age in the text is the same on every run.
TEST(HealthEndpoint, StatusDocumentMatchesItsGoldens) {
    ExpectGolden(HealthEndpoint::BuildStatusJson(LocalSnapshot(), 100.5), "status_local.json");
    ExpectGolden(HealthEndpoint::BuildStatusJson(ServerSnapshot(), 100.5), "status_server.json");
}

TEST(HealthEndpoint, StatusDocumentsPassTheSchema) {
    TempDir dir;
    // Turns the server fixture into a client with no peers and no key, so the schema also meets a
    // network block whose optional parts are absent.
    HealthSnapshot noPeers = ServerSnapshot();
    noPeers.peers.clear();
    noPeers.serverKey.clear();
    noPeers.role = "client";
    const std::string docs[] = {
        test::WriteTemp(dir.Path(), "local.json", HealthEndpoint::BuildStatusJson(LocalSnapshot(), 100.5)),
        test::WriteTemp(dir.Path(), "server.json", HealthEndpoint::BuildStatusJson(ServerSnapshot(), 100.5)),
        test::WriteTemp(dir.Path(), "client.json", HealthEndpoint::BuildStatusJson(noPeers, 100.5)),
        test::WriteTemp(dir.Path(), "unpublished.json", HealthEndpoint::BuildStatusJson(HealthSnapshot{}, 3.0)),
    };
    std::string output;
    EXPECT_EQ(test::RunHealthPeer({"schema", test::StatusSchemaPath(), docs[0], docs[1], docs[2], docs[3]}, output), 0) << output;
    // The exit code speaks for the run as a whole. Counting the "ok " lines shows that each of the
    // four documents was reported on.
    EXPECT_EQ(Lines(output, "ok "), 4u) << output;

    // The schema is strict enough to notice a misplaced figure.
    nlohmann::json broken = nlohmann::json::parse(HealthEndpoint::BuildStatusJson(LocalSnapshot(), 100.5));
    // The local snapshot has networking off, and its network block holds just "enabled" and
    // "role". A port is a valid figure for a server but has no place in this form of the block.
    broken["network"]["port"] = 7777;
    const std::string brokenPath = test::WriteTemp(dir.Path(), "broken.json", broken.dump(2));
    EXPECT_EQ(test::RunHealthPeer({"schema", test::StatusSchemaPath(), brokenPath}, output), 1) << output;
}

TEST(HealthEndpoint, StatusNetworkBlockFollowsTheSnapshot) {
    using nlohmann::json;
    const json local = json::parse(HealthEndpoint::BuildStatusJson(LocalSnapshot(), 100.5));
    // The whole object is compared, so an extra key in the disabled block fails as surely as a
    // wrong value. The nested pairs build a JSON object because each one starts with a string.
    EXPECT_EQ(local["network"], json({{"enabled", false}, {"role", "none"}}));

    HealthSnapshot noKey = ServerSnapshot();
    noKey.serverKey.clear();
    noKey.peers.clear();
    const json withoutKey = json::parse(HealthEndpoint::BuildStatusJson(noKey, 100.5));
    // Absence is shown in two ways. An empty server key drops its entry altogether, while an empty
    // peer list stays as an empty array that a reader can loop over.
    EXPECT_FALSE(withoutKey["network"].contains("serverKey"));
    EXPECT_EQ(withoutKey["network"]["peers"], json::array());
    const json withKey = json::parse(HealthEndpoint::BuildStatusJson(ServerSnapshot(), 100.5));
    EXPECT_EQ(withKey["network"]["serverKey"], ServerSnapshot().serverKey);

    HealthSnapshot full = ServerSnapshot();
    // The fixture has delta replication on; clearing the flag must turn the text into "full".
    full.replicationDelta = false;
    EXPECT_EQ(json::parse(HealthEndpoint::BuildStatusJson(full, 100.5))["network"]["replication"], "full");
}

TEST(HealthEndpoint, MetricsMatchTheirGoldens) {
    const std::string local = HealthEndpoint::BuildMetrics(LocalSnapshot(), 100.5);
    ExpectGolden(local, "metrics_local.txt");
    // Without networking: families 1 to 10, eleven samples.
    EXPECT_EQ(Lines(local, "# TYPE "), 10u);
    // Ten families give eleven samples because nyra_frame_busy_milliseconds has two, stat="avg"
    // and stat="max", and the others have one each.
    EXPECT_EQ(SampleLines(local), 11u);

    const std::string server = HealthEndpoint::BuildMetrics(ServerSnapshot(), 100.5);
    ExpectGolden(server, "metrics_server.txt");
    EXPECT_EQ(Lines(server, "# TYPE "), 24u);

    HealthSnapshot noPeers = ServerSnapshot();
    noPeers.peers.clear();
    const std::string quiet = HealthEndpoint::BuildMetrics(noPeers, 100.5);
    // One family fewer than the 24 above: the peer ping has a sample per peer, and with no peers
    // its HELP and TYPE lines are left out too. The search below looks for the bare name, so a
    // leftover header would also be found.
    EXPECT_EQ(Lines(quiet, "# TYPE "), 23u);
    EXPECT_EQ(quiet.find("nyra_net_peer_ping"), std::string::npos);
}

TEST(HealthEndpoint, QuoteAndBackslashInTheProjectNameAreEscaped) {
    HealthSnapshot s = LocalSnapshot();
    s.project = "Say \"hi\" \\ there";
    s.gameModule = "two\nlines";
    const std::string metrics = HealthEndpoint::BuildMetrics(s, 100.5);
    // In a raw string "\n" is a backslash followed by the letter n, so this asks for the escaped
    // form on a single line.
    EXPECT_NE(metrics.find(R"(project="Say \"hi\" \\ there",module="two\nlines"})"), std::string::npos) << metrics;
    const std::string status = HealthEndpoint::BuildStatusJson(s, 100.5);
    EXPECT_NE(status.find(R"("project": "Say \"hi\" \\ there")"), std::string::npos) << status;
    EXPECT_EQ(nlohmann::json::parse(status)["game"]["project"], s.project);

    // The Prometheus parser reads the original text back.
    TempDir dir;
    std::string output;
    ASSERT_EQ(test::RunHealthPeer({"parse", test::WriteTemp(dir.Path(), "metrics.txt", metrics)}, output), 0) << output;
    // This is an ordinary literal, so its "\n" is a real line feed: the parser has undone the
    // escaping. The peer script prints the labels sorted by name, unlike the order in the metrics
    // text.
    EXPECT_NE(output.find("module=two\nlines,platform=Linux x64,project=Say \"hi\" \\ there,role=none"), std::string::npos)
        << output;
}

// Backslash, double quote and line feed gain a backslash; for example the three characters a\b
// become four. Tab, carriage return and the bytes of a UTF-8 letter must pass through unchanged.
TEST(HealthEndpoint, EscapeLabelValueTouchesOnlyThreeCharacters) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain text 1.2.0", "plain text 1.2.0"},
        {"a\\b", "a\\\\b"},
        {"\"q\"", "\\\"q\\\""},
        {"l1\nl2", "l1\\nl2"},
        {"tab\tcr\r", "tab\tcr\r"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(EscapeLabelValue(in), out) << in;
}

// The rate is the inverse of the fixed step: 1/60 s gives 60 and 1/30 s gives 30. A zero or
// negative step has no meaningful inverse and is reported as 0 in both documents.
TEST(HealthEndpoint, SimulationRateInBothViews) {
    struct Case {
        double fixedDt;
        const char* metricsLine;
        double statusHz;
    };
    const Case cases[] = {
        {0.0, "nyra_sim_hz 0\n", 0.0},
        {-1.0, "nyra_sim_hz 0\n", 0.0},
        {1.0 / 60.0, "nyra_sim_hz 60\n", 60.0},
        {1.0 / 30.0, "nyra_sim_hz 30\n", 30.0},
    };
    for (const Case& c : cases) {
        HealthSnapshot s = LocalSnapshot();
        s.fixedDtSec = c.fixedDt;
        // The expected line ends in a line feed, so a value such as 60.000000000000007 would not
        // match "60".
        EXPECT_NE(HealthEndpoint::BuildMetrics(s, 100.5).find(c.metricsLine), std::string::npos) << c.fixedDt;
        const nlohmann::json status = nlohmann::json::parse(HealthEndpoint::BuildStatusJson(s, 100.5));
        EXPECT_DOUBLE_EQ(status["loop"]["simHz"].get<double>(), c.statusHz) << c.fixedDt;
    }
}

// At 110.0 the server snapshot is 10 s old, past the 5 s limit. Only the verdict may change; the
// last known figures stay in both documents for whoever looks into the stall.
TEST(HealthEndpoint, StaleSnapshotIsDownButStillReportsEveryFigure) {
    const HealthSnapshot s = ServerSnapshot();
    const std::string metrics = HealthEndpoint::BuildMetrics(s, 110.0);
    // The leading line feed ties the match to a sample at the start of a line, so the HELP and
    // TYPE lines that also name nyra_up cannot match.
    EXPECT_NE(metrics.find("\nnyra_up 0\n"), std::string::npos);
    // Apart from nyra_up, the text is the fresh one.
    std::string fresh = HealthEndpoint::BuildMetrics(s, 100.5);
    // 11 is the length of the search text: nine characters of "nyra_up 1" and a line feed at each
    // end. If the sample were missing, find would return npos and replace would throw, which fails
    // the test.
    fresh.replace(fresh.find("\nnyra_up 1\n"), 11, "\nnyra_up 0\n");
    EXPECT_EQ(metrics, fresh);

    const nlohmann::json status = nlohmann::json::parse(HealthEndpoint::BuildStatusJson(s, 110.0));
    EXPECT_EQ(status["status"], "unhealthy");
    EXPECT_EQ(status["reason"], "main loop stalled: last snapshot 10.0 s ago");
    EXPECT_DOUBLE_EQ(status["snapshotAgeSec"].get<double>(), 10.0);
    EXPECT_EQ(status["loop"]["frames"], 750);
    EXPECT_EQ(status["network"]["peers"].size(), 2u);
}

TEST(HealthEndpoint, UnpublishedSnapshotReportsItsAgeAsMinusOne) {
    const std::string text = HealthEndpoint::BuildStatusJson(HealthSnapshot{}, 42.0);
    const nlohmann::json status = nlohmann::json::parse(text);
    EXPECT_EQ(status["status"], "unhealthy");
    EXPECT_EQ(status["reason"], "no snapshot published yet");
    // The raw text is searched because a parsed -1 and -1.0 compare equal. Without the special
    // value the age would come out as 42.0 - 0.0 = 42 s, a plausible but wrong figure.
    EXPECT_NE(text.find("\"snapshotAgeSec\": -1.0"), std::string::npos) << text;
    EXPECT_NE(HealthEndpoint::BuildMetrics(HealthSnapshot{}, 42.0).find("\nnyra_up 0\n"), std::string::npos);
}

TEST(HealthEndpoint, PromtoolAcceptsTheMetrics) {
    TempDir dir;
    // The default snapshot belongs here because a scrape can come before the first publish, and
    // its text must still be well formed.
    const std::pair<const char*, HealthSnapshot> cases[] = {
        {"without networking", LocalSnapshot()},
        {"server with two peers", ServerSnapshot()},
        {"never published", HealthSnapshot{}},
    };
    for (const auto& [name, snapshot] : cases) {
        std::string output;
        const std::string path = test::WriteTemp(dir.Path(), "metrics.txt", HealthEndpoint::BuildMetrics(snapshot, 100.5));
        // A result of 0 allows for promtool's known remarks about millisecond units, which
        // RunPromtool filters out. Any other finding fails the case.
        EXPECT_EQ(test::RunPromtool(path, output), 0) << name << ": " << output;
    }
}

TEST(HealthEndpoint, PrometheusParserReadsBothExpositions) {
    TempDir dir;
    std::string output;
    const std::string local = test::WriteTemp(dir.Path(), "local.txt", HealthEndpoint::BuildMetrics(LocalSnapshot(), 100.5));
    ASSERT_EQ(test::RunHealthPeer({"parse", local}, output), 0) << output;
    EXPECT_EQ(Lines(output, "family "), 10u) << output;
    EXPECT_EQ(Lines(output, "sample "), 11u) << output;
    // The two samples are matched as one text, so they must follow each other, avg before max,
    // within the same family.
    EXPECT_NE(output.find("sample nyra_frame_busy_milliseconds {stat=avg} 0.25\n"
                          "sample nyra_frame_busy_milliseconds {stat=max} 1.5\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("family nyra_frame_period_milliseconds gauge\nsample nyra_frame_period_milliseconds {} 16.75\n"),
              std::string::npos)
        << output;
    // The parser drops "_total" from the name of a counter family but keeps it on the sample,
    // hence the two spellings.
    EXPECT_NE(output.find("family nyra_frames counter\nsample nyra_frames_total {} 750.0\n"), std::string::npos) << output;

    const std::string server = test::WriteTemp(dir.Path(), "server.txt", HealthEndpoint::BuildMetrics(ServerSnapshot(), 100.5));
    ASSERT_EQ(test::RunHealthPeer({"parse", server}, output), 0) << output;
    EXPECT_EQ(Lines(output, "family "), 24u) << output;
    // 12.5 and 40.25 are exact in binary, so the float pings reach the text without stray digits.
    // Each peer adds one sample, told apart by its connection and player labels.
    EXPECT_NE(output.find("family nyra_net_peer_ping_milliseconds gauge\n"
                          "sample nyra_net_peer_ping_milliseconds {connection=1,player=1} 12.5\n"
                          "sample nyra_net_peer_ping_milliseconds {connection=2,player=2} 40.25\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("sample nyra_net_bytes_total {direction=received} 65432.0\n"), std::string::npos) << output;
}

TEST(HealthEndpoint, AppendMetricFamilyWritesHelpTypeThenSamples) {
    std::string text = "x\n";
    // The text is not empty beforehand, which shows that the function appends. The sample text is
    // taken over as given, including its own line feed.
    AppendMetricFamily(text, "a_total", "counter", "Help text.", "a_total 3\n");
    EXPECT_EQ(text, "x\n# HELP a_total Help text.\n# TYPE a_total counter\na_total 3\n");
}

} // namespace
} // namespace nyra::app
