// The server's replication cost with 1,000 replicated Transform entities, half of them moving,
// sent to 8 clients at 30 Hz over the real transport on 127.0.0.1, with 60 fixed steps a
// second:
//   - "send_fraction": the server's fixed step (the mover and "NetworkReplicationSend") as a
//     fraction of the 1/60 s step, averaged over the steps (goal <= 0.06);
//   - "update_fraction": the server's NetworkManager::Update per frame, the same way;
//   - "payload_per_floor": replication payload bytes per peer per second against the floor of
//     56 bytes per changed entity (its id, count, wire id, length and 40 bytes) in the same run;
//   - "wire_per_floor": the UDP bytes the server sent per peer per second against that floor
//     (session header, channel framing, sealing and datagram headers on top).
#include <chrono>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/NetCommands.h"
#include "net/NetworkManager.h"
#include "net/NetworkSystem.h"
#include "net/ReplicationManager.h"
#include "net/UdpTransport.h"
#include "world/Transform.h"
#include "world/World.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace nyra;

constexpr double kStep = 1.0 / 60.0;
constexpr int kPeers = 8;
constexpr double kFloorBytesPerEntity = 56.0;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Side {
    core::World world;
    net::NetworkManager network;
    net::ReplicationManager replication;
    net::UdpTransport* transport = nullptr;

    Side() {
        auto owned = std::make_unique<net::UdpTransport>();
        transport = owned.get();
        network.Initialize(net::NetworkConfig{}, std::move(owned));
        replication.RegisterType<Transform>("Transform");
        net::network_system::Register(world, network, &replication, nullptr, false);
    }
};

void BM_ServerSend1000EntitiesTo8Peers(benchmark::State& state) {
    Side server;
    if (!server.network.StartServer(0)) {
        state.SkipWithError("cannot listen");
        return;
    }
    net::RunRepTestCommand(&server.network, &server.replication, &server.world, {"1000", "0.5"});
    std::vector<std::unique_ptr<Side>> clients;
    for (int i = 0; i < kPeers; ++i) {
        clients.push_back(std::make_unique<Side>());
        clients.back()->network.Connect("127.0.0.1", server.transport->GetLocalPort());
    }
    Clock::duration sendTime{}, updateTime{};
    auto frame = [&](bool measure) {
        const auto t0 = Clock::now();
        server.network.Update(kStep);
        const auto t1 = Clock::now();
        server.world.RunSystems(kStep);
        const auto t2 = Clock::now();
        for (auto& c : clients) {
            c->network.Update(kStep);
            c->world.RunSystems(kStep);
        }
        if (measure) {
            updateTime += t1 - t0;
            sendTime += t2 - t1;
        }
    };
    for (int i = 0; i < 600 && server.network.ConnectedCount() < kPeers; ++i) frame(false);
    if (server.network.ConnectedCount() != kPeers) {
        state.SkipWithError("peers did not connect");
        return;
    }
    // The first deltas carry everything; the measurement starts after them.
    for (int i = 0; i < 60; ++i) frame(false);

    constexpr int kSteps = 600;
    const uint64_t entitiesBefore = server.replication.GetEntitiesOut();
    const uint64_t payloadBefore = server.replication.GetBytesOut();
    const uint64_t wireBefore = server.transport->GetBytesSent();
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i) frame(true);
    }
    const double steps = static_cast<double>(kSteps) * static_cast<double>(state.iterations());
    const double simulated = steps * kStep;
    const double changedPerPeer = static_cast<double>(server.replication.GetEntitiesOut() - entitiesBefore) / kPeers;
    const double floor = changedPerPeer * kFloorBytesPerEntity / simulated;
    const double payload = static_cast<double>(server.replication.GetBytesOut() - payloadBefore) / kPeers / simulated;
    const double wire = static_cast<double>(server.transport->GetBytesSent() - wireBefore) / kPeers / simulated;
    state.counters["send_fraction"] = Seconds(sendTime) / steps / kStep;
    state.counters["update_fraction"] = Seconds(updateTime) / steps / kStep;
    state.counters["floor_B_per_peer_s"] = floor;
    state.counters["payload_per_floor"] = payload / floor;
    state.counters["wire_per_floor"] = wire / floor;
    for (auto& c : clients) {
        if (c->world.LiveCount() != 1000) state.SkipWithError("a client is missing entities");
    }
}
BENCHMARK(BM_ServerSend1000EntitiesTo8Peers)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
