/*
 * Checks the arithmetic of frame pacing with made-up times, so no test sleeps or reads a clock.
 * Raw frame deltas are clamped, scaled and accumulated, then paid out as fixed steps. The frame
 * cap keeps its schedule in a deadline variable that the caller owns and passes back in each
 * frame. The statistics window gathers frame times until its length has passed and then returns
 * one summary.
 */
#include "app/FrameTiming.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace nyra::app;

namespace {
struct StepCase {
    const char* name;
    std::vector<double> frameTimes;  // raw wall-clock deltas
    double timeScale;
    double fixedDt;
    std::vector<int> steps;  // fixed steps taken after each frame
};

// One accumulator serves the whole case, so time left over from a frame carries into the next
// one's count.
std::vector<int> StepsPerFrame(const StepCase& c) {
    FixedStepAccumulator accumulator;
    std::vector<int> steps;
    for (double raw : c.frameTimes) {
        // The clamp comes before the scale: a 2 s stall becomes 0.25 s and owes 0.25 * 60 = 15
        // steps, while a scale of 2 can still double a normal frame.
        accumulator.AddFrame(ClampFrameDelta(raw), c.timeScale);
        int n = 0;
        while (accumulator.TakeStep(c.fixedDt)) ++n;
        steps.push_back(n);
    }
    return steps;
}
} // namespace

TEST(FixedStepLoop, TakesTheStepsTheClampedScaledTimeOwes) {
    const double h60 = 1.0 / 60.0;
    // A scale of 100 is limited to 16, so 0.25 s becomes 4 s, or 240 steps at 60 Hz. Two half
    // frames make up one step, hence 0, 1, 0, 1. A fixedDt of zero has to be refused, or the loop
    // that drains the accumulator would never end.
    const std::vector<StepCase> cases = {
        {"steady 60 Hz", {h60, h60, h60}, 1.0, h60, {1, 1, 1}},
        {"two-second stall clamps to 0.25 s", {2.0}, 1.0, h60, {15}},
        {"half frames accumulate", {h60 / 2, h60 / 2, h60 / 2, h60 / 2}, 1.0, h60, {0, 1, 0, 1}},
        {"time scale 2 doubles the steps", {h60, h60}, 2.0, h60, {2, 2}},
        {"time scale 100 is used as 16", {0.25}, 100.0, h60, {240}},
        {"negative time scale takes no steps", {0.1, 0.1}, -1.0, h60, {0, 0}},
        {"NaN time scale counts as 1", {0.1}, std::nan(""), h60, {6}},
        {"30 Hz tick rate", {0.1}, 1.0, 1.0 / 30.0, {3}},
        {"backwards clock adds nothing", {-1.0, h60}, 1.0, h60, {0, 1}},
        {"zero step never loops", {0.1}, 1.0, 0.0, {0}},
    };
    for (const StepCase& c : cases) EXPECT_EQ(StepsPerFrame(c), c.steps) << c.name;
}

TEST(FixedStepLoop, ResetDropsOwedTime) {
    FixedStepAccumulator accumulator;
    // 0.1 s owes six steps at 60 Hz, so a refused step below can only come from the reset.
    accumulator.AddFrame(0.1, 1.0);
    accumulator.Reset();
    EXPECT_FALSE(accumulator.TakeStep(1.0 / 60.0));
}

TEST(FrameCap, DeadlinesAdvanceFromThePreviousDeadline) {
    const double interval = 1.0 / 60.0;
    double next = 0.0;
    // First frame: the schedule starts at the frame's own start.
    EXPECT_NEAR(AdvanceFrameDeadline(next, 10.0, 10.005, 60.0), interval - 0.005, 1e-9);
    EXPECT_NEAR(next, 10.0 + interval, 1e-9);
    // A short frame sleeps to the next deadline measured from the previous one, not its start.
    const double start2 = next + 0.001;
    // The frame starts 1 ms after its deadline and works for 5 ms, leaving 16.67 - 6 = 10.67 ms to
    // sleep. Counting from the frame's start would add that 1 ms to the schedule every time.
    EXPECT_NEAR(AdvanceFrameDeadline(next, start2, start2 + 0.005, 60.0), 10.0 + 2 * interval - (start2 + 0.005), 1e-9);
    // A 30 ms frame is late: no sleep, and the schedule restarts from its end.
    const double start3 = next;
    EXPECT_EQ(AdvanceFrameDeadline(next, start3, start3 + 0.030, 60.0), 0.0);
    // Restarting here keeps the frames after a late one from running without sleep to catch up.
    EXPECT_NEAR(next, start3 + 0.030, 1e-9);
    // Uncapped never sleeps and leaves the schedule alone.
    double untouched = 5.0;
    EXPECT_EQ(AdvanceFrameDeadline(untouched, 1.0, 1.001, 0.0), 0.0);
    EXPECT_EQ(untouched, 5.0);
}

TEST(FrameCap, TextIsTheIntegerPartOrOff) {
    EXPECT_EQ(FrameCapText(60.0), "60");
    EXPECT_EQ(FrameCapText(59.9), "59");
    EXPECT_EQ(FrameCapText(0.0), "off");
    EXPECT_EQ(FrameCapText(-3.0), "off");
}

TEST(FrameStats, WindowSummarisesFramesAfterItsFirst) {
    FrameStatsWindow window;
    const double dt = 1.0 / 60.0;
    double t = 100.0;
    EXPECT_FALSE(window.AddFrame(t, dt, 0.005, 5.0)) << "the first frame opens the window";
    std::optional<FrameStatsSummary> summary;
    int frames = 0;
    while (!summary) {
        t += dt;
        ++frames;
        // One 40 ms frame among 16.7 ms ones is a hitch.
        summary = window.AddFrame(t, frames == 10 ? 0.040 : dt, 0.004, 5.0);
    }
    EXPECT_EQ(summary->frames, static_cast<size_t>(frames));
    // 5 s of 1/60 s frames is 300; the tolerance of one covers rounding in the summed time.
    EXPECT_NEAR(static_cast<double>(frames), 300.0, 1.0);
    EXPECT_NEAR(summary->p50, dt * 1000.0, 1e-3);
    EXPECT_NEAR(summary->maxMs, 40.0, 1e-3);
    EXPECT_EQ(summary->hitches, 1u);
    // The opening frame's 5 ms of busy time is left out; with it the average would be above 4.
    EXPECT_NEAR(summary->busyAvgMs, 4.0, 1e-9);
    EXPECT_EQ(window.Count(), 0u) << "the closing frame starts the next window";
}

// The index is p * (n - 1), rounded with halves going up. Two values at 0.5 give index 0.5, so 1,
// the value 20; a hundred at 0.99 give 98.01, so 98, the value 99. An empty list gives 0.
TEST(FrameStats, PercentileRoundsToTheNearestIndexUpwards) {
    EXPECT_EQ(Percentile({10.0f, 20.0f}, 0.5), 20.0f);
    EXPECT_EQ(Percentile({1.0f, 2.0f, 3.0f}, 0.5), 2.0f);
    std::vector<float> hundred;
    for (int i = 1; i <= 100; ++i) hundred.push_back(static_cast<float>(i));
    EXPECT_EQ(Percentile(hundred, 0.99), 99.0f);
    EXPECT_EQ(Percentile(hundred, 0.95), 95.0f);
    EXPECT_EQ(Percentile({}, 0.5), 0.0f);
}

TEST(FrameDelta, ClampsToAQuarterSecond) {
    EXPECT_EQ(ClampFrameDelta(0.010), 0.010);
    EXPECT_EQ(ClampFrameDelta(2.0), 0.25);
    EXPECT_EQ(ClampFrameDelta(-0.5), 0.0);
    // Infinity is treated as a bad reading and gives 0, not the 0.25 upper limit.
    EXPECT_EQ(ClampFrameDelta(std::numeric_limits<double>::infinity()), 0.0);
}
