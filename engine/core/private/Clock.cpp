#include "core/Clock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

namespace nyra::core {

namespace {

// The spin never covers more than this, whatever one slow wake-up measured: half a
// millisecond is what a fixed spin tail would cost on every sleep.
constexpr double kMaxWakeLatency = 0.0005;
// Until a wake-up has been measured: the usual latency of a desktop kernel.
constexpr double kFirstWakeLatency = 0.0001;

std::atomic<double> g_WakeLatency{kFirstWakeLatency};

// The kernel may defer a sleeping thread's wake-up by the thread's timer slack (50 us by
// default) to batch timers; a thread that sleeps precisely asks for none. This is the
// high-resolution timer of the sleep, set once per thread.
thread_local bool t_PreciseTimer = false;

void SleepUntil(double wake) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(wake);
    ts.tv_nsec = static_cast<long>((wake - static_cast<double>(ts.tv_sec)) * 1e9);
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

double GetTimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double SleepWakeLatency() { return g_WakeLatency.load(std::memory_order_relaxed); }

double detail::NextWakeLatency(double current, double measured) {
    // A decaying maximum: one late wake raises the estimate at once, and it comes down again
    // over some tens of sleeps (a thirty-second per sleep) once the kernel wakes on time.
    return std::clamp(std::max(measured, current - current / 32.0), 0.0, kMaxWakeLatency);
}

void PreciseSleep(double seconds) {
    if (!(seconds > 0.0)) return;
    const double deadline = GetTimeSeconds() + seconds;
    if (!t_PreciseTimer) {
        t_PreciseTimer = true;
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    }
    // Sleep while more time is left than the kernel may take to wake us, then spin the rest:
    // the wake-up is as exact as the clock, and the spin as short as the kernel allows.
    for (;;) {
        const double latency = SleepWakeLatency();
        const double remaining = deadline - GetTimeSeconds();
        if (remaining <= 0.0) return;
        if (remaining <= latency) break;
        const double wake = deadline - latency;
        SleepUntil(wake);
        // NOTE: threads update the estimate without a lock; a lost update only delays it.
        g_WakeLatency.store(detail::NextWakeLatency(SleepWakeLatency(), GetTimeSeconds() - wake),
                            std::memory_order_relaxed);
    }
    while (GetTimeSeconds() < deadline) sched_yield();
}

} // namespace nyra::core
