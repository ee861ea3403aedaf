// The timing state of layered music: a track position that runs up to the track's length,
// named layers whose volumes glide toward their targets, and timed cues dropped once their
// delay has passed. It plays nothing itself; its owner fills the lists and reads them, and
// plays through the audio engine. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nyra::audio {

struct MusicLayer {
    std::string name;
    float volume = 0.0f;
    float targetVolume = 0.0f;
    float fadeRate = 0.0f;  // volume units per second
};

struct MusicCue {
    uint64_t id = 0;        // what the cue stands for is its owner's choice
    float delay = 0.0f;     // seconds
    float elapsed = 0.0f;   // seconds since the cue was added
    bool fired = false;
};

class MusicManager {
public:
    // Advances one frame of `dt` seconds: the track position stops once it reaches the length
    // (up to one frame past it), layer volumes move linearly toward their targets without
    // overshooting, and cues whose delay has passed are removed in order.
    void Update(float dt);

    float time = 0.0f;    // track position, seconds
    float length = 1.0f;  // track length, seconds
    std::vector<MusicLayer> layers;
    std::vector<MusicCue> cues;
};

} // namespace nyra::audio
