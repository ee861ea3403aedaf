// The session layer between the game and a Transport: the table of connections with their
// player numbers, the session messages (connect request, accept, deny, disconnect, ping,
// pong), time-outs, a client's reconnects, traffic counters, and handlers for every other
// message type (replication, remote procedure calls). A process has at most one.
//
//   NetworkManager network;
//   network.Initialize(config, std::move(transport));
//   network.StartServer(port);                 // or network.Connect(host, port)
//   network.RegisterHandler(5, handler);
//   every frame: network.Update(frameDt);      // before the fixed steps
//   at shutdown: network.Stop();
//
// Main thread only; handlers run inside Update and may send. Every time is on the manager's
// own clock: the sum of the dt values given to Update since construction or Shutdown.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/LogRateLimit.h"
#include "net/NetMessage.h"
#include "net/Transport.h"

namespace nyra::net {

// A player number handed out by the server: 0 is the server itself, 255 none.
using PlayerId = uint8_t;
inline constexpr PlayerId kServerPlayer = 0;
inline constexpr PlayerId kNoPlayer = 255;
// Numbers a server gives its clients: 1..254.
inline constexpr PlayerId kFirstClientPlayer = 1;
inline constexpr PlayerId kLastClientPlayer = 254;

struct NetworkConfig {
    uint32_t maxConnections = 32;    // players a server takes (connected entries)
    // Half-open entries (a transport session that has not asked to join yet) have a budget of
    // their own and never take a player's place: at most this many in all (a new one then
    // replaces the oldest) and from one address (a new one is then refused).
    uint32_t maxHalfOpen = 16;
    uint32_t maxHalfOpenPerAddress = 8;
    uint32_t tickRate = 30;          // replication sends per second; 0 sends every fixed step
    float simLatencyMs = 0.0f;       // simulated conditions, handed to the transport
    float simLoss = 0.0f;
    float simJitterMs = 0.0f;
    uint16_t port = 27015;           // the engine's default port
    float timeoutSeconds = 10.0f;    // silence after which a connection is dropped; <= 0: never
    float reconnectDelay = 2.0f;     // seconds before each reconnect attempt
    uint32_t maxReconnectAttempts = 5; // 0 disables reconnecting
    bool deltaReplication = true;    // per-peer deltas (true) or full snapshots (false)
};

enum class NetRole : uint8_t { None = 0, Server = 1, Client = 2 };

// 0 Closed only in an entry that is being removed.
enum class ConnectionState : uint8_t { Closed = 0, Pending = 1, Connected = 2 };

struct NetConnection {
    ConnectionId connectionId = kInvalidConnection;
    PlayerId playerId = kNoPlayer;
    ConnectionState state = ConnectionState::Pending;
    float pingMs = 0.0f;         // last round trip (0 until the first Pong)
    double pingSentTime = 0.0;   // when the last Ping left
    double lastPongTime = 0.0;
    double lastTrafficTime = 0.0; // when the last message arrived; creation time at first
    double createdTime = 0.0;
    uint32_t address = 0;        // the peer's IPv4 address as the transport knows it, 0 unknown
    uint16_t pingSequence = 0;   // carried by the next Ping
};

// Called for a message type other than the session's own, with the sender and the message.
using NetMessageHandler = std::function<void(ConnectionId sender, const NetMessage& message)>;

class NetworkManager {
public:
    static constexpr double kPingInterval = 1.0;

    NetworkManager() = default;
    // Shuts down first when still active, then destroys the transport.
    ~NetworkManager();
    NetworkManager(const NetworkManager&) = delete;
    NetworkManager& operator=(const NetworkManager&) = delete;

    // Copies the config and takes the transport (destroying one held before). Call before
    // StartServer or Connect.
    void Initialize(const NetworkConfig& config, std::unique_ptr<Transport> transport);
    // False, with one error line, without a transport or when it cannot listen on `port`.
    bool StartServer(uint16_t port);
    // Becomes a client of host:port (a dotted IPv4 address or a name); the result of the
    // first attempt. Later attempts are the reconnects.
    bool Connect(const std::string& host, uint16_t port);
    // One frame of work; `dt` in seconds (the clamped frame time).
    void Update(double dt);

    // Hands the message to the transport. True when the transport took it. Counted either way.
    bool SendTo(ConnectionId connection, const NetMessage& message, bool reliable);
    // To every Connected entry; the message is serialised once.
    void Broadcast(const NetMessage& message, bool reliable);
    // Replaces an earlier handler of the type. Types 0, 1, 2, 3, 6 and 7 are the session's own
    // and never reach a handler.
    void RegisterHandler(uint8_t type, NetMessageHandler handler);

    uint32_t ConnectedCount() const;
    // Copies of the table's entries in its iteration order.
    std::vector<NetConnection> GetConnections() const;
    // The entry of a connection, or null. Valid until the table next changes.
    const NetConnection* FindConnection(ConnectionId connection) const;

    // Tells the peers (a client its server, a server every connected entry), then Shutdown.
    void Stop();
    // Shuts down without telling anyone: the transport disconnects, the table empties, the
    // role becomes None. The transport, config, handlers, session generation and counters stay.
    void Shutdown();

    const NetworkConfig& GetConfig() const { return m_Config; }
    NetRole GetRole() const { return m_Role; }
    bool IsActive() const { return m_Active; }
    Transport* GetTransport() const { return m_Transport.get(); }
    ConnectionId GetServerConnection() const { return m_ServerConnection; }
    PlayerId GetLocalPlayerId() const { return m_LocalPlayerId; }
    // The number the next acceptance would get on a server (the lowest free one, 255 when none
    // is free); 0 when not a server.
    PlayerId GetNextPlayerId() const;
    double GetClock() const { return m_Clock; }
    double GetLastPingTime() const { return m_LastPingTime; }
    const std::string& GetHost() const { return m_Host; }
    uint16_t GetPort() const { return m_Port; }
    bool IsReconnecting() const { return m_Reconnecting; }
    uint32_t GetReconnectAttempts() const { return m_ReconnectAttempts; }
    double GetNextReconnectTime() const { return m_NextReconnectTime; }
    // The number of ConnectAccept messages this client has received.
    int32_t GetSessionGeneration() const { return m_SessionGeneration; }

    // Traffic counters; nothing resets them.
    uint64_t GetBytesSent() const { return m_BytesSent; }
    uint64_t GetBytesReceived() const { return m_BytesReceived; }
    uint64_t GetMessagesSent() const { return m_MessagesSent; }
    uint64_t GetMessagesReceived() const { return m_MessagesReceived; }
    const std::array<uint64_t, kNetMessageTypeCounters>& GetSentByType() const { return m_SentByType; }
    const std::array<uint64_t, kNetMessageTypeCounters>& GetReceivedByType() const { return m_ReceivedByType; }

private:
    bool AttemptConnect();
    void AcceptTransportConnection(ConnectionId id);
    NetConnection& AddPending(ConnectionId id);
    // Makes room for one more half-open entry from `address`: false when that address has its
    // share already; the oldest half-open entry is dropped when the budget is spent.
    bool AdmitHalfOpen(ConnectionId id, uint32_t address);
    void ProcessIncoming();
    void HandleMessage(ConnectionId sender, const NetMessage& message);
    void HandleConnectAccept(ConnectionId sender, const NetMessage& message);
    void HandleConnectRequest(ConnectionId sender);
    void HandleDisconnect(ConnectionId connection, const char* reason);
    void HandleDenied(ConnectionId sender);
    void HandlePong(ConnectionId sender);
    void Reject(ConnectionId connection);
    void CheckTimeouts();
    void SendPings();
    void ScheduleReconnect();
    void CountSent(uint8_t type, size_t bytes, uint64_t copies);
    // The lowest number in 1..254 no entry holds, skipping `except`'s own; 255 when none.
    PlayerId LowestFreePlayerNumber(ConnectionId except) const;

    NetworkConfig m_Config;
    NetRole m_Role = NetRole::None;
    bool m_Active = false;
    std::unique_ptr<Transport> m_Transport;
    std::unordered_map<ConnectionId, NetConnection> m_Connections;
    ConnectionId m_ServerConnection = kInvalidConnection;
    PlayerId m_LocalPlayerId = kNoPlayer;
    double m_Clock = 0.0;
    double m_LastPingTime = 0.0;
    std::string m_Host;
    uint16_t m_Port = 0;
    bool m_Reconnecting = false;
    uint32_t m_ReconnectAttempts = 0;
    double m_NextReconnectTime = 0.0;
    int32_t m_SessionGeneration = 0;
    std::unordered_map<uint8_t, NetMessageHandler> m_Handlers;

    uint64_t m_BytesSent = 0;
    uint64_t m_BytesReceived = 0;
    uint64_t m_MessagesSent = 0;
    uint64_t m_MessagesReceived = 0;
    std::array<uint64_t, kNetMessageTypeCounters> m_SentByType{};
    std::array<uint64_t, kNetMessageTypeCounters> m_ReceivedByType{};

    // A peer can make the server refuse it as often as it likes.
    LogRateLimit m_PeerFullLog;
    LogRateLimit m_RequestFullLog;
    LogRateLimit m_NoNumberLog;
    LogRateLimit m_HalfOpenAddressLog;
    LogRateLimit m_HalfOpenDroppedLog;
};

} // namespace nyra::net
