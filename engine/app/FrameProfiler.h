// The per-frame profiler record: named zones of the current frame, their nesting depth and the
// frame's start. The main loop clears it at the start of every frame. Main thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace nyra::app {

class FrameProfiler {
public:
    struct Zone {
        std::string name;
    };

    static FrameProfiler& Get();

    // Drops the previous frame's zones.
    void BeginFrame() { m_Zones.clear(); }

    std::vector<Zone>& Zones() { return m_Zones; }
    int32_t depth = 0;
    std::chrono::steady_clock::time_point frameStart{};

private:
    std::vector<Zone> m_Zones;
};

} // namespace nyra::app
