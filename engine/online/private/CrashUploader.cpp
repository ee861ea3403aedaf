/*
 * Sends stored crash reports to an HTTP collector and offers that through two console commands.
 * The drain command passes UploadReport to DrainCrashReports as a callback, and the returned bool
 * says whether the collector accepted the report. UploadReport checks the address, reads the
 * report's files into memory, builds one set of multipart items and posts it up to four times with
 * growing waits. The sleep function, attempt time and reply limit are globals read at the time of
 * use, so they can be replaced without touching the upload code.
 */
#include "online/CrashUploader.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/Console.h"
#include "core/Files.h"
#include "core/Log.h"
#include "online/HttpUrl.h"
#include "online/private/http/BoundedHttpClient.h"

namespace nyra::core {

namespace detail {
// Replaces the real sleep between attempts when set; null means the thread truly sleeps.
void (*g_CrashUploadSleep)(int milliseconds) = nullptr;
// Connection 5 s, then 15 s to send and read: one deadline of 20 s for each attempt. A
// collector answers with a status and a short text; 1 MiB is plenty.
uint32_t g_CrashUploadAttemptMs = 20000;
uint64_t g_CrashUploadMaxReplyBytes = 1u << 20;
}

namespace {

constexpr int kAttempts = 4;
// 64 MiB for each file, not for the report. The files are held in memory together, and the
// multipart items hold copies of them.
constexpr uint64_t kMaxUploadFileBytes = 64u << 20;

void Wait(int milliseconds) {
    if (detail::g_CrashUploadSleep) {
        detail::g_CrashUploadSleep(milliseconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

// An empty path, a failed read and an empty file all give an empty string, so callers can test
// only for "nothing to send".
std::string ReadFileBytes(const std::string& path) {
    if (path.empty()) return {};
    std::optional<std::string> bytes = ReadWholeFile(path, kMaxUploadFileBytes);
    return bytes ? std::move(*bytes) : std::string();
}

// True means a 2xx answer and nothing else. A transport failure, or a status outside 2xx and 4xx,
// uses up an attempt; the other failures return at once.
bool CrashUploader::UploadReport(const std::string& endpoint, const CrashReport& report) {
    const std::string shown = online::RedactUrlForLog(endpoint);
    const online::ParsedUrl url = online::ParseHttpUrl(endpoint);
    if (!url.valid) {
        LogCore.Error("CrashUploader: invalid endpoint URL: '{}'", shown);
        return false;
    }
    // The parser accepts https as valid, so it has to be refused separately here.
    if (url.scheme == "https") {
        LogCore.Error("CrashUploader: https endpoints unsupported (cpp-httplib built without SSL)");
        return false;
    }
    const std::string dump = ReadFileBytes(report.dumpPath);
    const std::string metadata = ReadFileBytes(report.jsonPath);
    const std::string log = ReadFileBytes(report.logPath);
    // A log alone does not count as a report: without a dump or metadata nothing is sent.
    if (dump.empty() && metadata.empty()) {
        LogCore.Error("CrashUploader: nothing to upload for {} (no dump, no metadata)", report.stem);
        return false;
    }

    httplib::MultipartFormDataItems items;
    // The log is sent only in place of a missing dump; when both exist, the dump goes alone.
    if (!dump.empty()) {
        items.push_back({"dump", dump, report.stem + ".dmp", "application/octet-stream"});
    } else if (!log.empty()) {
        items.push_back({"log", log, report.stem + ".log", "text/plain"});
    }
    if (!metadata.empty()) items.push_back({"metadata", metadata, report.stem + ".json", "application/json"});

    const online::HttpLimits limits{5000, detail::g_CrashUploadAttemptMs, detail::g_CrashUploadMaxReplyBytes};
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0) {
            // Doubles from one second: attempts 1, 2 and 3 wait 1000, 2000 and 4000 ms. The inner
            // min keeps the shift small and the outer one caps the wait at 30 s, which matters
            // only if kAttempts grows.
            const int wait = std::min(1000 * (1 << std::min(attempt - 1, 5)), 30000);
            LogCore.Warn("CrashUploader: attempt {}/{} failed, retry in {}ms", attempt, kAttempts, wait);
            Wait(wait);
        }
        // A client per attempt, so each has its own deadline; cpp-httplib draws a fresh
        // boundary for every request.
        online::BoundedHttpClient client(url.host, url.port, limits);
        const httplib::Result result = client.Post(url.path, items);
        if (!result) {
            const std::string error = "error " + std::to_string(static_cast<int>(result.error()));
            LogCore.Warn("CrashUploader: POST to {} failed ({})", shown, client.DescribeFailure(error));
            // A collector that answers with more than a collector would says nothing useful.
            if (client.GetFailure() == online::BoundedHttpClient::Failure::ReplyTooLarge) return false;
            continue;
        }
        const int status = result->status;
        if (status >= 200 && status <= 299) {
            LogCore.Info("CrashUploader: posted {} ({} bytes dump + {} bytes metadata) -> {}", report.stem, dump.size(),
                         metadata.size(), status);
            return true;
        }
        LogCore.Warn("CrashUploader: POST to {} returned HTTP {}", shown, status);
        // A 4xx blames the request itself, and the next attempt would send the same items, so
        // retrying is pointless. Other statuses, such as 503, go round the loop again.
        if (status >= 400 && status <= 499) return false;
    }
    return false;
}

// Builds one line per report, then the total: a report "a" with both extra files gives "a [+json]
// [+log]", followed by "(1 total)".
std::string CrashUploader::ListCommand(const std::vector<std::string>&) {
    std::string reply;
    const int count = ListCrashReports([&](const CrashReport& report) {
        reply += report.stem;
        if (!report.jsonPath.empty()) reply += " [+json]";
        if (!report.logPath.empty()) reply += " [+log]";
        reply += '\n';
    });
    if (count == 0) return "crash.list: no pending reports";
    return reply + "(" + std::to_string(count) + " total)";
}

std::string CrashUploader::DrainCommand(const std::vector<std::string>& args) {
    // Tested before the arguments are looked at, so no path from content reaches the upload.
    if (ConsoleSystem::Get().CurrentOrigin() == FileOrigin::Content) {
        // NOTE: a project's start-up commands or scripts must not send the user's crash dumps
        // (which may hold personal data) to an address of their choosing.
        LogCore.Warn("crash.drain refused: a project's start-up commands and scripts cannot upload crash reports");
        return "crash.drain: refused (only a line you type can upload crash reports)";
    }
    if (args.empty()) return "usage: crash.drain <http-url>";
    const std::string& endpoint = args[0];
    // The endpoint is not checked here. UploadReport checks it for each report, so a bad URL logs
    // one error per report.
    const unsigned posted =
        DrainCrashReports([&endpoint](const CrashReport& report) { return UploadReport(endpoint, report); });
    char reply[160];
    // snprintf cuts the reply to 159 characters, so a long URL is shortened rather than
    // overrunning the buffer.
    std::snprintf(reply, sizeof reply, "crash.drain: posted %u report(s) to %s", posted,
                  online::RedactUrlForLog(endpoint).c_str());
    return reply;
}

void CrashUploader::RegisterConsoleCommands() {
    ConsoleSystem& console = ConsoleSystem::Get();
    console.RegisterCommand("crash.list", "List pending crash reports in the dump directory.", &CrashUploader::ListCommand);
    console.RegisterCommand("crash.drain",
                            "Upload every pending crash report to <endpoint> via HTTP POST (multipart). Successful "
                            "uploads delete the report. Usage: crash.drain http://host[:port]/path",
                            &CrashUploader::DrainCommand);
}

} // namespace nyra::core
