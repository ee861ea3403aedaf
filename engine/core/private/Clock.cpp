#include "core/Clock.h"

#include <cerrno>
#include <sched.h>
#include <time.h>

namespace nyra::core {

double GetTimeSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void PreciseSleep(double seconds) {
    if (!(seconds > 0.0)) return;
    const double deadline = GetTimeSeconds() + seconds;
    // Sleep to half a millisecond before the deadline, then spin: the wake-up is as exact as
    // the clock rather than the scheduler's tick.
    const double coarse = seconds - 0.0005;
    if (coarse > 0.0) {
        const double wake = deadline - 0.0005;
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
    while (GetTimeSeconds() < deadline) sched_yield();
}

} // namespace nyra::core
