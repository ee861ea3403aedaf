// Feeds session messages to a server and a client NetworkManager over a scripted transport,
// with the replication and remote-call handlers installed. The first byte picks the role and
// the sender; the rest is a list of messages, each a one-byte length and that many bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/NetworkManager.h"
#include "net/NetworkSystem.h"
#include "net/RPCManager.h"
#include "net/ReplicationManager.h"
#include "world/World.h"

namespace {

using namespace nyra::net;

// Plays the network from three in-memory lists: messages, new connections and lost ones. Each
// input builds its own manager, world and handlers, so nothing carries over between runs. Messages
// go in one at a time, each followed by a network update and a run of the world's systems, so
// later messages meet the state earlier ones left. A long time step and a stop end the run.
class ScriptedTransport final : public Transport {
public:
    std::vector<TransportMessage> incoming;
    std::vector<ConnectionId> fresh;
    std::vector<ConnectionId> lost;

    bool Listen(uint16_t) override { return true; }
    bool Connect(const std::string&, uint16_t) override {
        // Closures still queued from before must not be reported against the new connection.
        lost.clear();
        return true;
    }
    void Disconnect() override { lost.clear(); }
    // A close made by the manager itself comes back later through PopDisconnection.
    void CloseConnection(ConnectionId id) override { lost.push_back(id); }
    bool Send(ConnectionId, const uint8_t*, size_t, bool) override { return true; }
    std::vector<TransportMessage> Poll() override { return std::move(incoming); }
    ConnectionId PopNewConnection() override { return Pop(fresh); }
    ConnectionId PopDisconnection() override { return Pop(lost); }
    void Update(double) override {}
    std::string_view GetName() const override { return "scripted"; }

private:
    // Takes from the back, so the fresh list 1, 2, 3 is announced as 3, 2, 1.
    static ConnectionId Pop(std::vector<ConnectionId>& list) {
        if (list.empty()) return kInvalidConnection;
        const ConnectionId id = list.back();
        list.pop_back();
        return id;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool server = (data[0] & 1) != 0;
    NetworkConfig config;
    // The top three bits give a limit of 1 to 8, so it can be below the three connections offered.
    // A first byte of 0x45 means server, limit 3, sender 3.
    config.maxConnections = 1 + (data[0] >> 5);
    auto owned = std::make_unique<ScriptedTransport>();
    ScriptedTransport* transport = owned.get();
    NetworkManager network;
    network.Initialize(config, std::move(owned));
    if (server) {
        network.StartServer(1);
        transport->fresh = {1, 2, 3};
    } else {
        network.Connect("127.0.0.1", 1);
    }
    nyra::core::World world;
    ReplicationManager replication;
    replication.RegisterType<nyra::Transform>("Transform");
    RPCManager rpc;
    // Ends only if ReadU32 moves on or reaches the end even with fewer than 4 bytes left.
    rpc.Register("Any", RpcDirection::Both, [](const RpcContext&, NetReader& args) {
        while (!args.AtEnd()) args.ReadU32();
    });
    network_system::Register(world, network, &replication, &rpc, false);

    size_t at = 1;
    while (at < size && network.IsActive()) {
        const size_t length = data[at++];
        // A length past the end is cut to what remains: 200 with 5 bytes left takes 5.
        const size_t take = length < size - at ? length : size - at;
        // One sender serves the whole input; 4 is never announced as a connection.
        const ConnectionId sender = 1 + ((data[0] >> 1) & 3);
        transport->incoming.push_back(TransportMessage{sender, std::vector<uint8_t>(data + at, data + at + take)});
        at += take;
        network.Update(0.5);
        world.RunSystems(1.0 / 60.0);
    }
    network.Update(11.0); // time-outs and reconnects
    world.RunSystems(1.0 / 60.0);
    // Stopped here while the world and handlers still exist; declared after the network, they are
    // destroyed before it.
    network.Stop();
    return 0;
}
