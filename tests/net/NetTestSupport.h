// Helpers of the transport tests: a raw UDP socket on 127.0.0.1, a pump that runs transports
// side by side on a simulated clock, and a test-side handshake for a scripted client.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/UdpTransport.h"

namespace nyra::net::test {

// 127.0.0.1 in network byte order.
uint32_t Loopback();

// A plain UDP socket bound to 127.0.0.1 on an ephemeral port.
class RawSocket {
public:
    RawSocket();
    ~RawSocket();
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    uint16_t Port() const { return m_Port; }
    void SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const;
    // Datagrams of equal size (the last may be shorter) sent as the transport sends a run: one
    // segmented send (UDP_SEGMENT) where the system allows it. False when any was not sent.
    bool SendRun(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams) const;
    // The next datagram (waiting up to `waitMs` for it), with its source port.
    std::optional<std::vector<uint8_t>> Receive(int waitMs = 1000, uint16_t* from = nullptr) const;
    // Everything pending now.
    std::vector<std::vector<uint8_t>> Drain() const;

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

std::vector<uint8_t> Datagram(uint8_t type, const std::vector<uint8_t>& payload, uint8_t version = 2);

// The 64 bytes of a Hello's padding: the AES-256-GCM offer's marker, or zeros.
std::vector<uint8_t> HelloPadding(bool offerAes);

// Runs Update(dt) and Poll on each transport in turn, `rounds` times, collecting messages.
struct Pumped {
    std::vector<TransportMessage> first;
    std::vector<TransportMessage> second;
};
Pumped Pump(UdpTransport& a, UdpTransport& b, int rounds = 4, double dt = 0.01);

// A client driven by the test, byte by byte: Hello, Challenge, KeyExchange, then sealed
// Data with its own session keys, under the cipher the Challenge chose.
class ScriptedClient {
public:
    // Offers AES-256-GCM in its Hello, and so accepts a version-3 Challenge.
    bool offerAes = false;
    RawSocket socket;
    std::array<uint8_t, 32> serverKey{};
    std::vector<uint8_t> cookie;
    std::vector<uint8_t> keyExchange; // the whole KeyExchange datagram as sent
    SecureSession session;

    void SendHello(uint16_t serverPort) const;
    // Reads the server's Challenge (the server must have polled) and takes its cipher; false
    // when none came, or a version-3 one that was not asked for.
    bool TakeChallenge();
    // A KeyExchange with a fresh ephemeral key, its version the session's cipher's; the
    // session keys are set.
    bool SendKeyExchange(uint16_t serverPort);
    // The same datagram without sending it; empty when the exchange fails.
    std::vector<uint8_t> BuildKeyExchange();
    // A Data datagram carrying the channel packet, sealed with the next sequence under the
    // session's cipher, with that cipher's version.
    std::vector<uint8_t> SealData(const std::vector<uint8_t>& channelPacket);
};

} // namespace nyra::net::test
