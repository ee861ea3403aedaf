/*
 * Fades the meter levels exponentially, so the rate follows elapsed time and not frame count.
 */
#include "audio/AudioGraph.h"

#include <cmath>

namespace nyra::audio {

void AudioGraph::DecayMeters(float dt) {
    // Negated so that a NaN dt returns too.
    if (!(dt > 0.0f)) return;
    const float factor = std::exp(-6.0f * dt);
    for (float& level : levelMeters) {
        level *= factor;
        if (level < 0.0001f) level = 0.0f;
    }
}

} // namespace nyra::audio
