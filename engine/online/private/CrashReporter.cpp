#include "online/CrashReporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

#include "core/Files.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "online/CrashUploader.h"
#include "online/private/crash/CrashHandler.h"
#include "online/private/crash/CrashInfo.h"
#include "online/private/crash/CrashSymbols.h"
#include "online/private/crash/Minidump.h"
#include "online/private/crash/SafeText.h"

#if defined(__SANITIZE_ADDRESS__)
#define NYRA_CRASH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NYRA_CRASH_ASAN 1
#endif
#endif

namespace nyra::core {
namespace fs = std::filesystem;

namespace crash {
namespace {

// ---- What the handler reads: prepared at install, plain data -------------------------------

constexpr size_t kMaxDirectory = 3900;
constexpr size_t kMaxFrames = 16;
// The stack copied into a dump: from just below the stack pointer (its red zone) up to 1 MiB
// above it; 64 KiB for a thread whose bounds are unknown.
constexpr uint64_t kRedZone = 128;
constexpr uint64_t kStackCopyBytes = 1u << 20;
constexpr uint64_t kUnknownStackCopyBytes = 64u << 10;
// A fault this close to the stack pointer is the stack running out.
constexpr uint64_t kStackFaultReach = 64u << 10;

char g_Directory[kMaxDirectory + 1] = "Saved/Crashes";
bool g_Prepared = false;
long long g_UtcOffset = 0;
int g_MeminfoFd = -1;
// The executable's symbols, loaded by a worker while start-up goes on; settled once the load
// ended (with or without a table). The loader's thread id lets a crash inside it skip the wait.
std::atomic<const CrashSymbolTable*> g_Symbols{nullptr};
std::atomic<bool> g_SymbolsSettled{false};
std::atomic<uint32_t> g_SymbolLoader{0};
std::atomic<bool> g_StopSymbolLoad{false};
bool g_DumpMemory = false;
MinidumpFacts g_Facts;
CrashInfo g_Info;
// The text report: six lines and up to 16 frames of at most 256-character names.
char g_Text[8192];
char g_BasePath[kMaxDirectory + 64];
char g_Path[kMaxDirectory + 80];
// The thread writing a report; a second crashing thread waits for the process to end.
std::atomic<uint32_t> g_Owner{0};

uint32_t CurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Creates (or truncates) one report file, readable by its owner only.
int OpenReportFile(const char* extension) {
    SafeText path(g_Path, sizeof g_Path);
    path.Append(g_BasePath);
    path.Append(extension);
    path.CString();
    const int fd = ::open(g_Path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    // An older file of the same name keeps its mode through O_TRUNC.
    if (fd >= 0) ::fchmod(fd, 0600);
    return fd;
}

// "MemTotal:" and "MemAvailable:" of /proc/meminfo, in bytes.
void QueryMemory(uint64_t& total, uint64_t& available) {
    total = available = 0;
    if (g_MeminfoFd < 0) return;
    char buffer[2048];
    const ssize_t n = ::pread(g_MeminfoFd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return;
    const char* end = buffer + n;
    auto field = [&](const char* key, uint64_t& out) {
        const size_t keyLength = SafeLength(key);
        for (const char* line = buffer; line < end;) {
            if (static_cast<size_t>(end - line) > keyLength && std::memcmp(line, key, keyLength) == 0) {
                const char* p = line + keyLength;
                while (p < end && *p == ' ') ++p;
                uint64_t kb = 0;
                while (p < end && *p >= '0' && *p <= '9') kb = kb * 10 + static_cast<uint64_t>(*p++ - '0');
                out = kb * 1024;
                return;
            }
            while (line < end && *line != '\n') ++line;
            ++line;
        }
    };
    field("MemTotal:", total);
    field("MemAvailable:", available);
}

bool ReadWord(uint64_t address, uint64_t& value) {
    iovec local{&value, sizeof value};
    iovec remote{reinterpret_cast<void*>(address), sizeof value};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof value);
}

// The range a frame pointer of this thread may point into.
void StackWindow(uint64_t sp, uint64_t& low, uint64_t& high, bool& known) {
    uintptr_t lo = 0, hi = 0;
    known = GetThreadStackBounds(lo, hi) && sp >= lo && sp < hi;
    if (known) {
        low = lo;
        high = hi;
    } else {
        low = sp;
        high = sp + kUnknownStackCopyBytes;
    }
}

// Uninstalls the handler for this signal and sends it again: once the handler returns, the
// signal's default action ends the process.
void Reraise(int signalNumber) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    syscall(SYS_tgkill, getpid(), CurrentThreadId(), signalNumber);
}

} // namespace

void PrepareCrashHandler() {
    if (g_Prepared) return;
    g_Prepared = true;
    // The local time of the file name comes from this offset: the handler cannot read the
    // time zone files.
    const time_t now = ::time(nullptr);
    tm local{};
    if (localtime_r(&now, &local)) g_UtcOffset = local.tm_gmtoff;
    g_MeminfoFd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    // Reading and demangling the executable's symbols takes tens of milliseconds: a worker does
    // it while start-up goes on (this thread does, when no pool runs).
    JobSystem::Get().Submit([] {
        g_SymbolLoader.store(CurrentThreadId(), std::memory_order_relaxed);
        g_Symbols.store(CrashSymbolTable::LoadExecutable(&g_StopSymbolLoad).release(), std::memory_order_release);
        g_SymbolsSettled.store(true, std::memory_order_release);
    });
    g_DumpMemory = ReserveMinidumpMemory();
    PrepareMinidump(g_Facts);
    g_Facts.executableAnchor = reinterpret_cast<uintptr_t>(&PrepareCrashHandler);
}

size_t CaptureCrashFrames(const ucontext_t* context, uint64_t* frames, size_t capacity) {
    if (!context || capacity == 0) return 0;
    const greg_t* g = context->uc_mcontext.gregs;
    size_t count = 0;
    frames[count++] = static_cast<uint64_t>(g[REG_RIP]);
    uint64_t low = 0, high = 0;
    bool known = false;
    StackWindow(static_cast<uint64_t>(g[REG_RSP]), low, high, known);
    uint64_t fp = static_cast<uint64_t>(g[REG_RBP]);
    while (count < capacity) {
        // Each frame record lies higher on the stack than the one before it.
        if (fp < low || fp + 16 > high || (fp & 7) != 0) break;
        uint64_t next = 0, ret = 0;
        if (!ReadWord(fp, next) || !ReadWord(fp + 8, ret) || ret == 0) break;
        frames[count++] = ret;
        if (next <= fp) break;
        fp = next;
    }
    return count;
}

int WriteCrashFiles(int signalNumber, const siginfo_t* info, const ucontext_t* context) {
    const greg_t* g = context ? context->uc_mcontext.gregs : nullptr;
    const uint64_t sp = g ? static_cast<uint64_t>(g[REG_RSP]) : 0;
    uint64_t pc = g ? static_cast<uint64_t>(g[REG_RIP]) : 0;
    const int code = info ? info->si_code : 0;
    const uint64_t faultAddress = info ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
    // A breakpoint leaves the instruction pointer after the int3 instruction.
    if (signalNumber == SIGTRAP && (code == SI_KERNEL || code == TRAP_BRKPT) && pc > 0) --pc;
    bool atStack = false;
    if ((signalNumber == SIGSEGV || signalNumber == SIGBUS) && sp != 0 && code > 0) {
        atStack = faultAddress + kStackFaultReach >= sp && faultAddress <= sp + kStackFaultReach;
        uintptr_t lo = 0, hi = 0;
        if (!atStack && GetThreadStackBounds(lo, hi) && lo > 0) {
            atStack = faultAddress < lo + 4096 && faultAddress + kStackCopyBytes >= lo;
        }
    }

    // 1-4: the record.
    g_Info = CrashInfo{};
    g_Info.threadID = CurrentThreadId();
    g_Info.exceptionAddress = pc;
    SetCrashException(g_Info, CrashCodeForSignal(signalNumber, code, atStack));
    QueryMemory(g_Info.totalRAM, g_Info.availableRAM);

    // 5-6: the folder (one level) and the base path from the local time.
    if (g_Directory[0] == '\0') return 0;
    ::mkdir(g_Directory, 0700);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char stem[32];
    FormatCrashStem(now.tv_sec, g_UtcOffset, stem, sizeof stem);
    SafeText base(g_BasePath, sizeof g_BasePath);
    base.Append(g_Directory);
    base.Char('/');
    base.Append(stem);
    base.CString();

    // 9 first, since the text report lists the frames: the crashing stack, each frame by its
    // function, or by its module and the offset inside it, and the fingerprint of them.
    uint64_t frames[kMaxFrames];
    const size_t count = CaptureCrashFrames(context, frames, kMaxFrames);
    if (count > 0 && signalNumber == SIGTRAP) frames[0] = pc;
    const CrashModule* modules = nullptr;
    const size_t moduleCount = count > 0 ? ScanCrashModules(g_Facts.executableAnchor, &modules) : 0;
    // A crash while the symbols still load waits for them (2 s at most) so its fingerprint
    // stays the same as for a later crash at the same place; only atomics and sleeps here.
    if (g_SymbolLoader.load(std::memory_order_relaxed) != CurrentThreadId()) {
        for (int i = 0; i < 200 && !g_SymbolsSettled.load(std::memory_order_acquire); ++i) {
            timespec pause{0, 10'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    const CrashSymbolTable* symbols = g_Symbols.load(std::memory_order_acquire);
    g_Info.stackFingerprint = ComputeStackFingerprint(frames, count, symbols, modules, moduleCount);

    int written = 0;
    // 7: the text report, its six lines and then the frames.
    if (const int fd = OpenReportFile(".log"); fd >= 0) {
        size_t n = FormatCrashLog(g_Info, g_Text, sizeof g_Text);
        n += FormatCrashFrames(frames, count, symbols, modules, moduleCount, g_Text + n, sizeof g_Text - n);
        written += WriteAll(fd, g_Text, n) ? 1 : 0;
        ::close(fd);
    }
    // 8: the minidump, deleted again when it could not be written whole.
    if (g_DumpMemory) {
        if (const int fd = OpenReportFile(".dmp"); fd >= 0) {
            g_Facts.signalNumber = signalNumber;
            g_Facts.signalCode = code;
            g_Facts.faultAddress = (signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE ||
                                    signalNumber == SIGILL) && code > 0
                                       ? faultAddress
                                       : pc;
            g_Facts.threadId = g_Info.threadID;
            g_Facts.timeStamp = static_cast<uint32_t>(now.tv_sec);
            g_Facts.context = context;
            uint64_t low = 0, high = 0;
            bool known = false;
            StackWindow(sp, low, high, known);
            g_Facts.stackStart = sp > kRedZone ? sp - kRedZone : 0;
            const uint64_t reach = known ? kStackCopyBytes : kUnknownStackCopyBytes;
            g_Facts.stackEnd = std::min(high, sp + reach);
            if (!g_Facts.context) g_Facts.stackStart = g_Facts.stackEnd = 0;
            const bool ok = WriteMinidump(fd, g_Facts);
            ::close(fd);
            if (ok) {
                ++written;
            } else {
                ::unlink(g_Path);
            }
        }
    }
    // 10: the metadata document.
    if (const int fd = OpenReportFile(".json"); fd >= 0) {
        const size_t n = FormatCrashMetadata(g_Info, g_Text, sizeof g_Text);
        written += WriteAll(fd, g_Text, n) ? 1 : 0;
        ::close(fd);
    }
    return written;
}

const char* LastCrashBasePath() { return g_BasePath; }

} // namespace crash

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};

bool g_Installed = false;

std::string& DumpDirectory() {
    static std::string* directory = new std::string("Saved/Crashes");
    return *directory;
}

bool SanitizerOwnsSignal(int signalNumber) {
#if defined(NYRA_CRASH_ASAN)
    return signalNumber == SIGSEGV || signalNumber == SIGBUS || signalNumber == SIGFPE;
#else
    (void)signalNumber;
    return false;
#endif
}

bool StartsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// The summary and top-frame lines of the newest text report, as one warning.
void LogLastCrash() {
    std::string logPath;
    ListCrashReports([&](const CrashReport& report) {
        if (!report.logPath.empty()) logPath = report.logPath;
    });
    if (logPath.empty()) return;
    const std::optional<std::string> text = ReadWholeFile(logPath, 1u << 20);
    if (!text) return;
    std::string summary, top;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (summary.empty() && (StartsWith(line, "Signal:") || StartsWith(line, "Exception:"))) summary = line;
        if (top.empty() && StartsWith(line, "#00")) top = line;
    }
    if (summary.empty()) return;
    LogCore.Warn("Last crash ({}): {}{}{}", logPath, summary, top.empty() ? "" : " | ", top);
}

} // namespace

void CrashReporter::SetDumpDirectory(std::string dir) {
    const size_t n = dir.size() <= crash::kMaxDirectory ? dir.size() : 0;
    // NOTE: a folder name too long for the handler's buffer leaves the handler without a
    // folder (no files) rather than writing into a cut-off path.
    std::memcpy(crash::g_Directory, dir.data(), n);
    crash::g_Directory[n] = '\0';
    DumpDirectory() = std::move(dir);
}

const std::string& CrashReporter::GetDumpDirectory() { return DumpDirectory(); }

bool CrashReporter::IsInstalled() { return g_Installed; }

void CrashReporter::StopSymbolLoad() { crash::g_StopSymbolLoad.store(true, std::memory_order_relaxed); }

void CrashReporter::PrepareThread() { PrepareSignalStack(); }

void CrashReporter::OnCrashSignal(int signalNumber, siginfo_t* info, void* context) {
    const uint32_t self = crash::CurrentThreadId();
    uint32_t owner = 0;
    if (!crash::g_Owner.compare_exchange_strong(owner, self)) {
        // A fault while this thread writes its report: give up on the report.
        if (owner == self) {
            crash::Reraise(signalNumber);
            return;
        }
        // Another thread is writing; the process ends when it is done.
        for (;;) {
            timespec pause{0, 100'000'000};
            nanosleep(&pause, nullptr);
        }
    }
    crash::WriteCrashFiles(signalNumber, info, static_cast<const ucontext_t*>(context));
    crash::Reraise(signalNumber);
}

bool CrashReporter::Install() {
    if (g_Installed) return true;
    crash::PrepareCrashHandler();
    PrepareSignalStack();
    struct sigaction action {};
    action.sa_sigaction = &CrashReporter::OnCrashSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // No other crash signal interrupts a report being written.
    for (int signalNumber : kCrashSignals) sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : kCrashSignals) {
        if (!SanitizerOwnsSignal(signalNumber)) ::sigaction(signalNumber, &action, nullptr);
    }
    // A peer that closes a socket must not end the process.
    ::signal(SIGPIPE, SIG_IGN);
    g_Installed = true;
    LogCore.Info("Crash reporter installed (signals)");
    if (SanitizerOwnsSignal(SIGSEGV)) LogCore.Info("CrashReporter: SIGSEGV, SIGBUS and SIGFPE stay with AddressSanitizer");

    const std::vector<CrashReport> pending = ScanCrashReports();
    if (!pending.empty()) {
        LogCore.Warn("{} pending crash report(s) in {} — run crash.drain to upload", pending.size(), DumpDirectory());
        LogLastCrash();
    }
    CrashUploader::RegisterConsoleCommands();
    return true;
}

std::string EscapeJsonString(std::string_view text) {
    std::string out(text.size() * 6 + 1, '\0');
    crash::SafeText t(out.data(), out.size());
    t.JsonEscaped(text.data(), text.size());
    out.resize(t.Size());
    return out;
}

std::vector<CrashReport> ScanCrashReports() {
    std::vector<CrashReport> reports;
    const fs::path dir(DumpDirectory());
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return reports;
    // Regular files only, never through a link: a link could point anywhere, and a drain
    // would upload what it names.
    auto isFile = [](const fs::path& path) {
        std::error_code e;
        return fs::is_regular_file(fs::symlink_status(path, e));
    };
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        if (!isFile(path)) continue;
        const std::string extension = path.extension().string();
        const std::string stem = path.stem().string();
        if (extension == ".dmp") {
            CrashReport report{stem, path.string(), {}, {}};
            if (const fs::path json = dir / (stem + ".json"); isFile(json)) report.jsonPath = json.string();
            if (const fs::path log = dir / (stem + ".log"); isFile(log)) report.logPath = log.string();
            reports.push_back(std::move(report));
        } else if (extension == ".json" && StartsWith(stem, "crash_") && !isFile(dir / (stem + ".dmp"))) {
            CrashReport report{stem, {}, path.string(), {}};
            if (const fs::path log = dir / (stem + ".log"); isFile(log)) report.logPath = log.string();
            reports.push_back(std::move(report));
        }
    }
    if (ec) LogCore.Warn("ScanCrashReports: cannot read '{}': {}", dir.string(), ec.message());
    std::sort(reports.begin(), reports.end(), [](const CrashReport& a, const CrashReport& b) { return a.stem < b.stem; });
    return reports;
}

int ListCrashReports(const std::function<void(const CrashReport&)>& visitor) {
    if (!visitor) return 0;
    const std::vector<CrashReport> reports = ScanCrashReports();
    for (const CrashReport& report : reports) visitor(report);
    return static_cast<int>(reports.size());
}

unsigned DrainCrashReports(const std::function<bool(const CrashReport&)>& uploader) {
    if (!uploader) return 0;
    unsigned drained = 0;
    for (const CrashReport& report : ScanCrashReports()) {
        bool accepted = false;
        try {
            accepted = uploader(report);
        } catch (...) {
            accepted = false;
        }
        if (!accepted) continue;
        for (const std::string* path : {&report.dumpPath, &report.jsonPath, &report.logPath}) {
            std::error_code ec;
            if (!path->empty()) fs::remove(*path, ec);
        }
        ++drained;
    }
    if (drained != 0) LogCore.Info("Drained {} crash report(s)", drained);
    return drained;
}

} // namespace nyra::core
