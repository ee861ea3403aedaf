// Reaches into a UdpTransport for what a test must see or do directly: the delayed
// datagrams, the datagram sender, a peer's session, the generator of the simulation, and
// whether it runs AES-256-GCM.
#pragma once

#include <vector>

#include <sys/socket.h>

#include "net/UdpTransport.h"

namespace nyra::net {

struct UdpTransportTestAccess {
    static const std::vector<DelayedDatagram>& Delayed(const UdpTransport& t) { return t.m_Delayed; }
    static bool SendDatagram(UdpTransport& t, uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes) {
        return t.SendDatagram(address, port, bytes.data(), bytes.size());
    }
    static UdpPeer* Peer(UdpTransport& t, ConnectionId id) { return t.FindPeer(id); }
    // Plays a machine without AES-256-GCM in hardware: the transport neither offers nor
    // accepts it. Before Listen or Connect.
    static void WithoutAes(UdpTransport& t) { t.m_AesAvailable = false; }
    // Data packets sealed and opened through the job system rather than one by one.
    static uint64_t SealedOnPool(const UdpTransport& t) { return t.m_SealedOnPool; }
    static uint64_t OpenedOnPool(const UdpTransport& t) { return t.m_OpenedOnPool; }
    // Flushes that woke the pool ahead of their sealing.
    static uint64_t PoolWokenAhead(const UdpTransport& t) { return t.m_PoolWokenAhead; }
    // Sends handed to the system: one per lone datagram, one per batch.
    static uint64_t SendCalls(const UdpTransport& t) { return t.m_SendCalls; }
    static uint64_t NextRandom(UdpTransport& t) { return t.NextRandom(); }
    // Room for more datagrams than one Poll takes (the transport itself sets no options).
    static bool GrowReceiveBuffer(UdpTransport& t, int bytes) {
        return ::setsockopt(t.m_Socket, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof(bytes)) == 0 ||
               ::setsockopt(t.m_Socket, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) == 0;
    }
    static void HandleDatagram(UdpTransport& t, uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes,
                               std::vector<TransportMessage>& out) {
        t.HandleDatagram(address, port, bytes.data(), bytes.size(), out);
    }
};

} // namespace nyra::net
