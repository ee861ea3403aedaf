// The texts and figures the engine builds from its networking objects: the "net.status"
// reply, the session summary and channel line of the shutdown, and the network part of the
// health snapshot. Each takes the network manager and, when the engine holds them, the UDP
// transport and the replication manager (null otherwise). Main thread only.
#pragma once

#include <string>

#include "app/HealthSnapshot.h"

namespace nyra::net {
class NetworkManager;
class ReplicationManager;
class UdpTransport;
}

namespace nyra::app {

class Engine;

// "no network session" without a network manager; otherwise the status line and its
// replication, connection and channel lines.
std::string BuildNetStatusText(const Engine& engine);
std::string BuildNetStatusText(const net::NetworkManager* network, const net::UdpTransport* transport,
                               const net::ReplicationManager* replication);

// "Network session summary: sent=...B recv=...B" with the transport and replication counters.
std::string BuildNetworkSummary(const net::NetworkManager& network, const net::UdpTransport* transport,
                                const net::ReplicationManager* replication);
// The first 16 channels, "1: rtt 12.0ms resendAfter 100ms resends 0 | 2: ..."; empty when
// there is none.
std::string BuildChannelSummary(const net::UdpTransport& transport);

HealthNetworkFigures CollectHealthNetworkFigures(const net::NetworkManager& network,
                                                 const net::UdpTransport* transport,
                                                 const net::ReplicationManager* replication);

} // namespace nyra::app
