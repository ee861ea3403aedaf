/*
 * Connects the network manager to the world's systems. On a server, a PostUpdate system captures
 * the replicated state at the configured tick rate and sends it as a full snapshot or as a delta
 * per peer. On a client, message handlers merely queue incoming payloads, and a PreUpdate system
 * applies them, so entities change at a fixed point of the frame and not in the middle of message
 * dispatch. RPC messages skip the queue and go straight to the RPC manager.
 */
#include "net/NetworkSystem.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/Log.h"
#include "net/NetProfiler.h"
#include "net/NetworkManager.h"
#include "net/ReplicationManager.h"
#include "net/RPCManager.h"
#include "world/System.h"
#include "world/World.h"

namespace nyra::net::network_system {
namespace {

enum class PendingKind : uint8_t { Snapshot = 0, Delta = 1 };

// Owns a copy of the payload, because the manager reuses its message object for the next one it
// parses.
struct PendingReplication {
    PendingKind kind = PendingKind::Snapshot;
    std::vector<uint8_t> payload;
};

// What every copy of the send system's tick shares.
struct SendState {
    // Seconds gathered since the last send that have not been used up yet.
    double accumulator = 0.0;
    // The capture each peer was last brought up to. Captures are immutable and shared, so many
    // peers can point to the same one.
    std::unordered_map<ConnectionId, std::shared_ptr<const ReplicationState>> baselines;
};

// Sends each connected peer the difference between its baseline and one fresh capture, then makes
// that capture its new baseline. The baseline moves when the transport takes the message, without
// waiting for an answer from the peer, so deltas must go out reliably: a lost one would leave a
// gap that later deltas do not fill.
void SendDeltas(core::World& world, NetworkManager& network, ReplicationManager& replication, SendState& state) {
    std::shared_ptr<const ReplicationState> current;
    {
        NetProfileScope zone(NetProfileZone::Serialize);
        current = std::make_shared<const ReplicationState>(replication.CaptureState(world));
    }
    const std::vector<NetConnection> connections = network.GetConnections();
    // Baselines of departed peers are removed first, which also releases captures that nobody else
    // uses.
    for (auto it = state.baselines.begin(); it != state.baselines.end();) {
        const bool connected = std::any_of(connections.begin(), connections.end(), [&](const NetConnection& c) {
            return c.connectionId == it->first && c.state == ConnectionState::Connected;
        });
        it = connected ? std::next(it) : state.baselines.erase(it);
    }
    // Peers that took the same earlier capture get the same delta: it is written once.
    struct Written {
        const ReplicationState* baseline;
        std::shared_ptr<const ReplicationState> keep; // so the address stays that baseline's
        bool any;
        uint64_t items;
        NetMessage message;
    };
    std::vector<Written> written;
    // One shared empty state gives all new peers the same baseline address, so their full first
    // delta is built once too.
    static const ReplicationState kEmpty;
    for (const NetConnection& connection : connections) {
        if (connection.state != ConnectionState::Connected) continue;
        const auto found = state.baselines.find(connection.connectionId);
        std::shared_ptr<const ReplicationState> keep = found == state.baselines.end() ? nullptr : found->second;
        const ReplicationState* baseline = keep ? keep.get() : &kEmpty;
        // Baselines are compared by address, not by content. With nine peers on the previous
        // capture and one newcomer, two deltas are built for ten sends.
        auto delta = std::find_if(written.begin(), written.end(), [&](const Written& w) { return w.baseline == baseline; });
        if (delta == written.end()) {
            Written fresh{baseline, keep, false, 0, NetMessage(NetMessageType::Delta)};
            fresh.any = ReplicationManager::BuildDelta(*baseline, *current, fresh.message.buffer, fresh.items);
            if (fresh.any) fresh.message.Finish();
            written.push_back(std::move(fresh));
            // push_back may move the elements, so the iterator is taken anew.
            delta = std::prev(written.end());
        }
        // Stays true when there is nothing to send, so an unchanged peer still moves on to the
        // current capture and shares its delta with the others next time.
        bool taken = true;
        if (delta->any) {
            // Counted per recipient, although the bytes were written once.
            replication.CountDelta(delta->message.payload.size(), delta->items);
            NetProfiler::AddBytes(NetProfileZone::Serialize, delta->message.payload.size());
            taken = network.SendTo(connection.connectionId, delta->message, true);
        }
        // A delta the transport refused never reaches the peer: its next one starts from
        // nothing and carries everything again, or the peer would stay behind for good.
        if (taken) {
            state.baselines[connection.connectionId] = current;
        } else {
            state.baselines.erase(connection.connectionId);
        }
    }
}

// Runs once per world step on the server and decides whether this step sends.
void SendTick(core::World& world, double dt, NetworkManager& network, ReplicationManager& replication,
              SendState& state) {
    if (network.GetRole() != NetRole::Server || network.ConnectedCount() == 0) {
        // Connection ids start at 1 again when the server restarts: a baseline kept from
        // before would spare a new peer the entities it has never seen.
        state.baselines.clear();
        return;
    }
    // Comes before the rate check, so new entities get their ids even in steps that send nothing.
    replication.AssignNetworkIds(world);
    const uint32_t tickRate = network.GetConfig().tickRate;
    // A tick rate of 0 skips the timing and sends in each step.
    if (tickRate != 0) {
        state.accumulator += dt;
        const double interval = 1.0 / static_cast<double>(tickRate);
        // The microsecond of slack absorbs rounding. At 20 ticks per second the interval is 0.05,
        // and three steps of 1/60 s may add up to slightly less; without the slack the send would
        // slip to the fourth step.
        if (interval > state.accumulator + 0.000001) return;
        // Subtracting keeps the remainder, so the average rate holds. A step of 0.5 s at an
        // interval of 0.05 leaves 0.45, which is cut to 0.05, so the next step sends once more and
        // the rest is forgotten.
        state.accumulator -= interval;
        // No catching up: at most one send per step, and no backlog.
        if (state.accumulator > interval) state.accumulator = interval;
    }
    if (network.GetConfig().deltaReplication) {
        SendDeltas(world, network, replication, state);
        return;
    }
    NetMessage message(NetMessageType::Snapshot);
    {
        NetProfileScope zone(NetProfileZone::Serialize);
        replication.SerializeSnapshot(world, message.buffer);
        NetProfiler::AddBytes(NetProfileZone::Serialize, message.buffer.size());
    }
    message.Finish();
    // Unreliable is enough here, since a snapshot does not build on an earlier one and the next
    // tick sends another.
    network.Broadcast(message, false);
}

// Applies what the handlers queued since the last step, in order of arrival, which matters because
// a delta builds on what came before it.
void ApplyTick(core::World& world, NetworkManager& network, ReplicationManager& replication,
               std::vector<PendingReplication>& queue, int32_t& lastGeneration) {
    // The session check below waits for the first data as well, so after a reconnect the old
    // entities stay until the new session delivers something.
    if (queue.empty()) return;
    // Leftovers of a session that has ended are thrown away instead of being applied to a world
    // that is no longer a client's.
    if (network.GetRole() != NetRole::Client) {
        queue.clear();
        return;
    }
    const int32_t generation = network.GetSessionGeneration();
    if (generation != lastGeneration) {
        // 0 means that no session has been seen yet, so there is nothing to drop. The first
        // session goes from 0 to 1 and drops nothing; a reconnect goes from 1 to 2 and clears the
        // old entities before new data is applied.
        if (lastGeneration != 0) {
            const uint32_t dropped = replication.DropReplicatedEntities(world);
            LogNetwork.Info("New session (generation {}): dropped {} replicated entities from the old one", generation,
                            dropped);
        }
        lastGeneration = generation;
    }
    // Taken out first: nothing an apply does may add to the list being walked.
    std::vector<PendingReplication> messages = std::move(queue);
    queue.clear();
    for (const PendingReplication& pending : messages) {
        if (pending.kind == PendingKind::Delta) {
            replication.ApplyDelta(world, pending.payload.data(), pending.payload.size(), network.GetClock());
        } else {
            replication.ApplySnapshot(world, pending.payload.data(), pending.payload.size(), network.GetClock());
        }
    }
}

} // namespace

// A null replication or rpc leaves out its part. The systems and handlers keep references to the
// network and the two managers, so these must outlive both the world's systems and the registered
// handlers.
void Register(core::World& world, NetworkManager& network, ReplicationManager* replication, RPCManager* rpc,
              bool tick) {
    if (replication != nullptr) {
        // Held by shared_ptr because the callable may be copied, and the copies must work on one
        // accumulator and one set of baselines.
        auto sendState = std::make_shared<SendState>();
        world.AddSystem(core::SystemDescriptor{
            kSendSystemName, core::SystemPhase::PostUpdate, 100,
            [&network, replication, sendState](core::World& w, double dt) {
                SendTick(w, dt, network, *replication, *sendState);
            }});

        auto queue = std::make_shared<std::vector<PendingReplication>>();
        // Replication runs one way: only what a client's server sends once it accepted the
        // client is kept, whole.
        auto handler = [&network, queue](PendingKind kind) {
            return [&network, queue, kind](ConnectionId sender, const NetMessage& message) {
                // The role is checked on arrival, not at registration, because the same manager
                // can be server in one session and client in the next.
                if (network.GetRole() != NetRole::Client || sender != network.GetServerConnection()) return;
                const NetConnection* server = network.FindConnection(sender);
                if (server == nullptr || server->state != ConnectionState::Connected) return;
                queue->push_back(PendingReplication{kind, message.payload});
            };
        };
        network.RegisterHandler(static_cast<uint8_t>(NetMessageType::Snapshot), handler(PendingKind::Snapshot));
        network.RegisterHandler(static_cast<uint8_t>(NetMessageType::Delta), handler(PendingKind::Delta));

        auto lastGeneration = std::make_shared<int32_t>(0);
        // Applying before the update and sending after it means game systems see the received
        // state, and the server sends what the same step produced.
        world.AddSystem(core::SystemDescriptor{
            kApplySystemName, core::SystemPhase::PreUpdate, -90,
            [&network, replication, queue, lastGeneration](core::World& w, double) {
                ApplyTick(w, network, *replication, *queue, *lastGeneration);
            }});
    }
    if (rpc != nullptr) {
        network.RegisterHandler(static_cast<uint8_t>(NetMessageType::Rpc),
                                [&network, rpc](ConnectionId sender, const NetMessage& message) {
                                    rpc->OnRpcMessage(network, sender, message);
                                });
    }
    LogNetwork.Info("Network systems registered with ECS world (tick={}, replication={}, rpc={})", tick,
                    replication != nullptr, rpc != nullptr);
}

} // namespace nyra::net::network_system
