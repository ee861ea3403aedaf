/*
 * Decodes a whole sound file into one block of float samples, never keeping more than the caller's
 * byte budget. DecodeSoundFile opens and closes the file around DecodeSound, which pulls chunks
 * from a SoundStream until it gives no more and only then decides whether that was a proper end.
 * `out` is emptied first and filled last, so a failure leaves it empty.
 */
#include "audio/private/SoundDecoder.h"

#include <algorithm>

#include <fmt/format.h>

#include "audio/private/AudioResult.h"
#include "audio/private/SoundStream.h"

namespace nyra::audio {
namespace {

constexpr uint64_t kChunkFrames = 4096;

int32_t Fail(std::string* detail, std::string why, int32_t result = kAudioInvalidFile) {
    if (detail) *detail = std::move(why);
    return result;
}

std::string Mebibytes(uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0)); }

} // namespace

// One second of stereo at 48000 Hz takes 48000 x 2 x 4 = 384000 bytes.
uint64_t DecodedBytes(uint64_t frames, uint32_t channels) { return frames * channels * sizeof(float); }

int32_t DecodeSound(const VfsAudioFile& io, VfsAudioFile::OpenFile& file, uint64_t maxBytes, DecodedSound& out,
                    std::string* detail) {
    out = DecodedSound{};
    SoundStream stream;
    if (const int32_t opened = stream.Open(io, file, detail); opened != kAudioSuccess) return opened;
    const uint32_t channels = stream.Channels();
    const std::optional<uint64_t> declared = stream.DeclaredFrames();
    // The header's length is checked before anything is allocated; a file that gives none (or
    // understates it) is stopped as soon as its samples pass the budget.
    if (declared && DecodedBytes(*declared, channels) > maxBytes) {
        return Fail(detail, "decodes to " + Mebibytes(DecodedBytes(*declared, channels)) + ", past the " +
                                Mebibytes(maxBytes) + " budget",
                    kAudioTooBig);
    }
    std::vector<float> samples;
    // The declared length has passed the budget check above, which bounds this reservation. It is
    // only a hint: the vector still grows if more frames arrive.
    if (declared) samples.reserve(static_cast<size_t>(*declared) * channels);
    std::vector<float> chunk(static_cast<size_t>(kChunkFrames) * channels);
    uint64_t frames = 0;
    for (;;) {
        const uint64_t n = stream.Read(chunk.data(), kChunkFrames);
        if (n == 0) break;
        // Checked before the chunk is appended, so `samples` itself stays within the budget.
        if (DecodedBytes(frames + n, channels) > maxBytes) {
            return Fail(detail, "decodes past the " + Mebibytes(maxBytes) + " budget", kAudioTooBig);
        }
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n * channels));
        frames += n;
    }
    // Read gives 0 at the end of the file and on an error alike, so the decoder's error is asked
    // for first; otherwise a corrupt file could be reported as empty or truncated.
    if (const std::optional<std::string> error = stream.Error()) return Fail(detail, *error);
    if (frames == 0) return Fail(detail, "no audio frames");
    if (stream.CutShort(frames)) return Fail(detail, "truncated");

    out.channels = channels;
    out.sampleRate = stream.SampleRate();
    out.samples = std::move(samples);
    return kAudioSuccess;
}

int32_t DecodeSoundFile(const VfsAudioFile& io, const std::string& path, uint64_t maxBytes, DecodedSound& out,
                        std::string* detail) {
    VfsAudioFile::OpenFile* file = nullptr;
    const int32_t opened = io.Open(path.c_str(), VfsAudioFile::kOpenRead, &file);
    if (opened != kAudioSuccess) {
        if (detail) *detail = "cannot open";
        return opened;
    }
    const int32_t result = DecodeSound(io, *file, maxBytes, out, detail);
    // Reached on success and failure alike. The stream inside DecodeSound does not own the file
    // and is already gone, so nothing uses the file when it is closed.
    io.Close(file);
    return result;
}

} // namespace nyra::audio
