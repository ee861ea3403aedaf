// A transport the session tests script by hand: what the manager sends is recorded, what it
// receives, which connections appear and which end are queued by the test.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/NetMessage.h"
#include "net/Transport.h"

namespace nyra::net::test {

// Stands in for a real transport by reading and writing one Script that the test holds too. Calls
// coming from the manager are counted or recorded there, and their results are the flags the test
// set. In the other direction the test queues messages, new connections and lost ones, which Poll
// and the two Pop calls hand out oldest first. No socket or thread is involved, so nothing arrives
// until the test queues it and the manager asks.
struct SentMessage {
    ConnectionId connection = kInvalidConnection;
    std::vector<uint8_t> bytes;
    bool reliable = false;

    // The first byte of a message is its type; 0xFF marks an empty one.
    uint8_t Type() const { return bytes.empty() ? 0xFF : bytes[0]; }
    NetMessage Parsed() const {
        NetMessage message;
        NetMessage::Parse(bytes.data(), bytes.size(), message);
        return message;
    }
};

class FakeTransport final : public Transport {
public:
    struct Calls {
        int listens = 0;
        int connects = 0;
        int disconnects = 0;
        std::vector<ConnectionId> closed;
        double updatedFor = 0.0;
    };

    // Shared with the test, since the manager owns the transport.
    struct Script {
        bool listenSucceeds = true;
        bool connectSucceeds = true;
        bool sendSucceeds = true;
        std::vector<SentMessage> sent;
        std::deque<std::vector<TransportMessage>> incoming; // one list per Poll
        std::vector<ConnectionId> newConnections;
        std::vector<ConnectionId> lostConnections;
        Calls calls;
        std::string lastHost;
        uint16_t lastPort = 0;
        std::map<ConnectionId, uint32_t> addresses; // a connection's peer address; 0 when absent

        // Counts the sent messages of one type.
        size_t CountSent(NetMessageType type) const {
            size_t n = 0;
            for (const SentMessage& m : sent) n += m.Type() == static_cast<uint8_t>(type) ? 1 : 0;
            return n;
        }
        // Adds to the newest list, so several deliveries in a row come out of the same Poll. To
        // spread them over two polls, the test appends a new list to incoming in between.
        void Deliver(ConnectionId from, const NetMessage& message) {
            if (incoming.empty()) incoming.emplace_back();
            incoming.back().push_back(TransportMessage{from, message.Serialize()});
        }
        void DeliverBytes(ConnectionId from, std::vector<uint8_t> bytes) {
            if (incoming.empty()) incoming.emplace_back();
            incoming.back().push_back(TransportMessage{from, std::move(bytes)});
        }
    };

    // Keeps a reference, so the script must outlive the transport and the manager that owns it.
    explicit FakeTransport(Script& script) : m_Script(script) {}

    bool Listen(uint16_t port) override {
        ++m_Script.calls.listens;
        m_Script.lastPort = port;
        return m_Script.listenSucceeds;
    }
    // Like the UDP transport, connecting starts over: earlier peers and reports are forgotten.
    bool Connect(const std::string& host, uint16_t port) override {
        ++m_Script.calls.connects;
        // Only queued losses are dropped; newConnections and incoming keep what the test put there
        // before connecting.
        m_Script.lostConnections.clear();
        m_Script.lastHost = host;
        m_Script.lastPort = port;
        return m_Script.connectSucceeds;
    }
    void Disconnect() override {
        ++m_Script.calls.disconnects;
        m_Script.lostConnections.clear();
    }
    // A close made by the manager is also queued as a loss, so PopDisconnection reports it later
    // just like a peer that went away.
    void CloseConnection(ConnectionId id) override {
        m_Script.calls.closed.push_back(id);
        m_Script.lostConnections.push_back(id);
    }
    bool Send(ConnectionId id, const uint8_t* data, size_t size, bool reliable) override {
        // Copied and recorded before the result is decided: with sendSucceeds false the message
        // still shows up in sent and in CountSent.
        m_Script.sent.push_back(SentMessage{id, std::vector<uint8_t>(data, data + size), reliable});
        return m_Script.sendSucceeds;
    }
    std::vector<TransportMessage> Poll() override {
        // An empty list in the queue also gives an empty result but uses up one Poll, which holds
        // back the lists behind it.
        if (m_Script.incoming.empty()) return {};
        std::vector<TransportMessage> list = std::move(m_Script.incoming.front());
        m_Script.incoming.pop_front();
        return list;
    }
    ConnectionId PopNewConnection() override { return Pop(m_Script.newConnections); }
    ConnectionId PopDisconnection() override { return Pop(m_Script.lostConnections); }
    void Update(double dt) override { m_Script.calls.updatedFor += dt; }
    std::string_view GetName() const override { return "fake"; }
    uint32_t GetPeerAddress(ConnectionId id) const override {
        const auto it = m_Script.addresses.find(id);
        return it == m_Script.addresses.end() ? 0 : it->second;
    }

private:
    static ConnectionId Pop(std::vector<ConnectionId>& list) {
        if (list.empty()) return kInvalidConnection;
        const ConnectionId id = list.front();
        list.erase(list.begin());
        return id;
    }
    Script& m_Script;
};

} // namespace nyra::net::test
