// The monotonic clock and the precise sleep of the frame cap. Any thread.
#pragma once

namespace nyra::core {

// Monotonic time in seconds; only differences are meaningful.
double GetTimeSeconds();

// Blocks for at least `seconds`: a kernel sleep that ends early by the kernel's measured
// wake-up latency, then a yielding spin to the deadline. The spin covers only what the sleep
// cannot be trusted with, so a long sleep costs next to no processor time. Zero or negative
// returns at once.
void PreciseSleep(double seconds);

// How late PreciseSleep expects the kernel to wake it, in seconds: the recent worst wake-up
// latency, at most half a millisecond. Shared by every thread.
double SleepWakeLatency();

namespace detail {
// The latency estimate after one wake `measured` seconds late: the larger of the measured
// value and the old estimate decayed by a thirty-second, clamped to [0, 0.0005].
double NextWakeLatency(double current, double measured);
} // namespace detail

} // namespace nyra::core
