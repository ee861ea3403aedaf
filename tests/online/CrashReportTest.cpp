// The crash report's documents byte for byte, the exception names, the file stem, the
// executable's symbol table and the stack fingerprint over a made-up one.
#include "online/private/crash/CrashInfo.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <string>
#include <vector>

#include "online/CrashReporter.h"
#include "online/private/crash/CrashSymbols.h"

using namespace nyra::core::crash;

namespace {

// The formatter's return value is the text's length, and the string is built from exactly that
// many bytes. A wrong count therefore shows up as missing or extra bytes in the comparison.
std::string LogText(const CrashInfo& info) {
    char buffer[4096];
    return std::string(buffer, FormatCrashLog(info, buffer, sizeof buffer));
}

std::string MetadataText(const CrashInfo& info) {
    char buffer[4096];
    return std::string(buffer, FormatCrashMetadata(info, buffer, sizeof buffer));
}

// Both byte-for-byte tests share these values, so a change here changes two expected texts. The
// fields left unset keep their defaults, which the metadata document prints as empty strings.
CrashInfo SampleInfo() {
    CrashInfo info;
    SetCrashException(info, kAccessViolation);
    // Short on purpose: the text report prints it as 0x1234, the metadata pads it to sixteen
    // digits.
    info.exceptionAddress = 0x1234;
    info.threadID = 4242;
    info.totalRAM = 8589934592ull;
    // The sum is 3221749759 bytes. The text report shows 3072 MB of it, the metadata keeps the
    // whole number.
    info.availableRAM = 3221225472ull + 524287; // a part of a megabyte is cut off
    // The largest 64-bit value: printing it as a signed number or through a double would change
    // its digits.
    info.stackFingerprint = 18446744073709551615ull;
    return info;
}

} // namespace

// Not static and never inlined, so the executable's symbol table has it under this name.
int CrashSymbolsProbeFunction(int x);
// Only its address is used. The empty asm counts as a side effect, which keeps the compiler from
// reasoning the body away.
__attribute__((noinline)) int CrashSymbolsProbeFunction(int x) {
    asm volatile("");
    return x * 3 + 1;
}

TEST(CrashReport, TextReportBytes) {
    EXPECT_EQ(LogText(SampleInfo()),
              "=== NYRAENGINE CRASH REPORT ===\n"
              "Exception: AccessViolation\n"
              "Address:   0x1234\n"
              "Thread:    4242\n"
              "RAM:       3072 MB available / 8192 MB total\n"
              "===================================\n");
    // With nothing but the exception set, the address must still print a digit: "0x0", not a bare
    // "0x".
    CrashInfo zero;
    SetCrashException(zero, kStackOverflow);
    EXPECT_NE(LogText(zero).find("Address:   0x0\n"), std::string::npos);
}

// The whole document is compared, so key order, the absence of spaces and the presence of empty
// fields are all fixed. The address is a quoted hex string, while thread, memory sizes and
// fingerprint are bare numbers.
TEST(CrashReport, MetadataDocumentBytes) {
    EXPECT_EQ(MetadataText(SampleInfo()),
              "{\"exceptionType\":\"AccessViolation\",\"message\":\"Unhandled exception: AccessViolation\","
              "\"callstack\":\"\",\"logTail\":\"\",\"exceptionAddress\":\"0x0000000000001234\",\"threadID\":4242,"
              "\"osVersion\":\"\",\"gpuName\":\"\",\"engineVersion\":\"\",\"totalRAM\":8589934592,"
              "\"availableRAM\":3221749759,\"stackFingerprint\":18446744073709551615}");
}

// Codes without a name fall back to "Unknown (0x...)" with eight lower-case hex digits, so 1
// becomes 0x00000001. The message must repeat the same type text after its prefix.
TEST(CrashReport, ExceptionNamesByCode) {
    struct Case {
        uint32_t code;
        const char* type;
    };
    const Case cases[] = {
        {0xC0000005, "AccessViolation"},
        {0xC0000094, "DivideByZero"},
        {0xC00000FD, "StackOverflow"},
        {0xC000001D, "Unknown (0xc000001d)"},
        {0x80000003, "Unknown (0x80000003)"},
        {0x00000001, "Unknown (0x00000001)"},
    };
    for (const Case& c : cases) {
        CrashInfo info;
        SetCrashException(info, c.code);
        EXPECT_STREQ(info.exceptionType, c.type);
        EXPECT_EQ(std::string(info.message), std::string("Unhandled exception: ") + c.type);
    }
}

// The signal alone does not decide the result. SIGFPE gives 0xC0000094 for an integer division and
// 0xC000008E for a floating-point one, told apart by the signal's code.
TEST(CrashReport, SignalsMapToExceptionCodes) {
    struct Case {
        int signalNumber;
        int code;
        // Turns the same SIGSEGV from an access violation (0xC0000005) into a stack overflow
        // (0xC00000FD).
        bool atStack;
        uint32_t expected;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, false, 0xC0000005}, {SIGSEGV, SEGV_MAPERR, true, 0xC00000FD},
        {SIGBUS, BUS_ADRERR, false, 0xC0000005},   {SIGFPE, FPE_INTDIV, false, 0xC0000094},
        {SIGFPE, FPE_FLTDIV, false, 0xC000008E},   {SIGILL, ILL_ILLOPN, false, 0xC000001D},
        {SIGTRAP, SI_KERNEL, false, 0x80000003},   {SIGABRT, SI_TKILL, false, 0x40000015},
        {SIGSYS, 1, false, 0xC000001C},            {SIGUSR1, SI_USER, false, 0xE000000A},
    };
    for (const Case& c : cases) EXPECT_EQ(CrashCodeForSignal(c.signalNumber, c.code, c.atStack), c.expected) << c.signalNumber;
}

TEST(CrashReport, EscapeJsonString) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    const Case cases[] = {
        {std::string("\x01", 1), "\\u0001"},
        {std::string("\0", 1), "\\u0000"},
        {"\x1f", "\\u001f"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\path", "C:\\\\path"},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd"},
        {"\x80\xff\xc3\xa9", "\x80\xff\xc3\xa9"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) EXPECT_EQ(nyra::core::EscapeJsonString(c.text), c.escaped);
}

// The offset, in seconds, is added before the date is worked out, so it can move the day and
// month: 1706745599 is 23:59:59 on 31 January 2024, and 3600 more gives 00:59:59 on 1 February.
// The other cases cover a negative offset, a leap day and the epoch.
TEST(CrashReport, FileStemFromTheLocalTime) {
    struct Case {
        int64_t utc;
        int64_t offset;
        const char* stem;
    };
    const Case cases[] = {
        {1706745599, 0, "crash_20240131_235959"},
        {1706745599, 3600, "crash_20240201_005959"},
        {1706745600, -60, "crash_20240131_235900"},
        {1709164800, 0, "crash_20240229_000000"},
        {0, 0, "crash_19700101_000000"},
        {4102444799, 0, "crash_20991231_235959"},
    };
    for (const Case& c : cases) {
        char stem[32];
        // 21 is "crash_" (6), the date (8), an underscore and the time (6), without the
        // terminating zero.
        EXPECT_EQ(FormatCrashStem(c.utc, c.offset, stem, sizeof stem), 21u);
        EXPECT_STREQ(stem, c.stem);
    }
}

// The cut cannot simply fall at the first parenthesis: "(anonymous namespace)", "operator()" and a
// lambda's enclosing "Run()" belong to the name. Whatever follows the parameter list, such as
// const, && or a clone note, goes with it.
TEST(CrashSymbols, ParametersAreCut) {
    struct Case {
        const char* demangled;
        const char* shown;
    };
    const Case cases[] = {
        {"nyra::app::Engine::Run()", "nyra::app::Engine::Run"},
        {"nyra::Foo::Bar(int, char const*) const", "nyra::Foo::Bar"},
        {"(anonymous namespace)::Helper(std::vector<int, std::allocator<int> > const&)", "(anonymous namespace)::Helper"},
        {"Widget::operator()(int) const", "Widget::operator()"},
        {"void nyra::Call<int>(int&&)", "void nyra::Call<int>"},
        {"Run()::{lambda(int)#1}::operator()(int) const", "Run()::{lambda(int)#1}::operator()"},
        {"Split(int) [clone .cold]", "Split"},
        {"Thing::Get() &&", "Thing::Get"},
        {"main", "main"},
    };
    for (const Case& c : cases) EXPECT_EQ(CutSymbolParameters(c.demangled), c.shown);
    // Longer names are shortened to the limit exactly, here from 400 characters.
    EXPECT_EQ(CutSymbolParameters(std::string(400, 'x')).size(), kMaxSymbolName);
}

TEST(CrashSymbols, TheExecutableTableNamesItsFunctions) {
    const auto table = CrashSymbolTable::LoadExecutable();
    ASSERT_NE(table, nullptr);
    EXPECT_GT(table->Count(), 100u);
    // A run-time address, so the table must hold addresses as they are in this process, wherever
    // the executable was loaded.
    const auto address = reinterpret_cast<uint64_t>(&CrashSymbolsProbeFunction);
    size_t length = 0;
    // One byte past the start, to show that an address inside a function finds it and not just its
    // first byte. The name comes back as pointer and length, and the length is what bounds it.
    const char* name = table->Lookup(address + 1, length);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name, length), "CrashSymbolsProbeFunction");
    // An address below every function has no name, and the lookup answers null.
    EXPECT_EQ(table->Lookup(0x10, length), nullptr);
}

TEST(CrashSymbols, AReadAskedToStopEndsWithoutATable) {
    std::atomic<bool> stop{true};
    EXPECT_EQ(CrashSymbolTable::LoadExecutable(&stop), nullptr);
    // The same call with the flag cleared yields a table, so the null above came from the flag and
    // not from a failed read.
    stop = false;
    const auto table = CrashSymbolTable::LoadExecutable(&stop);
    ASSERT_NE(table, nullptr);
    EXPECT_GT(table->Count(), 100u);
}

TEST(CrashSymbols, FingerprintHashesNamesWhereKnownAndAddressesElsewhere) {
    // Each entry is start, size and name. Tick covers 0x2000 to 0x207f and Next begins right
    // behind it, so a return address of 0x2080 taken as it stands would hash the wrong name.
    const CrashSymbolTable table({{0x1000, 0x100, "main"}, {0x2000, 0x80, "nyra::Game::Tick"}, {0x2080, 0x10, "Next"}});
    // No frames give 0, the value the crash tests rule out for a real report.
    const uint64_t none[1] = {};
    EXPECT_EQ(ComputeStackFingerprint(none, 0, &table), 0u);

    // FNV-1a of "main" 0xFF, and of "main" 0xFF "nyra::Game::Tick" 0xFF.
    const uint64_t one[] = {0x1010};
    EXPECT_EQ(ComputeStackFingerprint(one, 1, &table), 15917358964817098357ull);
    // The return address 0x2080 is the end of Tick's call: looked up one byte earlier.
    const uint64_t two[] = {0x1010, 0x2080};
    EXPECT_EQ(ComputeStackFingerprint(two, 2, &table), 5939109842630128899ull);

    // A table loaded elsewhere gives the same fingerprint for the same functions.
    const CrashSymbolTable moved({{0x91000, 0x100, "main"}, {0x92000, 0x80, "nyra::Game::Tick"}});
    // The offsets inside the functions differ too (0x44 in place of 0x10 in main), and only the
    // names may count.
    const uint64_t twoMoved[] = {0x91044, 0x92050};
    EXPECT_EQ(ComputeStackFingerprint(twoMoved, 2, &moved), 5939109842630128899ull);

    // Unknown addresses count with their two lowest bits cleared.
    const uint64_t unknownA[] = {0x1001}, unknownB[] = {0x1003};
    // Both 0x1001 and 0x1003 become 0x1000, hence one expected value for the two.
    EXPECT_EQ(ComputeStackFingerprint(unknownA, 1, nullptr), 17751191546777891230ull);
    EXPECT_EQ(ComputeStackFingerprint(unknownB, 1, nullptr), 17751191546777891230ull);
}

TEST(CrashSymbols, FramesOutsideTheTableCountAsModuleAndOffsetWhereverTheModuleLies) {
    const CrashSymbolTable table({{0x1000, 0x100, "main"}});
    const char* const libc = "/usr/lib/x86_64-linux-gnu/libc.so.6";
    // Builds a module of 0x200000 bytes at the given base. It only points at the path text, which
    // must outlive it.
    const auto module = [&](uint64_t base) {
        CrashModule m{};
        m.base = base;
        m.end = base + 0x200000;
        m.path = libc;
        m.pathLength = static_cast<uint32_t>(std::string(libc).size());
        return m;
    };
    const CrashModule first[] = {module(0x7f0000000000)}, second[] = {module(0x7fab12340000)};
    // The same three frames under two bases: 0x7f0000167ad8 - 0x7f0000000000 and 0x7fab124a7ad8 -
    // 0x7fab12340000 are both 0x167ad8, and the third frame is at 0x2724a in both. The middle
    // frame is named by the symbol table.
    const uint64_t here[] = {0x7f0000167ad8, 0x1010, 0x7f000002724a};
    const uint64_t there[] = {0x7fab124a7ad8, 0x1010, 0x7fab1236724a};
    const uint64_t fingerprint = ComputeStackFingerprint(here, 3, &table, first, 1);
    EXPECT_EQ(ComputeStackFingerprint(there, 3, &table, second, 1), fingerprint);
    EXPECT_NE(ComputeStackFingerprint(there, 3, &table, first, 1), fingerprint) << "outside any module: the address";
    EXPECT_NE(ComputeStackFingerprint(here, 3, &table), fingerprint);

    char text[512];
    // The listing shows each frame's address as given: the last one prints offset 0x2724a, with no
    // byte taken off for the return address. Modules appear by file name, without their directory.
    const std::string lines(text, FormatCrashFrames(there, 3, &table, second, 1, text, sizeof text));
    EXPECT_EQ(lines, "#00 0x00007fab124a7ad8 libc.so.6+0x167ad8\n#01 0x0000000000001010 main\n"
                     "#02 0x00007fab1236724a libc.so.6+0x2724a\n");
    // With neither symbols nor modules a line ends after the address, with no trailing space.
    const std::string unknown(text, FormatCrashFrames(there, 1, nullptr, nullptr, 0, text, sizeof text));
    EXPECT_EQ(unknown, "#00 0x00007fab124a7ad8\n");
}
