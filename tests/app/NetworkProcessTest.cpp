// Sessions between real engine processes on 127.0.0.1, bounded by their frame limits: a
// server and two clients through a relay that drops, duplicates, reorders and delays
// datagrams both ways, and a server restart that the clients' reconnects find.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "net/ServerIdentity.h"
#include "support/TestSupport.h"
#include "world/Components.h"
#include "world/Scene.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

namespace fs = std::filesystem;
using nyra::test::ChildProcess;
using nyra::test::TempDir;

const std::string kEngine = NYRA_ENGINE_BINARY;

// Seconds on the steady clock, so a change of the system time can neither stretch a deadline nor
// release held datagrams early. Only differences between two readings mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Sends the child's user data into the test's temporary directory, so runs don't share state with
// each other or with the user's own data.
std::map<std::string, std::string> UserDataEnv(const TempDir& dir) {
    return {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
}

// Returns a socket that the caller must close and writes the port the kernel chose to `port`. It
// has to be non-blocking: the relay reads each socket until recvfrom fails, which would hang on a
// blocking one.
int BoundUdpSocket(uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

uint16_t FreePort() {
    uint16_t port = 0;
    ::close(BoundUdpSocket(port));
    return port;
}

// A server process on a port that was free a moment ago; another one is tried when a test
// running beside this one took it first. Null when none could be bound.
std::unique_ptr<ChildProcess> StartServer(const std::function<std::vector<std::string>(uint16_t)>& args,
                                          const std::map<std::string, std::string>& env, uint16_t& port) {
    // `port` is overwritten on each attempt, so on success it holds the port of the server that is
    // returned.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = FreePort();
        auto server = std::make_unique<ChildProcess>(kEngine, args(port), env);
        // The log line names the port, so seeing it means the server is listening there. Clients
        // started after this return can't come too early.
        if (server->WaitForOutput("listening on UDP " + std::to_string(port), 60.0)) return server;
        server->Wait(10.0);
    }
    return nullptr;
}

// Stands between each client and the server: every datagram is dropped, duplicated or held
// back for a random few milliseconds, so that some overtake others. The kernel's loopback
// knows no such conditions.
class LossyRelay {
public:
    // Counters for one way through the relay, shared by all links. `arrivals` numbers the
    // datagrams as they come in and `lastSent` is the highest number sent on so far; together they
    // reveal overtaking. `forwarded` counts copies, so a duplicated datagram adds two.
    struct Direction {
        uint64_t forwarded = 0;
        uint64_t dropped = 0;
        uint64_t duplicated = 0;
        uint64_t reordered = 0;
        uint64_t arrivals = 0;
        uint64_t lastSent = 0;
    };

    LossyRelay(uint16_t serverPort, size_t links, double loss, uint32_t seed)
        : m_ServerPort(serverPort), m_Loss(loss), m_Random(seed) {
        // Each link has two sockets: `down` faces the client and `up` faces the server. With an
        // `up` of its own, every client reaches the server from a different source port, so the
        // server can tell them apart and its replies come back on the right link.
        for (size_t i = 0; i < links; ++i) {
            Link link;
            link.down = BoundUdpSocket(link.downPort);
            uint16_t unused = 0;
            link.up = BoundUdpSocket(unused);
            m_Links.push_back(link);
        }
    }
    // Link is a plain struct that is copied into the vector, so its descriptors are closed here
    // and not in a destructor of its own.
    ~LossyRelay() {
        for (const Link& link : m_Links) {
            ::close(link.down);
            ::close(link.up);
        }
    }

    // The port a client connects to in place of the server's.
    uint16_t ClientPort(size_t link) const { return m_Links[link].downPort; }
    const Direction& ToServer() const { return m_Directions[0]; }
    const Direction& ToClients() const { return m_Directions[1]; }

    // Takes what arrived (waiting up to `waitMs`) and sends what is due.
    void Pump(int waitMs) {
        // poll serves only to wait; its results aren't looked at. Every socket is read afterwards,
        // which costs little because an empty one returns at once.
        std::vector<pollfd> fds;
        for (const Link& link : m_Links) {
            fds.push_back({link.down, POLLIN, 0});
            fds.push_back({link.up, POLLIN, 0});
        }
        ::poll(fds.data(), fds.size(), waitMs);
        for (size_t i = 0; i < m_Links.size(); ++i) {
            Link& link = m_Links[i];
            Receive(link.down, [&](const sockaddr_in& from, std::vector<uint8_t> bytes) {
                // The client's address is learned from its own datagrams and refreshed with each,
                // so replies go to the port it used last.
                link.client = from;
                link.knowsClient = true;
                sockaddr_in server{};
                server.sin_family = AF_INET;
                server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                server.sin_port = htons(m_ServerPort);
                Schedule(0, link.up, server, std::move(bytes));
            });
            Receive(link.up, [&](const sockaddr_in&, std::vector<uint8_t> bytes) {
                // Before the client's first datagram there is no address to send to.
                if (link.knowsClient) Schedule(1, link.down, link.client, std::move(bytes));
            });
        }
        const double now = Now();
        // The list isn't sorted by due time, so all of it is scanned. After an erase the next
        // entry has moved to index i, which is why i advances only past entries that are kept.
        for (size_t i = 0; i < m_Held.size();) {
            if (m_Held[i].due > now) {
                ++i;
                continue;
            }
            // Moved out before the erase, which destroys the slot.
            const Held held = std::move(m_Held[i]);
            m_Held.erase(m_Held.begin() + static_cast<std::ptrdiff_t>(i));
            ::sendto(held.fd, held.bytes.data(), held.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&held.to),
                     sizeof(held.to));
            Direction& d = m_Directions[held.direction];
            ++d.forwarded;
            // Counts a datagram sent after one that arrived later. If arrivals 1, 2, 3 leave as 2,
            // 1, 3, then 1 is below lastSent 2 and counts once. A copy that directly follows its
            // twin has an equal number and doesn't count.
            if (held.arrival < d.lastSent) ++d.reordered;
            // Keeps the maximum, so a late datagram can't lower the mark and hide the next one
            // that is overtaken.
            d.lastSent = std::max(d.lastSent, held.arrival);
        }
    }

private:
    struct Link {
        int down = -1;
        int up = -1;
        uint16_t downPort = 0;
        sockaddr_in client{};
        bool knowsClient = false;
    };
    // A datagram waiting for its due time, with the socket and address it leaves by. It owns its
    // bytes, since the receive buffer is reused for the next one.
    struct Held {
        double due = 0.0;
        int direction = 0;
        uint64_t arrival = 0;
        int fd = -1;
        sockaddr_in to{};
        std::vector<uint8_t> bytes;
    };

    template <typename Fn>
    void Receive(int fd, Fn&& handle) {
        // Datagrams of up to 2048 bytes pass whole; recvfrom cuts off anything beyond that.
        uint8_t buffer[2048];
        for (;;) {
            sockaddr_in from{};
            socklen_t length = sizeof(from);
            const ssize_t n = ::recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &length);
            // The usual way out: a non-blocking socket with nothing left to read reports an error.
            // An empty datagram gives 0 and is passed on like the others.
            if (n < 0) return;
            handle(from, std::vector<uint8_t>(buffer, buffer + n));
        }
    }
    // Decides the fate of one datagram on arrival: dropped, or queued once or twice. Nothing is
    // sent here; Pump does that when an entry falls due.
    void Schedule(int direction, int fd, const sockaddr_in& to, std::vector<uint8_t> bytes) {
        Direction& d = m_Directions[direction];
        // Numbered before the loss is drawn, so dropped datagrams leave gaps. That does no harm,
        // because the numbers are only compared for order.
        const uint64_t arrival = ++d.arrivals;
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        if (unit(m_Random) < m_Loss) {
            ++d.dropped;
            return;
        }
        // About 5 in 100 of the datagrams that survived the loss are doubled. Each copy draws its
        // own delay below, so other datagrams can slip between the two.
        const int copies = unit(m_Random) < 0.05 ? 2 : 1;
        if (copies == 2) ++d.duplicated;
        for (int c = 0; c < copies; ++c) {
            // 2 to 17 ms: datagrams close together swap places.
            m_Held.push_back(Held{Now() + 0.002 + 0.015 * unit(m_Random), direction, arrival, fd, to, bytes});
        }
    }

    uint16_t m_ServerPort;
    double m_Loss;
    // The seed fixes the sequence of draws, but which datagram meets which draw depends on the
    // order of arrival, so runs still differ.
    std::mt19937 m_Random;
    std::vector<Link> m_Links;
    std::vector<Held> m_Held;
    Direction m_Directions[2];
};

// Runs `pump` until every child has ended; false when they are still running after `limit`
// seconds (a hang, not a slow run: the children end by their frame limits).
template <typename Pump>
bool RunUntilAllExit(std::vector<ChildProcess*> children, std::vector<int>& codes, Pump pump, double limit = 120.0) {
    // A child that hasn't ended keeps the code -1, which can't be mistaken for a clean exit.
    codes.assign(children.size(), -1);
    std::vector<bool> done(children.size(), false);
    const double deadline = Now() + limit;
    while (Now() < deadline) {
        bool all = true;
        for (size_t i = 0; i < children.size(); ++i) {
            // A child that has ended isn't asked again, so its exit code stays as it was
            // collected.
            if (!done[i]) done[i] = children[i]->TryWait(codes[i]);
            all = all && done[i];
        }
        if (all) return true;
        // Runs between the checks and sets their pace, so it should wait or sleep briefly; with an
        // empty one this loop would spin.
        pump();
    }
    return false;
}

// The client's world as it saved it: every replicated entity's id and position.
std::map<uint32_t, glm::vec3> SavedPositions(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    nyra::core::World world;
    std::map<uint32_t, glm::vec3> positions;
    // A scene that doesn't load gives an empty map, which the caller notices by its size.
    if (!nyra::core::LoadSceneText(world, text.str(), path)) return positions;
    world.Each<nyra::Replicated, nyra::Transform>([&](nyra::EntityID, nyra::Replicated& r, nyra::Transform& t) {
        // Keyed by the network id, which says which of the server's entities this is; the EntityID
        // belongs to the world just loaded here.
        positions[r.networkId] = t.position;
    });
    return positions;
}

TEST(NetworkProcess, TwoClientsThroughALossyRelayConvergeOnTheServersMovingEntities) {
    TempDir dir;
    // The identity is made here and handed to the server as a file, so its public key is known
    // before any client starts and can be pinned on their command lines.
    const std::string keyFile = dir / "server.key";
    const nyra::net::ServerIdentity identity = nyra::net::ServerIdentity::Generate();
    ASSERT_TRUE(identity.Save(keyFile));
    const std::string key = nyra::net::BytesToHex(identity.publicKey.data(), 32);
    uint16_t port = 0;
    auto started = StartServer(
        [&](uint16_t p) {
            return std::vector<std::string>{"--server", "--port=" + std::to_string(p), "--server-identity=" + keyFile,
                                            "--frames=720", "--exec=net.reptest 100 0.5"};
        },
        UserDataEnv(dir), port);
    ASSERT_NE(started, nullptr);
    ChildProcess& server = *started;
    // Two links with 20% loss in each direction.
    LossyRelay relay(port, 2, 0.20, 4711);
    // The saves land in a folder beside the engine binary, not in the temporary directory, so the
    // process id keeps test runs side by side from overwriting each other's slots.
    const std::string tag = std::to_string(::getpid());
    std::vector<std::string> slots;
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (size_t i = 0; i < 2; ++i) {
        slots.push_back("netconv_" + tag + "_" + std::to_string(i));
        // The client saves after 540 of its 600 frames, leaving time to converge first and 60
        // frames to finish the commands. The server's 720 frames give a margin for the clients'
        // later start.
        clients.push_back(std::make_unique<ChildProcess>(
            kEngine,
            std::vector<std::string>{"--headless", "--connect=127.0.0.1:" + std::to_string(relay.ClientPort(i)),
                                     "--server-key=" + key, "--frames=600",
                                     "--exec=wait 540;save " + slots[i] + ";stat.entities;net.status"},
            UserDataEnv(dir)));
    }
    std::vector<int> codes;
    // The relay has no thread of its own: datagrams move only while this loop calls Pump, so it
    // has to run until the processes have ended.
    ASSERT_TRUE(RunUntilAllExit({&server, clients[0].get(), clients[1].get()}, codes, [&] { relay.Pump(1); }))
        << server.Output();
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0})) << server.Output();

    const std::string& out = server.Output();
    EXPECT_NE(out.find("[Network] Dedicated server listening on UDP " + std::to_string(port) + " (max 32 connections)"),
              std::string::npos);
    EXPECT_NE(out.find("--exec: net.reptest 100 0.5 -> spawned 100 replicated entities (50 moving)"),
              std::string::npos);
    // Both take the two lowest numbers; which asks first is up to the relay's losses (a lost
    // connection request is resent after its interval, behind the other client's).
    const bool inOrder = out.find("[Network] Connection accepted: connID=1, playerID=1") != std::string::npos &&
                         out.find("[Network] Connection accepted: connID=2, playerID=2") != std::string::npos;
    const bool swapped = out.find("[Network] Connection accepted: connID=1, playerID=2") != std::string::npos &&
                         out.find("[Network] Connection accepted: connID=2, playerID=1") != std::string::npos;
    EXPECT_TRUE(inOrder || swapped) << out;

    const std::string saveDir = fs::path(kEngine).parent_path().string() + "/Saved/SaveGames/";
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("client " + std::to_string(i));
        const std::string& log = clients[i]->Output();
        EXPECT_NE(log.find("[Network] Pinned server key " + key), std::string::npos);
        EXPECT_NE(log.find("(pinned, authenticated)"), std::string::npos) << log;
        EXPECT_NE(log.find("[Network] Connected to server, assigned playerID="), std::string::npos) << log;
        EXPECT_NE(log.find("--exec: stat.entities -> Entities: 100  Archetypes:"), std::string::npos) << log;
        EXPECT_NE(log.find("--exec: net.status -> role=client transport=udp encrypted=yes serverKey=" + key +
                           " (pinned) rejectedDatagrams="),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(" connections=1 session=1 sent="), std::string::npos) << log;
        // The escaped backslash is meant: the log shows the reply's line break as the two
        // characters \n.
        EXPECT_NE(log.find("\\n  replication: snapshots out=0 (0 entities, last 0) in="), std::string::npos) << log;

        // Every entity is there; the movers all stand where one moment of the server put them.
        const std::string path = saveDir + slots[i] + ".sav";
        const std::map<uint32_t, glm::vec3> positions = SavedPositions(path);
        // Removed as soon as it is read and before the assertion, so a failing test leaves no save
        // behind. The error code keeps a missing file from throwing.
        std::error_code ec;
        fs::remove(path, ec);
        ASSERT_EQ(positions.size(), 100u);
        double time = 0.0;
        for (const auto& [networkId, p] : positions) {
            ASSERT_GE(networkId, 1u);
            ASSERT_LE(networkId, 100u);
            // Ids start at 1 and the layout at 0. Entities stand in rows of 32 along x: id 41
            // gives d = 40 and the base (8, 0, 1).
            const uint32_t d = networkId - 1;
            const glm::vec3 base(static_cast<float>(d % 32), 0.0f, static_cast<float>(d / 32));
            // The first 50 move and the rest stand still. Their coordinates are small whole
            // numbers, which floats hold exactly, so a plain comparison is enough.
            if (d >= 50) {
                EXPECT_EQ(p, base) << networkId;
                continue;
            }
            EXPECT_NEAR(std::hypot(p.x - base.x, p.z - base.z), 1.0, 1e-4) << "on its circle: " << networkId;
            // Each mover runs 0.37 rad ahead of the one before it. Taking d * 0.37 away leaves the
            // angle they all share at one moment; for d = 10 that is 3.7 rad.
            const double angle = std::atan2(p.x - base.x, p.z - base.z) - d * 0.37;
            // Folds the angle into -pi to pi. The difference below is folded again, because 3.14
            // and -3.14 are nearly the same direction though the numbers lie 6.28 apart.
            const double wrapped = std::remainder(angle, 2.0 * M_PI);
            // The map runs in ascending order of id, so d = 0 comes first and sets the reference
            // for the other movers.
            if (d == 0) {
                time = wrapped;
            } else {
                EXPECT_NEAR(std::remainder(wrapped - time, 2.0 * M_PI), 0.0, 1e-3) << "one server moment: " << networkId;
            }
        }
    }
    // Proves that the relay really disturbed both directions; without this the test could pass
    // over a clean connection.
    for (const auto* d : {&relay.ToServer(), &relay.ToClients()}) {
        EXPECT_GT(d->dropped, 0u);
        EXPECT_GT(d->duplicated, 0u);
        EXPECT_GT(d->reordered, 0u);
    }
}

TEST(NetworkProcess, ARestartedServerIsFoundAgainByTheClientsReconnects) {
    TempDir dir;
    const std::string keyFile = dir / "server.key";
    const nyra::net::ServerIdentity identity = nyra::net::ServerIdentity::Generate();
    ASSERT_TRUE(identity.Save(keyFile));
    const std::string key = nyra::net::BytesToHex(identity.publicKey.data(), 32);
    uint16_t bound = 0;
    auto server = StartServer(
        [&](uint16_t p) {
            return std::vector<std::string>{"--server", "--port=" + std::to_string(p), "--server-identity=" + keyFile,
                                            "--frames=300", "--exec=net.reptest 10"};
        },
        UserDataEnv(dir), bound);
    ASSERT_NE(server, nullptr);
    const std::string port = std::to_string(bound);
    // The second server takes the same port and identity file, since the clients retry the address
    // they know and have this key pinned.
    const std::vector<std::string> serverArgs = {"--server", "--port=" + port, "--server-identity=" + keyFile};
    std::vector<std::unique_ptr<ChildProcess>> clients;
    for (int i = 0; i < 2; ++i) {
        // The clients' 780 frames match the 300 and 480 of the two servers together. They report
        // after frame 720, when the second session should have been running for a while.
        clients.push_back(std::make_unique<ChildProcess>(
            kEngine,
            std::vector<std::string>{"--headless", "--connect=127.0.0.1:" + port, "--server-key=" + key,
                                     "--frames=780", "--exec=wait 720;stat.entities;net.status"},
            UserDataEnv(dir)));
    }
    std::vector<int> codes;
    // Waits for the server alone; the clients keep running by themselves and lose their connection
    // when it ends.
    ASSERT_TRUE(RunUntilAllExit({server.get()}, codes, [] { ::usleep(5000); }));
    EXPECT_EQ(codes[0], 0) << server->Output();
    // A second connection shows that both clients were in the first session, so both have
    // something to reconnect from.
    EXPECT_NE(server->Output().find("Connection accepted: connID=2"), std::string::npos) << server->Output();

    std::vector<std::string> second = serverArgs;
    // Four entities instead of ten, so the clients' final count tells the new session from
    // leftovers of the old one.
    second.insert(second.end(), {"--frames=480", "--exec=net.reptest 4"});
    ChildProcess restarted(kEngine, second, UserDataEnv(dir));
    ASSERT_TRUE(RunUntilAllExit({&restarted, clients[0].get(), clients[1].get()}, codes, [] { ::usleep(5000); }));
    EXPECT_EQ(codes, (std::vector<int>{0, 0, 0})) << restarted.Output();
    EXPECT_NE(restarted.Output().find("Connection accepted: connID=2"), std::string::npos) << restarted.Output();

    for (const auto& client : clients) {
        const std::string& log = client->Output();
        EXPECT_NE(log.find("[Network] Connection 1 (player 0) disconnected: Disconnected"), std::string::npos) << log;
        EXPECT_NE(log.find("[Network] Reconnect attempt 1/5 to 127.0.0.1:" + port + " in 2.0s"), std::string::npos)
            << log;
        EXPECT_NE(log.find("[Network] Connecting to 127.0.0.1:" + port + " (reconnect)"), std::string::npos) << log;
        // The attempt number is left open, because it depends on how quickly the second server
        // comes up.
        EXPECT_NE(log.find("[Network] Reconnected to 127.0.0.1:" + port + " on attempt "), std::string::npos) << log;
        EXPECT_NE(log.find("[Network] New session (generation 2): dropped 10 replicated entities from the old one"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("--exec: stat.entities -> Entities: 4  Archetypes:"), std::string::npos) << log;
        // The session number rises to 2 with the reconnect, so this can't be matched by a client
        // still in its first session.
        EXPECT_NE(log.find(" connections=1 session=2 sent="), std::string::npos) << log;
    }
}

} // namespace
