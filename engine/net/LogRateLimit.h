// Warnings a peer can set off at will (a refused call, a malformed payload, a full server)
// are logged at most once per interval per kind; the next one logged says how many were left
// out. The caller supplies the clock.
//
//   uint64_t skipped = 0;
//   if (m_FullServer.Allow(clock, skipped)) LogNetwork.Warn("Peer {} rejected{}", id, SuppressedSuffix(skipped));
#pragma once

#include <cstdint>
#include <string>

namespace nyra::net {

class LogRateLimit {
public:
    static constexpr double kInterval = 10.0;

    // True when a line may be logged at `now`; `suppressed` is then the number of lines left
    // out since the last one logged. False counts one more left out.
    bool Allow(double now, uint64_t& suppressed) {
        if (m_Logged && now - m_LastLog < kInterval && now >= m_LastLog) {
            ++m_Suppressed;
            return false;
        }
        suppressed = m_Suppressed;
        m_Suppressed = 0;
        m_LastLog = now;
        m_Logged = true;
        return true;
    }

private:
    double m_LastLog = 0.0;
    bool m_Logged = false;
    uint64_t m_Suppressed = 0;
};

// "" for 0, else " (N more since the last report)".
inline std::string SuppressedSuffix(uint64_t suppressed) {
    if (suppressed == 0) return std::string();
    return " (" + std::to_string(suppressed) + " more since the last report)";
}

} // namespace nyra::net
