/*
 * Adds up time, calls and bytes per network zone and prints them as a table. Enable clears the
 * records and starts the clock, the detail functions add to the records, and Report reads them
 * without resetting. All of it works on one static state with no locking.
 */
#include "net/NetProfiler.h"

#include <chrono>
#include <cstdio>

#include "net/private/NetProfilerState.h"

namespace nyra::net {

namespace {

struct ProfileState {
    NetProfileRecord records[kNetProfileZoneCount];
    bool startSet = false;
    uint64_t start = 0;
};

ProfileState& State() {
    static ProfileState state;
    return state;
}

// Indexed by the zone's numeric value, so the order must follow NetProfileZone. The leading spaces
// draw the nesting in the report.
constexpr const char* kLabels[kNetProfileZoneCount] = {
    "Tick", "Serialize", "Broadcast", "  ChannelSend", "  Flush", "    BuildPacket", "    SendData",
    "      Seal", "      sendto", "Poll", "  recvfrom", "  Open", "  ChannelRecv",
};

} // namespace

namespace detail {

bool g_NetProfileEnabled = false;

uint64_t NetProfileNow() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void NetProfileAddTime(NetProfileZone zone, uint64_t nanoseconds) {
    NetProfileRecord& record = State().records[static_cast<int>(zone)];
    record.totalNanoseconds += nanoseconds;
    record.calls += 1;
}

// Does not count a call, so a zone given bytes but no time stays out of the report.
void NetProfileAddBytes(NetProfileZone zone, uint64_t count) { State().records[static_cast<int>(zone)].bytes += count; }

void ResetNetProfilerForTest() {
    State() = ProfileState{};
    g_NetProfileEnabled = false;
}

} // namespace detail

void NetProfiler::Enable() {
    ProfileState& state = State();
    for (NetProfileRecord& record : state.records) record = NetProfileRecord{};
    state.start = detail::NetProfileNow();
    state.startSet = true;
    // Set last, after the records are cleared and the start time is taken.
    detail::g_NetProfileEnabled = true;
}

NetProfileRecord NetProfiler::Get(NetProfileZone zone) { return State().records[static_cast<int>(zone)]; }

const char* NetProfiler::Label(NetProfileZone zone) { return kLabels[static_cast<int>(zone)]; }

std::string NetProfiler::Report(double seconds) {
    const ProfileState& state = State();
    if (seconds < 0.0) {
        // The start is known only after Enable; without it the duration is 0 and percentages print
        // as 0.
        seconds = state.startSet ? static_cast<double>(detail::NetProfileNow() - state.start) / 1e9 : 0.0;
    }
    char line[256];
    std::string text = "Network CPU profile (zones nest as indented; % is of one core over ";
    std::snprintf(line, sizeof(line), "%.1f s)\n", seconds);
    text += line;
    std::snprintf(line, sizeof(line), "  %-18s %10s %10s %10s %7s %12s\n", "zone", "total ms", "calls", "avg us",
                  "% core", "MB");
    text += line;
    for (int zone = 0; zone < kNetProfileZoneCount; ++zone) {
        const NetProfileRecord& record = state.records[zone];
        // Leaves out idle zones and keeps the average below from dividing by zero.
        if (record.calls == 0) continue;
        const double totalMs = static_cast<double>(record.totalNanoseconds) / 1e6;
        const double averageUs = static_cast<double>(record.totalNanoseconds) / 1000.0 / static_cast<double>(record.calls);
        // Share of one core: 50 ms of work over 10 s gives 0.5%. Nested zones count inside their
        // parents too, so the column does not add up to a total.
        const double percent = seconds > 0.0 ? totalMs / 1000.0 / seconds * 100.0 : 0.0;
        const double megabytes = static_cast<double>(record.bytes) / 1048576.0;
        std::snprintf(line, sizeof(line), "  %-18s %10.1f %10llu %10.2f %6.1f%% %12.1f\n", kLabels[zone], totalMs,
                      static_cast<unsigned long long>(record.calls), averageUs, percent, megabytes);
        text += line;
    }
    return text;
}

} // namespace nyra::net
