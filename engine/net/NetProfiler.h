// Main-thread CPU time of the networking code in 13 fixed zones, and the bytes through some
// of them. Off unless enabled for the run (--net-profile); while off a scope costs one flag
// test and no clock read. Process-wide and unsynchronised: main thread only.
//
//   { NetProfileScope zone(NetProfileZone::Poll); ... }
//   NetProfiler::AddBytes(NetProfileZone::RecvFrom, length);
#pragma once

#include <cstdint>
#include <string>

namespace nyra::net {

enum class NetProfileZone : uint8_t {
    Tick = 0,
    Serialize = 1,
    Broadcast = 2,
    ChannelSend = 3,
    Flush = 4,
    BuildPacket = 5,
    SendData = 6,
    Seal = 7,
    SendTo = 8,
    Poll = 9,
    RecvFrom = 10,
    Open = 11,
    ChannelRecv = 12,
};
inline constexpr int kNetProfileZoneCount = 13;

struct NetProfileRecord {
    uint64_t totalNanoseconds = 0;
    uint64_t calls = 0;
    uint64_t bytes = 0;
};

namespace detail {
extern bool g_NetProfileEnabled;
uint64_t NetProfileNow();
void NetProfileAddTime(NetProfileZone zone, uint64_t nanoseconds);
void NetProfileAddBytes(NetProfileZone zone, uint64_t count);
} // namespace detail

class NetProfiler {
public:
    // Zeroes every record, starts the clock and switches profiling on for the rest of the run
    // (again restarts the figures).
    static void Enable();
    static bool IsEnabled() { return detail::g_NetProfileEnabled; }

    static void AddBytes(NetProfileZone zone, uint64_t count) {
        if (detail::g_NetProfileEnabled) detail::NetProfileAddBytes(zone, count);
    }
    // Adds one finished call of `nanoseconds` to the zone (what a scope does when it ends).
    static void Record(NetProfileZone zone, uint64_t nanoseconds) {
        if (detail::g_NetProfileEnabled) detail::NetProfileAddTime(zone, nanoseconds);
    }
    static NetProfileRecord Get(NetProfileZone zone);
    // The label the report prints, indented by nesting ("Tick", "  ChannelSend", ...).
    static const char* Label(NetProfileZone zone);

    // The fixed-width table; `seconds` < 0 means the time since Enable (0 when never enabled).
    // Zones without finished calls are left out.
    static std::string Report(double seconds);
};

// Times one call of a zone. A scope that began while profiling was off is never counted.
class NetProfileScope {
public:
    explicit NetProfileScope(NetProfileZone zone) : m_Zone(zone), m_Active(detail::g_NetProfileEnabled) {
        if (m_Active) m_Start = detail::NetProfileNow();
    }
    ~NetProfileScope() {
        if (m_Active) detail::NetProfileAddTime(m_Zone, detail::NetProfileNow() - m_Start);
    }
    NetProfileScope(const NetProfileScope&) = delete;
    NetProfileScope& operator=(const NetProfileScope&) = delete;

private:
    NetProfileZone m_Zone;
    bool m_Active;
    uint64_t m_Start = 0;
};

} // namespace nyra::net
