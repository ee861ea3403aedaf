// The audio engine's contract on the loopback device: start-up and shutdown, clip and voice
// bookkeeping, name caches, bus volumes, suspension and the audio graph.
#include "audio/AudioEngine.h"

#include <gtest/gtest.h>

#include <set>

#include "AudioTestContent.h"
#include "audio/AudioGraph.h"

namespace nyra::audio {
namespace {

using nyra::test::LogCapture;
using test::AudioContent;
using test::Flat;

// For tests that need a running engine; the start-up tests use plain TEST because they check the
// states before and after Initialize. The engine is declared last and so destroyed first, while
// the log capture and the content files still exist.
class AudioEngineTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running on a dead engine.
    void SetUp() override { ASSERT_TRUE(engine.Initialize(test::LoopbackConfig())); }

    LogCapture capture;
    AudioContent content;
    AudioEngine engine;
};

TEST(AudioEngineStartup, LoopbackLogsItsConfigurationAndShutsDownOnce) {
    LogCapture capture;
    AudioEngine engine;
    EXPECT_FALSE(engine.IsInitialized());
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));
    EXPECT_TRUE(engine.IsInitialized());
    EXPECT_TRUE(capture.Contains("[Audio] AudioEngine initialized (sampleRate=44100, channels=2, noDevice=true)"));
    EXPECT_EQ(engine.GetSampleRate(), 44100u);
    EXPECT_EQ(engine.GetChannels(), 2u);

    // A repeated Initialize reports success without starting anything: the "already initialized"
    // line appears, while the count of start-up lines stays at one.
    EXPECT_TRUE(engine.Initialize(test::LoopbackConfig())) << "a second start-up changes nothing";
    EXPECT_EQ(capture.Count("[Audio] AudioEngine already initialized"), 1u);
    EXPECT_EQ(capture.Count("AudioEngine initialized ("), 1u);

    // The second call finds nothing running and must not log again.
    engine.Shutdown();
    engine.Shutdown();
    EXPECT_FALSE(engine.IsInitialized());
    EXPECT_EQ(capture.Count("[Audio] AudioEngine shut down"), 1u);
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig())) << "a shut-down engine starts again";
}

// Three channels is a layout the loopback device does not accept. The engine must stay
// uninitialized after the failure, not half started.
TEST(AudioEngineStartup, AnUnplayableFormatFailsWithOneError) {
    LogCapture capture;
    AudioEngine engine;
    AudioConfig config = test::LoopbackConfig();
    config.channels = 3;
    EXPECT_FALSE(engine.Initialize(config));
    EXPECT_FALSE(engine.IsInitialized());
    EXPECT_EQ(capture.Count("[Audio] Failed to initialize OpenAL engine (error: -2)"), 1u);
}

// The default config asks for a real device, so the outcome depends on the machine and both
// branches are valid. A failure must log one retry line and one final error, and leave the engine
// uninitialized.
TEST(AudioEngineStartup, ADeviceRunEitherOpensTheDeviceOrRetriesOnceAndFails) {
    // Machines with sound hardware open it; CI machines have none and take the retry.
    LogCapture capture;
    AudioEngine engine;
    AudioConfig config;
    if (engine.Initialize(config)) {
        EXPECT_TRUE(capture.Contains("[Audio] AudioEngine initialized (sampleRate=44100, channels=2, noDevice=false)"));
        // With a device open there is no retry to check.
        return;
    }
    EXPECT_EQ(capture.Count("[Audio] Engine init failed (-1); retrying at 44100 Hz / 2 ch"), 1u);
    EXPECT_EQ(capture.Count("[Audio] Failed to initialize OpenAL engine (error: -1)"), 1u);
    EXPECT_FALSE(engine.IsInitialized());
}

// Calls that return a handle or a voice give 0, a list comes back empty and volumes read 0. The
// tone file exists, so the failed load can only come from the engine not running.
TEST(AudioEngineStartup, AnEngineThatIsNotRunningDoesNothing) {
    LogCapture capture;
    AudioContent content;
    content.WriteSine("tone.wav", test::kWav16, 0.1f);
    AudioEngine engine;
    EXPECT_EQ(engine.LoadClip({"tone.wav", false}), 0);
    EXPECT_TRUE(capture.Contains("[Audio] Cannot load clip: engine not initialized"));
    EXPECT_EQ(engine.Play(1, Flat()), 0);
    EXPECT_TRUE(capture.Contains("[Audio] Cannot play: engine not initialized"));
    EXPECT_TRUE(engine.PlaySound("tone.wav", Flat(), {}).empty());
    EXPECT_EQ(engine.GetBusVolume(AudioBus::Master), 0.0f);
    EXPECT_EQ(engine.GetBusVolume(AudioBus::Music), 0.0f);
    // Loading and playing log why they refuse; from here on the calls must be silent no-ops, which
    // the line count at the end proves.
    const size_t before = capture.Lines().size();
    engine.SetBusVolume(AudioBus::Sfx, 0.5f);
    engine.SetSuspended(true);
    engine.UpdateAudioGraph(0.016f);
    engine.StopVoice(1);
    // Room for the two stereo frames requested below.
    float out[4] = {};
    EXPECT_EQ(engine.RenderLoopback(out, 2), 0u);
    EXPECT_EQ(capture.Lines().size(), before);
}

TEST_F(AudioEngineTest, UnknownClipHandlesFailWithoutUsingAVoiceId) {
    content.WriteSine("tone.wav", test::kWav16, 0.1f);
    // Handles count from 1 and none is registered yet: 0 is what a failed LoadClip returns, 5 is
    // past the end and -1 is below the range.
    for (const int32_t handle : {0, 5, -1}) {
        EXPECT_EQ(engine.Play(handle, Flat()), 0);
        EXPECT_TRUE(capture.Contains("[Audio] Cannot play: invalid clip handle " + std::to_string(handle)));
    }
    const int32_t clip = engine.LoadClip({"tone.wav", false});
    EXPECT_EQ(clip, 1);
    EXPECT_TRUE(capture.Contains("[Audio] Loaded audio clip 'tone.wav' (handle=1, streaming=false)"));
    EXPECT_EQ(engine.Play(clip, Flat()), 1) << "the failed plays took no voice id";
    // LoadClip does not look for an earlier clip of the same name; the cache per name belongs to
    // PlaySound.
    EXPECT_EQ(engine.LoadClip({"tone.wav", false}), 2) << "every registration is a new handle";
}

// LoadClip only registers the name and does not need the file; Play opens it, so that is where a
// missing file shows up as -7.
TEST_F(AudioEngineTest, AClipOfAMissingFileRegistersButCannotPlay) {
    const int32_t clip = engine.LoadClip({"missing.wav", false});
    EXPECT_NE(clip, 0);
    EXPECT_EQ(engine.Play(clip, Flat()), 0);
    EXPECT_EQ(capture.Count("[Audio] Failed to init sound from 'missing.wav' (error: -7)"), 1u);
    EXPECT_EQ(engine.Play(clip, Flat()), 0);
    EXPECT_EQ(capture.Count("[Audio] Failed to init sound from 'missing.wav' (error: -7)"), 2u)
        << "every failed play is reported";
    EXPECT_FALSE(engine.FindVoice(1).has_value()) << "the failed voice is removed";
    // The file is looked for again at each play: once it is there, it plays.
    content.WriteSine("missing.wav", test::kWav16, 0.1f);
    EXPECT_NE(engine.Play(clip, Flat()), 0);
    EXPECT_EQ(capture.Count("Failed to init sound from"), 2u);
}

// PlaySound caches a missing file as a failure, but this file exists, so its clip is registered
// and each play tries to decode it anew. That gives three plays, three errors, and a recovery once
// the file is good.
TEST_F(AudioEngineTest, ACorruptFileFailsEveryPlayWithAnErrorUntilItIsMended) {
    // The length of 16 is needed because the header contains zero bytes; without it the string
    // would end at the first one, after five characters.
    content.WriteText("broken.wav", std::string("RIFF\x10\0\0\0WAVEfmt ", 16) + std::string(40, '\x7f'));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine.PlaySound("broken.wav", Flat(), {}).empty());
    EXPECT_EQ(capture.Count("[Audio] Failed to init sound from 'broken.wav' (error: -10)"), 3u);
    EXPECT_EQ(capture.Count("Cannot load sound"), 0u) << "the file exists; it is the decoding that fails";
    EXPECT_EQ(engine.GetDecodedBytes(), 0u) << "nothing is kept of a file that failed";
    content.WriteSine("broken.wav", test::kWav16, 0.1f);
    EXPECT_EQ(engine.PlaySound("broken.wav", Flat(), {}).size(), 1u) << "the next play decodes the file again";
    // A tenth of a second at 44.1 kHz is 4410 mono samples, kept as floats: 17640 bytes.
    EXPECT_EQ(engine.GetDecodedBytes(), 4410u * sizeof(float));
    EXPECT_EQ(capture.Count("Failed to init sound from"), 3u);
}

TEST_F(AudioEngineTest, BusesFourAndAboveMixOnBusZeroButTheVoiceKeepsItsBus) {
    content.WriteSine("tone.wav", test::kWav16, 0.5f);
    const int32_t clip = engine.LoadClip({"tone.wav", false});
    // Muted so that a voice wrongly sent to the sfx bus would be silent and fail the level check.
    engine.SetBusVolume(AudioBus::Sfx, 0.0f);
    const int32_t voice = engine.Play(clip, Flat(7));
    ASSERT_NE(voice, 0);
    ASSERT_TRUE(engine.FindVoice(voice).has_value());
    EXPECT_EQ(engine.FindVoice(voice)->bus, 7);
    EXPECT_GT(test::Rms(test::Render(engine, 4096)), 0.1) << "a muted sfx bus does not mute bus 0";
    // Must be ignored and not redirected to bus 0, where the voice is mixed, or the next level
    // would be zero.
    engine.SetBusVolume(static_cast<AudioBus>(7), 0.0f);
    EXPECT_GT(test::Rms(test::Render(engine, 4096)), 0.1) << "there is no bus 7 to set";
    // An unknown bus reads as 0, the same answer as from an engine that is not running.
    EXPECT_EQ(engine.GetBusVolume(static_cast<AudioBus>(7)), 0.0f);
}

// Bus volumes are held to 0 to 1, unlike a voice's own volume, which may go above 1.
TEST_F(AudioEngineTest, BusVolumesAreClamped) {
    struct Case {
        AudioBus bus;
        float set;
        float expected;
    };
    // NaN needs its own case: comparisons with it are false, so a plain clamp could let it through
    // into the mix. Here it must become 0.
    const Case cases[] = {
        {AudioBus::Master, 1.5f, 1.0f}, {AudioBus::Music, -1.0f, 0.0f}, {AudioBus::Dialogue, 0.25f, 0.25f},
        {AudioBus::Sfx, std::nanf(""), 0.0f}, {AudioBus::Master, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        engine.SetBusVolume(c.bus, c.set);
        EXPECT_EQ(engine.GetBusVolume(c.bus), c.expected) << static_cast<int>(c.bus) << " set to " << c.set;
    }
}

// The suffix ".nyracue" is eight characters long and matches in any letter case. The second name
// contains it too, but its last eight characters are "acue.wav", so it is handled as a plain sound
// file; the different log lines show which path was taken.
TEST_F(AudioEngineTest, CueNamesAreRecognisedByTheirLastEightCharacters) {
    EXPECT_TRUE(engine.PlaySound("Sounds/Door.NYRACUE", Flat(), {}).empty());
    EXPECT_TRUE(capture.Contains("[Audio] Sound cue Sounds/Door.NYRACUE: not found"));
    EXPECT_TRUE(engine.PlaySound("Sounds/door.nyracue.wav", Flat(), {}).empty());
    EXPECT_TRUE(capture.Contains("[Audio] Cannot load sound 'Sounds/door.nyracue.wav'"));
    // A name shorter than the suffix must not be read out of range; it simply plays nothing.
    EXPECT_TRUE(engine.PlaySound("", Flat(), {}).empty());
}

// PlaySound remembers the failure by name, so a sound asked for over and over does not flood the
// log. The price is that a file added later is not picked up by this engine, unlike a clip
// registered through LoadClip, which looks again at each play.
TEST_F(AudioEngineTest, AMissingSoundIsWarnedOnceAndNotRetried) {
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine.PlaySound("nothing.wav", Flat(), {}).empty());
    EXPECT_EQ(capture.Count("[Audio] Cannot load sound 'nothing.wav'"), 1u);
    content.WriteSine("nothing.wav", test::kWav16, 0.1f);
    EXPECT_TRUE(engine.PlaySound("nothing.wav", Flat(), {}).empty()) << "the failure is cached";
    EXPECT_EQ(capture.Count("Loaded audio clip"), 0u);
}

// Two plays give two voices, ids 1 and 2, but a single load line, because the second play finds
// the clip by its name.
TEST_F(AudioEngineTest, PlaySoundCachesTheClipPerName) {
    content.WriteSine("tone.wav", test::kWav16, 0.1f);
    const std::vector<int32_t> first = engine.PlaySound("tone.wav", Flat(), {});
    const std::vector<int32_t> second = engine.PlaySound("tone.wav", Flat(), {});
    EXPECT_EQ(first, std::vector<int32_t>{1});
    EXPECT_EQ(second, std::vector<int32_t>{2});
    EXPECT_EQ(capture.Count("[Audio] Loaded audio clip 'tone.wav'"), 1u);
}

TEST_F(AudioEngineTest, EndedVoicesKeepTheirRecordUntilStopped) {
    content.WriteSine("blip.wav", test::kWav16, 0.05f);
    const int32_t clip = engine.LoadClip({"blip.wav", false});
    const int32_t voice = engine.Play(clip, Flat());
    ASSERT_TRUE(engine.FindVoice(voice).has_value());
    EXPECT_TRUE(engine.FindVoice(voice)->playing);
    // Advances the mix by 0.1 s, twice the length of the file, so the voice has run out.
    engine.UpdateAudioGraph(0.1f);  // the silent mix keeps time with the frames
    ASSERT_TRUE(engine.FindVoice(voice).has_value()) << "an ended voice is not reclaimed";
    EXPECT_FALSE(engine.FindVoice(voice)->playing);
    engine.StopVoice(voice);
    EXPECT_FALSE(engine.FindVoice(voice).has_value());
    // Stopping a voice that is already gone, or an id never given out, does nothing.
    engine.StopVoice(voice);
    engine.StopVoice(12345);
    EXPECT_EQ(engine.Play(clip, Flat()), voice + 1) << "ids are never reused";
}

// Nothing is rendered between the plays, so no voice ends by itself and the engine has to take
// sources back from older voices. Every play still has to return a fresh id.
TEST_F(AudioEngineTest, TenThousandOneShotsInARowAllStart) {
    content.WriteSine("click.wav", test::kWav16, 0.02f);
    const int32_t clip = engine.LoadClip({"click.wav", false});
    std::set<int32_t> ids;
    for (int i = 0; i < 10000; ++i) {
        const int32_t id = engine.Play(clip, Flat());
        ASSERT_NE(id, 0) << "play " << i;
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 10000u);
    EXPECT_EQ(capture.Count("Failed to start sound"), 0u);
    // The limit is hit many times over, but the line is logged only once.
    EXPECT_EQ(capture.Count("[Audio] Voice limit reached ("), 1u) << "the oldest voices give up their sources, once said";
    // Ids start at 1 in a fresh engine, so 10000 is the last voice started.
    ASSERT_TRUE(engine.FindVoice(10000).has_value());
    EXPECT_TRUE(engine.FindVoice(10000)->playing) << "the newest voice plays";
    // 256 frames lie well inside the 882 frames of the click, so the newest voice is still
    // sounding.
    EXPECT_GT(test::Rms(test::Render(engine, 256)), 0.0);
}

// The loop is started first and is therefore the oldest voice, the first to lose its source if age
// alone decided. Looping has to protect it.
TEST_F(AudioEngineTest, ALoopingVoiceKeepsItsSourceWhenOneShotsCrowdIn) {
    content.WriteSine("click.wav", test::kWav16, 0.02f);
    const int32_t clip = engine.LoadClip({"click.wav", false});
    SoundParams music = Flat(2);
    music.looping = true;
    const int32_t loop = engine.Play(clip, music);
    for (int i = 0; i < 1000; ++i) ASSERT_NE(engine.Play(clip, Flat()), 0);
    ASSERT_TRUE(engine.FindVoice(loop).has_value());
    EXPECT_TRUE(engine.FindVoice(loop)->playing);
}

// The loopback engine has no device to pause, so each change of state fails with -3 and logs its
// own line.
TEST_F(AudioEngineTest, SuspendingWithoutADeviceWarnsAtEachTransition) {
    engine.SetSuspended(true);
    engine.SetSuspended(false);
    EXPECT_EQ(capture.Count("[Audio] AudioEngine::SetSuspended(true) failed (-3)"), 1u);
    EXPECT_EQ(capture.Count("[Audio] AudioEngine::SetSuspended(false) failed (-3)"), 1u);
}

class ConstantNode final : public AudioGraphNode {
public:
    explicit ConstantNode(float value) : m_Value(value) {}
    void Process(float* out, uint32_t frames, float sampleRate) override {
        ++calls;
        lastRate = sampleRate;
        std::fill_n(out, frames, m_Value);
    }
    int calls = 0;
    float lastRate = 0.0f;

private:
    float m_Value;
};

// The steps build on each other: the node's call count stays at 1 after the first real pull, so
// any later unwanted pull would show up.
TEST_F(AudioEngineTest, TheGraphIsPulledOnceAFrameWhileAttachedAndEnabled) {
    AudioGraph graph;
    engine.UpdateAudioGraph(0.016f);
    EXPECT_TRUE(engine.GetGraphBuffer().empty()) << "nothing is pulled without a graph";

    engine.SetAudioGraph(&graph);
    EXPECT_TRUE(capture.Contains("[Audio] Audio graph attached to engine"));
    engine.UpdateAudioGraph(0.016f);
    ASSERT_EQ(engine.GetGraphBuffer().size(), 512u);
    EXPECT_TRUE(std::all_of(engine.GetGraphBuffer().begin(), engine.GetGraphBuffer().end(), [](float s) { return s == 0.0f; }))
        << "no output node gives zeros";

    auto node = std::make_unique<ConstantNode>(0.5f);
    // The graph takes ownership of the node below; this pointer stays valid because the graph
    // keeps the node until the test ends.
    ConstantNode* raw = node.get();
    graph.nodes.push_back(std::move(node));
    graph.outputNode = 0;
    engine.UpdateAudioGraph(0.016f);
    EXPECT_EQ(raw->calls, 1);
    EXPECT_EQ(raw->lastRate, 44100.0f);
    // The last of the 512 samples, so the node has filled the whole buffer.
    EXPECT_EQ(engine.GetGraphBuffer()[511], 0.5f);

    graph.enabled = false;
    engine.UpdateAudioGraph(0.016f);
    EXPECT_EQ(raw->calls, 1) << "a disabled graph is not pulled";

    graph.enabled = true;
    // The graph has one node, so only index 0 is valid. The buffer held 0.5 from the earlier pull,
    // so reading 0 proves it was written again and not left as it was.
    graph.outputNode = 3;
    engine.UpdateAudioGraph(0.016f);
    EXPECT_EQ(engine.GetGraphBuffer()[0], 0.0f) << "an output index past the nodes gives zeros";

    // The engine belongs to the fixture and outlives the local graph, so it must let go of the
    // pointer before the graph is destroyed.
    engine.SetAudioGraph(nullptr);
    EXPECT_TRUE(capture.Contains("[Audio] Audio graph detached to engine"));
    engine.UpdateAudioGraph(0.016f);
    EXPECT_EQ(raw->calls, 1);
}

} // namespace
} // namespace nyra::audio
