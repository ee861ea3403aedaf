/*
 * Turns the policy's thermal state into a cap, a scale and a throttled flag, and tells listeners
 * when that result changes. The device state can be forced through an atomic override, where
 * values outside 0 to 3 mean no override.
 */
#include "core/ThermalPolicy.h"

#include <algorithm>

namespace nyra::core {

const char* ThermalStateName(ThermalState state) {
    switch (state) {
        case ThermalState::Nominal: return "Nominal";
        case ThermalState::Fair: return "Fair";
        case ThermalState::Serious: return "Serious";
        case ThermalState::Critical: return "Critical";
    }
    return "?";
}

namespace detail {
std::atomic<int> g_ThermalStateOverride{-1};
}

ThermalState GetDeviceThermalState() {
    const int forced = detail::g_ThermalStateOverride.load(std::memory_order_relaxed);
    if (forced >= 0 && forced <= 3) return static_cast<ThermalState>(forced);
    // Desktop machines report no thermal pressure to applications.
    return ThermalState::Nominal;
}

ThermalDecision ThermalPolicy::Apply() {
    ThermalDecision decision;
    const auto index = static_cast<size_t>(state);
    // The state's number indexes both tables, so their order must follow the enum.
    if (index < caps.size()) {
        decision.cap = caps[index];
        decision.scale = scales[index];
    } else {
        decision.cap = 60;
        decision.scale = 1.0f;
    }
    if (userCapEnabled) decision.cap = std::min(decision.cap, userCap);
    decision.throttled = state == ThermalState::Serious || state == ThermalState::Critical || userCapEnabled;

    // The first call has no earlier decision to compare with, so it notifies in any case.
    if (m_Applied && decision.cap == m_Last.cap && decision.scale == m_Last.scale && decision.throttled == m_Last.throttled) {
        return decision;
    }
    // Stored before the callbacks run, so a listener that calls Apply again with unchanged inputs
    // returns above instead of notifying in a loop.
    m_Last = decision;
    m_Applied = true;
    // A listener may add or remove listeners; it sees the list as it was.
    const std::vector<Entry> listeners = m_Listeners;
    for (const Entry& entry : listeners) {
        if (entry.callback) entry.callback(decision);
    }
    return decision;
}

uint32_t ThermalPolicy::AddListener(Listener listener) {
    const uint32_t id = m_NextId++;
    m_Listeners.push_back({id, std::move(listener)});
    return id;
}

void ThermalPolicy::RemoveListener(uint32_t id) {
    std::erase_if(m_Listeners, [&](const Entry& e) { return e.id == id; });
}

} // namespace nyra::core
