/*
 * Reads the counters of the network session and renders them three ways: a multi-line status text,
 * one-line summaries and a plain figure record for the health snapshot. The status text and the
 * session summary share TransportCounters, so their transport part reads the same. The transport
 * and replication objects are optional where they come as pointers, and a null one drops its part
 * of the output. Nothing is cached: each call asks the objects again through their getters.
 */
#include "app/NetStatus.h"

#include <cstdio>

#include "app/Engine.h"
#include "net/NetworkManager.h"
#include "net/ReplicationManager.h"
#include "net/ServerIdentity.h"
#include "net/UdpTransport.h"

namespace nyra::app {
namespace {

const char* RoleName(net::NetRole role) {
    switch (role) {
    case net::NetRole::Server: return "server";
    case net::NetRole::Client: return "client";
    default: return "none";
    }
}

std::string KeyHex(const std::array<uint8_t, 32>& key) { return net::BytesToHex(key.data(), key.size()); }

// The transport counters the status line and the summary share, from " rejectedDatagrams="
// to " resends=".
std::string TransportCounters(const net::UdpTransport& transport) {
    std::string text = " rejectedDatagrams=" + std::to_string(transport.GetRejectedDatagrams());
    // Sent comes before received: "datagrams=120/118" means 120 out and 118 in.
    text += " datagrams=" + std::to_string(transport.GetDatagramsSent()) + "/" +
            std::to_string(transport.GetDatagramsReceived());
    text += " sendFailures=" + std::to_string(transport.GetSendFailures());
    // The OS error code means something only after a failure, so with a count of 0 it is left out.
    if (transport.GetSendFailures() != 0) {
        text += " (last OS error " + std::to_string(transport.GetLastSendError()) + ")";
    }
    text += " fragmentGroupsDropped=" + std::to_string(transport.GetFragmentGroupsDropped());
    text += " resends=" + std::to_string(transport.GetResendCount());
    return text;
}

} // namespace

// Only gathers the engine's three objects; the overload below deals with null ones.
std::string BuildNetStatusText(const Engine& engine) {
    return BuildNetStatusText(engine.GetNetworkManager(), engine.GetUdpTransport(), engine.GetReplicationManager());
}

std::string BuildNetStatusText(const net::NetworkManager* network, const net::UdpTransport* transport,
                               const net::ReplicationManager* replication) {
    // Must stay first, since everything after it reads through network. The other two pointers are
    // tested where they are used.
    if (network == nullptr) return "no network session";
    const net::NetRole role = network->GetRole();
    std::string text = std::string("role=") + RoleName(role);
    text += " transport=";
    // The name comes from the network manager's own transport, while the counters below come from
    // the separate UDP pointer, so a session can show a name without counters.
    text += network->GetTransport() ? std::string(network->GetTransport()->GetName()) : std::string("unknown");
    if (transport != nullptr) {
        text += " encrypted=yes";
        // A server shows its own public key. A client shows the key it learned from the server,
        // and nothing until it has one, along with whether that key was pinned.
        if (role == net::NetRole::Server) {
            text += " serverKey=" + KeyHex(transport->GetPublicKey());
        } else if (transport->HasLearnedServerKey()) {
            text += " serverKey=" + KeyHex(transport->GetLearnedServerKey());
            text += transport->IsServerKeyPinned() ? " (pinned)" : " (unpinned)";
        }
        text += TransportCounters(*transport);
        // Marked loudly so that losses made by the simulation are not taken for real ones.
        if (transport->HasSimulatedConditions()) {
            text += " SIMULATED(dropped=" + std::to_string(transport->GetSimulatedDrops()) +
                    " held=" + std::to_string(transport->DelayedDatagramCount()) + ")";
        }
    }
    text += " connections=" + std::to_string(network->ConnectedCount());
    if (network->IsReconnecting()) text += " RECONNECTING attempt " + std::to_string(network->GetReconnectAttempts());
    text += " session=" + std::to_string(network->GetSessionGeneration());
    // Snapshot rate and replication mode are printed for the server role only.
    if (role == net::NetRole::Server) {
        text += " snapshotRate=" + std::to_string(network->GetConfig().tickRate) + "/s";
        text += network->GetConfig().deltaReplication ? " replication=delta" : " replication=full";
    }
    text += " sent=" + std::to_string(network->GetBytesSent()) + "B";
    text += " recv=" + std::to_string(network->GetBytesReceived()) + "B";

    if (replication != nullptr) {
        // Starts a new indented line, as the connection and channel entries below do. Example:
        // "snapshots out=10 (40 entities, last 4)" gives the snapshot total, the entity total and
        // the entity count of the latest one.
        text += "\n  replication: snapshots out=" + std::to_string(replication->GetSnapshotsOut()) + " (" +
                std::to_string(replication->GetEntitiesOut()) + " entities, last " +
                std::to_string(static_cast<int32_t>(replication->GetLastOutCount())) + ")" +
                " in=" + std::to_string(replication->GetMessagesIn()) + " (" +
                std::to_string(replication->GetEntitiesIn()) + " entities, last " +
                std::to_string(static_cast<int32_t>(replication->GetLastInCount())) + ")" +
                " deltas=" + std::to_string(replication->GetDeltasOut()) +
                " bytesOut=" + std::to_string(replication->GetBytesOut()) +
                " deltasApplied=" + std::to_string(replication->GetDeltasIn());
    }
    for (const net::NetConnection& connection : network->GetConnections()) {
        char ping[64];
        // %f prints the largest float with 39 digits before the point and 6 after it, 47
        // characters with a sign, so 64 is enough. A ping of 12.5 reads 12.500000.
        std::snprintf(ping, sizeof(ping), "%f", static_cast<double>(connection.pingMs));
        text += "\n  conn " + std::to_string(connection.connectionId) + " player " +
                std::to_string(connection.playerId) + " ping " + ping + "ms";
    }
    if (transport != nullptr) {
        for (const net::ChannelStats& channel : transport->GetChannelStats()) {
            char line[128];
            // snprintf cuts an overlong line at 127 characters instead of writing past the buffer.
            std::snprintf(line, sizeof(line), "\n  channel %u: rtt %.1fms resendAfter %.0fms resends %llu pending %u",
                          channel.connection, static_cast<double>(channel.roundTripMs),
                          static_cast<double>(channel.resendIntervalMs),
                          static_cast<unsigned long long>(channel.resends), channel.unacknowledged);
            text += line;
        }
    }
    return text;
}

std::string BuildNetworkSummary(const net::NetworkManager& network, const net::UdpTransport* transport,
                                const net::ReplicationManager* replication) {
    // Stays on one line: unlike the status text it lists no single connections or channels.
    // network is a reference, so there is no "no session" case here.
    std::string text = "Network session summary: sent=" + std::to_string(network.GetBytesSent()) +
                       "B recv=" + std::to_string(network.GetBytesReceived()) + "B";
    if (transport != nullptr) {
        text += TransportCounters(*transport);
        if (transport->HasSimulatedConditions()) {
            // Gives only the drops; the count of datagrams still held back appears in the status
            // text alone.
            text += " SIMULATED(dropped=" + std::to_string(transport->GetSimulatedDrops()) + ")";
        }
    }
    if (replication != nullptr) {
        text += " replication out=" + std::to_string(replication->GetSnapshotsOut()) + " (" +
                std::to_string(replication->GetEntitiesOut()) + " entities, last " +
                std::to_string(static_cast<int32_t>(replication->GetLastOutCount())) + ") in=" +
                std::to_string(replication->GetMessagesIn()) + " (" + std::to_string(replication->GetEntitiesIn()) +
                " entities, last " + std::to_string(static_cast<int32_t>(replication->GetLastInCount())) + ")" +
                " deltas=" + std::to_string(replication->GetDeltasOut()) +
                " bytesOut=" + std::to_string(replication->GetBytesOut()) +
                " deltasApplied=" + std::to_string(replication->GetDeltasIn());
    }
    return text;
}

// Joins the channels into one line such as "3: rtt 20.0ms resendAfter 50ms resends 1 | 4: ...".
// The result is empty when there are no channels.
std::string BuildChannelSummary(const net::UdpTransport& transport) {
    constexpr size_t kMaxChannels = 16;
    std::string text;
    size_t shown = 0;
    for (const net::ChannelStats& channel : transport.GetChannelStats()) {
        // Bounds the line: 16 entries of at most 95 characters give 1520. Channels past the cap
        // are left out without a mark.
        if (shown == kMaxChannels) break;
        char entry[96];
        // The separator goes in front of each entry but the first, so shown may only be raised
        // after the text is built.
        std::snprintf(entry, sizeof(entry), "%s%u: rtt %.1fms resendAfter %.0fms resends %llu",
                      shown == 0 ? "" : " | ", channel.connection, static_cast<double>(channel.roundTripMs),
                      static_cast<double>(channel.resendIntervalMs), static_cast<unsigned long long>(channel.resends));
        text += entry;
        ++shown;
    }
    return text;
}

// Feeds BuildHealthSnapshot. An absent transport or replication object leaves its optional part
// empty, which the snapshot takes as not present rather than as counters of 0.
HealthNetworkFigures CollectHealthNetworkFigures(const net::NetworkManager& network,
                                                 const net::UdpTransport* transport,
                                                 const net::ReplicationManager* replication) {
    HealthNetworkFigures figures;
    // Passed on as a number that BuildHealthSnapshot compares with 1 for server and 2 for client,
    // so renumbering NetRole would change the reported role.
    figures.role = static_cast<int>(network.GetRole());
    figures.connections = network.ConnectedCount();
    figures.maxConnections = network.GetConfig().maxConnections;
    // The configured tick rate is reported as the snapshot rate, just as in the status text.
    figures.snapshotRate = network.GetConfig().tickRate;
    figures.replicationDelta = network.GetConfig().deltaReplication;
    figures.reconnecting = network.IsReconnecting();
    figures.sessionGeneration = static_cast<uint32_t>(network.GetSessionGeneration());
    figures.bytesSent = network.GetBytesSent();
    figures.bytesReceived = network.GetBytesReceived();
    if (transport != nullptr) {
        HealthNetworkFigures::Transport t;
        t.port = transport->GetLocalPort();
        t.datagramsSent = transport->GetDatagramsSent();
        t.datagramsReceived = transport->GetDatagramsReceived();
        t.sendFailures = transport->GetSendFailures();
        t.rejectedDatagrams = transport->GetRejectedDatagrams();
        t.fragmentGroupsDropped = transport->GetFragmentGroupsDropped();
        t.resends = transport->GetResendCount();
        // Other roles leave the key text at its default, in line with the snapshot, which copies
        // it for a server only.
        if (network.GetRole() == net::NetRole::Server) t.serverKeyHex = KeyHex(transport->GetPublicKey());
        // Having this part at all is what makes the snapshot report the session as encrypted.
        figures.transport = std::move(t);
    }
    if (replication != nullptr) {
        HealthNetworkFigures::Replication r;
        r.snapshotsOut = replication->GetSnapshotsOut();
        r.deltasOut = replication->GetDeltasOut();
        r.replicationBytesOut = replication->GetBytesOut();
        // Incoming snapshots are counted by the messages received, the same figure the status text
        // prints after "in=".
        r.snapshotsIn = replication->GetMessagesIn();
        r.deltasApplied = replication->GetDeltasIn();
        figures.replication = r;
    }
    // Adds one entry per connection in the manager's order; with no connections the peer list
    // stays empty.
    for (const net::NetConnection& connection : network.GetConnections()) {
        figures.peers.push_back(PeerStat{connection.connectionId, connection.playerId, connection.pingMs});
    }
    return figures;
}

} // namespace nyra::app
