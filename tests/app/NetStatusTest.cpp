// The "net.status" reply, the shutdown summary and the health figures, built from a real
// session over 127.0.0.1 driven on the managers' own clocks, so every figure is fixed.
#include "app/NetStatus.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/NetworkManager.h"
#include "net/ReplicationManager.h"
#include "net/ServerIdentity.h"
#include "net/UdpTransport.h"
#include "world/Transform.h"
#include "support/TestSupport.h"

namespace nyra::app {
namespace {

// Seconds of simulated time handed to each Update. The expected texts depend on it: eight steps
// make 2 s, and the 250 ms pings are exactly one step.
constexpr double kStep = 0.25;

// Fills all 32 bytes with one value, so a test gets the same identity, and with it the same public
// key, on every run.
std::array<uint8_t, 32> Seed(uint8_t value) {
    std::array<uint8_t, 32> seed{};
    seed.fill(value);
    return seed;
}

// A UDP socket on 127.0.0.1 that takes datagrams and never answers.
struct SilentPeer {
    int fd = -1;
    uint16_t port = 0;
    // The port is left at zero in the bind, so the kernel picks a free one and getsockname reads
    // it back. Holding the socket open for the object's life keeps others from taking the port and
    // answering.
    SilentPeer() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~SilentPeer() { ::close(fd); }
};

// One end of a session, server or client. `transport` points into the object that `network` owns,
// so it must not be used after `network` is gone.
struct Side {
    net::NetworkManager network;
    net::ReplicationManager replication;
    net::UdpTransport* transport = nullptr;
    Side() {
        auto owned = std::make_unique<net::UdpTransport>();
        // Taken before the move below, which leaves `owned` empty.
        transport = owned.get();
        network.Initialize({}, std::move(owned));
        replication.RegisterType<Transform>("Transform");
    }
};

class NetStatus : public ::testing::Test {
protected:
    nyra::test::LogCapture log;
};

TEST_F(NetStatus, NoManagerNoSession) { EXPECT_EQ(BuildNetStatusText(nullptr, nullptr, nullptr), "no network session"); }

// Compares whole replies, so any change to the handshake, the resend timing or the text layout
// shows up here and the numbers have to be worked out again.
TEST_F(NetStatus, AServerAndAPinnedClientShowTheirFullLayout) {
    const net::ServerIdentity identity = net::ServerIdentity::FromSeed(Seed(7));
    const std::string key = net::BytesToHex(identity.publicKey.data(), 32);
    Side server;
    server.transport->SetServerIdentity(identity);
    // Port 0 lets the system choose; the client asks the transport for the real number afterwards.
    ASSERT_TRUE(server.network.StartServer(0));
    Side client;
    client.transport->PinServerKey(identity.publicKey);
    ASSERT_TRUE(client.network.Connect("127.0.0.1", server.transport->GetLocalPort()));
    // Both ends run in this one thread, and the server always updates first. That fixed order
    // makes the counters repeatable; swapping the two calls would change the figures below.
    for (int i = 0; i < 8; ++i) {
        server.network.Update(kStep);
        client.network.Update(kStep);
    }
    ASSERT_EQ(server.network.ConnectedCount(), 1u);
    ASSERT_EQ(client.network.ConnectedCount(), 1u);

    // The datagrams figure reads sent/received. The server's 8 sent are the client's 8 received,
    // but only 11 of the client's 13 have arrived, because no server update follows the client's
    // last one. The resend interval is twice the round trip: 461.5 ms gives 923 ms.
    EXPECT_EQ(BuildNetStatusText(&server.network, server.transport, &server.replication),
              "role=server transport=udp encrypted=yes serverKey=" + key +
                  " rejectedDatagrams=0 datagrams=8/11 sendFailures=0 fragmentGroupsDropped=0 resends=2 connections=1"
                  " session=0 snapshotRate=30/s replication=delta sent=21B recv=15B\n"
                  "  replication: snapshots out=0 (0 entities, last 0) in=0 (0 entities, last 0) deltas=0 bytesOut=0 "
                  "deltasApplied=0\n"
                  "  conn 1 player 1 ping 250.000000ms\n"
                  "  channel 1: rtt 461.5ms resendAfter 923ms resends 2 pending 0");
    // The client's own view: it marks the key as pinned and leaves out snapshotRate and the
    // replication mode, which the server's line has. Its 275.0 ms round trip gives a resend
    // interval of 550 ms.
    EXPECT_EQ(BuildNetStatusText(&client.network, client.transport, &client.replication),
              "role=client transport=udp encrypted=yes serverKey=" + key +
                  " (pinned) rejectedDatagrams=0 datagrams=13/8 sendFailures=0 fragmentGroupsDropped=0 resends=1"
                  " connections=1 session=1 sent=25B recv=21B\n"
                  "  replication: snapshots out=0 (0 entities, last 0) in=0 (0 entities, last 0) deltas=0 bytesOut=0 "
                  "deltasApplied=0\n"
                  "  conn 1 player 0 ping 250.000000ms\n"
                  "  channel 1: rtt 275.0ms resendAfter 550ms resends 1 pending 0");

    EXPECT_EQ(BuildNetworkSummary(server.network, server.transport, &server.replication),
              "Network session summary: sent=21B recv=15B rejectedDatagrams=0 datagrams=8/11 sendFailures=0"
              " fragmentGroupsDropped=0 resends=2 replication out=0 (0 entities, last 0) in=0 (0 entities, last 0)"
              " deltas=0 bytesOut=0 deltasApplied=0");
    // Without a transport and a replication manager the summary falls back to the two byte totals
    // of the session.
    EXPECT_EQ(BuildNetworkSummary(server.network, nullptr, nullptr), "Network session summary: sent=21B recv=15B");
    EXPECT_EQ(BuildChannelSummary(*server.transport), "1: rtt 461.5ms resendAfter 923ms resends 2");

    // The health figures are collected from the same managers at the same moment as the texts
    // above, with no update in between, so the numbers must agree: 21 and 15 bytes, 8 and 11
    // datagrams, 2 resends.
    const HealthNetworkFigures figures =
        CollectHealthNetworkFigures(server.network, server.transport, &server.replication);
    const HealthSnapshot health = BuildHealthSnapshot(HealthFigures{.network = figures});
    EXPECT_EQ(health.role, "server");
    EXPECT_TRUE(health.netEnabled);
    EXPECT_TRUE(health.listening);
    EXPECT_TRUE(health.encrypted);
    EXPECT_EQ(health.port, server.transport->GetLocalPort());
    EXPECT_EQ(health.connections, 1u);
    EXPECT_EQ(health.maxConnections, 32u);
    EXPECT_EQ(health.snapshotRate, 30u);
    EXPECT_TRUE(health.replicationDelta);
    EXPECT_EQ(health.serverKey, key);
    EXPECT_EQ(health.bytesSent, 21u);
    EXPECT_EQ(health.bytesReceived, 15u);
    EXPECT_EQ(health.datagramsSent, 8u);
    EXPECT_EQ(health.datagramsReceived, 11u);
    EXPECT_EQ(health.resends, 2u);
    ASSERT_EQ(health.peers.size(), 1u);
    EXPECT_EQ(health.peers[0].connection, 1u);
    EXPECT_EQ(health.peers[0].player, 1u);
    EXPECT_FLOAT_EQ(health.peers[0].pingMs, 250.0f);
    // The replication manager may be null here as well; role, key and session come from the other
    // two.
    const HealthSnapshot clientHealth = BuildHealthSnapshot(
        HealthFigures{.network = CollectHealthNetworkFigures(client.network, client.transport, nullptr)});
    EXPECT_EQ(clientHealth.role, "client");
    EXPECT_FALSE(clientHealth.listening);
    EXPECT_TRUE(clientHealth.serverKey.empty()) << "only a server reports its key";
    EXPECT_EQ(clientHealth.sessionGeneration, 1u);
}

TEST_F(NetStatus, AClientReconnectingForTheSecondTime) {
    SilentPeer nobody;
    Side client;
    // Succeeds although nobody will answer, because over UDP it only starts the attempt. Until a
    // round trip has been measured the resend interval is 100 ms, not twice zero.
    ASSERT_TRUE(client.network.Connect("127.0.0.1", nobody.port));
    // Before the server's key arrived an unpinned client shows none.
    EXPECT_EQ(BuildNetStatusText(&client.network, client.transport, nullptr),
              "role=client transport=udp encrypted=yes rejectedDatagrams=0 datagrams=1/0 sendFailures=0"
              " fragmentGroupsDropped=0 resends=0 connections=0 session=0 sent=5B recv=0B\n"
              "  conn 1 player 255 ping 0.000000ms\n"
              "  channel 1: rtt 0.0ms resendAfter 100ms resends 0 pending 1");
    // Stops in the very update that reaches the second attempt, which fixes the counters compared
    // below. The bound of 400 steps, 100 simulated seconds, keeps a client that never gets there
    // from looping forever.
    for (int i = 0; i < 400 && client.network.GetReconnectAttempts() < 2; ++i) client.network.Update(kStep);
    ASSERT_TRUE(client.network.IsReconnecting());
    ASSERT_EQ(client.network.GetReconnectAttempts(), 2u);
    EXPECT_EQ(BuildNetStatusText(&client.network, client.transport, nullptr),
              "role=client transport=udp encrypted=yes rejectedDatagrams=0 datagrams=84/0 sendFailures=0"
              " fragmentGroupsDropped=0 resends=0 connections=0 RECONNECTING attempt 2 session=0 sent=10B recv=0B");
    // Without the UDP transport's figures only the session's are shown.
    EXPECT_EQ(BuildNetStatusText(&client.network, nullptr, nullptr),
              "role=client transport=udp connections=0 RECONNECTING attempt 2 session=0 sent=10B recv=0B");
}

TEST_F(NetStatus, SimulatedConditionsShowTheirCounters) {
    Side client;
    // No connection is made, so the counters stay at zero; the SIMULATED part appears because
    // conditions are set, not because a datagram was affected.
    client.transport->SetSimulatedConditions(0.5f, 0.0f, 0.0f);
    const std::string status = BuildNetStatusText(&client.network, client.transport, nullptr);
    EXPECT_NE(status.find(" resends=0 SIMULATED(dropped=0 held=0) connections=0"), std::string::npos) << status;
    // The shutdown summary names only the dropped datagrams, while the status line above also
    // gives the held ones.
    EXPECT_EQ(BuildNetworkSummary(client.network, client.transport, nullptr),
              "Network session summary: sent=0B recv=0B rejectedDatagrams=0 datagrams=0/0 sendFailures=0"
              " fragmentGroupsDropped=0 resends=0 SIMULATED(dropped=0)");
}

TEST_F(NetStatus, TheShutdownChannelLineJoinsTheFirstSixteen) {
    Side server;
    ASSERT_TRUE(server.network.StartServer(0));
    std::vector<std::unique_ptr<Side>> clients;
    // One client more than the line shows, so the cut after sixteen is really exercised.
    for (int i = 0; i < 17; ++i) {
        // Each Side lives on the heap, so growing the vector moves only pointers and the managers
        // stay where they are.
        clients.push_back(std::make_unique<Side>());
        ASSERT_TRUE(clients.back()->network.Connect("127.0.0.1", server.transport->GetLocalPort()));
    }
    for (int i = 0; i < 8; ++i) {
        server.network.Update(kStep);
        for (auto& c : clients) c->network.Update(kStep);
    }
    ASSERT_EQ(server.network.ConnectedCount(), 17u);
    const std::string line = BuildChannelSummary(*server.transport);
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(line.rfind("1: rtt ", 0), 0u) << line;
    EXPECT_NE(line.find(" | 16: rtt "), std::string::npos) << line;
    EXPECT_EQ(line.find(" | 17: "), std::string::npos) << line;
    size_t separators = 0;
    // Restarting one character further on finds each separator once. Sixteen joined entries have
    // 15 separators between them.
    for (size_t at = line.find(" | "); at != std::string::npos; at = line.find(" | ", at + 1)) ++separators;
    EXPECT_EQ(separators, 15u);
}

} // namespace
} // namespace nyra::app
