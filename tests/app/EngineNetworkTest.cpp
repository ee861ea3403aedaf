// The engine's networking steps in this process: the options and their lines, the server's
// identity and a client's pinned key, the session's start, the net.* commands, the health
// figures and the shutdown summary.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Console.h"
#include "net/NetworkManager.h"
#include "net/ReplicationManager.h"
#include "net/RPCManager.h"
#include "net/ServerIdentity.h"
#include "net/UdpTransport.h"
#include "HealthTestSupport.h"
#include "EngineStart.h"
#include "support/TestSupport.h"
#include "world/World.h"

namespace nyra::app {
namespace {

using nyra::test::LogCapture;
using nyra::test::StartEngine;
using nyra::test::TempDir;

// A UDP socket bound to 127.0.0.1; its port is taken while it lives.
struct BoundSocket {
    int fd = -1;
    uint16_t port = 0;
    BoundSocket() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        // Goes in as the buffer's size and comes back as the size written. Reading the name after
        // the bind is how the chosen port becomes known.
        socklen_t length = sizeof(address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        // The socket address holds the port in network byte order, while the tests build option
        // texts from the host's number.
        port = ntohs(address.sin_port);
    }
    ~BoundSocket() { ::close(fd); }
};

// A port that was free a moment ago.
uint16_t FreePort() {
    // The probe closes its socket on return, so the port is free again for the caller, but also
    // for another process. StartServedEngine tries again for that reason.
    BoundSocket probe;
    return probe.port;
}

// An engine with its health endpoint (which the health snapshot is published to), and a
// server on a port, both free a moment ago; other ports are tried when a test running beside
// this one took them first. Null when none could be bound.
std::unique_ptr<Engine> StartServedEngine(std::vector<std::string> args, uint16_t& port, bool server = true) {
    // Each attempt takes new ports and a new engine, and an engine that failed to start is
    // destroyed before the next one. A start that fails for another cause, such as a bad option,
    // also uses up the five attempts and ends as null.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = FreePort();
        auto engine = std::make_unique<Engine>();
        // Works on a copy, so the ports of a failed attempt do not stay in the list for the next
        // one.
        std::vector<std::string> withPorts = args;
        // Without a server the port is still picked and written to the caller's variable, but the
        // engine never hears of it.
        if (server) withPorts.push_back("--port=" + std::to_string(port));
        withPorts.push_back("--health-port=" + std::to_string(nyra::test::FreeTcpPort()));
        withPorts.push_back("--health-bind=127.0.0.1");
        if (StartEngine(*engine, withPorts)) return engine;
    }
    return nullptr;
}

bool HasSystem(const core::World& world, const std::string& name) {
    for (const auto& s : world.Systems()) {
        if (s.name == name) return true;
    }
    return false;
}

// Takes a server through its whole life: options into configuration, the key file, the console
// commands, the health figures, then the order of the shutdown. A second server then starts on the
// same key file.
TEST(EngineNetwork, ADedicatedServerStartsWithItsIdentityCommandsAndSystems) {
    LogCapture log;
    TempDir dir;
    // The keys folder does not exist yet. Start-up has to make it along with the file, or the load
    // below fails.
    const std::string keyFile = dir / "keys/server.key";
    uint16_t port = 0;
    const std::unique_ptr<Engine> owned = StartServedEngine(
        {"--server", "--server-identity=" + keyFile, "--snapshot-rate=20", "--replication=full",
         "--max-connections=3", "--frames=2"},
        port);
    ASSERT_NE(owned, nullptr);
    Engine& engine = *owned;
    net::NetworkManager* network = engine.GetNetworkManager();
    ASSERT_NE(network, nullptr);
    ASSERT_NE(engine.GetUdpTransport(), nullptr);
    ASSERT_NE(engine.GetReplicationManager(), nullptr);
    ASSERT_NE(engine.GetRpcManager(), nullptr);
    EXPECT_EQ(network->GetRole(), net::NetRole::Server);
    // The snapshot rate option ends up as the session's tick rate, and "full" replication as delta
    // replication switched off.
    EXPECT_EQ(network->GetConfig().tickRate, 20u);
    EXPECT_FALSE(network->GetConfig().deltaReplication);
    EXPECT_EQ(network->GetConfig().maxConnections, 3u);
    EXPECT_EQ(engine.GetReplicationManager()->Types().size(), 1u);
    EXPECT_EQ(engine.GetReplicationManager()->Types()[0].name, "Transform");

    net::ServerIdentity saved;
    // Reads the file back independently of the engine, so the key in the log, in net.status and in
    // the health figures is checked against what was really saved.
    ASSERT_TRUE(saved.Load(keyFile));
    const std::string key = net::BytesToHex(saved.publicKey.data(), 32);
    EXPECT_TRUE(log.Contains("[Network] Generated server identity -> " + keyFile));
    EXPECT_TRUE(log.Contains("[Network] Server public key: " + key + "  (clients pin it with --server-key=...)"));
    EXPECT_TRUE(log.Contains("[Network] Dedicated server listening on UDP " + std::to_string(port) +
                             " (max 3 connections)"));
    EXPECT_TRUE(log.Contains("[Network] Network systems registered with ECS world (tick=false, replication=true, rpc=true)"));
    ASSERT_NE(engine.GetWorld(), nullptr);
    EXPECT_TRUE(HasSystem(*engine.GetWorld(), "NetworkReplicationSend"));
    EXPECT_TRUE(HasSystem(*engine.GetWorld(), "NetworkReplicationApply"));

    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    EXPECT_EQ(console.Commands().at("net.status").description, "Network session status: role, connections, ping, traffic.");
    EXPECT_EQ(console.Commands().at("net.profile").description, "Network CPU profile since boot (start with --net-profile).");
    EXPECT_EQ(console.Commands().at("net.reptest").description,
              "net.reptest <count> - server only: spawn <count> replicated Transform entities.");
    // Looking backwards from position 0 can match only at the very start, so this is a prefix
    // test. The rest of the line is left unchecked.
    EXPECT_EQ(console.Execute("net.status").rfind("role=server transport=udp encrypted=yes serverKey=" + key, 0), 0u);
    // A quarter of ten is 2.5, which the command reports as 3 moving entities.
    EXPECT_EQ(console.Execute("net.reptest 10 0.25"), "spawned 10 replicated entities (3 moving)");
    EXPECT_EQ(console.Execute("net.profile"), "net.profile: start with --net-profile");

    const GameModuleContext context = engine.MakeGameModuleContext();
    EXPECT_EQ(context.network, network);
    EXPECT_EQ(context.replication, engine.GetReplicationManager());
    EXPECT_EQ(context.rpc, engine.GetRpcManager());

    // Publishes by hand, since the loop has not run yet, and then checks a copy of the snapshot.
    engine.PublishHealthSnapshot(false);
    const HealthSnapshot health = engine.GetHealthSnapshot().Copy();
    EXPECT_EQ(health.role, "server");
    EXPECT_TRUE(health.netEnabled);
    EXPECT_TRUE(health.listening);
    EXPECT_EQ(health.port, port);
    EXPECT_EQ(health.maxConnections, 3u);
    EXPECT_EQ(health.snapshotRate, 20u);
    EXPECT_FALSE(health.replicationDelta);
    EXPECT_EQ(health.serverKey, key);

    engine.Run();
    engine.Shutdown();
    EXPECT_EQ(engine.GetNetworkManager(), nullptr);
    EXPECT_EQ(engine.GetUdpTransport(), nullptr);
    const int summary = log.IndexOf("[Network] Network session summary: sent=");
    const int stopped = log.IndexOf("[Network] NetworkManager shut down");
    const int done = log.IndexOf("[Network] Network manager shut down");
    const int world = log.IndexOf("[ECS] ECS world destroyed");
    // One guard is enough: the following checks demand strictly rising positions, so once the
    // summary is found the other three must be found too. It also has to hold before the summary
    // is used as an index into the lines.
    ASSERT_GE(summary, 0);
    EXPECT_LT(summary, stopped);
    EXPECT_LT(stopped, done);
    EXPECT_LT(done, world);
    EXPECT_NE(log.Lines()[summary].message.find(" replication out="), std::string::npos);
    // No loss or latency was asked for and nothing should have failed in the socket, so neither
    // remark may appear in the summary.
    EXPECT_EQ(log.Lines()[summary].message.find("SIMULATED("), std::string::npos);
    EXPECT_EQ(log.Lines()[summary].message.find("(last OS error"), std::string::npos);
    // The commands no longer reach the engine.
    EXPECT_EQ(console.Execute("net.status"), "no network session");
    EXPECT_EQ(console.Execute("net.reptest"), "no network session");

    // The key file is used again by the next server.
    LogCapture second;
    uint16_t againPort = 0;
    const std::unique_ptr<Engine> again = StartServedEngine({"--server", "--server-identity=" + keyFile, "--frames=1"},
                                                            againPort);
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(second.Contains("Generated server identity"));
    EXPECT_TRUE(second.Contains("[Network] Server public key: " + key));
    again->Shutdown();
}

// Bad values do not stop start-up here: each is replaced by its default and named in a line. The
// latency is the one valid value among them, showing that a good option still gets through beside
// the bad ones.
TEST(EngineNetwork, OptionsOutOfRangeKeepTheirDefaultsWithALine) {
    LogCapture log;
    BoundSocket server; // takes what the client sends and never answers
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--connect=127.0.0.1:" + std::to_string(server.port), "--port=70000",
                               "--max-connections=0", "--replication=half", "--snapshot-rate=999", "--sim-loss=abc",
                               "--sim-latency=12.5", "--frames=1"}));
    EXPECT_TRUE(log.Contains("[Network] --port=70000 out of range; using 27015"));
    EXPECT_TRUE(log.Contains("[Network] --max-connections=0 out of range (1-1024); using 32"));
    EXPECT_TRUE(log.Contains("[Network] --replication=half unknown (delta|full); keeping delta"));
    EXPECT_TRUE(log.Contains("[Network] --snapshot-rate=999 out of range (1-240); using 30"));
    EXPECT_TRUE(log.Contains("[Network] --sim-loss=abc is not a number; using 0"));
    EXPECT_TRUE(log.Contains("[Network] No --server-key: the session will be encrypted but the server is not "
                             "authenticated (an on-path impostor is not detected)"));
    EXPECT_TRUE(log.Contains("[Network] Connecting to 127.0.0.1:" + std::to_string(server.port) + " ..."));
    net::UdpTransport* transport = engine.GetUdpTransport();
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->GetSimulatedLoss(), 0.0f);
    // The option is in milliseconds and the transport keeps seconds: 12.5 becomes 0.0125.
    EXPECT_DOUBLE_EQ(transport->GetSimulatedLatency(), 0.0125);
    EXPECT_EQ(engine.GetNetworkManager()->GetConfig().maxConnections, 32u);
    EXPECT_EQ(engine.GetNetworkManager()->GetRole(), net::NetRole::Client);
    // A client's port is the one it connects to, so neither the rejected 70000 nor the default
    // 27015 shows up here.
    EXPECT_EQ(engine.GetNetworkManager()->GetPort(), server.port);
    engine.Shutdown();
}

// Unlike values out of range, these mistakes make start-up fail, with one line that names the
// cause and no network manager left behind.
TEST(EngineNetwork, ABadServerKeyOrConnectTargetStopsStartUp) {
    BoundSocket server;
    const std::string target = "--connect=127.0.0.1:" + std::to_string(server.port);
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The 63-character key is one short of the 64 hex characters that 32 bytes need, so its length
    // alone must be refused. The third case has a port but no host. In the last one the port is
    // already held by the socket above, so the server's bind fails.
    const Case cases[] = {
        {{"--headless", target, "--server-key=xyz"}, "[Network] --server-key must be 64 hex characters; got 'xyz'"},
        {{"--headless", target, "--server-key=" + std::string(63, 'a')},
         "[Network] --server-key must be 64 hex characters; got '" + std::string(63, 'a') + "'"},
        {{"--headless", "--connect=:" + std::to_string(server.port)},
         "[Network] Failed to start connecting to ':" + std::to_string(server.port) + "'"},
        {{"--server", "--port=" + std::to_string(server.port)},
         "[Network] Failed to bind UDP port " + std::to_string(server.port) + " — cannot start server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogCapture log;
        TempDir dir;
        std::vector<std::string> args = c.args;
        // Keeps the key file of the server case in the temporary folder. The client cases are
        // given the same option for simplicity of the loop.
        args.push_back("--server-identity=" + (dir / "id.key"));
        Engine engine;
        EXPECT_FALSE(StartEngine(engine, args));
        EXPECT_TRUE(log.Contains(c.line));
        EXPECT_EQ(engine.GetNetworkManager(), nullptr);
        // Start-up has to stop before the systems go into the world, not merely report the
        // failure.
        EXPECT_FALSE(log.Contains("Network systems registered"));
    }
}

TEST(EngineNetwork, AValidServerKeyIsPinnedAndAPortAfterTheHostIsTaken) {
    LogCapture log;
    BoundSocket server;
    const net::ServerIdentity identity = net::ServerIdentity::Generate();
    const std::string key = net::BytesToHex(identity.publicKey.data(), 32);
    std::string upper = key;
    // The key is given in upper case and logged in lower case below, so the case of the digits
    // must not matter. The cast is needed because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--headless", "--connect=127.0.0.1:" + std::to_string(server.port), "--port=1",
                               "--server-key=" + upper, "--frames=1"}));
    EXPECT_TRUE(log.Contains("[Network] Pinned server key " + key));
    EXPECT_TRUE(engine.GetUdpTransport()->IsServerKeyPinned());
    // The port in the connect target wins over --port=1.
    EXPECT_EQ(engine.GetNetworkManager()->GetPort(), server.port);
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("net.reptest"), "net.reptest: server only");
    // The socket never answers, so the client has sent its first datagram and received none, and
    // the line shows no server key yet. This is again a prefix test.
    EXPECT_EQ(core::ConsoleSystem::Get().Execute("net.status").rfind("role=client transport=udp encrypted=yes "
                                                                     "rejectedDatagrams=0 datagrams=1/0",
                                                                     0),
              0u)
        << "the pinned key shows once the server's Challenge brought it";
    engine.Shutdown();
}

// Starts an engine with the health endpoint but neither a server nor a target, and expects the
// figures to say so.
TEST(EngineNetwork, WithoutNetworkOptionsThereIsNoSession) {
    LogCapture log;
    uint16_t unused = 0;
    const std::unique_ptr<Engine> owned = StartServedEngine({"--headless", "--frames=1"}, unused, false);
    ASSERT_NE(owned, nullptr);
    Engine& engine = *owned;
    EXPECT_EQ(engine.GetNetworkManager(), nullptr);
    engine.PublishHealthSnapshot(false);
    const HealthSnapshot health = engine.GetHealthSnapshot().Copy();
    EXPECT_EQ(health.role, "none");
    EXPECT_FALSE(health.netEnabled);
    EXPECT_TRUE(health.peers.empty());
    engine.Run();
    engine.Shutdown();
    // The capture began before the engine was made, so this covers start-up, the run and the
    // shutdown: a single line in the Network category fails the test and is printed.
    for (const auto& line : log.Lines()) EXPECT_NE(line.category, "Network") << line.message;
}

} // namespace
} // namespace nyra::app
