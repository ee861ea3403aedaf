// A minidump of the crashing process in the MDMP layout that debuggers read (lldb among
// them): system information, the exception, the crashing thread with its register context
// and its stack, the loaded modules with their build ids, and the memory map. Nothing else:
// no heap, no environment, no command line. Written from the crash handler: no allocation,
// no locks, system calls only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ucontext.h>

namespace nyra::core::crash {

// What the crash handler knows; the system fields are filled at install by PrepareMinidump.
struct MinidumpFacts {
    // Prepared at install.
    uint32_t processId = 0;
    uint32_t processorCount = 0;
    uint16_t processorLevel = 0;    // CPU family
    uint16_t processorRevision = 0; // model << 8 | stepping
    uint32_t cpuVendor[3] = {};     // CPUID leaf 0
    uint32_t cpuVersion = 0;        // CPUID leaf 1, EAX
    uint32_t cpuFeatures = 0;       // CPUID leaf 1, EDX
    uint32_t osMajor = 0, osMinor = 0, osBuild = 0;
    char osText[192] = {};          // "Linux <release> <version> <machine>"
    uintptr_t executableAnchor = 0; // an address inside the executable: its module goes first

    // The crash.
    int signalNumber = 0;
    int signalCode = 0;
    uint64_t faultAddress = 0;
    uint32_t threadId = 0;
    uint32_t timeStamp = 0; // seconds since 1970 UTC
    const ucontext_t* context = nullptr;
    uint64_t stackStart = 0; // the stack range to copy (unreadable pages are written as zeros)
    uint64_t stackEnd = 0;
};

// One ELF file mapped into the process, from its first mapping (at file offset 0) to the end
// of its last.
struct CrashModule {
    uint64_t base;
    uint64_t end;
    const char* path; // inside the copy of the memory map, not terminated
    uint32_t pathLength;
    uint8_t buildId[40];
    uint32_t buildIdLength;
};

// The modules as /proc/self/maps lists them now, the one holding `anchor` first, read into the
// memory ReserveMinidumpMemory set aside (none without it). Signal-safe. The list stays valid
// until the next scan or dump.
size_t ScanCrashModules(uintptr_t anchor, const CrashModule** modules);

// Fills the system fields (CPU, kernel, process id). Not signal-safe: call at install.
void PrepareMinidump(MinidumpFacts& facts);

// Working memory for one dump, set aside at install: a copy of /proc/self/maps and a write
// buffer. Returns false when it cannot be mapped (dumps are then left out).
bool ReserveMinidumpMemory();

// Writes the dump to `fd` from its start. False when a write failed (the file is then not a
// usable dump and the caller deletes it).
bool WriteMinidump(int fd, const MinidumpFacts& facts);

} // namespace nyra::core::crash
