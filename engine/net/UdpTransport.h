// The game's transport over IPv4 UDP: one non-blocking socket, a cookie handshake with a
// key exchange against the server's identity, sealed Data packets with a replay window, and
// one reliable channel per peer. It can simulate loss, latency and jitter on what it sends.
// Main thread only (the two byte counters are atomic); polled once per frame. Given a job
// system, it seals and opens large batches of Data packets on its workers; the calling thread
// still waits for them, so the contract stays main thread only.
//
// Datagram: "NYRA", version, packet type, payload; at most 1400 bytes.
//   1 Hello        client -> server  64 bytes of padding (70 in all)
//   2 Challenge    server -> client  server public key (32) | cookie (16) (54 in all)
//   3 KeyExchange  client -> server  cookie (16) | key-exchange packet (48) (70 in all)
//   4 Data         both              sealed channel packet, 44 bytes of overhead (50..1400)
// Version 2 seals Data with XChaCha20-Poly1305. A client that runs AES-256-GCM in hardware
// offers it with a marker at the front of its Hello's padding (zeros otherwise); a server that
// runs it too answers with a version-3 Challenge, and that session's KeyExchange and Data carry
// version 3 and are sealed with AES-256-GCM. Any other answer keeps the session on version 2,
// so peers that know only version 2 never see version 3.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/ReliableChannel.h"
#include "net/ServerIdentity.h"
#include "net/Transport.h"
#include "net/UdpPeer.h"

namespace nyra::core {
class JobSystem;
}

namespace nyra::net {

enum class UdpPacketType : uint8_t { Hello = 1, Challenge = 2, KeyExchange = 3, Data = 4 };

// One channel's figures for logs and status lines.
struct ChannelStats {
    ConnectionId connection = kInvalidConnection;
    float roundTripMs = 0.0f;
    float resendIntervalMs = 0.0f;
    uint64_t resends = 0;
    uint32_t unacknowledged = 0;
    uint64_t duplicatesReceived = 0;
};

// A datagram held back by the simulated latency.
struct DelayedDatagram {
    double due = 0.0; // transport clock, seconds
    uint32_t address = 0;
    uint16_t port = 0;
    std::vector<uint8_t> bytes;
};

class UdpTransport final : public Transport {
public:
    static constexpr size_t kMaxDatagramBytes = 1400;
    static constexpr size_t kHeaderBytes = 6;
    static constexpr uint8_t kProtocolVersion = 2;
    // The version of an AES-256-GCM session's Challenge, KeyExchange and Data.
    static constexpr uint8_t kAesProtocolVersion = 3;
    static constexpr size_t kChannelBudget = 1350;
    static constexpr size_t kSealOverhead = 44;
    static constexpr size_t kHelloPayloadBytes = 64;
    static constexpr size_t kChallengeBytes = 54;
    static constexpr size_t kKeyExchangeBytes = 70;
    static constexpr double kHelloInterval = 0.25;
    // A cookie is bound to the source and to the epoch (transport clock / 30 s); this epoch's
    // and the previous one's are accepted, so a cookie lives 30 to 60 s.
    static constexpr double kCookieEpochSeconds = 30.0;
    static constexpr size_t kMaxPacketsPerFlush = 256;
    static constexpr size_t kMaxDatagramsPerPoll = 1024;
    // Datagrams a flush seals before it sends them (a whole flush: one batch to seal, sent
    // with as few system calls as the system allows), and entries Poll takes with one call.
    static constexpr size_t kSendBatch = kMaxPacketsPerFlush;
    static constexpr size_t kReceiveBatch = 64;
    // Data packets of one flush or one receive call are sealed or opened on the job system's
    // workers when there are at least this many, of this many bytes in all, under either
    // cipher; fewer are not worth waking them for. Workers that keep looking a while after a
    // parallel loop make the wake-up cheap enough for AES-256-GCM's shorter batches too.
    static constexpr size_t kParallelCryptoMin = 16;
    static constexpr size_t kParallelCryptoMinBytes = 16 * 1024;
    // Ephemeral keys accepted within a cookie's life; more are refused until some expire.
    static constexpr size_t kMaxRecordedKeyExchanges = 4096;
    // Dropped forged, replayed and foreign datagrams are logged once per reason per interval.
    static constexpr double kDropLogInterval = 10.0;

    // Draws the cookie key; the crypto library is initialised first.
    UdpTransport();
    // As Disconnect, then releases everything.
    ~UdpTransport() override;
    UdpTransport(const UdpTransport&) = delete;
    UdpTransport& operator=(const UdpTransport&) = delete;

    // Refused (false, one error) while a socket is open. Without a valid identity an
    // ephemeral one is made, with a warning.
    bool Listen(uint16_t port) override;
    bool Connect(const std::string& host, uint16_t port) override;
    void Disconnect() override;
    void CloseConnection(ConnectionId id) override;
    // False with one error line when the message is over the maximum message size, and with
    // one warning (until the queue drains) when the peer's queue is over its byte limit.
    bool Send(ConnectionId id, const uint8_t* data, size_t size, bool reliable) override;
    // As Send, without the flush: up to six 200-byte messages then share one datagram (the
    // channel packs what fits its budget), a sixth of the system calls and seals.
    bool Queue(ConnectionId id, const uint8_t* data, size_t size, bool reliable) override;
    void Flush() override;
    std::vector<TransportMessage> Poll() override;
    // Each buffer goes back to the channel of the peer that sent it (ReliableChannel::ReuseBuffer).
    void PollInto(std::vector<TransportMessage>& messages) override;
    ConnectionId PopNewConnection() override;
    ConnectionId PopDisconnection() override;
    void Update(double dt) override;
    std::string_view GetName() const override { return "udp"; }
    uint32_t GetPeerAddress(ConnectionId id) const override;

    // Copied into the transport; used by Listen.
    void SetServerIdentity(const ServerIdentity& identity);
    // The key the client expects in the server's Challenge.
    void PinServerKey(const std::array<uint8_t, 32>& key);
    void SetMaxPeers(uint32_t maxPeers) { m_MaxPeers = maxPeers; }
    // The pool that seals and opens batches of at least kParallelCryptoMin Data packets and
    // kParallelCryptoMinBytes (nullptr, the default: all on the calling thread, as does a
    // stopped pool). Nonces, sequences, the replay window and delivery stay on the calling
    // thread and in arrival order. The pool must outlive the transport or be unset first.
    void SetJobSystem(core::JobSystem* jobs) { m_Jobs = jobs; }
    // Sessions from one address that have not sent a Data packet yet; a key exchange past
    // this many is refused (one rate-limited line), so one address cannot take the peer slots.
    void SetMaxHalfOpenPerAddress(uint32_t count) { m_MaxHalfOpenPerAddress = count; }
    // The largest message Send takes and a channel reassembles (1 MiB by default); a peer's
    // queue holds at most four times as many bytes. Applies to channels created afterwards.
    void SetMaxMessageSize(size_t bytes) { m_MaxMessageSize = bytes; }
    size_t GetMaxMessageSize() const { return m_MaxMessageSize; }
    // Loss is clamped to [0, 1]; latency and jitter in milliseconds, at least 0.
    void SetSimulatedConditions(float loss, float latencyMs, float jitterMs);
    bool HasSimulatedConditions() const { return m_SimLoss > 0.0f || m_SimLatency > 0.0; }
    size_t DelayedDatagramCount() const { return m_Delayed.size(); }
    float GetSimulatedLoss() const { return m_SimLoss; }
    double GetSimulatedLatency() const { return m_SimLatency; }
    double GetSimulatedJitter() const { return m_SimJitter; }
    uint64_t GetSimulatedDrops() const { return m_SimDrops; }

    uint64_t GetResendCount() const;
    uint64_t GetFragmentGroupsDropped() const;
    // One entry per channel, by ascending connection id.
    std::vector<ChannelStats> GetChannelStats() const;

    // Seals one channel packet into a Data packet to the peer. False (nothing sent) for an
    // empty packet, a session that is not established, or one under AES-256-GCM where the
    // machine does not run it.
    bool SealPacket(UdpPeer& peer, const uint8_t* packet, size_t size);
    // Checks and opens one Data payload (after the 6-byte header) and moves the session's
    // replay window. False for a short, replayed, too old or unauthentic payload.
    bool OpenPacket(SecureSession& session, const uint8_t* payload, size_t size, std::vector<uint8_t>& plain);

    uint16_t GetLocalPort() const { return m_LocalPort; }
    bool IsActive() const { return m_Active; }
    bool IsServer() const { return m_Server; }
    const std::array<uint8_t, 32>& GetPublicKey() const { return m_Identity.publicKey; }
    bool HasServerIdentity() const { return m_Identity.valid; }
    bool HasLearnedServerKey() const { return m_LearnedKeyValid; }
    const std::array<uint8_t, 32>& GetLearnedServerKey() const { return m_LearnedKey; }
    bool IsServerKeyPinned() const { return m_PinnedKeyValid; }
    const std::array<uint8_t, 32>& GetPinnedServerKey() const { return m_PinnedKey; }
    bool IsRefused() const { return m_Refused; }
    uint32_t GetHellosSent() const { return m_HellosSent; }

    uint64_t GetBytesSent() const { return m_BytesSent.load(std::memory_order_relaxed); }
    uint64_t GetBytesReceived() const { return m_BytesReceived.load(std::memory_order_relaxed); }
    uint64_t GetRejectedDatagrams() const { return m_Rejected; }
    uint64_t GetChallengesSent() const { return m_ChallengesSent; }
    uint64_t GetDatagramsSent() const { return m_DatagramsSent; }
    uint64_t GetDatagramsReceived() const { return m_DatagramsReceived; }
    uint64_t GetSendFailures() const { return m_SendFailures; }
    int32_t GetLastSendError() const { return m_LastSendError; }
    double GetClock() const { return m_Clock; }

    size_t GetPeerCount() const { return m_Peers.size(); }
    const UdpPeer* GetPeer(ConnectionId id) const;
    const ReliableChannel* GetChannel(ConnectionId id) const;

private:
    friend struct UdpTransportTestAccess;

    enum class Drop : uint8_t {
        ForeignSender,
        Replayed,
        Unauthentic,
        BadCookie,
        KeyExchangeFailed,
        KeyExchangeReplayed,
        KeyExchangeFlood,
        HalfOpenFlood,
        CipherMismatch,
        CipherNotOffered,
        Count,
    };
    enum class OpenResult : uint8_t { Opened, Malformed, Replayed, Unauthentic };
    struct DropReport {
        double lastLog = -1e18;
        uint64_t suppressed = 0;
    };
    struct RecordedKeyExchange {
        double time = 0.0;
        std::array<uint8_t, 32> ephemeralKey{};
    };
    // The front of an offering Hello's padding; the rest stays zero.
    static constexpr std::array<uint8_t, 8> kAesOffer = {'N', 'Y', 'R', 'A', 'a', 'e', 's', '3'};
    static constexpr uint8_t VersionOf(SessionCipher cipher) {
        return cipher == SessionCipher::Aes256Gcm ? kAesProtocolVersion : kProtocolVersion;
    }

    void CloseSocket();
    ReliableChannel& GetOrCreateChannel(ConnectionId id);
    UdpPeer* FindPeer(ConnectionId id);
    UdpPeer* FindPeerByAddress(uint32_t address, uint16_t port);
    // Fragments and queues one message on the peer's channel; nullptr (with Send's log lines)
    // when refused.
    ReliableChannel* Enqueue(ConnectionId id, const uint8_t* data, size_t size, bool reliable);
    bool FlushChannel(ConnectionId id, ReliableChannel& channel);
    // Maps the send batch area on first use. False (datagrams leave one by one) under simulated
    // conditions or when it cannot be mapped.
    bool SendBatchReady();
    // Builds the packet a full acknowledgement span owes now (its ack bits and sequence are
    // this moment's) and holds it, begun, for SendHeldAcks. False (nothing built) when it must
    // go as FlushChannel sends it.
    bool HoldAck(UdpPeer& peer, ReliableChannel& channel);
    // Seals and sends the held acknowledgement packets in the order they were built, each
    // peer's in one batched send. Held packets never outlive the receive batch that built them:
    // they leave when it ends, before any datagram but Data is handled there (it may send or
    // change a session), and before FlushChannel builds more.
    void SendHeldAcks();
    // Flushes every channel with something due or an acknowledgement owed.
    void FlushDueChannels();
    void SendHello();
    void SendKeyExchange();
    bool SendTyped(uint32_t address, uint16_t port, UdpPacketType type, const uint8_t* body, size_t size,
                   uint8_t version = kProtocolVersion);
    bool SendDatagram(uint32_t address, uint16_t port, const uint8_t* datagram, size_t size);
    bool SendNow(uint32_t address, uint16_t port, const uint8_t* datagram, size_t size);
    // Seals one channel packet into `datagram` (kMaxDatagramBytes); its size, or 0 (nothing
    // sealed) for an empty packet, an oversized one or a session SealPacket refuses.
    size_t SealInto(UdpPeer& peer, const uint8_t* packet, size_t size, uint8_t* datagram);
    // SealInto's first half: header, sequence, nonce and plaintext in `datagram`, to be sealed
    // by SealBatch. Same result and refusals.
    size_t BeginSeal(UdpPeer& peer, const uint8_t* packet, size_t size, uint8_t* datagram);
    // Seals `count` begun datagrams of m_SendBatch from slot `first`, on the workers when there
    // are enough of them.
    void SealBatch(const UdpPeer& peer, size_t first, size_t count);
    bool WorthThePool(size_t packets, size_t bytes) const {
        return m_Jobs != nullptr && packets >= kParallelCryptoMin && bytes >= kParallelCryptoMinBytes;
    }
    // Sends `count` datagrams of m_SendBatch from slot `first` to the peer; false when any failed.
    bool SendBatchNow(const UdpPeer& peer, size_t first, size_t count);
    void CountSendFailures(int osError, uint64_t failures);
    uint64_t NextRandom();

    void HandleDatagram(uint32_t address, uint16_t port, const uint8_t* data, size_t size,
                        std::vector<TransportMessage>& out);
    void HandleServerHello(uint32_t address, uint16_t port, const uint8_t* data, size_t size);
    void HandleServerKeyExchange(uint32_t address, uint16_t port, const uint8_t* data, size_t size);
    void HandleClientChallenge(const uint8_t* data, size_t size);
    void HandleData(UdpPeer& peer, const uint8_t* data, size_t size, std::vector<TransportMessage>& out);
    // What follows a Data packet that opened: the channel takes its plaintext and the messages
    // it completes go to `out`.
    void DeliverData(UdpPeer& peer, const uint8_t* plain, size_t size, std::vector<TransportMessage>& out);
    OpenResult OpenChecked(SecureSession& session, const uint8_t* payload, size_t size, std::vector<uint8_t>& plain);
    // The datagrams one receive call took, in arrival order, each handled as HandleDatagram
    // would; runs of Data packets from established peers are opened in place on the workers.
    void HandleArrivals(std::vector<TransportMessage>& out);
    // The peer a datagram is a Data packet from, when it could open: a well-formed header, an
    // established session, room for the seal. Otherwise nullptr (HandleDatagram judges it).
    UdpPeer* OpenableDataPeer(uint32_t address, uint16_t port, const uint8_t* data, size_t size);
    void OpenRunInPlace(size_t begin, size_t end, std::vector<TransportMessage>& out);
    void MakeCookie(uint32_t address, uint16_t port, uint64_t epoch, uint8_t cookie[16]) const;
    bool CookieValid(uint32_t address, uint16_t port, const uint8_t* cookie) const;
    void Reject();
    void RejectAndReport(Drop reason, uint32_t address, uint16_t port);
    bool KeyExchangeSeen(const uint8_t* ephemeralKey);
    void PruneKeyExchanges();

    int m_Socket = -1;
    uint16_t m_LocalPort = 0;
    bool m_Active = false;
    bool m_Server = false;
    std::unordered_map<ConnectionId, UdpPeer> m_Peers;
    std::unordered_map<uint64_t, ConnectionId> m_PeerByAddress;
    uint32_t m_NextConnectionId = 1;
    std::vector<ConnectionId> m_NewConnections;
    std::vector<ConnectionId> m_LostConnections;
    std::unordered_map<ConnectionId, ReliableChannel> m_Channels;
    double m_Clock = 0.0;
    ServerIdentity m_Identity;
    std::array<uint8_t, 32> m_CookieKey{};
    bool m_CryptoReady = false;
    // This machine runs AES-256-GCM in hardware: the client offers it, the server accepts it.
    // Tests clear it to play a peer without it.
    bool m_AesAvailable = false;

    // Client handshake.
    std::array<uint8_t, 32> m_PinnedKey{};
    bool m_PinnedKeyValid = false;
    std::array<uint8_t, 32> m_LearnedKey{};
    bool m_LearnedKeyValid = false;
    std::array<uint8_t, 16> m_Cookie{};
    bool m_CookieValid = false;
    std::array<uint8_t, 48> m_KeyExchangePacket{};
    // Set from the accepted Challenge until the server's first Data opens: the KeyExchange
    // is resent meanwhile, since a lost one would otherwise cost a time-out.
    bool m_AwaitingServerData = false;
    double m_LastHelloTime = -1.0;
    uint32_t m_HellosSent = 0;
    bool m_Refused = false;

    // Server: ephemeral keys accepted within a cookie's life, oldest first.
    std::deque<RecordedKeyExchange> m_RecordedKeyExchanges;
    std::set<std::array<uint8_t, 32>> m_RecordedKeys;

    uint32_t m_MaxPeers = 64;
    uint32_t m_MaxHalfOpenPerAddress = 4;
    size_t m_MaxMessageSize = ReliableChannel::kDefaultMaxMessageSize;
    std::unordered_map<ConnectionId, bool> m_QueueFullReported;

    std::atomic<uint64_t> m_BytesSent{0};
    std::atomic<uint64_t> m_BytesReceived{0};
    uint64_t m_Rejected = 0;
    uint64_t m_ChallengesSent = 0;
    uint64_t m_DatagramsSent = 0;
    uint64_t m_DatagramsReceived = 0;
    uint64_t m_SendFailures = 0;
    int32_t m_LastSendError = 0;
    DropReport m_DropReports[static_cast<size_t>(Drop::Count)];

    float m_SimLoss = 0.0f;
    double m_SimLatency = 0.0;
    double m_SimJitter = 0.0;
    uint64_t m_SimDrops = 0;
    uint64_t m_RandomState = 0x9e3779b97f4a7c15ull;
    std::vector<DelayedDatagram> m_Delayed;
    // A flush's sealed datagrams (kSendBatch slots of kMaxDatagramBytes) and their sizes; the
    // entries Poll takes (kReceiveBatch slots of 64 KiB, each one datagram or a run of them).
    uint8_t* m_SendBatch = nullptr;
    std::vector<size_t> m_SendBatchSizes;
    // The peers of the held acknowledgement packets, one per slot from m_SendBatch's first.
    std::vector<ConnectionId> m_HeldAcks;
    uint8_t* m_ReceiveBatch = nullptr;
    bool m_ReceiveBatchRefused = false; // the mapping failed (logged once)
    std::vector<uint8_t> m_Plain;  // HandleData's opened payload
    core::JobSystem* m_Jobs = nullptr;
    // Data packets that went through the pool (tests tell the paths apart by them).
    uint64_t m_SealedOnPool = 0;
    uint64_t m_OpenedOnPool = 0;
    // Flushes that woke the pool before building what it would seal.
    uint64_t m_PoolWokenAhead = 0;
    // Sends handed to the system: one per lone datagram, one per batch (tests count them).
    uint64_t m_SendCalls = 0;
    // One receive call's datagrams (into m_ReceiveBatch), kept for their capacity.
    struct Arrival {
        uint8_t* data = nullptr;
        size_t size = 0;
        uint32_t address = 0;
        uint16_t port = 0;
        bool rejected = false; // truncated or over kMaxDatagramBytes
        UdpPeer* peer = nullptr;   // set for a run opened in place
        OpenResult result = OpenResult::Opened;
    };
    std::vector<Arrival> m_Arrivals;
};

} // namespace nyra::net
