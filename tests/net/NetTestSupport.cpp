/*
 * Lets the transport tests speak the wire format by hand over loopback, beside real transports
 * stepped on a simulated clock. The datagrams built here start with a six-byte header: four fixed
 * bytes, the version, the type. A scripted client has to keep the handshake's order: the Challenge
 * yields the cipher, server key and cookie, the KeyExchange uses them to fill the session keys,
 * and sealing data needs those keys.
 */
#include "NetTestSupport.h"

#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/private/Crypto.h"
#include "net/private/UdpSocket.h"

namespace nyra::net::test {

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

RawSocket::RawSocket() {
    m_Fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = Loopback();
    // Port 0 lets the system pick a free port, which getsockname then reads back, so tests need no
    // fixed port numbers.
    address.sin_port = 0;
    // ASSERT_EQ cannot be used in a constructor because it returns, so a failed bind is recorded
    // and the test runs on.
    EXPECT_EQ(::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
}

RawSocket::~RawSocket() { ::close(m_Fd); }

void RawSocket::SendTo(uint16_t port, const std::vector<uint8_t>& bytes) const {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = Loopback();
    target.sin_port = htons(port);
    ::sendto(m_Fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target));
}

bool RawSocket::SendRun(uint16_t port, const std::vector<std::vector<uint8_t>>& datagrams) const {
    // The transport's own batched send: equal sizes back to back go out as one segmented send.
    const size_t stride = datagrams.front().size();
    // Each datagram gets a slot of the first one's size, so the list must not be empty and no
    // datagram may be longer than the first. A shorter last one leaves unused zeros in its slot,
    // and its entry in sizes keeps them off the wire.
    std::vector<uint8_t> run(stride * datagrams.size());
    std::vector<size_t> sizes;
    for (size_t i = 0; i < datagrams.size(); ++i) {
        std::copy(datagrams[i].begin(), datagrams[i].end(), run.begin() + static_cast<std::ptrdiff_t>(i * stride));
        sizes.push_back(datagrams[i].size());
    }
    int osError = 0;
    return socket::SendBatch(m_Fd, Loopback(), port, run.data(), stride, sizes.data(), sizes.size(), osError) ==
           datagrams.size();
}

std::optional<std::vector<uint8_t>> RawSocket::Receive(int waitMs, uint16_t* from) const {
    pollfd p{m_Fd, POLLIN, 0};
    // A time-out (0) and a failed poll (-1) both count as no datagram.
    if (::poll(&p, 1, waitMs) <= 0) return std::nullopt;
    // No UDP payload over IPv4 reaches 65536 bytes, so nothing is cut short.
    std::vector<uint8_t> buffer(65536);
    sockaddr_in source{};
    socklen_t length = sizeof(source);
    // Readiness reported by poll is no promise that a datagram is still there, so the read itself
    // must not block.
    const ssize_t n = ::recvfrom(m_Fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&source), &length);
    if (n < 0) return std::nullopt;
    // An empty datagram gives an empty vector, which is distinct from nullopt.
    buffer.resize(static_cast<size_t>(n));
    if (from) *from = ntohs(source.sin_port);
    return buffer;
}

// A wait of 0 ends the loop at the first look that finds nothing; later arrivals stay for the next
// call.
std::vector<std::vector<uint8_t>> RawSocket::Drain() const {
    std::vector<std::vector<uint8_t>> all;
    while (auto d = Receive(0)) all.push_back(std::move(*d));
    return all;
}

std::vector<uint8_t> Datagram(uint8_t type, const std::vector<uint8_t>& payload, uint8_t version) {
    std::vector<uint8_t> bytes(6 + payload.size());
    const uint8_t header[6] = {'N', 'Y', 'R', 'A', version, type};
    std::copy(header, header + 6, bytes.begin());
    std::copy(payload.begin(), payload.end(), bytes.begin() + 6);
    return bytes;
}

Pumped Pump(UdpTransport& a, UdpTransport& b, int rounds, double dt) {
    Pumped out;
    for (int i = 0; i < rounds; ++i) {
        // One transport finishes its turn before the other starts, so what a sends can reach b in
        // the same round, while b's answer waits for a's next turn.
        a.Update(dt);
        for (auto& m : a.Poll()) out.first.push_back(std::move(m));
        b.Update(dt);
        for (auto& m : b.Poll()) out.second.push_back(std::move(m));
    }
    return out;
}

std::vector<uint8_t> HelloPadding(bool offerAes) {
    std::vector<uint8_t> padding(64, 0);
    if (offerAes) {
        const char marker[] = "NYRAaes3";
        // Eight bytes are copied, which leaves out the literal's terminating zero; the other 56
        // stay zero.
        std::copy(marker, marker + 8, padding.begin());
    }
    return padding;
}

namespace {

// The version byte tells which cipher is in use, so everything sent after the Challenge must carry
// the version that matches it.
uint8_t VersionOf(SessionCipher cipher) { return cipher == SessionCipher::Aes256Gcm ? 3 : 2; }

} // namespace

void ScriptedClient::SendHello(uint16_t serverPort) const {
    // The Hello goes out as version 2 even when it offers AES; the offer is in the padding alone.
    socket.SendTo(serverPort, Datagram(1, HelloPadding(offerAes)));
}

bool ScriptedClient::TakeChallenge() {
    const auto challenge = socket.Receive();
    // 54 bytes are the 6-byte header, a 32-byte server key and a 16-byte cookie, so the cookie
    // starts at 6 + 32 = 38.
    if (!challenge || challenge->size() != 54 || (*challenge)[5] != 2) return false;
    const uint8_t version = (*challenge)[4];
    if (version != 2 && !(version == 3 && offerAes)) return false;
    session.cipher = version == 3 ? SessionCipher::Aes256Gcm : SessionCipher::XChaCha20Poly1305;
    std::memcpy(serverKey.data(), challenge->data() + 6, 32);
    cookie.assign(challenge->begin() + 38, challenge->end());
    return true;
}

std::vector<uint8_t> ScriptedClient::BuildKeyExchange() {
    uint8_t packet1[crypto::kKxPacketBytes];
    if (!crypto::KeyExchangeClient(serverKey.data(), packet1, session.receiveKey.data(), session.transmitKey.data())) {
        return {};
    }
    session.established = true;
    // Each build makes new session keys, so the sequence starts again at 0, and data sealed before
    // belongs to the old keys.
    session.nextSendSequence = 0;
    std::vector<uint8_t> body = cookie;
    body.insert(body.end(), packet1, packet1 + sizeof(packet1));
    return Datagram(3, body, VersionOf(session.cipher));
}

bool ScriptedClient::SendKeyExchange(uint16_t serverPort) {
    keyExchange = BuildKeyExchange();
    if (keyExchange.empty()) return false;
    socket.SendTo(serverPort, keyExchange);
    return true;
}

std::vector<uint8_t> ScriptedClient::SealData(const std::vector<uint8_t>& channelPacket) {
    const uint8_t header[6] = {'N', 'Y', 'R', 'A', VersionOf(session.cipher), 4};
    std::vector<uint8_t> datagram(header, header + 6);
    datagram.resize(6 + channelPacket.size() + crypto::kSealOverhead);
    // The sequence advances even if the caller never sends the datagram, so a test can hold back,
    // reorder or repeat sealed datagrams.
    crypto::SealBody(session.cipher, session.transmitKey.data(), header, session.nextSendSequence++,
                     channelPacket.data(), channelPacket.size(), datagram.data() + 6);
    return datagram;
}

} // namespace nyra::net::test
