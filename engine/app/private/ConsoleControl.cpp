#include "app/ConsoleControl.h"

#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>

#include "core/Log.h"
#include "core/Thread.h"

namespace nyra::app {
namespace {
std::atomic<bool> g_SignalShutdownRequested{false};
std::atomic<bool> g_ShutdownStarted{false};
std::atomic<bool> g_ShutdownComplete{false};
std::atomic<int> g_SignalCount{0};
std::atomic<int> g_FirstSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

// sem_post is async-signal-safe: it is how the handler wakes the watchdog.
sem_t g_SignalArrived;
sem_t g_ShutdownReached;
sem_t g_LogWritten;

extern "C" void HandleConsoleControlSignal(int signalNumber) { detail::OnConsoleControlSignal(signalNumber); }

// Waits on the semaphore until the deadline (monotonic); false when it passed.
bool WaitUntil(sem_t& semaphore, const timespec& deadline) {
    for (;;) {
        if (sem_clockwait(&semaphore, CLOCK_MONOTONIC, &deadline) == 0) return true;
        if (errno != EINTR) return false;
    }
}

timespec SecondsFromNow(int seconds) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += seconds;
    return now;
}

void Watchdog() {
    core::SetCurrentThreadName("Shutdown watchdog");
    while (sem_wait(&g_SignalArrived) != 0) {
    }
    if (WaitUntil(g_ShutdownReached, SecondsFromNow(kShutdownReachSeconds))) return;
    const int code = 128 + g_FirstSignal.load();
    // The log goes through the logger's lock, which a stuck main thread might hold: it is
    // written from a thread of its own, and the exit does not wait for it long.
    std::thread([code] {
        LogApp.Error("Shutdown requested by signal, but the main loop did not reach its shutdown within {} s; "
                     "exiting with code {}",
                     kShutdownReachSeconds, code);
        FlushLog();
        sem_post(&g_LogWritten);
    }).detach();
    if (!WaitUntil(g_LogWritten, SecondsFromNow(2))) {
        const char text[] = "[App] Shutdown requested by signal, but the main loop did not reach its shutdown; exiting\n";
        (void)!::write(STDERR_FILENO, text, sizeof(text) - 1);
    }
    ::_exit(code);
}
} // namespace

namespace detail {
void OnConsoleControlSignal(int signalNumber) {
    // Only async-signal-safe work here: no logging, no allocation, no waiting. The orderly
    // shutdown runs on the main thread.
    const int count = g_SignalCount.fetch_add(1) + 1;
    g_SignalShutdownRequested.exchange(true);
    if (count == 1) {
        g_FirstSignal.store(signalNumber);
        sem_post(&g_SignalArrived);
        return;
    }
    // Asked twice: the user does not want to wait for the orderly shutdown.
    if (signalNumber == SIGINT || signalNumber == SIGTERM) ::_exit(128 + signalNumber);
}
} // namespace detail

void InstallConsoleControlHandler() {
    static std::once_flag started;
    std::call_once(started, [] {
        sem_init(&g_SignalArrived, 0, 0);
        sem_init(&g_ShutdownReached, 0, 0);
        sem_init(&g_LogWritten, 0, 0);
        // Detached and asleep on its semaphore: it costs nothing until a signal arrives, and
        // the process may end under it at any time.
        std::thread(Watchdog).detach();
    });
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

void MarkShutdownStarted() {
    if (!g_ShutdownStarted.exchange(true)) sem_post(&g_ShutdownReached);
}

void MarkShutdownComplete() { g_ShutdownComplete.store(true); }
bool IsShutdownComplete() { return g_ShutdownComplete.load(); }

} // namespace nyra::app
