// Uploads one crash report to a crash collector: an HTTP POST (plain http only) with a
// multipart/form-data body of the minidump (or the text report when there is none, as "log")
// and the metadata document. Transient failures are retried up to four attempts in all, with
// waits of 1, 2 and 4 s; a 4xx answer stops at once. Each attempt ends 20 s after it began,
// whatever the collector does, and a reply over 1 MiB is refused as it arrives. Also the "crash.list" and "crash.drain"
// console commands. Main thread; an upload blocks its caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "online/CrashReporter.h"

namespace nyra::core {

class CrashUploader {
public:
    // True when the collector answered 2xx (the caller then deletes the report). Logs every
    // failure; URLs appear in logs without user-info and query.
    static bool UploadReport(const std::string& endpoint, const CrashReport& report);

    // Registers "crash.list" and then "crash.drain" with the console.
    static void RegisterConsoleCommands();

    // The replies of the two commands for these words (the command name excluded).
    // "crash.drain" refuses lines of content origin (a project's start-up commands, scripts):
    // it sends files that may hold personal data to any address.
    static std::string ListCommand(const std::vector<std::string>& args);
    static std::string DrainCommand(const std::vector<std::string>& args);
};

// The whole file, or "" when the path is empty, the file cannot be read, is empty, or is not
// a regular file of at most 64 MiB.
std::string ReadFileBytes(const std::string& path);

namespace detail {
// Test seam: how the uploader waits between attempts (milliseconds). Null: a real sleep.
extern void (*g_CrashUploadSleep)(int milliseconds);
// Test seams: the deadline of one attempt (connect, send, reply; 20 s) and the largest reply
// taken from a collector (1 MiB; a larger one is refused as it arrives and not retried).
extern uint32_t g_CrashUploadAttemptMs;
extern uint64_t g_CrashUploadMaxReplyBytes;
}

} // namespace nyra::core
