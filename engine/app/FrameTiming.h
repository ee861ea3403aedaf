// The arithmetic of the main loop's clock: the clamped frame delta, the time scale, the
// fixed-step accumulator, the frame-cap schedule and the frame-statistics window. Pure
// functions and small value types, so the loop's rules can be checked without a clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nyra::app {

// One frame never feeds more than this much wall-clock time into the simulation.
inline constexpr double kMaxFrameDelta = 0.25;
inline constexpr double kMaxTimeScale = 16.0;

// min(raw, 0.25); a negative or non-finite delta counts as 0.
double ClampFrameDelta(double rawSeconds);
// The world's time scale clamped to [0, 16]; a non-finite value counts as 1.
double ClampTimeScale(double timeScale);

// Simulation time owed to the fixed steps. There is no cap on steps per frame: the two
// clamps bound what one frame adds to 0.25 s x 16.
class FixedStepAccumulator {
public:
    void AddFrame(double frameDt, double timeScale) { m_Seconds += frameDt * ClampTimeScale(timeScale); }
    // True (and one step's time removed) while a whole step is owed.
    bool TakeStep(double fixedDt) {
        if (!(fixedDt > 0.0) || m_Seconds < fixedDt) return false;
        m_Seconds -= fixedDt;
        return true;
    }
    void Reset() { m_Seconds = 0.0; }
    double Seconds() const { return m_Seconds; }

private:
    double m_Seconds = 0.0;
};

// The frame cap's schedule. Deadlines advance from the previous deadline so short frames do not
// drift the rate; a late frame moves the schedule to its own end instead of catching up.
// `nextDeadline` 0 starts the schedule from this frame. Returns the seconds to sleep (0 when late).
double AdvanceFrameDeadline(double& nextDeadline, double frameStart, double now, double maxFps);

// The text of a frame cap in log lines: the integer part, or "off" when not above 0.
std::string FrameCapText(double fps);

struct FrameStatsSummary {
    double elapsed = 0.0;
    size_t frames = 0;
    double avgMs = 0.0, p50 = 0.0, p95 = 0.0, p99 = 0.0, maxMs = 0.0;
    size_t hitches = 0;
    double busyAvgMs = 0.0, busyMaxMs = 0.0;
};

// The element of an ascending list at percentile p (nearest index, ties upwards).
float Percentile(const std::vector<float>& sorted, double p);

// One statistics window: every frame from its start up to the first frame that ends at least
// `interval` later. The frame that opens a window is not counted in it.
class FrameStatsWindow {
public:
    // Adds one frame ending at `now` with delta `frameDt` and work time `work` (all seconds).
    // Returns the summary when the frame closed the window (the next one then starts at `now`).
    std::optional<FrameStatsSummary> AddFrame(double now, double frameDt, double work, double interval);
    bool Started() const { return m_Start > 0.0; }
    size_t Count() const { return m_FrameTimesMs.size(); }

private:
    void Restart(double now);

    double m_Start = 0.0;
    double m_BusySumMs = 0.0;
    double m_BusyMaxMs = 0.0;
    std::vector<float> m_FrameTimesMs;
};

} // namespace nyra::app
