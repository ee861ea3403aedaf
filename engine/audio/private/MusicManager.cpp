/*
 * Advances the music clock, layer fades and cue timers by one time step.
 */
#include "audio/MusicManager.h"

#include <algorithm>

namespace nyra::audio {

void MusicManager::Update(float dt) {
    if (length > time) time += dt;
    for (MusicLayer& layer : layers) {
        if (layer.targetVolume > layer.volume) {
            // The clamp lands on the target: from 0.95, a step of 0.1 towards 1.0 gives 1.0, not
            // 1.05.
            layer.volume = std::min(layer.targetVolume, layer.volume + dt * layer.fadeRate);
        } else if (layer.targetVolume < layer.volume) {
            layer.volume = std::max(layer.targetVolume, layer.volume - dt * layer.fadeRate);
        }
    }
    for (MusicCue& cue : cues) {
        cue.elapsed += dt;
        if (cue.elapsed >= cue.delay) cue.fired = true;
    }
    // Erased after the loop, whose iterators an erase would invalidate; the cues left keep their
    // order.
    cues.erase(std::remove_if(cues.begin(), cues.end(), [](const MusicCue& cue) { return cue.fired; }), cues.end());
}

} // namespace nyra::audio
