// Remote procedure calls: one side of a session runs a named procedure on the other with a
// block of argument bytes. The registry hands out ids from 1 (0 names no procedure); each
// procedure says which way it may be called. A call travels as an Rpc message (type 5):
//
//   u32 procedure id | u32 argument length | argument bytes (bytes after them are ignored)
//
// Calls are taken only from Connected entries (on a client, only from its server) and only in
// the procedure's direction; the handler sees the sender's connection and player number and
// never a short argument block.
//
//   const uint32_t id = rpc.Register("Chat", RpcDirection::ClientToServer,
//       [](const RpcContext& from, NetReader& args) { ... });
//   rpc.Call(network, network.GetServerConnection(), "Chat", bytes.data(), bytes.size(), true);
//
// Main thread only: handlers run inside NetworkManager::Update and may send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/LogRateLimit.h"
#include "net/NetMessage.h"
#include "net/NetReader.h"
#include "net/NetworkManager.h"

namespace nyra::net {

// Which side may call a procedure on which.
enum class RpcDirection : uint8_t { ServerToClient = 1, ClientToServer = 2, Both = 3 };

// Who made the call.
struct RpcContext {
    ConnectionId connection = kInvalidConnection;
    PlayerId player = kNoPlayer;
};

using RpcHandler = std::function<void(const RpcContext& caller, NetReader& args)>;

struct RpcProcedure {
    std::string name;
    RpcDirection direction = RpcDirection::Both;
    RpcHandler handler;
};

class RPCManager {
public:
    static constexpr size_t kHeaderBytes = 8;

    // The procedure's id. A name registered again keeps its id and takes the new direction and
    // handler. 0 (one error line) for an empty name or an empty handler.
    uint32_t Register(const std::string& name, RpcDirection direction, RpcHandler handler);
    // 0 when no procedure has the name.
    uint32_t FindId(std::string_view name) const;
    // Null when no procedure has the id.
    const RpcProcedure* FindProcedure(uint32_t id) const;

    // The Rpc message of one call (sequence 0).
    static NetMessage BuildCall(uint32_t id, const uint8_t* args, size_t size);
    // Sends a call to one connection, or to every connected entry. False (one error line) for
    // an unknown name, a procedure the local role may not call, or arguments over 4 GiB.
    bool Call(NetworkManager& network, ConnectionId connection, std::string_view name, const uint8_t* args,
              size_t size, bool reliable);
    bool CallAll(NetworkManager& network, std::string_view name, const uint8_t* args, size_t size, bool reliable);

    // The handler for message type 5: checks the sender, then the payload, then runs the
    // procedure.
    void OnRpcMessage(const NetworkManager& network, ConnectionId sender, const NetMessage& message);

    const std::vector<RpcProcedure>& Procedures() const { return m_Procedures; }
    uint32_t GetNextId() const { return m_NextId; }

private:
    const RpcProcedure* CallableFrom(const NetworkManager& network, std::string_view name, uint32_t& id) const;

    std::vector<RpcProcedure> m_Procedures;
    std::unordered_map<std::string, uint32_t> m_IdsByName;
    std::unordered_map<uint32_t, uint32_t> m_IndexById;
    uint32_t m_NextId = 1;

    // Every failed call can be repeated by the peer at will.
    LogRateLimit m_FailedLog;
    LogRateLimit m_SenderLog;
    LogRateLimit m_DirectionLog;
};

} // namespace nyra::net
