// The fog override of a world's settings, applied through the renderer's console commands
// "r.fog", "r.fog.density" and "r.fog.height": while the override is on, each frame sets the
// commands whose value differs from the wanted one; turning it off restores the values in
// force before it. Main thread only.
#pragma once

#include <array>
#include <string>

#include "world/WorldSettings.h"

namespace nyra::app {

struct FogOverrideState {
    bool active = false;
    // The values before the override, "" when a command reported none.
    std::array<std::string, 3> saved;
};

// The value part of a command's "name = value" reply (everything after the first " = "); ""
// for a reply shorter than 3 characters or without " = ".
std::string QueryCommandValue(const char* name);

// One frame of the override. Commands run without touching the console history.
void ApplyFogOverride(const WorldSettings& settings, FogOverrideState& state);

} // namespace nyra::app
