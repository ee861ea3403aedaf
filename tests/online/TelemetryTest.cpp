// The telemetry recorder: the bounded queue, the switch, sampling, and the events file it
// appends to (checked line by line, and by jq as an outside reader).
#include "online/Telemetry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "OnlineTestSupport.h"
#include "support/TestSupport.h"

using nyra::online::Telemetry;
using nyra::test::FileText;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;
namespace detail = nyra::online::detail;

namespace {

// Splits on '\n' and drops it, so "a\nb\n" gives two lines and the final newline adds no empty
// third one. A '\r' would stay in its line.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each line is parsed on its own and parse throws on bad JSON, so a torn or half-written line
// fails the calling test here, before its own checks run.
std::vector<nlohmann::json> Events(const std::string& path) {
    std::vector<nlohmann::json> events;
    for (const std::string& line : Lines(FileText(path))) events.push_back(nlohmann::json::parse(line));
    return events;
}

// The output of a shell command, or nothing when it failed.
bool RunShell(const std::string& command, std::string& output) {
    // Cleared first, so that a command that cannot be started leaves no text from an earlier call.
    output.clear();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[4096];
    // Reads until end of file before pclose, which waits for the command and gives its exit
    // status. The buffer holds no terminator, so the append goes by the count n.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    return ::pclose(pipe) == 0;
}

// The shell's "command -v" exits with 0 only when it finds the program; its output is discarded,
// so only the status counts.
bool HaveJq() { return std::system("command -v jq >/dev/null 2>&1") == 0; }

} // namespace

TEST(Telemetry, KeepsTheLast1024Events) {
    TempDir dir;
    Telemetry telemetry;
    // One event more than the queue holds. The last Record still returns true: a full queue gives
    // up its oldest event instead of refusing the new one.
    for (int i = 0; i < 1025; ++i) ASSERT_TRUE(telemetry.Record("e" + std::to_string(i), "test", nlohmann::json::object()));
    EXPECT_EQ(telemetry.PendingCount(), 1024);
    const std::string path = dir / "Telemetry/events.ndjson";
    ASSERT_TRUE(telemetry.Flush(path));
    const std::vector<nlohmann::json> events = Events(path);
    ASSERT_EQ(events.size(), 1024u);
    // Of e0 to e1024 only e0 was pushed out, and the rest are written oldest first.
    EXPECT_EQ(events.front()["name"], "e1");
    EXPECT_EQ(events.back()["name"], "e1024");
    EXPECT_EQ(telemetry.PendingCount(), 0);
}

TEST(Telemetry, SwitchedOffRecordsNothingButKeepsWhatIsQueued) {
    TempDir dir;
    Telemetry telemetry;
    // A recorder constructed directly starts switched on, unlike the process-wide one that
    // Telemetry::Get() returns.
    ASSERT_TRUE(telemetry.Record("before", "test", {{"n", 1}}));
    telemetry.SetEnabled(false);
    EXPECT_FALSE(telemetry.IsEnabled());
    EXPECT_FALSE(telemetry.Record("after", "test", {{"n", 2}}));
    EXPECT_EQ(telemetry.PendingCount(), 1);
    // The switch governs Record only: a flush while it is off still writes what was queued before.
    ASSERT_TRUE(telemetry.Flush(dir / "events.ndjson"));
    const std::vector<nlohmann::json> events = Events(dir / "events.ndjson");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["name"], "before");
}

TEST(Telemetry, TheProcessWideRecorderStartsOff) {
    // Nothing may be queued before the user's consent was applied.
    EXPECT_FALSE(Telemetry::Get().IsEnabled());
    // This recorder is shared by the tests of the process, so a test that switches it on has to
    // switch it off again for this check to hold in any order.
    EXPECT_FALSE(Telemetry::Get().Record("early", "engine", nlohmann::json::object()));
}

TEST(Telemetry, EmptyFlushTouchesNothing) {
    TempDir dir;
    Telemetry telemetry;
    // Nothing to write counts as success, and the parent folder is not created for it.
    EXPECT_TRUE(telemetry.Flush(dir / "Telemetry/events.ndjson"));
    EXPECT_FALSE(PathExists(dir / "Telemetry"));
}

TEST(Telemetry, UnwritableFolderKeepsTheEventsAndSaysSo) {
    TempDir dir;
    // A regular file in the place of a parent folder makes the open fail even for a user whom
    // permission bits would not stop.
    nyra::test::WriteTextFile(dir / "blocker", "a file where a folder should be");
    Telemetry telemetry;
    for (int i = 0; i < 3; ++i) telemetry.Record("e", "test", nlohmann::json::object());
    LogCapture log;
    const std::string path = dir / "blocker/Telemetry/events.ndjson";
    EXPECT_FALSE(telemetry.Flush(path));
    // A failed flush takes nothing from the queue, so the same three events can go out with a
    // later one.
    EXPECT_EQ(telemetry.PendingCount(), 3);
    EXPECT_TRUE(log.Contains("[Core] Telemetry::Flush: cannot open '" + path + "' for append")) << path;
}

TEST(Telemetry, TwoFlushesWriteEachEventOnce) {
    TempDir dir;
    Telemetry telemetry;
    const std::string path = dir / "events.ndjson";
    telemetry.Record("a", "test", nlohmann::json::object());
    ASSERT_TRUE(telemetry.Flush(path));
    const std::string once = FileText(path);
    ASSERT_TRUE(telemetry.Flush(path));
    // The whole text is compared, so the second flush may neither repeat "a" nor add as much as a
    // blank line.
    EXPECT_EQ(FileText(path), once);
    telemetry.Record("b", "test", nlohmann::json::object());
    ASSERT_TRUE(telemetry.Flush(path));
    const std::vector<nlohmann::json> events = Events(path);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["name"], "a");
    EXPECT_EQ(events[1]["name"], "b");
}

TEST(Telemetry, AFailedWriteIsCutBackSoTheRetryDuplicatesNothing) {
    TempDir dir;
    Telemetry telemetry;
    const std::string path = dir / "events.ndjson";
    telemetry.Record("earlier", "test", nlohmann::json::object());
    ASSERT_TRUE(telemetry.Flush(path));
    // One good line is already in the file, so the cut after the failure must go back to this
    // length and not to an empty file.
    const std::string before = FileText(path);
    for (int i = 0; i < 5; ++i) telemetry.Record("batch" + std::to_string(i), "test", {{"i", i}});

    LogCapture log;
    // The limit holds for one write: the retry below succeeds without resetting it.
    detail::g_TelemetryShortWriteBytes = 40; // part of the first line, then a failure
    EXPECT_FALSE(telemetry.Flush(path));
    EXPECT_TRUE(log.Contains("[Core] Telemetry::Flush: short write on '" + path + "'"));
    EXPECT_EQ(FileText(path), before);
    EXPECT_EQ(telemetry.PendingCount(), 5);

    ASSERT_TRUE(telemetry.Flush(path));
    const std::vector<nlohmann::json> events = Events(path);
    // One earlier event plus the batch of five. A leftover fragment would make the parse throw,
    // and a repeated event would raise the count.
    ASSERT_EQ(events.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(events[i + 1]["name"], "batch" + std::to_string(i));
}

TEST(Telemetry, LinesAreCompactKeySortedJsonAnOutsideReaderAccepts) {
    TempDir dir;
    Telemetry telemetry;
    // The timestamp is in whole seconds, so the clock readings on both sides are cut to seconds
    // too before they are compared.
    const auto before = std::chrono::system_clock::now();
    // The keys are given out of order at both levels, so that sorting in the nested object shows
    // as well.
    telemetry.Record("level.loaded", "gameplay", {{"zeta", 1}, {"alpha", {{"y", true}, {"b", "x"}}}, {"mid", 2.5}});
    // Text that is not UTF-8 is written with replacement characters, not refused.
    telemetry.Record(std::string("bad\xff" "name"), "test", {{"text", std::string("\xc3\x28")}});
    const auto after = std::chrono::system_clock::now();
    const std::string path = dir / "events.ndjson";
    ASSERT_TRUE(telemetry.Flush(path));

    const std::string text = FileText(path);
    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u);
    // The last line is ended too, so that the next append starts on a line of its own.
    ASSERT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const nlohmann::json first = nlohmann::json::parse(lines[0]);
    const auto seconds = [](auto t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    EXPECT_GE(first["timestamp"].get<int64_t>(), seconds(before));
    EXPECT_LE(first["timestamp"].get<int64_t>(), seconds(after));
    // The timestamp is the one part that changes from run to run; it is taken from the parsed
    // line, and all other bytes must match exactly.
    EXPECT_EQ(lines[0], "{\"category\":\"gameplay\",\"name\":\"level.loaded\",\"properties\":{\"alpha\":{\"b\":\"x\",\"y\":true},"
                        "\"mid\":2.5,\"zeta\":1},\"timestamp\":" +
                            std::to_string(first["timestamp"].get<int64_t>()) + "}");
    // The lone byte ff comes out as ef bf bd, the UTF-8 form of the replacement character U+FFFD.
    EXPECT_NE(lines[1].find("\"name\":\"bad\xef\xbf\xbdname\""), std::string::npos) << lines[1];

    if (!HaveJq()) GTEST_SKIP() << "jq is missing (tools/setup.sh installs it)";
    std::string compact, sorted;
    // With -c jq prints compactly and keeps the key order it reads; -S also sorts the keys. Output
    // equal to the file in both cases means the lines were compact and sorted already.
    ASSERT_TRUE(RunShell("jq -c . '" + path + "'", compact));
    ASSERT_TRUE(RunShell("jq -cS . '" + path + "'", sorted));
    EXPECT_EQ(compact, text);
    EXPECT_EQ(sorted, text);
}

TEST(Telemetry, SamplingIsDeterministicPerCategory) {
    Telemetry telemetry;
    telemetry.SetSampleRate("half", 0.5f);
    telemetry.SetSampleRate("none", 0.0f);
    telemetry.SetSampleRate("all", 1.0f);
    // The generator's first values: 0.236 (kept), then its own sequence.
    const std::string expected = "110010100000";
    std::string kept;
    // Each '1' is an event that Record kept: 4 of 12 here at a rate of 0.5. A different seed, or
    // an extra draw anywhere, changes this string.
    for (size_t i = 0; i < expected.size(); ++i) {
        kept += telemetry.Record("e", "half", nlohmann::json::object()) ? '1' : '0';
        // Other categories neither sample nor disturb this one.
        EXPECT_FALSE(telemetry.Record("e", "none", nlohmann::json::object()));
        EXPECT_TRUE(telemetry.Record("e", "all", nlohmann::json::object()));
        EXPECT_TRUE(telemetry.Record("e", "unsampled", nlohmann::json::object()));
    }
    EXPECT_EQ(kept, expected);
}

TEST(Telemetry, StandardEventsCarryTheirProperties) {
    TempDir dir;
    Telemetry& telemetry = Telemetry::Get();
    telemetry.SetEnabled(true);
    EXPECT_TRUE(nyra::online::RecordBootEvent("1.2.0", "Linux x64"));
    EXPECT_TRUE(nyra::online::RecordHeartbeatEvent(61, 3600));
    EXPECT_TRUE(nyra::online::RecordSaveCommitEvent("named", "slot3"));
    const std::string path = dir / "events.ndjson";
    ASSERT_TRUE(telemetry.Flush(path));
    // Switched off ahead of the fatal size check, so that a failure there does not leave the
    // shared recorder on for other tests.
    telemetry.SetEnabled(false);
    const std::vector<nlohmann::json> events = Events(path);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["name"], "engine.boot");
    EXPECT_EQ(events[0]["category"], "engine");
    EXPECT_EQ(events[0]["properties"], (nlohmann::json{{"platform", "Linux x64"}, {"version", "1.2.0"}}));
    EXPECT_EQ(events[1]["name"], "engine.heartbeat");
    // The call passes the seconds first and the frames second. Comparing JSON objects does not
    // depend on the order of their keys.
    EXPECT_EQ(events[1]["properties"], (nlohmann::json{{"frameCount", 3600}, {"sessionSeconds", 61}}));
    EXPECT_EQ(events[2]["name"], "save.commit");
    EXPECT_EQ(events[2]["properties"], (nlohmann::json{{"kind", "named"}, {"name", "slot3"}}));
}
