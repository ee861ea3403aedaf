// What an initialised AudioEngine holds: the OpenAL device and context, the decoded buffers
// (one per path, shared by every voice of that path), the mixer's sources and the voices,
// each streaming voice with its own decoder and queue.
// OpenAL has no submix, so a bus is a gain: a source plays at voice volume x bus volume, and
// the master volume is the listener's gain.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <AL/al.h>
#include <AL/alc.h>

#include "audio/AudioTypes.h"
#include "audio/private/StreamedVoice.h"
#include "audio/private/VfsAudioFile.h"

namespace nyra::audio {

class AudioGraph;

inline constexpr uint32_t kNoSource = 0xFFFFFFFFu;

struct Voice {
    uint8_t bus = 0;     // as given, before the clamp to 0..3
    uint8_t mixBus = 0;  // the bus whose volume applies
    bool soundReady = false;
    bool looping = false;
    bool streamed = false;  // started as a stream
    float volume = 1.0f;
    // Index into AudioEngineState::sources while the voice holds one. A voice whose sound
    // has ended gives its source back but keeps its id and record.
    uint32_t source = kNoSource;
    // A streaming voice's decoder and queue, while it holds its source.
    std::unique_ptr<StreamedVoice> stream;
};

// One file that decoded: its shared buffer, or none for a sound too long to decode whole,
// which every voice streams. A failure is not kept: the next Play decodes the file again.
struct DecodedBuffer {
    ALuint buffer = 0;
    bool streamed = false;
    uint64_t bytes = 0;
};

struct AudioEngineState {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    bool loopback = false;  // noDevice: the mix goes into memory
    uint64_t streamAboveBytes = 0;
    VfsAudioFile files;
    bool backendLogSetUp = false;  // only with a device
    float busVolume[kBusCount] = {1.0f, 1.0f, 1.0f, 1.0f};
    float masterVolume = 1.0f;
    bool initialized = false;
    int32_t nextClipHandle = 1;
    std::unordered_map<int32_t, AudioClipDesc> clips;
    int32_t nextVoiceId = 1;
    std::unordered_map<int32_t, Voice> voices;
    AudioGraph* audioGraph = nullptr;
    std::vector<float> graphBuffer;

    uint32_t sampleRate = 0;
    uint32_t channels = 0;
    bool hasSpatialize = false;
    bool hasPauseDevice = false;
    std::unordered_map<std::string, DecodedBuffer> buffers;
    // The mixer's sources, created on demand up to the device's limit.
    std::vector<ALuint> sources;
    std::vector<int32_t> sourceOwner;  // voice id per source, 0 when free
    std::vector<uint32_t> freeSources;
    bool sourceLimitReached = false;
    bool voiceLimitWarned = false;
    // Frames owed to the loopback mix (fractions carry to the next frame) and its scratch.
    double pendingFrames = 0.0;
    std::vector<float> scratch;
};

} // namespace nyra::audio
