// Whole-file decoding through the file callbacks: exact samples for WAV and FLAC, a close
// match for MP3, and one clear failure for anything corrupt, cut short or unplayable.
#include "audio/private/SoundDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "AudioTestContent.h"
#include "audio/private/AudioResult.h"

namespace nyra::audio {
namespace {

using test::AudioContent;

// Far more than any fixture here decodes to.
constexpr uint64_t kBudget = uint64_t(64) << 20;

// Binary mode keeps line-end bytes as they are on every platform. A file that cannot be opened
// gives an empty vector.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces any existing file of that name. The stream closes on return, so the bytes are on disk
// for the decoder to read.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// 16-bit samples read back as float are the integers over 32768.
std::vector<float> Quantized16(const std::vector<float>& samples) {
    std::vector<float> out;
    out.reserve(samples.size());
    for (const float s : samples) {
        // Writing scales by 32767 but reading divides by 32768, so a full-scale 1.0 comes back as
        // 32767/32768. The rounding has to match too: 0.5 gives 16383.5, which lrint rounds to the
        // even 16384 in the default mode, and that reads back as exactly 0.5.
        const auto q = static_cast<int16_t>(std::lrint(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        out.push_back(static_cast<float>(q) / 32768.0f);
    }
    return out;
}

TEST(SoundDecoder, WavAndFlacDecodeExactly) {
    AudioContent content;
    struct Case {
        const char* name;
        int format;
        int channels;
        bool sixteenBit;
    };
    const Case cases[] = {
        {"float.wav", test::kWavFloat, 1, false},
        {"pcm16.wav", test::kWav16, 2, true},
        {"pcm16.flac", test::kFlac16, 1, true},
        {"stereo.flac", test::kFlac16, 2, true},
    };
    VfsAudioFile io;
    for (const Case& c : cases) {
        // 22050 Hz differs from the loopback engine's 44100, so the decoder must keep the file's
        // own rate. A quarter second is 5512.5 frames, cut to 5512; a stereo file holds twice as
        // many samples.
        const std::vector<float> written = content.WriteSine(c.name, c.format, 0.25f, 1000.0f, 0.5f, c.channels, 22050);
        DecodedSound sound;
        std::string detail;
        ASSERT_EQ(DecodeSoundFile(io, c.name, kBudget, sound, &detail), kAudioSuccess) << c.name << ": " << detail;
        EXPECT_EQ(sound.channels, static_cast<uint32_t>(c.channels)) << c.name;
        EXPECT_EQ(sound.sampleRate, 22050u) << c.name;
        const std::vector<float> expected = c.sixteenBit ? Quantized16(written) : written;
        ASSERT_EQ(sound.samples.size(), expected.size()) << c.name;
        EXPECT_TRUE(sound.samples == expected) << c.name << " decodes to other samples than were written";
    }
}

TEST(SoundDecoder, Mp3DecodesToTheSameSignal) {
    AudioContent content;
    const std::vector<float> written = content.WriteSine("tone.mp3", test::kMp3, 0.5f);
    DecodedSound sound;
    std::string detail;
    ASSERT_EQ(DecodeSoundFile(VfsAudioFile{}, "tone.mp3", kBudget, sound, &detail), kAudioSuccess) << detail;
    EXPECT_EQ(sound.channels, 1u);
    EXPECT_EQ(sound.sampleRate, 44100u);
    // MP3 codes blocks of 1152 samples, and 22050 is not a multiple of that. The sizes agree only
    // if the padding is trimmed.
    ASSERT_EQ(sound.samples.size(), written.size()) << "the length header gives the exact length";
    // Lossy, but the tone's level survives.
    EXPECT_NEAR(test::Rms(sound.samples), test::Rms(written), 0.02 * test::Rms(written));
}

TEST(SoundDecoder, CorruptTruncatedAndUnplayableFilesFail) {
    AudioContent content;
    content.WriteSine("good.wav", test::kWav16, 0.5f);
    content.WriteSine("good.flac", test::kFlac16, 0.5f);
    content.WriteSine("good.mp3", test::kMp3, 0.5f);
    // The three-channel WAV and the AIFF below are well formed; they stand for sound files that
    // are intact but not accepted.
    content.WriteSine("three.wav", test::kWav16, 0.1f, 1000.0f, 0.5f, 3);
    content.WriteSine("tone.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.1f);
    // Keeps the first part of the file, so the header survives and still announces the full
    // length.
    const auto cut = [&](const std::string& from, const std::string& to, double keep) {
        std::vector<uint8_t> bytes = ReadBytes(content / from);
        bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keep));
        WriteBytes(content / to, bytes);
    };
    cut("good.wav", "half.wav", 0.5);
    cut("good.flac", "half.flac", 0.5);
    cut("good.mp3", "half.mp3", 0.5);
    {
        std::vector<uint8_t> bytes = ReadBytes(content / "good.wav");
        bytes.resize(44);  // the header alone
        WriteBytes(content / "only-header.wav", bytes);
        std::vector<uint8_t> flac = ReadBytes(content / "good.flac");
        // Starts after the four-byte marker, so the file is still recognised as FLAC and the
        // damage is met further in.
        for (size_t i = 4; i < flac.size(); i += 7) flac[i] ^= 0x5A;
        WriteBytes(content / "scrambled.flac", flac);
        // A FLAC stream that does not give its length (total samples 0 in STREAMINFO) plays
        // whole, and cut short it is caught by its decoding error alone.
        flac = ReadBytes(content / "good.flac");
        // STREAMINFO starts at byte 8, after the marker and the block header. Its 36-bit sample
        // count takes the low half of byte 13 and bytes 14 to 17; the mask keeps the high half,
        // which belongs to the sample size.
        flac[8 + 13] &= 0xF0;
        std::fill(flac.begin() + 8 + 14, flac.begin() + 8 + 18, uint8_t(0));
        WriteBytes(content / "unsized.flac", flac);
        flac.resize(flac.size() / 2);
        WriteBytes(content / "unsized-half.flac", flac);
    }
    content.WriteText("noise.wav", std::string(2000, '\x11'));
    content.WriteText("text.mp3", "this is not a sound file at all");
    content.WriteText("empty.wav", "");

    const char* bad[] = {"half.wav", "only-header.wav", "half.flac", "scrambled.flac", "unsized-half.flac", "half.mp3",
                         "noise.wav", "text.mp3", "empty.wav", "three.wav", "tone.aiff"};
    VfsAudioFile io;
    // Whatever the damage, the result is the same code, a reason in words and no partly decoded
    // samples.
    for (const char* name : bad) {
        DecodedSound sound;
        std::string detail;
        EXPECT_EQ(DecodeSoundFile(io, name, kBudget, sound, &detail), kAudioInvalidFile) << name;
        EXPECT_FALSE(detail.empty()) << name;
        EXPECT_TRUE(sound.samples.empty()) << name;
    }
    // The untouched sources must decode, so the failures above come from the edits. Passing no
    // detail string is allowed.
    for (const char* name : {"good.wav", "good.flac", "good.mp3", "unsized.flac"}) {
        DecodedSound sound;
        EXPECT_EQ(DecodeSoundFile(io, name, kBudget, sound, nullptr), kAudioSuccess) << name;
    }
    DecodedSound sound;
    // A missing file is told apart from a damaged one by its own result code.
    EXPECT_EQ(DecodeSoundFile(io, "absent.wav", kBudget, sound, nullptr), kAudioDoesNotExist);
}

TEST(SoundDecoder, ASoundPastTheBudgetIsRefusedBeforeItsSamplesAreAllocated) {
    AudioContent content;
    // One second of mono: 176 KB decoded.
    content.WriteSine("second.wav", test::kWav16, 1.0f);
    content.WriteSine("second.flac", test::kFlac16, 1.0f);
    content.WriteSine("second.mp3", test::kMp3, 1.0f);
    {
        // A FLAC stream that does not give its length is stopped once its samples pass.
        std::vector<uint8_t> flac = ReadBytes(content / "second.flac");
        // The same edit as in the test above: with the count at 0, the size cannot be known in
        // advance, so the message gives only the budget.
        flac[8 + 13] &= 0xF0;
        std::fill(flac.begin() + 8 + 14, flac.begin() + 8 + 18, uint8_t(0));
        WriteBytes(content / "unsized.flac", flac);
    }
    struct Case {
        const char* name;
        const char* detail;
    };
    // 44100 frames of 4 bytes are 176400 bytes, or 0.17 MiB, shown as 0.2. The budget of 100 KiB
    // is shown as 0.1.
    const Case cases[] = {{"second.wav", "decodes to 0.2 MiB, past the 0.1 MiB budget"},
                          {"second.flac", "decodes to 0.2 MiB, past the 0.1 MiB budget"},
                          {"second.mp3", "decodes to 0.2 MiB, past the 0.1 MiB budget"},
                          {"unsized.flac", "decodes past the 0.1 MiB budget"}};
    VfsAudioFile io;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedSound sound;
        std::string detail;
        EXPECT_EQ(DecodeSoundFile(io, c.name, 100 << 10, sound, &detail), kAudioTooBig);
        EXPECT_EQ(detail, c.detail);
        // Capacity, not size: an emptied vector could still hold its memory.
        EXPECT_EQ(sound.samples.capacity(), 0u);
        // Within the budget the same file decodes whole.
        EXPECT_EQ(DecodeSoundFile(io, c.name, 200 << 10, sound, &detail), kAudioSuccess) << detail;
        // 200 KiB is 204800 bytes, enough for the 176400 needed.
        EXPECT_EQ(sound.Frames(), 44100u);
    }
}

TEST(SoundDecoder, DecodesFromMemoryThroughTheCallbacksOnly) {
    AudioContent content;
    const std::vector<float> written = content.WriteSine("tone.wav", test::kWavFloat, 0.1f);
    VfsAudioFile::OpenFile file;
    file.data = ReadBytes(content / "tone.wav");
    // With the file gone from disk, the samples can only come from the bytes held in `file`.
    std::filesystem::remove(content / "tone.wav");
    DecodedSound sound;
    ASSERT_EQ(DecodeSound(VfsAudioFile{}, file, kBudget, sound, nullptr), kAudioSuccess);
    EXPECT_TRUE(sound.samples == written);
}

} // namespace
} // namespace nyra::audio
