// The plain records of the audio engine: buses, the start-up configuration, what a voice is
// started with and what a clip is registered with.
#pragma once

#include <cstdint>
#include <string>

namespace nyra::audio {

// A mixing bus. Bus 0 plays at volume 1 under the master volume; SetBusVolume(Master, v)
// sets the master volume itself.
enum class AudioBus : uint8_t {
    Master = 0,
    Sfx = 1,
    Music = 2,
    Dialogue = 3,
};
inline constexpr uint8_t kBusCount = 4;

struct AudioConfig {
    uint32_t sampleRate = 44100;
    uint32_t channels = 2;
    float masterVolume = 1.0f;
    // True runs without an output device: nothing is heard, the mix is rendered into memory
    // and discarded once per frame, so voices advance and end as they would on a device.
    bool noDevice = false;
    // A sound whose decoded samples would take more than this (16 MiB: about 47 s of 44.1 kHz
    // stereo) streams as it plays instead of being decoded whole; at most 1 GiB.
    uint64_t streamAboveBytes = uint64_t(16) << 20;
};

// Distance models of a spatialized voice.
// Any other value keeps the default model (inverse distance).
enum class AudioAttenuation : uint8_t {
    Linear = 0,
    Inverse = 1,
    None = 2,
};

struct SoundParams {
    uint8_t bus = 1;          // an AudioBus; values 4 and above play on bus 0
    uint8_t attenuation = 1;  // an AudioAttenuation
    float volume = 1.0f;      // linear gain, not clamped above (below 0 is silent)
    float pitch = 1.0f;       // 0 or below keeps pitch 1
    float minDistance = 1.0f; // full volume up to here
    float maxDistance = 100.0f;
    bool looping = false;
    bool spatialized = false;
    float position[3] = {0.0f, 0.0f, 0.0f}; // world space, read only when spatialized
};

struct AudioClipDesc {
    std::string path;        // a content path of the virtual file system
    // True decodes the file a quarter second at a time as each voice plays it, instead of
    // whole when its first voice starts; every voice then holds its own decoder and queue.
    bool streaming = false;
};

} // namespace nyra::audio
