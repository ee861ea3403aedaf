// The CPU half of the GPU profiler: a 60-sample history per scope name, the rows of the last
// frame read back, the table r.profilegpu prints and the countdown of r.profilegpu.auto. The
// renderer feeds it the timestamps of each frame slot it reads back. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace nyra::rhi {

struct GpuScopeHistory {
    std::array<float, 60> samples{};
    uint32_t next = 0;
    uint32_t count = 0;
};

struct GpuTimingRow {
    const char* name = nullptr; // the scope's own name (static lifetime), not a copy
    float lastMs = 0, avgMs = 0, minMs = 0, maxMs = 0;
    uint8_t depth = 0; // 0 the frame, 1 a top-level scope, 2 a scope nested once, ...
};

class GpuProfile {
public:
    // Timestamps exist on this device and the query pool was made.
    bool active = false;
    int32_t autoFrames = -1; // r.profilegpu.auto's countdown; -1 off

    // Milliseconds between two timestamps; 0 when the end lies before the begin.
    static double PairMs(uint64_t begin, uint64_t end, double periodNs);

    // A new readback: the rows of the frame before are dropped.
    void BeginReadback() { m_Rows.clear(); }
    // Adds one sample to the name's history and appends the row as the history stands.
    void Record(const char* name, uint8_t depth, double ms);
    // Ticks the countdown once per frame whose timings were read back; true (once) when the
    // report is due: at the (N + 1)-th such frame after the command.
    bool TickAuto();

    // The table: "GPU timestamps unavailable on this device" while inactive, "no GPU timings
    // yet (render a frame first)" before the first readback, else a header and one line per
    // row, without a trailing newline.
    std::string Format() const;

    const std::vector<GpuTimingRow>& Rows() const { return m_Rows; }
    const GpuScopeHistory* History(const std::string& name) const;

    // r.profilegpu.auto's N: the integer the first argument begins with, 60 without one, at
    // least 1.
    static int32_t ParseAutoFrames(const std::vector<std::string>& args);

private:
    std::unordered_map<std::string, GpuScopeHistory> m_History;
    std::vector<GpuTimingRow> m_Rows;
};

} // namespace nyra::rhi
