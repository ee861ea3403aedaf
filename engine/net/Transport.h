// The datagram transport the session layer owns: whole messages in and out, peers named by
// connection id. The session layer never sees sockets, keys or channel packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::net {

// One peer of a transport, counted from 1 per transport; all ones means none.
using ConnectionId = uint32_t;
inline constexpr ConnectionId kInvalidConnection = 0xFFFFFFFFu;

// One received message: the sender and the message bytes.
struct TransportMessage {
    ConnectionId connection = kInvalidConnection;
    std::vector<uint8_t> data;
};

// Main thread only. Polled once per frame: Update, PopNewConnection until none, Poll,
// PopDisconnection until none, Send as needed.
class Transport {
public:
    virtual ~Transport() = default;
    // Opens the socket as a server on `port`; false (with one log line) when it cannot.
    virtual bool Listen(uint16_t port) = 0;
    // Opens a client socket and starts the handshake with host:port; the server becomes
    // connection 1 of a fresh transport. False when the socket or the address fails.
    virtual bool Connect(const std::string& host, uint16_t port) = 0;
    // Closes the socket and forgets every peer; connection ids start at 1 again.
    virtual void Disconnect() = 0;
    // Forgets one peer; the id is reported by PopDisconnection whether or not it was known.
    virtual void CloseConnection(ConnectionId id) = 0;
    // Queues one message for the peer and transmits what is due at once. False when the
    // peer is unknown, the message is refused, or nothing could be sent yet.
    virtual bool Send(ConnectionId id, const uint8_t* data, size_t size, bool reliable) = 0;
    // Queues one message as Send does but transmits nothing: it leaves with the next Flush or
    // Update, and messages queued together share datagrams where they fit. For the many small
    // messages of one frame: queue them, then Flush once. The refusals are Send's; true when
    // queued. A transport without queues sends at once.
    virtual bool Queue(ConnectionId id, const uint8_t* data, size_t size, bool reliable) {
        return Send(id, data, size, reliable);
    }
    // Transmits what is due to every peer now, without advancing the clock.
    virtual void Flush() {}
    // Every message received since the last call, in delivery order.
    virtual std::vector<TransportMessage> Poll() = 0;
    // As Poll, into `messages`, which it empties first: the buffers of the messages it held
    // go back to the transport, and large messages arriving later are assembled into them
    // instead of fresh memory. Keep one vector across frames and handle its messages before
    // the next call.
    virtual void PollInto(std::vector<TransportMessage>& messages) { messages = Poll(); }
    // The newest id not yet taken from the list, or kInvalidConnection.
    virtual ConnectionId PopNewConnection() = 0;
    virtual ConnectionId PopDisconnection() = 0;
    // Advances the transport clock by the frame time and sends what is due.
    virtual void Update(double dt) = 0;
    virtual std::string_view GetName() const = 0;
    // The peer's IPv4 address (host byte order), 0 when the transport does not know it; the
    // session layer budgets half-open connections per address with it.
    virtual uint32_t GetPeerAddress(ConnectionId id) const {
        (void)id;
        return 0;
    }
};

} // namespace nyra::net
