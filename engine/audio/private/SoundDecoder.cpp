#include "audio/private/SoundDecoder.h"

#include <algorithm>
#include <cstring>

#include <sndfile.h>

#include "audio/private/AudioResult.h"

namespace nyra::audio {
namespace {

// A decoded sound longer than this (about 50 minutes of 44.1 kHz stereo) is refused rather
// than allowed to exhaust memory.
constexpr uint64_t kMaxSamples = uint64_t(1) << 28;
constexpr sf_count_t kChunkFrames = 4096;
// An MP3 without a length header only has an estimated length; a stream counts as cut short
// when it decodes well short of that.
constexpr sf_count_t kMp3LengthSlackFrames = 2 * 1152;

struct VirtualFile {
    const VfsAudioFile* io;
    VfsAudioFile::OpenFile* file;
};

sf_count_t VioLength(void* user) {
    auto* v = static_cast<VirtualFile*>(user);
    uint64_t size = 0;
    v->io->Info(v->file, &size);
    return static_cast<sf_count_t>(size);
}

sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
    auto* v = static_cast<VirtualFile*>(user);
    // SEEK_SET, SEEK_CUR and SEEK_END are the callbacks' origins 0, 1 and 2.
    if (v->io->Seek(v->file, offset, whence) != kAudioSuccess) return -1;
    int64_t position = 0;
    v->io->Tell(v->file, &position);
    return position;
}

sf_count_t VioRead(void* destination, sf_count_t count, void* user) {
    auto* v = static_cast<VirtualFile*>(user);
    if (count <= 0) return 0;
    size_t read = 0;
    v->io->Read(v->file, destination, static_cast<size_t>(count), &read);
    return static_cast<sf_count_t>(read);
}

sf_count_t VioWrite(const void* source, sf_count_t count, void* user) {
    auto* v = static_cast<VirtualFile*>(user);
    size_t written = 0;
    v->io->Write(v->file, source, static_cast<size_t>(std::max<sf_count_t>(count, 0)), &written);
    return static_cast<sf_count_t>(written);
}

sf_count_t VioTell(void* user) {
    auto* v = static_cast<VirtualFile*>(user);
    int64_t position = 0;
    v->io->Tell(v->file, &position);
    return position;
}

bool PlayableChannelCount(int channels) {
    return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 7 || channels == 8;
}

uint32_t ReadU32(const uint8_t* p, bool bigEndian) {
    if (bigEndian) return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The decoder quietly shortens a WAV whose data chunk runs past the end of the file; the
// chunk's own size tells that it was cut. A size of 0 or all ones means "to the end of the
// file" (written while streaming) and is not a cut.
bool WavDataChunkCut(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 12) return false;
    const bool bigEndian = std::memcmp(bytes.data(), "RIFX", 4) == 0;
    if (!bigEndian && std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
    uint64_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + offset;
        const uint64_t size = ReadU32(chunk + 4, bigEndian);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0 || size == 0xFFFFFFFFu) return false;
            return offset + 8 + size > bytes.size();
        }
        offset += 8 + size + (size & 1);
    }
    return false;
}

int32_t Fail(std::string* detail, std::string why) {
    if (detail) *detail = std::move(why);
    return kAudioInvalidFile;
}

} // namespace

int32_t DecodeSound(const VfsAudioFile& io, VfsAudioFile::OpenFile& file, DecodedSound& out, std::string* detail) {
    out = DecodedSound{};
    VirtualFile user{&io, &file};
    SF_VIRTUAL_IO vio{VioLength, VioSeek, VioRead, VioWrite, VioTell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&vio, SFM_READ, &info, &user);
    if (!sound) return Fail(detail, sf_strerror(nullptr));

    struct Closer {
        SNDFILE* sound;
        ~Closer() { sf_close(sound); }
    } closer{sound};

    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_FLAC &&
        container != SF_FORMAT_MPEG) {
        return Fail(detail, "not a WAV, FLAC or MP3 file");
    }
    if (!PlayableChannelCount(info.channels)) return Fail(detail, "unsupported channel count " + std::to_string(info.channels));
    if (info.samplerate <= 0) return Fail(detail, "invalid sample rate");

    const auto channels = static_cast<size_t>(info.channels);
    std::vector<float> samples;
    std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * channels);
    sf_count_t frames = 0;
    for (;;) {
        const sf_count_t n = sf_readf_float(sound, chunk.data(), kChunkFrames);
        if (n <= 0) break;
        if (samples.size() + static_cast<size_t>(n) * channels > kMaxSamples) {
            return Fail(detail, "longer than the mixer takes");
        }
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n * info.channels));
        frames += n;
    }
    if (sf_error(sound) != SF_ERR_NO_ERROR) return Fail(detail, sf_strerror(sound));
    if (frames == 0) return Fail(detail, "no audio frames");
    // A stream written without its length (SF_COUNT_MAX) can only be judged by its errors.
    const bool lengthKnown = info.frames > 0 && info.frames < SF_COUNT_MAX;
    const bool cut = (lengthKnown && container == SF_FORMAT_FLAC && frames < info.frames) ||
                     (lengthKnown && container == SF_FORMAT_MPEG &&
                      frames + std::max(kMp3LengthSlackFrames, info.frames / 50) < info.frames) ||
                     ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && WavDataChunkCut(file.data));
    if (cut) return Fail(detail, "truncated");

    out.channels = static_cast<uint32_t>(info.channels);
    out.sampleRate = static_cast<uint32_t>(info.samplerate);
    out.samples = std::move(samples);
    return kAudioSuccess;
}

int32_t DecodeSoundFile(const VfsAudioFile& io, const std::string& path, DecodedSound& out, std::string* detail) {
    VfsAudioFile::OpenFile* file = nullptr;
    const int32_t opened = io.Open(path.c_str(), VfsAudioFile::kOpenRead, &file);
    if (opened != kAudioSuccess) {
        if (detail) *detail = "cannot open";
        return opened;
    }
    const int32_t result = DecodeSound(io, *file, out, detail);
    io.Close(file);
    return result;
}

} // namespace nyra::audio
