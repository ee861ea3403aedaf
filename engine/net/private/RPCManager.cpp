/*
 * Turns named procedures into numbered messages and back. Register gives each name an id, Call and
 * CallAll send that id with the argument length and bytes, and OnRpcMessage looks the id up in the
 * receiver's own table and runs the handler. Ids are handed out in order of registration and names
 * do not travel, so both ends must register the same procedures in the same order. The direction
 * given at registration is checked twice, before sending and again on receipt.
 */
#include "net/RPCManager.h"

#include <limits>

#include "core/Log.h"

namespace nyra::net {
namespace {

// Directions are bit flags, so a procedure registered for both ways passes whichever way is asked
// for.
bool Allows(RpcDirection direction, RpcDirection way) {
    return (static_cast<uint8_t>(direction) & static_cast<uint8_t>(way)) != 0;
}

// The way a call goes when `role` sends it.
RpcDirection OutgoingWay(NetRole role) {
    return role == NetRole::Server ? RpcDirection::ServerToClient : RpcDirection::ClientToServer;
}

// The return after the switch covers values that match no enumerator.
const char* DirectionName(RpcDirection direction) {
    switch (direction) {
    case RpcDirection::ServerToClient: return "server-to-client";
    case RpcDirection::ClientToServer: return "client-to-server";
    case RpcDirection::Both: return "both ways";
    }
    return "unknown";
}

// Puts the lowest byte first, whatever the byte order of the machine: 44, 1, 0, 0 reads as 44 +
// 256 = 300. The caller must make sure that four bytes are there.
uint32_t ReadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

// Returns the id, or 0 when the name is empty or the handler is missing. Registering a known name
// again swaps its direction and handler but keeps its id, so the numbering shared with the other
// end does not shift.
uint32_t RPCManager::Register(const std::string& name, RpcDirection direction, RpcHandler handler) {
    if (name.empty() || !handler) {
        LogNetwork.Error("Cannot register RPC '{}': {}", name, name.empty() ? "empty name" : "no handler");
        return 0;
    }
    if (const auto found = m_IdsByName.find(name); found != m_IdsByName.end()) {
        RpcProcedure& procedure = m_Procedures[m_IndexById.at(found->second)];
        procedure.direction = direction;
        procedure.handler = std::move(handler);
        return found->second;
    }
    const uint32_t id = m_NextId++;
    m_IdsByName.emplace(name, id);
    // The size before push_back is the index the new record will get, so this line has to come
    // first.
    m_IndexById.emplace(id, static_cast<uint32_t>(m_Procedures.size()));
    m_Procedures.push_back(RpcProcedure{name, direction, std::move(handler)});
    return id;
}

// Returns 0 for an unknown name, the same value Register uses for failure.
uint32_t RPCManager::FindId(std::string_view name) const {
    const auto found = m_IdsByName.find(std::string(name));
    return found == m_IdsByName.end() ? 0 : found->second;
}

// The pointer leads into a vector that Register can reallocate, so it must not be kept across a
// registration.
const RpcProcedure* RPCManager::FindProcedure(uint32_t id) const {
    const auto found = m_IndexById.find(id);
    return found == m_IndexById.end() ? nullptr : &m_Procedures[found->second];
}

// Lays out the id, the length and then the argument bytes. The length field has 32 bits, so
// callers check the size first; args is not touched when size is 0.
NetMessage RPCManager::BuildCall(uint32_t id, const uint8_t* args, size_t size) {
    NetMessage message(NetMessageType::Rpc);
    message.buffer.reserve(kHeaderBytes + size);
    AppendU32(message.buffer, id);
    AppendU32(message.buffer, static_cast<uint32_t>(size));
    if (size > 0) AppendBytes(message.buffer, args, size);
    message.Finish();
    return message;
}

// Finds the procedure and checks that the local role may send it, logging the reason if not. An
// unknown name gives id 0, which the lookup then fails to find. `id` is written even when the
// result is null.
const RpcProcedure* RPCManager::CallableFrom(const NetworkManager& network, std::string_view name,
                                             uint32_t& id) const {
    id = FindId(name);
    const RpcProcedure* procedure = FindProcedure(id);
    if (procedure == nullptr) {
        LogNetwork.Error("Cannot call RPC '{}': no procedure of that name", name);
        return nullptr;
    }
    if (network.GetRole() == NetRole::None || !Allows(procedure->direction, OutgoingWay(network.GetRole()))) {
        LogNetwork.Error("Cannot call RPC '{}' from the {}: it is registered {}", name,
                         network.GetRole() == NetRole::Server   ? "server"
                         : network.GetRole() == NetRole::Client ? "client"
                                                                : "inactive session",
                         DirectionName(procedure->direction));
        return nullptr;
    }
    return procedure;
}

// False covers an unknown name, a wrong direction, too many argument bytes and a message the
// transport did not take.
bool RPCManager::Call(NetworkManager& network, ConnectionId connection, std::string_view name, const uint8_t* args,
                      size_t size, bool reliable) {
    uint32_t id = 0;
    if (CallableFrom(network, name, id) == nullptr) return false;
    if (size > std::numeric_limits<uint32_t>::max()) {
        LogNetwork.Error("Cannot call RPC '{}': {} argument bytes do not fit the call", name, size);
        return false;
    }
    return network.SendTo(connection, BuildCall(id, args, size), reliable);
}

// True means the call was allowed and handed to Broadcast. It says nothing about delivery and is
// also returned when no peer is connected.
bool RPCManager::CallAll(NetworkManager& network, std::string_view name, const uint8_t* args, size_t size,
                         bool reliable) {
    uint32_t id = 0;
    if (CallableFrom(network, name, id) == nullptr) return false;
    if (size > std::numeric_limits<uint32_t>::max()) {
        LogNetwork.Error("Cannot call RPC '{}': {} argument bytes do not fit the call", name, size);
        return false;
    }
    network.Broadcast(BuildCall(id, args, size), reliable);
    return true;
}

// Checks the sender, the header, the id, the direction and the length in that order, and runs the
// handler only after all of them passed. A message that fails is dropped without an answer, and
// its warning goes through a limiter, so repeated bad messages need not fill the log.
void RPCManager::OnRpcMessage(const NetworkManager& network, ConnectionId sender, const NetMessage& message) {
    const double now = network.GetClock();
    uint64_t skipped = 0;
    // Only a session peer may call: a connection still in its handshake, or anyone but the
    // server on a client, is refused before its bytes are looked at.
    const NetConnection* entry = network.FindConnection(sender);
    const bool fromServer = network.GetRole() == NetRole::Client && sender == network.GetServerConnection();
    if (entry == nullptr || entry->state != ConnectionState::Connected ||
        (network.GetRole() == NetRole::Client && !fromServer) || network.GetRole() == NetRole::None) {
        if (m_SenderLog.Allow(now, skipped)) {
            LogNetwork.Warn("RPC from connection {} dropped: not a connected peer{}", sender, SuppressedSuffix(skipped));
        }
        return;
    }
    const std::vector<uint8_t>& payload = message.payload;
    // Both header fields are read right after this, so a shorter payload has to stop here.
    if (payload.size() < kHeaderBytes) {
        if (m_FailedLog.Allow(now, skipped)) LogNetwork.Warn("Unknown RPC received{}", SuppressedSuffix(skipped));
        return;
    }
    const uint32_t id = ReadU32(payload.data());
    const uint32_t length = ReadU32(payload.data() + 4);
    const RpcProcedure* procedure = FindProcedure(id);
    if (procedure == nullptr) {
        if (m_FailedLog.Allow(now, skipped)) {
            LogNetwork.Warn("Received unknown RPC id={}", id);
            LogNetwork.Warn("Unknown RPC received{}", SuppressedSuffix(skipped));
        }
        return;
    }
    // The reverse of OutgoingWay: what reaches a server was sent by a client.
    const RpcDirection way = network.GetRole() == NetRole::Server ? RpcDirection::ClientToServer
                                                                  : RpcDirection::ServerToClient;
    if (!Allows(procedure->direction, way)) {
        if (m_DirectionLog.Allow(now, skipped)) {
            LogNetwork.Warn("RPC '{}' from connection {} dropped: it is registered {}{}", procedure->name, sender,
                            DirectionName(procedure->direction), SuppressedSuffix(skipped));
        }
        return;
    }
    // The player number is copied before the handler runs, because the handler may drop the
    // connection and with it the entry.
    const RpcContext caller{sender, entry->playerId};
    // NOTE: a handler may register procedures, which moves the records: it runs from a copy.
    if (length == 0) {
        NetReader empty;
        const RpcHandler handler = procedure->handler;
        handler(caller, empty);
        return;
    }
    // The earlier header check keeps this subtraction from wrapping, and nothing is added to the
    // untrusted length. A 20-byte payload has 12 bytes after its 8-byte header: a length of 13 is
    // dropped, while 12 or less passes and surplus bytes are ignored.
    if (length > payload.size() - kHeaderBytes) {
        if (m_FailedLog.Allow(now, skipped)) {
            LogNetwork.Warn("RPC '{}' has insufficient data (expected {} bytes)", procedure->name, length);
            LogNetwork.Warn("Unknown RPC received{}", SuppressedSuffix(skipped));
        }
        return;
    }
    // The handler reads exactly the declared bytes, from a buffer of its own.
    const std::vector<uint8_t> args(payload.begin() + kHeaderBytes, payload.begin() + kHeaderBytes + length);
    NetReader reader(args.data(), args.size());
    const RpcHandler handler = procedure->handler;
    handler(caller, reader);
}

} // namespace nyra::net
