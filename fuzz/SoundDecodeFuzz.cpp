// Sound files decoded through the virtual-file-system callbacks, as the engine decodes them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "audio/AudioTypes.h"
#include "audio/private/AudioResult.h"
#include "audio/private/SoundDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nyra::audio::VfsAudioFile io;
    nyra::audio::VfsAudioFile::OpenFile file;
    file.data.assign(data, data + size);
    nyra::audio::DecodedSound sound;
    std::string detail;
    // The engine's default budget: whatever the input claims, no more than this is decoded.
    const int32_t result = nyra::audio::DecodeSound(io, file, nyra::audio::AudioConfig{}.streamAboveBytes, sound, &detail);
    if (result == nyra::audio::kAudioSuccess && (sound.channels == 0 || sound.samples.size() % sound.channels != 0)) {
        __builtin_trap();
    }
    return 0;
}
