// A WAV, FLAC or MP3 file decoded a chunk at a time through the virtual-file-system callbacks:
// the decoder behind whole-file decoding and behind streaming voices. It holds the file's
// bytes (read whole at open, as every sound file is) and only the samples a caller asks for.
// One reader per stream; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/private/VfsAudioFile.h"

struct SF_INFO;

namespace nyra::audio {

class SoundStream {
public:
    SoundStream();
    ~SoundStream();  // closes the decoder, and the file when the stream opened it
    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    // Decodes `file`, which must outlive the stream. An AudioResult: kAudioInvalidFile for a
    // file that is not WAV, FLAC or MP3 or has a channel layout the mixer cannot play (1, 2, 4,
    // 6, 7 or 8 channels) or no sample rate; `detail` then says why.
    int32_t Open(const VfsAudioFile& io, VfsAudioFile::OpenFile& file, std::string* detail);
    // Opens the content path through `io` first: kAudioDoesNotExist when there is no such file.
    int32_t OpenPath(const VfsAudioFile& io, const std::string& path, std::string* detail);

    uint32_t Channels() const { return m_Channels; }
    uint32_t SampleRate() const { return m_SampleRate; }
    // The frame count the file's header gives; empty when it gives none (a stream written
    // without its length). An MP3 without a length header gives an estimate.
    std::optional<uint64_t> DeclaredFrames() const { return m_DeclaredFrames; }
    bool IsWav() const;
    bool IsFlac() const;
    bool IsMp3() const;
    // The file as read: the decoder's own checks of a container look at its bytes.
    const std::vector<uint8_t>& Bytes() const;

    // Decodes up to `frames` frames into `out` (interleaved, Channels() floats a frame); the
    // frames decoded, fewer only at the end of the file or on a decoding error.
    uint64_t Read(float* out, uint64_t frames);
    // Back to the first frame; false when the decoder cannot seek.
    bool Rewind();
    // True when the file ended before its header said it would (a cut FLAC or WAV file, an
    // MP3 well short of its estimated length), given the frames decoded from its start.
    bool CutShort(uint64_t framesDecoded) const;
    // The decoder's error, empty while there is none.
    std::optional<std::string> Error() const;

    // What the decoder's read callbacks are given.
    struct Source {
        const VfsAudioFile* io = nullptr;
        VfsAudioFile::OpenFile* file = nullptr;
    };

private:
    void Close();
    // The format checks of Open, given what the decoder found.
    int32_t Check(const ::SF_INFO& info, std::string* detail);

    Source m_Source;
    bool m_OwnsFile = false;
    void* m_Sound = nullptr;  // the decoder's SNDFILE
    int m_Format = 0;
    uint32_t m_Channels = 0;
    uint32_t m_SampleRate = 0;
    std::optional<uint64_t> m_DeclaredFrames;
};

} // namespace nyra::audio
