// Whole-file decoding of WAV, FLAC and MP3 sound files to 32-bit float samples, through the
// virtual-file-system callbacks, within a budget of decoded bytes. Any thread; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/private/VfsAudioFile.h"

namespace nyra::audio {

struct DecodedSound {
    uint32_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<float> samples;  // interleaved, frames x channels

    uint64_t Frames() const { return channels ? samples.size() / channels : 0; }
};

// The bytes `frames` frames of `channels` channels take decoded.
uint64_t DecodedBytes(uint64_t frames, uint32_t channels);

// Decodes the whole file, allocating at most `maxBytes` of samples. Returns an AudioResult:
// kAudioTooBig, before anything is allocated when the header gives the length, for a file
// whose samples would take more than `maxBytes` (such a sound is played as a stream);
// kAudioInvalidFile for a file that is not WAV, FLAC or MP3, has a channel layout the mixer
// cannot play (1, 2, 4, 6, 7 or 8 channels), holds no frames, or is corrupt or truncated.
// `detail` then says why.
int32_t DecodeSound(const VfsAudioFile& io, VfsAudioFile::OpenFile& file, uint64_t maxBytes, DecodedSound& out,
                    std::string* detail);

// Opens the content path through `io` and decodes it: kAudioDoesNotExist when the virtual
// file system has no such file.
int32_t DecodeSoundFile(const VfsAudioFile& io, const std::string& path, uint64_t maxBytes, DecodedSound& out,
                        std::string* detail);

} // namespace nyra::audio
