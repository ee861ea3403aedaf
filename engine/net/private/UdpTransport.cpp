// Lifecycle, sending, the clock and the receive loop of the UDP transport. The handshake and
// the sealing of Data packets are in UdpTransportHandshake.cpp.
#include "net/UdpTransport.h"

#include <algorithm>
#include <cstring>

#include "core/JobSystem.h"
#include "core/Log.h"
#include "net/NetProfiler.h"
#include "net/private/Crypto.h"
#include "net/private/UdpSocket.h"

namespace nyra::net {

namespace {

// A channel packet is built straight into its datagram's slot, where the seal leaves room.
static_assert(UdpTransport::kHeaderBytes + UdpTransport::kSealOverhead + UdpTransport::kChannelBudget <=
              UdpTransport::kMaxDatagramBytes);

// Packs an endpoint into one map key: the 32 address bits sit above the 16 port bits, so two
// endpoints cannot share a key. Address 0x0100007F with port 7777 (0x1E61) gives 0x0100007F1E61.
uint64_t AddressKey(uint32_t address, uint16_t port) { return (static_cast<uint64_t>(address) << 16) | port; }

// Writes six bytes without a size check, so the buffer must have room for them.
void WriteHeader(uint8_t* datagram, UdpPacketType type, uint8_t version) {
    datagram[0] = 'N';
    datagram[1] = 'Y';
    datagram[2] = 'R';
    datagram[3] = 'A';
    datagram[4] = version;
    datagram[5] = static_cast<uint8_t>(type);
}

} // namespace

// A failed crypto start leaves an object that can be used but not opened: Listen and Connect both
// test m_CryptoReady. The cookie key is drawn before any socket exists.
UdpTransport::UdpTransport() {
    m_CryptoReady = EnsureCryptoInit();
    m_AesAvailable = m_CryptoReady && crypto::AesGcmAvailable();
    if (m_CryptoReady) {
        crypto::RandomBytes(m_CookieKey.data(), m_CookieKey.size());
    } else {
        LogNetwork.Error("The crypto library could not be initialised; the UDP transport stays closed");
    }
}

// Disconnect comes first because it may still send delayed datagrams. The sizes given back must
// match those mapped in PollInto and SendBatchReady; an area that was never mapped is nullptr,
// which UnmapBuffer ignores.
UdpTransport::~UdpTransport() {
    Disconnect();
    socket::UnmapBuffer(m_ReceiveBatch, kReceiveBatch * socket::kReceiveSlotBytes);
    socket::UnmapBuffer(m_SendBatch, kSendBatch * kMaxDatagramBytes);
    crypto::Wipe(m_CookieKey.data(), m_CookieKey.size());
}

void UdpTransport::CloseSocket() {
    socket::Close(m_Socket);
    m_Socket = socket::kInvalidSocket;
}

// An open transport is refused here, whereas Connect closes it and starts over. m_Active is set
// only after the bind has succeeded, and a failed bind closes the socket, so a later Listen can
// try again.
bool UdpTransport::Listen(uint16_t port) {
    if (m_Socket != socket::kInvalidSocket) {
        LogNetwork.Error("UDP transport is already open; Listen on port {} refused", port);
        return false;
    }
    if (!m_CryptoReady) {
        LogNetwork.Error("Cannot listen on port {}: the crypto library is not available", port);
        return false;
    }
    m_Socket = socket::OpenUdp();
    if (m_Socket == socket::kInvalidSocket) {
        LogNetwork.Error("Failed to create UDP socket");
        return false;
    }
    if (!socket::Bind(m_Socket, port)) {
        LogNetwork.Error("Failed to bind UDP socket on port {}", port);
        CloseSocket();
        return false;
    }
    // An identity set beforehand is kept. A generated one stays in m_Identity, so a second Listen
    // on the same object uses the same key.
    if (!m_Identity.valid) {
        m_Identity = ServerIdentity::Generate();
        LogNetwork.Warn("No server identity set - using an ephemeral key (clients cannot pin it): {}",
                        BytesToHex(m_Identity.publicKey.data(), m_Identity.publicKey.size()));
    }
    // Port 0 asks the system for a free port; the one it gave is the one to report.
    m_LocalPort = port;
    uint16_t bound = 0;
    if (socket::LocalPort(m_Socket, bound)) m_LocalPort = bound;
    m_Active = true;
    m_Server = true;
    LogNetwork.Info("UDP transport listening on port {} (encrypted; server key {})", m_LocalPort,
                    BytesToHex(m_Identity.publicKey.data(), m_Identity.publicKey.size()));
    return true;
}

// True means that the first Hello was attempted, not that a session stands: Update repeats the
// Hello until the session is established or refused. A host name can make this call wait for a
// name lookup.
bool UdpTransport::Connect(const std::string& host, uint16_t port) {
    if (m_Socket != socket::kInvalidSocket) Disconnect();
    if (!m_CryptoReady) return false;
    m_Socket = socket::OpenUdp();
    if (m_Socket == socket::kInvalidSocket) return false;
    // Port 0 lets the system choose the local port, which is then read back.
    socket::Bind(m_Socket, 0);
    uint16_t bound = 0;
    if (socket::LocalPort(m_Socket, bound)) m_LocalPort = bound;

    uint32_t address = 0;
    if (!socket::ResolveIPv4(host, address)) {
        LogNetwork.Error("UDP transport: cannot resolve '{}' to an IPv4 address", host);
        CloseSocket();
        return false;
    }
    // The server becomes a peer before it has answered, because the handshake senders take its
    // address from m_Peers. Until session.established is set, FlushChannel sends nothing to it.
    UdpPeer peer;
    peer.address = address;
    peer.port = port;
    peer.id = m_NextConnectionId++;
    m_PeerByAddress[AddressKey(address, port)] = peer.id;
    m_Peers.emplace(peer.id, peer);

    m_Active = true;
    m_Server = false;
    // State learned from an earlier server must not leak into this handshake. The pinned key is
    // left alone, so a pin set before Connect holds.
    m_LearnedKeyValid = false;
    m_CookieValid = false;
    m_HellosSent = 0;
    m_Refused = false;
    m_AwaitingServerData = false;
    LogNetwork.Info("UDP transport connecting to {}:{}{}", host, port, m_PinnedKeyValid ? " (server key pinned)" : "");
    SendHello();
    return true;
}

void UdpTransport::Disconnect() {
    if (m_Socket != socket::kInvalidSocket) {
        // Datagrams held back by simulated latency leave now, whatever their due time, because the
        // socket closes right after.
        for (const DelayedDatagram& delayed : m_Delayed) {
            SendNow(delayed.address, delayed.port, delayed.bytes.data(), delayed.bytes.size());
        }
    }
    m_Delayed.clear();
    CloseSocket();
    m_Active = false;
    m_Peers.clear();
    m_PeerByAddress.clear();
    m_Channels.clear();
    m_QueueFullReported.clear();
    m_NewConnections.clear();
    m_LostConnections.clear();
    // Ids start over at 1, so an id kept from before the disconnect may later name another peer.
    // Connection events not yet popped were dropped above and are not reported.
    m_NextConnectionId = 1;
    m_AwaitingServerData = false;
    LogNetwork.Info("UDP transport disconnected");
}

// Logs the channel's figures before erasing it, as they go with it. The id is queued for
// PopDisconnection whether or not a peer or channel was found.
void UdpTransport::CloseConnection(ConnectionId id) {
    if (const auto channel = m_Channels.find(id); channel != m_Channels.end()) {
        const ReliableChannel& c = channel->second;
        LogNetwork.Info(
            "Peer {} channel closing: rtt {:.1f} ms, resend after {:.0f} ms, {} resends, {} unacked, {} duplicates "
            "received",
            id, c.GetRoundTripTime() * 1000.0f, c.GetResendInterval() * 1000.0, c.GetResends(), c.GetUnackedCount(),
            c.GetDuplicatesReceived());
        m_Channels.erase(channel);
    }
    if (const auto peer = m_Peers.find(id); peer != m_Peers.end()) {
        // The address key is built from the peer's own fields, so it has to go before the peer
        // does. A key left behind would point at an id that no longer exists.
        m_PeerByAddress.erase(AddressKey(peer->second.address, peer->second.port));
        m_Peers.erase(peer);
    }
    m_QueueFullReported.erase(id);
    m_LostConnections.push_back(id);
}

// Takes the newest first: ids added as 1, 2, 3 come out as 3, 2, 1. Call it until it returns
// kInvalidConnection.
ConnectionId UdpTransport::PopNewConnection() {
    if (m_NewConnections.empty()) return kInvalidConnection;
    const ConnectionId id = m_NewConnections.back();
    m_NewConnections.pop_back();
    return id;
}

ConnectionId UdpTransport::PopDisconnection() {
    if (m_LostConnections.empty()) return kInvalidConnection;
    const ConnectionId id = m_LostConnections.back();
    m_LostConnections.pop_back();
    return id;
}

void UdpTransport::SetServerIdentity(const ServerIdentity& identity) { m_Identity = identity; }

void UdpTransport::PinServerKey(const std::array<uint8_t, 32>& key) {
    m_PinnedKey = key;
    m_PinnedKeyValid = true;
}

// Takes loss as a fraction and times in milliseconds, kept as seconds: a latency of 50 becomes
// 0.05. Out-of-range values are clamped, and turning the conditions on also turns batched sending
// off in SendBatchReady.
void UdpTransport::SetSimulatedConditions(float loss, float latencyMs, float jitterMs) {
    m_SimLoss = std::clamp(loss, 0.0f, 1.0f);
    // clamp hands a NaN through, since every comparison with it is false. Only a NaN differs from
    // itself.
    if (!(m_SimLoss == m_SimLoss)) m_SimLoss = 0.0f; // NaN
    // max returns its first argument when the comparison is false, so a NaN survives here too and
    // is caught by the tests below.
    m_SimLatency = std::max(static_cast<double>(latencyMs) / 1000.0, 0.0);
    m_SimJitter = std::max(static_cast<double>(jitterMs) / 1000.0, 0.0);
    if (!(m_SimLatency == m_SimLatency)) m_SimLatency = 0.0;
    if (!(m_SimJitter == m_SimJitter)) m_SimJitter = 0.0;
    if (HasSimulatedConditions()) {
        LogNetwork.Warn(
            "SIMULATED network conditions on this transport's outbound datagrams: loss {:.1f}%, latency {:.0f} ms +/- "
            "{:.0f} ms",
            m_SimLoss * 100.0f, m_SimLatency * 1000.0, m_SimJitter * 1000.0);
    }
}

UdpPeer* UdpTransport::FindPeer(ConnectionId id) {
    const auto it = m_Peers.find(id);
    return it == m_Peers.end() ? nullptr : &it->second;
}

const UdpPeer* UdpTransport::GetPeer(ConnectionId id) const {
    const auto it = m_Peers.find(id);
    return it == m_Peers.end() ? nullptr : &it->second;
}

// Two steps: the endpoint gives an id, the id gives the peer. Both maps must be changed together,
// as Connect and CloseConnection do.
UdpPeer* UdpTransport::FindPeerByAddress(uint32_t address, uint16_t port) {
    const auto it = m_PeerByAddress.find(AddressKey(address, port));
    return it == m_PeerByAddress.end() ? nullptr : FindPeer(it->second);
}

const ReliableChannel* UdpTransport::GetChannel(ConnectionId id) const {
    const auto it = m_Channels.find(id);
    return it == m_Channels.end() ? nullptr : &it->second;
}

// The channel is made on first use with kChannelBudget as its packet budget, which the
// static_assert at the top keeps within one datagram slot.
ReliableChannel& UdpTransport::GetOrCreateChannel(ConnectionId id) {
    auto it = m_Channels.find(id);
    if (it == m_Channels.end()) it = m_Channels.emplace(id, ReliableChannel(kChannelBudget, m_MaxMessageSize)).first;
    return it->second;
}

// Zero stands for an unknown id. The address is in network byte order.
uint32_t UdpTransport::GetPeerAddress(ConnectionId id) const {
    const UdpPeer* peer = GetPeer(id);
    return peer ? peer->address : 0;
}

// Sums the live channels only, so the total falls when a connection closes and takes its count
// along.
uint64_t UdpTransport::GetResendCount() const {
    uint64_t total = 0;
    for (const auto& [id, channel] : m_Channels) total += channel.GetResends();
    return total;
}

uint64_t UdpTransport::GetFragmentGroupsDropped() const {
    uint64_t total = 0;
    for (const auto& [id, channel] : m_Channels) total += channel.GetFragmentGroupsDropped();
    return total;
}

std::vector<ChannelStats> UdpTransport::GetChannelStats() const {
    std::vector<ChannelStats> stats;
    stats.reserve(m_Channels.size());
    for (const auto& [id, channel] : m_Channels) {
        ChannelStats entry;
        entry.connection = id;
        // The channel reports seconds: 0.045 becomes 45 ms.
        entry.roundTripMs = channel.GetRoundTripTime() * 1000.0f;
        entry.resendIntervalMs = static_cast<float>(channel.GetResendInterval() * 1000.0);
        entry.resends = channel.GetResends();
        entry.unacknowledged = channel.GetUnackedCount();
        entry.duplicatesReceived = channel.GetDuplicatesReceived();
        stats.push_back(entry);
    }
    // Sorted by id, so the result does not depend on the order of the channel map.
    std::sort(stats.begin(), stats.end(),
              [](const ChannelStats& a, const ChannelStats& b) { return a.connection < b.connection; });
    return stats;
}

// False does not always mean that the message was refused: it may be queued behind a full window
// or wait for the session, and a later flush then sends it. Use Queue to learn only whether it was
// accepted.
bool UdpTransport::Send(ConnectionId id, const uint8_t* data, size_t size, bool reliable) {
    ReliableChannel* channel = Enqueue(id, data, size, reliable);
    if (channel == nullptr) return false;
    // Behind a full window nothing is due: a packet without messages would only take a slot
    // of the sent ring from a packet still in flight, whose acknowledgement would then be lost.
    if (!channel->HasDue(m_Clock) && !channel->IsAckOwed()) return false;
    return FlushChannel(id, *channel);
}

bool UdpTransport::Queue(ConnectionId id, const uint8_t* data, size_t size, bool reliable) {
    return Enqueue(id, data, size, reliable) != nullptr;
}

void UdpTransport::Flush() {
    if (!m_Active || m_Socket == socket::kInvalidSocket) return;
    FlushDueChannels();
}

// Runs over m_Channels while sending, so nothing called from FlushChannel may add or erase a
// channel. A channel with neither due messages nor an owed acknowledgement costs no packet.
void UdpTransport::FlushDueChannels() {
    for (auto& [id, channel] : m_Channels) {
        if ((channel.HasDue(m_Clock) || channel.IsAckOwed()) && FindPeer(id) != nullptr) FlushChannel(id, channel);
    }
}

// Takes a message whole or not at all: size, fragmenting and queue room are checked before the
// first piece is queued. Returns the channel so that Send can flush it without a second lookup, or
// nullptr when refused.
ReliableChannel* UdpTransport::Enqueue(ConnectionId id, const uint8_t* data, size_t size, bool reliable) {
    if (!m_Active || m_Socket == socket::kInvalidSocket || FindPeer(id) == nullptr) return nullptr;
    if (size > m_MaxMessageSize) {
        LogNetwork.Error("Refusing to send a {}-byte message to connection {} (max {})", size, id, m_MaxMessageSize);
        return nullptr;
    }
    ReliableChannel& channel = GetOrCreateChannel(id);
    NetProfileScope zone(NetProfileZone::ChannelSend);
    NetProfiler::AddBytes(NetProfileZone::ChannelSend, size);
    bool fragments = false;
    // An empty message is passed on with a null pointer, so the caller's pointer does not matter
    // for size 0. No pieces back means that the channel refused it.
    std::vector<MessagePiece> pieces = channel.Fragment(size == 0 ? nullptr : data, size, fragments);
    if (pieces.empty()) {
        LogNetwork.Error("Refusing to send a {}-byte message to connection {} (max {})", size, id, m_MaxMessageSize);
        return nullptr;
    }
    size_t bytes = 0;
    for (const auto& piece : pieces) bytes += piece.size();
    // A peer that acknowledges nothing must not make the queue grow without bound.
    if (!channel.CanQueue(pieces.size(), bytes)) {
        // One warning per stretch of refusals: the flag is set with the first and erased by the
        // next message that is accepted.
        bool& reported = m_QueueFullReported[id];
        if (!reported) {
            LogNetwork.Warn(
                "Connection {} has {} bytes queued that its peer has not taken; refusing a {}-byte message "
                "(limit {})",
                id, channel.GetQueuedBytes(), size, channel.GetQueueByteLimit());
            reported = true;
        }
        return nullptr;
    }
    if (!m_QueueFullReported.empty()) m_QueueFullReported.erase(id);
    for (auto& piece : pieces) {
        if (reliable) {
            channel.QueueReliable(std::move(piece), fragments);
        } else {
            channel.QueueUnreliable(std::move(piece), fragments);
        }
    }
    return &channel;
}

bool UdpTransport::SendBatchReady() {
    // Simulated conditions decide each datagram's way (dropped, delayed or sent). Otherwise the
    // sealed datagrams leave in batches, one system call each: a large message's fragments
    // would cost a call apiece.
    // The batch area is mapped apart from the heap, as the receive area is, and taken up page by
    // page; without it datagrams leave one by one.
    if (HasSimulatedConditions()) return false;
    if (m_SendBatch == nullptr) {
        m_SendBatch = socket::MapBuffer(kSendBatch * kMaxDatagramBytes);
        // One length per datagram slot, so slot i of the batch area and entry i here describe the
        // same datagram. After a refused mapping the next call tries again.
        m_SendBatchSizes.resize(kSendBatch);
    }
    return m_SendBatch != nullptr;
}

// Builds, seals and sends packets until nothing is due, a step fails or kMaxPacketsPerFlush is
// reached. The result is that of the last step, so true does not count packets or confirm
// delivery.
bool UdpTransport::FlushChannel(ConnectionId id, ReliableChannel& channel) {
    // Held packets took their sequences first, and the batch area is needed.
    SendHeldAcks();
    NetProfileScope zone(NetProfileZone::Flush);
    UdpPeer* peer = FindPeer(id);
    // Before the session stands nothing can be sealed: building a packet then would count
    // resends of messages that never left.
    if (peer == nullptr || !peer->session.established) return false;
    const bool batched = SendBatchReady();
    // A flush that will seal on the pool wakes it first: the workers then get up while the
    // packets are built.
    if (batched && m_Jobs != nullptr) {
        // Unsent bytes divided by the packet budget estimate how many packets will be sealed; the
        // estimate only decides whether to wake the workers.
        const size_t unsent = channel.GetSendableUnsentBytes();
        if (WorthThePool(unsent / channel.GetPacketBudget(), unsent)) {
            m_Jobs->ExpectLoop(m_Jobs->GetWorkerCount());
            m_PoolWokenAhead += 1;
        }
    }
    bool sent = false;
    size_t built = 0;
    size_t pending = 0;
    // The body runs once before HasDue is asked, because a channel that only owes an
    // acknowledgement has no message due and still needs its packet.
    do {
        if (batched) {
            // Built where it is sealed: no packet of its own, no copy.
            uint8_t* datagram = m_SendBatch + pending * kMaxDatagramBytes;
            uint8_t* plain = datagram + kHeaderBytes + crypto::kPlainOffset;
            size_t size = 0;
            {
                NetProfileScope build(NetProfileZone::BuildPacket);
                // No length is passed: the channel's budget is what keeps the packet inside its
                // slot.
                size = channel.BuildPacketInto(m_Clock, plain);
            }
            // BeginSeal gives the datagram's whole length, or 0 when it refuses. A refusal adds no
            // slot and ends the loop, while the packets already pending still leave below.
            const size_t whole = BeginSeal(*peer, plain, size, datagram);
            sent = whole > 0;
            if (sent) m_SendBatchSizes[pending++] = whole;
            // A full area is sealed and sent at once and then reused from slot 0. sent now holds
            // the result of the batch, so a failed send ends the flush.
            if (pending == kSendBatch) {
                SealBatch(*peer, 0, pending);
                sent = SendBatchNow(*peer, 0, pending);
                pending = 0;
            }
        } else {
            std::vector<uint8_t> packet;
            {
                NetProfileScope build(NetProfileZone::BuildPacket);
                packet = channel.BuildPacket(m_Clock);
            }
            sent = SealPacket(*peer, packet.data(), packet.size());
        }
        ++built;
    } while (sent && built < kMaxPacketsPerFlush && channel.HasDue(m_Clock));
    if (pending > 0) {
        SealBatch(*peer, 0, pending);
        // The send stands before sent in the expression: the other way round, a refused last
        // packet would keep the earlier ones from leaving.
        sent = SendBatchNow(*peer, 0, pending) && sent;
    }
    return sent;
}

// Builds a packet into the batch area and leaves it there, so that several can share one send in
// SendHeldAcks. False means that nothing was built and the caller has to send another way; true is
// returned even when the packet was refused.
bool UdpTransport::HoldAck(UdpPeer& peer, ReliableChannel& channel) {
    if (!peer.session.established || !SendBatchReady()) return false;
    // The number of held entries is also the next free slot, so a full area must be emptied before
    // the slot address is worked out.
    if (m_HeldAcks.size() == kSendBatch) SendHeldAcks();
    uint8_t* datagram = m_SendBatch + m_HeldAcks.size() * kMaxDatagramBytes;
    uint8_t* plain = datagram + kHeaderBytes + crypto::kPlainOffset;
    size_t size = 0;
    {
        NetProfileScope build(NetProfileZone::BuildPacket);
        size = channel.BuildPacketInto(m_Clock, plain);
    }
    // A packet BeginSeal refuses is lost as FlushChannel would lose it.
    const size_t whole = BeginSeal(peer, plain, size, datagram);
    if (whole > 0) {
        // The length and the peer id go in at the same index, which SendHeldAcks relies on to
        // match slots with peers.
        m_SendBatchSizes[m_HeldAcks.size()] = whole;
        m_HeldAcks.push_back(peer.id);
    }
    return true;
}

// Must run before anything else writes to m_SendBatch, since the held packets lie in its first
// slots.
void UdpTransport::SendHeldAcks() {
    if (m_HeldAcks.empty()) return;
    NetProfileScope zone(NetProfileZone::Flush);
    // Equal-sized datagrams to one peer: one segmented send takes the run. A server's batch
    // interleaves peers; each peer's packets keep their order.
    const size_t held = m_HeldAcks.size();
    // Each pass takes neighbouring slots of one peer: held ids 3, 3, 5, 3 make the runs 0 to 1, 2,
    // and 3. The two runs for peer 3 stay apart, which keeps slots in place and its packets in
    // order.
    for (size_t first = 0; first < held;) {
        size_t end = first + 1;
        while (end < held && m_HeldAcks[end] == m_HeldAcks[first]) ++end;
        // A peer may have been closed since its packet was held; its run is then skipped and
        // dropped by the clear below.
        if (const UdpPeer* peer = FindPeer(m_HeldAcks[first]); peer != nullptr && m_Socket != socket::kInvalidSocket) {
            SealBatch(*peer, first, end - first);
            SendBatchNow(*peer, first, end - first);
        }
        first = end;
    }
    m_HeldAcks.clear();
}

// Call it once per frame with the elapsed seconds. The clock moves even while the transport is
// closed, and it is the time that delayed datagrams, handshake repeats and channel resends are
// measured against.
void UdpTransport::Update(double dt) {
    m_Clock += dt;
    if (!m_Active || m_Socket == socket::kInvalidSocket) return;

    for (size_t i = 0; i < m_Delayed.size();) {
        if (m_Clock >= m_Delayed[i].due) {
            SendNow(m_Delayed[i].address, m_Delayed[i].port, m_Delayed[i].bytes.data(), m_Delayed[i].bytes.size());
            // The last entry fills the gap and i stays, so the moved entry is tested next: with A,
            // B, C held and A due, the list becomes C, B and C is looked at. The order of the list
            // therefore means nothing.
            m_Delayed[i] = std::move(m_Delayed.back());
            m_Delayed.pop_back();
        } else {
            ++i;
        }
    }

    // A refusal stops the Hellos; a KeyExchange already under way (its Challenge carried the
    // pinned key) goes on being repeated.
    if (!m_Server && !m_Peers.empty() && m_Clock - m_LastHelloTime >= kHelloInterval) {
        // A client has the server as its one peer, entered by Connect.
        const SecureSession& session = m_Peers.begin()->second.session;
        if (!session.established && !m_Refused) {
            SendHello();
        } else if (session.established && m_AwaitingServerData) {
            // The client's side may stand while the server still lacks the KeyExchange, for
            // instance when that datagram was lost. It is repeated until m_AwaitingServerData is
            // cleared.
            SendKeyExchange();
        }
    }

    FlushDueChannels();
}

std::vector<TransportMessage> UdpTransport::Poll() {
    std::vector<TransportMessage> messages;
    PollInto(messages);
    return messages;
}

// Pass the same vector each time: the buffers of the previous messages go back to their channels
// before it is cleared. Messages of a connection that has closed meanwhile are simply freed.
void UdpTransport::PollInto(std::vector<TransportMessage>& messages) {
    NetProfileScope zone(NetProfileZone::Poll);
    for (TransportMessage& message : messages) {
        if (const auto channel = m_Channels.find(message.connection); channel != m_Channels.end()) {
            channel->second.ReuseBuffer(std::move(message.data));
        }
    }
    messages.clear();
    if (!m_Active || m_Socket == socket::kInvalidSocket) return;
    // 4 MiB of address space, of which only the pages datagrams land in are ever taken: mapped
    // apart from the heap, whose trimming it would otherwise change for the whole process.
    if (m_ReceiveBatch == nullptr) {
        m_ReceiveBatch = socket::MapBuffer(kReceiveBatch * socket::kReceiveSlotBytes);
        if (m_ReceiveBatch == nullptr) {
            if (!m_ReceiveBatchRefused) {
                LogNetwork.Error("UDP transport: no memory for the receive buffers; nothing is received");
            }
            m_ReceiveBatchRefused = true;
            return;
        }
    }

    // Bounded, so a flood cannot hold the frame; what is left waits for the next frame. A run
    // taken as one entry is finished, so a poll may pass the bound by one call's runs.
    socket::ReceivedDatagram taken[kReceiveBatch];
    // n counts datagrams, not entries, and the loop test keeps the subtraction below from
    // wrapping. The socket is tested again on each round because handling a datagram may close it.
    for (size_t n = 0; n < kMaxDatagramsPerPoll && m_Socket != socket::kInvalidSocket;) {
        size_t count = 0;
        {
            NetProfileScope receive(NetProfileZone::RecvFrom);
            count = socket::ReceiveBatch(m_Socket, m_ReceiveBatch, socket::kReceiveSlotBytes,
                                         std::min(kReceiveBatch, kMaxDatagramsPerPoll - n), taken);
        }
        if (count == 0) break;
        // An entry of several datagrams (receive offload) is taken apart as the system would
        // have delivered it; each datagram is checked on its own.
        m_Arrivals.clear();
        for (size_t i = 0; i < count; ++i) {
            const socket::ReceivedDatagram& d = taken[i];
            NetProfiler::AddBytes(NetProfileZone::RecvFrom, d.size);
            m_BytesReceived.fetch_add(d.size, std::memory_order_relaxed);
            if (d.truncated) {
                // The data pointer is null, so the rejected flag must be tested before the bytes
                // are read, as HandleArrivals does. The real length was still counted as received.
                m_Arrivals.push_back(Arrival{nullptr, d.size, d.address, d.port, true});
                continue;
            }
            uint8_t* entry = m_ReceiveBatch + i * socket::kReceiveSlotBytes;
            // An entry of 3000 bytes with segment 1200 gives datagrams of 1200, 1200 and 600
            // bytes. With segment 0 the step is the whole entry, hence one datagram.
            const size_t step = d.segment > 0 ? d.segment : d.size;
            size_t at = 0;
            // The test comes last so that an empty datagram still yields one arrival and is
            // counted.
            do {
                const size_t size = std::min(step, d.size - at);
                m_Arrivals.push_back(Arrival{entry + at, size, d.address, d.port, size > kMaxDatagramBytes});
                at += size;
            } while (at < d.size);
        }
        m_DatagramsReceived += m_Arrivals.size();
        n += m_Arrivals.size();
        // The arrivals point into m_ReceiveBatch, so they must be handled before the next
        // ReceiveBatch overwrites the slots.
        HandleArrivals(messages);
    }
}

// Keeps arrival order while opening runs of Data packets together. With three openable packets
// followed by a Hello, the first pass covers 0 to 2, through the pool or one by one, and the next
// handles the Hello alone.
void UdpTransport::HandleArrivals(std::vector<TransportMessage>& out) {
    for (size_t i = 0; i < m_Arrivals.size();) {
        // No Data packet changes a peer or a key, so a run of them can open apart from its
        // handling; anything else is handled on its own, in its place.
        size_t end = i;
        size_t bytes = 0;
        if (m_Jobs != nullptr) {
            while (end < m_Arrivals.size() && !m_Arrivals[end].rejected) {
                Arrival& a = m_Arrivals[end];
                // A null peer ends the run: what follows may change peers or keys, so nothing
                // behind it may be looked up yet.
                a.peer = OpenableDataPeer(a.address, a.port, a.data, a.size);
                if (a.peer == nullptr) break;
                bytes += a.size;
                ++end;
            }
        }
        if (WorthThePool(end - i, bytes)) {
            OpenRunInPlace(i, end, out);
            i = end;
            continue;
        }
        // At least one arrival is taken, so the outer loop moves on even when the run is empty.
        for (const size_t stop = std::max(end, i + 1); i < stop; ++i) {
            const Arrival& a = m_Arrivals[i];
            if (a.rejected) {
                Reject();
            } else {
                HandleDatagram(a.address, a.port, a.data, a.size, out);
            }
        }
    }
    // The packets held during this round leave together here, before the next receive.
    SendHeldAcks();
}

void UdpTransport::SendHello() {
    if (m_Peers.empty()) return;
    const UdpPeer& server = m_Peers.begin()->second;
    // A server that knows no offer reads only the padding's size.
    uint8_t padding[kHelloPayloadBytes] = {};
    if (m_AesAvailable) std::memcpy(padding, kAesOffer.data(), kAesOffer.size());
    SendTyped(server.address, server.port, UdpPacketType::Hello, padding, sizeof(padding));
    m_HellosSent += 1;
    m_LastHelloTime = m_Clock;
}

// Sends the stored packet again unchanged, so a repeat carries the same key exchange as the first.
// Nothing is sent before a cookie has been received.
void UdpTransport::SendKeyExchange() {
    if (m_Peers.empty() || !m_CookieValid) return;
    const UdpPeer& server = m_Peers.begin()->second;
    // The cookie and the key exchange packet must together fill this array exactly; it is not
    // zeroed, and all of it is sent.
    uint8_t body[kKeyExchangeBytes - kHeaderBytes];
    std::memcpy(body, m_Cookie.data(), m_Cookie.size());
    std::memcpy(body + m_Cookie.size(), m_KeyExchangePacket.data(), m_KeyExchangePacket.size());
    // The server keeps nothing between Hello and KeyExchange: the version tells it the cipher.
    SendTyped(server.address, server.port, UdpPacketType::KeyExchange, body, sizeof(body),
              VersionOf(server.session.cipher));
    // Shares the Hello's timestamp, so Update spaces both kinds of repeat by kHelloInterval.
    m_LastHelloTime = m_Clock;
}

// The size is checked before the copy because the datagram is put together in a fixed array on the
// stack.
bool UdpTransport::SendTyped(uint32_t address, uint16_t port, UdpPacketType type, const uint8_t* body, size_t size,
                             uint8_t version) {
    if (size > kMaxDatagramBytes - kHeaderBytes) {
        LogNetwork.Error("Refusing to send a {}-byte datagram (max {})", size + kHeaderBytes, kMaxDatagramBytes);
        return false;
    }
    uint8_t datagram[kMaxDatagramBytes];
    WriteHeader(datagram, type, version);
    if (size > 0) std::memcpy(datagram + kHeaderBytes, body, size);
    return SendDatagram(address, port, datagram, kHeaderBytes + size);
}

// A xorshift generator for the simulated conditions only. Its state must not be zero, since zero
// maps to itself and every draw would then be zero.
uint64_t UdpTransport::NextRandom() {
    uint64_t x = m_RandomState;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    m_RandomState = x;
    return x;
}

// The way out for single datagrams, where simulated loss and latency apply. A dropped or delayed
// datagram returns true, so the sender sees what a real network would show it: no error.
bool UdpTransport::SendDatagram(uint32_t address, uint16_t port, const uint8_t* datagram, size_t size) {
    if (m_Socket == socket::kInvalidSocket) return false;
    if (size > kMaxDatagramBytes) {
        LogNetwork.Error("Refusing to send a {}-byte datagram (max {})", size, kMaxDatagramBytes);
        return false;
    }
    if (HasSimulatedConditions()) {
        // The top 53 bits fill a double exactly, giving a value from 0 up to but not including 1.
        // A loss of 0 therefore drops nothing and a loss of 1 drops everything.
        const double u = static_cast<double>(NextRandom() >> 11) * 0x1.0p-53;
        if (static_cast<double>(m_SimLoss) > u) {
            m_SimDrops += 1;
            return true;
        }
        if (m_SimLatency > 0.0) {
            // The same draw scaled to run from -1 up to 1. With 50 ms latency, 20 ms jitter and v
            // at -0.5 the delay is 40 ms; a negative sum is raised to 0. Jitter without latency
            // has no effect.
            const double v = static_cast<double>(NextRandom() >> 11) * 0x1.0p-52 - 1.0;
            const double delay = std::max(m_SimLatency + v * m_SimJitter, 0.0);
            // The bytes are copied, because the caller's buffer is gone or reused by the time
            // Update sends them.
            m_Delayed.push_back(DelayedDatagram{m_Clock + delay, address, port,
                                                std::vector<uint8_t>(datagram, datagram + size)});
            return true;
        }
    }
    return SendNow(address, port, datagram, size);
}

bool UdpTransport::SendNow(uint32_t address, uint16_t port, const uint8_t* datagram, size_t size) {
    NetProfileScope zone(NetProfileZone::SendTo);
    int osError = 0;
    m_SendCalls += 1;
    const long sent = socket::SendTo(m_Socket, address, port, datagram, size, osError);
    if (sent > 0) {
        m_BytesSent.fetch_add(static_cast<uint64_t>(sent), std::memory_order_relaxed);
        m_DatagramsSent += 1;
        NetProfiler::AddBytes(NetProfileZone::SendTo, static_cast<uint64_t>(sent));
        return true;
    }
    CountSendFailures(osError, 1);
    return false;
}

// Sends slots first to first + count - 1, which must already be sealed and belong to this one
// peer. Returns true only when all of them left.
bool UdpTransport::SendBatchNow(const UdpPeer& peer, size_t first, size_t count) {
    NetProfileScope zone(NetProfileZone::SendTo);
    int osError = 0;
    m_SendCalls += 1;
    uint8_t* datagrams = m_SendBatch + first * kMaxDatagramBytes;
    const size_t* sizes = m_SendBatchSizes.data() + first;
    // A lone datagram (every Send of a small message) takes the plain send: the batch call's
    // message headers cost more than it saves for one.
    size_t sent = 0;
    if (count == 1) {
        // The comparison turns the byte count into the number of datagrams sent, 1 or 0.
        sent = socket::SendTo(m_Socket, peer.address, peer.port, datagrams, sizes[0], osError) > 0;
    } else {
        sent = socket::SendBatch(m_Socket, peer.address, peer.port, datagrams, kMaxDatagramBytes, sizes, count,
                                 osError);
    }
    uint64_t bytes = 0;
    // Datagrams leave in order from the first, so the first sent lengths are exactly the bytes
    // that went out.
    for (size_t i = 0; i < sent; ++i) bytes += sizes[i];
    m_BytesSent.fetch_add(bytes, std::memory_order_relaxed);
    m_DatagramsSent += sent;
    NetProfiler::AddBytes(NetProfileZone::SendTo, bytes);
    if (sent == count) return true;
    // Every datagram of the batch that did not leave is dropped, as a failed single send is.
    CountSendFailures(osError, count - sent);
    return false;
}

// The error is stored each time, but only the first failure is logged, so a link that stays down
// does not flood the log. The test has to come before the count is raised.
void UdpTransport::CountSendFailures(int osError, uint64_t failures) {
    m_LastSendError = osError;
    const bool first = m_SendFailures == 0;
    m_SendFailures += failures;
    if (first) {
        LogNetwork.Warn(
            "sendto failed (OS error {}); that datagram is dropped. Further failures are only counted (net.status "
            "sendFailures)",
            osError);
    }
}

} // namespace nyra::net
