// Replication between worlds: a server and clients over the real transport on 127.0.0.1
// (ephemeral ports), and the payload readers on hand-made bytes.
#include "net/ReplicationManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FakeTransport.h"
#include "TestSupport.h"
#include "net/NetworkManager.h"
#include "net/NetworkSystem.h"
#include "net/RPCManager.h"
#include "net/UdpTransport.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::net {
namespace {

// The tests step in simulated time of 1/60 s, so a tick rate of 30 means one send every two steps,
// and ten steps are a sixth of a second however fast the machine runs them.
constexpr double kStep = 1.0 / 60.0;

Transform At(float x, float y = 0.0f, float z = 0.0f) {
    Transform t;
    t.position = {x, y, z};
    return t;
}

// One side of a session: its world, its managers and the transport the manager owns.
struct Node {
    // The world is declared first and so destroyed last, after the managers whose addresses Wire
    // hands to its systems. Those addresses also mean that a Node must not move once wired. The
    // fixture keeps each one behind a unique_ptr, so a growing peers vector moves only pointers.
    core::World world;
    NetworkManager network;
    ReplicationManager replication;
    RPCManager rpc;
    UdpTransport* transport = nullptr;

    explicit Node(const NetworkConfig& config) {
        // The raw pointer is taken before the move, because owned is null afterwards. It gives the
        // tests access to the bound port and stays valid only while the network manager keeps the
        // transport.
        auto owned = std::make_unique<UdpTransport>();
        transport = owned.get();
        network.Initialize(config, std::move(owned));
        // Every node registers the same type in the same order, so both ends of a session agree on
        // the wire id of Transform.
        replication.RegisterType<Transform>("Transform");
    }
    void Wire() { network_system::Register(world, network, &replication, &rpc, false); }
    // A networkId of 0 means that none has been assigned yet; the server fills it in with its
    // first send. Tests pass another value to play an entity that got its id from a scene.
    EntityID Spawn(const Transform& t, uint32_t networkId = 0) {
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, t);
        world.AddComponent(e, Replicated{networkId});
        return e;
    }
    // The client's entity of a network id, or the null id.
    EntityID Mapped(uint32_t networkId) const {
        const auto it = replication.EntityByNetworkId().find(networkId);
        return it == replication.EntityByNetworkId().end() ? kNullEntity : it->second;
    }
    const Transform* TransformOf(uint32_t networkId) {
        // Relies on the null id not being alive: an unknown network id and an entity that has
        // since been destroyed both end up as nullptr.
        const EntityID e = Mapped(networkId);
        return world.IsAlive(e) ? world.GetComponent<Transform>(e) : nullptr;
    }
    // NaN when the client has no such entity, so that a comparison fails instead of crashing.
    glm::vec3 PositionOf(uint32_t networkId) {
        const Transform* t = TransformOf(networkId);
        return t ? t->position : glm::vec3(std::numeric_limits<float>::quiet_NaN());
    }
};

class Replication : public ::testing::Test {
protected:
    // Returns void because the ASSERT macros need that. Port 0 lets the system pick a free port,
    // which is read back from the transport before the clients connect to it.
    void Start(size_t clients, NetworkConfig config = {}) {
        server = std::make_unique<Node>(config);
        server->Wire();
        ASSERT_TRUE(server->network.StartServer(0));
        port = server->transport->GetLocalPort();
        for (size_t i = 0; i < clients; ++i) {
            peers.push_back(std::make_unique<Node>(config));
            peers.back()->Wire();
            ASSERT_TRUE(peers.back()->network.Connect("127.0.0.1", port));
        }
        for (int i = 0; i < 300 && server->network.ConnectedCount() < clients; ++i) Frame();
        ASSERT_EQ(server->network.ConnectedCount(), clients);
        // The server may count a client before that client has handled the accept, so the clients'
        // own view is waited for separately. Without this a test could start with a client that
        // does not yet take part in the session.
        for (int i = 0; i < 300; ++i) {
            bool all = true;
            for (auto& p : peers) all = all && p->network.ConnectedCount() == 1;
            if (all) break;
            Frame();
        }
    }
    // One frame at 60 Hz: every session updates, then every world takes one fixed step.
    void Frame() {
        // Replication sends from the world step, which comes after the network updates, so a delta
        // written in one frame reaches a peer's Update in the next frame at the earliest. Tests
        // therefore wait a few frames before they look at a client.
        server->network.Update(kStep);
        for (auto& p : peers) p->network.Update(kStep);
        server->world.RunSystems(kStep);
        for (auto& p : peers) p->world.RunSystems(kStep);
    }
    // Frames until `done` holds, at most `bound`.
    template <typename Fn>
    bool FramesUntil(Fn done, int bound = 600) {
        // The condition is tested before each frame, so nothing runs if it already holds, and once
        // more after the last frame, so that frame's effect still counts.
        for (int i = 0; i < bound; ++i) {
            if (done()) return true;
            Frame();
        }
        return done();
    }
    // Enough frames for a send, the transport and the next apply step.
    void Settle(int frames = 12) {
        // Twelve frames are 0.2 s of step time, with no sleeping involved.
        for (int i = 0; i < frames; ++i) Frame();
    }

    // Declared before the nodes and so destroyed after them, which keeps the capture in place
    // while peers and server shut down.
    nyra::test::LogCapture log;
    std::unique_ptr<Node> server;
    std::vector<std::unique_ptr<Node>> peers;
    uint16_t port = 0;
};

// ---------------------------------------------------------------------------------------
// The send rate

TEST_F(Replication, SendsFollowTheTickRateAtSixtyStepsASecond) {
    struct Case {
        uint32_t tickRate;
        uint64_t sendsIn60Steps;
    };
    // At 60 steps a second, rate 30 sends on every second step and rate 20 on every third. Rate
    // 240 asks for four sends per step but gets one, hence 60, and rate 0 means a send on every
    // step.
    for (const Case c : {Case{30, 30}, Case{240, 60}, Case{0, 60}, Case{20, 20}}) {
        SCOPED_TRACE(c.tickRate);
        // Start appends to peers, so clients of the previous round have to go first; otherwise
        // Frame would go on updating them and the wait for the clients would include them.
        peers.clear();
        NetworkConfig config;
        config.tickRate = c.tickRate;
        config.deltaReplication = false; // a snapshot goes out every interval, even an empty one
        Start(1, config);
        const uint64_t before = server->replication.GetSnapshotsOut();
        std::vector<uint64_t> perStep;
        for (int i = 0; i < 60; ++i) {
            const uint64_t was = server->replication.GetSnapshotsOut();
            // Only the server's world steps here, without network updates, so the number of sends
            // depends on the step time alone.
            server->world.RunSystems(kStep);
            perStep.push_back(server->replication.GetSnapshotsOut() - was);
        }
        EXPECT_EQ(server->replication.GetSnapshotsOut() - before, c.sendsIn60Steps);
        for (uint64_t n : perStep) EXPECT_LE(n, 1u) << "one send per step at most";
        EXPECT_EQ(server->replication.GetLastOutCount(), 0u);
        // This is checked on the running total: with no entity in the world each snapshot adds
        // exactly 4 bytes, so the sum must stay a multiple of 4.
        EXPECT_EQ(server->replication.GetBytesOut() % 4, 0u) << "empty snapshots are their 4-byte count";
    }
}

TEST_F(Replication, ALongStepSendsOnceAndIsNotCaughtUpAfter) {
    NetworkConfig config;
    config.tickRate = 30;
    config.deltaReplication = false;
    Start(1, config);
    const uint64_t before = server->replication.GetSnapshotsOut();
    server->world.RunSystems(1.0);
    EXPECT_EQ(server->replication.GetSnapshotsOut() - before, 1u);
    // What is left of the long step is cut to one interval: the next steps send at the usual
    // pace after one extra send, instead of a burst of 29.
    for (int i = 0; i < 10; ++i) server->world.RunSystems(kStep);
    // The ten steps span 10/60 s, which is five intervals of 1/30 s. The interval carried over
    // from the long step adds one more, giving 6 after the first send.
    EXPECT_EQ(server->replication.GetSnapshotsOut() - before, 1u + 6u);
}

TEST_F(Replication, NoPeerNoSendAndNoIds) {
    NetworkConfig config;
    // Rate 0 would send on every step, so a count of zero after ten steps can only come from the
    // missing peer and not from an interval that has not run out.
    config.tickRate = 0;
    server = std::make_unique<Node>(config);
    server->Wire();
    ASSERT_TRUE(server->network.StartServer(0));
    const EntityID e = server->Spawn(At(1));
    for (int i = 0; i < 10; ++i) server->world.RunSystems(kStep);
    EXPECT_EQ(server->replication.GetSnapshotsOut(), 0u);
    EXPECT_EQ(server->world.GetComponent<Replicated>(e)->networkId, 0u) << "ids are handed out with the first send";
}

// ---------------------------------------------------------------------------------------
// Deltas

TEST_F(Replication, FirstDeltaCarriesEverythingThenOnlyWhatChanged) {
    Start(2);
    const EntityID a = server->Spawn(At(1));
    const EntityID b = server->Spawn(At(2));
    const EntityID c = server->Spawn(At(3));
    Settle();
    // Ids are given out from 1 in spawn order, so a, b and c are 1, 2 and 3. The lookups further
    // down use these numbers directly.
    EXPECT_EQ(server->world.GetComponent<Replicated>(a)->networkId, 1u);
    EXPECT_EQ(server->world.GetComponent<Replicated>(c)->networkId, 3u);
    for (auto& p : peers) {
        ASSERT_NE(p->TransformOf(3), nullptr);
        EXPECT_EQ(p->PositionOf(1).x, 1.0f);
        EXPECT_EQ(p->PositionOf(3).x, 3.0f);
        EXPECT_EQ(p->world.LiveCount(), 3);
    }

    // One of three moves: each peer's next delta holds one entity with one component.
    const uint64_t deltas = server->replication.GetDeltasOut();
    server->world.GetComponent<Transform>(b)->position.y = 9.0f;
    // Deltas are counted per peer: with two peers one change raises the counter by 2. The last-out
    // count, in contrast, describes a single message and is therefore 1 and not 2.
    ASSERT_TRUE(FramesUntil([&] { return server->replication.GetDeltasOut() == deltas + 2; }, 10));
    EXPECT_EQ(server->replication.GetLastOutCount(), 1u);
    Settle();
    EXPECT_EQ(server->replication.GetDeltasOut(), deltas + 2) << "nothing changed since";
    for (auto& p : peers) {
        EXPECT_EQ(p->PositionOf(2).y, 9.0f);
        EXPECT_EQ(p->replication.GetLastInCount(), 1u);
        EXPECT_TRUE(p->world.HasComponent<TransformDirty>(p->Mapped(2))) << "replicated writes mark it dirty";
    }

    // Destroying an entity puts its id in the removed list.
    server->world.DestroyEntity(a);
    ASSERT_TRUE(FramesUntil([&] { return server->replication.GetDeltasOut() == deltas + 4; }, 10));
    // A removal counts like a changed entity, so a delta with no records and one removed id
    // reports 1.
    EXPECT_EQ(server->replication.GetLastOutCount(), 1u);
    Settle();
    for (auto& p : peers) {
        EXPECT_EQ(p->Mapped(1), kNullEntity);
        EXPECT_EQ(p->world.LiveCount(), 2);
    }

    // Removing only the Transform sends nothing.
    server->world.RemoveComponent<Transform>(c);
    Settle();
    EXPECT_EQ(server->replication.GetDeltasOut(), deltas + 4);
    // Nothing tells the clients that the component is gone, so they keep the last Transform they
    // received.
    for (auto& p : peers) EXPECT_NE(p->TransformOf(3), nullptr);
}

TEST_F(Replication, APeerThatJoinsLaterGetsEverythingWhileTheOthersGetChanges) {
    Start(1);
    server->Spawn(At(1));
    const EntityID moving = server->Spawn(At(2));
    Settle();
    ASSERT_EQ(peers[0]->world.LiveCount(), 2);
    peers.push_back(std::make_unique<Node>(NetworkConfig{}));
    peers.back()->Wire();
    ASSERT_TRUE(peers.back()->network.Connect("127.0.0.1", port));
    // Read before the join is processed, so the difference covers the late peer's two entities and
    // the early peer's one.
    const uint64_t entitiesOut = server->replication.GetEntitiesOut();
    server->world.GetComponent<Transform>(moving)->position.x = 5.0f;
    ASSERT_TRUE(FramesUntil([&] { return peers[1]->world.LiveCount() == 2; }));
    Settle();
    // The late peer's first delta holds both entities; the early one's only the moved one,
    // possibly twice if the move and the join fell into different sends.
    EXPECT_GE(server->replication.GetEntitiesOut() - entitiesOut, 3u);
    for (auto& p : peers) {
        EXPECT_EQ(p->PositionOf(1).x, 1.0f);
        EXPECT_EQ(p->PositionOf(2).x, 5.0f);
    }
}

TEST_F(Replication, AFirstDeltaOf1500EntitiesIsOver64KiBAndArrivesWhole) {
    Start(1);
    for (int i = 0; i < 1500; ++i) server->Spawn(At(static_cast<float>(i), 1.0f, -static_cast<float>(i)));
    ASSERT_TRUE(FramesUntil([&] { return peers[0]->world.LiveCount() == 1500; }, 600));
    // Each record takes 56 bytes: network id, component count, wire id and length at 4 bytes each,
    // then 40 bytes of Transform. 1500 records make 84000 bytes, more than a single UDP datagram
    // can hold, so the transport has to split the message and join it again.
    EXPECT_GT(server->replication.GetBytesOut(), 65536u);
    // The count is that of the last message alone, so 1500 shows that everything came in one delta
    // and not spread over several.
    EXPECT_EQ(peers[0]->replication.GetLastInCount(), 1500u);
    for (uint32_t id : {1u, 750u, 1500u}) {
        const Transform* t = peers[0]->TransformOf(id);
        ASSERT_NE(t, nullptr) << id;
        // Entity i was spawned at x = i and got id i + 1, so id 750 must stand at x = 749.
        EXPECT_EQ(t->position.x, static_cast<float>(id - 1));
        EXPECT_EQ(t->position.z, -static_cast<float>(id - 1));
    }
}

TEST_F(Replication, SceneIdsFromTwoToTheThirtyAreMatchedSmallOnesAlwaysCreated) {
    Start(1);
    Node& client = *peers[0];
    const uint32_t sceneId = kSceneNetworkIdBase + 5;
    const EntityID clientScene = client.Spawn(At(-1), sceneId);
    // This entity has the same small id as one the server will send. The client must not take it
    // over, since small ids are the server's to hand out and a match would be chance.
    const EntityID clientSmall = client.Spawn(At(-2), 5);
    server->Spawn(At(42), sceneId);
    server->Spawn(At(7), 5);
    Settle();
    EXPECT_EQ(client.Mapped(sceneId), clientScene);
    EXPECT_EQ(client.world.GetComponent<Transform>(clientScene)->position.x, 42.0f);
    EXPECT_NE(client.Mapped(5), clientSmall);
    EXPECT_EQ(client.world.GetComponent<Transform>(clientSmall)->position.x, -2.0f);
    EXPECT_EQ(client.PositionOf(5).x, 7.0f);
    // The three are the matched scene entity, the client's own entity with id 5 left as it was,
    // and a new one created for the server's id 5.
    EXPECT_EQ(client.world.LiveCount(), 3);
}

TEST_F(Replication, ServerIdsSkipTheOnesAScenesEntitiesHold) {
    Start(1);
    const EntityID fromScene = server->Spawn(At(0), 2);
    const EntityID a = server->Spawn(At(1));
    const EntityID b = server->Spawn(At(2));
    Settle();
    EXPECT_EQ(server->world.GetComponent<Replicated>(fromScene)->networkId, 2u);
    // Id 2 is taken before any id is handed out, so the two unassigned entities get 1 and 3.
    EXPECT_EQ(server->world.GetComponent<Replicated>(a)->networkId, 1u);
    EXPECT_EQ(server->world.GetComponent<Replicated>(b)->networkId, 3u);
    EXPECT_EQ(peers[0]->world.LiveCount(), 3);
    EXPECT_EQ(peers[0]->PositionOf(3).x, 2.0f);
}

TEST_F(Replication, ANewSessionDropsTheOldOnesEntities) {
    NetworkConfig config;
    config.reconnectDelay = 0.25f;
    Start(1, config);
    server->Spawn(At(1));
    server->Spawn(At(2));
    Settle();
    ASSERT_EQ(peers[0]->world.LiveCount(), 2);
    EXPECT_FALSE(log.Contains("New session (generation"));

    // The server restarts on its port; the client finds it again.
    server->network.Stop();
    // The same port is needed because the client retries the address it first connected to. Only
    // the network session restarts: the server's world keeps its two entities, and the one spawned
    // next makes three.
    ASSERT_TRUE(server->network.StartServer(port));
    server->Spawn(At(3));
    ASSERT_TRUE(FramesUntil([&] { return peers[0]->network.GetSessionGeneration() == 2; }, 600));
    ASSERT_TRUE(FramesUntil([&] { return log.Contains("New session (generation 2)"); }, 120));
    // The count is 2 because the third entity was spawned after the old session had ended, so the
    // client never received it there.
    EXPECT_TRUE(log.Contains("[Network] New session (generation 2): dropped 2 replicated entities from the old one"));
    Settle();
    EXPECT_EQ(peers[0]->world.LiveCount(), 3) << "the new session brings all three again";
}

// ---------------------------------------------------------------------------------------
// Full snapshots

TEST_F(Replication, AFullSnapshotRemovesWhatItNoLongerLists) {
    NetworkConfig config;
    config.deltaReplication = false;
    Start(1, config);
    const EntityID a = server->Spawn(At(1));
    server->Spawn(At(2));
    ASSERT_TRUE(FramesUntil([&] { return peers[0]->world.LiveCount() == 2; }));
    // A snapshot carries no list of removals. The client has to conclude that id 1 is gone from
    // its absence in the next snapshot.
    server->world.DestroyEntity(a);
    ASSERT_TRUE(FramesUntil([&] { return peers[0]->world.LiveCount() == 1; }, 60));
    EXPECT_EQ(peers[0]->Mapped(1), kNullEntity);
    EXPECT_EQ(peers[0]->PositionOf(2).x, 2.0f);
}

// ---------------------------------------------------------------------------------------
// Reading payloads

std::vector<uint8_t> Bytes(std::initializer_list<uint32_t> words) {
    // Each word becomes four bytes, so a payload can be written as the numbers the reader will
    // meet, in order.
    std::vector<uint8_t> out;
    for (uint32_t w : words) AppendU32(out, w);
    return out;
}

// Copies the object's memory as it stands. The delta payloads give its size as a literal 40, so a
// change to the layout of Transform means changing those numbers too.
void AppendTransform(std::vector<uint8_t>& out, const Transform& t) { AppendBytes(out, &t, sizeof(t)); }

struct Reader : ::testing::Test {
    // Transform is the only type registered and gets wire id 0, the id all payloads below use for
    // it. Any other id, such as 7 or 3, is unknown to this manager.
    Reader() { replication.RegisterType<Transform>("Transform"); }
    nyra::test::LogCapture log;
    core::World world;
    ReplicationManager replication;
};

TEST_F(Reader, AnUnknownWireIdInASnapshotEndsThatEntityAndReadingGoesOn) {
    // Two entities follow the count. The first has network id 10 and one component with wire id 7,
    // the second has network id 11 and one with wire id 0. Snapshot components have no length
    // word, so data of an unknown id could not be stepped over; here none follows the 7, and the
    // next entity starts right there.
    std::vector<uint8_t> payload = Bytes({2, 0, 1, 10, 1, 7, 0, 1, 11, 1, 0});
    AppendTransform(payload, At(5));
    replication.ApplySnapshot(world, payload.data(), payload.size(), 0.0);
    EXPECT_TRUE(log.Contains("[Network] Unknown replicated component wireID=7 during deserialization"));
    EXPECT_EQ(world.LiveCount(), 2);
    const EntityID ten = replication.EntityByNetworkId().at(10);
    EXPECT_FALSE(world.HasComponent<Transform>(ten));
    const EntityID eleven = replication.EntityByNetworkId().at(11);
    ASSERT_TRUE(world.HasComponent<Transform>(eleven));
    EXPECT_EQ(world.GetComponent<Transform>(eleven)->position.x, 5.0f);
    EXPECT_EQ(replication.GetLastInCount(), 2u);
}

TEST_F(Reader, ADeltaCreatesWhatItNamesAndRemovesWhatItLists) {
    // One record: network id 5, one component, wire id 0, 40 bytes of data. The 0 appended after
    // the Transform is the number of removals.
    std::vector<uint8_t> payload = Bytes({1, 5, 1, 0, 40});
    AppendTransform(payload, At(3, 4, 5));
    AppendU32(payload, 0);
    replication.ApplyDelta(world, payload.data(), payload.size(), 0.0);
    const EntityID five = replication.EntityByNetworkId().at(5);
    EXPECT_EQ(world.GetComponent<Replicated>(five)->networkId, 5u);
    EXPECT_EQ(world.GetComponent<Transform>(five)->position.z, 5.0f);
    EXPECT_TRUE(world.HasComponent<TransformDirty>(five)) << "replicated writes mark the transform dirty";

    // An unregistered wire id is skipped by its length; a removal of an unknown id is ignored.
    std::vector<uint8_t> second = Bytes({1, 5, 2, 3, 2});
    // These are the two bytes announced by the length word. What follows starts at byte 22, off a
    // 4-byte boundary, and is still read correctly.
    second.push_back(0xEE);
    second.push_back(0xEE);
    AppendU32(second, 0);
    AppendU32(second, 40);
    AppendTransform(second, At(8));
    AppendU32(second, 2);
    AppendU32(second, 5);
    AppendU32(second, 99);
    replication.ApplyDelta(world, second.data(), second.size(), 0.0);
    // The same delta both updates id 5 and removes it. Removals are applied after the records, so
    // the entity ends up gone.
    EXPECT_FALSE(world.IsAlive(five));
    EXPECT_TRUE(replication.EntityByNetworkId().empty());
    EXPECT_EQ(replication.GetDeltasIn(), 2u);
    EXPECT_EQ(replication.GetLastInCount(), 2u) << "one entity and one removal";
}

TEST_F(Reader, CountsAreBoundedByTheBytesLeft) {
    struct Case {
        const char* name;
        bool snapshot;
        std::vector<uint8_t> payload;
        int entities;
    };
    // The count claims 2^32-1 records, but only one complete record follows. That one is still
    // applied, and reading stops where the bytes end instead of looping on the claimed count.
    std::vector<uint8_t> oneThenNothing = Bytes({0xFFFFFFFFu, 4, 1, 0, 40});
    AppendTransform(oneThenNothing, At(1));
    const Case cases[] = {
        {"delta count 2^32-1, no records", false, Bytes({0xFFFFFFFFu}), 0},
        {"delta with one record of 2^32-1", false, oneThenNothing, 1},
        {"delta components 2^32-1", false, Bytes({1, 4, 0xFFFFFFFFu}), 1},
        {"delta removals 2^32-1", false, Bytes({0, 0xFFFFFFFFu, 1}), 0},
        {"snapshot count 2^32-1", true, Bytes({0xFFFFFFFFu, 0, 1, 4, 0}), 1},
        {"snapshot types 2^32-1", true, Bytes({1, 0, 1, 4, 0xFFFFFFFFu}), 1},
        {"three bytes", true, {1, 2, 3}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::World w;
        // A new world and manager per case keep entities and held-back warnings from carrying
        // over. All cases apply at time 0.0, so a shared rate limit could swallow the warning that
        // is expected below.
        ReplicationManager r;
        r.RegisterType<Transform>("Transform");
        log.Clear();
        if (c.snapshot) {
            r.ApplySnapshot(w, c.payload.data(), c.payload.size(), 0.0);
        } else {
            r.ApplyDelta(w, c.payload.data(), c.payload.size(), 0.0);
        }
        EXPECT_EQ(w.LiveCount(), c.entities);
        EXPECT_TRUE(log.Contains("[Network] Truncated replication")) << "one line names the fault";
        EXPECT_EQ(log.Count("Truncated replication"), 1u);
    }
}

TEST_F(Reader, ANonFiniteTransformIsRefusedWithOneWarningPerMessage) {
    std::vector<uint8_t> payload = Bytes({3});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Transform bad = At(nan);
    Transform worse = At(1);
    // The position of this one is finite, so its refusal shows that the check covers the whole
    // Transform and not only where the entity stands.
    worse.scale.y = inf;
    for (uint32_t id : {1u, 2u, 3u}) {
        AppendU32(payload, id);
        AppendU32(payload, 1);
        AppendU32(payload, 0);
        AppendU32(payload, 40);
        AppendTransform(payload, id == 1 ? bad : id == 2 ? worse : At(3));
    }
    AppendU32(payload, 0);
    replication.ApplyDelta(world, payload.data(), payload.size(), 0.0);
    EXPECT_EQ(log.Count("[Network] Refused 2 received component value(s) that are not finite"), 1u);
    // The entity itself is created even though its only component is refused, so the lookup by id
    // succeeds and just the Transform is missing.
    EXPECT_FALSE(world.HasComponent<Transform>(replication.EntityByNetworkId().at(1)));
    EXPECT_FALSE(world.HasComponent<Transform>(replication.EntityByNetworkId().at(2)));
    EXPECT_EQ(world.GetComponent<Transform>(replication.EntityByNetworkId().at(3))->position.x, 3.0f);

    // A finite value later replaces the entity's old one as usual; a bad one leaves it alone.
    std::vector<uint8_t> again = Bytes({1, 3, 1, 0, 40});
    AppendTransform(again, bad);
    AppendU32(again, 0);
    // The time passed in is 20 s after the first message, late enough for the rate limit to let
    // the same kind of warning through again.
    replication.ApplyDelta(world, again.data(), again.size(), 20.0);
    EXPECT_EQ(world.GetComponent<Transform>(replication.EntityByNetworkId().at(3))->position.x, 3.0f);
    EXPECT_EQ(log.Count("[Network] Refused 1 received component value(s) that are not finite"), 1u);
}

TEST_F(Reader, WarningsAPeerCanRepeatAreRateLimited) {
    const std::vector<uint8_t> payload = Bytes({1, 0, 1, 10, 1, 7});
    // The calls cover the times 0.0 to 4.9 s without any real waiting. The first one logs and the
    // other 49 are only counted; the call at 30 s then reports them.
    for (int i = 0; i < 50; ++i) replication.ApplySnapshot(world, payload.data(), payload.size(), i * 0.1);
    EXPECT_EQ(log.Count("Unknown replicated component wireID=7"), 1u);
    replication.ApplySnapshot(world, payload.data(), payload.size(), 30.0);
    EXPECT_TRUE(log.Contains(
        "[Network] Unknown replicated component wireID=7 during deserialization (49 more since the last report)"));
}

TEST_F(Reader, DeltaWriterListsByAscendingIdsAndSkipsUnchangedComponents) {
    ReplicationState baseline;
    ReplicationState current;
    auto bytesOf = [](const Transform& t) {
        std::vector<uint8_t> b(sizeof(t));
        std::memcpy(b.data(), &t, sizeof(t));
        return b;
    };
    // Ids go into both states out of order, so the ascending order in the output cannot come from
    // the order of insertion.
    baseline[9] = {ComponentState{0, bytesOf(At(1))}};
    baseline[4] = {ComponentState{0, bytesOf(At(2))}};
    baseline[6] = {ComponentState{0, bytesOf(At(3))}};
    current[9] = {ComponentState{0, bytesOf(At(1))}};  // unchanged
    current[8] = {ComponentState{0, bytesOf(At(5))}};  // new
    current[4] = {ComponentState{0, bytesOf(At(7))}};  // moved
    current[2] = {};                                   // no registered component: not listed
    std::vector<uint8_t> out;
    ASSERT_TRUE(replication.WriteDelta(baseline, current, out));
    // Two records come first: id 4, which moved, and id 8, which is new. Then follows one removal,
    // id 6, which only the baseline has. Ids 9 and 2 do not appear, and the last-out count is 2 +
    // 1 = 3.
    std::vector<uint8_t> expected = Bytes({2, 4, 1, 0, 40});
    AppendTransform(expected, At(7));
    for (uint32_t w : {8u, 1u, 0u, 40u}) AppendU32(expected, w);
    AppendTransform(expected, At(5));
    for (uint32_t w : {1u, 6u}) AppendU32(expected, w);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(replication.GetLastOutCount(), 3u);
    std::vector<uint8_t> none;
    // With nothing to report the writer returns false and leaves the buffer empty, without even
    // the two zero counts.
    EXPECT_FALSE(replication.WriteDelta(current, current, none));
    EXPECT_TRUE(none.empty());
}

// ---------------------------------------------------------------------------------------
// Sends the transport refuses

TEST(ReplicationSend, ADeltaTheTransportRefusesIsSentWholeAgain) {
    nyra::test::LogCapture log;
    // The transport follows later changes to this script, so it is declared before the network
    // manager that owns the transport and outlives it.
    test::FakeTransport::Script script;
    NetworkManager network;
    NetworkConfig config;
    // Every world step becomes a send, so each RunSystems call below stands for one delta.
    config.tickRate = 0;
    network.Initialize(config, std::make_unique<test::FakeTransport>(script));
    ASSERT_TRUE(network.StartServer(1));
    core::World world;
    ReplicationManager replication;
    replication.RegisterType<Transform>("Transform");
    network_system::Register(world, network, &replication, nullptr, false);
    script.Deliver(1, NetMessage(NetMessageType::ConnectRequest));
    network.Update(0.0);
    const EntityID a = world.CreateEntity();
    world.AddComponent(a, At(1));
    world.AddComponent(a, Replicated{});
    const EntityID b = world.CreateEntity();
    world.AddComponent(b, At(2));
    world.AddComponent(b, Replicated{});

    // Searches backwards for the newest delta and returns the first word of its payload, the
    // entity count. Other messages are passed over, and 0xFFFFFFFF stands for no delta at all, a
    // value none of the checks expects.
    auto lastDeltaEntities = [&] {
        for (auto it = script.sent.rbegin(); it != script.sent.rend(); ++it) {
            if (it->Type() == static_cast<uint8_t>(NetMessageType::Delta)) {
                const NetMessage message = it->Parsed();
                NetReader reader(message.payload.data(), message.payload.size());
                return reader.ReadU32();
            }
        }
        return 0xFFFFFFFFu;
    };
    // The fake records a message even when it refuses it, which is why the failed attempt can be
    // inspected.
    script.sendSucceeds = false;
    world.RunSystems(kStep);
    EXPECT_EQ(lastDeltaEntities(), 2u);
    script.sendSucceeds = true;
    world.GetComponent<Transform>(a)->position.x = 5.0f;
    world.RunSystems(kStep);
    // Only one entity moved since the attempt. A baseline advanced by the refused send would give
    // 1 here; 2 shows that it advances only when the transport takes the message.
    EXPECT_EQ(lastDeltaEntities(), 2u) << "the refused delta never arrived: everything goes again";
    world.GetComponent<Transform>(a)->position.x = 6.0f;
    world.RunSystems(kStep);
    EXPECT_EQ(lastDeltaEntities(), 1u);
}

} // namespace
} // namespace nyra::net

namespace nyra::net {
namespace {

TEST(ReplicationReceive, OnlyTheAcceptingServersPayloadsAreApplied) {
    nyra::test::LogCapture log;
    std::vector<uint8_t> delta = Bytes({1, 5, 1, 0, 40});
    AppendTransform(delta, At(3));
    AppendU32(delta, 0);
    NetMessage message(NetMessageType::Delta);
    message.buffer = delta;
    message.Finish();

    test::FakeTransport::Script script;
    NetworkManager client;
    client.Initialize({}, std::make_unique<test::FakeTransport>(script));
    ASSERT_TRUE(client.Connect("10.0.0.1", 1));
    core::World world;
    ReplicationManager replication;
    replication.RegisterType<Transform>("Transform");
    network_system::Register(world, client, &replication, nullptr, false);
    script.Deliver(1, message); // before the server accepted this client
    script.Deliver(2, message); // not the server
    client.Update(0.0);
    world.RunSystems(kStep);
    // The payload itself is valid, as the same message creates an entity further down, so it is
    // the sender and the state of the connection that decide here.
    EXPECT_EQ(world.LiveCount(), 0);
    NetMessage accept(NetMessageType::ConnectAccept);
    accept.buffer = {1};
    accept.Finish();
    // The accept is queued ahead of the delta, so by the time the delta is handled in the same
    // Update the client already counts as accepted.
    script.Deliver(1, accept);
    script.Deliver(1, message);
    client.Update(0.0);
    world.RunSystems(kStep);
    EXPECT_EQ(world.LiveCount(), 1);

    // A server throws away what clients send.
    test::FakeTransport::Script serverScript;
    NetworkManager server;
    server.Initialize({}, std::make_unique<test::FakeTransport>(serverScript));
    ASSERT_TRUE(server.StartServer(1));
    core::World serverWorld;
    ReplicationManager serverReplication;
    serverReplication.RegisterType<Transform>("Transform");
    network_system::Register(serverWorld, server, &serverReplication, nullptr, false);
    // The peer connects properly first, so its delta is dropped because the receiver is a server
    // and not because the sender is unknown.
    serverScript.Deliver(1, NetMessage(NetMessageType::ConnectRequest));
    serverScript.Deliver(1, message);
    server.Update(0.0);
    serverWorld.RunSystems(kStep);
    EXPECT_EQ(serverWorld.LiveCount(), 0);
    // Zero here means that the payload was dropped before replication counted it, which the empty
    // world alone would not show.
    EXPECT_EQ(serverReplication.GetMessagesIn(), 0u);
}

} // namespace
} // namespace nyra::net
