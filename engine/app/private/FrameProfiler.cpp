#include "app/FrameProfiler.h"

namespace nyra::app {

FrameProfiler& FrameProfiler::Get() {
    static FrameProfiler profiler;
    return profiler;
}

} // namespace nyra::app
