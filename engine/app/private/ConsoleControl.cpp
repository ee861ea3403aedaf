#include "app/ConsoleControl.h"

#include <atomic>
#include <csignal>

namespace nyra::app {
namespace {
std::atomic<bool> g_SignalShutdownRequested{false};
std::atomic<bool> g_ShutdownComplete{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

extern "C" void HandleConsoleControlSignal(int signalNumber) { detail::OnConsoleControlSignal(signalNumber); }
} // namespace

namespace detail {
void OnConsoleControlSignal(int) {
    // Only async-signal-safe work here: no logging, no allocation, no waiting. The orderly
    // shutdown runs on the main thread.
    g_SignalShutdownRequested.exchange(true);
}
} // namespace detail

void InstallConsoleControlHandler() {
    struct sigaction action {};
    action.sa_handler = HandleConsoleControlSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART: a signal during a sleep or a read must not turn into a failed call elsewhere.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

bool IsSignalShutdownRequested() { return g_SignalShutdownRequested.load(); }
void MarkShutdownComplete() { g_ShutdownComplete.store(true); }
bool IsShutdownComplete() { return g_ShutdownComplete.load(); }

} // namespace nyra::app
