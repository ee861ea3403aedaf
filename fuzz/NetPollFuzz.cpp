// Feeds datagrams to the receive path of a server and a client transport that completed a
// real handshake over 127.0.0.1 once at start-up. The first byte picks the case: a raw
// datagram to the server or to the client, one of each packet type with the rest as its
// payload, or a channel packet sealed under the live session so that it opens and reaches
// the channel of either side, or under the cipher the session does not use. A batch case takes
// the path of one receive call's run of Data packets opened on a job system: the packet sealed
// many times over, some copies tampered with, some replayed. The two transports agree on
// AES-256-GCM where the machine runs it.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/JobSystem.h"
#include "net/UdpTransport.h"
#include "net/private/Crypto.h"

namespace nyra::net {

struct UdpTransportTestAccess {
    static void Handle(UdpTransport& t, uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes) {
        std::vector<TransportMessage> out;
        t.HandleDatagram(address, port, bytes.data(), bytes.size(), out);
        for (const TransportMessage& m : out) {
            if (m.data.size() > t.GetMaxMessageSize()) __builtin_trap();
        }
    }
    static UdpPeer* Peer(UdpTransport& t, ConnectionId id) { return t.FindPeer(id); }
    // The datagrams as one receive call's arrivals, in order; opened in place, so writable.
    static void HandleBatch(UdpTransport& t, uint32_t address, uint16_t port,
                            std::vector<std::vector<uint8_t>>& datagrams) {
        t.m_Arrivals.clear();
        for (auto& d : datagrams) {
            UdpTransport::Arrival arrival;
            arrival.data = d.data();
            arrival.size = d.size();
            arrival.address = address;
            arrival.port = port;
            t.m_Arrivals.push_back(arrival);
        }
        std::vector<TransportMessage> out;
        t.HandleArrivals(out);
        for (const TransportMessage& m : out) {
            if (m.data.size() > t.GetMaxMessageSize()) __builtin_trap();
        }
    }
};

} // namespace nyra::net

namespace {

using nyra::net::UdpPeer;
using nyra::net::UdpTransport;
using Access = nyra::net::UdpTransportTestAccess;

struct Pair {
    UdpTransport server;
    UdpTransport client;
    bool ready = false;

    nyra::core::JobSystem pool;

    Pair() {
        pool.Start(2);
        server.SetJobSystem(&pool);
        client.SetJobSystem(&pool);
        server.SetMaxMessageSize(64 * 1024);
        client.SetMaxMessageSize(64 * 1024);
        if (!server.Listen(0) || !client.Connect("127.0.0.1", server.GetLocalPort())) return;
        for (int i = 0; i < 50 && server.GetPeerCount() == 0; ++i) {
            server.Update(0.01);
            server.Poll();
            client.Update(0.01);
            client.Poll();
        }
        ready = server.GetPeerCount() == 1;
    }
};

Pair& Transports() {
    static Pair pair;
    return pair;
}

// Sealed under the session's cipher, or (`otherCipher`) under the other one with its version,
// which the receiver must turn away unopened.
std::vector<uint8_t> Sealed(UdpPeer& from, const uint8_t* packet, size_t size, bool otherCipher = false) {
    using nyra::net::SessionCipher;
    SessionCipher cipher = from.session.cipher;
    if (otherCipher && nyra::net::crypto::AesGcmAvailable()) {
        cipher = cipher == SessionCipher::Aes256Gcm ? SessionCipher::XChaCha20Poly1305 : SessionCipher::Aes256Gcm;
    }
    const uint8_t header[6] = {'N', 'Y', 'R', 'A', cipher == SessionCipher::Aes256Gcm ? uint8_t{3} : uint8_t{2}, 4};
    std::vector<uint8_t> datagram(header, header + 6);
    datagram.resize(6 + size + nyra::net::crypto::kSealOverhead);
    nyra::net::crypto::SealBody(cipher, from.session.transmitKey.data(), header, from.session.nextSendSequence++,
                                packet, size, datagram.data() + 6);
    return datagram;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Pair& pair = Transports();
    if (!pair.ready || size == 0 || size > 1400) return 0;
    UdpPeer* toClient = Access::Peer(pair.server, 1); // the server's view of the client
    UdpPeer* toServer = Access::Peer(pair.client, 1); // the client's view of the server
    if (toClient == nullptr || toServer == nullptr) return 0;
    const uint8_t* rest = data + 1;
    const size_t restSize = size - 1;
    const uint32_t stranger = 0x0200007f; // 127.0.0.2

    // 252 and above: the batch; otherwise the six single-datagram cases.
    switch (data[0] >= 252 ? 6 : data[0] % 6) {
    case 0: Access::Handle(pair.server, stranger, 4000, std::vector<uint8_t>(rest, rest + restSize)); break;
    case 1: Access::Handle(pair.client, toServer->address, toServer->port, std::vector<uint8_t>(rest, rest + restSize)); break;
    case 2:
    case 3: {
        // One packet type with a well-formed header of either version, to either role.
        std::vector<uint8_t> datagram = {'N', 'Y', 'R', 'A', static_cast<uint8_t>(2 + ((data[0] >> 5) & 1)),
                                         static_cast<uint8_t>(1 + (data[0] >> 3) % 4)};
        datagram.insert(datagram.end(), rest, rest + restSize);
        if (data[0] % 6 == 2) {
            Access::Handle(pair.server, toClient->address, toClient->port, datagram);
        } else {
            Access::Handle(pair.client, toServer->address, toServer->port, datagram);
        }
        break;
    }
    case 4:
        if (restSize + 50 <= 1400) {
            Access::Handle(pair.client, toServer->address, toServer->port,
                           Sealed(*toClient, rest, restSize, (data[0] & 0x40) != 0));
        }
        break;
    case 5:
        if (restSize + 50 <= 1400) {
            Access::Handle(pair.server, toClient->address, toClient->port,
                           Sealed(*toServer, rest, restSize, (data[0] & 0x40) != 0));
        }
        break;
    case 6:
        if (restSize >= 3) {
            // Padded so that the batch is worth the pool; bytes past the packet's messages are
            // ignored. The first two bytes choose the tampered and the replayed copies.
            std::vector<uint8_t> packet(rest + 2, rest + restSize);
            packet.resize(std::clamp<size_t>(packet.size(), 1100, UdpTransport::kChannelBudget), 0);
            std::vector<std::vector<uint8_t>> batch;
            // Long enough for the pool under either cipher, however the last one is sealed.
            const size_t count = UdpTransport::kParallelCryptoMin + 1 + rest[0] % 8;
            for (size_t i = 0; i < count; ++i) {
                if ((rest[1] >> (i % 8)) & 1 && !batch.empty()) {
                    batch.push_back(i % 3 == 0 ? batch.front() : batch.back());
                    if (i % 3 != 0) batch.back()[6 + (i * 37) % (batch.back().size() - 6)] ^= 0x40;
                } else {
                    // Now and then the last under the other cipher, which ends the pooled run.
                    batch.push_back(
                        Sealed(*toClient, packet.data(), packet.size(), i + 1 == count && (rest[0] & 0x80) != 0));
                }
            }
            Access::HandleBatch(pair.client, toServer->address, toServer->port, batch);
        }
        break;
    }
    pair.server.Update(0.001);
    pair.client.Update(0.001);
    // Drain what the two sent each other so the socket buffers never fill.
    pair.server.Poll();
    pair.client.Poll();
    return 0;
}
