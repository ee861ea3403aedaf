// The session layer on a scripted transport and its own clock: message framing, the table of
// connections and its limit, player numbers, time-outs, pings, reconnects and denials.
#include "net/NetworkManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeTransport.h"
#include "TestSupport.h"
#include "core/EventBus.h"
#include "net/NetEvents.h"

namespace nyra::net {
namespace {

using test::FakeTransport;

// Records the session events while it lives.
struct EventLog {
    std::vector<NetReconnectEvent> reconnects;
    std::vector<NetDisconnectEvent> disconnects;
    std::vector<NetConnectionEvent> connections;
    uint64_t ids[3] = {};
    // The handlers capture this log by address, so they must be gone before it is; the destructor
    // unsubscribes all three. Events published before the log is made are not in it.
    EventLog() {
        auto& bus = core::EventBus::Get();
        ids[0] = bus.Subscribe<NetReconnectEvent>([this](const NetReconnectEvent& e) { reconnects.push_back(e); });
        ids[1] = bus.Subscribe<NetDisconnectEvent>([this](const NetDisconnectEvent& e) { disconnects.push_back(e); });
        ids[2] = bus.Subscribe<NetConnectionEvent>([this](const NetConnectionEvent& e) { connections.push_back(e); });
    }
    ~EventLog() {
        for (uint64_t id : ids) core::EventBus::Get().Unsubscribe(id);
    }
};

// Runs one NetworkManager on a FakeTransport whose inputs and records live in script, so a test
// can still queue traffic and read what was sent after the manager has taken the transport. Time
// moves only by the argument of Update, and Update(0.0) handles what is queued without advancing
// the clock.
class SessionLayer : public ::testing::Test {
protected:
    void Init(NetworkConfig config = {}) {
        network.Initialize(config, std::make_unique<FakeTransport>(script));
    }
    void StartServer(NetworkConfig config = {}) {
        Init(config);
        // A failed ASSERT in a helper returns from the helper only; the test that called it
        // carries on.
        ASSERT_TRUE(network.StartServer(7777));
    }
    void StartClient(NetworkConfig config = {}) {
        Init(config);
        ASSERT_TRUE(network.Connect("10.0.0.1", 7777));
    }
    // A transport connection that asks to join; its accepted number (255 when denied).
    PlayerId Join(ConnectionId id) {
        script.newConnections.push_back(id);
        script.Deliver(id, NetMessage(NetMessageType::ConnectRequest));
        // The mark is taken before Update, so an accept sent to the same connection earlier in the
        // test is not mistaken for the answer to this request.
        const size_t before = script.sent.size();
        network.Update(0.0);
        for (size_t i = before; i < script.sent.size(); ++i) {
            const test::SentMessage& m = script.sent[i];
            if (m.connection == id && m.Type() == static_cast<uint8_t>(NetMessageType::ConnectAccept)) {
                // With at(), an accept without a payload throws here instead of reading past the
                // end.
                return m.Parsed().payload.at(0);
            }
        }
        return kNoPlayer;
    }
    void Leave(ConnectionId id) {
        script.Deliver(id, NetMessage(NetMessageType::Disconnect));
        network.Update(0.0);
    }
    // The client's server accepts it with `number`.
    void Accept(PlayerId number) {
        // Finish has to come after the number is appended, because it takes the payload and the
        // length from the buffer. The message comes from connection 1, the id under which the fake
        // transport gives the client its server, also after a reconnect.
        NetMessage accept(NetMessageType::ConnectAccept);
        accept.buffer.push_back(number);
        accept.Finish();
        script.Deliver(1, accept);
        network.Update(0.0);
    }

    nyra::test::LogCapture log;
    FakeTransport::Script script;
    // Declared last and so destroyed first, while the script its transport works on and the log
    // capture still exist.
    NetworkManager network;
};

// ---------------------------------------------------------------------------------------
// Framing

TEST(NetMessageWire, SizeFieldIsThePayloadSizeModulo65536AndTheReceiverTakesEveryByte) {
    NetMessage message(NetMessageType::Delta, 0x1234);
    message.buffer.assign(70000, 0xAB);
    // The last byte differs from the 0xAB filling, so a payload cut to the size field's length
    // would show in back() as well as in its size.
    message.buffer[69999] = 0x01;
    message.Finish();
    // The field has 16 bits: 70000 - 65536 = 4464. On the wire that is 0x70 then 0x11, low byte
    // first, like the sequence 0x1234 that goes out as 0x34, 0x12.
    EXPECT_EQ(message.length, 4464);
    const std::vector<uint8_t> bytes = message.Serialize();
    // Five header bytes (type, two of sequence, two of size) come before the 70000 of payload.
    ASSERT_EQ(bytes.size(), 70005u);
    EXPECT_EQ(bytes[0], 8);
    EXPECT_EQ(bytes[1], 0x34);
    EXPECT_EQ(bytes[2], 0x12);
    EXPECT_EQ(bytes[3] | (bytes[4] << 8), 4464);

    NetMessage parsed;
    ASSERT_TRUE(NetMessage::Parse(bytes.data(), bytes.size(), parsed));
    EXPECT_EQ(parsed.payload.size(), 70000u);
    EXPECT_EQ(parsed.payload.back(), 0x01);
    EXPECT_EQ(parsed.length, 4464);
    // Four bytes cannot hold the five-byte header, so parsing fails whatever they contain.
    EXPECT_FALSE(NetMessage::Parse(bytes.data(), 4, parsed));
}

TEST_F(SessionLayer, FourByteMessagesAreNeitherCountedNorHandledFiveBytesAreAnEmptyMessage) {
    StartServer();
    std::vector<std::pair<ConnectionId, size_t>> handled;
    // Connection 3 never joins in this test; a registered handler gets its messages all the same.
    network.RegisterHandler(9, [&](ConnectionId from, const NetMessage& m) { handled.emplace_back(from, m.payload.size()); });
    script.DeliverBytes(3, {9, 0, 0, 0});
    network.Update(0.0);
    // Too short a message is dropped before the counters, so even its bytes leave no trace in the
    // totals.
    EXPECT_EQ(network.GetMessagesReceived(), 0u);
    EXPECT_EQ(network.GetBytesReceived(), 0u);
    EXPECT_TRUE(handled.empty());

    // The size field claims 7 bytes but none follow. The handler sees a payload of size 0, so what
    // arrived decides and not the field.
    script.DeliverBytes(3, {9, 0, 0, 7, 0});
    network.Update(0.0);
    EXPECT_EQ(network.GetMessagesReceived(), 1u);
    EXPECT_EQ(network.GetBytesReceived(), 5u);
    EXPECT_EQ(network.GetReceivedByType()[9], 1u);
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0], std::make_pair(ConnectionId{3}, size_t{0}));

    // An unlisted type without a handler, and one beyond the counters, are counted only.
    script.DeliverBytes(3, {200, 0, 0, 0, 0, 1});
    network.Update(0.0);
    EXPECT_EQ(network.GetMessagesReceived(), 2u);
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(SessionLayer, APayloadOf70000BytesLeavesWithSizeField4464AndArrivesWhole) {
    StartServer();
    ASSERT_EQ(Join(1), 1);
    NetMessage big(NetMessageType::Rpc);
    big.buffer.resize(70000);
    // Multiplying by 7 runs through all 256 byte values before repeating, so lost or shifted bytes
    // would show in the comparison at the end.
    for (size_t i = 0; i < big.buffer.size(); ++i) big.buffer[i] = static_cast<uint8_t>(i * 7);
    big.Finish();
    // Clearing drops the ConnectAccept from the join, which leaves the big message as entry 0.
    script.sent.clear();
    EXPECT_TRUE(network.SendTo(1, big, true));
    ASSERT_EQ(script.sent.size(), 1u);
    const std::vector<uint8_t>& wire = script.sent[0].bytes;
    EXPECT_EQ(wire[3] | (wire[4] << 8), 4464);

    std::vector<uint8_t> received;
    uint16_t length = 0;
    network.RegisterHandler(5, [&](ConnectionId, const NetMessage& m) {
        received = m.payload;
        length = m.length;
    });
    // The bytes that were sent are fed back in unchanged, so one test covers both directions. The
    // handler is given the wrapped length 4464 next to the full payload and must size its reads by
    // the payload.
    script.DeliverBytes(1, wire);
    network.Update(0.0);
    EXPECT_EQ(length, 4464);
    EXPECT_EQ(received, big.payload);
}

// ---------------------------------------------------------------------------------------
// The connection table

TEST_F(SessionLayer, HalfOpenEntriesNeverTakeAPlayersPlace) {
    NetworkConfig config;
    config.maxConnections = 2;
    StartServer(config);
    script.newConnections = {1, 2, 3};
    network.Update(0.0);
    for (const char* id : {"1", "2", "3"}) EXPECT_TRUE(log.Contains(std::string("[Network] New connection pending: ") + id));
    // Three entries with a limit of two: the limit is on connected players, and pending entries
    // count only against the half-open budgets.
    EXPECT_EQ(network.GetConnections().size(), 3u);
    EXPECT_EQ(network.ConnectedCount(), 0u);
    EXPECT_EQ(script.CountSent(NetMessageType::ConnectDenied), 0u) << "two places, nobody in them yet";

    // The places go to the first two that ask; the third finds the server full.
    for (ConnectionId id : {2u, 3u, 1u}) script.Deliver(id, NetMessage(NetMessageType::ConnectRequest));
    // One Update handles the requests in the order they were delivered. 2 and 3 fill both places,
    // and 1 is denied although it was reported first.
    network.Update(0.0);
    EXPECT_EQ(network.ConnectedCount(), 2u);
    EXPECT_TRUE(log.Contains("[Network] Connection request from 1 rejected: server full"));
    ASSERT_EQ(script.CountSent(NetMessageType::ConnectDenied), 1u);
    EXPECT_EQ(script.sent.back().connection, 1u);
    // The denial is sent unreliably, and the same Update closes the connection and removes its
    // entry.
    EXPECT_FALSE(script.sent.back().reliable);
    EXPECT_EQ(script.calls.closed, (std::vector<ConnectionId>{1}));
    EXPECT_EQ(network.FindConnection(1), nullptr);

    // A request from a connection the transport never reported finds the table full too (its
    // line within the rate limit's interval is only counted).
    script.Deliver(4, NetMessage(NetMessageType::ConnectRequest));
    network.Update(0.0);
    EXPECT_EQ(script.CountSent(NetMessageType::ConnectDenied), 2u);
    EXPECT_EQ(script.sent.back().connection, 4u);
    EXPECT_EQ(network.ConnectedCount(), 2u);
}

TEST_F(SessionLayer, HalfOpenEntriesHaveABudgetPerAddressAndInAll) {
    NetworkConfig config;
    // The limits are small so that both are reached with six connections: at most 2 half-open
    // entries from one address and 4 in all.
    config.maxHalfOpen = 4;
    config.maxHalfOpenPerAddress = 2;
    StartServer(config);
    // Three handshakes from one address: the third is refused.
    script.addresses = {{1, 0x0A000001}, {2, 0x0A000001}, {3, 0x0A000001}, {4, 0x0A000002}, {5, 0x0A000003}, {6, 0x0A000004}};
    script.newConnections = {1};
    // One second per step gives the entries different ages, so it is clear which is the oldest
    // later on. The whole test stays well within the time-out of 10 s.
    network.Update(1.0);
    script.newConnections = {2, 3};
    // Connection 2 is the second from its address and fits. Connection 3, in the same list, would
    // be the third and is closed without an entry.
    network.Update(1.0);
    EXPECT_TRUE(log.Contains("[Network] Peer 3 rejected: 2 half-open connections from its address already"));
    EXPECT_EQ(script.calls.closed, (std::vector<ConnectionId>{3}));
    EXPECT_EQ(network.FindConnection(3), nullptr);

    // Other addresses fill the budget in all; one more replaces the oldest half-open entry.
    script.newConnections = {4, 5};
    network.Update(1.0);
    EXPECT_EQ(network.GetConnections().size(), 4u);
    script.newConnections = {6};
    // Before this step 1, 2, 4 and 5 are half-open, which is the full 4. Connection 1 dates from
    // the first second and makes room for 6. The limit per address refuses the newcomer, while the
    // limit in all gives up the oldest entry.
    network.Update(1.0);
    EXPECT_TRUE(log.Contains("[Network] Half-open connection 1 dropped for a newer one (4 half-open at most)"));
    EXPECT_EQ(network.FindConnection(1), nullptr);
    ASSERT_NE(network.FindConnection(6), nullptr);
    EXPECT_EQ(script.calls.closed, (std::vector<ConnectionId>{3, 1}));

    // A player that asks to join leaves the half-open budget: its address may handshake again.
    ASSERT_EQ(Join(2), 1);
    script.addresses[7] = 0x0A000001;
    // By now 2 is a player and 1 is gone, so this address has no half-open entry, and 4, 5 and 6
    // leave one place of four.
    script.newConnections = {7};
    network.Update(0.0);
    EXPECT_TRUE(log.Contains("[Network] New connection pending: 7"));
    EXPECT_EQ(network.ConnectedCount(), 1u);
}

TEST_F(SessionLayer, ARequestBeforeTheTransportReportsTheConnectionIsALateAccept) {
    StartServer();
    EventLog events;
    script.Deliver(6, NetMessage(NetMessageType::ConnectRequest));
    network.Update(0.0);
    // The request itself creates the entry, and it is accepted within the same Update, so the
    // client need not ask again.
    EXPECT_TRUE(log.Contains("[Network] New connection pending (late accept): 6"));
    EXPECT_TRUE(log.Contains("[Network] Connection accepted: connID=6, playerID=1"));
    ASSERT_EQ(events.connections.size(), 1u);
    EXPECT_EQ(events.connections[0].playerId, 1);
    const NetConnection* entry = network.FindConnection(6);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->state, ConnectionState::Connected);
}

// ---------------------------------------------------------------------------------------
// Player numbers

TEST_F(SessionLayer, PlayerNumbersAcrossReconnectsAndShutdown) {
    StartServer();
    EXPECT_EQ(network.GetLocalPlayerId(), 0);
    // A server holds number 0 itself, so the first player gets 1.
    EXPECT_EQ(network.GetNextPlayerId(), 1);
    EXPECT_EQ(Join(1), 1);
    EXPECT_EQ(Join(2), 2);
    // Connection 1's client comes back as a new connection before the old one is gone.
    EXPECT_EQ(Join(3), 3);
    // Connection 3 keeps number 3 after this; only 1 becomes free. A number belongs to a
    // connection and does not pass to the same client's newer one.
    Leave(1);
    EXPECT_TRUE(log.Contains("[Network] Connection 1 (player 1) disconnected: Disconnected"));
    // The freed number is the lowest free one again.
    EXPECT_EQ(Join(4), 1);

    network.Shutdown();
    // After Shutdown there is no session, and the next number reads 0 until a server starts again.
    EXPECT_EQ(network.GetNextPlayerId(), 0);
    // There is no second Initialize: Shutdown leaves the transport in place, so the same manager
    // can start again, with an empty table and numbers from 1.
    ASSERT_TRUE(network.StartServer(7777));
    EXPECT_EQ(Join(1), 1);
    EXPECT_EQ(Join(2), 2);
}

TEST_F(SessionLayer, ARepeatedConnectRequestKeepsItsNumberAndIsAcceptedAgain) {
    StartServer();
    ASSERT_EQ(Join(1), 1);
    ASSERT_EQ(Join(2), 2);
    script.Deliver(2, NetMessage(NetMessageType::ConnectRequest));
    network.Update(0.0);
    // Two accepts come from the joins and the third answers the repeat. A client whose accept was
    // lost can therefore ask again without taking a second number.
    EXPECT_EQ(script.CountSent(NetMessageType::ConnectAccept), 3u);
    EXPECT_EQ(script.sent.back().Parsed().payload, (std::vector<uint8_t>{2}));
    EXPECT_EQ(network.FindConnection(2)->playerId, 2);

    // Even when a lower number came free meanwhile.
    Leave(1);
    script.Deliver(2, NetMessage(NetMessageType::ConnectRequest));
    network.Update(0.0);
    // Number 1 is free at this point, and a fresh search would return it. The answer must still be
    // 2, because the number already held goes before the search.
    EXPECT_EQ(script.sent.back().Parsed().payload, (std::vector<uint8_t>{2}));
    EXPECT_EQ(network.FindConnection(2)->playerId, 2);
}

TEST_F(SessionLayer, PlayerNumbersAreNever0Or255NorHeldTwice) {
    NetworkConfig config;
    // A limit of 1024 is above the supply of player numbers, so it is the numbers that run out
    // first here and not the places.
    config.maxConnections = 1024;
    StartServer(config);

    // One client repeating its request 300 times: the counter used to walk onto 255 and 0.
    ASSERT_EQ(Join(1), 1);
    for (int i = 0; i < 300; ++i) {
        script.Deliver(1, NetMessage(NetMessageType::ConnectRequest));
        network.Update(0.0);
        ASSERT_EQ(script.sent.back().Parsed().payload, (std::vector<uint8_t>{1})) << i;
    }

    // 300 connect cycles beside three players who stay.
    ASSERT_EQ(Join(2), 2);
    ASSERT_EQ(Join(3), 3);
    // With 1, 2 and 3 held, the lowest free number is 4 in each cycle, provided that leaving gives
    // it back at once. One number not returned would make the next join get 5.
    for (ConnectionId id = 10; id < 310; ++id) {
        const PlayerId number = Join(id);
        ASSERT_EQ(number, 4) << id;
        Leave(id);
    }

    // Every number in use at once: 254 players, then the next one is denied.
    std::set<PlayerId> numbers = {1, 2, 3};
    // Ids 400 to 650 are 251 joins; with the three who stayed that makes 254, the numbers 1 to
    // 254. 0 is the server's and 255 means no player.
    for (ConnectionId id = 400; id < 651; ++id) {
        const PlayerId number = Join(id);
        ASSERT_NE(number, kNoPlayer) << id;
        ASSERT_NE(number, kServerPlayer) << id;
        // insert reports false for a number already in the set, which catches a duplicate at the
        // join that caused it.
        ASSERT_TRUE(numbers.insert(number).second) << "number " << int(number) << " handed out twice";
    }
    EXPECT_EQ(numbers.size(), 254u);
    EXPECT_EQ(network.ConnectedCount(), 254u);
    const size_t denials = script.CountSent(NetMessageType::ConnectDenied);
    // Places are left under the limit of 1024, so this denial comes from the numbers alone and has
    // its own log line.
    EXPECT_EQ(Join(700), kNoPlayer);
    EXPECT_EQ(script.CountSent(NetMessageType::ConnectDenied), denials + 1);
    EXPECT_TRUE(log.Contains("[Network] Connection request from 700 rejected: all 254 player numbers are in use"));
    EXPECT_EQ(network.FindConnection(700), nullptr);
    // With every number taken, the next one reads as kNoPlayer, the same value a denied join
    // returns.
    EXPECT_EQ(network.GetNextPlayerId(), kNoPlayer);
    // A player leaves: the newcomer gets that number.
    const PlayerId freed = network.FindConnection(500)->playerId;
    // Connection 400 got number 4, so 500 holds 104. It is read before the connection leaves
    // because leaving removes the entry. 104 is then the only free number, and the newcomer must
    // get it.
    Leave(500);
    EXPECT_EQ(Join(701), freed);
}

// ---------------------------------------------------------------------------------------
// Time-outs and pings

TEST_F(SessionLayer, ExactlyTenSecondsOfSilenceStaysLongerIsDropped) {
    StartServer();
    EventLog events;
    script.newConnections = {1};
    network.Update(0.5); // the entry is made at 0.5 s
    ASSERT_NE(network.FindConnection(1), nullptr);
    // The clock stands at 10.5 s and the entry dates from 0.5 s, so the silence is exactly 10.0 s.
    // The steps are binary fractions, so no rounding blurs the comparison at the limit.
    network.Update(10.0);
    EXPECT_NE(network.FindConnection(1), nullptr) << "10.0 s of silence is not more than 10 s";
    // Now the silence is 10.25 s, past the limit.
    network.Update(0.25);
    EXPECT_EQ(network.FindConnection(1), nullptr);
    EXPECT_TRUE(log.Contains(
        "[Network] Connection 1 (player 255) timed out after 10.0s of silence (handshake never completed)"));
    EXPECT_TRUE(log.Contains("[Network] Connection 1 (player 255) disconnected: Timed out"));
    ASSERT_EQ(events.disconnects.size(), 1u);
    // An entry that never joined has no number yet, so its event carries 255.
    EXPECT_EQ(events.disconnects[0].playerId, 255u);
    EXPECT_STREQ(events.disconnects[0].reason, "Timed out");
    EXPECT_EQ(script.calls.closed, (std::vector<ConnectionId>{1}));

    // A connected entry that falls silent: no handshake suffix.
    ASSERT_EQ(Join(2), 1);
    // One step past the limit is enough; the time-out compares clock times and does not depend on
    // how many updates ran.
    network.Update(10.5);
    EXPECT_TRUE(log.Contains("[Network] Connection 2 (player 1) timed out after 10.0s of silence"));
    // The log still holds the line for connection 1 with its suffix, so the text searched for has
    // to name connection 2.
    EXPECT_FALSE(log.Contains("Connection 2 (player 1) timed out after 10.0s of silence (handshake"));
}

TEST_F(SessionLayer, ATimeOutOfZeroNeverDropsAnything) {
    // Zero and negative values both switch the time-out off.
    for (float timeout : {0.0f, -1.0f}) {
        NetworkManager manager;
        FakeTransport::Script s;
        NetworkConfig config;
        config.timeoutSeconds = timeout;
        manager.Initialize(config, std::make_unique<FakeTransport>(s));
        ASSERT_TRUE(manager.StartServer(1));
        s.newConnections = {1, 2};
        manager.Update(0.0);
        // Ten thousand seconds pass without traffic. Both connections are still pending, so the
        // handshake has no other time limit that would remove them.
        for (int i = 0; i < 10; ++i) manager.Update(1000.0);
        EXPECT_EQ(manager.GetConnections().size(), 2u) << timeout;
    }
}

TEST_F(SessionLayer, PingsGoToConnectedEntriesEverySecondAndPongsMeasureFromTheLatestPing) {
    StartServer();
    ASSERT_EQ(Join(1), 1);
    script.newConnections = {2}; // stays pending: no pings
    network.Update(0.0);
    script.sent.clear();
    network.Update(0.5);
    EXPECT_EQ(script.CountSent(NetMessageType::Ping), 0u);
    // The clock reaches 1.0 s, and the interval is measured from 0 because no ping has been sent.
    // Only connection 1 gets one, since 2 has not joined.
    network.Update(0.5); // 1.0 s since the last pings (never, at 0)
    ASSERT_EQ(script.CountSent(NetMessageType::Ping), 1u);
    EXPECT_EQ(script.sent.back().connection, 1u);
    EXPECT_EQ(script.sent.back().Parsed().sequence, 0);
    EXPECT_FALSE(script.sent.back().reliable);
    network.Update(1.0);
    // The sequence goes up by one with each round of pings.
    EXPECT_EQ(script.sent.back().Parsed().sequence, 1);

    // A Pong for the first Ping, arriving 0.25 s after the second one left.
    script.Deliver(1, NetMessage(NetMessageType::Pong, 0));
    network.Update(0.25);
    // The second ping left at 2.0 s and the pong is handled at 2.25 s, which gives 250 ms.
    // Measured from the first ping, whose sequence the pong carries, it would be 1250 ms, so the
    // sequence plays no part in the result.
    EXPECT_FLOAT_EQ(network.FindConnection(1)->pingMs, 250.0f);

    // A Ping from anyone is answered with its sequence.
    script.sent.clear();
    // Connection 9 has no entry in the table and is answered all the same. The two bytes of 0xBEEF
    // differ, so a swapped or cut sequence would show in the reply.
    script.Deliver(9, NetMessage(NetMessageType::Ping, 0xBEEF));
    network.Update(0.0);
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].Type(), static_cast<uint8_t>(NetMessageType::Pong));
    EXPECT_EQ(script.sent[0].Parsed().sequence, 0xBEEF);
    EXPECT_EQ(script.sent[0].connection, 9u);
}

// ---------------------------------------------------------------------------------------
// The client

TEST_F(SessionLayer, AClientIsAcceptedWithItsNumberAndAnEmptyAcceptGivesZero) {
    StartClient();
    EXPECT_TRUE(log.Contains("[Network] Connecting to 10.0.0.1:7777"));
    // No Update has run yet: Connect itself sends the join request.
    ASSERT_EQ(script.sent.size(), 1u);
    EXPECT_EQ(script.sent[0].Type(), static_cast<uint8_t>(NetMessageType::ConnectRequest));
    EXPECT_TRUE(script.sent[0].reliable);
    EXPECT_EQ(network.GetServerConnection(), 1u);
    // Until the accept arrives the client has no number, which keeps it apart from the server's 0.
    EXPECT_EQ(network.GetLocalPlayerId(), kNoPlayer);
    Accept(7);
    EXPECT_EQ(network.GetLocalPlayerId(), 7);
    EXPECT_EQ(network.GetSessionGeneration(), 1);
    EXPECT_EQ(network.ConnectedCount(), 1u);
    // In the client's own table the entry for the server carries the server's number, 0, and not
    // the 7 given to the client.
    EXPECT_EQ(network.FindConnection(1)->playerId, 0);
    EXPECT_TRUE(log.Contains("[Network] Connected to server, assigned playerID=7"));

    // A ConnectAccept from anyone but the server is ignored; an empty one from it gives 0.
    script.Deliver(2, NetMessage(NetMessageType::ConnectAccept));
    network.Update(0.0);
    EXPECT_EQ(network.GetLocalPlayerId(), 7);
    script.Deliver(1, NetMessage(NetMessageType::ConnectAccept));
    network.Update(0.0);
    EXPECT_EQ(network.GetLocalPlayerId(), 0);
    // The generation goes up with each accept from the server, here also when the client was
    // already connected. The accept from connection 2 did not count.
    EXPECT_EQ(network.GetSessionGeneration(), 2);
}

TEST_F(SessionLayer, AVanishedServerGetsFiveAttemptsThenTheClientGivesUp) {
    StartClient();
    EventLog events;
    Accept(3);
    // Log lines are counted from here on, so those of the first connect are out of the totals; the
    // transport's connect counter is not reset.
    log.Clear();
    // Nothing arrives from here on.
    for (int i = 0; i < 400 && network.IsActive(); ++i) network.Update(0.5);
    // The loop may run for 200 simulated seconds. One loss of just over 10 s and five rounds of a
    // 2 s wait plus the same silence take about 73 s, so it ends because the client gave up and
    // not because the steps ran out.
    EXPECT_FALSE(network.IsActive());
    EXPECT_EQ(network.GetRole(), NetRole::None);

    // The original connection and each of the five attempts fall silent once, which makes 6.
    EXPECT_EQ(log.Count("[Network] Lost connection to server: no traffic for 10.0s"), 6u);
    // Only the loss of the accepted session counts as a disconnect; a failed attempt logs its own
    // line and publishes no disconnect event.
    EXPECT_EQ(log.Count("[Network] Connection 1 (player 0) disconnected: Timed out"), 1u);
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const std::string n = std::to_string(attempt);
        EXPECT_TRUE(log.Contains("[Network] Reconnect attempt " + n + "/5 to 10.0.0.1:7777 in 2.0s")) << n;
        EXPECT_TRUE(log.Contains("[Network] Reconnect attempt " + n + "/5 failed: Timed out")) << n;
    }
    EXPECT_EQ(log.Count("[Network] Connecting to 10.0.0.1:7777 (reconnect)"), 5u);
    EXPECT_TRUE(log.Contains("[Network] Giving up on 10.0.0.1:7777 after 5 reconnect attempt(s)"));
    // The first connect and five reconnects.
    EXPECT_EQ(script.calls.connects, 6);

    ASSERT_EQ(events.disconnects.size(), 1u);
    EXPECT_STREQ(events.disconnects[0].reason, "Timed out");
    // Each attempt is announced by one event with neither flag set, and a sixth reports that the
    // client gave up. That last one repeats attempt 5 instead of counting on to 6.
    ASSERT_EQ(events.reconnects.size(), 6u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(events.reconnects[i].attempt, i + 1);
        EXPECT_EQ(events.reconnects[i].maxAttempts, 5u);
        EXPECT_FALSE(events.reconnects[i].succeeded);
        EXPECT_FALSE(events.reconnects[i].gaveUp);
    }
    const NetReconnectEvent& last = events.reconnects.back();
    EXPECT_EQ(last.attempt, 5u);
    EXPECT_EQ(last.maxAttempts, 5u);
    EXPECT_FALSE(last.succeeded);
    EXPECT_TRUE(last.gaveUp);
}

TEST_F(SessionLayer, AReconnectThatIsAcceptedResetsTheAttempts) {
    StartClient();
    EventLog events;
    Accept(1);
    script.Deliver(1, NetMessage(NetMessageType::Disconnect));
    network.Update(0.0);
    // A goodbye from the server starts the reconnects at once, without waiting for the time-out.
    EXPECT_TRUE(network.IsReconnecting());
    // The attempt counts as soon as it is scheduled, while the client still waits out the delay.
    EXPECT_EQ(network.GetReconnectAttempts(), 1u);
    network.Update(1.0);
    EXPECT_EQ(script.calls.connects, 1) << "2 s between attempts";
    // The delay adds up over updates: 1.0 s + 1.0 s reaches the 2 s, and the transport is asked to
    // connect a second time.
    network.Update(1.0);
    EXPECT_EQ(script.calls.connects, 2);
    Accept(4);
    EXPECT_TRUE(log.Contains("[Network] Reconnected to 10.0.0.1:7777 on attempt 1/5, assigned playerID=4"));
    EXPECT_FALSE(network.IsReconnecting());
    EXPECT_EQ(network.GetReconnectAttempts(), 0u);
    // One accept for the first session and one for this one. The number may change between them,
    // here from 1 to 4, so code that keeps it must read it again.
    EXPECT_EQ(network.GetSessionGeneration(), 2);
    // The first event announces the attempt and the second its success.
    ASSERT_EQ(events.reconnects.size(), 2u);
    EXPECT_TRUE(events.reconnects[1].succeeded);
}

TEST_F(SessionLayer, WithoutReconnectsALostServerLeavesAnActiveClientWithAnEmptyTable) {
    NetworkConfig config;
    // Zero attempts turns reconnecting off altogether.
    config.maxReconnectAttempts = 0;
    StartClient(config);
    Accept(1);
    script.Deliver(1, NetMessage(NetMessageType::Disconnect));
    network.Update(0.0);
    // Fifty seconds is longer than both the reconnect delay and the time-out, so neither a late
    // attempt nor a shutdown is still to come. The client stays active until its owner stops it.
    for (int i = 0; i < 10; ++i) network.Update(5.0);
    EXPECT_TRUE(network.IsActive());
    EXPECT_EQ(network.GetRole(), NetRole::Client);
    EXPECT_TRUE(network.GetConnections().empty());
    EXPECT_EQ(script.calls.connects, 1);
}

TEST_F(SessionLayer, ADenialInTheMiddleOfAPolledListShutsTheClientDownAndDropsTheRest) {
    StartClient();
    EventLog events;
    std::vector<TransportMessage> list;
    list.push_back({1, NetMessage(NetMessageType::Ping, 5).Serialize()});
    list.push_back({1, NetMessage(NetMessageType::ConnectDenied).Serialize()});
    list.push_back({1, NetMessage(NetMessageType::Ping, 6).Serialize()});
    // The three messages go in as one list, so a single Poll returns them together and the denial
    // takes effect while the manager is still going through it.
    script.incoming.push_back(list);
    script.sent.clear();
    network.Update(0.0);
    EXPECT_TRUE(log.Contains("[Network] Connection to 10.0.0.1:7777 denied by the server (full)"));
    EXPECT_FALSE(network.IsActive());
    // Ping 5 and the denial are counted. The counter is read after the shutdown, which does not
    // clear it.
    EXPECT_EQ(network.GetMessagesReceived(), 2u) << "the third message is dropped";
    ASSERT_EQ(script.sent.size(), 1u);
    // Only the first ping is answered; a reply to the third would mean that the client went on
    // after shutting down.
    EXPECT_EQ(script.sent[0].Parsed().sequence, 5);
    ASSERT_EQ(events.disconnects.size(), 1u);
    // The client was never accepted, so it has no number to report.
    EXPECT_EQ(events.disconnects[0].playerId, 255u);
    EXPECT_STREQ(events.disconnects[0].reason, "Denied");
    EXPECT_TRUE(log.Contains("[Network] NetworkManager shut down"));
}

TEST_F(SessionLayer, ADenialFromAnyoneButTheServerOrOnAServerIsIgnored) {
    StartClient();
    script.Deliver(2, NetMessage(NetMessageType::ConnectDenied));
    network.Update(0.0);
    EXPECT_TRUE(network.IsActive());

    NetworkManager server;
    FakeTransport::Script s;
    server.Initialize({}, std::make_unique<FakeTransport>(s));
    ASSERT_TRUE(server.StartServer(1));
    // A server takes neither message: the denial does not stop it, and the accept does not raise
    // its session generation.
    s.Deliver(1, NetMessage(NetMessageType::ConnectDenied));
    s.Deliver(1, NetMessage(NetMessageType::ConnectAccept));
    server.Update(0.0);
    EXPECT_TRUE(server.IsActive());
    EXPECT_EQ(server.GetSessionGeneration(), 0);
}

// ---------------------------------------------------------------------------------------
// Start, stop and sending

TEST_F(SessionLayer, StartFailuresLogTheirLines) {
    {
        // This manager is never initialized and so has no transport; both calls must return false
        // instead of using it.
        NetworkManager manager;
        EXPECT_FALSE(manager.StartServer(1));
        EXPECT_FALSE(manager.Connect("h", 1));
    }
    EXPECT_TRUE(log.Contains("[Network] Cannot start server: no transport initialized"));
    EXPECT_TRUE(log.Contains("[Network] Cannot connect: no transport initialized"));
    script.listenSucceeds = false;
    script.connectSucceeds = false;
    Init();
    EXPECT_FALSE(network.StartServer(4000));
    EXPECT_TRUE(log.Contains("[Network] Failed to start server on port 4000"));
    // The failed StartServer left no role behind, so the same manager can go straight on to
    // Connect.
    EXPECT_FALSE(network.Connect("example", 4001));
    EXPECT_TRUE(log.Contains("[Network] Failed to connect to example:4001"));
    EXPECT_EQ(network.GetRole(), NetRole::None);
}

TEST_F(SessionLayer, StopSaysGoodbyeToTheConnectedAndShutdownKeepsTheCounters) {
    StartServer();
    ASSERT_EQ(Join(1), 1);
    ASSERT_EQ(Join(2), 2);
    script.newConnections = {3};
    network.Update(0.0);
    // The joins have already been counted, so the goodbyes are measured against this figure and
    // not against zero.
    const uint64_t sent = network.GetMessagesSent();
    script.sent.clear();
    network.Stop();
    // Connections 1 and 2 are told; 3 is still pending and gets no goodbye.
    EXPECT_EQ(script.CountSent(NetMessageType::Disconnect), 2u);
    for (const auto& m : script.sent) EXPECT_TRUE(m.reliable);
    EXPECT_EQ(network.GetMessagesSent(), sent + 2);
    // Disconnect is type 3 in the per-type counters. These and the totals survive the shutdown,
    // while the clock and the connection table are reset.
    EXPECT_EQ(network.GetSentByType()[3], 2u);
    EXPECT_FALSE(network.IsActive());
    EXPECT_EQ(network.GetClock(), 0.0);
    EXPECT_TRUE(network.GetConnections().empty());
    EXPECT_EQ(script.calls.disconnects, 1);

    // Stop on an inactive manager only shuts down.
    log.Clear();
    script.sent.clear();
    network.Stop();
    EXPECT_TRUE(script.sent.empty());
    EXPECT_TRUE(log.Contains("[Network] NetworkManager shut down"));
}

TEST_F(SessionLayer, BroadcastSerialisesOnceAndCountsEveryCopy) {
    StartServer();
    ASSERT_EQ(Join(1), 1);
    ASSERT_EQ(Join(2), 2);
    script.newConnections = {3};
    network.Update(0.0);
    // The accepts for the two joins are already in the total, so only the growth from here is
    // checked.
    const uint64_t bytes = network.GetBytesSent();
    NetMessage snapshot(NetMessageType::Snapshot);
    snapshot.buffer = {1, 2, 3};
    snapshot.Finish();
    script.sent.clear();
    network.Broadcast(snapshot, false);
    ASSERT_EQ(script.sent.size(), 2u) << "pending entries get nothing";
    // The snapshot is 5 header bytes and 3 of payload, 8 on the wire. The two copies add 16, so
    // the byte counter follows what is sent and not what was serialized.
    EXPECT_EQ(network.GetBytesSent(), bytes + 2 * 8);
    EXPECT_EQ(network.GetSentByType()[4], 2u);
}

TEST_F(SessionLayer, HandlersNeverSeeTheSessionsOwnTypes) {
    StartClient();
    int calls = 0;
    // Registering a handler for these types is allowed and simply has no effect.
    for (uint8_t type : {0, 1, 2, 3, 6, 7}) {
        network.RegisterHandler(type, [&](ConnectionId, const NetMessage&) { ++calls; });
    }
    // Three of the six types are delivered, in one Update. The session handles them itself and
    // passes none on, so the count stays 0.
    for (uint8_t type : {0, 6, 7}) script.Deliver(1, NetMessage(static_cast<NetMessageType>(type)));
    network.Update(0.0);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace nyra::net
