/*
 * Plays sounds through OpenAL Soft, on an output device or on a loopback device that mixes into
 * memory. Play turns a clip into a voice, fed by a buffer shared per path or by its own decoder,
 * and lends it one source from a limited pool. Voice and source point at each other through
 * voice.source and sourceOwner, and a voice stays known after losing its source. UpdateAudioGraph
 * has to run every frame: it refills streams, takes back finished sources and advances the silent
 * mix. PlaySound adds a cache by name on top.
 */
#include "audio/AudioEngine.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <string_view>

#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio/AudioGraph.h"
#include "audio/SoundCuePlayer.h"
#include "audio/private/AudioEngineState.h"
#include "audio/private/AudioResult.h"
#include "audio/private/BackendLog.h"
#include "audio/private/SoundDecoder.h"
#include "audio/private/StreamedVoice.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"

namespace nyra::audio {
namespace {

constexpr uint32_t kGraphBlockFrames = 512;
// OpenAL Soft's default limit; stereo buffers may play on any of them.
constexpr ALCint kMonoSources = 224;
constexpr ALCint kStereoSources = 32;
// The pool grows on demand up to 224 + 32 = 256 sources, or until OpenAL refuses one.
constexpr uint32_t kMaxSources = static_cast<uint32_t>(kMonoSources + kStereoSources);
// About 93 ms at 44.1 kHz, well below the second of sound a stream keeps queued.
constexpr uint32_t kLoopbackChunkFrames = 4096;
// The longest frame the silent mix catches up on at once.
constexpr float kMaxLoopbackStep = 1.0f;

// OpenAL keeps one current context per process; every engine makes its own current before
// it touches sources (tests run several engines one after another).
void MakeCurrent(const AudioEngineState& state) {
    if (alcGetCurrentContext() != state.context) alcMakeContextCurrent(state.context);
}

// Silent without an output device, because Initialize sets the flag only when a device is asked
// for.
void BackendLog(const AudioEngineState& state, uint32_t level, const std::string& message) {
    if (state.backendLogSetUp) BackendLogCallback(nullptr, level, message.c_str());
}

// A voice's gain; OpenAL refuses negative and non-finite gains.
float SourceGain(const AudioEngineState& state, const Voice& voice) {
    // Bus 0 counts as 1 here because the master volume is the listener's gain; multiplying it in
    // as well would apply it twice.
    const float bus = voice.mixBus == 0 ? 1.0f : state.busVolume[voice.mixBus];
    const float gain = voice.volume * bus;
    return std::isfinite(gain) && gain > 0.0f ? gain : 0.0f;
}

float Finite(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// OpenAL refuses negative distances, so they take the fallback just as NaN and infinity do.
float Distance(float value, float fallback) { return std::isfinite(value) && value >= 0.0f ? value : fallback; }

// Returns 0 for a count without a layout, such as 3 or 5, which OpenLoopback turns into an
// invalid-argument result.
ALenum ChannelLayout(uint32_t channels) {
    switch (channels) {
    case 1: return ALC_MONO_SOFT;
    case 2: return ALC_STEREO_SOFT;
    case 4: return ALC_QUAD_SOFT;
    case 6: return ALC_5POINT1_SOFT;
    case 7: return ALC_6POINT1_SOFT;
    case 8: return ALC_7POINT1_SOFT;
    default: return 0;
    }
}

// Opens the loopback device and its context at the configured format; the result code.
int32_t OpenLoopback(AudioEngineState& state, const AudioConfig& config) {
    const ALCenum layout = ChannelLayout(config.channels);
    // Checked before anything is opened, so there is nothing to close on this path.
    if (layout == 0 || config.sampleRate == 0) return kAudioInvalidArgs;
    state.device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!state.device) return kAudioError;
    const auto rate = static_cast<ALCsizei>(config.sampleRate);
    if (!alcIsRenderFormatSupportedSOFT(state.device, rate, layout, ALC_FLOAT_SOFT)) {
        alcCloseDevice(state.device);
        state.device = nullptr;
        return kAudioInvalidArgs;
    }
    // The output limiter stays on, so a loud mix is limited rather than wrapped.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, layout, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, rate, ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE,
                                 ALC_MONO_SOURCES, kMonoSources, ALC_STEREO_SOURCES, kStereoSources, 0};
    state.context = alcCreateContext(state.device, attributes);
    if (!state.context) {
        alcCloseDevice(state.device);
        state.device = nullptr;
        return kAudioError;
    }
    state.loopback = true;
    state.channels = config.channels;
    return kAudioSuccess;
}

// Opens the default output device; a rate of 0 leaves the device's own.
int32_t OpenDevice(AudioEngineState& state, uint32_t sampleRate, uint32_t channels) {
    // A null name asks for the default device.
    state.device = alcOpenDevice(nullptr);
    if (!state.device) return kAudioError;
    std::vector<ALCint> attributes = {ALC_OUTPUT_LIMITER_SOFT, ALC_TRUE, ALC_MONO_SOURCES, kMonoSources,
                                      ALC_STEREO_SOURCES, kStereoSources};
    // Initialize passes 0 on the first try to keep the device's own rate, and the configured rate
    // on the retry.
    if (sampleRate != 0) {
        attributes.push_back(ALC_FREQUENCY);
        attributes.push_back(static_cast<ALCint>(sampleRate));
    }
    // OpenAL reads the attributes as key and value pairs up to this zero.
    attributes.push_back(0);
    state.context = alcCreateContext(state.device, attributes.data());
    if (!state.context) {
        alcCloseDevice(state.device);
        state.device = nullptr;
        return kAudioError;
    }
    state.loopback = false;
    // The device mixes to its own speaker layout; the count stays the configured one.
    state.channels = channels;
    return kAudioSuccess;
}

void CloseDevice(AudioEngineState& state) {
    if (state.context) {
        // A context must not be current when it is destroyed, and a device can be closed only once
        // its contexts are gone, hence the order.
        if (alcGetCurrentContext() == state.context) alcMakeContextCurrent(nullptr);
        alcDestroyContext(state.context);
        state.context = nullptr;
    }
    if (state.device) {
        alcCloseDevice(state.device);
        state.device = nullptr;
    }
}

// Null for a free source, whose owner is 0, an id no voice has.
Voice* OwnerOf(AudioEngineState& state, uint32_t index) {
    const auto it = state.voices.find(state.sourceOwner[index]);
    return it == state.voices.end() ? nullptr : &it->second;
}

// Takes a source from its voice and returns it to the pool; the voice itself stays in the map. The
// stop comes first because OpenAL does not let a playing source change its buffer. Setting buffer
// 0 also drops a stream's queue, before the decoder behind it is destroyed.
void ReleaseSource(AudioEngineState& state, uint32_t index) {
    const ALuint source = state.sources[index];
    alSourceStop(source);
    alSourcei(source, AL_BUFFER, 0);
    if (Voice* voice = OwnerOf(state, index)) {
        voice->source = kNoSource;
        // A stream's decoder and the file it holds go with its source.
        voice->stream.reset();
    }
    // Cleared only now, since OwnerOf above needs the id to find the voice.
    state.sourceOwner[index] = 0;
    state.freeSources.push_back(index);
}

// Refills the queues of the streaming voices from their decoders. A failure that cut a
// stream short is logged once, when its queue has played out.
void PumpStreams(AudioEngineState& state) {
    // Walks the sources rather than the voices: voices whose sound has ended stay in the map,
    // while the pool never passes 256.
    for (uint32_t i = 0; i < state.sources.size(); ++i) {
        if (state.sourceOwner[i] == 0) continue;
        Voice* voice = OwnerOf(state, i);
        if (!voice || !voice->stream || voice->stream->Pump(state.sources[i])) continue;
        if (const std::string failure = voice->stream->TakeFailure(); !failure.empty()) {
            LogAudio.Warn("Stream of voice {} stopped early: {}", state.sourceOwner[i], failure);
        }
    }
}

// Sources whose sound has ended go back to the pool; their voices stay. A stream that ran dry
// before its end is not over: the next pump restarts it.
void ReclaimEndedSources(AudioEngineState& state) {
    for (uint32_t i = 0; i < state.sources.size(); ++i) {
        if (state.sourceOwner[i] == 0) continue;
        const Voice* voice = OwnerOf(state, i);
        if (voice && voice->stream && !voice->stream->Finished()) continue;
        ALint playState = AL_STOPPED;
        alGetSourcei(state.sources[i], AL_SOURCE_STATE, &playState);
        // Only a stopped source is taken back; a paused one keeps its place.
        if (playState == AL_STOPPED) ReleaseSource(state, i);
    }
}

// Mixes `frames` frames of the loopback device into `out` (null discards them into the
// scratch buffer), pumping the streams between blocks shorter than their queues.
void RenderLoopbackFrames(AudioEngineState& state, float* out, uint32_t frames) {
    if (!out) state.scratch.resize(static_cast<size_t>(kLoopbackChunkFrames) * state.channels);
    while (frames > 0) {
        const uint32_t n = std::min(frames, kLoopbackChunkFrames);
        // Pumped before every block, so a long render does not drain the queues: 10000 frames run
        // as 4096, 4096 and 1808, with a refill ahead of each.
        PumpStreams(state);
        alcRenderSamplesSOFT(state.device, out ? out : state.scratch.data(), static_cast<ALCsizei>(n));
        // The pointer moves by samples, not frames: 4096 stereo frames are 8192 floats.
        if (out) out += static_cast<size_t>(n) * state.channels;
        frames -= n;
    }
}

// Returns an index into state.sources, or kNoSource. It tries a free source, then a new one, then
// those whose sound has ended, and at last takes one from a playing voice. The index returned is
// in neither the free list nor owned, so the caller must set its owner or put it back.
uint32_t AcquireSource(AudioEngineState& state) {
    if (state.freeSources.empty() && !state.sourceLimitReached && state.sources.size() < kMaxSources) {
        // Clears an older error, so that the check below speaks for alGenSources alone.
        alGetError();
        ALuint source = 0;
        alGenSources(1, &source);
        if (alGetError() == AL_NO_ERROR) {
            state.sources.push_back(source);
            state.sourceOwner.push_back(0);
            return static_cast<uint32_t>(state.sources.size() - 1);
        }
        // After one refusal the pool keeps its size and OpenAL is not asked again.
        state.sourceLimitReached = true;
    }
    if (state.freeSources.empty()) ReclaimEndedSources(state);
    if (state.freeSources.empty() && !state.sources.empty()) {
        // Every source is busy: the oldest one-shot gives its source up (ids only grow, so the
        // smallest id is the oldest), a looping voice only when nothing else plays.
        uint32_t victim = kNoSource;
        bool victimLoops = true;
        for (uint32_t i = 0; i < state.sources.size(); ++i) {
            const auto it = state.voices.find(state.sourceOwner[i]);
            const bool loops = it != state.voices.end() && it->second.looping;
            // With a looping voice 3 and one-shots 7 and 5, the choice goes from 3 to 7, the first
            // one-shot, and then to 5, the older one.
            if (victim == kNoSource || (victimLoops && !loops) ||
                (loops == victimLoops && state.sourceOwner[i] < state.sourceOwner[victim])) {
                victim = i;
                victimLoops = loops;
            }
        }
        if (!state.voiceLimitWarned) {
            state.voiceLimitWarned = true;
            LogAudio.Warn("Voice limit reached ({} mixer sources); the oldest voices give theirs up",
                          state.sources.size());
        }
        // This puts the source on the free list, from which the lines below take it. The voice
        // that lost it stays known and reports that it is not playing.
        ReleaseSource(state, victim);
    }
    if (state.freeSources.empty()) return kNoSource;
    const uint32_t index = state.freeSources.back();
    state.freeSources.pop_back();
    return index;
}

// The shared buffer of a path, decoded on first use, or a sound too long to decode whole
// (said once, in one line). A failure is logged by the caller and kept nowhere, so that the
// next Play tries again.
int32_t DecodedClip(AudioEngineState& state, const std::string& path, DecodedBuffer& out) {
    // Also finds sounds marked as streamed, so a long file is measured, and the log line written,
    // only once.
    if (const auto it = state.buffers.find(path); it != state.buffers.end()) {
        out = it->second;
        return kAudioSuccess;
    }
    DecodedBuffer entry;
    DecodedSound sound;
    std::string detail;
    int32_t result = DecodeSoundFile(state.files, path, state.streamAboveBytes, sound, &detail);
    // Too long is not a failure here: the entry keeps no buffer, and its flag tells Play to open a
    // stream.
    if (result == kAudioTooBig) {
        LogAudio.Info("Sound '{}' streams as it plays: it {}", path, detail);
        entry.streamed = true;
        result = kAudioSuccess;
    } else if (result == kAudioSuccess) {
        alGetError();
        alGenBuffers(1, &entry.buffer);
        entry.bytes = sound.samples.size() * sizeof(float);
        if (alGetError() == AL_NO_ERROR) {
            // The size fits an ALsizei, as Initialize caps the streaming limit at 1 GiB and longer
            // sounds took the branch above.
            alBufferData(entry.buffer, FloatBufferFormat(sound.channels), sound.samples.data(),
                         static_cast<ALsizei>(entry.bytes), static_cast<ALsizei>(sound.sampleRate));
        }
        // Covers both calls: when alGenBuffers fails, its error was read above and the upload
        // skipped, but the entry then has to be caught by its buffer being 0.
        if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
            detail = fmt::format("alBufferData failed (AL error 0x{:X})", error);
            if (entry.buffer) alDeleteBuffers(1, &entry.buffer);
            result = kAudioInvalidFile;
        }
    }
    if (result != kAudioSuccess) {
        BackendLog(state, kBackendLogWarning, fmt::format("'{}': {}", path, detail));
        return result;
    }
    state.buffers.emplace(path, entry);
    out = entry;
    return kAudioSuccess;
}

void ConfigureSource(const AudioEngineState& state, ALuint source, ALuint buffer, const Voice& voice,
                     const SoundParams& params) {
    // A pooled source carries its last voice's settings: every one is set again.
    alSourceRewind(source);
    // A stream passes 0 here and queues its own buffers after this function has run.
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    // The default maximum is 1, which would cut off voice volumes above 1.
    alSourcef(source, AL_MAX_GAIN, FLT_MAX);
    alSourcef(source, AL_GAIN, SourceGain(state, voice));
    // OpenAL accepts only pitches above 0; anything else plays at the normal speed.
    const bool pitched = std::isfinite(params.pitch) && params.pitch > 0.0f;
    alSourcef(source, AL_PITCH, pitched ? params.pitch : 1.0f);
    // A stream loops by rewinding its decoder; its source would loop only the queue.
    alSourcei(source, AL_LOOPING, params.looping && !voice.stream ? AL_TRUE : AL_FALSE);
    alSourcef(source, AL_ROLLOFF_FACTOR, 1.0f);
    alSourcef(source, AL_REFERENCE_DISTANCE, Distance(params.minDistance, 1.0f));
    alSourcef(source, AL_MAX_DISTANCE, Distance(params.maxDistance, FLT_MAX));
    // With a minimum distance of 1 and a maximum of 100, the inverse model halves the gain at
    // distance 2, the linear one at 50.5.
    ALint model = AL_INVERSE_DISTANCE_CLAMPED;
    switch (static_cast<AudioAttenuation>(params.attenuation)) {
    case AudioAttenuation::Linear: model = AL_LINEAR_DISTANCE_CLAMPED; break;
    case AudioAttenuation::None: model = AL_NONE; break;
    default: break;
    }
    // Has an effect per source only because Initialize enables AL_SOURCE_DISTANCE_MODEL.
    alSourcei(source, AL_DISTANCE_MODEL, model);
    if (params.spatialized) {
        alSourcei(source, AL_SOURCE_RELATIVE, AL_FALSE);
        alSource3f(source, AL_POSITION, Finite(params.position[0], 0.0f), Finite(params.position[1], 0.0f),
                   Finite(params.position[2], 0.0f));
    } else {
        // Centred on the listener whatever the listener does.
        alSourcei(source, AL_SOURCE_RELATIVE, AL_TRUE);
        alSource3f(source, AL_POSITION, 0.0f, 0.0f, 0.0f);
    }
    // Stereo files are spatialized too when asked; mono ones are not panned when not.
    if (state.hasSpatialize) alSourcei(source, AL_SOURCE_SPATIALIZE_SOFT, params.spatialized ? AL_TRUE : AL_FALSE);
}

bool EndsWithCueExtension(std::string_view name) {
    constexpr std::string_view kExtension = ".nyracue";
    // Without this check the subtraction below would wrap for a short name and substr would throw.
    if (name.size() < kExtension.size()) return false;
    const std::string_view tail = name.substr(name.size() - kExtension.size());
    return std::equal(tail.begin(), tail.end(), kExtension.begin(), [](char a, char b) {
        // The extension is already lower case, so only the name is folded: "Door.NYRACUE" matches.
        // The cast is needed because tolower is undefined for negative char values.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
    });
}

} // namespace

AudioEngine::AudioEngine() = default;

// Defined here, where AudioEngineState is a complete type, as the unique_ptr needs to delete it.
AudioEngine::~AudioEngine() { Shutdown(); }

bool AudioEngine::IsInitialized() const { return m_State && m_State->initialized; }

bool AudioEngine::Initialize(const AudioConfig& config) {
    if (IsInitialized()) {
        LogAudio.Warn("AudioEngine already initialized");
        return true;
    }
    m_State = std::make_unique<AudioEngineState>();
    AudioEngineState& state = *m_State;
    state.backendLogSetUp = !config.noDevice;

    int32_t result = kAudioSuccess;
    if (config.noDevice) {
        result = OpenLoopback(state, config);
    } else {
        result = OpenDevice(state, 0, config.channels);
        if (result != kAudioSuccess) {
            LogAudio.Warn("Engine init failed ({}); retrying at {} Hz / {} ch", result, config.sampleRate,
                          config.channels);
            result = OpenDevice(state, config.sampleRate, config.channels);
        }
    }
    if (result != kAudioSuccess) {
        LogAudio.Error("Failed to initialize OpenAL engine (error: {})", result);
        // Back to the state before the call, so a later Initialize can start afresh.
        m_State.reset();
        return false;
    }

    MakeCurrent(state);
    ALCint frequency = 0;
    // The device may run at another rate than the one asked for. The real one is kept, as the
    // silent mix turns frame time into sample frames with it.
    alcGetIntegerv(state.device, ALC_FREQUENCY, 1, &frequency);
    state.sampleRate = frequency > 0 ? static_cast<uint32_t>(frequency) : config.sampleRate;
    state.hasSpatialize = alIsExtensionPresent("AL_SOFT_source_spatialize") == AL_TRUE;
    state.hasPauseDevice = alcIsExtensionPresent(state.device, "ALC_SOFT_pause_device") == ALC_TRUE;
    // Each voice chooses its own distance model.
    if (alIsExtensionPresent("AL_EXT_source_distance_model") == AL_TRUE) alEnable(AL_SOURCE_DISTANCE_MODEL);
    if (!state.loopback) {
        const ALCchar* name = alcGetString(state.device, ALC_ALL_DEVICES_SPECIFIER);
        BackendLog(state, kBackendLogInfo, fmt::format("Device '{}' ({} Hz)", name ? name : "", state.sampleRate));
    }

    // One buffer holds at most what an OpenAL size can count.
    state.streamAboveBytes = std::min<uint64_t>(config.streamAboveBytes, uint64_t(1) << 30);
    state.masterVolume = config.masterVolume;
    // The same refusal of negative and non-finite gains as for sources applies to the listener.
    alListenerf(AL_GAIN, std::max(0.0f, Finite(state.masterVolume, 0.0f)));
    // Set only once everything is open, since every other operation tests it through
    // IsInitialized.
    state.initialized = true;
    LogAudio.Info("AudioEngine initialized (sampleRate={}, channels={}, noDevice={})", config.sampleRate,
                  config.channels, config.noDevice);
    return true;
}

void AudioEngine::Shutdown() {
    if (!IsInitialized()) return;
    AudioEngineState& state = *m_State;
    MakeCurrent(state);
    // OpenAL does not delete a buffer that a source still uses, so the sources are stopped,
    // detached and deleted before the shared buffers. The voices and their streams go next, while
    // the context still exists, and the device last.
    for (const ALuint source : state.sources) {
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
    }
    if (!state.sources.empty()) alDeleteSources(static_cast<ALsizei>(state.sources.size()), state.sources.data());
    for (auto& [path, entry] : state.buffers) {
        if (entry.buffer) alDeleteBuffers(1, &entry.buffer);
    }
    state.voices.clear();
    state.clips.clear();
    CloseDevice(state);
    state.initialized = false;
    LogAudio.Info("AudioEngine shut down");
    m_State.reset();
}

int32_t AudioEngine::LoadClip(const AudioClipDesc& desc) {
    if (!IsInitialized()) {
        LogAudio.Error("Cannot load clip: engine not initialized");
        return 0;
    }
    // Every call gives a new handle, even for a path seen before; the decoded samples are shared
    // all the same, because DecodedClip looks them up by path.
    const int32_t handle = m_State->nextClipHandle++;
    m_State->clips[handle] = desc;
    LogAudio.Info("Loaded audio clip '{}' (handle={}, streaming={})", desc.path, handle, desc.streaming);
    return handle;
}

// Runs in three stages: get the sound ready, borrow a source, start it. A failure in the first
// erases the voice and returns 0; a failure in the later two leaves a known voice without a source
// and returns its id.
int32_t AudioEngine::Play(int32_t clipHandle, const SoundParams& params) {
    if (!IsInitialized()) {
        LogAudio.Error("Cannot play: engine not initialized");
        return 0;
    }
    AudioEngineState& state = *m_State;
    const auto clip = state.clips.find(clipHandle);
    if (clip == state.clips.end()) {
        LogAudio.Error("Cannot play: invalid clip handle {}", clipHandle);
        return 0;
    }
    MakeCurrent(state);
    // Taken before anything can fail, so a failed call uses up its id instead of leaving it to
    // another voice.
    const int32_t id = state.nextVoiceId++;
    Voice& voice = state.voices[id];
    voice.bus = params.bus;
    // A bus of 9 mixes on bus 0, while voice.bus keeps the 9 for FindVoice.
    voice.mixBus = params.bus < kBusCount ? params.bus : 0;

    const std::string& path = clip->second.path;
    // Every failure is logged, and the next Play decodes the file again: it may have been
    // mended, or mounted, since.
    DecodedBuffer decoded;
    // A clip registered as streaming skips the shared buffers altogether, leaving decoded.buffer
    // at its initial value.
    int32_t result = clip->second.streaming ? kAudioSuccess : DecodedClip(state, path, decoded);
    if (result == kAudioSuccess && (clip->second.streaming || decoded.streamed)) {
        voice.stream = std::make_unique<StreamedVoice>();
        std::string detail;
        result = voice.stream->Open(state.files, path, params.looping, &detail);
        if (result != kAudioSuccess) BackendLog(state, kBackendLogWarning, fmt::format("'{}': {}", path, detail));
    }
    if (result != kAudioSuccess) {
        LogAudio.Error("Failed to init sound from '{}' (error: {})", path, result);
        state.voices.erase(id);
        return 0;
    }
    voice.soundReady = true;
    // Remembered apart from the stream itself, which is destroyed when the source is released.
    voice.streamed = voice.stream != nullptr;
    voice.volume = params.volume;
    voice.looping = params.looping;

    const uint32_t index = AcquireSource(state);
    if (index == kNoSource) {
        LogAudio.Warn("Failed to start sound (error: {})", static_cast<int32_t>(kAudioError));
        voice.stream.reset();
        return id;
    }
    const ALuint source = state.sources[index];
    // Drops older errors, so that the check after the start concerns this voice only.
    alGetError();
    ConfigureSource(state, source, decoded.buffer, voice, params);
    // Has to follow ConfigureSource, which sets the source's buffer and would clear a queue made
    // earlier.
    const bool queued = !voice.stream || voice.stream->Queue(source);
    if (queued) alSourcePlay(source);
    if (const ALenum error = alGetError(); error != AL_NO_ERROR || !queued) {
        if (!queued) {
            BackendLog(state, kBackendLogError, fmt::format("'{}': the stream gave no frame", path));
        } else {
            BackendLog(state, kBackendLogError, fmt::format("Starting a source failed (AL error 0x{:X})", error));
        }
        LogAudio.Warn("Failed to start sound (error: {})", static_cast<int32_t>(kAudioError));
        // Undone by hand: the owner is not set yet, so ReleaseSource would not find this voice.
        alSourceStop(source);
        alSourcei(source, AL_BUFFER, 0);
        voice.stream.reset();
        state.freeSources.push_back(index);
        return id;
    }
    // Both links are made together, and only for a source that has started.
    state.sourceOwner[index] = id;
    voice.source = index;
    return id;
}

std::vector<int32_t> AudioEngine::PlaySound(const std::string& name, const SoundParams& params,
                                            const SoundCueParams& cueParams) {
    if (name.empty() || !IsInitialized()) return {};
    if (EndsWithCueExtension(name)) {
        auto cached = m_CueCache.find(name);
        if (cached == m_CueCache.end()) {
            std::shared_ptr<SoundCue> cue;
            const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(name);
            // A cue that is not found or does not parse is cached as null, so later calls return
            // at once without reading the file again.
            if (!bytes) {
                LogAudio.Warn("Sound cue {}: {}", name, "not found");
            } else {
                std::string error;
                std::optional<SoundCue> parsed;
                try {
                    // Malformed JSON throws, whereas valid JSON that is not a proper cue comes
                    // back empty with the reason in error.
                    parsed = ParseSoundCue(nlohmann::json::parse(bytes->begin(), bytes->end()), &error);
                } catch (const nlohmann::json::exception& e) {
                    error = std::string("its JSON does not parse: ") + e.what();
                }
                if (parsed) {
                    parsed->name = name;
                    cue = std::make_shared<SoundCue>(std::move(*parsed));
                } else {
                    LogAudio.Warn("Sound cue {}: {}", name, error);
                }
            }
            cached = m_CueCache.emplace(name, std::move(cue)).first;
        }
        if (!cached->second) return {};
        // The engine is itself the target: the walk calls back into LoadClip and Play.
        return PlayCue(*this, *cached->second, params, cueParams);
    }

    auto cached = m_ClipCache.find(name);
    if (cached == m_ClipCache.end()) {
        // LoadClip accepts any path without looking, so the existence check has to be made here.
        const int32_t handle = core::VirtualFileSystem::Get().Exists(name) ? LoadClip({name, false}) : 0;
        if (handle == 0) LogAudio.Warn("Cannot load sound '{}'", name);
        cached = m_ClipCache.emplace(name, handle).first;
    }
    if (cached->second == 0) return {};
    const int32_t voice = Play(cached->second, params);
    if (voice == 0) return {};
    return {voice};
}

void AudioEngine::StopVoice(int32_t voiceId) {
    if (!IsInitialized()) return;
    AudioEngineState& state = *m_State;
    const auto it = state.voices.find(voiceId);
    if (it == state.voices.end() || !it->second.soundReady) return;
    MakeCurrent(state);
    // Before the erase, because ReleaseSource looks the voice up to unlink it.
    if (it->second.source != kNoSource) ReleaseSource(state, it->second.source);
    state.voices.erase(voiceId);
}

void AudioEngine::SetBusVolume(AudioBus bus, float volume) {
    if (!IsInitialized()) return;
    AudioEngineState& state = *m_State;
    const auto index = static_cast<uint8_t>(bus);
    if (index >= kBusCount) return;
    volume = volume >= 0.0f ? std::min(volume, 1.0f) : 0.0f;  // NaN becomes 0 too
    MakeCurrent(state);
    // The listener's gain scales all sources at once, so the master volume needs no walk over the
    // voices.
    if (index == 0) {
        state.masterVolume = volume;
        alListenerf(AL_GAIN, volume);
        return;
    }
    state.busVolume[index] = volume;
    // Voices already playing follow at once: one of volume 0.8 on a bus set to 0.5 gets a gain of
    // 0.4.
    for (uint32_t i = 0; i < state.sources.size(); ++i) {
        const auto it = state.voices.find(state.sourceOwner[i]);
        if (it != state.voices.end() && it->second.mixBus == index) {
            alSourcef(state.sources[i], AL_GAIN, SourceGain(state, it->second));
        }
    }
}

float AudioEngine::GetBusVolume(AudioBus bus) const {
    if (!IsInitialized()) return 0.0f;
    const auto index = static_cast<uint8_t>(bus);
    if (index == 0) return m_State->masterVolume;
    return index < kBusCount ? m_State->busVolume[index] : 0.0f;
}

void AudioEngine::SetSuspended(bool suspended) {
    if (!IsInitialized()) return;
    AudioEngineState& state = *m_State;
    // Stays the result for a loopback device, and for a device without the pause extension.
    int32_t result = kAudioInvalidOperation;
    if (!state.loopback && state.hasPauseDevice) {
        alcGetError(state.device);
        if (suspended) {
            alcDevicePauseSOFT(state.device);
        } else {
            alcDeviceResumeSOFT(state.device);
        }
        result = alcGetError(state.device) == ALC_NO_ERROR ? kAudioSuccess : kAudioError;
    }
    if (result != kAudioSuccess) LogAudio.Warn("AudioEngine::SetSuspended({}) failed ({})", suspended, result);
}

void AudioEngine::SetAudioGraph(AudioGraph* graph) {
    if (!m_State) return;
    m_State->audioGraph = graph;
    LogAudio.Info("Audio graph {} to engine", graph ? "attached" : "detached");
}

void AudioEngine::UpdateAudioGraph(float frameTime) {
    if (!IsInitialized()) return;
    AudioEngineState& state = *m_State;
    MakeCurrent(state);
    if (state.loopback) {
        // The silent mix keeps time with the frames, so voices end when they would be heard
        // to end; what it renders is discarded.
        const float step = std::isfinite(frameTime) ? std::clamp(frameTime, 0.0f, kMaxLoopbackStep) : 0.0f;
        // The fraction of a frame is carried over, so the mix does not drift: at 44100 Hz and
        // 1/144 s a frame is 306.25, giving 306 three times and then 307.
        state.pendingFrames += static_cast<double>(step) * state.sampleRate;
        const auto frames = static_cast<uint32_t>(state.pendingFrames);
        state.pendingFrames -= frames;
        RenderLoopbackFrames(state, nullptr, frames);
    }
    // A device mixes on its own thread: its streams are refilled once a frame.
    PumpStreams(state);
    // After the pump, so that a stream that merely ran dry has been refilled before it is judged.
    ReclaimEndedSources(state);

    if (!state.audioGraph || !state.audioGraph->enabled) return;
    // Process writes straight into this buffer, which must hold a full block first.
    if (state.graphBuffer.size() < kGraphBlockFrames) state.graphBuffer.resize(kGraphBlockFrames, 0.0f);
    AudioGraph& graph = *state.audioGraph;
    if (graph.outputNode < graph.nodes.size() && graph.nodes[graph.outputNode]) {
        graph.nodes[graph.outputNode]->Process(state.graphBuffer.data(), kGraphBlockFrames,
                                               static_cast<float>(state.sampleRate));
    } else {
        // Clears the previous block, which would otherwise be read again as new. A detached or
        // disabled graph returns earlier and leaves the last block in place.
        std::fill_n(state.graphBuffer.begin(), kGraphBlockFrames, 0.0f);
    }
}

const std::vector<float>& AudioEngine::GetGraphBuffer() const {
    // Gives the returned reference something to refer to when there is no state.
    static const std::vector<float> kEmpty;
    return m_State ? m_State->graphBuffer : kEmpty;
}

uint32_t AudioEngine::RenderLoopback(float* out, uint32_t frames) {
    if (!IsInitialized() || !m_State->loopback || !out) return 0;
    MakeCurrent(*m_State);
    // Writes frames times the channel count floats, so the caller's buffer has to be that large:
    // 512 stereo frames need 1024.
    RenderLoopbackFrames(*m_State, out, frames);
    return frames;
}

std::optional<AudioEngine::VoiceInfo> AudioEngine::FindVoice(int32_t voiceId) const {
    if (!IsInitialized()) return std::nullopt;
    const auto it = m_State->voices.find(voiceId);
    if (it == m_State->voices.end()) return std::nullopt;
    VoiceInfo info;
    info.bus = it->second.bus;
    info.streaming = it->second.streamed;
    // A voice whose source was taken back or given up has none to ask, and stays at not playing.
    if (it->second.source != kNoSource) {
        MakeCurrent(*m_State);
        ALint playState = AL_STOPPED;
        alGetSourcei(m_State->sources[it->second.source], AL_SOURCE_STATE, &playState);
        // A paused voice still counts as playing, since its sound has not ended.
        info.playing = playState == AL_PLAYING || playState == AL_PAUSED;
    }
    return info;
}

uint64_t AudioEngine::GetDecodedBytes() const {
    if (!IsInitialized()) return 0;
    uint64_t bytes = 0;
    // A shared buffer counts once, however many voices play it; each stream below adds its own
    // queue.
    for (const auto& [path, entry] : m_State->buffers) bytes += entry.bytes;
    for (const auto& [id, voice] : m_State->voices) {
        if (voice.stream) bytes += voice.stream->QueuedBytes();
    }
    return bytes;
}

uint32_t AudioEngine::GetSampleRate() const { return IsInitialized() ? m_State->sampleRate : 0; }

uint32_t AudioEngine::GetChannels() const { return IsInitialized() ? m_State->channels : 0; }

} // namespace nyra::audio
