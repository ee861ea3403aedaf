// The engine's audio: who gets an audio engine, what the loop and shutdown do with it, and
// Engine::PlaySoundCue.
#include "app/Engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <sndfile.h>

#include "audio/AudioEngine.h"
#include "audio/AudioGraph.h"
#include "audio/MusicManager.h"
#include "core/VirtualFileSystem.h"
#include "EngineStart.h"
#include "support/TestSupport.h"

using namespace nyra::app;
using nyra::test::LogCapture;
using nyra::test::StartEngine;
using nyra::test::TempDir;

namespace {

// One second of a 1 kHz mono sine as a WAV file.
void WriteTone(const std::string& path) {
    // Zeroed first because sf_open reads this structure when writing; the rate, channels and
    // format below must be filled in before the call.
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // An ASSERT returns only from this helper, not from the test that called it; it also needs the
    // helper to return void.
    ASSERT_NE(file, nullptr);
    std::vector<float> samples(44100);
    // At 44100 samples a second one cycle takes 44.1 samples. The peak of 0.25 leaves room below
    // full scale.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.25f * std::sin(6.2831853f * 1000.0f * i / 44100.0f);
    // Counts frames, not samples; with one channel the two are equal.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()));
    // The file has to be closed before the engine opens it, since closing completes what was
    // written.
    sf_close(file);
}

// Gives the root mean square over both channels of 8192 frames, so two levels can be compared as a
// ratio. Each call also moves the playing voices on by 2048 + 8192 = 10240 frames, about 0.23 s,
// so a one-second tone lasts for a few calls at most.
double MixLevel(nyra::audio::AudioEngine& audio) {
    std::vector<float> mix(2 * 8192);
    // These frames are thrown away: the second render starts again at the front of the buffer and
    // overwrites them.
    audio.RenderLoopback(mix.data(), 2048);  // let the gains settle
    audio.RenderLoopback(mix.data(), 8192);
    double sum = 0.0;
    for (const float s : mix) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(mix.size()));
}

} // namespace

TEST(EngineAudio, HeadlessRunsMixIntoMemoryAndHandTheAudioToModules) {
    LogCapture capture;
    {
        Engine engine;
        ASSERT_TRUE(StartEngine(engine, {"--headless", "--frames=4"}));
        EXPECT_TRUE(capture.Contains("[Audio] AudioEngine initialized (sampleRate=44100, channels=2, noDevice=true)"));
        EXPECT_FALSE(capture.Contains("No audio device available"));
        EXPECT_TRUE(capture.Contains("[Audio] Audio graph attached to engine"));
        EXPECT_LT(capture.IndexOf("AudioEngine initialized"), capture.IndexOf("Runtime managers initialized (weather, camera, music, audio)"));
        ASSERT_NE(engine.GetAudio(), nullptr);
        ASSERT_NE(engine.GetAudioGraph(), nullptr);
        ASSERT_NE(engine.GetMusic(), nullptr);
        EXPECT_TRUE(engine.GetAudio()->IsInitialized());
        // The graph is attached but starts without an output node.
        EXPECT_EQ(engine.GetAudioGraph()->outputNode, nyra::audio::AudioGraph::kNoNode);
        const GameModuleContext context = engine.MakeGameModuleContext();
        EXPECT_EQ(context.audio, engine.GetAudio());
        EXPECT_EQ(context.audioGraph, engine.GetAudioGraph());
        EXPECT_EQ(context.music, engine.GetMusic());

        // Set to full before the run, because the decay checked below could not be seen on meters
        // that start at zero.
        engine.GetAudioGraph()->levelMeters = {1.0f, 1.0f, 1.0f, 1.0f};
        engine.GetMusic()->length = 100.0f;
        engine.Run();
        EXPECT_GT(engine.GetMusic()->time, 0.0f) << "the music state advances with the frames";
        EXPECT_LT(engine.GetAudioGraph()->levelMeters[0], 1.0f) << "the meters decay each frame";
        EXPECT_EQ(engine.GetAudio()->GetGraphBuffer().size(), 512u) << "one block is pulled per frame";

        engine.Shutdown();
        // Shutdown drops the audio engine and its graph, so pointers taken earlier must not be
        // used past this point.
        EXPECT_EQ(engine.GetAudio(), nullptr);
        EXPECT_EQ(engine.GetAudioGraph(), nullptr);
        EXPECT_NE(engine.GetMusic(), nullptr) << "the music state lives as long as the engine";
    }
    // Read after the engine's scope has closed, with the shutdown messages all in the capture.
    // Audio has to stop between the "shutting down" line and the end of the online services.
    const int audio = capture.IndexOf("[Audio] AudioEngine shut down");
    ASSERT_GE(audio, 0);
    EXPECT_LT(audio, capture.IndexOf("[App] Online subsystem shut down")) << "audio goes before online services";
    EXPECT_GT(audio, capture.IndexOf("[App] Engine shutting down..."));
}

// Game mode alone may open the output device; with "--headless" added the mix must still go to
// memory.
TEST(EngineAudio, AHeadlessGameStillMixesIntoMemory) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--game", "--headless", "--frames=1"}));
    EXPECT_TRUE(capture.Contains("[Audio] AudioEngine initialized (sampleRate=44100, channels=2, noDevice=true)"));
    EXPECT_FALSE(capture.Contains("Engine init failed"));
    engine.Shutdown();
}

// On a server the music state is missing as well, unlike after a shutdown, so callers have to
// allow for null in all three getters.
TEST(EngineAudio, ADedicatedServerHasNoAudio) {
    LogCapture capture;
    Engine engine;
    ASSERT_TRUE(StartEngine(engine, {"--server", nyra::test::FreeUdpPortOption(), "--frames=2"}));
    EXPECT_EQ(engine.GetAudio(), nullptr);
    EXPECT_EQ(engine.GetAudioGraph(), nullptr);
    EXPECT_EQ(engine.GetMusic(), nullptr);
    const GameModuleContext context = engine.MakeGameModuleContext();
    EXPECT_EQ(context.audio, nullptr);
    EXPECT_EQ(context.music, nullptr);
    EXPECT_FALSE(capture.Contains("AudioEngine initialized"));
    EXPECT_TRUE(capture.Contains("[App] Runtime managers initialized (weather, camera)"));
    // Has nothing to check but that it returns: a cue asked for on a server must be ignored.
    engine.PlaySoundCue("anything.wav", 1.0f);
    engine.Run();
    engine.Shutdown();
    EXPECT_FALSE(capture.Contains("AudioEngine shut down"));
}

// Voice numbers count up from 1 with each sound that starts. The call before start-up and the one
// with an empty name use up no number, so the three sounds below are voices 1, 2 and 3.
TEST(EngineAudio, PlaySoundCuePlaysOnTheSfxBusAtTheVolumeAndPosition) {
    LogCapture capture;
    TempDir content;
    Engine engine;
    engine.PlaySoundCue("tone.wav", 1.0f);  // before start-up: nothing to play on
    ASSERT_TRUE(StartEngine(engine, {"--headless"}));
    nyra::core::VirtualFileSystem::Get().SetLooseRoot(content.Path());
    WriteTone(content / "tone.wav");
    // Node 1 is the output and puts its "att" of 0.5 on child node 2, which names the clip.
    nyra::test::WriteTextFile(content / "hit.nyracue", R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 5, "att": 0.5, "children": [{"id": 2}]}, {"id": 2, "type": 1, "clip": "tone.wav"}]})");
    nyra::audio::AudioEngine& audio = *engine.GetAudio();

    engine.PlaySoundCue("", 1.0f);
    EXPECT_FALSE(audio.FindVoice(1).has_value()) << "an empty name plays nothing";

    engine.PlaySoundCue("tone.wav", 0.5f);
    ASSERT_TRUE(audio.FindVoice(1).has_value());
    EXPECT_EQ(audio.FindVoice(1)->bus, 1) << "the sfx bus";
    // The yardstick for the two ratios below: the tone at volume 0.5 without a position.
    const double half = MixLevel(audio);
    // Stopped before the next sound, as the level is taken from the whole mix and two voices would
    // add up.
    audio.StopVoice(1);

    engine.PlaySoundCue("tone.wav", 1.0f, glm::vec3(0.0f, 0.0f, -4.0f));
    const double far = MixLevel(audio);
    audio.StopVoice(2);
    // 1.0 at 4 m becomes 1 / 4 = 0.25, and 0.25 against the yardstick's 0.5 gives 0.5.
    EXPECT_NEAR(far / half, 0.5, 0.01) << "full volume at 4 m under inverse distance from 1 m is a quarter";

    engine.PlaySoundCue("hit.nyracue", 1.0f);
    // 1.0 times the cue's 0.5 equals the yardstick's volume, hence a ratio of 1.
    EXPECT_NEAR(MixLevel(audio) / half, 1.0, 0.01) << "the cue halves the volume";
    EXPECT_TRUE(audio.FindVoice(3).has_value());

    // The root belongs to the whole process and points into a folder that is deleted when this
    // test returns.
    nyra::core::VirtualFileSystem::Get().SetLooseRoot("");
    engine.Shutdown();
}
