/*
 * Keeps an OpenAL source supplied with sound decoded on the fly. After Open, Queue fills the first
 * buffers and Pump, called repeatedly, replaces those already played; both go through Fill, which
 * decodes one buffer's worth and handles looping. m_Ended says the decoder is done and m_Queued
 * how many buffers the source still holds, so the sound is over only when both agree. Detach must
 * come before destruction, since OpenAL does not delete a buffer that is still queued.
 */
#include "audio/private/StreamedVoice.h"

#define AL_ALEXT_PROTOTYPES
#include <AL/alext.h>

#include <algorithm>

#include "audio/private/AudioResult.h"

namespace nyra::audio {

ALenum FloatBufferFormat(uint32_t channels) {
    switch (channels) {
    case 1: return AL_FORMAT_MONO_FLOAT32;
    case 2: return AL_FORMAT_STEREO_FLOAT32;
    case 4: return AL_FORMAT_QUAD32;
    case 6: return AL_FORMAT_51CHN32;
    case 7: return AL_FORMAT_61CHN32;
    case 8: return AL_FORMAT_71CHN32;
    default: return 0;
    }
}

StreamedVoice::~StreamedVoice() {
    if (m_BuffersMade) alDeleteBuffers(static_cast<ALsizei>(m_Buffers.size()), m_Buffers.data());
}

int32_t StreamedVoice::Open(const VfsAudioFile& io, const std::string& path, bool looping, std::string* detail) {
    const int32_t opened = m_Stream.OpenPath(io, path, detail);
    if (opened != kAudioSuccess) return opened;
    m_Format = FloatBufferFormat(m_Stream.Channels());
    // At 44100 Hz this is 11025 frames. The minimum of 1 matters for rates below 4 Hz, where the
    // product truncates to 0 and Fill would have nothing to ask for.
    m_ChunkFrames = std::max<uint64_t>(1, static_cast<uint64_t>(m_Stream.SampleRate() * kBufferSeconds));
    m_Scratch.resize(static_cast<size_t>(m_ChunkFrames) * m_Stream.Channels());
    // Clears any earlier error, so the check below speaks for alGenBuffers alone.
    alGetError();
    alGenBuffers(static_cast<ALsizei>(m_Buffers.size()), m_Buffers.data());
    if (const ALenum error = alGetError(); error != AL_NO_ERROR) {
        if (detail) *detail = "alGenBuffers failed (AL error " + std::to_string(error) + ")";
        return kAudioError;
    }
    m_BuffersMade = true;
    m_Looping = looping;
    return kAudioSuccess;
}

bool StreamedVoice::Fill(ALuint buffer) {
    const uint32_t channels = m_Stream.Channels();
    uint64_t filled = 0;
    bool rewound = false;
    while (filled < m_ChunkFrames) {
        const uint64_t n = m_Stream.Read(m_Scratch.data() + filled * channels, m_ChunkFrames - filled);
        filled += n;
        m_PassFrames += n;
        if (n > 0) {
            rewound = false;
            continue;
        }
        if (const std::optional<std::string> error = m_Stream.Error()) {
            m_Failure = *error;
            break;
        }
        if (m_Stream.CutShort(m_PassFrames)) {
            m_Failure = "the file ends after " + std::to_string(m_PassFrames) + " frames, short of its length";
            break;
        }
        // The next pass starts at the first frame, and CutShort expects a count from there.
        m_PassFrames = 0;
        // The end of the file: a looping sound goes on from its start; a file that gives no
        // frame right after a rewind has none to loop.
        if (!m_Looping || rewound || !m_Stream.Rewind()) break;
        rewound = true;
    }
    // A short buffer means the end or a failure; what was decoded before it is still played. If
    // the sound ends exactly on a buffer boundary, this is set by the next call, which returns
    // false.
    if (filled < m_ChunkFrames) m_Ended = true;
    if (filled == 0) return false;
    alBufferData(buffer, m_Format, m_Scratch.data(), static_cast<ALsizei>(filled * channels * sizeof(float)),
                 static_cast<ALsizei>(m_Stream.SampleRate()));
    return true;
}

bool StreamedVoice::Queue(ALuint source) {
    m_Queued = 0;
    for (ALuint buffer : m_Buffers) {
        // A short sound uses fewer buffers: 0.6 seconds at 44100 Hz fills 11025, 11025 and 4410
        // frames and leaves the fourth buffer unused. Starting the source is left to the caller.
        if (m_Ended || !Fill(buffer)) break;
        alSourceQueueBuffers(source, 1, &buffer);
        ++m_Queued;
    }
    return m_Queued > 0;
}

bool StreamedVoice::Pump(ALuint source) {
    ALint processed = 0;
    alGetSourcei(source, AL_BUFFERS_PROCESSED, &processed);
    for (; processed > 0 && m_Queued > 0; --processed) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(source, 1, &buffer);
        --m_Queued;
        // Once the decoder is done, played buffers stay off the source and m_Queued runs down to
        // 0.
        if (m_Ended || !Fill(buffer)) continue;
        alSourceQueueBuffers(source, 1, &buffer);
        ++m_Queued;
    }
    if (m_Queued == 0) return false;
    // A frame longer than the queue lets the source run dry and stop; it goes on from the
    // buffers just queued.
    ALint state = AL_STOPPED;
    alGetSourcei(source, AL_SOURCE_STATE, &state);
    // Only a stopped source is restarted; a paused one stays paused.
    if (state == AL_STOPPED) alSourcePlay(source);
    return true;
}

void StreamedVoice::Detach(ALuint source) {
    alSourceStop(source);
    // Buffer 0 releases the whole queue at once, which OpenAL permits only on a source that is not
    // playing, hence the stop first.
    alSourcei(source, AL_BUFFER, 0);
    m_Queued = 0;
}

uint64_t StreamedVoice::QueuedBytes() const {
    // Each buffer counts as full, even a short last one: four stereo buffers of 11025 frames give
    // 352800 bytes.
    return static_cast<uint64_t>(m_Queued) * m_ChunkFrames * m_Stream.Channels() * sizeof(float);
}

} // namespace nyra::audio
