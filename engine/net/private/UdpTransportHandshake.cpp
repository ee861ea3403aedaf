// The UDP transport's handshake and sealed packets: what each role does with each received
// packet type, the cookie, the key exchange, and the sealing and opening of Data packets.
#include <cmath>
#include <cstring>
#include <functional>

#include "core/JobSystem.h"
#include "core/Log.h"
#include "net/NetProfiler.h"
#include "net/UdpTransport.h"
#include "net/private/Crypto.h"
#include "net/private/UdpSocket.h"

namespace nyra::net {

namespace {

constexpr uint8_t kDataHeader[crypto::kDatagramHeaderBytes] = {'N', 'Y', 'R', 'A', UdpTransport::kProtocolVersion,
                                                                static_cast<uint8_t>(UdpPacketType::Data)};
constexpr uint8_t kAesDataHeader[crypto::kDatagramHeaderBytes] = {
    'N', 'Y', 'R', 'A', UdpTransport::kAesProtocolVersion, static_cast<uint8_t>(UdpPacketType::Data)};

const uint8_t* DataHeader(SessionCipher cipher) {
    return cipher == SessionCipher::Aes256Gcm ? kAesDataHeader : kDataHeader;
}

const char* CipherName(SessionCipher cipher) {
    return cipher == SessionCipher::Aes256Gcm ? "AES-256-GCM" : "XChaCha20-Poly1305";
}

// An accepted ephemeral key is remembered as long as the cookie it came with can live.
constexpr double kKeyExchangeMemorySeconds = 2.0 * UdpTransport::kCookieEpochSeconds;
// Packets one worker run seals or opens: at full size about 25 us of work under
// XChaCha20-Poly1305 and 8 us under AES-256-GCM, so waking a worker for it pays. Grains of 16
// and 32 measured no better under AES-256-GCM.
constexpr size_t kCryptoGrain = 8;

bool IsReplayed(const SecureSession& session, uint64_t sequence) {
    if (!session.windowStarted || sequence > session.windowHighest) return false;
    const uint64_t d = session.windowHighest - sequence;
    return d >= 64 || (session.windowMask & (1ull << d)) != 0;
}

// Only a packet that authenticated moves the window.
void AcceptSequence(SecureSession& session, uint64_t sequence) {
    if (!session.windowStarted) {
        session.windowStarted = true;
        session.windowHighest = sequence;
        session.windowMask = 1;
    } else if (sequence > session.windowHighest) {
        const uint64_t d = sequence - session.windowHighest;
        session.windowMask = d >= 64 ? 1 : (session.windowMask << d) | 1;
        session.windowHighest = sequence;
    } else {
        session.windowMask |= 1ull << (session.windowHighest - sequence);
    }
}

const char* DropText(uint8_t reason) {
    switch (reason) {
    case 0: return "sender is not a connected peer";
    case 1: return "replayed or older than the replay window";
    case 2: return "failed authentication (tampered or forged)";
    case 3: return "key exchange with a bad or expired cookie";
    case 4: return "key exchange refused (bad key or tag)";
    case 5: return "replayed key exchange";
    case 6: return "too many key exchanges within a cookie's lifetime";
    case 7: return "too many half-open sessions from one address";
    case 8: return "Data under another protocol version than its session's";
    case 9: return "key exchange for AES-256-GCM, which this server does not run";
    default: return "dropped";
    }
}

} // namespace

void UdpTransport::Reject() { m_Rejected += 1; }

void UdpTransport::RejectAndReport(Drop reason, uint32_t address, uint16_t port) {
    Reject();
    DropReport& report = m_DropReports[static_cast<size_t>(reason)];
    if (m_Clock - report.lastLog < kDropLogInterval) {
        report.suppressed += 1;
        return;
    }
    if (report.suppressed > 0) {
        LogNetwork.Warn("Dropped a datagram from {}:{}: {} ({} more since the last report)",
                        socket::AddressToText(address), port, DropText(static_cast<uint8_t>(reason)),
                        report.suppressed);
    } else {
        LogNetwork.Warn("Dropped a datagram from {}:{}: {}", socket::AddressToText(address), port,
                        DropText(static_cast<uint8_t>(reason)));
    }
    report.lastLog = m_Clock;
    report.suppressed = 0;
}

void UdpTransport::MakeCookie(uint32_t address, uint16_t port, uint64_t epoch, uint8_t cookie[16]) const {
    crypto::MakeCookie(m_CookieKey.data(), address, port, epoch, cookie);
}

bool UdpTransport::CookieValid(uint32_t address, uint16_t port, const uint8_t* cookie) const {
    const uint64_t epoch = m_Clock > 0.0 ? static_cast<uint64_t>(std::floor(m_Clock / kCookieEpochSeconds)) : 0;
    uint8_t expected[crypto::kCookieBytes];
    MakeCookie(address, port, epoch, expected);
    if (crypto::Equal16(expected, cookie)) return true;
    if (epoch == 0) return false;
    MakeCookie(address, port, epoch - 1, expected);
    return crypto::Equal16(expected, cookie);
}

void UdpTransport::PruneKeyExchanges() {
    while (!m_RecordedKeyExchanges.empty() &&
           m_Clock - m_RecordedKeyExchanges.front().time >= kKeyExchangeMemorySeconds) {
        m_RecordedKeys.erase(m_RecordedKeyExchanges.front().ephemeralKey);
        m_RecordedKeyExchanges.pop_front();
    }
}

bool UdpTransport::KeyExchangeSeen(const uint8_t* ephemeralKey) {
    std::array<uint8_t, 32> key;
    std::memcpy(key.data(), ephemeralKey, key.size());
    return m_RecordedKeys.contains(key);
}

void UdpTransport::HandleDatagram(uint32_t address, uint16_t port, const uint8_t* data, size_t size,
                                  std::vector<TransportMessage>& out) {
    // Version 3 belongs to a session's later packets; every Hello is a version-2 Hello.
    if (size < kHeaderBytes || std::memcmp(data, "NYRA", 4) != 0 ||
        (data[4] != kProtocolVersion &&
         (data[4] != kAesProtocolVersion || data[5] == static_cast<uint8_t>(UdpPacketType::Hello)))) {
        Reject();
        return;
    }
    const uint8_t type = data[5];
    // Anything but Data may send or change a session: the held packets leave first.
    if (type != static_cast<uint8_t>(UdpPacketType::Data)) SendHeldAcks();
    UdpPeer* peer = FindPeerByAddress(address, port);
    if (m_Server) {
        switch (type) {
        case static_cast<uint8_t>(UdpPacketType::Hello): HandleServerHello(address, port, data, size); return;
        case static_cast<uint8_t>(UdpPacketType::KeyExchange): HandleServerKeyExchange(address, port, data, size); return;
        case static_cast<uint8_t>(UdpPacketType::Data):
            if (peer == nullptr) {
                RejectAndReport(Drop::ForeignSender, address, port);
            } else {
                HandleData(*peer, data, size, out);
            }
            return;
        default: Reject(); return;
        }
    }
    if (peer == nullptr) {
        RejectAndReport(Drop::ForeignSender, address, port);
        return;
    }
    switch (type) {
    case static_cast<uint8_t>(UdpPacketType::Challenge): HandleClientChallenge(data, size); return;
    case static_cast<uint8_t>(UdpPacketType::Data):
        if (!peer->session.established) {
            Reject();
        } else {
            HandleData(*peer, data, size, out);
        }
        return;
    default: Reject(); return;
    }
}

void UdpTransport::HandleServerHello(uint32_t address, uint16_t port, const uint8_t* data, size_t size) {
    // The padding keeps a Challenge smaller than the Hello that asked for it.
    if (size - kHeaderBytes < kHelloPayloadBytes || !m_Identity.valid) {
        Reject();
        return;
    }
    // An on-path attacker who strips the offer only brings the session down to
    // XChaCha20-Poly1305, which is as sound; it cannot make either end use a cipher it lacks.
    const bool aes = m_AesAvailable && std::memcmp(data + kHeaderBytes, kAesOffer.data(), kAesOffer.size()) == 0;
    uint8_t body[kChallengeBytes - kHeaderBytes];
    std::memcpy(body, m_Identity.publicKey.data(), 32);
    const uint64_t epoch = m_Clock > 0.0 ? static_cast<uint64_t>(std::floor(m_Clock / kCookieEpochSeconds)) : 0;
    MakeCookie(address, port, epoch, body + 32);
    SendTyped(address, port, UdpPacketType::Challenge, body, sizeof(body),
              aes ? kAesProtocolVersion : kProtocolVersion);
    m_ChallengesSent += 1;
}

void UdpTransport::HandleServerKeyExchange(uint32_t address, uint16_t port, const uint8_t* data, size_t size) {
    if (size != kKeyExchangeBytes) {
        Reject();
        return;
    }
    const uint8_t* cookie = data + kHeaderBytes;
    const uint8_t* packet1 = cookie + crypto::kCookieBytes;
    if (!CookieValid(address, port, cookie)) {
        RejectAndReport(Drop::BadCookie, address, port);
        return;
    }
    // Only the version says which cipher the client took from our Challenge.
    const SessionCipher cipher =
        data[4] == kAesProtocolVersion ? SessionCipher::Aes256Gcm : SessionCipher::XChaCha20Poly1305;
    if (cipher == SessionCipher::Aes256Gcm && !m_AesAvailable) {
        RejectAndReport(Drop::CipherNotOffered, address, port);
        return;
    }
    if (!m_Identity.valid) {
        Reject();
        return;
    }

    // A KeyExchange seen before must not replace a live session nor restart its replay
    // window, nor start its keys again under either cipher (AES-256-GCM would repeat its
    // nonces). From the live peer's own address it is the client's resend: ignored.
    UdpPeer* existing = FindPeerByAddress(address, port);
    PruneKeyExchanges();
    if (KeyExchangeSeen(packet1)) {
        if (existing == nullptr) RejectAndReport(Drop::KeyExchangeReplayed, address, port);
        return;
    }
    if (m_RecordedKeyExchanges.size() >= kMaxRecordedKeyExchanges) {
        RejectAndReport(Drop::KeyExchangeFlood, address, port);
        return;
    }
    // Half-open: a session whose client has not sent a Data packet yet. Counted before the
    // key exchange's own cost, and never the session this one replaces.
    uint32_t halfOpen = 0;
    for (const auto& [id, other] : m_Peers) {
        if (other.address == address && &other != existing && !other.session.windowStarted) ++halfOpen;
    }
    if (halfOpen >= m_MaxHalfOpenPerAddress) {
        RejectAndReport(Drop::HalfOpenFlood, address, port);
        return;
    }

    SecureSession session;
    if (!crypto::KeyExchangeServer(packet1, m_Identity.publicKey.data(), m_Identity.secretKey.data(),
                                   session.receiveKey.data(), session.transmitKey.data())) {
        RejectAndReport(Drop::KeyExchangeFailed, address, port);
        return;
    }

    if (existing != nullptr) {
        const ConnectionId old = existing->id;
        LogNetwork.Info("Peer {} re-handshaked; replacing its session", old);
        CloseConnection(old);
    }
    if (m_Peers.size() >= m_MaxPeers) {
        Reject();
        return;
    }

    RecordedKeyExchange record;
    record.time = m_Clock;
    std::memcpy(record.ephemeralKey.data(), packet1, record.ephemeralKey.size());
    m_RecordedKeys.insert(record.ephemeralKey);
    m_RecordedKeyExchanges.push_back(record);

    UdpPeer peer;
    peer.address = address;
    peer.port = port;
    peer.id = m_NextConnectionId++;
    peer.session = session;
    peer.session.established = true;
    peer.session.cipher = cipher;
    const ConnectionId id = peer.id;
    m_PeerByAddress[(static_cast<uint64_t>(address) << 16) | port] = id;
    m_Peers.emplace(id, std::move(peer));
    m_Channels.erase(id);
    m_Channels.emplace(id, ReliableChannel(kChannelBudget, m_MaxMessageSize));
    m_NewConnections.push_back(id);
    LogNetwork.Info("New UDP peer: connection {} (secure session established)", id);
    LogNetwork.Info("Session cipher for connection {}: {}", id, CipherName(cipher));
}

void UdpTransport::HandleClientChallenge(const uint8_t* data, size_t size) {
    if (size != kChallengeBytes) {
        Reject();
        return;
    }
    UdpPeer& server = m_Peers.begin()->second;
    // Once a session stands no Challenge may re-key it: a spoofed one would otherwise
    // replace an unpinned session with one to an impostor.
    if (server.session.established) return;
    // A version-3 Challenge answers an offer this client did not make.
    const bool aes = data[4] == kAesProtocolVersion;
    if (aes && !m_AesAvailable) {
        Reject();
        return;
    }

    std::array<uint8_t, 32> key;
    std::memcpy(key.data(), data + kHeaderBytes, key.size());
    if (m_PinnedKeyValid && key != m_PinnedKey) {
        Reject();
        if (m_Refused) return;
        m_Refused = true;
        LogNetwork.Error("Server key {} does not match the pinned key {} - refusing to connect",
                         BytesToHex(key.data(), key.size()), BytesToHex(m_PinnedKey.data(), m_PinnedKey.size()));
        return;
    }

    SecureSession session;
    if (!crypto::KeyExchangeClient(key.data(), m_KeyExchangePacket.data(), session.receiveKey.data(),
                                   session.transmitKey.data())) {
        RejectAndReport(Drop::KeyExchangeFailed, server.address, server.port);
        return;
    }
    session.established = true;
    session.cipher = aes ? SessionCipher::Aes256Gcm : SessionCipher::XChaCha20Poly1305;
    server.session = session;
    m_LearnedKey = key;
    m_LearnedKeyValid = true;
    std::memcpy(m_Cookie.data(), data + kHeaderBytes + 32, m_Cookie.size());
    m_CookieValid = true;
    m_AwaitingServerData = true;
    LogNetwork.Info("Secure session with server {} ({})", BytesToHex(key.data(), 8),
                    m_PinnedKeyValid ? "pinned, authenticated" : "not pinned - unauthenticated");
    LogNetwork.Info("Session cipher for connection {}: {}", server.id, CipherName(session.cipher));
    SendKeyExchange();
}

void UdpTransport::HandleData(UdpPeer& peer, const uint8_t* data, size_t size, std::vector<TransportMessage>& out) {
    // One buffer for every packet: the channel copies what it keeps.
    std::vector<uint8_t>& plain = m_Plain;
    // The header is authenticated, so this only turns away what could never open.
    if (data[4] != VersionOf(peer.session.cipher)) {
        peer.session.rejectedPackets += 1;
        RejectAndReport(Drop::CipherMismatch, peer.address, peer.port);
        return;
    }
    switch (OpenChecked(peer.session, data + kHeaderBytes, size - kHeaderBytes, plain)) {
    case OpenResult::Opened: break;
    case OpenResult::Malformed: Reject(); return;
    case OpenResult::Replayed: RejectAndReport(Drop::Replayed, peer.address, peer.port); return;
    case OpenResult::Unauthentic: RejectAndReport(Drop::Unauthentic, peer.address, peer.port); return;
    }
    DeliverData(peer, plain.data(), plain.size(), out);
}

void UdpTransport::DeliverData(UdpPeer& peer, const uint8_t* plain, size_t size, std::vector<TransportMessage>& out) {
    if (!m_Server) m_AwaitingServerData = false;
    const ConnectionId id = peer.id;
    ReliableChannel& channel = GetOrCreateChannel(id);
    std::vector<std::vector<uint8_t>> messages;
    {
        NetProfileScope zone(NetProfileZone::ChannelRecv);
        messages = channel.ReceivePacket(plain, size, m_Clock);
    }
    for (auto& message : messages) out.push_back(TransportMessage{id, std::move(message)});
    // A burst longer than the acknowledgement bits is acknowledged as it arrives, not only at
    // the next Update: otherwise its head would be resent after the resend interval. The
    // acknowledgements of one receive batch leave together when it ends (a few hundred
    // datagrams owe several); what is due besides goes at once, after them.
    if (channel.IsAckSpanFull() && (!HoldAck(peer, channel) || channel.HasDue(m_Clock))) FlushChannel(id, channel);
}

bool UdpTransport::SealPacket(UdpPeer& peer, const uint8_t* packet, size_t size) {
    uint8_t datagram[kMaxDatagramBytes];
    const size_t whole = SealInto(peer, packet, size, datagram);
    return whole > 0 && SendDatagram(peer.address, peer.port, datagram, whole);
}

size_t UdpTransport::SealInto(UdpPeer& peer, const uint8_t* packet, size_t size, uint8_t* datagram) {
    const size_t whole = BeginSeal(peer, packet, size, datagram);
    if (whole > 0) {
        NetProfileScope seal(NetProfileZone::Seal);
        crypto::SealBegunBody(peer.session.cipher, peer.session.transmitKey.data(), DataHeader(peer.session.cipher),
                              datagram + kHeaderBytes, size);
    }
    return whole;
}

size_t UdpTransport::BeginSeal(UdpPeer& peer, const uint8_t* packet, size_t size, uint8_t* datagram) {
    NetProfileScope zone(NetProfileZone::SendData);
    NetProfiler::AddBytes(NetProfileZone::SendData, size);
    if (size == 0 || !peer.session.established) return 0;
    // Only a session this machine agreed to can be under AES-256-GCM; never seal otherwise.
    if (peer.session.cipher == SessionCipher::Aes256Gcm && !crypto::AesGcmAvailable()) return 0;
    const size_t whole = kHeaderBytes + kSealOverhead + size;
    if (whole > kMaxDatagramBytes) {
        LogNetwork.Error("Refusing to send a {}-byte datagram (max {})", whole, kMaxDatagramBytes);
        return 0;
    }
    std::memcpy(datagram, DataHeader(peer.session.cipher), kHeaderBytes);
    if (datagram + kHeaderBytes + crypto::kPlainOffset != packet) {
        std::memcpy(datagram + kHeaderBytes + crypto::kPlainOffset, packet, size);
    }
    // Sequences and nonces are taken here, on the calling thread, in sending order. Every
    // sealed datagram, a resend too, takes the next sequence of the session: under AES-256-GCM
    // the sequence is the nonce, and a session's keys are never used by another session.
    crypto::BeginBody(peer.session.cipher, peer.session.nextSendSequence++, datagram + kHeaderBytes);
    return whole;
}

void UdpTransport::SealBatch(const UdpPeer& peer, size_t first, size_t count) {
    NetProfileScope zone(NetProfileZone::Seal);
    const uint8_t* key = peer.session.transmitKey.data();
    const SessionCipher cipher = peer.session.cipher;
    const uint8_t* header = DataHeader(cipher);
    const std::function<void(size_t, size_t)> seal = [&](size_t begin, size_t end) {
        for (size_t i = first + begin; i < first + end; ++i) {
            crypto::SealBegunBody(cipher, key, header, m_SendBatch + i * kMaxDatagramBytes + kHeaderBytes,
                                  m_SendBatchSizes[i] - kHeaderBytes - kSealOverhead);
        }
    };
    size_t bytes = 0;
    for (size_t i = first; i < first + count; ++i) bytes += m_SendBatchSizes[i];
    if (WorthThePool(count, bytes)) {
        m_Jobs->ParallelFor(count, seal, kCryptoGrain);
        m_SealedOnPool += count;
    } else {
        seal(0, count);
    }
}

bool UdpTransport::OpenPacket(SecureSession& session, const uint8_t* payload, size_t size,
                              std::vector<uint8_t>& plain) {
    return OpenChecked(session, payload, size, plain) == OpenResult::Opened;
}

UdpTransport::OpenResult UdpTransport::OpenChecked(SecureSession& session, const uint8_t* payload, size_t size,
                                                   std::vector<uint8_t>& plain) {
    NetProfileScope zone(NetProfileZone::Open);
    plain.clear();
    if (!session.established || size < kSealOverhead) {
        session.rejectedPackets += 1;
        return OpenResult::Malformed;
    }
    const uint64_t sequence = crypto::ReadSequence(payload);
    if (IsReplayed(session, sequence)) {
        session.rejectedPackets += 1;
        return OpenResult::Replayed;
    }
    plain.resize(size - kSealOverhead);
    if (!crypto::OpenBody(session.cipher, session.receiveKey.data(), DataHeader(session.cipher), payload, size,
                          plain.data())) {
        plain.clear();
        session.rejectedPackets += 1;
        return OpenResult::Unauthentic;
    }
    AcceptSequence(session, sequence);
    return OpenResult::Opened;
}

UdpPeer* UdpTransport::OpenableDataPeer(uint32_t address, uint16_t port, const uint8_t* data, size_t size) {
    if (size < kHeaderBytes + kSealOverhead || size > kMaxDatagramBytes ||
        data[5] != static_cast<uint8_t>(UdpPacketType::Data)) {
        return nullptr;
    }
    UdpPeer* peer = FindPeerByAddress(address, port);
    if (peer == nullptr || !peer->session.established) return nullptr;
    return std::memcmp(data, DataHeader(peer->session.cipher), kHeaderBytes) == 0 ? peer : nullptr;
}

void UdpTransport::OpenRunInPlace(size_t begin, size_t end, std::vector<TransportMessage>& out) {
    // A packet the window already refuses is not worth opening; the window is asked again
    // below, since an earlier packet of this run may carry the same sequence.
    for (size_t i = begin; i < end; ++i) {
        Arrival& a = m_Arrivals[i];
        a.result = IsReplayed(a.peer->session, crypto::ReadSequence(a.data + kHeaderBytes)) ? OpenResult::Replayed
                                                                                            : OpenResult::Opened;
    }
    {
        NetProfileScope zone(NetProfileZone::Open);
        // Each run opens its own packets in place and writes only their results; sessions are
        // only read until the loop returns.
        const std::function<void(size_t, size_t)> open = [&](size_t first, size_t last) {
            for (size_t i = begin + first; i < begin + last; ++i) {
                Arrival& a = m_Arrivals[i];
                if (a.result != OpenResult::Opened) continue;
                uint8_t* body = a.data + kHeaderBytes;
                const SessionCipher cipher = a.peer->session.cipher;
                if (!crypto::OpenBody(cipher, a.peer->session.receiveKey.data(), DataHeader(cipher), body,
                                      a.size - kHeaderBytes, body + crypto::kPlainOffset)) {
                    a.result = OpenResult::Unauthentic;
                }
            }
        };
        m_Jobs->ParallelFor(end - begin, open, kCryptoGrain);
        m_OpenedOnPool += end - begin;
    }
    // In arrival order, as OpenChecked and HandleData would have taken them one by one.
    for (size_t i = begin; i < end; ++i) {
        const Arrival& a = m_Arrivals[i];
        SecureSession& session = a.peer->session;
        const uint64_t sequence = crypto::ReadSequence(a.data + kHeaderBytes);
        if (IsReplayed(session, sequence)) {
            session.rejectedPackets += 1;
            RejectAndReport(Drop::Replayed, a.peer->address, a.peer->port);
            continue;
        }
        if (a.result != OpenResult::Opened) {
            session.rejectedPackets += 1;
            RejectAndReport(Drop::Unauthentic, a.peer->address, a.peer->port);
            continue;
        }
        AcceptSequence(session, sequence);
        DeliverData(*a.peer, a.data + kHeaderBytes + crypto::kPlainOffset, a.size - kHeaderBytes - kSealOverhead, out);
    }
}

} // namespace nyra::net
