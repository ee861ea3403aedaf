// Crash reports: when the process dies of a fatal signal, the crash handler writes a text
// report, a minidump and a metadata document ("crash_YYYYmmdd_HHMMSS.{log,dmp,json}", mode
// 0600) into the crash folder, then lets the signal end the process. The reports wait there
// until "crash.drain <http-url>" uploads them (online/CrashUploader.h). The next start-up says
// how many are waiting and what the last crash was.
//
//   CrashReporter::SetDumpDirectory(savedDir + "/Crashes");
//   CrashReporter::Install();
//
// The handler catches SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP and SIGSYS on an
// alternate signal stack (so a stack overflow is reported too), makes only system calls, and
// holds a second crashing thread until the first one has written its report. SIGPIPE is
// ignored. In builds with AddressSanitizer, SIGSEGV, SIGBUS and SIGFPE stay with the sanitizer.
#pragma once

#include <signal.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::core {

// One report as found in the crash folder; a path is empty when that file is absent.
struct CrashReport {
    std::string stem; // the file name without its extension, e.g. "crash_20240131_235959"
    std::string dumpPath;
    std::string jsonPath;
    std::string logPath;
};

class CrashReporter {
public:
    // Replaces the crash folder ("Saved/Crashes" under the working folder until then). Creates
    // and checks nothing. Main thread, before Install.
    static void SetDumpDirectory(std::string dir);
    static const std::string& GetDumpDirectory();

    // Installs the handler (once; later calls do nothing and return true): reads the
    // executable's symbols and sets aside the handler's memory, logs "Crash reporter installed
    // (signals)", warns of pending reports and of the last crash, and registers "crash.list"
    // and "crash.drain". Always true. Main thread.
    static bool Install();
    static bool IsInstalled();

    // Ends the read of the executable's symbols early if it still runs, so that a short run is
    // not held up at shutdown by it. A crash after a read ended this way names every frame by
    // module and offset. Any thread.
    static void StopSymbolLoad();

    // Gives the calling thread the signal stack the handler needs after a stack overflow
    // (core::PrepareSignalStack). Job workers have one already.
    static void PrepareThread();

    // The handler itself: writes the three files and re-raises the signal with its default
    // action. Installed by Install; never call it directly.
    static void OnCrashSignal(int signalNumber, siginfo_t* info, void* context);
};

// The text inside a JSON string: tab, line feed, carriage return, quote and backslash get
// their short escapes, other bytes below 0x20 "\u00XX"; every other byte, 0x80-0xFF included,
// is copied unchanged.
std::string EscapeJsonString(std::string_view text);

// The pending reports of the crash folder, sorted by stem: every ".dmp" file, and every
// "crash_*.json" without a ".dmp" of its stem, with their sibling ".json" and ".log". Only
// regular files count (links are not followed). No folder: none. A folder that cannot be read
// logs one warning and gives what was found.
std::vector<CrashReport> ScanCrashReports();
// Calls the visitor for each pending report in stem order; returns their number (an empty
// visitor returns 0 without scanning).
int ListCrashReports(const std::function<void(const CrashReport&)>& visitor);
// Hands each pending report to the uploader and deletes the files of every report it
// accepted; returns their number. A report the uploader refuses (false, or an exception)
// stays. An empty uploader returns 0 without scanning. Main thread.
unsigned DrainCrashReports(const std::function<bool(const CrashReport&)>& uploader);

} // namespace nyra::core
