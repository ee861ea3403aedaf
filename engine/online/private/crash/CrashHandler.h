// The crash handler's inside, for tests and benchmarks: the three files are written by
// WriteCrashFiles, which the signal handler calls before it re-raises the signal.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace nyra::core::crash {

// Sets aside everything the handler needs (symbols, time zone offset, memory query, buffers).
// Once; Install calls it.
void PrepareCrashHandler();

// Writes "<crash folder>/crash_<local time>.{log,dmp,json}" for this signal and register
// context. Returns the number of files written (3 when all went well). Signal-safe once
// PrepareCrashHandler ran.
int WriteCrashFiles(int signalNumber, const siginfo_t* info, const ucontext_t* context);

// The crashing thread's frames, innermost first: the faulting instruction, then the return
// addresses along the frame-pointer chain within the thread's stack. Signal-safe.
size_t CaptureCrashFrames(const ucontext_t* context, uint64_t* frames, size_t capacity);

// The base path of the last report written ("<folder>/crash_..."), "" before any.
const char* LastCrashBasePath();

} // namespace nyra::core::crash
