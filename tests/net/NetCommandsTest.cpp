// The bodies of "net.reptest" and "net.profile", and the mover of the test entities.
#include "net/NetCommands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "FakeTransport.h"
#include "net/NetProfiler.h"
#include "net/NetworkManager.h"
#include "net/ReplicationManager.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::net {
namespace {

// Calls the command bodies directly, without a console, and checks the reply text against what
// really appeared in the world. The fixture starts a server on a fake transport, and each spawn
// goes through a replication manager that hands out network ids. The helpers count entities,
// movers and systems by walking the world, so a reply that claims more than was spawned fails.
// Some tests then step the world's systems to see the movers travel.
size_t CountSystems(const core::World& world, const std::string& name) {
    size_t n = 0;
    for (const auto& s : world.Systems()) n += s.name == name ? 1 : 0;
    return n;
}

size_t Count(core::World& world) {
    size_t n = 0;
    world.Each<Replicated, Transform>([&](EntityID, Replicated&, Transform&) { ++n; });
    return n;
}

size_t Movers(core::World& world) {
    size_t n = 0;
    world.Each<NetRepTestMover>([&](EntityID, NetRepTestMover&) { ++n; });
    return n;
}

class RepTest : public ::testing::Test {
protected:
    void SetUp() override {
        network.Initialize({}, std::make_unique<test::FakeTransport>(script));
        ASSERT_TRUE(network.StartServer(1));
        replication.RegisterType<Transform>("Transform");
    }
    // Spawns into the fixture's own world, so entities and systems pile up over several calls in
    // one test.
    std::string Run(std::vector<std::string> args) { return RunRepTestCommand(&network, &replication, &world, args); }

    // Declared before network so that it is destroyed after it: the manager owns the transport,
    // which refers to this script.
    test::FakeTransport::Script script;
    NetworkManager network;
    ReplicationManager replication;
    core::World world;
};

TEST_F(RepTest, CountsAndFractionsFollowTheReadingRules) {
    struct Case {
        std::vector<std::string> args;
        std::string reply;
        size_t moving;
    };
    // No arguments mean 100 entities, none moving. Text after a leading number is ignored (12x is
    // 12), and a negative or unreadable count gives 0. The fraction is held to 0..1, with nan as
    // 0, and the moving count is rounded: 10 * 0.25 = 2.5 gives 3.
    const Case cases[] = {
        {{}, "spawned 100 replicated entities (0 moving)", 0},
        {{"10", "0.25"}, "spawned 10 replicated entities (3 moving)", 3},
        {{"-5"}, "spawned 0 replicated entities (0 moving)", 0},
        {{"abc"}, "spawned 0 replicated entities (0 moving)", 0},
        {{"4", "7"}, "spawned 4 replicated entities (4 moving)", 4},
        {{"4", "-1"}, "spawned 4 replicated entities (0 moving)", 0},
        {{"4", "nan"}, "spawned 4 replicated entities (0 moving)", 0},
        {{"100", "0.5"}, "spawned 100 replicated entities (50 moving)", 50},
        {{"12x", "0.5y"}, "spawned 12 replicated entities (6 moving)", 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        // A new world for each case keeps the counts from adding up, while the replication manager
        // is shared.
        core::World fresh;
        EXPECT_EQ(RunRepTestCommand(&network, &replication, &fresh, c.args), c.reply);
        EXPECT_EQ(Movers(fresh), c.moving);
        // The mover system is added only when something moves.
        EXPECT_EQ(CountSystems(fresh, "NetRepTestMover"), c.moving > 0 ? 1u : 0u);
    }
}

TEST_F(RepTest, EntitiesFillRowsOf32AndTheFirstOnesMove) {
    EXPECT_EQ(Run({"40", "0.1"}), "spawned 40 replicated entities (4 moving)");
    std::vector<EntityID> order;
    world.Each<Replicated>([&](EntityID e, Replicated&) { order.push_back(e); });
    ASSERT_EQ(order.size(), 40u);
    // Network ids follow the spawn order from 1.
    EntityID e33{};
    world.Each<Replicated, Transform>([&](EntityID e, Replicated& r, Transform& t) {
        // Ids start at 1, so id 34 is the entity with index 33: column 33 % 32 = 1 and row 33 / 32
        // = 1, hence x = 1 and z = 1.
        if (r.networkId == 34) e33 = e;
        EXPECT_EQ(t.rotation, glm::quat(1, 0, 0, 0));
        EXPECT_EQ(t.scale, glm::vec3(1.0f));
    });
    const Transform* t = world.GetComponent<Transform>(e33);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->position, glm::vec3(1.0f, 0.0f, 1.0f)) << "entity 33 of a run";
    world.Each<NetRepTestMover, Replicated>([&](EntityID, NetRepTestMover& m, Replicated& r) {
        // Back from the id to the index in the run. With 40 * 0.1 = 4 movers, only indices 0 to 3
        // may carry the component.
        const uint32_t d = r.networkId - 1;
        EXPECT_LT(d, 4u);
        EXPECT_FLOAT_EQ(m.phase, static_cast<float>(d) * 0.37f);
        EXPECT_EQ(m.baseX, static_cast<float>(d));
    });

    // The mover: each circles its centre once every 2 pi seconds.
    for (int i = 0; i < 30; ++i) world.RunSystems(1.0 / 60.0);
    world.Each<NetRepTestMover, Transform>([&](EntityID, NetRepTestMover& m, Transform& tr) {
        // Thirty steps of 1/60 s make 0.5 s, at one radian a second. Index 2 has phase 0.74, so
        // its angle is 1.24 and its x is 2 + sin(1.24), about 2.95.
        const float angle = 0.5f + m.phase;
        EXPECT_NEAR(tr.position.x, m.baseX + std::sin(angle), 1e-4f);
        EXPECT_EQ(tr.position.y, m.baseY);
        EXPECT_NEAR(tr.position.z, m.baseZ + std::cos(angle), 1e-4f);
    });
}

TEST_F(RepTest, TwoMovingRunsAddTheMoverOnceAndBothMove) {
    Run({"3", "1"});
    Run({"2", "1"});
    EXPECT_EQ(CountSystems(world, "NetRepTestMover"), 1u);
    EXPECT_EQ(Movers(world), 5u);
    // Each run's numbering starts again at 0: two entities share each of the first centres.
    size_t atOrigin = 0;
    // Both runs are shorter than a row of 32, so only index 0 of each has its centre at x = 0.
    world.Each<NetRepTestMover>([&](EntityID, NetRepTestMover& m) { atOrigin += m.baseX == 0.0f ? 1 : 0; });
    EXPECT_EQ(atOrigin, 2u);
    // The largest angle is 0.5 + 0.74 = 1.24, still short of a quarter turn, so each cosine is
    // above zero and z must differ from the centre's.
    world.RunSystems(0.5);
    world.Each<NetRepTestMover, Transform>([&](EntityID, NetRepTestMover& m, Transform& t) {
        EXPECT_NE(t.position.z, m.baseZ) << "moved";
    });
    // Network ids keep counting and skip ones in use.
    const EntityID taken = world.CreateEntity();
    // The two runs used ids 1 to 5. With 7 taken by hand, the next two entities must get 6 and 8.
    world.AddComponent(taken, Replicated{7});
    Run({"2"});
    std::vector<uint32_t> ids;
    world.Each<Replicated>([&](EntityID, Replicated& r) { ids.push_back(r.networkId); });
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(RepTest, ACountOver100000IsRefused) {
    // The last count has 23 digits, more than 64 bits can hold, and must be refused as too large,
    // not wrap to a small number.
    for (const char* count : {"100001", "1000000000", "99999999999999999999999"}) {
        const std::string reply = Run({count});
        // Stops at the first count let through: the next one would take the machine's memory.
        ASSERT_NE(reply.find("is over the limit of 100000 entities; nothing spawned"), std::string::npos) << reply;
        ASSERT_EQ(world.LiveCount(), 0) << count;
    }
    // The limit itself is allowed. The world is still empty here, since each refused run spawned
    // nothing.
    EXPECT_EQ(Run({"100000"}), "spawned 100000 replicated entities (0 moving)");
    EXPECT_EQ(Count(world), 100000u);
}

TEST(RepTestElsewhere, OnlyAServerWithASessionSpawns) {
    core::World world;
    ReplicationManager replication;
    EXPECT_EQ(RunRepTestCommand(nullptr, &replication, &world, {}), "no network session");
    test::FakeTransport::Script script;
    NetworkManager client;
    client.Initialize({}, std::make_unique<test::FakeTransport>(script));
    // A missing replication manager or world gets the same reply as a missing network.
    EXPECT_EQ(RunRepTestCommand(&client, nullptr, &world, {}), "no network session");
    EXPECT_EQ(RunRepTestCommand(&client, &replication, nullptr, {}), "no network session");
    // The fake transport accepts by default, so the manager is now a client, and the refusal below
    // is about its role and not about a missing session.
    ASSERT_TRUE(client.Connect("10.0.0.1", 1));
    EXPECT_EQ(RunRepTestCommand(&client, &replication, &world, {"10", "1"}), "net.reptest: server only");
    EXPECT_EQ(world.LiveCount(), 0);
    // The refused run asked for movers, so this also shows that the system is not added before the
    // role is checked.
    EXPECT_TRUE(world.Systems().empty());
}

TEST(NetProfileCommand, SaysHowToStartWithoutTheProfiler) {
    // Enabling lasts for the whole process, so the reply without the profiler can be seen only if
    // no earlier test turned it on.
    if (NetProfiler::IsEnabled()) GTEST_SKIP() << "the profiler was enabled by an earlier test";
    EXPECT_EQ(RunProfileCommand(), "net.profile: start with --net-profile");
    NetProfiler::Enable();
    { NetProfileScope zone(NetProfileZone::Tick); }
    // The zone above closes with its own braces, so its time is recorded before the report is
    // made.
    const std::string report = RunProfileCommand();
    EXPECT_EQ(report.rfind("Network CPU profile", 0), 0u) << report;
    EXPECT_NE(report.find("  Tick "), std::string::npos) << report;
}

} // namespace
} // namespace nyra::net
