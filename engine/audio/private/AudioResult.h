// Result codes of the audio engine's file callbacks, decoder and device calls, as they appear
// in log lines: 0 success, negative failure.
#pragma once

#include <cstdint>

namespace nyra::audio {

enum AudioResult : int32_t {
    kAudioSuccess = 0,
    kAudioError = -1,             // the device or the mixer refused
    kAudioInvalidArgs = -2,
    kAudioInvalidOperation = -3,  // for example suspending when there is no device
    kAudioOutOfMemory = -4,
    kAudioAccessDenied = -6,      // every write
    kAudioDoesNotExist = -7,      // the virtual file system has no such file
    kAudioInvalidFile = -10,      // not a WAV, FLAC or MP3 file, or corrupt or truncated
    kAudioTooBig = -11,           // decoded whole it would pass the budget: it streams instead
    kAudioAtEnd = -17,
    kAudioBadSeek = -25,
};

} // namespace nyra::audio
