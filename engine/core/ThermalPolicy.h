// The device's thermal state and the frame-rate cap and render scale chosen for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace nyra::core {

enum class ThermalState : uint8_t { Nominal = 0, Fair = 1, Serious = 2, Critical = 3 };

// "Nominal", "Fair", "Serious", "Critical"; "?" for any other value.
const char* ThermalStateName(ThermalState state);

// The device's current thermal state. The desktop has no thermal reporting and is always
// Nominal. Any thread.
ThermalState GetDeviceThermalState();

namespace detail {
// Test seam: a value 0..3 is reported by GetDeviceThermalState instead of the device's state;
// -1 (the default) reports the device.
extern std::atomic<int> g_ThermalStateOverride;
}

struct ThermalDecision {
    uint32_t cap = 60;    // frames per second
    float scale = 1.0f;   // render scale
    bool throttled = false;
};

class ThermalPolicy {
public:
    using Listener = std::function<void(const ThermalDecision&)>;

    std::array<uint32_t, 4> caps{60, 60, 30, 15};        // by state
    std::array<float, 4> scales{1.0f, 1.0f, 0.75f, 0.5f}; // by state
    uint32_t userCap = 30;
    bool userCapEnabled = false;
    ThermalState state = ThermalState::Nominal;

    // Decides cap, scale and throttled for the current state and the user cap, and tells every
    // listener when the decision changed (or on the first call). Returns the decision.
    ThermalDecision Apply();
    // Makes the next Apply notify even when nothing changed.
    void ForgetLastApplied() { m_Applied = false; }
    const ThermalDecision& LastApplied() const { return m_Last; }

    // Returns the listener's id (never 0) for RemoveListener.
    uint32_t AddListener(Listener listener);
    void RemoveListener(uint32_t id);

private:
    struct Entry {
        uint32_t id;
        Listener callback;
    };
    std::vector<Entry> m_Listeners;
    uint32_t m_NextId = 1;
    bool m_Applied = false;
    ThermalDecision m_Last;
};

} // namespace nyra::core
