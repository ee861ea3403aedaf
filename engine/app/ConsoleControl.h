// SIGINT, SIGTERM and SIGHUP end a run in order: the handler only sets an atomic flag, the
// main loop sees it at the start of its next iteration and requests shutdown. A main thread
// that is stuck (inside one long call, blocked in the system) never gets there, so a watchdog
// thread waits kShutdownReachSeconds for Engine::Shutdown to begin; when it does not, the
// watchdog logs one line, flushes the log and ends the process with 128 + the signal's number.
// A second SIGINT or SIGTERM ends it at once with the same code. Saved data is written
// atomically, so neither loses a save.
#pragma once

namespace nyra::app {

// Seconds between a termination request and the forced exit while the shutdown has not begun.
inline constexpr int kShutdownReachSeconds = 10;

// Installs the handler for the three signals and starts the watchdog, which sleeps until a
// signal arrives (idempotent). Main thread.
void InstallConsoleControlHandler();
// True once a signal arrived; never cleared. Any thread.
bool IsSignalShutdownRequested();
// Set by Engine::Shutdown as it begins, which stands the watchdog down; never cleared.
void MarkShutdownStarted();
// Set by Engine::Shutdown after its last log line; never cleared. Any thread.
void MarkShutdownComplete();
bool IsShutdownComplete();

namespace detail {
// What the signal handler does, callable without a signal (tests). A second call with SIGINT
// or SIGTERM ends the process.
void OnConsoleControlSignal(int signalNumber);
}

} // namespace nyra::app
