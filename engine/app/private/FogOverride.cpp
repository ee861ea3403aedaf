#include "app/FogOverride.h"

#include <algorithm>
#include <cstdio>

#include "core/Console.h"

namespace nyra::app {

namespace {

constexpr const char* kFogCommands[3] = {"r.fog", "r.fog.density", "r.fog.height"};

std::string FormatFixed(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(value));
    return buffer;
}

} // namespace

std::string QueryCommandValue(const char* name) {
    const std::string reply = core::ConsoleSystem::Get().ExecuteCommand(name);
    if (reply.size() < 3) return {};
    const size_t at = reply.find(" = ");
    return at == std::string::npos ? std::string() : reply.substr(at + 3);
}

void ApplyFogOverride(const WorldSettings& settings, FogOverrideState& state) {
    core::ConsoleSystem& console = core::ConsoleSystem::Get();
    if (settings.overrideFog) {
        if (!state.active) {
            for (int i = 0; i < 3; ++i) state.saved[i] = QueryCommandValue(kFogCommands[i]);
            state.active = true;
        }
        const std::string wanted[3] = {settings.fogEnabled ? "1" : "0", FormatFixed(std::max(settings.fogDensity, 0.0f)),
                                       FormatFixed(std::max(settings.fogHeightFalloff, 0.0f))};
        // The comparison is textual: a command that formats its value differently runs again
        // every frame, which sets the same value.
        for (int i = 0; i < 3; ++i) {
            if (QueryCommandValue(kFogCommands[i]) != wanted[i]) {
                console.ExecuteCommand(std::string(kFogCommands[i]) + " " + wanted[i]);
            }
        }
    } else if (state.active) {
        for (int i = 0; i < 3; ++i) {
            if (!state.saved[i].empty()) console.ExecuteCommand(std::string(kFogCommands[i]) + " " + state.saved[i]);
        }
        state.active = false;
    }
}

} // namespace nyra::app
