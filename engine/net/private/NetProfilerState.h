// Test seam of the network profiler: back to the state of process start (off, never enabled).
#pragma once

namespace nyra::net::detail {
void ResetNetProfilerForTest();
}
