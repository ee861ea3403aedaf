// Real crashes in child processes: each one must leave its three files and die of its own
// signal. The minidump is checked against the format and read back by lldb; the start-up
// report of pending crashes is checked in a child too, since the handler installs once per
// process.
#include "online/CrashReporter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "OnlineTestSupport.h"
#include "core/Console.h"
#include "core/JobSystem.h"
#include "core/Log.h"
#include "online/private/crash/CrashSymbols.h"
#include "support/TestSupport.h"

// Where the C library found the main thread's stack at start-up: the arguments, the
// environment and the auxiliary vector lie above it.
extern "C" void* __libc_stack_end;

namespace fs = std::filesystem;
using nyra::core::CrashReporter;
using nyra::test::FileText;
using nyra::test::TempDir;

#if defined(__SANITIZE_ADDRESS__)
// Set when the build runs under AddressSanitizer, by either of the two ways compilers announce it.
// The tests below use it to skip or replace crashes whose signals the sanitizer handles itself.
#define NYRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The query sits in an #if of its own because a preprocessor that lacks __has_feature could not
// parse the call, even behind a defined() check on the same line.
#define NYRA_TEST_ASAN 1
#endif
#endif

// The crashing functions: not static and never inlined, so lldb and the symbol table name them.
volatile int g_Zero = 0;
// Volatile, like its neighbours, so the division happens at run time: with known values the
// compiler could fold or drop it, and no SIGFPE would come.
volatile int g_One = 1;
volatile int g_Sink = 0;
// Never set. Being volatile, it keeps the compiler from concluding that the recursion has no end.
volatile bool g_Never = false;

__attribute__((noinline)) void CrashByNullWrite() {
    // The pointer itself is volatile as well as what it points to, so the compiler cannot know
    // that it is null and replace the write with something that raises another signal.
    volatile int* volatile target = nullptr;
    *target = 42;
}
__attribute__((noinline)) void CrashByDivideByZero() { g_Sink = g_One / g_Zero; }
// Each call holds at least 512 bytes of stack, so a 256 KiB stack is used up in fewer than 512
// calls. Reading pad after the inner call keeps that call from becoming a jump that reuses the
// frame.
__attribute__((noinline)) int CrashByRecursion(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (g_Never) return 0;
    return CrashByRecursion(depth + 1) + pad[0];
}
// The breakpoint instruction of x86, which Linux reports as SIGTRAP.
__attribute__((noinline)) void CrashByBreakpoint() { asm volatile("int3"); }
__attribute__((noinline)) void CrashByIllegalInstruction() { __builtin_trap(); }

namespace {

// How a child ended: by a signal, or by exiting with a code. A failed fork or a timeout leaves the
// defaults, so a test expecting either ending fails.
struct ChildExit {
    bool signaled = false;
    int signal = 0;
    // Stays -1 unless the child exited by itself, so it cannot be mistaken for success.
    int code = -1;
};

// Runs `body` in a forked child (which must not return: a return exits 97) and waits for it,
// killing it after 60 s.
ChildExit RunChild(const std::function<void()>& body) {
    ChildExit result;
    const pid_t pid = fork();
    if (pid == 0) {
        body();
        // _exit rather than exit: the child carries copies of the parent's stdio buffers and exit
        // handlers, and must neither flush nor run them.
        _exit(97);
    }
    if (pid < 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // waitpid has no timeout, so it is polled without blocking every 5 ms. It returns 0 for as
    // long as the child runs.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this blocking wait ends soon and leaves no
            // zombie behind.
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "child did not end in time";
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.signaled = WIFSIGNALED(status);
    result.signal = result.signaled ? WTERMSIG(status) : 0;
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The child's side: reports go to `dir`, the handler is installed, then `crash` runs.
std::function<void()> CrashChild(const std::string& dir, std::function<void()> crash) {
    // Both values are captured by copy, since the returned function runs after this call's
    // parameters are gone.
    return [dir, crash] {
        // No core files from these children.
        struct rlimit none {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        // Set before Install, so the directory is already known when the handler starts work.
        CrashReporter::SetDumpDirectory(dir);
        CrashReporter::Install();
        crash();
    };
}

// A directory that does not exist gives an empty list through the error code instead of an
// exception. The names are sorted because directory order is unspecified, and OneReport relies on
// .dmp, .json, .log coming in that order.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The one report's base path ("<dir>/crash_..."), after checking its three files.
std::string OneReport(const std::string& dir) {
    const std::vector<std::string> names = FilesIn(dir);
    // Any other count yields an empty string, which callers must check before opening files. A
    // second report in the same directory fails here too.
    if (names.size() != 3) {
        ADD_FAILURE() << "expected three files, found " << names.size();
        return {};
    }
    const std::string stem = fs::path(names[0]).stem().string();
    EXPECT_EQ(names[0], stem + ".dmp");
    EXPECT_EQ(names[1], stem + ".json");
    EXPECT_EQ(names[2], stem + ".log");
    EXPECT_EQ(stem.rfind("crash_", 0), 0u);
    // "crash_", eight digits of date, an underscore and six of time.
    EXPECT_EQ(stem.size(), 21u);
    for (const std::string& name : names) {
        struct stat st {};
        EXPECT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
        // A report describes the user's process, so only the owner may read or write it.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        EXPECT_GT(st.st_size, 0) << name;
    }
    return dir + "/" + stem;
}

// Has the layout of a minidump directory entry, three 32-bit words, because Streams copies 12
// bytes straight into it. The rva is an offset from the start of the file.
struct Stream {
    uint32_t type, size, rva;
};

// The minidump's stream directory; empty when the header is wrong.
std::vector<Stream> Streams(const std::string& dump) {
    std::vector<Stream> streams;
    // The 32-byte header: word 0 is the signature, the low half of word 1 the format version, word
    // 2 the number of streams and word 3 the offset of their directory.
    uint32_t header[8];
    if (dump.size() < sizeof header) return streams;
    std::memcpy(header, dump.data(), sizeof header);
    if (header[0] != 0x504d444d || (header[1] & 0xFFFF) != 0xa793) return streams;
    for (uint32_t i = 0; i < header[2]; ++i) {
        Stream s;
        // An entry that reaches past the end of the file discards the whole list, so a caller
        // never gets half a directory.
        if (header[3] + 12 * (i + 1) > dump.size()) return {};
        std::memcpy(&s, dump.data() + header[3] + 12 * i, 12);
        // Widened to 64 bits first: two large 32-bit values could wrap round and seem to fit.
        if (static_cast<uint64_t>(s.rva) + s.size > dump.size()) return {};
        streams.push_back(s);
    }
    return streams;
}

// Returns the first stream of the type, or null. The pointer goes into the vector, so that must
// stay alive and unchanged while it is used.
const Stream* FindStream(const std::vector<Stream>& streams, uint32_t type) {
    for (const Stream& s : streams)
        if (s.type == type) return &s;
    return nullptr;
}

// Reads a word in the machine's own byte order, through memcpy because offsets in the file need
// not be aligned. The caller must make sure that four bytes lie at that position.
uint32_t U32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Widens byte by byte, which matches UTF-16 only for ASCII text.
std::u16string ToUtf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

size_t CountOf(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// An empty needle counts as absent, although find would report it at position 0. The checks that
// something is not in the dump then hold for an unset value.
bool Contains(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && haystack.find(needle) != std::string::npos;
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

bool HaveLldb() { return std::system("command -v lldb >/dev/null 2>&1") == 0; }

// Returns what lldb prints, errors included, or an empty string if it could not be started. The
// path stands in double quotes inside a single-quoted shell word, so it may hold spaces but no
// quotes.
std::string RunLldb(const std::string& dump) {
    const std::string command = "lldb --batch -o 'target create --core \"" + dump + "\"' -o 'thread list' -o 'bt' 2>&1";
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    // Reads to the end before pclose waits for lldb, which could otherwise block on a full pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// A thread with a small stack of its own that prepared its signal stack, then overflows it.
void OverflowOnAThread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    pthread_create(
        &thread, &attr,
        [](void*) -> void* {
            // An overflowed stack has no room for the signal handler's own frame, and an alternate
            // signal stack belongs to one thread, so each thread has to prepare its own.
            CrashReporter::PrepareThread();
            CrashByRecursion(0);
            return nullptr;
        },
        nullptr);
    // Keeps the main thread waiting while the other one crashes. The signal ends the whole
    // process, so the join does not come back.
    pthread_join(thread, nullptr);
}

} // namespace

// Every case crashes in its own child and is checked from outside: first how the process ended,
// then the three files, the metadata and text, and last the raw bytes of the dump.
TEST(CrashReporter, EachCrashLeavesThreeFilesAndDiesOfItsSignal) {
    struct Case {
        const char* name;
        std::function<void()> crash;
        int signal;
        const char* type;
        const char* function; // where the exception address lies; null: not checked
        // The crash raises a signal that AddressSanitizer handles itself, so the case is left out
        // of such a build.
        bool asanOwned;
    };
    const Case cases[] = {
        {"write through null", CrashByNullWrite, SIGSEGV, "AccessViolation", "CrashByNullWrite", true},
        {"divide by zero", CrashByDivideByZero, SIGFPE, "DivideByZero", "CrashByDivideByZero", true},
        {"overflow the stack", [] { CrashByRecursion(0); }, SIGSEGV, "StackOverflow", "CrashByRecursion", true},
        {"overflow a thread's stack", OverflowOnAThread, SIGSEGV, "StackOverflow", "CrashByRecursion", true},
        {"trap", CrashByBreakpoint, SIGTRAP, "Unknown (0x80000003)", "CrashByBreakpoint", false},
        {"illegal instruction", CrashByIllegalInstruction, SIGILL, "Unknown (0xc000001d)", "CrashByIllegalInstruction", false},
        {"abort", [] { std::abort(); }, SIGABRT, "Unknown (0x40000015)", nullptr, false},
    };
    // Read once in the parent. A forked child keeps the parent's address layout, so this table
    // also names the addresses found in the child's report.
    const auto symbols = nyra::core::crash::CrashSymbolTable::LoadExecutable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
#if defined(NYRA_TEST_ASAN)
        // AddressSanitizer keeps SIGSEGV, SIGBUS and SIGFPE for its own reports.
        if (c.asanOwned) continue;
#endif
        // A new directory per case, since OneReport accepts exactly one report.
        TempDir dir;
        const std::string crashes = dir / "Crashes";
        const ChildExit exit = RunChild(CrashChild(crashes, c.crash));
        EXPECT_TRUE(exit.signaled) << "exit code " << exit.code;
        EXPECT_EQ(exit.signal, c.signal);
        const std::string base = OneReport(crashes);
        // Goes on with the next case, so one missing report does not hide the results of the
        // others.
        if (base.empty()) continue;

        const nlohmann::json metadata = nlohmann::json::parse(FileText(base + ".json"));
        EXPECT_EQ(metadata["exceptionType"], c.type);
        EXPECT_EQ(metadata["message"], std::string("Unhandled exception: ") + c.type);
        EXPECT_NE(metadata["stackFingerprint"].get<uint64_t>(), 0u);
        EXPECT_GT(metadata["totalRAM"].get<uint64_t>(), 0u);
        const std::string log = FileText(base + ".log");
        // The line breaks on both sides make this a match of the whole line, not of a part of it.
        EXPECT_NE(log.find(std::string("\nException: ") + c.type + "\n"), std::string::npos) << log;
        if (c.function && symbols) {
            // Base 16 accepts the leading "0x" of the metadata's string.
            const uint64_t address = std::stoull(metadata["exceptionAddress"].get<std::string>(), nullptr, 16);
            size_t length = 0;
            const char* name = symbols->Lookup(address, length);
            EXPECT_EQ(name ? std::string(name, length) : std::string("<none>"), c.function);
        }

        const std::string dump = FileText(base + ".dmp");
        const std::vector<Stream> streams = Streams(dump);
        // Types 3 to 6 are the thread list, module list, memory list and exception, which the
        // checks here and in the environment test read further.
        for (uint32_t type : {3u, 4u, 5u, 6u, 7u, 15u, 0x47670009u}) {
            EXPECT_NE(FindStream(streams, type), nullptr) << type;
        }
        if (const Stream* exception = FindStream(streams, 6)) {
            // The exception record starts 8 bytes into the stream, after the thread id and
            // padding. Its code is the plain signal number, not the mapped code behind the type in
            // the metadata.
            EXPECT_EQ(U32(dump, exception->rva + 8), static_cast<uint32_t>(c.signal));
        }
        if (const Stream* threads = FindStream(streams, 3)) {
            // A single thread even when the process had more, as in the case that overflows a
            // second thread's stack.
            EXPECT_EQ(U32(dump, threads->rva), 1u);
        }
        if (const Stream* modules = FindStream(streams, 4)) {
            // The executable comes first, with its build id.
            ASSERT_GE(U32(dump, modules->rva), 1u);
            // The module list is a 4-byte count followed by the modules, and a module's name
            // offset lies 20 bytes into it.
            const uint32_t nameRva = U32(dump, modules->rva + 4 + 20);
            // A name is stored as its length in bytes followed by UTF-16 text, so the characters
            // begin 4 bytes further on. The expected bytes are built with an explicit length
            // because ASCII in UTF-16 is full of zero bytes.
            const uint32_t bytes = U32(dump, nameRva);
            const std::u16string path = ToUtf16(SelfPath());
            EXPECT_EQ(dump.compare(nameRva + 4, bytes, std::string(reinterpret_cast<const char*>(path.data()), path.size() * 2)), 0);
            // Size and offset of the module's debug record, 76 and 80 bytes into the module.
            const uint32_t cvSize = U32(dump, modules->rva + 4 + 76);
            const uint32_t cvRva = U32(dump, modules->rva + 4 + 80);
            EXPECT_EQ(U32(dump, cvRva), 0x4270454cu);
            // The 4-byte signature and at least 16 bytes of build id.
            EXPECT_GE(cvSize, 4u + 16u);
        }
    }
}

// The frame lines of a text report ("#NN 0x<address> ..."), in order.
std::vector<std::string> FrameLines(const std::string& log) {
    std::vector<std::string> frames;
    // A frame line is recognised by the line break before its "#", so one at the very start of the
    // text would not be found. The search resumes one character on, and the break that ends one
    // frame can also introduce the next.
    for (size_t at = log.find("\n#"); at != std::string::npos; at = log.find("\n#", at + 1)) {
        frames.push_back(log.substr(at + 1, log.find('\n', at + 1) - at - 1));
    }
    return frames;
}

TEST(CrashReporter, TwoFaultsAtOnePlaceInTheCLibraryShareAFingerprint) {
#if defined(NYRA_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer keeps SIGSEGV";
#endif
    // The setting reads 0 when randomisation is off. The C library would then lie at one address
    // in both runs, and equal fingerprints would prove nothing.
    if (FileText("/proc/sys/kernel/randomize_va_space").rfind("0", 0) == 0) GTEST_SKIP() << "no address-space randomisation";
    // Two processes of their own (fork alone would keep the C library where it was).
    std::vector<uint64_t> fingerprints;
    std::vector<std::vector<std::string>> frames;
    for (int run = 0; run < 2; ++run) {
        TempDir dir;
        const std::string crashes = dir / "Crashes";
        const ChildExit exit = RunChild([&crashes] {
            struct rlimit none {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            // Replaces the forked image, so the loader maps the libraries afresh, while the core
            // file limit stays in force. If it fails, it returns, the child exits with 97 and the
            // signal check below reports it.
            execl(NYRA_CRASH_IN_LIBC, NYRA_CRASH_IN_LIBC, crashes.c_str(), static_cast<char*>(nullptr));
        });
        EXPECT_EQ(exit.signal, SIGSEGV) << "exit code " << exit.code;
        const std::string base = OneReport(crashes);
        ASSERT_FALSE(base.empty());
        fingerprints.push_back(nlohmann::json::parse(FileText(base + ".json"))["stackFingerprint"].get<uint64_t>());
        const std::string log = FileText(base + ".log");
        // A match at position 0 only: the report must begin with these two lines.
        EXPECT_EQ(log.rfind("=== NYRAENGINE CRASH REPORT ===\nException: AccessViolation\n", 0), 0u) << log;
        EXPECT_NE(log.find("\n===================================\n#00 0x"), std::string::npos) << "frames after the six lines";
        frames.push_back(FrameLines(log));
    }
    ASSERT_GE(frames[0].size(), 2u);
    // The loop below indexes both lists with one counter, so their lengths must agree first.
    ASSERT_EQ(frames[0].size(), frames[1].size());
    // The fault lies in the C library, listed by module and offset: the same offset at two
    // addresses.
    for (const auto& lines : frames) EXPECT_NE(lines[0].find(" libc.so.6+0x"), std::string::npos) << lines[0];
    // In "#00 0x7f... libc.so.6+0x167ad8" the address begins at position 4. The next space from
    // there ends it, and what remains is the module and offset.
    const auto afterAddress = [](const std::string& line) { return line.substr(line.find(' ', 4)); };
    // Guards the test itself: at equal addresses, a fingerprint made of bare addresses would match
    // as well.
    EXPECT_NE(frames[0][0], frames[1][0]) << "the C library lies elsewhere in each run";
    for (size_t i = 0; i < frames[0].size(); ++i) EXPECT_EQ(afterAddress(frames[0][i]), afterAddress(frames[1][i])) << i;
    EXPECT_NE(fingerprints[0], 0u);
    EXPECT_EQ(fingerprints[0], fingerprints[1]);
}

// With the job system running, a worker reads the executable's symbols after Install. A crash
// at once waits for them: its fingerprint (by function names) is the one of the same crash a
// second later, not one of bare addresses.
TEST(CrashReporter, ACrashWhileTheSymbolsLoadKeepsItsFingerprint) {
#if defined(NYRA_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer keeps SIGSEGV";
#endif
    uint64_t fingerprints[2] = {};
    // The flag is also the index: the crash at once goes into slot 0, the one after a second into
    // slot 1.
    for (const bool late : {false, true}) {
        TempDir dir;
        const std::string crashes = dir / "Crashes";
        RunChild([&] {
            struct rlimit none {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            // Started inside the child, because threads do not survive a fork: a pool started by
            // the parent would have no workers here.
            nyra::core::JobSystem::Get().Start(2);
            CrashReporter::SetDumpDirectory(crashes);
            CrashReporter::Install();
            // Gives the worker time to finish reading the symbols before the crash.
            if (late) std::this_thread::sleep_for(std::chrono::seconds(1));
            CrashByNullWrite();
        });
        const std::string base = OneReport(crashes);
        ASSERT_FALSE(base.empty());
        fingerprints[late] = nlohmann::json::parse(FileText(base + ".json"))["stackFingerprint"].get<uint64_t>();
    }
    // Two reports without any frames would both hold 0 and look equal.
    EXPECT_NE(fingerprints[0], 0u);
    EXPECT_EQ(fingerprints[0], fingerprints[1]);
}

TEST(CrashReporter, DumpHoldsNoEnvironmentCommandLineOrHeap) {
#if defined(NYRA_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer owns SIGSEGV in this build";
#endif
    TempDir dir;
    const std::string crashes = dir / "Crashes";
    // The environment and arguments this process started with lie at the top of its stack.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::string arguments = FileText("/proc/self/cmdline");
    std::vector<std::string> words;
    for (size_t at = 0; at < arguments.size();) {
        // The arguments are separated by zero bytes, so "a\0b\0" splits into "a" and "b". A last
        // word without its zero byte runs to the end of the text.
        const size_t end = arguments.find('\0', at);
        words.push_back(arguments.substr(at, end - at));
        at = end == std::string::npos ? arguments.size() : end + 1;
    }
    // Static, so the lambda can use it without a capture. Only the child assigns it; the parent's
    // copy stays null.
    static char* heapMarker = nullptr;
    const ChildExit exit = RunChild(CrashChild(crashes, [] {
        // Made at run time on the heap, so no copy of it is on the stack or in the binary.
        heapMarker = static_cast<char*>(std::malloc(64));
        // Steps through the alphabet by seven (A, H, O, V, C, ...), which makes a 40-letter text
        // unlikely to occur by chance.
        for (int i = 0; i < 40; ++i) heapMarker[i] = static_cast<char>('A' + (i * 7) % 26);
        heapMarker[40] = '\0';
        CrashByNullWrite();
    }));
    EXPECT_EQ(exit.signal, SIGSEGV);
    const std::string base = OneReport(crashes);
    ASSERT_FALSE(base.empty());
    const std::string dump = FileText(base + ".dmp");
    // Computed again only now that the child is gone. Built before the fork, the text would have
    // been copied into the child's memory and could have reached the dump by itself.
    std::string marker;
    for (int i = 0; i < 40; ++i) marker += static_cast<char>('A' + (i * 7) % 26);
    EXPECT_FALSE(Contains(dump, marker)) << "heap bytes in the dump";
    // The one memory range is the crashing (main) thread's stack, below the start-up block.
    const std::vector<Stream> streams = Streams(dump);
    const Stream* memory = FindStream(streams, 5);
    ASSERT_NE(memory, nullptr);
    ASSERT_EQ(U32(dump, memory->rva), 1u);
    uint64_t start = 0;
    // After the 4-byte count the range holds its 64-bit start, then its 32-bit size at offset 12.
    std::memcpy(&start, dump.data() + memory->rva + 4, 8);
    const uint64_t end = start + U32(dump, memory->rva + 12);
    EXPECT_GT(end, start);
    // The parent's value serves for the child too, as a fork keeps the stack at the same address.
    EXPECT_LE(end, reinterpret_cast<uint64_t>(__libc_stack_end));
    // Short strings are left out, here and for the arguments, because they could turn up in a dump
    // by chance.
    if (path.size() > 8) {
        EXPECT_FALSE(Contains(dump, path)) << "the environment in the dump";
    }
    // Starts at 1: word 0 is normally the program's path, which the dump rightly holds as a module
    // name.
    for (size_t i = 1; i < words.size(); ++i) {
        if (words[i].size() > 8) {
            EXPECT_FALSE(Contains(dump, words[i])) << "argument '" << words[i] << "' in the dump";
        }
    }
}

TEST(CrashReporter, LldbShowsTheCrashingThread) {
    // Without the debugger there is nothing to compare, so the test skips instead of failing.
    if (!HaveLldb()) GTEST_SKIP() << "lldb is missing (tools/setup.sh installs it)";
    TempDir dir;
    const std::string crashes = dir / "Crashes";
#if defined(NYRA_TEST_ASAN)
    // AddressSanitizer keeps SIGSEGV; an illegal instruction is still ours.
    const auto crash = CrashByIllegalInstruction;
    const char* function = "CrashByIllegalInstruction";
    const char* reason = "stop reason = signal SIGILL";
#else
    const auto crash = CrashByNullWrite;
    const char* function = "CrashByNullWrite";
    const char* reason = "stop reason = signal SIGSEGV";
#endif
    pid_t child = 0;
    const ChildExit exit = RunChild(CrashChild(crashes, crash));
    ASSERT_TRUE(exit.signaled);
    const std::string base = OneReport(crashes);
    ASSERT_FALSE(base.empty());
    const nlohmann::json metadata = nlohmann::json::parse(FileText(base + ".json"));
    // RunChild does not hand out the process id, so the thread id comes from the metadata. The
    // check below then ties it to the thread that lldb finds in the dump.
    child = metadata["threadID"].get<pid_t>();
    const std::string out = RunLldb(base + ".dmp");
    EXPECT_NE(out.find(reason), std::string::npos) << out;
    EXPECT_NE(out.find("tid = " + std::to_string(child)), std::string::npos) << out;
    // lldb prints a frame as module`function, so the backtick ties the match to the start of the
    // function's name.
    EXPECT_NE(out.find(std::string("`") + function), std::string::npos) << out;
    // lldb unwinds past the crashing function into this test's frames.
    EXPECT_NE(out.find("CrashReporter_LldbShowsTheCrashingThread"), std::string::npos) << out;
}

TEST(CrashReporter, ASecondCrashingThreadWaitsForTheFirstReport) {
#if defined(NYRA_TEST_ASAN)
    GTEST_SKIP() << "AddressSanitizer owns SIGSEGV in this build";
#endif
    TempDir dir;
    const std::string crashes = dir / "Crashes";
    const ChildExit exit = RunChild(CrashChild(crashes, [] {
        // Static, so the thread lambdas reach it without a capture. Each child starts with its own
        // copy at zero.
        static std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([] {
                CrashReporter::PrepareThread();
                ready.fetch_add(1);
                // Spins until all four threads have arrived, so that they crash as close together
                // as possible and compete for the report.
                while (ready.load() < 4) {
                }
                CrashByNullWrite();
            });
        }
        for (std::thread& t : threads) t.join();
    }));
    EXPECT_EQ(exit.signal, SIGSEGV);
    // Also checks that just one report exists, since OneReport fails on more than three files.
    const std::string base = OneReport(crashes);
    ASSERT_FALSE(base.empty());
    // One writer: the documents are whole.
    const nlohmann::json metadata = nlohmann::json::parse(FileText(base + ".json"));
    EXPECT_EQ(metadata["exceptionType"], "AccessViolation");
    // Streams returns an empty list for a bad header or an entry beyond the file, so a filled one
    // means that the directory is intact.
    EXPECT_FALSE(Streams(FileText(base + ".dmp")).empty());
}

TEST(CrashReporter, StartUpWarnsOfPendingReportsAndTheLastCrash) {
    TempDir dir;
    const std::string crashes = dir / "Crashes";
    const std::string out = dir / "child.log";
    // Four files under two stems, which must be announced as two reports. The later stem is the
    // last crash, and its log supplies the exception line and first frame that the warning quotes.
    nyra::test::WriteTextFile(crashes + "/crash_20240101_000000.json", "{}");
    nyra::test::WriteTextFile(crashes + "/crash_20240101_000000.log", "Exception: Older\n");
    nyra::test::WriteTextFile(crashes + "/crash_20240102_000000.dmp", "MDMP");
    nyra::test::WriteTextFile(crashes + "/crash_20240102_000000.log",
                              "=== NYRAENGINE CRASH REPORT ===\nException: StackOverflow\n#00 nyra::Deep\n#01 main\n");
    const ChildExit exit = RunChild([crashes, out] {
        // Created before Install, so that it catches the messages Install logs.
        nyra::test::LogCapture log;
        CrashReporter::SetDumpDirectory(crashes);
        CrashReporter::Install();
        // The second call must change nothing: the check below finds the installation message
        // exactly once.
        CrashReporter::Install();
        // A forked child shares no memory with the test, so its findings travel through this file.
        std::ofstream file(out);
        for (const auto& line : log.Lines()) file << line.Line() << "\n";
        // Each bool prints as 1 when the command is registered, which gives the "11" expected
        // below.
        file << "commands registered: " << nyra::core::ConsoleSystem::Get().HasCommand("crash.list")
             << nyra::core::ConsoleSystem::Get().HasCommand("crash.drain") << "\n";
        // _exit runs no destructors, so without this the buffered text would be lost.
        file.close();
        _exit(0);
    });
    ASSERT_EQ(exit.code, 0);
    const std::string text = FileText(out);
    EXPECT_EQ(CountOf(text, "[Core] Crash reporter installed (signals)"), 1u) << text;
    EXPECT_NE(text.find("[Core] 2 pending crash report(s) in " + crashes + " — run crash.drain to upload"), std::string::npos) << text;
    EXPECT_NE(text.find("[Core] Last crash (" + crashes + "/crash_20240102_000000.log): Exception: StackOverflow | #00 nyra::Deep"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("commands registered: 11"), std::string::npos) << text;
}

TEST(CrashReporter, AClosedPipeDoesNotEndTheProcess) {
    TempDir dir;
    const std::string crashes = dir / "Crashes";
    const ChildExit exit = RunChild([crashes] {
        CrashReporter::SetDumpDirectory(crashes);
        CrashReporter::Install();
        int ends[2];
        if (pipe(ends) != 0) _exit(2);
        // Closes the only read end, so a write has no reader left and raises SIGPIPE.
        close(ends[0]);
        // Without SIGPIPE ignored this write ends the process.
        const ssize_t n = write(ends[1], "x", 1);
        // Three endings to tell apart: 0 when the write failed with EPIPE as it should, 3 for any
        // other outcome, and 2 above when there was no pipe.
        _exit(n < 0 && errno == EPIPE ? 0 : 3);
    });
    EXPECT_FALSE(exit.signaled) << "signal " << exit.signal;
    EXPECT_EQ(exit.code, 0);
}

TEST(CrashReporter, ADumpThatCannotBeWrittenWholeLeavesNoDumpFile) {
    TempDir dir;
    const std::string crashes = dir / "Crashes";
#if defined(NYRA_TEST_ASAN)
    const auto crash = CrashByIllegalInstruction;
    const int signal = SIGILL;
#else
    const auto crash = CrashByNullWrite;
    const int signal = SIGSEGV;
#endif
    const ChildExit exit = RunChild(CrashChild(crashes, [crash] {
        // Room for the text report and the metadata, not for the dump: its writes fail part-way.
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit applies to each file by itself, so files up to 8192 bytes still succeed. With
        // SIGXFSZ ignored, a write beyond it fails with an error instead of ending the process by
        // that signal.
        struct rlimit small {8192, 8192};
        setrlimit(RLIMIT_FSIZE, &small);
        crash();
    }));
    // A failed dump must not change how the process ends: it still dies of the signal that crashed
    // it.
    EXPECT_EQ(exit.signal, signal);
    const std::vector<std::string> names = FilesIn(crashes);
    // Stops the test on any other count, because names[0] is read next.
    ASSERT_EQ(names.size(), 2u);
    const std::string stem = fs::path(names[0]).stem().string();
    EXPECT_EQ(names, (std::vector<std::string>{stem + ".json", stem + ".log"}));
    // The metadata must be whole even though the dump failed; a document cut short would make the
    // parser throw.
    EXPECT_NO_THROW((void)nlohmann::json::parse(FileText(crashes + "/" + stem + ".json")));
}
