#include "scripting/ScriptRandom.h"

namespace nyra::scripting {
namespace {
// The classic portable generator of the C standard's example: 15-bit results from a 32-bit
// linear congruential state. Ours, not the C library's: glibc's rand() reaches 2^31 - 1.
uint32_t g_State = 1;
} // namespace

int32_t NextScriptRandom() {
    g_State = g_State * 1103515245u + 12345u;
    return static_cast<int32_t>((g_State / 65536u) % 32768u);
}

float ScriptRandomRange(float min, float max) {
    const float r = static_cast<float>(NextScriptRandom()) / static_cast<float>(kScriptRandomMax);
    return min + (max - min) * r;
}

} // namespace nyra::scripting
