/*
 * Exercises the network profiler through its static calls: switching it on, recording time and
 * bytes per zone, reading a zone back and printing the report. The figures belong to the whole
 * process rather than to an object, so the fixture resets them on both sides of a test. Hand-fed
 * figures pin the report's layout and arithmetic, and the last test runs two real transports over
 * loopback to see which zones they fill.
 */
#include "net/NetProfiler.h"

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "net/UdpTransport.h"
#include "net/private/NetProfilerState.h"

namespace nyra::net {
namespace {

class NetProfilerTest : public ::testing::Test {
protected:
    void SetUp() override { detail::ResetNetProfilerForTest(); }
    void TearDown() override { detail::ResetNetProfilerForTest(); }
};

TEST_F(NetProfilerTest, ReportWithoutEnableHasOnlyItsHeader) {
    EXPECT_EQ(NetProfiler::Report(-1.0),
              "Network CPU profile (zones nest as indented; % is of one core over 0.0 s)\n"
              "  zone                 total ms      calls     avg us  % core           MB\n");
}

TEST_F(NetProfilerTest, ScopeBegunWhileOffIsNotCounted) {
    {
        // The scope opens while profiling is off and closes after Enable. A count of 0 shows that
        // being on at its end is not enough, so no time is recorded without a valid start.
        NetProfileScope scope(NetProfileZone::Poll);
        NetProfiler::Enable();
    }
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::Poll).calls, 0u);
    { NetProfileScope scope(NetProfileZone::Poll); }
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::Poll).calls, 1u);
}

TEST_F(NetProfilerTest, BytesWithoutCallsDoNotMakeALine) {
    NetProfiler::AddBytes(NetProfileZone::SendTo, 100);
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::SendTo).bytes, 0u); // off: nothing added
    NetProfiler::Enable();
    // The bytes are now kept, yet the zone still has no calls, and the report leaves such a zone
    // out.
    NetProfiler::AddBytes(NetProfileZone::SendTo, 100);
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::SendTo).bytes, 100u);
    EXPECT_EQ(NetProfiler::Report(1.0).find("sendto"), std::string::npos);
}

TEST_F(NetProfilerTest, PercentIsOfOneCoreOverTheSpan) {
    NetProfiler::Enable();
    // 500,000,000 ns is 500 ms in one call, so the average is 500000.00 us, and over 2.0 s it is
    // 25.0% of a core. The 3 * 1048576 bytes print as 3.0 MB.
    NetProfiler::Record(NetProfileZone::Flush, 500'000'000);
    NetProfiler::AddBytes(NetProfileZone::Flush, 3 * 1048576);
    const std::string report = NetProfiler::Report(2.0);
    EXPECT_NE(report.find("over 2.0 s)\n"), std::string::npos);
    char line[256];
    // The two spaces before Flush are its nesting indent and count towards the 18 columns of the
    // label.
    std::snprintf(line, sizeof(line), "  %-18s %10.1f %10llu %10.2f %6.1f%% %12.1f\n", "  Flush", 500.0, 1ull,
                  500000.0, 25.0, 3.0);
    EXPECT_NE(report.find(line), std::string::npos) << report;
    EXPECT_NE(report.find("25.0%"), std::string::npos);
}

TEST_F(NetProfilerTest, ZonesAreReportedInIdOrderWithTheirLabels) {
    NetProfiler::Enable();
    NetProfiler::Record(NetProfileZone::ChannelRecv, 1000);
    NetProfiler::Record(NetProfileZone::Tick, 1000);
    NetProfiler::Record(NetProfileZone::Seal, 1000);
    const std::string report = NetProfiler::Report(0.0);
    // The zones were recorded as ChannelRecv, Tick, Seal, so finding Tick, Seal, ChannelRecv
    // proves that the order does not come from the recording.
    const size_t tick = report.find("  Tick ");
    const size_t seal = report.find("        Seal ");
    const size_t recv = report.find("    ChannelRecv ");
    ASSERT_NE(tick, std::string::npos);
    ASSERT_NE(seal, std::string::npos);
    ASSERT_NE(recv, std::string::npos);
    EXPECT_LT(tick, seal);
    EXPECT_LT(seal, recv);
    EXPECT_NE(report.find("   0.0%"), std::string::npos); // no span: 0 per cent
}

TEST_F(NetProfilerTest, EnableAgainRestartsTheFigures) {
    NetProfiler::Enable();
    NetProfiler::Record(NetProfileZone::Tick, 1000);
    NetProfiler::Enable();
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::Tick).calls, 0u);
}

TEST_F(NetProfilerTest, TransportFillsItsZones) {
    NetProfiler::Enable();
    UdpTransport server;
    UdpTransport client;
    ASSERT_TRUE(server.Listen(0));
    ASSERT_TRUE(client.Connect("127.0.0.1", server.GetLocalPort()));
    // These rounds give the handshake time to run before the message is sent.
    test::Pump(server, client, 3);
    const uint8_t message[100] = {};
    ASSERT_TRUE(client.Send(1, message, sizeof(message), true));
    test::Pump(server, client, 2);
    for (NetProfileZone zone : {NetProfileZone::ChannelSend, NetProfileZone::Flush, NetProfileZone::BuildPacket,
                                NetProfileZone::SendData, NetProfileZone::Seal, NetProfileZone::SendTo,
                                NetProfileZone::Poll, NetProfileZone::RecvFrom, NetProfileZone::Open,
                                NetProfileZone::ChannelRecv}) {
        EXPECT_GT(NetProfiler::Get(zone).calls, 0u) << NetProfiler::Label(zone);
    }
    // ChannelSend counts the 100 message bytes alone. SendTo counts whole datagrams, and since
    // both transports feed the same profiler, its total is the sum of what the two report.
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::ChannelSend).bytes, 100u);
    EXPECT_GT(NetProfiler::Get(NetProfileZone::SendTo).bytes, 0u);
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::SendTo).bytes, server.GetBytesSent() + client.GetBytesSent());
    EXPECT_EQ(NetProfiler::Get(NetProfileZone::Tick).calls, 0u);
}

} // namespace
} // namespace nyra::net
