// A voice that decodes its file as it plays: a few short buffers queued on its mixer source,
// each refilled from the decoder once the source has played it. Looping rewinds the decoder;
// the source itself never loops. Main thread only, with the voice's OpenAL context current.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <AL/al.h>

#include "audio/private/SoundStream.h"

namespace nyra::audio {

// The OpenAL format of float samples in `channels` channels; 0 for a count the mixer cannot play.
ALenum FloatBufferFormat(uint32_t channels);

class StreamedVoice {
public:
    // Buffers queued at once and the length of each: a second of sound ahead of the mixer.
    static constexpr uint32_t kBufferCount = 4;
    static constexpr double kBufferSeconds = 0.25;

    StreamedVoice() = default;
    ~StreamedVoice();  // deletes its buffers; detach it from its source first
    StreamedVoice(const StreamedVoice&) = delete;
    StreamedVoice& operator=(const StreamedVoice&) = delete;

    // Opens the content path and makes the buffers. An AudioResult, with `detail` on failure.
    int32_t Open(const VfsAudioFile& io, const std::string& path, bool looping, std::string* detail);
    // Fills and queues the buffers on `source` (which holds no buffer); false when the file
    // gave no frame at all.
    bool Queue(ALuint source);
    // Refills the buffers the source has played and queues them again; restarts a source that
    // ran dry before the stream ended (a frame longer than the queue). True while it plays.
    bool Pump(ALuint source);
    // Stops `source` and takes every buffer off it.
    void Detach(ALuint source);
    // True once the decoder has nothing left to give and the queue has played out.
    bool Finished() const { return m_Ended && m_Queued == 0; }
    // The bytes of decoded sound the queue holds.
    uint64_t QueuedBytes() const;
    // The decoder's failure when a read stopped the stream early, handed out once; empty
    // otherwise.
    std::string TakeFailure() { return std::exchange(m_Failure, std::string()); }

private:
    // Decodes the next buffer's frames into `buffer`; false at the end of the sound.
    bool Fill(ALuint buffer);

    SoundStream m_Stream;
    std::array<ALuint, kBufferCount> m_Buffers{};
    bool m_BuffersMade = false;
    std::vector<float> m_Scratch;
    uint64_t m_ChunkFrames = 0;
    ALenum m_Format = 0;
    bool m_Looping = false;
    bool m_Ended = false;
    uint64_t m_PassFrames = 0;  // decoded since the start of the file
    uint32_t m_Queued = 0;
    std::string m_Failure;
};

} // namespace nyra::audio
