// The bodies of the "net.profile" and "net.reptest" console commands and the mover system of
// the replication test entities. The engine registers the commands once networking started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/System.h"

namespace nyra::core {
class World;
}

namespace nyra::net {

class NetworkManager;
class ReplicationManager;

// Carried by the moving test entities with Transform and Replicated: each circles its centre
// once every 2 pi seconds, starting at angle `phase` (radians).
struct NetRepTestMover {
    float phase = 0.0f;
    float baseX = 0.0f;
    float baseY = 0.0f;
    float baseZ = 0.0f;
};
static_assert(sizeof(NetRepTestMover) == 16);

inline constexpr const char* kRepTestMoverSystemName = "NetRepTestMover"; // phase 0, order 0
// The most test entities one "net.reptest" spawns.
inline constexpr long long kMaxRepTestCount = 100000;

// The mover: its elapsed time starts at 0 when the system is made.
core::SystemDescriptor MakeRepTestMoverSystem();

// "net.reptest [count] [fraction]": on a server, spawns `count` (100 by default) replicated
// Transform entities in rows of 32, the first count x fraction of them moving, and adds the
// mover system to the world the first time one moves. The reply text; never fails.
std::string RunRepTestCommand(NetworkManager* network, ReplicationManager* replication, core::World* world,
                              const std::vector<std::string>& args);
// "net.profile": the network CPU profile since it was enabled, or how to enable it.
std::string RunProfileCommand();

} // namespace nyra::net
