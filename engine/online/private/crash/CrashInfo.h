// The record of one crash and the two text documents written from it: the text report
// (".log") and the one-line metadata document (".json"). Everything here is safe to call from
// the crash handler: fixed buffers, no allocation, no C library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nyra::core::crash {

// Exception codes as the reports name them (the Windows codes, which crash collectors group by).
inline constexpr uint32_t kAccessViolation = 0xC0000005;
inline constexpr uint32_t kIntegerDivideByZero = 0xC0000094;
inline constexpr uint32_t kStackOverflow = 0xC00000FD;
inline constexpr uint32_t kIllegalInstruction = 0xC000001D;
inline constexpr uint32_t kBreakpoint = 0x80000003;
inline constexpr uint32_t kFatalAppExit = 0x40000015;        // abort()
inline constexpr uint32_t kInvalidSystemService = 0xC000001C; // a refused system call
inline constexpr uint32_t kFloatDivideByZero = 0xC000008E;
inline constexpr uint32_t kFloatInexactResult = 0xC000008F;
inline constexpr uint32_t kFloatInvalidOperation = 0xC0000090;
inline constexpr uint32_t kFloatOverflow = 0xC0000091;
inline constexpr uint32_t kFloatUnderflow = 0xC0000093;
inline constexpr uint32_t kIntegerOverflow = 0xC0000095;
inline constexpr uint32_t kArrayBoundsExceeded = 0xC000008C;

struct CrashInfo {
    char exceptionType[40] = {};
    char message[64] = {};     // "Unhandled exception: " + exceptionType
    char callstack[64] = {};   // empty
    char logTail[64] = {};     // empty
    uint64_t exceptionAddress = 0; // the faulting instruction
    uint32_t threadID = 0;
    char osVersion[64] = {};     // empty
    char gpuName[64] = {};       // empty
    char engineVersion[64] = {}; // empty
    uint64_t totalRAM = 0;     // bytes; 0 when the query failed
    uint64_t availableRAM = 0; // bytes; 0 when the query failed
    uint64_t stackFingerprint = 0;
};

// The code a fatal signal stands for: SIGSEGV and SIGBUS an access violation (a stack
// overflow when the fault is at the stack pointer), an integer SIGFPE a division by zero
// (or an overflow), a floating-point one its float code, SIGILL an illegal instruction,
// SIGTRAP a breakpoint, SIGABRT a fatal application exit, SIGSYS an invalid system service.
// Any other signal gives 0xE0000000 + the signal number.
uint32_t CrashCodeForSignal(int signalNumber, int signalCode, bool faultAtStackPointer);

// Fills exceptionType ("AccessViolation", "DivideByZero", "StackOverflow", or
// "Unknown (0x" + eight lower-case hex digits + ")") and message.
void SetCrashException(CrashInfo& info, uint32_t code);

// The ".log" text: six lines, each ended by a line feed. Returns its length (cut at capacity).
size_t FormatCrashLog(const CrashInfo& info, char* out, size_t capacity);
// The ".json" document: one line, members in a fixed order, no trailing line feed.
size_t FormatCrashMetadata(const CrashInfo& info, char* out, size_t capacity);

// "crash_YYYYmmdd_HHMMSS" for a wall-clock time (seconds since 1970 UTC) shifted by the
// local UTC offset. Returns its length (21), written with a terminating NUL (needs 22 bytes).
size_t FormatCrashStem(int64_t utcSeconds, int64_t utcOffsetSeconds, char* out, size_t capacity);

} // namespace nyra::core::crash
