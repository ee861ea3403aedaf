// What the mix sounds like, read back from the loopback device: bus and master gains,
// stopping, distance attenuation and looping, for WAV, FLAC and MP3 sources.
#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

#include "AudioTestContent.h"

namespace nyra::audio {
namespace {

using test::AudioContent;
using test::Flat;

// Gains settle within the first mixer update; levels are measured after it.
constexpr uint32_t kSettleFrames = 2048;
constexpr uint32_t kMeasureFrames = 8192;

// The RMS of a fresh engine's mix of one voice of `name` played with `params`, after
// `setup` ran on the engine.
template <typename Setup>
double MixLevel(const std::string& name, const SoundParams& params, Setup setup) {
    // Each call builds its own engine, so no bus gain or voice carries over from one level to the
    // next.
    AudioEngine engine;
    // A function that returns a value cannot use ASSERT, so failures here are recorded and the run
    // goes on.
    EXPECT_TRUE(engine.Initialize(test::LoopbackConfig()));
    // Runs before the voice starts, so the mix has the changed gains from its first frame.
    setup(engine);
    const int32_t clip = engine.LoadClip({name, false});
    EXPECT_NE(engine.Play(clip, params), 0) << name;
    test::Render(engine, kSettleFrames);
    return test::Rms(test::Render(engine, kMeasureFrames));
}

// The level with the bus volumes left as Initialize set them; the tests divide by it.
double MixLevel(const std::string& name, const SoundParams& params) {
    return MixLevel(name, params, [](AudioEngine&) {});
}

// Runs each test once per source format. The constructor writes the tone before the test body
// starts, so a body can load Name() straight away.
class AudioMix : public ::testing::TestWithParam<int> {
protected:
    AudioMix() {
        const int format = GetParam();
        m_Name = format == test::kMp3 ? "tone.mp3" : format == test::kFlac16 ? "tone.flac" : "tone.wav";
        content.WriteSine(m_Name, format, 1.0f, 1000.0f, 0.25f);
    }
    const std::string& Name() const { return m_Name; }

    nyra::test::LogCapture capture;
    AudioContent content;

private:
    std::string m_Name;
};

// Levels are compared as ratios to the same file's unit level, so what a format's encoding does to
// the level cancels out. Voice 0.5 times bus 0.5 gives 0.25, with one percent of tolerance.
TEST_P(AudioMix, VoiceVolumeTimesBusVolumeScalesTheSource) {
    const double unit = MixLevel(Name(), Flat(1, 1.0f));
    // A silent mix would make the ratios below meaningless, so it ends the test here.
    ASSERT_GT(unit, 0.05);
    const double quarter = MixLevel(Name(), Flat(1, 0.5f), [](AudioEngine& e) { e.SetBusVolume(AudioBus::Sfx, 0.5f); });
    EXPECT_NEAR(quarter / unit, 0.25, 0.0025);
    const double dialogue = MixLevel(Name(), Flat(3, 1.0f), [](AudioEngine& e) { e.SetBusVolume(AudioBus::Sfx, 0.5f); });
    EXPECT_NEAR(dialogue / unit, 1.0, 0.01) << "another bus's volume does not apply";
    const double doubled = MixLevel(Name(), Flat(1, 2.0f));
    EXPECT_NEAR(doubled / unit, 2.0, 0.02) << "gains above 1 pass through";
}

TEST_P(AudioMix, MasterVolumeScalesTheWholeOutput) {
    const double unit = MixLevel(Name(), Flat(2, 1.0f));
    const double half = MixLevel(Name(), Flat(2, 1.0f), [](AudioEngine& e) { e.SetBusVolume(AudioBus::Master, 0.5f); });
    EXPECT_NEAR(half / unit, 0.5, 0.005);
    const double muted = MixLevel(Name(), Flat(0, 1.0f), [](AudioEngine& e) { e.SetBusVolume(AudioBus::Master, 0.0f); });
    // Exact equality holds because a gain of zero must give true zeros, not merely a low level.
    EXPECT_EQ(muted, 0.0);
}

// One voice is followed through the whole test. Up to the stop it has played 20480 frames and by
// the end 30720, about 0.7 s, so the final silence comes from StopVoice and not from the file's
// end.
TEST_P(AudioMix, BusVolumeChangesReachPlayingVoices) {
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));
    const int32_t voice = engine.Play(engine.LoadClip({Name(), false}), Flat(2));
    test::Render(engine, kSettleFrames);
    const double before = test::Rms(test::Render(engine, kMeasureFrames));
    engine.SetBusVolume(AudioBus::Music, 0.5f);
    // Drops the frames in which the old gain may still be heard.
    test::Render(engine, kSettleFrames);
    const double after = test::Rms(test::Render(engine, kMeasureFrames));
    EXPECT_NEAR(after / before, 0.5, 0.005);
    engine.StopVoice(voice);
    test::Render(engine, kSettleFrames);
    EXPECT_EQ(test::Rms(test::Render(engine, kMeasureFrames)), 0.0) << "a stopped voice is silent";
}

// Inverse attenuation is minDistance over distance: 1 / 4 = 0.25. No attenuation is set on these
// params, so the test also pins inverse as what Flat gives.
TEST_P(AudioMix, InverseDistanceAtFourTimesTheMinimumIsAQuarter) {
    SoundParams near = Flat();
    near.spatialized = true;
    near.minDistance = 1.0f;
    near.position[2] = -1.0f;  // in front of the listener
    SoundParams far = near;
    far.position[2] = -4.0f;
    const double atMin = MixLevel(Name(), near);
    ASSERT_GT(atMin, 0.05);
    EXPECT_NEAR(MixLevel(Name(), far) / atMin, 0.25, 0.0025);

    // The copy keeps minDistance at 1, so the linear gain is 1 - (5 - 1) / (9 - 1) = 0.5.
    SoundParams linear = near;
    linear.attenuation = static_cast<uint8_t>(AudioAttenuation::Linear);
    linear.maxDistance = 9.0f;
    linear.position[2] = -5.0f;  // halfway from 1 to 9
    EXPECT_NEAR(MixLevel(Name(), linear) / atMin, 0.5, 0.005);

    // Copied from the voice at distance 4, which inverse attenuation cut to a quarter; reaching
    // the full level shows that distance is ignored.
    SoundParams none = far;
    none.attenuation = static_cast<uint8_t>(AudioAttenuation::None);
    EXPECT_NEAR(MixLevel(Name(), none) / atMin, 1.0, 0.01);
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioMix, ::testing::Values(test::kWav16, test::kFlac16, test::kMp3),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == test::kMp3 ? std::string("Mp3")
                                    : info.param == test::kFlac16 ? std::string("Flac")
                                                                  : std::string("Wav");
                         });

TEST(AudioMixLoop, ALoopingVoiceOutlivesItsFile) {
    nyra::test::LogCapture capture;
    AudioContent content;
    content.WriteSine("short.wav", test::kWav16, 0.1f);
    // The one-shot pass is the control: it proves the file has really ended by the time the
    // looping voice is measured.
    for (const bool looping : {true, false}) {
        AudioEngine engine;
        ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));
        SoundParams params = Flat();
        params.looping = looping;
        const int32_t voice = engine.Play(engine.LoadClip({"short.wav", false}), params);
        test::Render(engine, 22050);  // half a second: five times the file
        const double level = test::Rms(test::Render(engine, 4096));
        if (looping) {
            EXPECT_GT(level, 0.05);
            EXPECT_TRUE(engine.FindVoice(voice)->playing);
        } else {
            EXPECT_EQ(level, 0.0);
            // An ended voice keeps its record until it is stopped, so there is still something to
            // dereference.
            EXPECT_FALSE(engine.FindVoice(voice)->playing);
        }
    }
}

TEST(AudioMixPitch, PitchZeroOrBelowPlaysAtPitchOne) {
    nyra::test::LogCapture capture;
    AudioContent content;
    content.WriteSine("tone.wav", test::kWavFloat, 2.0f, 441.0f, 0.25f);  // outlasts the window at pitch 2
    // Zero crossings of the left channel over a fixed stretch tell the pitch.
    const auto crossings = [](float pitch) {
        AudioEngine engine;
        EXPECT_TRUE(engine.Initialize(test::LoopbackConfig()));
        SoundParams params = Flat();
        params.pitch = pitch;
        engine.Play(engine.LoadClip({"tone.wav", false}), params);
        test::Render(engine, kSettleFrames);
        // At pitch 2 the voice uses up 2 x (2048 + 22050) = 48196 source frames, about 1.1 s of
        // the two-second file.
        const std::vector<float> mix = test::Render(engine, 22050);
        int count = 0;
        // The mix is interleaved stereo, so i - 2 and i are neighbouring left samples. A crossing
        // is counted when exactly one of the two is negative.
        for (size_t i = 2; i < mix.size(); i += 2) count += (mix[i - 2] < 0.0f) != (mix[i] < 0.0f);
        return count;
    };
    const int normal = crossings(1.0f);
    // A sine crosses zero twice per cycle, so 441 Hz gives 882 crossings a second. The tolerance
    // covers crossings that fall on the window's edges.
    EXPECT_NEAR(normal, 441, 2) << "441 Hz crosses zero 441 times in half a second";
    // Exact, because a pitch replaced by 1 must render the very same samples.
    EXPECT_EQ(crossings(0.0f), normal);
    EXPECT_EQ(crossings(-2.0f), normal);
    EXPECT_NEAR(crossings(2.0f), 2 * normal, 4);
}

} // namespace
} // namespace nyra::audio
