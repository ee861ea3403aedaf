// Uploading crash reports to a collector fake on 127.0.0.1: retries with their waits (an
// injected sleep, no real waiting), the final 4xx, transport errors, the multipart body as an
// outside reader (python3-multipart) sees it, the pending-report scan and the two commands.
#include "online/CrashUploader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CollectorFake.h"
#include "OnlineTestSupport.h"
#include "core/Console.h"
#include "core/Sha256.h"
#include "online/CrashReporter.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using nyra::core::CrashReport;
using nyra::core::CrashReporter;
using nyra::core::CrashUploader;
using nyra::test::CollectorFake;
using nyra::test::FileText;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;

namespace {

std::vector<int> g_Waits;
void RecordWait(int milliseconds) { g_Waits.push_back(milliseconds); }

// Waits are recorded instead of slept; the crash folder is this test's own.
class CrashUpload : public ::testing::Test {
protected:
    void SetUp() override {
        g_Waits.clear();
        nyra::core::detail::g_CrashUploadSleep = &RecordWait;
        CrashReporter::SetDumpDirectory(dir / "Crashes");
        CrashUploader::RegisterConsoleCommands();
    }
    void TearDown() override {
        nyra::core::detail::g_CrashUploadSleep = nullptr;
        CrashReporter::SetDumpDirectory("Saved/Crashes");
    }
    // Writes the named files of a report ("dmp", "json", "log") and returns it as a scan would.
    CrashReport MakeReport(const std::string& stem, std::vector<std::string> kinds) {
        CrashReport report{stem, {}, {}, {}};
        for (const std::string& kind : kinds) {
            const std::string path = dir / ("Crashes/" + stem + "." + kind);
            nyra::test::WriteTextFile(path, kind + " bytes of " + stem + std::string("\0\x01\xff", 3));
            (kind == "dmp" ? report.dumpPath : kind == "json" ? report.jsonPath : report.logPath) = path;
        }
        return report;
    }
    std::string Run(const std::string& line, nyra::core::FileOrigin origin = nyra::core::FileOrigin::User) {
        return nyra::core::ConsoleSystem::Get().Execute(line, origin);
    }
    TempDir dir;
};

std::string Sha256Hex(const std::string& bytes) {
    return nyra::core::DigestToHex(nyra::core::HashSha256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

bool HavePythonMultipart() { return std::system("/usr/bin/python3 -c 'import multipart' 2>/dev/null") == 0; }

// The parts of a request body as python-multipart reads them.
std::vector<nlohmann::json> ReadParts(const CollectorFake::Request& request, const TempDir& dir) {
    const std::string body = dir / "body.bin";
    nyra::test::WriteTextFile(body, request.body);
    const std::string command = "/usr/bin/python3 '" NYRA_TEST_SOURCE_DIR "/peer/read_multipart.py' '" + request.contentType +
                                "' '" + body + "'";
    std::vector<nlohmann::json> parts;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return parts;
    std::string out;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) parts.push_back(nlohmann::json::parse(line));
    return parts;
}

} // namespace

TEST_F(CrashUpload, RetriesServerErrorsWithDoublingWaits) {
    CollectorFake collector({500, 500, 500, 201});
    const CrashReport report = MakeReport("crash_20240101_000000", {"dmp", "json", "log"});
    LogCapture log;
    EXPECT_TRUE(CrashUploader::UploadReport(collector.Url("/crash"), report));
    EXPECT_EQ(collector.Requests().size(), 4u);
    EXPECT_EQ(g_Waits, (std::vector<int>{1000, 2000, 4000}));
    EXPECT_EQ(log.Count("returned HTTP 500"), 3u);
    EXPECT_TRUE(log.Contains("[Core] CrashUploader: attempt 1/4 failed, retry in 1000ms"));
    EXPECT_TRUE(log.Contains("[Core] CrashUploader: attempt 3/4 failed, retry in 4000ms"));
    const std::string dumpSize = std::to_string(FileText(report.dumpPath).size());
    const std::string jsonSize = std::to_string(FileText(report.jsonPath).size());
    EXPECT_TRUE(log.Contains("[Core] CrashUploader: posted crash_20240101_000000 (" + dumpSize + " bytes dump + " + jsonSize +
                             " bytes metadata) -> 201"));
    for (const auto& request : collector.Requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/crash");
        EXPECT_EQ(request.contentType.rfind("multipart/form-data; boundary=", 0), 0u) << request.contentType;
    }
}

TEST_F(CrashUpload, AClientErrorStopsAtOnce) {
    CollectorFake collector({413});
    const CrashReport report = MakeReport("crash_20240101_000000", {"dmp", "json"});
    LogCapture log;
    EXPECT_FALSE(CrashUploader::UploadReport(collector.Url("/crash"), report));
    EXPECT_EQ(collector.Requests().size(), 1u);
    EXPECT_TRUE(g_Waits.empty());
    EXPECT_EQ(log.Count("[Core] CrashUploader: POST to " + collector.Url("/crash") + " returned HTTP 413"), 1u);
}

TEST_F(CrashUpload, ATransportErrorIsRetriedThenGivenUp) {
    const std::string url = "http://127.0.0.1:" + std::to_string(CollectorFake::UnusedPort()) + "/crash";
    const CrashReport report = MakeReport("crash_20240101_000000", {"json"});
    LogCapture log;
    EXPECT_FALSE(CrashUploader::UploadReport(url, report));
    EXPECT_EQ(g_Waits, (std::vector<int>{1000, 2000, 4000}));
    EXPECT_EQ(log.Count("[Core] CrashUploader: POST to " + url + " failed (error "), 4u);
}

TEST_F(CrashUpload, ASlowDripCollectorCostsEachAttemptOnlyItsDeadline) {
    // One byte every 100 ms keeps every read short of the 15 s read time-out: only the
    // attempt's deadline (500 ms here) ends it, and the waits between attempts stay as they were.
    CollectorFake::Reply drip{201, std::string(80, ' ')};
    drip.dripMs = 100;
    CollectorFake collector(CollectorFake::Script{{drip}});
    const uint32_t saved = nyra::core::detail::g_CrashUploadAttemptMs;
    nyra::core::detail::g_CrashUploadAttemptMs = 500;
    const CrashReport report = MakeReport("crash_20240101_000000", {"json"});
    LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(CrashUploader::UploadReport(collector.Url("/crash"), report));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    nyra::core::detail::g_CrashUploadAttemptMs = saved;
    EXPECT_LT(seconds, 6.0) << "four attempts of 500 ms";
    EXPECT_EQ(g_Waits, (std::vector<int>{1000, 2000, 4000}));
    EXPECT_EQ(log.Count("[Core] CrashUploader: POST to " + collector.Url("/crash") + " failed (timed out after 500 ms)"), 4u);
    EXPECT_EQ(collector.Requests().size(), 4u);
}

TEST_F(CrashUpload, AHugeCollectorReplyIsRefusedAsItArrivesAndNotRetried) {
    CollectorFake::Reply flood;
    flood.floodHead = "HTTP/1.1 200 OK\r\nContent-Length: 268435456\r\n\r\n";
    flood.floodFill = std::string(1024, 'x');
    flood.floodBytes = 256u << 20;
    CollectorFake collector(CollectorFake::Script{{flood}});
    const CrashReport report = MakeReport("crash_20240101_000000", {"json"});
    LogCapture log;
    const uint64_t peakBefore = nyra::test::PeakResidentBytes();
    EXPECT_FALSE(CrashUploader::UploadReport(collector.Url("/crash"), report));
    EXPECT_EQ(log.Count("[Core] CrashUploader: POST to " + collector.Url("/crash") +
                        " failed (reply larger than 1048576 bytes refused)"),
              1u);
    EXPECT_TRUE(g_Waits.empty());
    EXPECT_LT(collector.BytesSent(), 64u << 20);
    EXPECT_LT(nyra::test::PeakResidentBytes(), peakBefore + (64u << 20));
    EXPECT_TRUE(PathExists(report.jsonPath)) << "the report stays for the next drain";
}

TEST_F(CrashUpload, BodyPartsAsAnOutsideReaderSeesThem) {
    if (!HavePythonMultipart()) GTEST_SKIP() << "/usr/bin/python3 with python3-multipart is missing";
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> parts; // form names in order
    };
    const Case cases[] = {
        {"dump, metadata and log", {"dmp", "json", "log"}, {"dump", "metadata"}},
        {"no dump", {"json", "log"}, {"log", "metadata"}},
        {"dump only", {"dmp"}, {"dump"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CollectorFake collector({200});
        const CrashReport report = MakeReport("crash_20240202_101010", c.files);
        ASSERT_TRUE(CrashUploader::UploadReport(collector.Url("/v1/crash?build=7"), report));
        ASSERT_EQ(collector.Requests().size(), 1u);
        EXPECT_EQ(collector.Requests()[0].target, "/v1/crash?build=7");
        const std::vector<nlohmann::json> parts = ReadParts(collector.Requests()[0], dir);
        ASSERT_EQ(parts.size(), c.parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            const std::string& name = c.parts[i];
            const std::string extension = name == "dump" ? "dmp" : name == "log" ? "log" : "json";
            const std::string path = name == "dump" ? report.dumpPath : name == "log" ? report.logPath : report.jsonPath;
            const char* type = name == "dump" ? "application/octet-stream" : name == "log" ? "text/plain" : "application/json";
            EXPECT_EQ(parts[i]["name"], name);
            EXPECT_EQ(parts[i]["filename"], report.stem + "." + extension);
            EXPECT_EQ(parts[i]["contentType"], type);
            EXPECT_EQ(parts[i]["sha256"], Sha256Hex(FileText(path)));
        }
        fs::remove_all(dir / "Crashes");
    }
}

TEST_F(CrashUpload, RefusedBeforeAnyFileIsRead) {
    CollectorFake collector;
    const CrashReport logOnly = MakeReport("crash_20240101_000000", {"log"});
    LogCapture log;
    EXPECT_FALSE(CrashUploader::UploadReport(collector.Url("/crash"), logOnly));
    EXPECT_TRUE(log.Contains("[Core] CrashUploader: nothing to upload for crash_20240101_000000 (no dump, no metadata)"));

    const CrashReport full = MakeReport("crash_20240101_000001", {"dmp", "json"});
    EXPECT_FALSE(CrashUploader::UploadReport("https://127.0.0.1/crash", full));
    EXPECT_TRUE(log.Contains("[Core] CrashUploader: https endpoints unsupported (cpp-httplib built without SSL)"));
    for (const char* bad : {"http://127.0.0.1:0/crash", "http://127.0.0.1:70000/", "http://127.0.0.1:port/"}) {
        EXPECT_FALSE(CrashUploader::UploadReport(bad, full));
        EXPECT_TRUE(log.Contains(std::string("[Core] CrashUploader: invalid endpoint URL: '") + bad + "'")) << bad;
    }
    // A secret in the URL never reaches the log.
    EXPECT_FALSE(CrashUploader::UploadReport("http://user:hunter2@127.0.0.1:1/crash?token=s3cret", full));
    EXPECT_TRUE(log.Contains("[Core] CrashUploader: invalid endpoint URL: 'http://127.0.0.1:1/crash'"));
    EXPECT_FALSE(log.Contains("hunter2"));
    EXPECT_FALSE(log.Contains("s3cret"));
    EXPECT_TRUE(collector.Requests().empty());
    EXPECT_TRUE(PathExists(full.dumpPath));
}

TEST_F(CrashUpload, ScanFindsReportsInStemOrder) {
    MakeReport("crash_A", {"dmp", "json", "log"});
    MakeReport("crash_B", {"json"});
    MakeReport("crash_C", {"log"});
    MakeReport("other", {"dmp"});
    nyra::test::WriteTextFile(dir / "Crashes/notes.json", "{}");
    fs::create_directories(dir / "Crashes/crash_D.dmp");
    fs::create_symlink(dir / "Crashes/crash_A.dmp", dir / "Crashes/crash_E.dmp");
    const std::vector<CrashReport> reports = nyra::core::ScanCrashReports();
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].stem, "crash_A");
    EXPECT_EQ(reports[0].dumpPath, dir / "Crashes/crash_A.dmp");
    EXPECT_EQ(reports[0].jsonPath, dir / "Crashes/crash_A.json");
    EXPECT_EQ(reports[0].logPath, dir / "Crashes/crash_A.log");
    EXPECT_EQ(reports[1].stem, "crash_B");
    EXPECT_EQ(reports[1].dumpPath, "");
    EXPECT_EQ(reports[1].jsonPath, dir / "Crashes/crash_B.json");
    EXPECT_EQ(reports[1].logPath, "");
    EXPECT_EQ(reports[2].stem, "other");
    EXPECT_EQ(reports[2].jsonPath, "");
    EXPECT_EQ(Run("crash.list"), "crash_A [+json] [+log]\ncrash_B [+json]\nother\n(3 total)");
}

TEST_F(CrashUpload, NoFolderMeansNoReports) {
    EXPECT_TRUE(nyra::core::ScanCrashReports().empty());
    EXPECT_EQ(Run("crash.list"), "crash.list: no pending reports");
    EXPECT_EQ(Run("crash.drain http://127.0.0.1:1/crash"), "crash.drain: posted 0 report(s) to http://127.0.0.1:1/crash");
    EXPECT_EQ(nyra::core::ListCrashReports({}), 0);
    EXPECT_EQ(nyra::core::DrainCrashReports({}), 0u);
}

TEST_F(CrashUpload, DrainDeletesWhatWasAcceptedOnly) {
    const CrashReport a = MakeReport("crash_A", {"dmp", "json", "log"});
    const CrashReport b = MakeReport("crash_B", {"json", "log"});
    CollectorFake collector({201, 413});
    LogCapture log;
    EXPECT_EQ(Run("crash.drain " + collector.Url("/crash")), "crash.drain: posted 1 report(s) to " + collector.Url("/crash"));
    EXPECT_TRUE(log.Contains("[Core] Drained 1 crash report(s)"));
    for (const std::string* path : {&a.dumpPath, &a.jsonPath, &a.logPath}) EXPECT_FALSE(PathExists(*path)) << *path;
    EXPECT_TRUE(PathExists(b.jsonPath));
    EXPECT_TRUE(PathExists(b.logPath));

    CollectorFake accepting({201});
    EXPECT_EQ(Run("crash.drain " + accepting.Url("/crash")), "crash.drain: posted 1 report(s) to " + accepting.Url("/crash"));
    EXPECT_FALSE(PathExists(b.jsonPath));
    EXPECT_EQ(Run("crash.drain " + accepting.Url("/crash")), "crash.drain: posted 0 report(s) to " + accepting.Url("/crash"));

    // An uploader that throws leaves its report.
    const CrashReport c = MakeReport("crash_C", {"json"});
    EXPECT_EQ(nyra::core::DrainCrashReports([](const CrashReport&) -> bool { throw std::runtime_error("boom"); }), 0u);
    EXPECT_TRUE(PathExists(c.jsonPath));
}

TEST_F(CrashUpload, DrainCommandWordsAndOrigins) {
    const CrashReport a = MakeReport("crash_A", {"json"});
    CollectorFake collector;
    EXPECT_EQ(Run("crash.drain"), "usage: crash.drain <http-url>");
    // A project's start-up commands or scripts cannot send the user's reports anywhere.
    EXPECT_EQ(Run("crash.drain " + collector.Url("/crash"), nyra::core::FileOrigin::Content),
              "refused: 'crash.drain' may not run from content (only the user's own lines may)");
    EXPECT_TRUE(collector.Requests().empty());
    EXPECT_TRUE(PathExists(a.jsonPath));
    // The reply shows the address without its secrets, cut to 159 characters.
    EXPECT_EQ(Run("crash.drain " + collector.Url("/crash?key=abc")), "crash.drain: posted 1 report(s) to " + collector.Url("/crash"));
    const std::string longUrl = "http://127.0.0.1:1/" + std::string(300, 'p');
    const std::string reply = Run("crash.drain " + longUrl);
    EXPECT_EQ(reply.size(), 159u);
    EXPECT_EQ(reply.rfind("crash.drain: posted 0 report(s) to http://127.0.0.1:1/ppp", 0), 0u);
}
