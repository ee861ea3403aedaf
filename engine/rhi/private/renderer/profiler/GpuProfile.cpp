/*
 * Turns GPU timestamp pairs into milliseconds and keeps recent samples per scope name in a ring.
 * Each recorded time updates its scope's ring and appends a row with statistics over it, and the
 * text table prints the rows in that order.
 */
#include "rhi/private/renderer/profiler/GpuProfile.h"

#include <algorithm>
#include <cstdio>

#include "rhi/private/renderer/CommandArgs.h"

namespace nyra::rhi {

double GpuProfile::PairMs(uint64_t begin, uint64_t end, double periodNs) {
    // Unsigned subtraction would wrap to a huge time here. Otherwise 500000 ticks at 1 ns each
    // give 0.5 ms.
    if (end < begin) return 0.0;
    return static_cast<double>(end - begin) * periodNs * 0.000001;
}

void GpuProfile::Record(const char* name, uint8_t depth, double ms) {
    GpuScopeHistory& h = m_History[name];
    h.samples[h.next] = static_cast<float>(ms);
    h.next = (h.next + 1) % static_cast<uint32_t>(h.samples.size());
    // Until the ring is full, slots 0 to count - 1 hold the samples; after that count stays at the
    // size and new samples replace the oldest, so the loop below never reads an unfilled slot.
    h.count = std::min<uint32_t>(h.count + 1, static_cast<uint32_t>(h.samples.size()));
    float sum = 0.0f, minimum = 3.4e38f, maximum = 0.0f;
    for (uint32_t i = 0; i < h.count; ++i) {
        sum += h.samples[i];
        minimum = std::min(minimum, h.samples[i]);
        maximum = std::max(maximum, h.samples[i]);
    }
    // The row keeps the name pointer, so the string must outlive it.
    m_Rows.push_back({name, static_cast<float>(ms), sum / static_cast<float>(h.count), minimum, maximum, depth});
}

// Fires once, then stays off at -1: a start value of 2 returns false, false, true.
bool GpuProfile::TickAuto() {
    if (autoFrames < 0) return false;
    --autoFrames;
    return autoFrames < 0;
}

std::string GpuProfile::Format() const {
    if (!active) return "GPU timestamps unavailable on this device";
    if (m_Rows.empty()) return "no GPU timings yet (render a frame first)";
    char line[160];
    std::snprintf(line, sizeof(line), "%-26s %8s %8s %8s %8s", "pass (ms)", "last", "avg", "min", "max");
    std::string text = line;
    for (const GpuTimingRow& row : m_Rows) {
        const int indent = 2 * row.depth;
        // Indent and name share 26 columns, so at depth 2 it is 4 + 22 and the numbers stay
        // aligned.
        std::snprintf(line, sizeof(line), "\n%*s%-*s %8.3f %8.3f %8.3f %8.3f", indent, "", std::max(26 - indent, 0),
                      row.name ? row.name : "", static_cast<double>(row.lastMs), static_cast<double>(row.avgMs),
                      static_cast<double>(row.minMs), static_cast<double>(row.maxMs));
        text += line;
    }
    return text;
}

const GpuScopeHistory* GpuProfile::History(const std::string& name) const {
    const auto found = m_History.find(name);
    return found == m_History.end() ? nullptr : &found->second;
}

int32_t GpuProfile::ParseAutoFrames(const std::vector<std::string>& args) {
    if (args.empty()) return 60;
    const int32_t value = ReadLenientInt(args[0]);
    // Zero and negative values become 1, so parsing never yields the negative "off" state.
    return value <= 0 ? 1 : static_cast<int32_t>(value);
}

} // namespace nyra::rhi
