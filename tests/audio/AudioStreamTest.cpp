// Streaming voices, read back from the loopback device: a clip marked streaming, or a sound
// too long to decode whole, is decoded a quarter second at a time as it plays, and it sounds
// exactly as the same clip decoded whole.
#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "AudioTestContent.h"
#include "audio/SoundCue.h"

namespace nyra::audio {
namespace {

using nyra::test::LogCapture;
using test::AudioContent;
using test::Flat;

// A quarter second at 44.1 kHz, mono float: the most one queued buffer holds.
constexpr uint64_t kChunkBytes = 11025 * sizeof(float);

// The loopback mix of one voice of `name`, `frames` long, from a fresh engine.
std::vector<float> MixOf(const std::string& name, bool streaming, bool looping, uint32_t frames,
                         AudioConfig config = test::LoopbackConfig()) {
    // A fresh engine per mix starts every voice at frame zero, so two mixes can be compared sample
    // by sample.
    AudioEngine engine;
    EXPECT_TRUE(engine.Initialize(config));
    const int32_t clip = engine.LoadClip({name, streaming});
    SoundParams params = Flat();
    params.looping = looping;
    const int32_t voice = engine.Play(clip, params);
    EXPECT_NE(voice, 0);
    // Makes sure the two mixes being compared really took different paths.
    EXPECT_EQ(engine.FindVoice(voice)->streaming, streaming);
    return test::Render(engine, frames);
}

double LargestDifference(const std::vector<float>& a, const std::vector<float>& b) {
    // Mixes of different lengths start from a huge difference, so they fail any tolerance even if
    // their common part agrees.
    double largest = a.size() == b.size() ? 0.0 : 1e9;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) largest = std::max(largest, double(std::abs(a[i] - b[i])));
    return largest;
}

// The tests write the file themselves, since each one needs its own length; the fixture only picks
// a name to match the format.
class AudioStream : public ::testing::TestWithParam<int> {
protected:
    std::string Name() const {
        const int format = GetParam();
        return format == test::kMp3 ? "tone.mp3" : format == test::kFlac16 ? "tone.flac" : "tone.wav";
    }

    LogCapture capture;
    AudioContent content;
};

// 1.3 s is 57330 frames: five buffers of 11025 make 55125, and the last one holds 2205. Samples
// lost or repeated at a buffer's edge would shift the rest of the tone and show up as a large
// difference.
TEST_P(AudioStream, AStreamedVoiceMixesTheSameSamplesAsTheClipDecodedWhole) {
    // 1.3 s: five full buffers and a short last one, then silence.
    content.WriteSine(Name(), GetParam(), 1.3f, 440.0f, 0.4f);
    // Two seconds, so the file's end and the silence after it are compared as well.
    const uint32_t frames = 44100 * 2;
    const std::vector<float> whole = MixOf(Name(), false, false, frames);
    const std::vector<float> streamed = MixOf(Name(), true, false, frames);
    ASSERT_GT(test::Rms(whole), 0.1);
    EXPECT_LT(LargestDifference(whole, streamed), 1e-6);
    // Reaching the end of the file is not an early stop and must not be logged as one.
    EXPECT_EQ(capture.Count("Stream of voice"), 0u);
}

// 0.15 s is 6615 frames, so one buffer of 11025 holds one and two thirds passes of the file. A gap
// at any wrap would put the stream out of step with the whole clip from there on.
TEST_P(AudioStream, ALoopingStreamGoesOnFromItsStartWithoutAGap) {
    // Shorter than one buffer: every buffer wraps round the file's end.
    content.WriteSine(Name(), GetParam(), 0.15f, 1000.0f, 0.4f);
    const uint32_t frames = 44100 * 2;
    const std::vector<float> whole = MixOf(Name(), false, true, frames);
    const std::vector<float> streamed = MixOf(Name(), true, true, frames);
    // The last 8192 floats are 4096 stereo frames, long after the file's first end. Without this
    // check two silent mixes would pass as equal.
    ASSERT_GT(test::Rms(std::vector<float>(whole.end() - 8192, whole.end())), 0.1) << "still playing at the end";
    EXPECT_LT(LargestDifference(whole, streamed), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioStream, ::testing::Values(test::kWav16, test::kFlac16, test::kMp3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == test::kMp3 ? "Mp3" : info.param == test::kFlac16 ? "Flac" : "Wav";
                         });

// Holds no engine: each test starts its own, because one of them needs a changed config.
class AudioStreamEngine : public ::testing::Test {
protected:
    LogCapture capture;
    AudioContent content;
};

TEST_F(AudioStreamEngine, AStreamHoldsItsQueueNotItsWholeSoundAndLetsGoWhenItEnds) {
    content.WriteSine("long.wav", test::kWav16, 20.0f);
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));
    const int32_t voice = engine.Play(engine.LoadClip({"long.wav", true}), Flat());
    ASSERT_NE(voice, 0);
    // Twenty seconds decoded would be 3.5 MB; the stream holds four quarter seconds.
    EXPECT_LE(engine.GetDecodedBytes(), 4 * kChunkBytes);
    EXPECT_GT(engine.GetDecodedBytes(), 0u);
    // Each one-second step plays as much as the whole queue of four buffers holds, so the voice
    // survives only if the queue is refilled while the step is being mixed.
    for (int frame = 0; frame < 10; ++frame) engine.UpdateAudioGraph(1.0f);
    EXPECT_TRUE(engine.FindVoice(voice)->playing);
    EXPECT_LE(engine.GetDecodedBytes(), 4 * kChunkBytes);
    // Brings the total to 21 seconds, past the end of the file.
    for (int frame = 0; frame < 11; ++frame) engine.UpdateAudioGraph(1.0f);
    EXPECT_FALSE(engine.FindVoice(voice)->playing);
    EXPECT_EQ(engine.GetDecodedBytes(), 0u) << "an ended stream gives its queue and its file back";
}

TEST_F(AudioStreamEngine, ASoundPastTheBudgetStreamsAndSaysSoOnce) {
    // Two seconds of mono decode to 345 KB, past a 64 KB budget; a tenth of a second does not.
    content.WriteSine("long.flac", test::kFlac16, 2.0f);
    content.WriteSine("short.wav", test::kWav16, 0.1f);
    AudioConfig config = test::LoopbackConfig();
    // 65536 bytes. The long sound needs 2 x 44100 x 4 = 352800 bytes and the short one 17640, so
    // they fall on either side.
    config.streamAboveBytes = 64 << 10;
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(config));
    const std::vector<int32_t> first = engine.PlaySound("long.flac", Flat(), {});
    const std::vector<int32_t> second = engine.PlaySound("long.flac", Flat(), {});
    const std::vector<int32_t> brief = engine.PlaySound("short.wav", Flat(), {});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_EQ(brief.size(), 1u);
    // PlaySound was not asked to stream; the decoded size alone decides.
    EXPECT_TRUE(engine.FindVoice(first[0])->streaming);
    EXPECT_TRUE(engine.FindVoice(second[0])->streaming);
    EXPECT_FALSE(engine.FindVoice(brief[0])->streaming);
    // The sizes are rounded to one decimal: 0.34 MiB prints as 0.3 and 0.0625 MiB as 0.1. The line
    // comes once per sound, not once per voice.
    EXPECT_EQ(capture.Count("[Audio] Sound 'long.flac' streams as it plays: it decodes to 0.3 MiB, past the 0.1 MiB budget"), 1u);
    EXPECT_EQ(capture.Count("streams as it plays"), 1u);
    // Two streams of four buffers each, plus the short sound decoded whole: 352800 + 17640 bytes.
    // Decoding the long sound whole for each voice would take twice the streams' share.
    EXPECT_LE(engine.GetDecodedBytes(), 2 * 4 * kChunkBytes + 4410 * sizeof(float));
    test::Render(engine, 2048);
    EXPECT_GT(test::Rms(test::Render(engine, 8192)), 0.3);
}

TEST_F(AudioStreamEngine, ACueMarksItsWavePlayerStreaming) {
    content.WriteSine("music.wav", test::kWav16, 3.0f);
    // Node 1 is the output and passes on its child, node 2, the wave player whose streaming flag
    // has to reach the clip that gets loaded.
    content.WriteText("music.nyracue", R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 0, "children": [{"id": 2}]},
        {"id": 2, "type": 1, "clip": "music.wav", "loop": true, "streaming": true}]})");
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));
    const std::vector<int32_t> voices = engine.PlaySound("music.nyracue", Flat(), {});
    ASSERT_EQ(voices.size(), 1u);
    EXPECT_TRUE(engine.FindVoice(voices[0])->streaming);
    EXPECT_TRUE(capture.Contains("[Audio] Loaded audio clip 'music.wav' (handle=1, streaming=true)"));
    // Eight seconds of a three-second file, so the stream has wrapped twice.
    for (int frame = 0; frame < 8; ++frame) engine.UpdateAudioGraph(1.0f);
    EXPECT_TRUE(engine.FindVoice(voices[0])->playing) << "a looping stream plays on past its file's end";
}

// The first half of the file stays intact, so the voice starts normally and the decoder fails only
// while the stream is being refilled.
TEST_F(AudioStreamEngine, AStreamCutShortByACorruptTailStopsWithOneWarning) {
    content.WriteSine("tone.flac", test::kFlac16, 2.0f);
    {
        std::ifstream in(content / "tone.flac", std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        // XOR with a non-zero value changes every byte it touches, so the damage does not depend
        // on what the encoder wrote.
        for (size_t i = bytes.size() / 2; i < bytes.size(); i += 5) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        std::ofstream out(content / "tone.flac", std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));
    const int32_t voice = engine.Play(engine.LoadClip({"tone.flac", true}), Flat());
    ASSERT_NE(voice, 0);
    // Six seconds for a two-second sound: the updates go on after the failure, and the warning
    // must still be logged only once.
    for (int frame = 0; frame < 6; ++frame) engine.UpdateAudioGraph(1.0f);
    EXPECT_FALSE(engine.FindVoice(voice)->playing);
    EXPECT_EQ(capture.Count("[Audio] Stream of voice 1 stopped early: "), 1u);
    EXPECT_EQ(engine.GetDecodedBytes(), 0u);
}

// Streaming keeps the error codes of clips decoded whole: -10 for a file that cannot be decoded,
// -7 for one that is not there. LoadClip registers both, and the failure comes from Play.
TEST_F(AudioStreamEngine, AStreamThatCannotStartFailsLikeAnyClip) {
    content.WriteText("noise.wav", std::string(3000, '\x11'));
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));
    const int32_t clip = engine.LoadClip({"noise.wav", true});
    EXPECT_EQ(engine.Play(clip, Flat()), 0);
    EXPECT_EQ(engine.Play(engine.LoadClip({"absent.wav", true}), Flat()), 0);
    EXPECT_EQ(capture.Count("[Audio] Failed to init sound from 'noise.wav' (error: -10)"), 1u);
    EXPECT_EQ(capture.Count("[Audio] Failed to init sound from 'absent.wav' (error: -7)"), 1u);
    // A failed start must not leave any queued buffers behind.
    EXPECT_EQ(engine.GetDecodedBytes(), 0u);
}

} // namespace
} // namespace nyra::audio
