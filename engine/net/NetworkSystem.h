// Wires replication and remote calls into the world and the session layer.
#pragma once

namespace nyra::core {
class World;
}

namespace nyra::net {

class NetworkManager;
class ReplicationManager;
class RPCManager;

namespace network_system {

inline constexpr const char* kSendSystemName = "NetworkReplicationSend";   // phase 2, order 100
inline constexpr const char* kApplySystemName = "NetworkReplicationApply"; // phase 0, order -90

// With a replication manager: adds "NetworkReplicationSend" (the server sends a delta per
// peer, or one full snapshot, at the tick rate) and "NetworkReplicationApply" (a client
// applies what arrived early in the next fixed step), and the handlers of message types 4 and
// 8. With an RPC manager: the handler of type 5. Logs one line. Call once, after the session
// started; the managers must outlive every later step of the world.
void Register(core::World& world, NetworkManager& network, ReplicationManager* replication, RPCManager* rpc,
              bool tick);

} // namespace network_system
} // namespace nyra::net
