/*
 * Lets libsndfile read through the virtual file system and presents the result as a stream of
 * float frames. The Vio functions are its callbacks; each gets the stream's m_Source as user data
 * and forwards to the file in it. Open connects them and Check accepts or refuses what the decoder
 * found, filling the format members the other methods rely on. Read reports an end and a failure
 * the same way, so callers follow a 0 with Error and then CutShort.
 */
#include "audio/private/SoundStream.h"

#include <algorithm>
#include <cstring>

#include <sndfile.h>

#include "audio/private/AudioResult.h"

namespace nyra::audio {
namespace {

using Source = SoundStream::Source;

sf_count_t VioLength(void* user) {
    auto* v = static_cast<Source*>(user);
    uint64_t size = 0;
    v->io->Info(v->file, &size);
    return static_cast<sf_count_t>(size);
}

// libsndfile expects the new position, not a status, hence the Tell after a successful seek.
sf_count_t VioSeek(sf_count_t offset, int whence, void* user) {
    auto* v = static_cast<Source*>(user);
    // SEEK_SET, SEEK_CUR and SEEK_END are the callbacks' origins 0, 1 and 2.
    if (v->io->Seek(v->file, offset, whence) != kAudioSuccess) return -1;
    int64_t position = 0;
    v->io->Tell(v->file, &position);
    return position;
}

sf_count_t VioRead(void* destination, sf_count_t count, void* user) {
    auto* v = static_cast<Source*>(user);
    // A negative count would become a huge size_t in the cast below.
    if (count <= 0) return 0;
    size_t read = 0;
    v->io->Read(v->file, destination, static_cast<size_t>(count), &read);
    return static_cast<sf_count_t>(read);
}

// Completes the callback table; Open asks only for SFM_READ.
sf_count_t VioWrite(const void* source, sf_count_t count, void* user) {
    auto* v = static_cast<Source*>(user);
    size_t written = 0;
    v->io->Write(v->file, source, static_cast<size_t>(std::max<sf_count_t>(count, 0)), &written);
    return static_cast<sf_count_t>(written);
}

sf_count_t VioTell(void* user) {
    auto* v = static_cast<Source*>(user);
    int64_t position = 0;
    v->io->Tell(v->file, &position);
    return position;
}

// The same counts for which FloatBufferFormat has a format, so a stream that opened can be queued
// on a source. 3 and 5 are refused.
bool PlayableChannelCount(int channels) {
    return channels == 1 || channels == 2 || channels == 4 || channels == 6 || channels == 7 || channels == 8;
}

// An MP3 without a length header only has an estimated length; a stream counts as cut short
// when it decodes well short of that.
constexpr uint64_t kMp3LengthSlackFrames = 2 * 1152;

// Built from single bytes, so neither the machine's byte order nor the alignment of `p` matters.
// The bytes 10 00 00 00 (hex) give 16 in little-endian order.
uint32_t ReadU32(const uint8_t* p, bool bigEndian) {
    if (bigEndian) return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The decoder quietly shortens a WAV whose data chunk runs past the end of the file; the
// chunk's own size tells that it was cut. A size of 0 or all ones means "to the end of the
// file" (written while streaming) and is not a cut.
bool WavDataChunkCut(const std::vector<uint8_t>& bytes) {
    // The RIFF header takes 12 bytes: the tag, a size and the form type. The chunks start after
    // it.
    if (bytes.size() < 12) return false;
    const bool bigEndian = std::memcmp(bytes.data(), "RIFX", 4) == 0;
    if (!bigEndian && std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
    uint64_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + offset;
        const uint64_t size = ReadU32(chunk + 4, bigEndian);
        if (std::memcmp(chunk, "data", 4) == 0) {
            if (size == 0 || size == 0xFFFFFFFFu) return false;
            // A data chunk at offset 36 with size 1000 needs 36 + 8 + 1000 = 1044 bytes; in a file
            // of 900 it was cut.
            return offset + 8 + size > bytes.size();
        }
        // Chunks are padded to an even length: a size of 5 moves on by 8 + 5 + 1 = 14. The 64-bit
        // offset keeps a large 32-bit size from wrapping the sum.
        offset += 8 + size + (size & 1);
    }
    return false;
}

int32_t Fail(std::string* detail, std::string why) {
    if (detail) *detail = std::move(why);
    return kAudioInvalidFile;
}

SNDFILE* Sound(void* sound) { return static_cast<SNDFILE*>(sound); }

} // namespace

SoundStream::SoundStream() = default;

SoundStream::~SoundStream() { Close(); }

// The decoder goes first, while the file its callbacks use is still open, and m_Source is cleared
// only after both. Works on a stream that was never opened, and leaves one that can be opened
// again.
void SoundStream::Close() {
    if (m_Sound) sf_close(Sound(m_Sound));
    m_Sound = nullptr;
    if (m_OwnsFile && m_Source.io) m_Source.io->Close(m_Source.file);
    m_Source = Source{};
    m_OwnsFile = false;
    m_Format = 0;
    m_Channels = 0;
    m_SampleRate = 0;
    m_DeclaredFrames.reset();
}

int32_t SoundStream::Open(const VfsAudioFile& io, VfsAudioFile::OpenFile& file, std::string* detail) {
    Close();
    m_Source = Source{&io, &file};
    SF_VIRTUAL_IO vio{VioLength, VioSeek, VioRead, VioWrite, VioTell};
    SF_INFO info{};
    // The callbacks already run during this call, so m_Source must be set before it. libsndfile
    // keeps the pointer to m_Source for later reads but copies the callback table, so `vio` can be
    // local.
    m_Sound = sf_open_virtual(&vio, SFM_READ, &info, &m_Source);
    const int32_t result = Check(info, detail);
    // A stream that failed holds nothing; the file stays the caller's.
    if (result != kAudioSuccess) Close();
    return result;
}

int32_t SoundStream::Check(const SF_INFO& info, std::string* detail) {
    // Without a handle, sf_strerror(nullptr) gives the reason the last open failed.
    if (!m_Sound) return Fail(detail, sf_strerror(nullptr));
    // The mask drops the sample encoding and byte order, so 16-bit and float WAV files compare
    // equal. Set before the Is...() tests, which read it.
    m_Format = info.format & SF_FORMAT_TYPEMASK;
    if (!IsWav() && !IsFlac() && !IsMp3()) return Fail(detail, "not a WAV, FLAC or MP3 file");
    if (!PlayableChannelCount(info.channels)) return Fail(detail, "unsupported channel count " + std::to_string(info.channels));
    if (info.samplerate <= 0) return Fail(detail, "invalid sample rate");
    m_Channels = static_cast<uint32_t>(info.channels);
    m_SampleRate = static_cast<uint32_t>(info.samplerate);
    // A stream written without its length reports SF_COUNT_MAX.
    if (info.frames > 0 && info.frames < SF_COUNT_MAX) m_DeclaredFrames = static_cast<uint64_t>(info.frames);
    return kAudioSuccess;
}

int32_t SoundStream::OpenPath(const VfsAudioFile& io, const std::string& path, std::string* detail) {
    Close();
    VfsAudioFile::OpenFile* file = nullptr;
    const int32_t opened = io.Open(path.c_str(), VfsAudioFile::kOpenRead, &file);
    if (opened != kAudioSuccess) {
        if (detail) *detail = "cannot open";
        return opened;
    }
    const int32_t result = Open(io, *file, detail);
    if (result != kAudioSuccess) {
        io.Close(file);
        return result;
    }
    // Set last: Open begins with Close, which resets the flag, and on a failure the file is closed
    // just above instead.
    m_OwnsFile = true;
    return result;
}

bool SoundStream::IsWav() const { return m_Format == SF_FORMAT_WAV || m_Format == SF_FORMAT_WAVEX; }
bool SoundStream::IsFlac() const { return m_Format == SF_FORMAT_FLAC; }
bool SoundStream::IsMp3() const { return m_Format == SF_FORMAT_MPEG; }

// The reference points into the open file's data and lasts only as long as the file; without a
// file it refers to a shared empty vector.
const std::vector<uint8_t>& SoundStream::Bytes() const {
    static const std::vector<uint8_t> kNone;
    return m_Source.file ? m_Source.file->data : kNone;
}

// `out` needs room for `frames` x Channels() floats. A stream that is not open gives 0, as the end
// of the file does.
uint64_t SoundStream::Read(float* out, uint64_t frames) {
    if (!m_Sound || m_Channels == 0 || frames == 0) return 0;
    const sf_count_t n = sf_readf_float(Sound(m_Sound), out, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<uint64_t>(n) : 0;
}

bool SoundStream::Rewind() { return m_Sound && sf_seek(Sound(m_Sound), 0, SEEK_SET) == 0; }

bool SoundStream::CutShort(uint64_t framesDecoded) const {
    const std::optional<uint64_t> declared = m_DeclaredFrames;
    if (declared && IsFlac()) return framesDecoded < *declared;
    // The slack is the larger of 2304 frames and 2%: with 1000000 declared, anything below 980000
    // counts as cut; with 50000 declared, anything below 47696.
    if (declared && IsMp3()) return framesDecoded + std::max(kMp3LengthSlackFrames, *declared / 50) < *declared;
    // A WAV is judged by its bytes alone, whatever was decoded. A FLAC or MP3 without a declared
    // length is never reported as cut.
    return IsWav() && WavDataChunkCut(Bytes());
}

std::optional<std::string> SoundStream::Error() const {
    if (!m_Sound) return std::string("not open");
    if (sf_error(Sound(m_Sound)) == SF_ERR_NO_ERROR) return std::nullopt;
    return std::string(sf_strerror(Sound(m_Sound)));
}

} // namespace nyra::audio
