// The audio engine: sound files played on four buses (master, sfx, music, dialogue) through
// the output device, or without one into memory. Clips (a content path) are registered under
// handles and voices started from them; PlaySound plays a sound file or a ".nyracue" sound cue
// by name in one call, caching both per name (a name the file system lacks too, reported
// once). A file is decoded whole when its first voice starts and shared by every later one;
// a clip registered as streaming, or a sound whose decoded samples would pass the
// configuration's streamAboveBytes, is decoded a quarter second at a time as each voice plays
// it. With a device, streams are refilled once a frame: a frame longer than their second of
// queued sound leaves a gap.
//
//   AudioEngine audio;
//   audio.Initialize({});                                  // 44100 Hz stereo, a device
//   SoundParams p;                                          // sfx bus, volume 1
//   audio.PlaySound("Sounds/door.wav", p, {});
//   audio.SetBusVolume(AudioBus::Music, 0.5f);
//
// Every operation is for the main thread. All but Initialize and SetAudioGraph do nothing
// (0, false or an empty list) until Initialize succeeds; LoadClip and Play also log that.
// Clip handles and voice ids are never reused within one initialisation. A voice stays known
// until StopVoice or Shutdown, also after its sound has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "audio/AudioTypes.h"
#include "audio/SoundCue.h"

namespace nyra::audio {

class AudioGraph;
struct AudioEngineState;

class AudioEngine final : public SoundCueTarget {
public:
    AudioEngine();
    // Shuts down when still initialised.
    ~AudioEngine() override;
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Opens the default output device (one retry at the configured rate), or with `noDevice`
    // a device that mixes into memory at the configured rate and channel count (1, 2, 4, 6, 7
    // or 8). False, with an Audio error, when that fails. A second call while initialised
    // logs a warning and returns true.
    bool Initialize(const AudioConfig& config);
    // Stops every voice and closes the device; the name caches of PlaySound are kept.
    void Shutdown();
    bool IsInitialized() const;

    // A new clip handle (no file is opened yet: a missing file shows in Play), 0 when not
    // initialised.
    int32_t LoadClip(const AudioClipDesc& desc) override;
    // Starts one voice; 0 when the handle is unknown or the file cannot be read or decoded,
    // with an Audio error at every such call: the next call tries the file again. A voice
    // that fails to start is logged and its id returned all the same.
    int32_t Play(int32_t clipHandle, const SoundParams& params) override;
    // Plays the sound file or, for a name ending in ".nyracue" (any case), the sound cue;
    // returns the ids of the voices started.
    std::vector<int32_t> PlaySound(const std::string& name, const SoundParams& params,
                                   const SoundCueParams& cueParams);
    // Stops the voice and forgets it; an unknown id does nothing.
    void StopVoice(int32_t voiceId);

    // Volume clamped to [0, 1]; bus 0 sets the master volume.
    void SetBusVolume(AudioBus bus, float volume);
    // The master volume for bus 0; 0 when not initialised.
    float GetBusVolume(AudioBus bus) const;

    // Pauses (true) or resumes the output device; without a device logs a warning (-3).
    void SetSuspended(bool suspended);

    // Attaches the graph (null detaches); it must outlive the attachment.
    void SetAudioGraph(AudioGraph* graph);
    // Once per frame: without a device, mixes `frameTime` seconds into memory so that voices
    // advance and end; returns ended voices' mixer channels to the pool; then pulls one
    // 512-frame block from the attached, enabled graph's output node (zeros without one).
    void UpdateAudioGraph(float frameTime);
    // The last block pulled from the graph.
    const std::vector<float>& GetGraphBuffer() const;

    // Without a device: mixes the next `frames` frames into `out` (interleaved f32, the
    // configured channel count per frame) and returns `frames`; 0 with a device or when not
    // initialised. Voices advance as they would on a device.
    uint32_t RenderLoopback(float* out, uint32_t frames);

    struct VoiceInfo {
        uint8_t bus = 0;         // as the caller gave it, before buses 4 and above became 0
        bool playing = false;    // false once the sound has ended
        bool streaming = false;  // started as a stream
    };
    std::optional<VoiceInfo> FindVoice(int32_t voiceId) const;

    // The decoded sound the engine holds: the shared buffers of whole clips and the queues of
    // the streams playing. 0 when not initialised.
    uint64_t GetDecodedBytes() const;

    // The mixing rate and channel count of the device; 0 when not initialised.
    uint32_t GetSampleRate() const;
    uint32_t GetChannels() const;

private:
    std::unordered_map<std::string, int32_t> m_ClipCache;
    std::unordered_map<std::string, std::shared_ptr<SoundCue>> m_CueCache;
    std::unique_ptr<AudioEngineState> m_State;
};

} // namespace nyra::audio
