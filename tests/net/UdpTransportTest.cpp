/*
 * Runs the UDP transport over real loopback sockets and checks its handshake, message delivery,
 * sealing, replay window, limits, counters and log lines. Nothing moves until a test calls Update,
 * which advances the transport's clock, or Poll, which reads the socket, so long waits pass at
 * once. A session goes through Hello, Challenge, KeyExchange and then Data; scripted clients and
 * raw sockets take one end where a test needs control over the bytes. Sealing and the replay
 * window are also tested on bare session objects without a handshake. Helpers that use ASSERT
 * return only from themselves, so several tests check HasFatalFailure before going on.
 */
#include "net/UdpTransport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "ChannelPackets.h"
#include "core/JobSystem.h"
#include "NetTestSupport.h"
#include "TestSupport.h"
#include "UdpTransportTestAccess.h"
#include "net/private/Crypto.h"

namespace nyra::net {
namespace {

using test::Datagram;
using test::Loopback;
using test::Pump;
using test::RawSocket;
using test::ScriptedClient;

// Takes the characters without a terminator, so Text("hello") is 5 bytes. Many tests pass the
// data() of such a temporary to Send or Queue, which therefore have to take the bytes before they
// return.
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Repeatable test bytes: the same size and seed give the same content, so a sent message can be
// rebuilt or compared, and messages with different seeds show a swap or a repeat. A size of 0
// gives an empty message.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        // A linear congruential step that relies on unsigned wrap-around. The top byte is used
        // because the low bits of such a generator repeat after short periods. With seed 0, x goes
        // from 1 to 1015568748 and the first byte is 60.
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return bytes;
}

// The cipher of the transport's session with connection `id`; none without that peer.
std::optional<SessionCipher> CipherOf(const UdpTransport& t, ConnectionId id) {
    const UdpPeer* peer = t.GetPeer(id);
    if (peer == nullptr) return std::nullopt;
    return peer->session.cipher;
}

// A seed of 32 equal bytes: a short way to name distinct, repeatable server identities, such as
// Seed(9) for the real server and Seed(10) for another one.
std::array<uint8_t, 32> Seed(uint8_t value) {
    std::array<uint8_t, 32> seed{};
    seed.fill(value);
    return seed;
}

// A server and a client transport in one process, with the log they write. In the plain case each
// end knows the other as connection 1: the client numbers its server so, and the server gives that
// id to its first peer. Settings that affect the handshake or the channels are made on the members
// before StartServer or Handshake is called.
class UdpLoopback : public ::testing::Test {
protected:
    void StartServer() {
        // Port 0 lets the system choose a free port, so tests running at the same time do not
        // collide. The chosen port is read back for the clients to use.
        ASSERT_TRUE(server.Listen(0));
        port = server.GetLocalPort();
        ASSERT_NE(port, 0);
    }
    void Handshake() {
        StartServer();
        ASSERT_TRUE(client.Connect("127.0.0.1", port));
        // Three rounds are enough for Hello, Challenge and KeyExchange to cross. The two pops then
        // show that exactly one connection came of it, and they empty the list for the test that
        // follows.
        Pump(server, client, 3);
        ASSERT_EQ(server.PopNewConnection(), 1u);
        ASSERT_EQ(server.PopNewConnection(), kInvalidConnection);
    }
    // Pumps until the server and the client received so many messages, or a bound of rounds
    // passed.
    test::Pumped Collect(size_t atServer, size_t atClient, int bound = 3000) {
        test::Pumped got;
        // Stops as soon as both sides have enough, and the bound keeps a lost message from hanging
        // the test. The result may be short, so callers check its size. With a small bound the
        // same loop serves to show silence: Collect(1, 0, 20) runs all 20 rounds when nothing
        // reaches the server.
        for (int i = 0; i < bound && (got.first.size() < atServer || got.second.size() < atClient); ++i) {
            auto pumped = Pump(server, client, 1);
            for (auto& m : pumped.first) got.first.push_back(std::move(m));
            for (auto& m : pumped.second) got.second.push_back(std::move(m));
        }
        return got;
    }
    // A scripted client's handshake with the started server; it becomes connection 1.
    void ScriptedHandshake(ScriptedClient& c) {
        // The port must be known, so StartServer comes first. The server reads its socket only in
        // Poll, hence a Poll after each datagram sent to it, and the key exchange needs the cookie
        // that TakeChallenge stores.
        c.SendHello(port);
        server.Poll();
        ASSERT_TRUE(c.TakeChallenge());
        ASSERT_TRUE(c.SendKeyExchange(port));
        server.Poll();
        ASSERT_EQ(server.PopNewConnection(), 1u);
    }
    // `count` scripted clients that each say Hello and send their key exchange in one poll.
    std::vector<std::unique_ptr<ScriptedClient>> KeyExchanges(size_t count) {
        // The clients are handed back so that their sockets stay open and keep their ports, which
        // are part of their identity at the server. The first Poll answers the Hellos and the
        // second handles the key exchanges together, in the order of the vector.
        std::vector<std::unique_ptr<ScriptedClient>> clients;
        for (size_t i = 0; i < count; ++i) {
            clients.push_back(std::make_unique<ScriptedClient>());
            clients.back()->SendHello(port);
        }
        server.Poll();
        for (auto& c : clients) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in
            // a function that returns one.
            EXPECT_TRUE(c->TakeChallenge());
            EXPECT_TRUE(c->SendKeyExchange(port));
        }
        server.Poll();
        return clients;
    }

    // Declared before the transports, so it is constructed before them and destroyed after them.
    // Lines they write while being torn down still find it in place.
    nyra::test::LogCapture log;
    UdpTransport server;
    UdpTransport client;
    uint16_t port = 0;
};

// ---------------------------------------------------------------------------------------
// Handshake

TEST_F(UdpLoopback, HandshakesWithItsLogLines) {
    Handshake();
    const std::string key = BytesToHex(server.GetPublicKey().data(), 32);
    EXPECT_TRUE(log.Contains("[Network] No server identity set - using an ephemeral key (clients cannot pin it): " + key));
    EXPECT_TRUE(log.Contains("[Network] UDP transport listening on port " + std::to_string(port) +
                             " (encrypted; server key " + key + ")"));
    EXPECT_TRUE(log.Contains("[Network] UDP transport connecting to 127.0.0.1:" + std::to_string(port)));
    // The session line shows only the first 16 hex digits of the key, which are its first 8 bytes,
    // while the listening line has all 64.
    EXPECT_TRUE(log.Contains("[Network] Secure session with server " + key.substr(0, 16) +
                             " (not pinned - unauthenticated)"));
    EXPECT_TRUE(log.Contains("[Network] New UDP peer: connection 1 (secure session established)"));
    EXPECT_TRUE(client.HasLearnedServerKey());
    EXPECT_EQ(client.GetLearnedServerKey(), server.GetPublicKey());
    // One Hello costs one Challenge, and no datagram of a normal handshake may count as rejected
    // on either side.
    EXPECT_EQ(server.GetChallengesSent(), 1u);
    EXPECT_EQ(server.GetRejectedDatagrams(), 0u);
    EXPECT_EQ(client.GetRejectedDatagrams(), 0u);
    EXPECT_EQ(log.Count("Dropped a datagram"), 0u);
}

TEST_F(UdpLoopback, PinnedServerKeyAuthenticatesTheServer) {
    const ServerIdentity identity = ServerIdentity::FromSeed(Seed(5));
    // The identity is set before Listen and the key pinned before Connect, as both calls already
    // log which kind of key is in use.
    server.SetServerIdentity(identity);
    client.PinServerKey(identity.publicKey);
    Handshake();
    EXPECT_EQ(server.GetPublicKey(), identity.publicKey);
    EXPECT_TRUE(log.Contains("(server key pinned)"));
    EXPECT_TRUE(log.Contains("(pinned, authenticated)"));
    EXPECT_FALSE(log.Contains("ephemeral key"));
}

TEST_F(UdpLoopback, ListenOnAnOpenSocketIsRefused) {
    StartServer();
    EXPECT_FALSE(server.Listen(0));
    // The line names the port that was asked for, here 0, and not the port the socket is bound to.
    // The refusal leaves the running server as it was.
    EXPECT_TRUE(log.Contains("[Network] UDP transport is already open; Listen on port 0 refused"));
    EXPECT_TRUE(server.IsActive());
}

TEST_F(UdpLoopback, UnresolvableHostFailsWithItsLine) {
    // The .invalid domain is reserved and never resolves, so the case does not depend on the
    // network it runs in.
    EXPECT_FALSE(client.Connect("no-such-host.invalid", 1));
    EXPECT_TRUE(log.Contains("[Network] UDP transport: cannot resolve 'no-such-host.invalid' to an IPv4 address"));
    EXPECT_FALSE(client.IsActive());
}

// ---------------------------------------------------------------------------------------
// Messages

TEST_F(UdpLoopback, CarriesReliableAndUnreliableMessagesBothWays) {
    Handshake();
    EXPECT_TRUE(client.Send(1, Text("hello").data(), 5, true));
    // Both messages go to one peer on loopback, and the second travels outside the reliable
    // stream, so this covers both paths through the same session.
    EXPECT_TRUE(client.Send(1, Text("quick").data(), 5, false));
    auto atServer = Collect(2, 0).first;
    ASSERT_EQ(atServer.size(), 2u);
    EXPECT_EQ(atServer[0].connection, 1u);
    EXPECT_EQ(atServer[0].data, Text("hello"));
    EXPECT_EQ(atServer[1].data, Text("quick"));

    EXPECT_TRUE(server.Send(1, Text("welcome").data(), 7, true));
    auto atClient = Collect(0, 1).second;
    ASSERT_EQ(atClient.size(), 1u);
    EXPECT_EQ(atClient[0].connection, 1u);
    EXPECT_EQ(atClient[0].data, Text("welcome"));
}

TEST_F(UdpLoopback, CarriesMessagesUpToTheSizeCap) {
    Handshake();
    // Exactly the cap, 1048576 bytes, which must still pass. The message built below is one byte
    // longer and must be refused, with a return of false and one log line.
    const auto big = Pattern(ReliableChannel::kDefaultMaxMessageSize, 1);
    const auto medium = Pattern(64 * 1024, 2);
    EXPECT_TRUE(client.Send(1, big.data(), big.size(), true));
    EXPECT_TRUE(client.Send(1, medium.data(), medium.size(), false));
    EXPECT_TRUE(server.Send(1, big.data(), big.size(), true));
    const auto got = Collect(1, 1);
    // The unreliable message may be lost to a full receive buffer, and may arrive before the
    // reliable one (it keeps no order with it); the reliable ones arrive.
    ASSERT_GE(got.first.size(), 1u);
    ASSERT_LE(got.first.size(), 2u);
    // Tells the two messages apart by their size, since either may come first. If the server got
    // the 64 KB one first, the flag is true and the large one is looked up at index 1; otherwise
    // it is at index 0.
    const bool mediumFirst = got.first.size() == 2 && got.first[0].data.size() == medium.size();
    EXPECT_EQ(got.first[mediumFirst ? 1 : 0].data, big);
    if (got.first.size() > 1) {
        EXPECT_EQ(got.first[mediumFirst ? 0 : 1].data, medium);
    }
    ASSERT_EQ(got.second.size(), 1u);
    EXPECT_EQ(got.second[0].data, big);

    const auto over = Pattern(ReliableChannel::kDefaultMaxMessageSize + 1, 3);
    EXPECT_FALSE(client.Send(1, over.data(), over.size(), true));
    EXPECT_EQ(log.Count("[Network] Refusing to send a 1048577-byte message to connection 1 (max 1048576)"), 1u);
}

// Bursts far longer than the acknowledgement bits and the sender's window, sent at once: the
// receiver acknowledges as they arrive, the sender sends nothing behind a full window, the
// socket buffers hold the burst, and every message arrives in order with no resend, well
// inside one resend interval of transport time.
TEST_F(UdpLoopback, LongReliableBurstsArriveInOrderWithoutResends) {
    Handshake();
    struct Case {
        size_t count, size;
    };
    // Many small messages strain the count of packets, 400 in all, while 16 messages of 64 KB
    // strain the bytes, 1 MiB in total. The seed runs on across both cases so that the contents
    // differ from message to message.
    const Case cases[] = {{400, 200}, {16, 64 * 1024}};
    uint32_t seed = 1;
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> sent;
        for (size_t i = 0; i < c.count; ++i) {
            sent.push_back(Pattern(c.size, seed++));
            client.Send(1, sent.back().data(), sent.back().size(), true);
        }
        test::Pumped got;
        // 0.05 s of transport time at 1 ms a round: half the shortest resend interval.
        for (int i = 0; i < 50 && got.first.size() < c.count; ++i) {
            // Each round advances the clock by 1 ms only. A message that needed a resend could not
            // arrive within these 50 rounds, so the count below would come out short.
            for (auto& m : Pump(server, client, 1, 0.001).first) got.first.push_back(std::move(m));
        }
        ASSERT_EQ(got.first.size(), c.count) << c.count << " x " << c.size << " B";
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(got.first[i].data, sent[i]) << "message " << i;
        EXPECT_EQ(client.GetResendCount(), 0u) << c.count << " x " << c.size << " B";
        EXPECT_EQ(client.GetSendFailures(), 0u);
        // Compares the totals since the start, handshake included. Equality shows that the system
        // dropped nothing on the way, so the absence of resends is not luck about what was lost.
        EXPECT_EQ(server.GetDatagramsReceived(), client.GetDatagramsSent());
    }
}

// Queued messages leave only with Flush (or Update), as few datagrams as the channel budget
// allows: 1350 bytes hold six 200-byte messages; a message over the budget is fragmented and
// the small ones around it keep their places. Each arrives whole, in order, once.
TEST_F(UdpLoopback, QueuedMessagesShareDatagramsAndArriveWholeInOrderOnce) {
    Handshake();
    struct Case {
        const char* name;
        std::vector<size_t> sizes;
        uint64_t datagrams; // what one Flush sends
    };
    // Seven messages of 200 bytes are 1400 bytes before any framing, over the 1350 of one packet,
    // so they need two. Two hundred at six each fill 33 datagrams and leave two messages for a
    // 34th. A 5000-byte message takes four datagrams, as AFailedFlushCountsEveryDatagramItDropped
    // counts them, which leaves two for the small messages around it.
    const Case cases[] = {
        {"one", {200}, 1},
        {"six fill one datagram", std::vector<size_t>(6, 200), 1},
        {"seven need two", std::vector<size_t>(7, 200), 2},
        {"two hundred", std::vector<size_t>(200, 200), 34},
        {"empty and tiny", {0, 1, 0, 3}, 1},
        {"a fragmented message between small ones", {200, 200, 5000, 200, 200}, 6},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        std::vector<std::vector<uint8_t>> sent;
        // The counter runs for the life of the transport, so each case measures its own difference
        // from here.
        const uint64_t before = client.GetDatagramsSent();
        for (const size_t size : c.sizes) {
            sent.push_back(Pattern(size, seed++));
            EXPECT_TRUE(client.Queue(1, sent.back().data(), sent.back().size(), true)) << c.name;
        }
        EXPECT_EQ(client.GetDatagramsSent(), before) << c.name << ": nothing leaves before the flush";
        client.Flush();
        EXPECT_EQ(client.GetDatagramsSent() - before, c.datagrams) << c.name;
        const auto got = Collect(sent.size(), 0).first;
        ASSERT_EQ(got.size(), sent.size()) << c.name;
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i].data, sent[i]) << c.name << ", message " << i;
        // Goes on pumping for 20 rounds after the messages are in. A duplicate delivery would turn
        // up here and would otherwise spoil the next case.
        EXPECT_TRUE(Collect(1, 0, 20).first.empty()) << c.name << ": a message arrived twice";
    }
    EXPECT_EQ(client.GetResendCount(), 0u);
}

TEST_F(UdpLoopback, QueuedMessagesLeaveWithTheNextUpdateAndQueueRefusesAsSendDoes) {
    Handshake();
    // No Flush is called in this test. The Update inside the pump has to send what is queued, both
    // reliable and unreliable.
    EXPECT_TRUE(client.Queue(1, Text("later").data(), 5, true));
    EXPECT_TRUE(client.Queue(1, Text("quick").data(), 5, false));
    const auto got = Collect(2, 0).first;
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].data, Text("later"));
    EXPECT_EQ(got[1].data, Text("quick"));

    // Queue reports a refusal at once, not at the later flush: false for a connection that does
    // not exist, and false with the same log line as Send for a message over the cap.
    EXPECT_FALSE(client.Queue(7, Text("x").data(), 1, true));
    const auto over = Pattern(ReliableChannel::kDefaultMaxMessageSize + 1, 3);
    EXPECT_FALSE(client.Queue(1, over.data(), over.size(), true));
    EXPECT_EQ(log.Count("[Network] Refusing to send a 1048577-byte message to connection 1 (max 1048576)"), 1u);
}

// PollInto hands over what Poll would, and the buffer of a large message the caller handed
// back takes the next large message from that peer.
TEST_F(UdpLoopback, PollIntoReusesTheBuffersOfTheMessagesItHeld) {
    Handshake();
    // Lives across the rounds on purpose: the messages it still holds are what the next PollInto
    // can take buffers back from.
    std::vector<TransportMessage> frame;
    const uint8_t* previous = nullptr;
    for (uint32_t round = 0; round < 3; ++round) {
        const auto big = Pattern(64 * 1024, round);
        const auto small = Pattern(100, round + 10);
        ASSERT_TRUE(client.Send(1, big.data(), big.size(), true));
        ASSERT_TRUE(client.Send(1, small.data(), small.size(), true));
        std::vector<TransportMessage> got;
        for (int i = 0; i < 200 && got.size() < 2; ++i) {
            // The client must run too, as it sends what is still waiting behind its window and
            // reads the server's acknowledgements.
            client.Update(0.001);
            client.Poll();
            server.Update(0.001);
            server.PollInto(frame);
            // Copies the bytes and leaves the buffers in the frame. Moving them out would hand the
            // buffer to the local list, and the address compared below could not come round again.
            for (auto& m : frame) got.push_back(TransportMessage{m.connection, m.data});
            if (!frame.empty() && frame[0].data.size() == big.size()) {
                if (previous != nullptr) {
                    // Only the address is compared; the pointer of the round before is never read
                    // through. From the second round on, the large message must land in the buffer
                    // the first one used.
                    EXPECT_EQ(frame[0].data.data(), previous) << "round " << round;
                }
                previous = frame[0].data.data();
            }
        }
        ASSERT_EQ(got.size(), 2u) << "round " << round;
        EXPECT_EQ(got[0].connection, 1u);
        EXPECT_EQ(got[0].data, big);
        EXPECT_EQ(got[1].data, small);
    }
    server.PollInto(frame);
    EXPECT_TRUE(frame.empty());
    // Large and small messages both passed through the frame, yet one spare buffer is kept.
    // Buffers of small messages are not collected.
    EXPECT_EQ(server.GetChannel(1)->GetSpareBufferCount(), 1u);
}

TEST_F(UdpLoopback, MaximumMessageSizeIsASetting) {
    // Both ends are set before the handshake, because the channel made for the new peer is checked
    // to carry the value. A message of 1000 bytes passes and one of 1001 does not.
    server.SetMaxMessageSize(1000);
    client.SetMaxMessageSize(1000);
    Handshake();
    const auto ok = Pattern(1000, 1);
    const auto over = Pattern(1001, 1);
    EXPECT_TRUE(client.Send(1, ok.data(), ok.size(), true));
    EXPECT_FALSE(client.Send(1, over.data(), over.size(), true));
    EXPECT_TRUE(log.Contains("Refusing to send a 1001-byte message to connection 1 (max 1000)"));
    EXPECT_EQ(server.GetChannel(1)->GetMaxMessageSize(), 1000u);
}

TEST_F(UdpLoopback, QueueTowardASilentPeerIsCapped) {
    server.SetMaxMessageSize(2000);
    StartServer();
    ScriptedClient silent;
    ScriptedHandshake(silent);
    // An ASSERT in the helper ends the helper only. Without this check the test would go on
    // without a connection and report failures that hide the first one.
    if (HasFatalFailure()) return;

    // Five messages are taken and count 7560 bytes, that is 1512 each: the 1500 of the message and
    // 12 of bookkeeping. A sixth would pass the limit of 8000, so it and the 14 after it are
    // refused, and the line appears once for the lot.
    const auto message = Pattern(1500, 4);
    int accepted = 0;
    for (int i = 0; i < 20; ++i) accepted += server.Send(1, message.data(), message.size(), true) ? 1 : 0;
    EXPECT_EQ(accepted, 5); // 8000 bytes of queue
    EXPECT_EQ(log.Count("has 7560 bytes queued that its peer has not taken; refusing a 1500-byte message (limit 8000)"),
              1u);
    EXPECT_LE(server.GetChannel(1)->GetQueuedBytes(), 8000u);
}

TEST_F(UdpLoopback, SendToAnUnknownConnectionFails) {
    Handshake();
    EXPECT_FALSE(server.Send(7, Text("x").data(), 1, true));
    // Asking for or sending to an unknown id must not create a channel, so the statistics still
    // list only the real peer.
    EXPECT_EQ(server.GetChannel(7), nullptr);
    EXPECT_EQ(server.GetChannelStats().size(), 1u);
}

// A proxy between client and server that drops, duplicates, delays, truncates and corrupts
// datagrams on a seeded schedule.
class LossyProxy {
public:
    // The seed fixes the sequence of random draws, and with it the odds each datagram meets in
    // turn. The proxy owns two sockets: the client takes the one for the server, and the server
    // takes the other for the client.
    LossyProxy(uint32_t seed, uint16_t serverPort) : m_Random(seed), m_ServerPort(serverPort) {}
    uint16_t ClientFacingPort() const { return m_ClientSide.Port(); }

    void Step() {
        // Both sockets are drained before anything held is sent. A datagram that Forward put aside
        // therefore leaves behind those it arrived with, which is how the proxy changes their
        // order.
        for (auto& d : m_ClientSide.Drain()) Forward(std::move(d), true);
        for (auto& d : m_ServerSide.Drain()) Forward(std::move(d), false);
        // Held datagrams leave one step later, behind newer ones.
        auto held = std::move(m_Held);
        // A moved-from vector has an unspecified content, so it is emptied explicitly before the
        // next datagrams are held in it.
        m_Held.clear();
        for (auto& [toServer, bytes] : held) Out(toServer, bytes);
    }

private:
    // The draw lies in [0, 1), so 0 never happens and 1 always does. Each call uses up random
    // numbers, so adding, removing or reordering calls changes the whole schedule of a seed.
    bool Chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(m_Random) < p; }

    void Forward(std::vector<uint8_t> bytes, bool toServer) {
        if (toServer && m_ClientPort == 0) {
            // The first datagram told us nothing of its port; learn it from the socket.
        }
        // The steps apply in turn to what the earlier ones left. About 85% of datagrams survive
        // this line, 0.85 x 0.15 or nearly 13% are held, and 0.85 x 0.85 x 0.1 or about 7% are
        // sent twice. A copy carries the same damage as its original.
        if (Chance(0.15)) return;
        if (Chance(0.05)) bytes.resize(bytes.size() / 2);
        // Flips one bit behind the 6-byte header, so the datagram still looks like one of the
        // protocol and has to be caught by authentication. For 100 bytes the index is 6 to 99. The
        // size test keeps the modulus from being zero.
        if (Chance(0.05) && bytes.size() > 6) bytes[6 + m_Random() % (bytes.size() - 6)] ^= 0x20;
        if (Chance(0.15)) {
            m_Held.emplace_back(toServer, bytes);
            return;
        }
        Out(toServer, bytes);
        if (Chance(0.1)) Out(toServer, bytes);
    }

    // The server sees every datagram from the proxy's own server-side socket, one fixed address,
    // so the client stays one peer to it. Answers are discarded while the client's port is not
    // set.
    void Out(bool toServer, const std::vector<uint8_t>& bytes) {
        if (toServer) {
            m_ServerSide.SendTo(m_ServerPort, bytes);
        } else if (m_ClientPort != 0) {
            m_ClientSide.SendTo(m_ClientPort, bytes);
        }
    }

public:
    // To be called once the client has its socket. Until then whatever the server sends back goes
    // nowhere.
    void SetClientPort(uint16_t port) { m_ClientPort = port; }

private:
    std::mt19937 m_Random;
    uint16_t m_ServerPort;
    uint16_t m_ClientPort = 0;
    RawSocket m_ClientSide;
    RawSocket m_ServerSide;
    // Datagrams put aside for reordering, each with its direction: true means toward the server.
    std::vector<std::pair<bool, std::vector<uint8_t>>> m_Held;
};

// Seed of the proxy's schedule, and whether each side queues a few messages at a time and
// flushes them (so they share datagrams) instead of sending each.
class UdpThroughLossyProxy : public UdpLoopback,
                             public ::testing::WithParamInterface<std::tuple<uint32_t, bool>> {};

TEST_P(UdpThroughLossyProxy, DeliversReliableMessagesOnceAndInOrder) {
    const auto [seed, queued] = GetParam();
    StartServer();
    LossyProxy proxy(seed, port);
    ASSERT_TRUE(client.Connect("127.0.0.1", proxy.ClientFacingPort()));
    // The client has a local port only after Connect, and this has to happen before the first
    // Step, or the server's first answer would be lost for a reason the test does not intend.
    proxy.SetClientPort(client.GetLocalPort());

    constexpr uint32_t kCount = 60;
    std::vector<std::vector<uint8_t>> fromClient;
    std::vector<std::vector<uint8_t>> fromServer;
    std::vector<std::vector<uint8_t>> atServer;
    std::vector<std::vector<uint8_t>> atClient;
    ConnectionId peer = kInvalidConnection;
    std::mt19937 sizes(seed);
    // Queued, three at a time; a third of them fragmented.
    const auto send = [&](UdpTransport& from, ConnectionId to, std::vector<std::vector<uint8_t>>& sent, uint32_t base) {
        for (int k = 0; k < (queued ? 3 : 1) && sent.size() < kCount; ++k) {
            const size_t size = sizes() % 3 == 0 ? 2000 + sizes() % 30000 : sizes() % 800;
            sent.push_back(Pattern(size, base + static_cast<uint32_t>(sent.size())));
            if (queued) {
                from.Queue(to, sent.back().data(), sent.back().size(), true);
            } else {
                from.Send(to, sent.back().data(), sent.back().size(), true);
            }
        }
        if (queued) from.Flush();
    };
    // At most 6000 rounds of 10 ms, a minute of transport time, which leaves room for many resends
    // without letting a stuck transfer run on.
    for (int round = 0; round < 6000 && (atServer.size() < kCount || atClient.size() < kCount); ++round) {
        client.Update(0.01);
        server.Update(0.01);
        // The proxy steps once before each side polls, so what the Updates sent can reach the
        // server and the server's answers can reach the client within one round.
        proxy.Step();
        for (auto& m : server.Poll()) atServer.push_back(std::move(m.data));
        proxy.Step();
        for (auto& m : client.Poll()) atClient.push_back(std::move(m.data));
        for (ConnectionId id = server.PopNewConnection(); id != kInvalidConnection; id = server.PopNewConnection()) {
            peer = id;
        }
        // A new batch every fifth round, 50 ms apart, so that fresh messages keep mixing with
        // resends. The client sends before its handshake is through and its messages wait; the
        // server has to know its peer's id first.
        if (round % 5 == 0 && fromClient.size() < kCount) send(client, 1, fromClient, 0);
        if (peer != kInvalidConnection && round % 5 == 0 && fromServer.size() < kCount) {
            send(server, peer, fromServer, 1000);
        }
    }
    ASSERT_EQ(atServer.size(), kCount);
    ASSERT_EQ(atClient.size(), kCount);
    for (uint32_t i = 0; i < kCount; ++i) {
        ASSERT_EQ(atServer[i], fromClient[i]) << i;
        ASSERT_EQ(atClient[i], fromServer[i]) << i;
    }
    // Reconnects through a re-handshake would have made a second peer.
    EXPECT_EQ(peer, 1u);
    // Guards the test itself: if the proxy had damaged or lost nothing, the delivery checks above
    // would pass without showing anything.
    EXPECT_GT(server.GetRejectedDatagrams() + client.GetRejectedDatagrams(), 0u);
    EXPECT_GT(client.GetResendCount() + server.GetResendCount(), 0u);
}

// Three seeds, each with and without queuing, make six cases.
INSTANTIATE_TEST_SUITE_P(Seeds, UdpThroughLossyProxy,
                         ::testing::Combine(::testing::Values(1u, 2u, 3u), ::testing::Bool()));

// A run of datagrams sent in one segmented send reaches the receiver as one entry (receive
// offload); each datagram in it is opened and checked on its own, the short last one too.
TEST_F(UdpLoopback, ARunOfDatagramsIsCheckedDatagramByDatagram) {
    StartServer();
    ScriptedClient c;
    ScriptedHandshake(c);
    if (HasFatalFailure()) return;

    std::vector<std::vector<uint8_t>> run;
    // The last text is shorter on purpose: in a segmented send only the final datagram may be
    // smaller than the others.
    const std::vector<std::string> texts = {"run 0", "run 1", "run 2", "run 3", "4"};
    for (uint16_t i = 0; i < texts.size(); ++i) {
        const auto packet = test::Encode(test::WirePacket{static_cast<uint16_t>(i + 1), 0, 0,
                                                          {test::WireMessage{0, 0, Text(texts[i])}}});
        run.push_back(c.SealData(packet));
    }
    // Offset 20 lies behind the 6-byte header and the 8-byte sequence, inside the nonce field.
    // Damage in the middle of the run must cost that datagram alone and not the two behind it.
    run[2][20] ^= 0x01; // the third one's nonce: it no longer authenticates
    ASSERT_TRUE(c.socket.SendRun(port, run));
    const auto got = server.Poll();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].data, Text("run 0"));
    EXPECT_EQ(got[1].data, Text("run 1"));
    EXPECT_EQ(got[2].data, Text("run 3"));
    EXPECT_EQ(got[3].data, Text("4"));
    EXPECT_EQ(server.GetDatagramsReceived(), 7u); // Hello, KeyExchange and the five
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_EQ(log.Count("failed authentication (tampered or forged)"), 1u);
}

// The session's cipher for a test that runs under each: AES-256-GCM where this machine runs it
// (otherwise the case is skipped), XChaCha20-Poly1305 by a client that plays one without it.
class UdpUnderEachCipher : public UdpLoopback, public ::testing::WithParamInterface<SessionCipher> {
protected:
    bool Aes() const { return GetParam() == SessionCipher::Aes256Gcm; }
    // Call first; true when the case cannot run here.
    bool SkipWithoutHardware() const { return Aes() && !crypto::AesGcmAvailable(); }
    void HandshakeUnderCipher() {
        // Has to come before the handshake, since the client's Hello already says whether it
        // offers AES-256-GCM.
        if (!Aes()) UdpTransportTestAccess::WithoutAes(client);
        Handshake();
        if (HasFatalFailure()) return;
        ASSERT_EQ(CipherOf(server, 1), GetParam());
        ASSERT_EQ(CipherOf(client, 1), GetParam());
    }
    // A scripted client whose Hello offers AES-256-GCM in the AES case.
    void ScriptedHandshakeUnderCipher(ScriptedClient& c) {
        // Set before the Hello goes out, for the same reason as in HandshakeUnderCipher. The
        // checks after the handshake make sure the case really runs under the cipher it is named
        // for.
        c.offerAes = Aes();
        ScriptedHandshake(c);
        if (HasFatalFailure()) return;
        ASSERT_EQ(c.session.cipher, GetParam());
        ASSERT_EQ(CipherOf(server, 1), GetParam());
    }
};

// The name becomes part of the test's name, where GoogleTest takes letters, digits and underscores
// only, so the usual spelling with hyphens cannot be used.
std::string CipherCaseName(const ::testing::TestParamInfo<SessionCipher>& info) {
    return info.param == SessionCipher::Aes256Gcm ? "Aes256Gcm" : "XChaCha20Poly1305";
}

INSTANTIATE_TEST_SUITE_P(Ciphers, UdpUnderEachCipher,
                         ::testing::Values(SessionCipher::Aes256Gcm, SessionCipher::XChaCha20Poly1305), CipherCaseName);

// With a job system, the packets of a long flush are sealed and the Data packets of one receive
// call opened on its workers; every message still arrives whole, in order, once, both ways.
TEST_P(UdpUnderEachCipher, BurstsSealedAndOpenedOnAPoolArriveWholeInOrderOnce) {
    if (SkipWithoutHardware()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    core::JobSystem pool;
    pool.Start(3);
    // Both ends get the pool before the handshake. It is shared, so the counters read below are
    // kept per transport to tell who used it.
    server.SetJobSystem(&pool);
    client.SetJobSystem(&pool);
    HandshakeUnderCipher();
    if (HasFatalFailure()) return;
    struct Case {
        const char* name;
        size_t count, size;
        bool queued, toClient;
        // Under either cipher: 15 full datagrams pass the byte minimum but not the packet one.
        bool pooled;
    };
    // The pooled flag says whether the burst is long enough to be worth waking workers. The 15
    // queued messages of 1300 bytes make one full datagram each and stay just under the packet
    // minimum, so they must be sealed and opened on the calling thread.
    const Case cases[] = {
        {"400 sends of 200 B", 400, 200, false, false, true},
        {"16 sends of 64 KB", 16, 64 * 1024, false, false, true},
        {"300 queued 200 B, one flush", 300, 200, true, false, true},
        {"300 queued 1000 B, one flush", 300, 1000, true, false, true},
        {"15 queued 1300 B, one flush", 15, 1300, true, false, false},
        {"8 sends of 64 KB to the client", 8, 64 * 1024, false, true, true},
    };
    uint32_t seed = 1;
    for (const Case& c : cases) {
        UdpTransport& from = c.toClient ? server : client;
        // Counters before the burst. The sender is watched for sealing and for waking the pool,
        // the receiver for opening, and which transport plays which part depends on the direction
        // of the case.
        const uint64_t sealed = UdpTransportTestAccess::SealedOnPool(from);
        const uint64_t opened = UdpTransportTestAccess::OpenedOnPool(c.toClient ? client : server);
        const uint64_t wokenAhead = UdpTransportTestAccess::PoolWokenAhead(from);
        std::vector<std::vector<uint8_t>> sent;
        for (size_t i = 0; i < c.count; ++i) {
            sent.push_back(Pattern(c.size, seed++));
            if (c.queued) {
                from.Queue(1, sent.back().data(), sent.back().size(), true);
            } else {
                from.Send(1, sent.back().data(), sent.back().size(), true);
            }
        }
        if (c.queued) from.Flush();
        test::Pumped got;
        for (int i = 0; i < 50 && (c.toClient ? got.second : got.first).size() < c.count; ++i) {
            auto pumped = Pump(server, client, 1, 0.001);
            for (auto& m : pumped.first) got.first.push_back(std::move(m));
            for (auto& m : pumped.second) got.second.push_back(std::move(m));
        }
        const auto& arrived = c.toClient ? got.second : got.first;
        ASSERT_EQ(arrived.size(), c.count) << c.name;
        for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(arrived[i].data, sent[i]) << c.name << ", message " << i;
        // Watches both directions for 20 more rounds, so a repeated message is charged to its own
        // case.
        const auto later = Collect(1, 1, 20);
        EXPECT_TRUE(later.first.empty() && later.second.empty()) << c.name << ": a message arrived twice";
        const bool pooled = c.pooled;
        EXPECT_EQ(UdpTransportTestAccess::OpenedOnPool(c.toClient ? client : server) > opened, pooled) << c.name;
        // One 200-byte Send is one datagram; the rest leave packed, once the window opens.
        if (c.size > 1024 || c.queued) {
            EXPECT_EQ(UdpTransportTestAccess::SealedOnPool(from) > sealed, pooled) << c.name;
            // A flush that seals on the pool wakes it before it builds; one that does not
            // leaves it asleep.
            EXPECT_EQ(UdpTransportTestAccess::PoolWokenAhead(from) > wokenAhead, pooled) << c.name;
        }
    }
    // Neither a resend nor a rejected datagram in any case: a packet sealed or opened wrongly on a
    // worker would have shown up here, even if a resend had repaired it.
    EXPECT_EQ(client.GetResendCount() + server.GetResendCount(), 0u);
    EXPECT_EQ(server.GetRejectedDatagrams() + client.GetRejectedDatagrams(), 0u);
    // The pool is local to the test while the transports belong to the fixture and live longer, so
    // both let go of it before it is destroyed.
    server.SetJobSystem(nullptr);
    client.SetJobSystem(nullptr);
}

// One receive call of 64 Data packets fills the acknowledgement span twice. The two packets
// that acknowledge it are built as it fills (ack fields and sequences of that moment) and leave
// together in one send when the call's handling ends; a message the server has due leaves
// after the packet it starts, in sequence order. Under simulated conditions each takes the
// datagram-by-datagram way.
TEST_P(UdpUnderEachCipher, AReceiveCallsAcknowledgementsLeaveTogetherInOrder) {
    if (SkipWithoutHardware()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    struct Case {
        const char* name;
        size_t dueBytes; // a reliable message queued at the server before the burst
        bool simulated;
        uint64_t sendCalls, datagrams; // what the burst's Poll hands the system
    };
    // With 3000 bytes due there are three fragments. The acknowledgement at packet 32 carries the
    // first, the other two follow, and the acknowledgement at packet 64 makes four datagrams. With
    // simulated latency nothing reaches the system during the Poll, so both counts are 0.
    const Case cases[] = {
        {"a burst of 64", 0, false, 1, 2},
        // The first acknowledgement carries the first fragment; the other two follow at once.
        {"a burst of 64 with a message due", 3000, false, 3, 4},
        {"a burst of 64 under simulated latency", 0, true, 0, 0},
    };
    StartServer();
    ScriptedClient c;
    ScriptedHandshakeUnderCipher(c);
    if (HasFatalFailure()) return;
    uint16_t base = 0; // the packets of the cases before
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Never switched off again, so the simulated case has to stay the last in the list.
        if (k.simulated) server.SetSimulatedConditions(0.0f, 50.0f, 0.0f);
        if (k.dueBytes > 0) ASSERT_TRUE(server.Queue(1, Pattern(k.dueBytes, 7).data(), k.dueBytes, true));
        // Channel packets run from base + 1 to base + 64, as one session serves all the cases and
        // its numbering must go on without a gap.
        for (uint16_t n = base + 1; n <= base + 64; ++n) {
            c.socket.SendTo(port, c.SealData(test::Encode(test::WirePacket{n, 0, 0, {test::WireMessage{0, 0, Text("x")}}})));
        }
        const uint64_t calls = UdpTransportTestAccess::SendCalls(server);
        const uint64_t datagrams = server.GetDatagramsSent();
        EXPECT_EQ(server.Poll().size(), 64u);
        EXPECT_EQ(UdpTransportTestAccess::SendCalls(server) - calls, k.sendCalls);
        EXPECT_EQ(server.GetDatagramsSent() - datagrams, k.datagrams);
        std::vector<std::vector<uint8_t>> out;
        // Under latency the acknowledgements sit in the delay queue and are read there. Otherwise
        // they have already reached the client's socket.
        if (k.simulated) {
            EXPECT_EQ(server.DelayedDatagramCount(), 2u);
            for (const DelayedDatagram& d : UdpTransportTestAccess::Delayed(server)) out.push_back(d.bytes);
        } else {
            out = c.socket.Drain();
        }
        ASSERT_EQ(out.size(), k.simulated ? 2u : k.datagrams);
        std::vector<test::WirePacket> packets;
        std::optional<uint64_t> lastSequence;
        for (const auto& d : out) {
            // The fixed cost of a datagram is 50 bytes: a 6-byte header and 44 bytes of sealing.
            // The check also keeps the subtraction for the plaintext size from wrapping below
            // zero.
            ASSERT_GE(d.size(), 50u);
            const uint64_t sequence = crypto::ReadSequence(d.data() + 6);
            // The sealing sequence must rise by one from datagram to datagram in the order they
            // left. The first has nothing before it, so any value is accepted there.
            EXPECT_TRUE(!lastSequence || sequence == *lastSequence + 1) << "sealed out of order: " << sequence;
            lastSequence = sequence;
            std::vector<uint8_t> plain(d.size() - 50);
            ASSERT_TRUE(crypto::OpenBody(GetParam(), c.session.receiveKey.data(), d.data(), d.data() + 6, d.size() - 6,
                                         plain.data()));
            packets.push_back(test::Decode(plain));
        }
        // The channel's own packet numbers are a second sequence inside the sealed body, and they
        // have to be consecutive as well.
        for (size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].sequence, packets[i - 1].sequence + 1);
        // The first acknowledges the burst's first 32 and the 32 before (there is no packet 0),
        // the last all 64.
        EXPECT_EQ(packets.front().ack, base + 32);
        // Bit 0 stands for the packet just before ack and bit 31 for the one 32 before it. With
        // base 0 and ack 32 the bits cover 31 down to 0, and packet 0 does not exist, so the top
        // bit is clear. With base 64 the ack is 96 and packets 64 to 95 all arrived.
        EXPECT_EQ(packets.front().ackBits, base == 0 ? 0x7FFFFFFFu : 0xFFFFFFFFu);
        EXPECT_EQ(packets.back().ack, base + 64);
        EXPECT_EQ(packets.back().ackBits, 0xFFFFFFFFu);
        // Nothing is owed after the call: the next Update sends nothing more.
        server.Update(0.001);
        EXPECT_EQ(server.GetDatagramsSent() - datagrams, k.datagrams);
        EXPECT_EQ(server.GetResendCount(), 0u);
        base += 64;
    }
}

// A peer that re-handshakes in the receive call whose Data filled its acknowledgement span
// still gets that acknowledgement, sealed under the session it was built for, before the
// session is replaced.
TEST_P(UdpUnderEachCipher, AHeldAcknowledgementLeavesBeforeItsSessionIsReplaced) {
    if (SkipWithoutHardware()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    StartServer();
    ScriptedClient c;
    ScriptedHandshakeUnderCipher(c);
    if (HasFatalFailure()) return;
    for (uint16_t n = 1; n <= 40; ++n) {
        c.socket.SendTo(port, c.SealData(test::Encode(test::WirePacket{n, 0, 0, {test::WireMessage{0, 0, Text("x")}}})));
    }
    // Copied because the next key exchange puts new keys into the client's session, and the
    // acknowledgement can be opened only with the old ones.
    const SecureSession old = c.session;
    ASSERT_TRUE(c.SendKeyExchange(port));
    EXPECT_EQ(server.Poll().size(), 40u);
    EXPECT_EQ(server.PopNewConnection(), 2u);
    const auto out = c.socket.Drain();
    // Of 40 packets the first 32 fill the span and earn one acknowledgement. The other eight have
    // not filled another when their session ends, so a single datagram is expected, with ack 32.
    ASSERT_EQ(out.size(), 1u);
    ASSERT_GE(out[0].size(), 50u);
    std::vector<uint8_t> plain(out[0].size() - 50);
    ASSERT_TRUE(crypto::OpenBody(GetParam(), old.receiveKey.data(), out[0].data(), out[0].data() + 6,
                                 out[0].size() - 6, plain.data()));
    EXPECT_EQ(test::Decode(plain).ack, 32);
}

// In a batch opened on the pool, a tampered packet is dropped with its line and never moves the
// replay window (its genuine twin still opens later); the rest arrive in order. A replayed
// batch, and a copy inside one batch, are refused.
TEST_P(UdpUnderEachCipher, PooledBatchesDropTamperedAndReplayedPacketsAsOneByOne) {
    if (SkipWithoutHardware()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    core::JobSystem pool;
    pool.Start(3);
    server.SetJobSystem(&pool);
    StartServer();
    ScriptedClient c;
    ScriptedHandshakeUnderCipher(c);
    if (HasFatalFailure()) return;
    // Full-size packets, so a batch is worth the pool; each message names its packet.
    const auto seal = [&](uint16_t n) {
        std::vector<uint8_t> message = Text("message " + std::to_string(n) + " ");
        message.resize(1300, '.');
        return c.SealData(test::Encode(test::WirePacket{n, 0, 0, {test::WireMessage{0, 0, message}}}));
    };
    const auto texts = [](const std::vector<TransportMessage>& got) {
        std::vector<std::string> out;
        for (const auto& m : got) {
            const std::string text(m.data.begin(), m.data.end());
            // "message " is 8 characters long, so the search starts at the number and finds the
            // space behind it. "message 10 ....." is cut to "message 10", without the padding.
            out.push_back(text.substr(0, text.find(' ', 8)));
        }
        return out;
    };

    // One receive call's run, long enough for the pool.
    const uint16_t count = 40;
    const uint16_t fresh = 20;
    std::vector<std::vector<uint8_t>> batch;
    for (uint16_t n = 1; n <= count; ++n) batch.push_back(seal(n));
    // The undamaged copy is kept before the bit is flipped, to be sent later under the same
    // sequence.
    const std::vector<uint8_t> genuine = batch[9];
    batch[9][40] ^= 0x01; // a ciphertext byte of message 10
    for (const auto& d : batch) c.socket.SendTo(port, d);
    std::vector<std::string> expected;
    for (uint16_t n = 1; n <= count; ++n) {
        if (n != 10) expected.push_back("message " + std::to_string(n));
    }
    EXPECT_EQ(texts(server.Poll()), expected);
    // The damaged packet counts as well, because the workers had to try it to find out that it
    // does not authenticate.
    EXPECT_EQ(UdpTransportTestAccess::OpenedOnPool(server), count);
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_EQ(log.Count("failed authentication (tampered or forged)"), 1u);

    // Sequence room is left for it: it lies 30 behind the newest packet, inside the window of 64.
    // Had the damaged twin marked its place, this one would be refused as a replay.
    c.socket.SendTo(port, genuine);
    EXPECT_EQ(texts(server.Poll()), std::vector<std::string>{"message 10"});

    batch[9] = genuine;
    for (const auto& d : batch) c.socket.SendTo(port, d);
    // The whole batch is genuine now but already seen. It goes through the pool again, which
    // doubles the count, and is then refused packet by packet: 1 + 40 rejected in total, with one
    // line for the 40.
    EXPECT_TRUE(server.Poll().empty());
    EXPECT_EQ(UdpTransportTestAccess::OpenedOnPool(server), 2u * count);
    EXPECT_EQ(server.GetRejectedDatagrams(), count + 1u);
    EXPECT_EQ(log.Count("replayed or older than the replay window"), 1u);

    // Fresh packets with a copy of the fifth after the fifteenth.
    batch.clear();
    expected.clear();
    for (uint16_t n = count + 1; n <= count + fresh; ++n) {
        batch.push_back(seal(n));
        expected.push_back("message " + std::to_string(n));
    }
    // The copy of message 45 lands behind message 55 in the same batch. Both copies authenticate,
    // so the window has to be checked again in order after the workers are done, or the message
    // would be delivered twice.
    batch.insert(batch.begin() + 15, batch[4]);
    for (const auto& d : batch) c.socket.SendTo(port, d);
    EXPECT_EQ(texts(server.Poll()), expected);
    // 40 twice, then 20 fresh packets and the copy: 101 opened on the pool. The copy is the 42nd
    // datagram rejected.
    EXPECT_EQ(UdpTransportTestAccess::OpenedOnPool(server), 2u * count + fresh + 1u);
    EXPECT_EQ(server.GetRejectedDatagrams(), count + 2u);
    server.SetJobSystem(nullptr);
}

// ---------------------------------------------------------------------------------------
// Malformed datagrams

struct BadDatagram {
    const char* name;
    std::vector<uint8_t> bytes;
};

// One raw socket sends a single malformed datagram to a server that has no peers yet.
class UdpBadDatagram : public UdpLoopback, public ::testing::WithParamInterface<BadDatagram> {};

TEST_P(UdpBadDatagram, IsCountedAsRejectedAndProducesNothing) {
    StartServer();
    RawSocket raw;
    raw.SendTo(port, GetParam().bytes);
    EXPECT_TRUE(server.Poll().empty());
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_EQ(server.GetDatagramsReceived(), 1u);
    EXPECT_EQ(server.GetChallengesSent(), 0u);
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    // Silence is part of the rule: a malformed datagram gets no answer, no Challenge, no
    // connection and no log line. It only moves the two counters.
    EXPECT_FALSE(raw.Receive(0).has_value());
    EXPECT_EQ(log.Count("Dropped a datagram"), 0u);
}

// Each case is wrong in one respect. FiveBytes is a byte short of the header, and VersionOne
// differs from an accepted Hello in its version only. A Hello needs at least 64 bytes after the
// header, a KeyExchange exactly 64, so both 63 and 65 fail. ChallengeToServer has the right size
// but runs in the wrong direction.
INSTANTIATE_TEST_SUITE_P(
    Cases, UdpBadDatagram,
    ::testing::Values(BadDatagram{"FiveBytes", {'N', 'Y', 'R', 'A', 2}},
                      BadDatagram{"BadMagic", {'N', 'Y', 'R', 'B', 2, 1, 0, 0}},
                      BadDatagram{"VersionOne", Datagram(1, std::vector<uint8_t>(64, 0), 1)},
                      BadDatagram{"ShortHello", Datagram(1, std::vector<uint8_t>(63, 0))},
                      BadDatagram{"ChallengeToServer", Datagram(2, std::vector<uint8_t>(48, 0))},
                      BadDatagram{"UnknownType", Datagram(9, std::vector<uint8_t>(64, 0))},
                      BadDatagram{"ShortKeyExchange", Datagram(3, std::vector<uint8_t>(63, 0))},
                      BadDatagram{"LongKeyExchange", Datagram(3, std::vector<uint8_t>(65, 0))},
                      BadDatagram{"Empty", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpLoopback, LongHelloGetsAChallenge) {
    StartServer();
    RawSocket raw;
    // The Hello size is a minimum, unlike that of the other handshake messages: 100 bytes after
    // the header are as good as 64.
    raw.SendTo(port, Datagram(1, std::vector<uint8_t>(100, 0)));
    server.Poll();
    const auto challenge = raw.Receive();
    ASSERT_TRUE(challenge.has_value());
    // 6 bytes of header, 32 of the server's public key and 16 of cookie.
    ASSERT_EQ(challenge->size(), 54u);
    EXPECT_EQ((*challenge)[5], 2);
    EXPECT_TRUE(std::equal(server.GetPublicKey().begin(), server.GetPublicKey().end(), challenge->begin() + 6));
    EXPECT_EQ(server.GetChallengesSent(), 1u);
    // Answering a Hello creates no peer. A session starts only when the cookie comes back in a
    // KeyExchange.
    EXPECT_EQ(server.GetPeerCount(), 0u);
}

TEST_F(UdpLoopback, OversizeDatagramIsRejectedAndTheLoopGoesOn) {
    StartServer();
    RawSocket raw;
    raw.SendTo(port, Datagram(1, std::vector<uint8_t>(1494, 0))); // 1500 bytes
    raw.SendTo(port, Datagram(1, std::vector<uint8_t>(64, 0)));
    server.Poll();
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_EQ(server.GetDatagramsReceived(), 2u);
    EXPECT_EQ(server.GetChallengesSent(), 1u);
    // 1500 + 70: the rejected datagram counts with its full length, although it is longer than the
    // 1400 bytes the transport accepts.
    EXPECT_EQ(server.GetBytesReceived(), 1570u);
}

TEST_F(UdpLoopback, OnePollReadsABoundedNumberOfDatagrams) {
    StartServer();
    // The flood must wait in the system's buffer until it is polled. With a default buffer part of
    // it could be dropped, and the exact totals below would not hold.
    ASSERT_TRUE(UdpTransportTestAccess::GrowReceiveBuffer(server, 8 << 20));
    RawSocket raw;
    const size_t total = UdpTransport::kMaxDatagramsPerPoll + 100;
    for (size_t i = 0; i < total; ++i) raw.SendTo(port, {'N', 'Y', 'R', 'A', 2});
    server.Poll();
    // The limit keeps a flood from holding the caller in one Poll. What is left stays in the
    // socket, and the second call takes the remaining 100.
    EXPECT_EQ(server.GetDatagramsReceived(), UdpTransport::kMaxDatagramsPerPoll);
    server.Poll();
    EXPECT_EQ(server.GetDatagramsReceived(), total);
    EXPECT_EQ(server.GetRejectedDatagrams(), total);
}

// ---------------------------------------------------------------------------------------
// Cookies and key exchanges

struct BadKeyExchange {
    const char* name;
    size_t at;        // byte of the KeyExchange datagram to change
    bool zeroKey;     // replace the ephemeral key with a low-order point (all zeros)
};

class UdpBadKeyExchange : public UdpLoopback, public ::testing::WithParamInterface<BadKeyExchange> {};

// The cookie is left untouched, so the datagram gets past that check and is refused for its key or
// its tag.
TEST_P(UdpBadKeyExchange, IsRefusedWithALine) {
    StartServer();
    ScriptedClient c;
    c.SendHello(port);
    server.Poll();
    ASSERT_TRUE(c.TakeChallenge());
    auto bad = c.BuildKeyExchange();
    // Header 0 to 5, cookie 6 to 21, the client's ephemeral key 22 to 53, tag 54 to 69. The cases
    // at 30 and 60 fall into the key and the tag.
    ASSERT_EQ(bad.size(), 70u);
    if (GetParam().zeroKey) {
        // With an all-zero point the shared secret would not depend on the server's key, so the
        // exchange has to be refused before a session is made of it.
        std::fill(bad.begin() + 22, bad.begin() + 54, 0);
    } else {
        bad[GetParam().at] ^= 0x01;
    }
    c.socket.SendTo(port, bad);
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_TRUE(log.Contains("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(c.socket.Port()) +
                             ": key exchange refused (bad key or tag)"));
}

INSTANTIATE_TEST_SUITE_P(Cases, UdpBadKeyExchange,
                         ::testing::Values(BadKeyExchange{"TagByte", 60, false}, BadKeyExchange{"KeyByte", 30, false},
                                           BadKeyExchange{"LowOrderKey", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UdpLoopback, KeyExchangeFromAnotherPortFailsTheCookie) {
    StartServer();
    ScriptedClient a;
    a.SendHello(port);
    server.Poll();
    ASSERT_TRUE(a.TakeChallenge());
    ScriptedClient b;
    // The second client takes over a valid cookie that was issued to the first one's port. The
    // addresses are equal, so this shows that the port is bound into the cookie too.
    b.serverKey = a.serverKey;
    b.cookie = a.cookie;
    ASSERT_TRUE(b.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_TRUE(log.Contains("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(b.socket.Port()) +
                             ": key exchange with a bad or expired cookie"));
    // The failed attempt does not use the cookie up: its rightful owner can still connect with it.
    ASSERT_TRUE(a.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), 1u);
}

TEST_F(UdpLoopback, CookiesExpireAfterTheFollowingEpoch) {
    StartServer();
    ScriptedClient early;
    early.SendHello(port);
    server.Poll();
    ASSERT_TRUE(early.TakeChallenge());
    // Only Update moves the transport's clock, so the cookie ages without any real waiting. The
    // second half starts from this later time with a new Hello and a new cookie.
    server.Update(35.0); // the next epoch still takes it
    ASSERT_TRUE(early.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), 1u);

    ScriptedClient late;
    late.SendHello(port);
    server.Poll();
    ASSERT_TRUE(late.TakeChallenge());
    server.Update(60.0); // two epochs on
    ASSERT_TRUE(late.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    EXPECT_TRUE(log.Contains("bad or expired cookie"));
}

TEST_F(UdpLoopback, ReplayedKeyExchangeNeitherReplacesTheSessionNorResetsItsWindow) {
    StartServer();
    ScriptedClient c;
    ScriptedHandshake(c);
    if (HasFatalFailure()) return;

    // Kept so that the very same sealed bytes can be sent again further down.
    const auto data = c.SealData(test::Encode(test::WirePacket{1, 0, 0, {test::WireMessage{1, 0, Text("once")}}}));
    c.socket.SendTo(port, data);
    ASSERT_EQ(server.Poll().size(), 1u);

    // The same KeyExchange again from the live peer's address: the client's own resend.
    c.socket.SendTo(port, c.keyExchange);
    // For a live peer a repeated KeyExchange is harmless traffic, as a client resends it until it
    // hears from the server. It is neither an error in the counters nor a new connection.
    EXPECT_TRUE(server.Poll().empty());
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    EXPECT_EQ(server.PopDisconnection(), kInvalidConnection);
    EXPECT_EQ(server.GetRejectedDatagrams(), 0u);
    EXPECT_FALSE(log.Contains("re-handshaked"));

    // The old Data stays a replay: the window was not reset.
    c.socket.SendTo(port, data);
    EXPECT_TRUE(server.Poll().empty());
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_TRUE(log.Contains("replayed or older than the replay window"));

    // Once the peer is gone, the recorded KeyExchange is refused outright.
    server.CloseConnection(1);
    c.socket.SendTo(port, c.keyExchange);
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    EXPECT_TRUE(log.Contains("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(c.socket.Port()) +
                             ": replayed key exchange"));

    // A fresh exchange with the same cookie is a new session.
    ASSERT_TRUE(c.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), 2u);
}

TEST_F(UdpLoopback, KnownPeerThatHandshakesAgainGetsANewId) {
    StartServer();
    ScriptedClient c;
    ScriptedHandshake(c);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(c.SendKeyExchange(port)); // new ephemeral key, same address
    server.Poll();
    // The caller sees the old id end and a new one begin, so state it kept for connection 1 cannot
    // pass to the new session by mistake. The number of peers stays at one.
    EXPECT_EQ(server.PopDisconnection(), 1u);
    EXPECT_EQ(server.PopNewConnection(), 2u);
    EXPECT_TRUE(log.Contains("[Network] Peer 1 re-handshaked; replacing its session"));
    EXPECT_TRUE(log.Contains("[Network] Peer 1 channel closing: rtt 0.0 ms, resend after 100 ms, 0 resends, 0 unacked, "
                             "0 duplicates received"));
    EXPECT_EQ(server.GetPeerCount(), 1u);
}

TEST_F(UdpLoopback, TwoPeersInOnePollComeBackNewestFirst) {
    StartServer();
    ScriptedClient a;
    ScriptedClient b;
    a.SendHello(port);
    b.SendHello(port);
    server.Poll();
    ASSERT_TRUE(a.TakeChallenge());
    ASSERT_TRUE(b.TakeChallenge());
    ASSERT_TRUE(a.SendKeyExchange(port));
    ASSERT_TRUE(b.SendKeyExchange(port));
    server.Poll();
    // The ids follow the order in which the key exchanges arrived, but the list is popped from its
    // end. Code that cares about the order of arrival has to sort by id.
    EXPECT_EQ(server.PopNewConnection(), 2u);
    EXPECT_EQ(server.PopNewConnection(), 1u);
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
}

TEST_F(UdpLoopback, FullServerDropsTheKeyExchangeSilently) {
    // The limit is in place before anyone connects. Both clients get a Challenge, since a Hello
    // takes no place, and the second one fails only at its key exchange.
    server.SetMaxPeers(1);
    StartServer();
    ScriptedClient a;
    ScriptedClient b;
    a.SendHello(port);
    b.SendHello(port);
    server.Poll();
    ASSERT_TRUE(a.TakeChallenge());
    ASSERT_TRUE(b.TakeChallenge());
    ASSERT_TRUE(a.SendKeyExchange(port));
    ASSERT_TRUE(b.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), 1u);
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    // The refused client is not told; to it the server looks as if it did not answer.
    EXPECT_FALSE(b.socket.Receive(0).has_value());
}

TEST_F(UdpLoopback, HalfOpenSessionsFromOneAddressHaveASmallBudget) {
    StartServer();
    // Five handshakes from one address that send nothing afterwards: four sessions at most.
    const auto clients = KeyExchanges(5);
    EXPECT_EQ(server.GetPeerCount(), 4u);
    EXPECT_EQ(log.Count("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(clients[4]->socket.Port()) +
                        ": too many half-open sessions from one address"),
              1u);
    // Once one of them speaks, the address has room again.
    clients[0]->socket.SendTo(port, clients[0]->SealData(test::Encode(test::WirePacket{1, 0, 0, {test::WireMessage{0, 0, Text("hi")}}})));
    EXPECT_EQ(server.Poll().size(), 1u);
    // The fifth client tries again with the cookie it already has, without another Hello. Five
    // peers now exist, of which four are half-open.
    ASSERT_TRUE(clients[4]->SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.GetPeerCount(), 5u);
}

TEST_P(UdpUnderEachCipher, TamperedReplayedAndForeignDataAreDroppedWithARateLimitedLine) {
    if (SkipWithoutHardware()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    StartServer();
    ScriptedClient c;
    ScriptedHandshakeUnderCipher(c);
    if (HasFatalFailure()) return;

    const auto packet = test::Encode(test::WirePacket{1, 0, 0, {test::WireMessage{0, 0, Text("ping")}}});
    auto sealed = c.SealData(packet);
    // The positions are the first and last byte of the sequence, a byte of the nonce field and the
    // last byte of the datagram. Changing byte 13 moves the little-endian sequence by 2^56. If
    // that reached the window before authentication, the genuine packet below would be refused as
    // too old.
    for (size_t at : {size_t{6}, size_t{13}, size_t{20}, sealed.size() - 1}) {
        auto tampered = sealed;
        tampered[at] ^= 0x01;
        c.socket.SendTo(port, tampered);
    }
    EXPECT_TRUE(server.Poll().empty());
    EXPECT_EQ(server.GetRejectedDatagrams(), 4u);
    EXPECT_EQ(log.Count("failed authentication (tampered or forged)"), 1u);

    c.socket.SendTo(port, sealed);
    ASSERT_EQ(server.Poll().size(), 1u);
    // A different reason has its own line, even within the interval in which the authentication
    // line is held back.
    c.socket.SendTo(port, sealed);
    EXPECT_TRUE(server.Poll().empty());
    EXPECT_EQ(log.Count("replayed or older than the replay window"), 1u);

    RawSocket stranger;
    stranger.SendTo(port, sealed);
    stranger.SendTo(port, sealed);
    server.Poll();
    EXPECT_EQ(log.Count("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(stranger.Port()) +
                        ": sender is not a connected peer"),
              1u);
    // Moves the clock to the end of the interval in which repeats are only counted. The next line
    // then mentions the one datagram that was left out.
    server.Update(UdpTransport::kDropLogInterval);
    stranger.SendTo(port, sealed);
    server.Poll();
    EXPECT_TRUE(log.Contains("sender is not a connected peer (1 more since the last report)"));
    // Four tampered, one replayed and three from the stranger.
    EXPECT_EQ(server.GetRejectedDatagrams(), 8u);
}

// ---------------------------------------------------------------------------------------
// The client against a scripted server

class ClientAgainstRawServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(client.Connect("127.0.0.1", raw.Port()));
        // Receiving the Hello also fills in the client's port, which SendChallenge needs. It takes
        // the first Hello off the socket, so later receives see only what the test causes.
        const auto hello = raw.Receive(1000, &clientPort);
        ASSERT_TRUE(hello.has_value());
        ASSERT_EQ(hello->size(), 70u);
    }
    // Builds the 32-byte key and 16 bytes of made-up cookie, 54 bytes with the header, then cuts
    // or pads it with zeros to the size asked for. The client cannot check a cookie, it only
    // returns it, so any filler will do.
    void SendChallenge(const std::array<uint8_t, 32>& key, size_t size = 54) {
        std::vector<uint8_t> body(key.begin(), key.end());
        body.resize(48, 0xCC); // the cookie
        auto datagram = Datagram(2, body);
        datagram.resize(size, 0);
        raw.SendTo(clientPort, datagram);
        client.Poll();
    }

    nyra::test::LogCapture log;
    RawSocket raw;
    UdpTransport client;
    uint16_t clientPort = 0;
    ServerIdentity identity = ServerIdentity::FromSeed(Seed(9));
};

TEST_F(ClientAgainstRawServer, ChallengeOfTheWrongSizeIsRejected) {
    SendChallenge(identity.publicKey, 53);
    SendChallenge(identity.publicKey, 55);
    EXPECT_EQ(client.GetRejectedDatagrams(), 2u);
    EXPECT_FALSE(raw.Receive(0).has_value());
    // Two bad Challenges must not spoil the attempt: the correct one that follows is answered at
    // once, with the cookie bytes returned unchanged behind the header.
    SendChallenge(identity.publicKey);
    const auto keyExchange = raw.Receive();
    ASSERT_TRUE(keyExchange.has_value());
    EXPECT_EQ(keyExchange->size(), 70u);
    EXPECT_EQ((*keyExchange)[5], 3);
    EXPECT_TRUE(std::all_of(keyExchange->begin() + 6, keyExchange->begin() + 22, [](uint8_t b) { return b == 0xCC; }));
}

TEST_F(ClientAgainstRawServer, EstablishedClientIgnoresLaterChallenges) {
    SendChallenge(identity.publicKey);
    ASSERT_TRUE(raw.Receive().has_value());
    SendChallenge(identity.publicKey);
    // A repeated Challenge is expected when Hellos cross with answers, so it is ignored and not
    // counted as rejected.
    EXPECT_EQ(client.GetRejectedDatagrams(), 0u);
    // A spoofed Challenge with another key must not re-key the session.
    const ServerIdentity impostor = ServerIdentity::FromSeed(Seed(10));
    SendChallenge(impostor.publicKey);
    EXPECT_EQ(client.GetLearnedServerKey(), identity.publicKey);
    EXPECT_FALSE(raw.Receive(0).has_value());
    EXPECT_EQ(log.Count("Secure session with server"), 1u);
}

TEST_F(ClientAgainstRawServer, PinnedKeyMismatchIsLoggedOnceAndStopsTheHellos) {
    const ServerIdentity pinned = ServerIdentity::FromSeed(Seed(11));
    // The Hello is already out, but pinning still takes effect, because the key is compared when
    // the Challenge arrives.
    client.PinServerKey(pinned.publicKey);
    SendChallenge(identity.publicKey);
    SendChallenge(identity.publicKey);
    EXPECT_EQ(client.GetRejectedDatagrams(), 2u);
    EXPECT_TRUE(client.IsRefused());
    EXPECT_EQ(log.Count("[Network] Server key " + BytesToHex(identity.publicKey.data(), 32) +
                        " does not match the pinned key " + BytesToHex(pinned.publicKey.data(), 32) +
                        " - refusing to connect"),
              1u);
    EXPECT_FALSE(client.HasLearnedServerKey());
    // The session layer's connection request waits in the channel; it never leaves, so no
    // resend of it is counted either.
    const uint8_t request[] = {1, 0, 0, 0, 0};
    client.Send(1, request, sizeof request, true);
    const uint64_t sent = client.GetDatagramsSent();
    // Two seconds of clock, in which an unrefused client would have repeated its Hello eight
    // times. The socket, the sent counter and the resend counter must all show nothing.
    for (int i = 0; i < 8; ++i) client.Update(0.25);
    EXPECT_TRUE(raw.Drain().empty());
    EXPECT_EQ(client.GetDatagramsSent(), sent);
    EXPECT_EQ(client.GetResendCount(), 0u) << "only what was sent is counted";
}

TEST_F(ClientAgainstRawServer, SpoofedMismatchDoesNotStopAKeyExchangeUnderWay) {
    client.PinServerKey(identity.publicKey);
    SendChallenge(ServerIdentity::FromSeed(Seed(12)).publicKey); // an impostor's, first
    // The refusal is not final. Anyone can send a Challenge with a wrong key, so a later one with
    // the pinned key still has to start the key exchange.
    EXPECT_TRUE(client.IsRefused());
    SendChallenge(identity.publicKey); // the pinned server's
    const auto first = raw.Receive();
    ASSERT_TRUE(first.has_value());
    client.Update(0.25);
    const auto again = raw.Receive();
    ASSERT_TRUE(again.has_value());
    // The repeat is the same datagram byte for byte, with the same ephemeral key, so the server
    // can recognise it as a resend and need not start another session.
    EXPECT_EQ(*again, *first);
}

TEST_F(ClientAgainstRawServer, HellosRepeatEveryQuarterSecond) {
    // 0.2 s is short of the interval, and the next 0.05 s completes the quarter second. Two Hellos
    // are counted in the end, with the first sent by Connect.
    client.Update(0.2);
    EXPECT_FALSE(raw.Receive(0).has_value());
    client.Update(0.05);
    const auto hello = raw.Receive();
    ASSERT_TRUE(hello.has_value());
    EXPECT_EQ(*hello, Datagram(1, test::HelloPadding(crypto::AesGcmAvailable())));
    EXPECT_EQ(client.GetHellosSent(), 2u);
}

TEST_F(ClientAgainstRawServer, KeyExchangeRepeatsUntilTheServersFirstDataOpens) {
    SendChallenge(identity.publicKey);
    const auto first = raw.Receive();
    ASSERT_TRUE(first.has_value());
    client.Update(0.25);
    const auto again = raw.Receive();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);

    // Answer as the server would, with keys from the client's own packet.
    SecureSession session;
    // The client's ephemeral key starts at offset 22, behind the header and the cookie. The call
    // derives both directions from the server's side, so its transmit key is the one the client
    // receives with.
    ASSERT_TRUE(crypto::KeyExchangeServer(first->data() + 22, identity.publicKey.data(), identity.secretKey.data(),
                                          session.receiveKey.data(), session.transmitKey.data()));
    static const uint8_t header[6] = {'N', 'Y', 'R', 'A', 2, 4};
    const auto packet = test::Encode(test::WirePacket{1, 0, 0, {test::WireMessage{1, 0, Text("accept")}}});
    std::vector<uint8_t> data(header, header + 6);
    // The final size is fixed before sealing, as SealBody writes straight into the buffer behind
    // the 6-byte header.
    data.resize(6 + packet.size() + 44);
    crypto::SealBody(SessionCipher::XChaCha20Poly1305, session.transmitKey.data(), header, 0, packet.data(),
                     packet.size(), data.data() + 6);
    raw.SendTo(clientPort, data);
    const auto messages = client.Poll();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].data, Text("accept"));

    // Throws away the repeats sent before the Data arrived. The second after it would bring four
    // more if the client were still repeating; other types, such as acknowledgements, are allowed.
    raw.Drain();
    for (int i = 0; i < 4; ++i) client.Update(0.25);
    for (const auto& d : raw.Drain()) EXPECT_NE(d[5], 3) << "KeyExchange after the first Data";
}

TEST_F(ClientAgainstRawServer, DatagramsFromElsewhereAreRejected) {
    RawSocket stranger;
    // A well-formed Challenge, but from a port the client did not connect to. It has to be dropped
    // for its sender before its key is looked at.
    stranger.SendTo(clientPort, Datagram(2, std::vector<uint8_t>(48, 1)));
    client.Poll();
    EXPECT_EQ(client.GetRejectedDatagrams(), 1u);
    EXPECT_TRUE(log.Contains("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(stranger.Port()) +
                             ": sender is not a connected peer"));
    EXPECT_FALSE(client.HasLearnedServerKey());
}

// ---------------------------------------------------------------------------------------
// Sealed packets and the replay window

class SessionPair : public ::testing::Test {
protected:
    void SetUp() override { Use(SessionCipher::XChaCha20Poly1305); }
    // Fresh keys and windows under `cipher`.
    void Use(SessionCipher cipher) {
        // Both sessions start over, window and counters included. Tests that loop over the ciphers
        // rely on this, for example when they expect exactly one rejected packet in each pass.
        sender.Reset();
        receiver.Reset();
        crypto::RandomBytes(sender.transmitKey.data(), 32);
        receiver.receiveKey = sender.transmitKey;
        sender.established = receiver.established = true;
        sender.cipher = receiver.cipher = cipher;
    }
    // The ciphers this machine can run: a test over sealed bodies runs under each.
    static std::vector<SessionCipher> Ciphers() {
        if (!crypto::AesGcmAvailable()) return {SessionCipher::XChaCha20Poly1305};
        return {SessionCipher::XChaCha20Poly1305, SessionCipher::Aes256Gcm};
    }
    std::vector<uint8_t> Seal(uint64_t sequence, const std::vector<uint8_t>& plain) {
        // The header is authenticated along with the body, but OpenPacket is not given one and has
        // to rebuild it from the session's cipher. The version byte must therefore match: 3 for
        // AES-256-GCM, 2 for XChaCha20-Poly1305.
        const uint8_t version = sender.cipher == SessionCipher::Aes256Gcm ? 3 : 2;
        const uint8_t header[6] = {'N', 'Y', 'R', 'A', version, 4};
        // The result is the body alone, starting with the sequence and without the 6-byte header,
        // which is what OpenPacket expects.
        std::vector<uint8_t> body(plain.size() + 44);
        crypto::SealBody(sender.cipher, sender.transmitKey.data(), header, sequence, plain.data(), plain.size(),
                         body.data());
        return body;
    }
    bool Open(const std::vector<uint8_t>& body) {
        std::vector<uint8_t> plain;
        return transport.OpenPacket(receiver, body.data(), body.size(), plain);
    }

    UdpTransport transport;
    SecureSession sender;
    SecureSession receiver;
};

struct WindowStep {
    uint64_t sequence;
    bool accepted;
};

class ReplayWindow : public SessionPair, public ::testing::WithParamInterface<std::vector<WindowStep>> {};

TEST_P(ReplayWindow, AcceptsEachSequenceOnceWithinSixtyFour) {
    for (const SessionCipher cipher : Ciphers()) {
        Use(cipher);
        for (const WindowStep& step : GetParam()) {
            EXPECT_EQ(Open(Seal(step.sequence, Text("x"))), step.accepted)
                << "sequence " << step.sequence << ", cipher " << static_cast<int>(cipher);
        }
    }
}

// The window covers the highest sequence and the 63 below it. After 200, sequence 136 is 64 behind
// and too old, while 137 is 63 behind and still fits. Accepting 264 pushes 200 out by the same
// count. The second list does this from 0: after 70, 6 is out and 7 is in.
INSTANTIATE_TEST_SUITE_P(Steps, ReplayWindow,
                         ::testing::Values(std::vector<WindowStep>{{200, true}, {150, true}, {150, false}, {136, false},
                                                                   {137, true}, {264, true}, {200, false}},
                                           std::vector<WindowStep>{{0, true}, {0, false}, {2, true}, {1, true},
                                                                   {1, false}, {70, true}, {6, false}, {7, true}}));

TEST_F(SessionPair, WindowAfter264HoldsOnlyItself) {
    ASSERT_TRUE(Open(Seal(200, Text("a"))));
    ASSERT_TRUE(Open(Seal(264, Text("b"))));
    EXPECT_EQ(receiver.windowHighest, 264u);
    // Bit 0 is the highest sequence itself. A jump of exactly 64 moves all earlier bits out, a
    // case where a plain 64-bit shift by 64 would be undefined in C++.
    EXPECT_EQ(receiver.windowMask, 1u);
}

TEST_F(SessionPair, ShortPayloadIsRefusedBeforeDecryption) {
    // Filled beforehand to show that a refusal empties the output, so a caller cannot take old
    // bytes for a message.
    std::vector<uint8_t> plain{1, 2, 3};
    const auto body = Seal(5, {});
    ASSERT_EQ(body.size(), 44u);
    EXPECT_FALSE(transport.OpenPacket(receiver, body.data(), 43, plain));
    EXPECT_TRUE(plain.empty());
    EXPECT_EQ(receiver.rejectedPackets, 1u);
    // A window that had started would have taken a sequence from bytes that were never
    // authenticated.
    EXPECT_FALSE(receiver.windowStarted);
    EXPECT_TRUE(Open(body)); // the whole 44 bytes: an empty channel packet
}

TEST_F(SessionPair, PacketThatFailsToDecryptLeavesTheWindow) {
    for (const SessionCipher cipher : Ciphers()) {
        Use(cipher);
        ASSERT_TRUE(Open(Seal(10, Text("a"))));
        auto forged = Seal(12, Text("b"));
        forged[30] ^= 1;
        EXPECT_FALSE(Open(forged));
        // Sequence 12 failed to authenticate, so the window must still end at 10, with only that
        // one marked.
        EXPECT_EQ(receiver.windowHighest, 10u);
        EXPECT_EQ(receiver.windowMask, 1u);
        EXPECT_EQ(receiver.rejectedPackets, 1u);
        // The sequence is bound to the body: moving a body to another sequence fails too.
        auto moved = Seal(13, Text("c"));
        // The sequence is stored little-endian, so changing its first byte turns 13 into 14 and
        // leaves the rest of the body as sealed.
        moved[0] = 14;
        EXPECT_FALSE(Open(moved));
        // The double negation passes when Open succeeds: the genuine packet 13 still goes through,
        // as the moved copy used up neither 13 nor 14.
        EXPECT_FALSE(Open(Seal(13, Text("c"))) == false);
    }
}

// Every byte of a sealed body is authenticated under either cipher: the nonce field too, which
// AES-256-GCM does not take into its nonce. A body sealed under one cipher opens under no other.
TEST_F(SessionPair, EveryFlippedByteFailsAndNoBodyOpensUnderTheOtherCipher) {
    for (const SessionCipher cipher : Ciphers()) {
        Use(cipher);
        const auto body = Seal(7, Text("every byte counts"));
        for (size_t at = 0; at < body.size(); ++at) {
            auto flipped = body;
            flipped[at] ^= 0x80;
            EXPECT_FALSE(Open(flipped)) << "byte " << at << ", cipher " << static_cast<int>(cipher);
        }
        if (Ciphers().size() > 1) {
            // Only the receiver changes, with the same key on both sides, so nothing but the
            // cipher can be the cause. It is put back before the last check.
            receiver.cipher = cipher == SessionCipher::Aes256Gcm ? SessionCipher::XChaCha20Poly1305
                                                                 : SessionCipher::Aes256Gcm;
            EXPECT_FALSE(Open(body)) << "cipher " << static_cast<int>(cipher);
            receiver.cipher = cipher;
        }
        // Opens the untouched body at the end, which also shows that none of the failed tries
        // marked its sequence as seen.
        EXPECT_TRUE(Open(body));
    }
}

TEST_F(SessionPair, SessionThatIsNotEstablishedOpensNothing) {
    // The key and the cipher are right, so the flag alone is what refuses the packet.
    receiver.established = false;
    EXPECT_FALSE(Open(Seal(1, Text("x"))));
}

// ---------------------------------------------------------------------------------------
// The session's cipher

// Both ends on AES-256-GCM where both run it; XChaCha20-Poly1305 as soon as one does not. Either
// way reliable and unreliable messages, small and fragmented, arrive whole and in order.
struct CipherChoice {
    const char* name;
    bool clientAes, serverAes;
};

class UdpCipherChoice : public UdpLoopback, public ::testing::WithParamInterface<CipherChoice> {};

TEST_P(UdpCipherChoice, BothEndsAgreeAndCarryEveryKindOfMessage) {
    const CipherChoice& c = GetParam();
    if ((c.clientAes || c.serverAes) && !crypto::AesGcmAvailable()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    // Both switches are thrown before the handshake, in which the client makes its offer and the
    // server answers it.
    if (!c.clientAes) UdpTransportTestAccess::WithoutAes(client);
    if (!c.serverAes) UdpTransportTestAccess::WithoutAes(server);
    Handshake();
    if (HasFatalFailure()) return;
    const bool aes = c.clientAes && c.serverAes;
    const SessionCipher expected = aes ? SessionCipher::Aes256Gcm : SessionCipher::XChaCha20Poly1305;
    EXPECT_EQ(CipherOf(server, 1), expected);
    EXPECT_EQ(CipherOf(client, 1), expected);
    // Both ends write to the same captured log, and both call the other connection 1, so one line
    // from each makes two.
    EXPECT_EQ(log.Count(std::string("[Network] Session cipher for connection 1: ") +
                        (aes ? "AES-256-GCM" : "XChaCha20-Poly1305")),
              2u);

    // Large and small messages alternate, so a fragmented message has to keep its place between
    // others that travel whole.
    std::vector<std::vector<uint8_t>> toServer = {Text("hello"), Pattern(64 * 1024, 1), Pattern(3000, 2),
                                                  Pattern(64 * 1024, 3)};
    for (const auto& m : toServer) EXPECT_TRUE(client.Send(1, m.data(), m.size(), true));
    EXPECT_TRUE(client.Send(1, Text("quick").data(), 5, false));
    const auto bigBack = Pattern(64 * 1024, 4);
    EXPECT_TRUE(server.Send(1, bigBack.data(), bigBack.size(), true));
    EXPECT_TRUE(server.Send(1, Text("welcome").data(), 7, true));
    const auto got = Collect(toServer.size() + 1, 2);
    ASSERT_EQ(got.first.size(), toServer.size() + 1);
    // The unreliable message keeps no order with the reliable ones.
    std::vector<std::vector<uint8_t>> reliable;
    for (const auto& m : got.first) {
        if (m.data != Text("quick")) reliable.push_back(m.data);
    }
    // Five messages arrived in total. Four of them being reliable means that the unreliable one
    // came exactly once.
    ASSERT_EQ(reliable.size(), toServer.size()) << "the unreliable message did not arrive once";
    for (size_t i = 0; i < toServer.size(); ++i) EXPECT_EQ(reliable[i], toServer[i]) << "message " << i;
    ASSERT_EQ(got.second.size(), 2u);
    EXPECT_EQ(got.second[0].data, bigBack);
    EXPECT_EQ(got.second[1].data, Text("welcome"));
    EXPECT_EQ(server.GetRejectedDatagrams() + client.GetRejectedDatagrams(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UdpCipherChoice,
                         ::testing::Values(CipherChoice{"BothRunAes", true, true},
                                           CipherChoice{"ClientWithoutAes", false, true},
                                           CipherChoice{"ServerWithoutAes", true, false},
                                           CipherChoice{"NeitherRunsAes", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a peer seals under the session's cipher opens under that cipher, by the layout the
// crypto layer states, and under no other.
TEST_P(UdpUnderEachCipher, AScriptedClientOpensTheServersDataUnderTheSessionsCipher) {
    if (SkipWithoutHardware()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    StartServer();
    ScriptedClient c;
    ScriptedHandshakeUnderCipher(c);
    if (HasFatalFailure()) return;
    c.socket.SendTo(port, c.SealData(test::Encode(test::WirePacket{1, 0, 0, {test::WireMessage{1, 0, Text("hi")}}})));
    ASSERT_EQ(server.Poll().size(), 1u);
    ASSERT_TRUE(server.Send(1, Text("answer").data(), 6, true));
    const auto datagram = c.socket.Receive();
    ASSERT_TRUE(datagram.has_value());
    ASSERT_GE(datagram->size(), 50u);
    // The version byte names the cipher on the wire, and type 4 is Data. The receiver can tell a
    // mismatch from these bytes before it decrypts anything.
    EXPECT_EQ((*datagram)[4], Aes() ? 3 : 2);
    EXPECT_EQ((*datagram)[5], 4);
    std::vector<uint8_t> plain(datagram->size() - 50);
    EXPECT_TRUE(crypto::OpenBody(GetParam(), c.session.receiveKey.data(), datagram->data(), datagram->data() + 6,
                                 datagram->size() - 6, plain.data()));
    const auto packet = test::Decode(plain);
    ASSERT_EQ(packet.messages.size(), 1u);
    EXPECT_EQ(packet.messages[0].bytes, Text("answer"));
    // The cross-check needs both ciphers, and a machine without the hardware can run just one of
    // them.
    if (crypto::AesGcmAvailable()) {
        const SessionCipher other = Aes() ? SessionCipher::XChaCha20Poly1305 : SessionCipher::Aes256Gcm;
        EXPECT_FALSE(crypto::OpenBody(other, c.session.receiveKey.data(), datagram->data(), datagram->data() + 6,
                                      datagram->size() - 6, plain.data()));
    }
}

// A Data packet whose version is not its session's (version 3 to an XChaCha20-Poly1305 session,
// version 2 to an AES-256-GCM one) is dropped unopened with a rate-limited line, counted, and
// moves nothing: the genuine packet after it opens. Alone or inside a pooled run.
struct CipherMismatch {
    const char* name;
    bool sessionAes;
    bool pooled;
};

class UdpCipherMismatch : public UdpLoopback, public ::testing::WithParamInterface<CipherMismatch> {};

TEST_P(UdpCipherMismatch, IsRejectedWithItsLine) {
    const CipherMismatch& m = GetParam();
    if (!crypto::AesGcmAvailable()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    core::JobSystem pool;
    pool.Start(2);
    if (m.pooled) server.SetJobSystem(&pool);
    StartServer();
    ScriptedClient c;
    c.offerAes = m.sessionAes;
    ScriptedHandshake(c);
    if (HasFatalFailure()) return;
    const SessionCipher own = c.session.cipher;
    ASSERT_EQ(own, m.sessionAes ? SessionCipher::Aes256Gcm : SessionCipher::XChaCha20Poly1305);
    // Switches the client's cipher for this one packet and then puts it back. Each call uses up a
    // sealing sequence, so packet n of the batch carries sequence n - 1. The pooled cases pad to
    // 1300 bytes so that the runs are worth the workers.
    const auto seal = [&](uint16_t n, SessionCipher cipher) {
        std::vector<uint8_t> message = Text("message " + std::to_string(n) + " ");
        message.resize(m.pooled ? 1300 : 20, '.');
        c.session.cipher = cipher;
        auto datagram = c.SealData(test::Encode(test::WirePacket{n, 0, 0, {test::WireMessage{0, 0, message}}}));
        c.session.cipher = own;
        return datagram;
    };
    const SessionCipher other = m.sessionAes ? SessionCipher::XChaCha20Poly1305 : SessionCipher::Aes256Gcm;
    // Sealed under the other cipher with the session's own keys and the next sequence.
    // Pooled: the wrong packet stands between two runs long enough for the pool, all of them
    // within one receive call (kReceiveBatch datagrams sent one by one).
    const size_t count = m.pooled ? 40 : 1;
    // Its index and its sequence: within the replay window of the last packet.
    const size_t wrong = count == 1 ? 0 : count / 2 + 1;
    std::vector<std::vector<uint8_t>> batch;
    for (uint16_t n = 1; n <= count; ++n) batch.push_back(seal(n, n == wrong + 1 ? other : own));
    for (const auto& d : batch) c.socket.SendTo(port, d);
    const auto got = server.Poll();
    EXPECT_EQ(got.size(), count - 1);
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    ASSERT_NE(server.GetPeer(1), nullptr);
    // The session keeps its own count besides the transport's, and both must include this packet.
    EXPECT_EQ(server.GetPeer(1)->session.rejectedPackets, 1u);
    EXPECT_EQ(log.Count("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(c.socket.Port()) +
                        ": Data under another protocol version than its session's"),
              1u);
    // The same packet again is counted without a second line.
    c.socket.SendTo(port, batch[wrong]);
    EXPECT_TRUE(server.Poll().empty());
    EXPECT_EQ(server.GetRejectedDatagrams(), 2u);
    EXPECT_EQ(log.Count("Data under another protocol version"), 1u);
    // Its sequence was not taken: a genuine packet under it still opens.
    c.session.nextSendSequence = wrong;
    c.socket.SendTo(port, seal(99, own));
    EXPECT_EQ(server.Poll().size(), 1u);
    // Shows that the pooled cases really used the workers and that the single-packet cases did
    // not.
    EXPECT_EQ(UdpTransportTestAccess::OpenedOnPool(server) > 0, m.pooled);
    server.SetJobSystem(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, UdpCipherMismatch,
                         ::testing::Values(CipherMismatch{"Version3ToXChaChaSession", false, false},
                                           CipherMismatch{"Version2ToAesSession", true, false},
                                           CipherMismatch{"Version3InAPooledRun", false, true},
                                           CipherMismatch{"Version2InAPooledRun", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A server without AES-256-GCM answers an offer with a version-2 Challenge and refuses a
// version-3 KeyExchange with its line; the same exchange under version 2 is accepted.
TEST_F(UdpLoopback, AnAesKeyExchangeToAServerWithoutAesIsRefused) {
    UdpTransportTestAccess::WithoutAes(server);
    StartServer();
    ScriptedClient c;
    c.offerAes = true;
    c.SendHello(port);
    server.Poll();
    ASSERT_TRUE(c.TakeChallenge());
    EXPECT_EQ(c.session.cipher, SessionCipher::XChaCha20Poly1305) << "the server answered the offer";
    // Forces the client to go against the server's answer, as a peer that ignores the Challenge's
    // version would.
    c.session.cipher = SessionCipher::Aes256Gcm;
    ASSERT_TRUE(c.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), kInvalidConnection);
    EXPECT_EQ(server.GetRejectedDatagrams(), 1u);
    EXPECT_EQ(log.Count("[Network] Dropped a datagram from 127.0.0.1:" + std::to_string(c.socket.Port()) +
                        ": key exchange for AES-256-GCM, which this server does not run"),
              1u);
    // The same cookie serves for the second try, so the refusal above left nothing behind that
    // blocks an honest exchange.
    c.session.cipher = SessionCipher::XChaCha20Poly1305;
    ASSERT_TRUE(c.SendKeyExchange(port));
    server.Poll();
    EXPECT_EQ(server.PopNewConnection(), 1u);
    EXPECT_EQ(CipherOf(server, 1), SessionCipher::XChaCha20Poly1305);
}

// The client offers AES-256-GCM only where it runs it, and follows the Challenge's version: its
// KeyExchange carries the version it took, and a version-3 Challenge it did not ask for is
// rejected.
struct ClientOffer {
    const char* name;
    bool clientAes;
    uint8_t challengeVersion;
    int keyExchangeVersion; // 0: none sent, the Challenge was rejected
};

class UdpClientOffer : public ::testing::TestWithParam<ClientOffer> {};

TEST_P(UdpClientOffer, FollowsTheChallenge) {
    const ClientOffer& o = GetParam();
    if (o.clientAes && !crypto::AesGcmAvailable()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    nyra::test::LogCapture log;
    RawSocket raw;
    UdpTransport client;
    if (!o.clientAes) UdpTransportTestAccess::WithoutAes(client);
    ASSERT_TRUE(client.Connect("127.0.0.1", raw.Port()));
    uint16_t clientPort = 0;
    const auto hello = raw.Receive(1000, &clientPort);
    ASSERT_TRUE(hello.has_value());
    // The offer travels in the Hello's padding, so the whole datagram is compared for both kinds
    // of client.
    EXPECT_EQ(*hello, Datagram(1, test::HelloPadding(o.clientAes)));

    const ServerIdentity identity = ServerIdentity::FromSeed(Seed(9));
    std::vector<uint8_t> body(identity.publicKey.begin(), identity.publicKey.end());
    body.resize(48, 0xCC);
    raw.SendTo(clientPort, Datagram(2, body, o.challengeVersion));
    client.Poll();
    // Waits only 50 ms where no answer is expected, since that wait always runs to its end, and up
    // to a second where one has to come.
    const auto keyExchange = raw.Receive(o.keyExchangeVersion == 0 ? 50 : 1000);
    if (o.keyExchangeVersion == 0) {
        EXPECT_FALSE(keyExchange.has_value());
        EXPECT_EQ(client.GetRejectedDatagrams(), 1u);
        // The peer exists from Connect on, but the rejected Challenge must not have established
        // its session.
        ASSERT_NE(client.GetPeer(1), nullptr);
        EXPECT_FALSE(client.GetPeer(1)->session.established);
        return;
    }
    ASSERT_TRUE(keyExchange.has_value());
    EXPECT_EQ(keyExchange->size(), 70u);
    EXPECT_EQ((*keyExchange)[4], o.keyExchangeVersion);
    EXPECT_EQ((*keyExchange)[5], 3);
    EXPECT_EQ(CipherOf(client, 1),
              o.keyExchangeVersion == 3 ? SessionCipher::Aes256Gcm : SessionCipher::XChaCha20Poly1305);
    EXPECT_TRUE(log.Contains(std::string("[Network] Session cipher for connection 1: ") +
                             (o.keyExchangeVersion == 3 ? "AES-256-GCM" : "XChaCha20-Poly1305")));
    EXPECT_EQ(client.GetRejectedDatagrams(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UdpClientOffer,
                         ::testing::Values(ClientOffer{"AesOfferTakenUp", true, 3, 3},
                                           ClientOffer{"AesOfferDeclined", true, 2, 2},
                                           ClientOffer{"NoOfferVersion2", false, 2, 2},
                                           ClientOffer{"NoOfferVersion3Rejected", false, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The AES-256-GCM body is the library's AES-256-GCM over the stated nonce (sequence and four
// zero bytes) and associated data (header, sequence, the zero nonce field, "NYRAdata").
TEST(UdpTransportCipher, AnAesBodyIsAes256GcmOverItsStatedNonceAndData) {
    if (!crypto::AesGcmAvailable()) GTEST_SKIP() << "no AES-256-GCM in hardware";
    std::array<uint8_t, 32> key{};
    crypto::RandomBytes(key.data(), key.size());
    const uint8_t header[6] = {'N', 'Y', 'R', 'A', 3, 4};
    const auto plain = Pattern(300, 7);
    const uint64_t sequence = 0x0102030405060708ull;
    std::vector<uint8_t> body(plain.size() + crypto::kSealOverhead);
    crypto::SealBody(SessionCipher::Aes256Gcm, key.data(), header, sequence, plain.data(), plain.size(), body.data());
    // Little-endian: for this sequence the first byte is 0x08 and the eighth is 0x01. Eight
    // different bytes make a wrong order visible.
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(body[i], static_cast<uint8_t>(sequence >> (8 * i)));
    EXPECT_TRUE(std::all_of(body.begin() + 8, body.begin() + 28, [](uint8_t b) { return b == 0; }));

    // 12 bytes, of which the copy below fills the first 8 and the initialiser leaves the last 4 at
    // zero.
    unsigned char nonce[crypto_aead_aes256gcm_NPUBBYTES] = {};
    std::copy(body.begin(), body.begin() + 8, nonce);
    // The associated data is rebuilt by hand, 6 + 28 + 8 = 42 bytes, and the library is called
    // directly. A slip that sealing and opening had in common would go unnoticed if OpenBody did
    // this check.
    std::vector<uint8_t> ad(header, header + 6);
    ad.insert(ad.end(), body.begin(), body.begin() + 28);
    for (const char ch : std::string("NYRAdata")) ad.push_back(static_cast<uint8_t>(ch));
    std::vector<uint8_t> opened(plain.size());
    unsigned long long length = 0;
    // The input is the 300 bytes of ciphertext followed by the 16-byte tag. The call returns 0
    // only if the tag matches.
    ASSERT_EQ(crypto_aead_aes256gcm_decrypt(opened.data(), &length, nullptr, body.data() + 28, body.size() - 28,
                                            ad.data(), ad.size(), nonce, key.data()),
              0);
    EXPECT_EQ(length, plain.size());
    EXPECT_EQ(opened, plain);
}

TEST_F(UdpLoopback, SealedDatagramIsAtMost1400Bytes) {
    StartServer();
    RawSocket raw;
    // A hand-made peer that the server does not have in its list. SealPacket needs only the
    // address, the key and the established flag, so the exact limit can be tested without a
    // channel in between.
    UdpPeer peer;
    peer.address = Loopback();
    peer.port = raw.Port();
    peer.id = 99;
    crypto::RandomBytes(peer.session.transmitKey.data(), 32);
    peer.session.established = true;

    EXPECT_FALSE(server.SealPacket(peer, nullptr, 0));
    const auto fits = Pattern(1350, 1);
    EXPECT_TRUE(server.SealPacket(peer, fits.data(), fits.size()));
    const auto datagram = raw.Receive();
    ASSERT_TRUE(datagram.has_value());
    // 1350 + 44 + 6. This is why the channel packs at most 1350 bytes into one packet; one byte
    // more gives 1401 and is refused.
    EXPECT_EQ(datagram->size(), 1400u);
    EXPECT_EQ(crypto::ReadSequence(datagram->data() + 6), 0u); // a session's first Data is 0

    const auto over = Pattern(1351, 1);
    EXPECT_FALSE(server.SealPacket(peer, over.data(), over.size()));
    EXPECT_TRUE(log.Contains("[Network] Refusing to send a 1401-byte datagram (max 1400)"));
    EXPECT_FALSE(raw.Receive(0).has_value());

    // The same packet that was sent above is now refused, because a session must not send before
    // its handshake is done.
    peer.session.established = false;
    EXPECT_FALSE(server.SealPacket(peer, fits.data(), fits.size()));
}

// ---------------------------------------------------------------------------------------
// Connections and lifecycle

TEST_F(UdpLoopback, CloseConnectionReportsEvenAnUnknownId) {
    StartServer();
    // No such peer was ever connected, yet the id is reported once. Code that handles
    // disconnections has to cope with ids it does not know.
    server.CloseConnection(7);
    EXPECT_EQ(server.PopDisconnection(), 7u);
    EXPECT_EQ(server.PopDisconnection(), kInvalidConnection);
}

TEST_F(UdpLoopback, ServerIsConnectionOneAgainAfterDisconnect) {
    StartServer();
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    // The peer is there right after Connect, before any answer from the server, so messages can be
    // queued toward connection 1 at once.
    EXPECT_NE(client.GetPeer(1), nullptr);
    client.Disconnect();
    EXPECT_TRUE(log.Contains("[Network] UDP transport disconnected"));
    EXPECT_EQ(client.GetPeerCount(), 0u);
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    EXPECT_NE(client.GetPeer(1), nullptr);
    // The third Connect comes without a Disconnect. There must still be one peer with id 1 and no
    // leftover from the attempt before.
    ASSERT_TRUE(client.Connect("127.0.0.1", port)); // on an open transport: disconnects first
    EXPECT_NE(client.GetPeer(1), nullptr);
    EXPECT_EQ(client.GetPeerCount(), 1u);
}

TEST_F(UdpLoopback, ChannelStatsAreSortedByConnection) {
    StartServer();
    const auto clients = KeyExchanges(3);
    const auto stats = server.GetChannelStats();
    ASSERT_EQ(stats.size(), 3u);
    // Connection i + 1 at index i: the order comes from the ids and does not depend on how the
    // peers are stored.
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(stats[i].connection, i + 1);
    EXPECT_FLOAT_EQ(stats[0].resendIntervalMs, 100.0f);
}

// ---------------------------------------------------------------------------------------
// Simulated conditions and send failures

TEST_F(UdpLoopback, FullLossDropsEverythingAndReportsSuccess) {
    // A loss of 2.0 is cut to 1.0. It is set before Connect so that the first Hello is dropped as
    // well.
    client.SetSimulatedConditions(2.0f, 0.0f, 0.0f);
    EXPECT_FLOAT_EQ(client.GetSimulatedLoss(), 1.0f);
    EXPECT_TRUE(log.Contains("[Network] SIMULATED network conditions on this transport's outbound datagrams: loss "
                             "100.0%, latency 0 ms +/- 0 ms"));
    StartServer();
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    for (int i = 0; i < 4; ++i) client.Update(0.25);
    // The Hello sent by Connect and the four repeats of one second. They count as drops and not as
    // sent, although the sender is told that each went out.
    EXPECT_EQ(client.GetSimulatedDrops(), 5u);
    EXPECT_EQ(client.GetDatagramsSent(), 0u);
    EXPECT_TRUE(UdpTransportTestAccess::SendDatagram(client, Loopback(), port, Datagram(1, std::vector<uint8_t>(64))));
    server.Poll();
    EXPECT_EQ(server.GetDatagramsReceived(), 0u);
}

TEST_F(UdpLoopback, LatencyWithJitterHoldsDatagramsWithinItsRange) {
    RawSocket raw;
    client.SetSimulatedConditions(0.0f, 100.0f, 30.0f);
    ASSERT_TRUE(client.Connect("127.0.0.1", raw.Port()));
    // 199 datagrams and the Hello from Connect make 200 in the queue.
    for (int i = 0; i < 199; ++i) {
        ASSERT_TRUE(UdpTransportTestAccess::SendDatagram(client, Loopback(), raw.Port(), {static_cast<uint8_t>(i)}));
    }
    const auto& delayed = UdpTransportTestAccess::Delayed(client);
    ASSERT_EQ(delayed.size(), 200u);
    for (const DelayedDatagram& d : delayed) {
        // 100 ms give or take 30, counted from clock 0, as no Update has run yet. The upper end is
        // not reached, hence the strict comparison.
        EXPECT_GE(d.due, 0.07);
        EXPECT_LT(d.due, 0.13);
    }
    EXPECT_FALSE(raw.Receive(0).has_value());
    size_t received = 0;
    // 140 steps of 1 ms end at 0.14 s, past the latest due time of 0.13 but before the next Hello
    // at 0.25, which would add to the count. After each step nothing that is already due may be
    // left in the queue.
    for (int step = 0; step < 140; ++step) {
        client.Update(0.001);
        received += raw.Drain().size();
        for (const DelayedDatagram& d : UdpTransportTestAccess::Delayed(client)) ASSERT_GT(d.due, client.GetClock());
    }
    EXPECT_EQ(received, 200u);
    EXPECT_EQ(client.DelayedDatagramCount(), 0u);
}

TEST_F(UdpLoopback, JitterWithoutLatencySendsAtOnce) {
    RawSocket raw;
    // Jitter only varies a latency. With a latency of 0 it has nothing to vary, so the transport
    // counts as having no simulated conditions.
    client.SetSimulatedConditions(0.0f, 0.0f, 30.0f);
    EXPECT_FALSE(client.HasSimulatedConditions());
    ASSERT_TRUE(client.Connect("127.0.0.1", raw.Port()));
    EXPECT_EQ(client.DelayedDatagramCount(), 0u);
    EXPECT_TRUE(raw.Receive().has_value());
}

TEST_F(UdpLoopback, DisconnectSendsDelayedDatagramsAtOnce) {
    RawSocket raw;
    client.SetSimulatedConditions(0.0f, 500.0f, 0.0f);
    ASSERT_TRUE(client.Connect("127.0.0.1", raw.Port()));
    UdpTransportTestAccess::SendDatagram(client, Loopback(), raw.Port(), {1, 2, 3});
    EXPECT_EQ(client.DelayedDatagramCount(), 2u);
    // Both held datagrams, the Hello and the one above, are due half a second later. They leave
    // now, because the socket is about to close and later there would be nothing to send them
    // with.
    client.Disconnect();
    EXPECT_EQ(client.DelayedDatagramCount(), 0u);
    EXPECT_EQ(raw.Drain().size(), 2u);
}

TEST(UdpTransport, EveryTransportDrawsTheSameSequence) {
    UdpTransport a;
    UdpTransport b;
    // The generator starts from the same state in each transport, which makes simulated loss and
    // jitter repeat from run to run.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(UdpTransportTestAccess::NextRandom(a), UdpTransportTestAccess::NextRandom(b));
}

TEST_F(UdpLoopback, OnlyTheFirstSendFailureIsLogged) {
    StartServer();
    const uint32_t broadcast = htonl(INADDR_BROADCAST); // refused without SO_BROADCAST
    EXPECT_FALSE(UdpTransportTestAccess::SendDatagram(server, broadcast, 9, {1}));
    EXPECT_FALSE(UdpTransportTestAccess::SendDatagram(server, broadcast, 9, {2}));
    // The second failure is counted but brings no second line, so a dead route does not fill the
    // log.
    EXPECT_EQ(server.GetSendFailures(), 2u);
    EXPECT_NE(server.GetLastSendError(), 0);
    EXPECT_EQ(log.Count("sendto failed (OS error"), 1u);
    EXPECT_TRUE(log.Contains("that datagram is dropped. Further failures are only counted (net.status sendFailures)"));
}

TEST_F(UdpLoopback, AFailedFlushCountsEveryDatagramItDropped) {
    // A lone datagram (a small Send) and a run of them (a fragmented one) leave by different
    // calls; a refusal of either is counted per datagram, logged once, and Send says false.
    struct Case {
        size_t size;
        uint64_t datagrams;
    };
    // Each case has its own transports and log, hiding those of the fixture, because a transport
    // logs only its first send failure and the second case would otherwise stay silent.
    for (const Case c : {Case{200, 1}, Case{5000, 4}}) {
        UdpTransport server;
        UdpTransport client;
        nyra::test::LogCapture capture;
        ASSERT_TRUE(server.Listen(0));
        ASSERT_TRUE(client.Connect("127.0.0.1", server.GetLocalPort()));
        Pump(server, client, 3);
        ASSERT_EQ(server.PopNewConnection(), 1u);
        // Changed after the handshake, so the session and the channel are in order and only the
        // system call fails.
        UdpTransportTestAccess::Peer(server, 1)->address = htonl(INADDR_BROADCAST); // refused without SO_BROADCAST
        const uint64_t before = server.GetDatagramsSent();
        const auto message = Pattern(c.size, 7);
        EXPECT_FALSE(server.Send(1, message.data(), message.size(), true)) << c.size;
        EXPECT_EQ(server.GetSendFailures(), c.datagrams) << c.size;
        // A refused datagram adds to the failures and not to the sent count. For 5000 bytes that
        // makes four failures from one Send.
        EXPECT_EQ(server.GetDatagramsSent(), before) << c.size;
        EXPECT_NE(server.GetLastSendError(), 0) << c.size;
        EXPECT_EQ(capture.Count("sendto failed (OS error"), 1u) << c.size;
    }
}

TEST_F(UdpLoopback, OversizeDatagramIsNotSent) {
    StartServer();
    RawSocket raw;
    // 1400 bytes is the largest size allowed, and one byte more is refused before it reaches the
    // socket, so the receiver gets one datagram.
    EXPECT_TRUE(UdpTransportTestAccess::SendDatagram(server, Loopback(), raw.Port(), std::vector<uint8_t>(1400, 7)));
    EXPECT_FALSE(UdpTransportTestAccess::SendDatagram(server, Loopback(), raw.Port(), std::vector<uint8_t>(1401, 7)));
    EXPECT_TRUE(log.Contains("[Network] Refusing to send a 1401-byte datagram (max 1400)"));
    EXPECT_EQ(raw.Drain().size(), 1u);
}

} // namespace
} // namespace nyra::net
