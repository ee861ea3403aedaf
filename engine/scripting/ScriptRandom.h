// The engine's one script random generator: Lua's nyra.randomRange and the visual scripts'
// "Random Float" both draw from it. It is never seeded, so every run draws the same sequence.
// Main thread only.
#pragma once

#include <cstdint>

namespace nyra::scripting {

inline constexpr int32_t kScriptRandomMax = 32767;

// The next value of the process-wide sequence, 0 to kScriptRandomMax inclusive.
int32_t NextScriptRandom();

// min + (max - min) * r / kScriptRandomMax for the next r: within [min, max] for finite bounds
// (either order), and exactly min when they are equal.
float ScriptRandomRange(float min, float max);

} // namespace nyra::scripting
