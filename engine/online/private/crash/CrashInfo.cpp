/*
 * Turns a fatal signal into an exception code, names it in a CrashInfo, and formats that record as
 * a text report, a JSON document and a time-stamped file stem. All output goes through SafeText
 * into buffers supplied by the caller, so the code can run inside a signal handler.
 * SetCrashException must run before the two report formatters, which print the type and message it
 * fills in. Calendar dates are worked out with integer arithmetic instead of the C library's time
 * functions.
 */
#include "online/private/crash/CrashInfo.h"

#include <signal.h>

#include "online/private/crash/SafeText.h"

namespace nyra::core::crash {
namespace {

void CopyText(char* out, size_t capacity, const char* text) {
    SafeText t(out, capacity);
    t.Append(text);
    t.CString();
}

// Writes a comma before the member unless it is the first. Only the value is escaped, so keys must
// be plain literals.
void JsonString(SafeText& t, const char* key, const char* value, bool first = false) {
    if (!first) t.Char(',');
    t.Char('"');
    t.Append(key);
    t.Append("\":\"");
    t.JsonEscaped(value, SafeLength(value));
    t.Char('"');
}

// Starts with a comma unconditionally, so a number can never be the first member of the object.
void JsonNumber(SafeText& t, const char* key, uint64_t value) {
    t.Append(",\"");
    t.Append(key);
    t.Append("\":");
    t.Decimal(value);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Shifts the origin to 0000-03-01. Years then begin in March, which puts the leap day at the
    // end of the year. Day 0 becomes 719468: era 4, day-of-era 135080, year-of-era 369,
    // day-of-year 306, which comes out as 1970-01-01.
    days += 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
    // for negative days, which keeps doe within 0 to 146096.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // The corrections remove leap days before dividing by 365. The last term matters on the final
    // day of an era: for 2000-02-29 doe is 146096, and without it yoe would be 400 instead of 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March as 0, so 10 and 11 are January and February, which belong to the next
    // civil year; the line below adds that year.
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

void TwoDigits(SafeText& t, unsigned value) {
    t.Char(static_cast<char>('0' + value / 10 % 10));
    t.Char(static_cast<char>('0' + value % 10));
}

} // namespace

uint32_t CrashCodeForSignal(int signalNumber, int signalCode, bool faultAtStackPointer) {
    switch (signalNumber) {
    case SIGSEGV:
    case SIGBUS: return faultAtStackPointer ? kStackOverflow : kAccessViolation;
    case SIGFPE:
        switch (signalCode) {
        case FPE_INTDIV: return kIntegerDivideByZero;
        case FPE_INTOVF: return kIntegerOverflow;
        case FPE_FLTDIV: return kFloatDivideByZero;
        case FPE_FLTOVF: return kFloatOverflow;
        case FPE_FLTUND: return kFloatUnderflow;
        case FPE_FLTRES: return kFloatInexactResult;
        case FPE_FLTINV: return kFloatInvalidOperation;
        case FPE_FLTSUB: return kArrayBoundsExceeded;
        // A SIGFPE sent with kill carries none of the codes above and is reported as an integer
        // division by zero.
        default: return kIntegerDivideByZero;
        }
    case SIGILL: return kIllegalInstruction;
    case SIGTRAP: return kBreakpoint;
    case SIGABRT: return kFatalAppExit;
    case SIGSYS: return kInvalidSystemService;
    // The mask keeps the number within the low byte, so it cannot disturb the 0xE0000000 prefix;
    // signal 3 gives 0xE0000003.
    default: return 0xE0000000u + static_cast<uint32_t>(signalNumber & 0xFF);
    }
}

void SetCrashException(CrashInfo& info, uint32_t code) {
    switch (code) {
    case kAccessViolation: CopyText(info.exceptionType, sizeof info.exceptionType, "AccessViolation"); break;
    case kIntegerDivideByZero: CopyText(info.exceptionType, sizeof info.exceptionType, "DivideByZero"); break;
    case kStackOverflow: CopyText(info.exceptionType, sizeof info.exceptionType, "StackOverflow"); break;
    // Codes without a name of their own show their number: a floating-point division by zero
    // becomes "Unknown (0xc000008e)".
    default: {
        SafeText t(info.exceptionType, sizeof info.exceptionType);
        t.Append("Unknown (0x");
        t.Hex(code, 8);
        t.Char(')');
        t.CString();
    }
    }
    // Built from exceptionType, so that field must be complete first. The prefix has 21 characters
    // and the type at most 39, which fits the 64-byte message.
    SafeText m(info.message, sizeof info.message);
    m.Append("Unhandled exception: ");
    m.Append(info.exceptionType);
    m.CString();
}

size_t FormatCrashLog(const CrashInfo& info, char* out, size_t capacity) {
    SafeText t(out, capacity);
    t.Append("=== NYRAENGINE CRASH REPORT ===\n");
    t.Append("Exception: ");
    t.Append(info.exceptionType);
    t.Append("\nAddress:   0x");
    t.Hex(info.exceptionAddress);
    t.Append("\nThread:    ");
    t.Decimal(info.threadID);
    t.Append("\nRAM:       ");
    // Whole megabytes, rounded down: 8000000000 bytes prints as 7629. A failed memory query prints
    // as 0.
    t.Decimal(info.availableRAM / 1048576);
    t.Append(" MB available / ");
    t.Decimal(info.totalRAM / 1048576);
    t.Append(" MB total\n");
    t.Append("===================================\n");
    return t.Size();
}

size_t FormatCrashMetadata(const CrashInfo& info, char* out, size_t capacity) {
    SafeText t(out, capacity);
    t.Char('{');
    JsonString(t, "exceptionType", info.exceptionType, true);
    JsonString(t, "message", info.message);
    JsonString(t, "callstack", info.callstack);
    JsonString(t, "logTail", info.logTail);
    // The address is quoted because JSON has no hexadecimal numbers; 16 digits hold any 64-bit
    // address.
    t.Append(",\"exceptionAddress\":\"0x");
    t.Hex(info.exceptionAddress, 16);
    t.Char('"');
    JsonNumber(t, "threadID", info.threadID);
    JsonString(t, "osVersion", info.osVersion);
    JsonString(t, "gpuName", info.gpuName);
    JsonString(t, "engineVersion", info.engineVersion);
    JsonNumber(t, "totalRAM", info.totalRAM);
    JsonNumber(t, "availableRAM", info.availableRAM);
    JsonNumber(t, "stackFingerprint", info.stackFingerprint);
    t.Char('}');
    return t.Size();
}

size_t FormatCrashStem(int64_t utcSeconds, int64_t utcOffsetSeconds, char* out, size_t capacity) {
    const int64_t local = utcSeconds + utcOffsetSeconds;
    int64_t days = local / 86400;
    int64_t seconds = local % 86400;
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder. For local
    // = -1 this gives day -1 and second 86399, that is 1969-12-31 23:59:59.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, year, month, day);
    SafeText t(out, capacity);
    t.Append("crash_");
    // Decimal takes an unsigned value, so a negative year is written as 0 instead of wrapping to a
    // huge number.
    t.Decimal(year < 0 ? 0 : static_cast<uint64_t>(year));
    TwoDigits(t, month);
    TwoDigits(t, day);
    t.Char('_');
    // Month, day and time are zero-padded so that stems sort by time: 0 seconds UTC with an offset
    // of 3600 gives "crash_19700101_010000".
    TwoDigits(t, static_cast<unsigned>(seconds / 3600));
    TwoDigits(t, static_cast<unsigned>(seconds / 60 % 60));
    TwoDigits(t, static_cast<unsigned>(seconds % 60));
    const size_t length = t.Size();
    t.CString();
    return length;
}

} // namespace nyra::core::crash
