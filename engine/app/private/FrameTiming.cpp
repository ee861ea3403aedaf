#include "app/FrameTiming.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace nyra::app {

double ClampFrameDelta(double rawSeconds) {
    if (!std::isfinite(rawSeconds) || rawSeconds < 0.0) return 0.0;
    return std::min(rawSeconds, kMaxFrameDelta);
}

double ClampTimeScale(double timeScale) {
    // NOTE: a NaN scale would poison the accumulator for the rest of the run (no comparison
    // with it is ever true), so it counts as the neutral scale.
    if (std::isnan(timeScale)) return 1.0;
    return std::clamp(timeScale, 0.0, kMaxTimeScale);
}

double AdvanceFrameDeadline(double& nextDeadline, double frameStart, double now, double maxFps) {
    if (!(maxFps > 0.0)) return 0.0;
    const double interval = 1.0 / maxFps;
    const double deadline = (nextDeadline > 0.0 ? nextDeadline : frameStart) + interval;
    nextDeadline = deadline;
    if (now >= deadline) {
        nextDeadline = now;
        return 0.0;
    }
    return deadline - now;
}

std::string FrameCapText(double fps) {
    if (!(fps > 0.0)) return "off";
    return std::to_string(static_cast<long long>(fps));
}

float Percentile(const std::vector<float>& sorted, double p) {
    if (sorted.empty()) return 0.0f;
    const size_t n = sorted.size();
    const size_t index = static_cast<size_t>(static_cast<double>(n - 1) * p + 0.5);
    return sorted[std::min(index, n - 1)];
}

void FrameStatsWindow::Restart(double now) {
    m_Start = now;
    m_FrameTimesMs.clear();
    m_BusySumMs = 0.0;
    m_BusyMaxMs = 0.0;
}

std::optional<FrameStatsSummary> FrameStatsWindow::AddFrame(double now, double frameDt, double work,
                                                           double interval) {
    if (m_Start <= 0.0) {
        Restart(now);
        return std::nullopt;
    }
    m_FrameTimesMs.push_back(static_cast<float>(frameDt * 1000.0));
    m_BusySumMs += work * 1000.0;
    m_BusyMaxMs = std::max(m_BusyMaxMs, work * 1000.0);

    const double elapsed = now - m_Start;
    if (elapsed < interval || m_FrameTimesMs.empty()) return std::nullopt;

    std::vector<float> sorted = m_FrameTimesMs;
    std::sort(sorted.begin(), sorted.end());
    FrameStatsSummary s;
    s.elapsed = elapsed;
    s.frames = sorted.size();
    double sum = 0.0;
    for (float v : sorted) sum += v;
    s.avgMs = sum / static_cast<double>(s.frames);
    s.p50 = Percentile(sorted, 0.5);
    s.p95 = Percentile(sorted, 0.95);
    s.p99 = Percentile(sorted, 0.99);
    s.maxMs = sorted.back();
    const double hitchLimit = 1.5 * s.p50;
    s.hitches = static_cast<size_t>(std::count_if(sorted.begin(), sorted.end(),
                                                  [&](float v) { return v > hitchLimit; }));
    s.busyAvgMs = m_BusySumMs / static_cast<double>(s.frames);
    s.busyMaxMs = m_BusyMaxMs;
    Restart(now);
    return s;
}

} // namespace nyra::app
