// The GPU profiler's CPU half: the 60-sample ring per name, the rows and their statistics,
// the table text and the r.profilegpu.auto argument and countdown.
#include "rhi/private/renderer/profiler/GpuProfile.h"

#include <gtest/gtest.h>

namespace nyra::rhi {
namespace {

// Three samples leave most of the ring unused. Were the empty slots counted, the minimum would be
// 0 and the average far below (3 + 1 + 2) / 3 = 2.
TEST(GpuProfile, StatisticsUseOnlyTheSamplesTaken) {
    GpuProfile p;
    p.active = true;
    for (double ms : {3.0, 1.0, 2.0}) p.Record("Scene", 1, ms);
    const GpuTimingRow& row = p.Rows().back();
    EXPECT_FLOAT_EQ(row.lastMs, 2);
    EXPECT_FLOAT_EQ(row.avgMs, 2);
    EXPECT_FLOAT_EQ(row.minMs, 1);
    EXPECT_FLOAT_EQ(row.maxMs, 3);
}

TEST(GpuProfile, HistoryIsARingOfSixty) {
    GpuProfile p;
    // Samples 1 to 61 overfill the ring by one. The 61st wraps to slot 0 and leaves next at 1, so
    // 2..61 remain, with an average of (2 + 61) / 2 = 31.5.
    for (int i = 1; i <= 61; ++i) p.Record("Frame", 0, i);
    const GpuScopeHistory* h = p.History("Frame");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->count, 60u);
    EXPECT_EQ(h->next, 1u);
    EXPECT_FLOAT_EQ(h->samples[0], 61);  // the oldest sample was overwritten
    const GpuTimingRow& row = p.Rows().back();
    EXPECT_FLOAT_EQ(row.minMs, 2);
    EXPECT_FLOAT_EQ(row.maxMs, 61);
    EXPECT_FLOAT_EQ(row.avgMs, 31.5f);
}

TEST(GpuProfile, ScopesOfOneNameShareOneHistory) {
    GpuProfile p;
    p.Record("UI", 1, 4);
    p.Record("UI", 1, 2);
    ASSERT_EQ(p.Rows().size(), 2u);
    EXPECT_FLOAT_EQ(p.Rows()[0].avgMs, 4);  // each row as the history stood after its sample
    EXPECT_FLOAT_EQ(p.Rows()[1].avgMs, 3);
    EXPECT_EQ(p.History("UI")->count, 2u);
    // A new read-back drops the rows but keeps the histories, so averages carry on across frames.
    p.BeginReadback();
    EXPECT_TRUE(p.Rows().empty());
    EXPECT_EQ(p.History("UI")->count, 2u);
}

// The third argument is nanoseconds per tick: 2000 ticks at 1 ns are 0.002 ms, and a million ticks
// at 2.5 ns are 2.5 ms. A reversed pair gives 0 rather than a negative or huge time.
TEST(GpuProfile, PairOfTimestampsInMilliseconds) {
    EXPECT_DOUBLE_EQ(GpuProfile::PairMs(1000, 3000, 1.0), 0.002);
    EXPECT_DOUBLE_EQ(GpuProfile::PairMs(0, 1000000, 2.5), 2.5);
    EXPECT_DOUBLE_EQ(GpuProfile::PairMs(3000, 1000, 1.0), 0.0);  // end before begin
}

TEST(GpuProfile, TableText) {
    GpuProfile p;
    EXPECT_EQ(p.Format(), "GPU timestamps unavailable on this device");
    p.active = true;
    EXPECT_EQ(p.Format(), "no GPU timings yet (render a frame first)");
    p.Record("Frame", 0, 1.5);
    p.Record("Scene", 1, 1.25);
    // The depth indents the name by two spaces per level inside its column, so the numbers stay
    // aligned. At three decimals 0.0005 rounds up to 0.001.
    p.Record("Cull", 2, 0.0005);
    EXPECT_EQ(p.Format(),
              "pass (ms)                      last      avg      min      max\n"
              "Frame                         1.500    1.500    1.500    1.500\n"
              "  Scene                       1.250    1.250    1.250    1.250\n"
              "    Cull                      0.001    0.001    0.001    0.001");
}

// No argument means 60 frames. Otherwise the first argument alone counts, read as a leading
// integer: " 12x" gives 12, text without digits counts as 0, and results below 1 are raised to 1.
TEST(GpuProfile, AutoReportArgument) {
    struct Case {
        std::vector<std::string> args;
        int32_t frames;
    } cases[] = {{{}, 60}, {{"0"}, 1}, {{"-5"}, 1}, {{"7"}, 7}, {{" 12x"}, 12}, {{"abc"}, 1}, {{"3", "9"}, 3}};
    for (const Case& c : cases) EXPECT_EQ(GpuProfile::ParseAutoFrames(c.args), c.frames) << testing::PrintToString(c.args);
}

TEST(GpuProfile, AutoReportIsDueOnceAtTheNPlusFirstReadBack) {
    GpuProfile p;
    EXPECT_FALSE(p.TickAuto());  // off
    // Two calls count down and the third reports. The counter then goes to -1, the off state, so
    // the report does not repeat until autoFrames is set again.
    p.autoFrames = 2;
    EXPECT_FALSE(p.TickAuto());
    EXPECT_FALSE(p.TickAuto());
    EXPECT_TRUE(p.TickAuto());
    EXPECT_EQ(p.autoFrames, -1);
    EXPECT_FALSE(p.TickAuto());
}

} // namespace
} // namespace nyra::rhi
