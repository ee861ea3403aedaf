// The monotonic clock and the precise sleep of the frame cap. Any thread.
#pragma once

namespace nyra::core {

// Monotonic time in seconds; only differences are meaningful.
double GetTimeSeconds();

// Blocks for at least `seconds`: a kernel sleep that ends half a millisecond early, then a
// yielding spin to the deadline. Zero or negative returns at once.
void PreciseSleep(double seconds);

} // namespace nyra::core
