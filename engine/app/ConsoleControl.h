// SIGINT, SIGTERM and SIGHUP end a run in order: the handler only sets an atomic flag, the
// main loop sees it at the start of its next iteration and requests shutdown.
#pragma once

namespace nyra::app {

// Installs the handler for the three signals (idempotent). Main thread.
void InstallConsoleControlHandler();
// True once a signal arrived; never cleared. Any thread.
bool IsSignalShutdownRequested();
// Set by Engine::Shutdown after its last log line; never cleared. Any thread.
void MarkShutdownComplete();
bool IsShutdownComplete();

namespace detail {
// What the signal handler does, callable without a signal (tests).
void OnConsoleControlSignal(int signalNumber);
}

} // namespace nyra::app
