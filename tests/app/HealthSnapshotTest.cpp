/*
 * Checks how raw engine figures become a HealthSnapshot and how a slot hands one over. The tests
 * start from a common set of figures, change the few that matter and compare the derived fields.
 * Networking is an optional part: without it the role is "none" and the counters stay at zero.
 */
#include "app/HealthSnapshot.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace nyra::app {
namespace {

// With now at 100.0 and the start at 40.0 the uptime is 60 s. The module has a name here but is
// not marked as loaded, so the name must not reach the snapshot.
HealthFigures Base() {
    HealthFigures f;
    f.now = 100.0;
    f.startTime = 40.0;
    f.headless = true;
    f.frameIndex = 600;
    f.tickCount = 590;
    f.fixedDt = 1.0 / 60.0;
    f.projectOpen = true;
    f.projectName = "Sample";
    f.gameModuleName = "Kinetry";
    return f;
}

TEST(HealthSnapshot, BuiltFromEngineFiguresWithoutNetworking) {
    HealthFigures f = Base();
    // Frame 7 is busy for 9 ms and the other 29 for 2 ms, so the average is 67 / 30, about 2.23
    // ms, and the maximum is 9 ms.
    for (int i = 0; i < 30; ++i) f.window.Add(i == 7 ? 9.0 : 2.0, 16.7);
    const HealthSnapshot s = BuildHealthSnapshot(f);
    EXPECT_EQ(s.version, "1.2.0");
    EXPECT_EQ(s.buildConfig, "Shipping");
    EXPECT_EQ(s.platform, "Linux x64");
    EXPECT_EQ(s.pid, static_cast<uint32_t>(::getpid()));
    EXPECT_TRUE(s.headless);
    EXPECT_DOUBLE_EQ(s.publishedAt, 100.0);
    EXPECT_DOUBLE_EQ(s.uptimeSec, 60.0);
    EXPECT_FALSE(s.draining);
    EXPECT_EQ(s.project, "Sample");
    EXPECT_EQ(s.gameModule, ""); // no module loaded
    EXPECT_EQ(s.frames, 600u);
    EXPECT_EQ(s.ticks, 590u);
    EXPECT_NEAR(s.framePeriodMsAvg, 16.7, 1e-9);
    EXPECT_NEAR(s.frameBusyMsAvg, (29 * 2.0 + 9.0) / 30.0, 1e-9);
    EXPECT_DOUBLE_EQ(s.frameBusyMsMax, 9.0);
    EXPECT_EQ(s.role, "none");
    EXPECT_FALSE(s.netEnabled);
    EXPECT_EQ(s.bytesSent + s.datagramsSent + s.snapshotsOut, 0u);
    EXPECT_TRUE(s.peers.empty());
    EXPECT_GT(s.residentBytes, 0u);
}

TEST(HealthSnapshot, EdgeFigures) {
    HealthFigures f = Base();
    // A start time of 0.0 means no start was recorded. The uptime is then 0, not 100.0 - 0.0 = 100
    // s.
    f.startTime = 0.0;
    f.quitRequested = true;
    f.gameModuleLoaded = true;
    const HealthSnapshot s = BuildHealthSnapshot(f);
    EXPECT_EQ(s.uptimeSec, 0.0);
    EXPECT_TRUE(s.draining);
    EXPECT_EQ(s.gameModule, "Kinetry");
    EXPECT_EQ(s.frameBusyMsAvg + s.frameBusyMsMax + s.framePeriodMsAvg, 0.0); // empty window
    f.projectOpen = false;
    EXPECT_EQ(BuildHealthSnapshot(f).project, "");
}

TEST(HealthSnapshot, ServerWithThreePeers) {
    HealthFigures f = Base();
    HealthNetworkFigures net;
    net.role = 1;
    net.connections = 3;
    net.maxConnections = 16;
    // Having a transport at all is what makes the snapshot encrypted; resetting it below clears
    // that flag but leaves the server listening.
    net.transport = HealthNetworkFigures::Transport{};
    net.transport->port = 27015;
    net.transport->serverKeyHex = std::string(64, 'a');
    net.peers = {{1, 1, 10.0f}, {2, 2, 20.0f}, {3, 3, 30.0f}};
    f.network = net;
    HealthSnapshot s = BuildHealthSnapshot(f);
    EXPECT_EQ(s.role, "server");
    EXPECT_TRUE(s.listening);
    EXPECT_TRUE(s.encrypted);
    EXPECT_EQ(s.connections, 3u);
    EXPECT_EQ(s.peers.size(), 3u);
    EXPECT_EQ(s.serverKey.size(), 64u);

    // The transport still carries its key, yet a client snapshot must show neither a key nor a
    // listener.
    f.network->role = 2;
    s = BuildHealthSnapshot(f);
    EXPECT_EQ(s.role, "client");
    EXPECT_FALSE(s.listening);
    EXPECT_TRUE(s.serverKey.empty());
    f.network->role = 1;
    f.network->transport.reset();
    s = BuildHealthSnapshot(f);
    EXPECT_TRUE(s.listening);
    EXPECT_FALSE(s.encrypted);
}

TEST(HealthSnapshot, SlotStartsUnpublished) {
    HealthSnapshotSlot slot;
    // A publishedAt of 0.0 is the mark that the health rule reads as "no snapshot published yet".
    EXPECT_EQ(slot.Copy().publishedAt, 0.0);
    slot.Publish(BuildHealthSnapshot(Base()));
    EXPECT_EQ(slot.Copy().project, "Sample");
}

} // namespace
} // namespace nyra::app
