/*
 * Runs one network session as server or client over a pluggable transport. Update is the
 * heartbeat: it advances the session clock and the transport, accepts new peers, dispatches
 * received messages, handles drops and timeouts, starts due reconnects and sends pings, in that
 * order. A server peer enters the connection table as Pending and becomes a player when its
 * ConnectRequest is granted; a client holds a single entry for the server. Handlers, events and
 * failed reconnects can end in Shutdown, which clears the table, so the steps of Update check
 * m_Active again before they go on.
 */
#include "net/NetworkManager.h"

#include <algorithm>
#include <bitset>
#include <cstring>

#include "core/EventBus.h"
#include "core/Log.h"
#include "net/NetEvents.h"
#include "net/NetProfiler.h"

namespace nyra::net {
namespace {

// Being constexpr, it lets the enumerators serve as case labels against the raw type byte of a
// message.
constexpr uint8_t TypeOf(NetMessageType type) { return static_cast<uint8_t>(type); }

// At most size - 1 characters of the reason are copied, so a longer text is cut and the last byte
// of the array keeps the value the event was created with.
void PublishDisconnect(uint32_t playerId, const char* reason) {
    NetDisconnectEvent event;
    event.playerId = playerId;
    std::strncpy(event.reason, reason, sizeof(event.reason) - 1);
    core::EventBus::Get().Publish(event);
}

// The two flags tell the stage: both false means an attempt is starting, succeeded means the
// server accepted the client again, and gaveUp means no further attempt follows.
void PublishReconnect(uint32_t attempt, uint32_t maxAttempts, bool succeeded, bool gaveUp) {
    core::EventBus::Get().Publish(NetReconnectEvent{attempt, maxAttempts, succeeded, gaveUp});
}

} // namespace

// Goes through Shutdown and not Stop, so peers get no Disconnect message from a manager that is
// merely destroyed.
NetworkManager::~NetworkManager() {
    if (m_Active) Shutdown();
}

// Takes ownership of the transport. A null one is accepted here and reported later by StartServer
// or Connect, which refuse to run without it.
void NetworkManager::Initialize(const NetworkConfig& config, std::unique_ptr<Transport> transport) {
    m_Config = config;
    m_Transport = std::move(transport);
    LogNetwork.Info("NetworkManager initialized (maxConnections={}, tickRate={})", m_Config.maxConnections,
                    m_Config.tickRate);
}

bool NetworkManager::StartServer(uint16_t port) {
    if (!m_Transport) {
        LogNetwork.Error("Cannot start server: no transport initialized");
        return false;
    }
    if (!m_Transport->Listen(port)) {
        LogNetwork.Error("Failed to start server on port {}", port);
        return false;
    }
    // Role and activity change only after Listen succeeded, so a failed start leaves the manager
    // as it was.
    m_Role = NetRole::Server;
    m_Active = true;
    m_LocalPlayerId = kServerPlayer;
    LogNetwork.Info("Server started on port {}", port);
    return true;
}

bool NetworkManager::Connect(const std::string& host, uint16_t port) {
    if (!m_Transport) {
        LogNetwork.Error("Cannot connect: no transport initialized");
        return false;
    }
    // Host and port are kept because later reconnect attempts reuse them. A failure of this first
    // attempt goes straight back to the caller as false; retries are scheduled only from Update
    // and HandleDisconnect.
    m_Host = host;
    m_Port = port;
    m_Reconnecting = false;
    m_ReconnectAttempts = 0;
    return AttemptConnect();
}

// Shared by the first connect and the retries. True means the request is on its way, not that the
// server agreed: the entry keeps its initial state until HandleConnectAccept marks it Connected.
// m_Reconnecting is left untouched, so the accept, denial and disconnect handlers can still tell a
// retry from a first connect.
bool NetworkManager::AttemptConnect() {
    // The transport starts over on every attempt, so the server sees a new connection.
    if (!m_Transport->Connect(m_Host, m_Port)) {
        LogNetwork.Error("Failed to connect to {}:{}", m_Host, m_Port);
        return false;
    }
    m_Role = NetRole::Client;
    m_Active = true;
    m_LocalPlayerId = kNoPlayer;
    m_ServerConnection = 1;
    NetConnection entry;
    entry.connectionId = m_ServerConnection;
    // Silence is measured from the start of the attempt, so a server that does not answer is
    // dropped by CheckTimeouts like one that went quiet later.
    entry.lastTrafficTime = m_Clock;
    m_Connections[m_ServerConnection] = entry;
    SendTo(m_ServerConnection, NetMessage(NetMessageType::ConnectRequest), true);
    LogNetwork.Info("Connecting to {}:{}{}", m_Host, m_Port, m_Reconnecting ? " (reconnect)" : "");
    return true;
}

void NetworkManager::Update(double dt) {
    if (!m_Active || !m_Transport) return;
    // The clock moves nowhere else but in Shutdown, so everything handled during one Update
    // carries the same time.
    m_Clock += dt;
    NetProfileScope tick(NetProfileZone::Tick);
    m_Transport->Update(dt);

    // New connections are taken in before messages are read, so a ConnectRequest arriving in the
    // same step already finds its Pending entry.
    if (m_Role == NetRole::Server) {
        for (ConnectionId id = m_Transport->PopNewConnection(); id != kInvalidConnection;
             id = m_Transport->PopNewConnection()) {
            AcceptTransportConnection(id);
        }
    }
    // Messages come before disconnections, so what a peer sent just before it dropped is still
    // handled while its entry exists.
    ProcessIncoming();

    if (m_Active) {
        // HandleDisconnect can give up on the server and shut the manager down, hence the check
        // before each further pop.
        while (m_Active) {
            const ConnectionId id = m_Transport->PopDisconnection();
            if (id == kInvalidConnection) break;
            HandleDisconnect(id, "Disconnected");
        }
    }
    if (m_Active) {
        CheckTimeouts();
        // A running attempt has an entry for the server connection. The missing entry therefore
        // shows that the last attempt has ended, and no second one starts on top of it.
        if (m_Active && m_Role == NetRole::Client && m_Reconnecting && m_Clock >= m_NextReconnectTime &&
            m_Connections.find(m_ServerConnection) == m_Connections.end()) {
            PublishReconnect(m_ReconnectAttempts, m_Config.maxReconnectAttempts, false, false);
            // A connect that fails at once leaves no entry behind for a timeout to find, so the
            // next attempt is scheduled here. That can use up the attempts and shut down, which is
            // why m_Active is checked again below.
            if (!AttemptConnect()) ScheduleReconnect();
        }
    }
    if (!m_Active) return;
    SendPings();
}

// Overwrites an entry already stored under this id; both callers first make sure there is none.
// The returned reference points into the table.
NetConnection& NetworkManager::AddPending(ConnectionId id) {
    NetConnection entry;
    entry.connectionId = id;
    entry.lastTrafficTime = m_Clock;
    entry.createdTime = m_Clock;
    // Address 0 stands for unknown, and AdmitHalfOpen leaves such entries out of the count per
    // address.
    entry.address = m_Transport ? m_Transport->GetPeerAddress(id) : 0;
    return m_Connections[id] = entry;
}

// Decides whether one more Pending entry may be added, and may drop another to make room. One pass
// over the table yields the total, the number from the same address and the oldest entry. A
// maxHalfOpen of 0 turns every handshake away.
bool NetworkManager::AdmitHalfOpen(ConnectionId id, uint32_t address) {
    if (m_Config.maxHalfOpen == 0) return false;
    uint32_t total = 0, fromAddress = 0;
    ConnectionId oldest = kInvalidConnection;
    double oldestTime = 0.0;
    for (const auto& [other, entry] : m_Connections) {
        if (entry.state != ConnectionState::Pending) continue;
        ++total;
        if (address != 0 && entry.address == address) ++fromAddress;
        if (oldest == kInvalidConnection || entry.createdTime < oldestTime) {
            oldest = other;
            oldestTime = entry.createdTime;
        }
    }
    uint64_t skipped = 0;
    // Checked before the total, so an address over its share is refused instead of pushing out
    // somebody else's entry. With a limit of 2 and two Pending entries from the address, the third
    // handshake sees 2 >= 2 and is refused.
    if (fromAddress >= m_Config.maxHalfOpenPerAddress) {
        if (m_HalfOpenAddressLog.Allow(m_Clock, skipped)) {
            LogNetwork.Warn("Peer {} rejected: {} half-open connections from its address already{}", id, fromAddress,
                            SuppressedSuffix(skipped));
        }
        return false;
    }
    // With a maximum of 64 and 64 Pending entries, the oldest goes, 63 remain, and the caller's
    // AddPending brings the count back to 64.
    if (total >= m_Config.maxHalfOpen && oldest != kInvalidConnection) {
        // NOTE: a player asks to join one round trip after its handshake, so under a flood of
        // handshakes from many addresses the oldest half-open entry is the one to give up.
        if (m_HalfOpenDroppedLog.Allow(m_Clock, skipped)) {
            LogNetwork.Warn("Half-open connection {} dropped for a newer one ({} half-open at most){}", oldest,
                            m_Config.maxHalfOpen, SuppressedSuffix(skipped));
        }
        // The entry goes before the connection is closed, so a later report of this disconnection
        // finds nothing in HandleDisconnect and publishes no event.
        m_Connections.erase(oldest);
        m_Transport->CloseConnection(oldest);
    }
    return true;
}

void NetworkManager::AcceptTransportConnection(ConnectionId id) {
    // An id that already has an entry is left alone, so a Connected player is not set back to
    // Pending.
    if (m_Connections.count(id) != 0) return;
    // Half-open entries live on a budget of their own: a flood of handshakes that never ask to
    // join can neither take players' places nor keep real players from handshaking.
    if (!AdmitHalfOpen(id, m_Transport->GetPeerAddress(id))) {
        Reject(id);
        return;
    }
    AddPending(id);
    LogNetwork.Info("New connection pending: {}", id);
}

void NetworkManager::ProcessIncoming() {
    std::vector<TransportMessage> messages = m_Transport->Poll();
    NetMessage message;
    for (const TransportMessage& received : messages) {
        // A handler or a denial may stop the manager; what is left of the list is dropped.
        if (!m_Active) break;
        // Bytes that do not parse are skipped before the counters and before lastTrafficTime, so
        // they do not keep a connection alive.
        if (!NetMessage::Parse(received.data.data(), received.data.size(), message)) continue;
        m_BytesReceived += received.data.size();
        ++m_MessagesReceived;
        // The type is a raw byte from the wire and indexes an array here, hence the bound.
        if (message.type < kNetMessageTypeCounters) ++m_ReceivedByType[message.type];
        // A parsed message of whatever type counts as a sign of life, not just a Pong. The entry
        // may be missing, for instance when an earlier message in the list ended the connection.
        if (auto it = m_Connections.find(received.connection); it != m_Connections.end()) {
            it->second.lastTrafficTime = m_Clock;
        }
        HandleMessage(received.connection, message);
    }
}

// Session messages are handled here and return, so a handler registered for one of those types is
// not reached. Other types go to the registered handler, or are dropped silently if there is none.
// Handlers also see senders that are not yet Connected and must check that themselves.
void NetworkManager::HandleMessage(ConnectionId sender, const NetMessage& message) {
    switch (message.type) {
    case TypeOf(NetMessageType::ConnectRequest): HandleConnectRequest(sender); return;
    case TypeOf(NetMessageType::ConnectAccept): HandleConnectAccept(sender, message); return;
    case TypeOf(NetMessageType::ConnectDenied): HandleDenied(sender); return;
    case TypeOf(NetMessageType::Disconnect): HandleDisconnect(sender, "Disconnected"); return;
    case TypeOf(NetMessageType::Ping): {
        NetMessage pong(NetMessageType::Pong, message.sequence);
        SendTo(sender, pong, false);
        return;
    }
    case TypeOf(NetMessageType::Pong): HandlePong(sender); return;
    default: break;
    }
    const auto handler = m_Handlers.find(message.type);
    if (handler != m_Handlers.end() && handler->second) handler->second(sender, message);
}

void NetworkManager::HandleConnectAccept(ConnectionId sender, const NetMessage& message) {
    // Only the server connection of a client speaks for the server.
    if (m_Role != NetRole::Client || sender != m_ServerConnection) return;
    // The first payload byte is the player number that HandleConnectRequest wrote; an empty
    // payload yields 0.
    m_LocalPlayerId = message.payload.empty() ? 0 : message.payload[0];
    if (auto it = m_Connections.find(m_ServerConnection); it != m_Connections.end()) {
        it->second.playerId = kServerPlayer;
        it->second.state = ConnectionState::Connected;
    }
    // ApplyTick compares this number to notice a new session and drop the entities of the old one.
    // Shutdown does not reset it, so a later session gets a new value too.
    ++m_SessionGeneration;
    if (m_Reconnecting) {
        LogNetwork.Info("Reconnected to {}:{} on attempt {}/{}, assigned playerID={}", m_Host, m_Port,
                        m_ReconnectAttempts, m_Config.maxReconnectAttempts, m_LocalPlayerId);
        // Published before the counter is cleared, so the event still carries the number of the
        // attempt that worked.
        PublishReconnect(m_ReconnectAttempts, m_Config.maxReconnectAttempts, true, false);
        m_ReconnectAttempts = 0;
        m_Reconnecting = false;
    } else {
        LogNetwork.Info("Connected to server, assigned playerID={}", m_LocalPlayerId);
    }
    core::EventBus::Get().Publish(NetConnectionEvent{m_LocalPlayerId, true});
}

// Marks the numbers in use and returns the lowest free one, or kNoPlayer when the range is full.
// The entry of `except` is ignored, so a peer's own number does not block it. If the range starts
// at 1 and 1, 2 and 4 are taken, the result is 3.
PlayerId NetworkManager::LowestFreePlayerNumber(ConnectionId except) const {
    std::bitset<256> used;
    for (const auto& [id, entry] : m_Connections) {
        if (id != except) used.set(entry.playerId);
    }
    for (unsigned n = kFirstClientPlayer; n <= kLastClientPlayer; ++n) {
        if (!used.test(n)) return static_cast<PlayerId>(n);
    }
    return kNoPlayer;
}

// A preview that reserves nothing: until a peer is admitted or leaves, repeated calls give the
// same number. Outside the server role it returns 0.
PlayerId NetworkManager::GetNextPlayerId() const {
    return m_Role == NetRole::Server ? LowestFreePlayerNumber(kInvalidConnection) : 0;
}

// Admits a peer in steps: a free place, an entry, a player number, then the accept message and the
// event. A player that is already Connected passes the capacity check even on a full server, keeps
// its number and gets its accept again.
void NetworkManager::HandleConnectRequest(ConnectionId sender) {
    if (m_Role != NetRole::Server) return;
    auto it = m_Connections.find(sender);
    const bool connected = it != m_Connections.end() && it->second.state == ConnectionState::Connected;
    // Only players take the places: a half-open entry waits for one like a new request does.
    if (!connected && ConnectedCount() >= m_Config.maxConnections) {
        uint64_t skipped = 0;
        if (m_RequestFullLog.Allow(m_Clock, skipped)) {
            LogNetwork.Warn("Connection request from {} rejected: server full{}", sender, SuppressedSuffix(skipped));
        }
        // Reject leaves the table alone, so the entry has to be removed here.
        if (it != m_Connections.end()) m_Connections.erase(it);
        Reject(sender);
        return;
    }
    if (it == m_Connections.end()) {
        AddPending(sender);
        LogNetwork.Info("New connection pending (late accept): {}", sender);
        it = m_Connections.find(sender);
    }
    NetConnection& entry = it->second;
    // A repeated request keeps its number: handing out a fresh one each time would let one
    // client walk the numbers onto 255 (none) and 0 (the server).
    const bool keeps = entry.state == ConnectionState::Connected && entry.playerId >= kFirstClientPlayer &&
                       entry.playerId <= kLastClientPlayer;
    if (!keeps) {
        // The sender is left out of the scan, so whatever number its own entry holds counts as
        // free.
        const PlayerId number = LowestFreePlayerNumber(sender);
        if (number == kNoPlayer) {
            uint64_t skipped = 0;
            if (m_NoNumberLog.Allow(m_Clock, skipped)) {
                LogNetwork.Warn("Connection request from {} rejected: all {} player numbers are in use{}", sender,
                                kLastClientPlayer - kFirstClientPlayer + 1, SuppressedSuffix(skipped));
            }
            m_Connections.erase(it);
            Reject(sender);
            return;
        }
        entry.playerId = number;
    }
    entry.state = ConnectionState::Connected;
    const PlayerId number = entry.playerId;
    LogNetwork.Info("Connection accepted: connID={}, playerID={}", sender, number);
    NetMessage accept(NetMessageType::ConnectAccept);
    // This single byte is what HandleConnectAccept reads as payload[0]. Finish comes after the
    // buffer is filled.
    accept.buffer.push_back(number);
    accept.Finish();
    SendTo(sender, accept, true);
    core::EventBus::Get().Publish(NetConnectionEvent{number, true});
}

// The common end for transport drops, Disconnect messages and timeouts. An unknown id returns at
// once, so a connection reported twice publishes one event. A client that lost its server goes on
// to ScheduleReconnect, also when the server said goodbye with a Disconnect message.
void NetworkManager::HandleDisconnect(ConnectionId connection, const char* reason) {
    const auto it = m_Connections.find(connection);
    if (it == m_Connections.end()) return;
    // Worked out while the entry still exists; the role and the server id decide about the retry
    // after it is gone.
    const bool lostServer = m_Role == NetRole::Client && connection == m_ServerConnection;
    const PlayerId player = it->second.playerId;
    // The loss of the session was already published when it happened, so a failed retry is just
    // logged and gives no second disconnect event.
    if (lostServer && m_Reconnecting) {
        LogNetwork.Warn("Reconnect attempt {}/{} failed: {}", m_ReconnectAttempts, m_Config.maxReconnectAttempts,
                        reason);
    } else {
        LogNetwork.Info("Connection {} (player {}) disconnected: {}", connection, player, reason);
        PublishDisconnect(player, reason);
    }
    it->second.state = ConnectionState::Closed;
    m_Connections.erase(it);
    m_Transport->CloseConnection(connection);
    if (lostServer && m_Config.maxReconnectAttempts != 0) ScheduleReconnect();
}

// Ends the session for good, unlike a lost connection, which may be retried. A first connect
// reports a disconnect with kNoPlayer, a retry reports gaveUp.
void NetworkManager::HandleDenied(ConnectionId sender) {
    if (m_Role != NetRole::Client || sender != m_ServerConnection) return;
    if (m_Reconnecting) {
        LogNetwork.Error("Reconnect attempt {}/{} to {}:{} denied by the server (full) - giving up",
                         m_ReconnectAttempts, m_Config.maxReconnectAttempts, m_Host, m_Port);
        PublishReconnect(m_ReconnectAttempts, m_Config.maxReconnectAttempts, false, true);
    } else {
        LogNetwork.Error("Connection to {}:{} denied by the server (full)", m_Host, m_Port);
        PublishDisconnect(kNoPlayer, "Denied");
    }
    m_Connections.erase(m_ServerConnection);
    // A refused client does not retry.
    Shutdown();
}

void NetworkManager::HandlePong(ConnectionId sender) {
    const auto it = m_Connections.find(sender);
    if (it == m_Connections.end()) return;
    // Measured from the latest Ping, whichever one this answers.
    it->second.lastPongTime = m_Clock;
    // The clock moves once per Update, so the result has the resolution of a step. A ping sent at
    // 10.00 and answered when the clock shows 10.05 gives 50 ms.
    it->second.pingMs = static_cast<float>((m_Clock - it->second.pingSentTime) * 1000.0);
}

// Works at transport level only. Callers remove the table entry themselves, if there is one.
void NetworkManager::Reject(ConnectionId connection) {
    if (!m_Transport) return;
    // The denial leaves before the connection is closed.
    SendTo(connection, NetMessage(NetMessageType::ConnectDenied), false);
    m_Transport->CloseConnection(connection);
}

void NetworkManager::CheckTimeouts() {
    // Zero or a negative timeout switches the check off.
    if (m_Config.timeoutSeconds <= 0.0f) return;
    const double limit = m_Config.timeoutSeconds;
    // The ids are collected first because HandleDisconnect erases from the table, which must not
    // happen while it is being walked.
    std::vector<ConnectionId> silent;
    for (const auto& [id, entry] : m_Connections) {
        if (m_Clock - entry.lastTrafficTime > limit) silent.push_back(id);
    }
    for (ConnectionId id : silent) {
        if (!m_Active) break;
        // Looked up again because a disconnect event published for an earlier id may have led to
        // this entry's removal.
        const auto it = m_Connections.find(id);
        if (it == m_Connections.end()) continue;
        if (m_Role == NetRole::Client && id == m_ServerConnection) {
            LogNetwork.Warn("Lost connection to server: no traffic for {:.1f}s", limit);
        } else {
            LogNetwork.Warn("Connection {} (player {}) timed out after {:.1f}s of silence{}", id, it->second.playerId,
                            limit,
                            it->second.state == ConnectionState::Pending ? " (handshake never completed)" : "");
        }
        HandleDisconnect(id, "Timed out");
    }
}

// One timer serves all connections. Pending entries get no ping, and since pingSentTime is
// overwritten each round, a late Pong is measured against the newest Ping.
void NetworkManager::SendPings() {
    if (kPingInterval > m_Clock - m_LastPingTime) return;
    m_LastPingTime = m_Clock;
    for (auto& [id, entry] : m_Connections) {
        if (entry.state != ConnectionState::Connected) continue;
        entry.pingSentTime = m_Clock;
        SendTo(id, NetMessage(NetMessageType::Ping, entry.pingSequence++), false);
    }
}

// Counts an attempt when it is planned, not when it runs. With a maximum of 3, attempts 1, 2 and 3
// are planned; when the third fails, 3 < 3 is false and the session shuts down. Callers must
// expect the manager to be inactive afterwards.
void NetworkManager::ScheduleReconnect() {
    if (m_ReconnectAttempts < m_Config.maxReconnectAttempts) {
        ++m_ReconnectAttempts;
        m_Reconnecting = true;
        m_NextReconnectTime = m_Clock + m_Config.reconnectDelay;
        LogNetwork.Info("Reconnect attempt {}/{} to {}:{} in {:.1f}s", m_ReconnectAttempts,
                        m_Config.maxReconnectAttempts, m_Host, m_Port, m_Config.reconnectDelay);
        return;
    }
    LogNetwork.Error("Giving up on {}:{} after {} reconnect attempt(s)", m_Host, m_Port, m_ReconnectAttempts);
    PublishReconnect(m_ReconnectAttempts, m_Config.maxReconnectAttempts, false, true);
    Shutdown();
}

// The polite way to end: the peers are told first, because Shutdown disconnects the transport and
// clears the table that Broadcast walks.
void NetworkManager::Stop() {
    if (m_Active && m_Role == NetRole::Client && m_ServerConnection != kInvalidConnection) {
        SendTo(m_ServerConnection, NetMessage(NetMessageType::Disconnect), true);
    } else if (m_Active && m_Role == NetRole::Server) {
        Broadcast(NetMessage(NetMessageType::Disconnect), true);
    }
    Shutdown();
}

// Returns to the idle state and may be called repeatedly. Transport, configuration, handlers,
// traffic counters and session generation stay, so StartServer or Connect can follow without
// another Initialize. No disconnect events are published. References and iterators into the
// connection table are invalid afterwards.
void NetworkManager::Shutdown() {
    if (m_Transport) m_Transport->Disconnect();
    m_Connections.clear();
    m_Role = NetRole::None;
    m_Active = false;
    m_Clock = 0.0;
    // Has to go back together with the clock. If it stayed at 500 while the clock restarted at 0,
    // SendPings would see a negative difference and stay silent for more than 500 seconds.
    m_LastPingTime = 0.0;
    m_Reconnecting = false;
    m_ReconnectAttempts = 0;
    m_Host.clear();
    m_Port = 0;
    m_ServerConnection = kInvalidConnection;
    m_LocalPlayerId = kNoPlayer;
    LogNetwork.Info("NetworkManager shut down");
}

// One 100-byte message to three peers adds 300 bytes and 3 messages.
void NetworkManager::CountSent(uint8_t type, size_t bytes, uint64_t copies) {
    m_BytesSent += static_cast<uint64_t>(bytes) * copies;
    m_MessagesSent += copies;
    if (type < kNetMessageTypeCounters) m_SentByType[type] += copies;
}

bool NetworkManager::SendTo(ConnectionId connection, const NetMessage& message, bool reliable) {
    if (!m_Transport) return false;
    const std::vector<uint8_t> bytes = message.Serialize();
    const bool taken = m_Transport->Send(connection, bytes.data(), bytes.size(), reliable);
    // Counted whether or not the transport took the message, so the statistics show what was
    // handed over. The return value tells the caller about a refusal.
    CountSent(message.type, bytes.size(), 1);
    return taken;
}

// Serializes once and sends the same bytes to each Connected peer; Pending ones are skipped. A
// refusal by the transport is not reported, so a caller that depends on it has to use SendTo per
// peer, as SendDeltas does.
void NetworkManager::Broadcast(const NetMessage& message, bool reliable) {
    if (!m_Transport) return;
    NetProfileScope zone(NetProfileZone::Broadcast);
    const std::vector<uint8_t> bytes = message.Serialize();
    NetProfiler::AddBytes(NetProfileZone::Broadcast, bytes.size());
    uint64_t copies = 0;
    for (const auto& [id, entry] : m_Connections) {
        if (entry.state != ConnectionState::Connected) continue;
        m_Transport->Send(id, bytes.data(), bytes.size(), reliable);
        ++copies;
    }
    CountSent(message.type, bytes.size(), copies);
}

// A second registration for a type replaces the first, and an empty handler makes HandleMessage
// drop that type.
void NetworkManager::RegisterHandler(uint8_t type, NetMessageHandler handler) { m_Handlers[type] = std::move(handler); }

uint32_t NetworkManager::ConnectedCount() const {
    return static_cast<uint32_t>(std::count_if(m_Connections.begin(), m_Connections.end(), [](const auto& pair) {
        return pair.second.state == ConnectionState::Connected;
    }));
}

// Returns copies, so the caller can walk the list while the table changes.
std::vector<NetConnection> NetworkManager::GetConnections() const {
    std::vector<NetConnection> list;
    list.reserve(m_Connections.size());
    for (const auto& [id, entry] : m_Connections) list.push_back(entry);
    return list;
}

// The pointer leads into the live table and ends with the entry, so it must not be kept across
// calls that can drop connections.
const NetConnection* NetworkManager::FindConnection(ConnectionId connection) const {
    const auto it = m_Connections.find(connection);
    return it == m_Connections.end() ? nullptr : &it->second;
}

} // namespace nyra::net
