// The audio functions of `nyra` on a real audio engine mixing into memory (OpenAL Soft's
// loopback device).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "ScriptTestFixture.h"
#include "audio/AudioEngine.h"

namespace nyra::scripting::test {
namespace {

class LuaAudioApi : public ScriptFixture {
protected:
    void SetUp() override {
        ScriptFixture::SetUp();
        // The clip goes into the fixture's directory, where the scripts below find it by its bare
        // name.
        std::filesystem::copy_file(std::string(NYRA_SOURCE_ROOT) + "/samples/Sample/Audio/Chime.wav", dir / "chime.wav");
        audio::AudioConfig config;
        config.noDevice = true;
        ASSERT_TRUE(audio.Initialize(config));
        SetAudioEngine(&audio);
    }
    void TearDown() override {
        // The scripting side holds a plain pointer to the audio member. That member is destroyed
        // before the base fixture's members, so the pointer is cleared first.
        SetAudioEngine(nullptr);
        ScriptFixture::TearDown();
    }
    // Voices on a bus among the first ids (ids count up from 1 and are never reused).
    int VoicesOn(audio::AudioBus bus) const {
        int count = 0;
        // Looks at IDs 1 to 63, ample for the few voices one test starts.
        for (int32_t id = 1; id < 64; ++id) {
            const auto voice = audio.FindVoice(id);
            if (voice && voice->bus == static_cast<uint8_t>(bus)) ++count;
        }
        return count;
    }
    audio::AudioEngine audio;
};

TEST_F(LuaAudioApi, AMissingClipWarnsOnceAndFailsEachTime) {
    ASSERT_TRUE(Run("assert(nyra.playSound('gone.wav') == false) assert(nyra.playSound('gone.wav') == false)"));
    // Both calls returned false but left one warning, so a script that retries a missing clip does
    // not flood the log.
    EXPECT_EQ(log.Count("[Lua] playSound: cannot load 'gone.wav'"), 1u);
    EXPECT_EQ(Eval("nyra.playSound('chime.wav', 0.5)"), "true");
    EXPECT_EQ(VoicesOn(audio::AudioBus::Sfx), 1);
}

TEST_F(LuaAudioApi, AnUpperCaseCueSuffixIsACueNotAClip) {
    EXPECT_EQ(Eval("nyra.playSound('gone.NYRACUE')"), "false");
    // No clip warning means that the name took the cue path, although its suffix is in capitals.
    EXPECT_EQ(log.Count("playSound: cannot load"), 0u);
    // Too short to carry the suffix: a clip.
    EXPECT_EQ(Eval("nyra.playSound('a.cue')"), "false");
    EXPECT_EQ(log.Count("[Lua] playSound: cannot load 'a.cue'"), 1u);
}

TEST_F(LuaAudioApi, VolumesAreClampedAndBusNamesAreExact) {
    ASSERT_TRUE(Run("nyra.setVolume('music', 1.7)"));
    EXPECT_EQ(Eval("nyra.getVolume('music')"), "1");
    ASSERT_TRUE(Run("nyra.setVolume('music', -3)"));
    EXPECT_EQ(audio.GetBusVolume(audio::AudioBus::Music), 0.0f);
    ASSERT_TRUE(Run("nyra.setVolume('master', 0.25)"));
    // 0.25 is exact in binary floating point, so comparing for equality is sound.
    EXPECT_EQ(audio.GetBusVolume(audio::AudioBus::Master), 0.25f);
    // A wrong name, here one differing only in case, is a script error that lists the valid names
    // and is not silently ignored.
    EXPECT_FALSE(Run("nyra.setVolume('Music', 1)"));
    EXPECT_NE(engine.GetLastError().find("nyra.setVolume: unknown bus 'Music' (master, music, sfx, dialogue)"),
              std::string::npos);
    EXPECT_FALSE(Run("nyra.getVolume('voice')"));
    EXPECT_NE(engine.GetLastError().find("nyra.getVolume: unknown bus 'voice'"), std::string::npos);
}

TEST_F(LuaAudioApi, OneMusicVoiceAtATime) {
    ASSERT_TRUE(Run("assert(nyra.playMusic('chime.wav')) assert(nyra.playMusic('chime.wav', 0.1))"));
    EXPECT_EQ(VoicesOn(audio::AudioBus::Music), 1);
    // The same track goes on: the first voice was not restarted.
    ASSERT_TRUE(audio.FindVoice(1));
    EXPECT_EQ(audio.FindVoice(1)->bus, static_cast<uint8_t>(audio::AudioBus::Music));
    // Stopping when nothing plays must not raise an error, hence the second call.
    ASSERT_TRUE(Run("nyra.stopMusic() nyra.stopMusic()"));
    EXPECT_EQ(VoicesOn(audio::AudioBus::Music), 0);
    ASSERT_TRUE(Run("assert(nyra.playMusic('chime.wav'))"));
    EXPECT_EQ(VoicesOn(audio::AudioBus::Music), 1);
    // A track that cannot be loaded still ends the one that was playing.
    EXPECT_EQ(Eval("nyra.playMusic('gone.wav')"), "false");
    EXPECT_EQ(VoicesOn(audio::AudioBus::Music), 0);
}

TEST_F(LuaAudioApi, AnotherAudioEngineEmptiesTheClipCache) {
    EXPECT_EQ(Eval("nyra.playSound('late.wav')"), "false");
    std::filesystem::copy_file(dir / "chime.wav", dir / "late.wav");
    // The file exists by now, but the failed load is remembered for as long as the audio engine
    // stays the same.
    EXPECT_EQ(Eval("nyra.playSound('late.wav')"), "false");
    audio::AudioEngine other;
    audio::AudioConfig config;
    config.noDevice = true;
    ASSERT_TRUE(other.Initialize(config));
    SetAudioEngine(&other);
    EXPECT_EQ(Eval("nyra.playSound('late.wav')"), "true");
    // Switched back before the local engine goes out of scope, so no pointer to it remains.
    SetAudioEngine(&audio);
}

TEST_F(LuaAudioApi, WithoutAnEngineNothingPlays) {
    SetAudioEngine(nullptr);
    EXPECT_EQ(Eval("nyra.playSound('chime.wav')"), "false");
    // With no engine to ask, the volume reads as full, and setting one is accepted without an
    // error.
    EXPECT_EQ(Eval("nyra.getVolume('sfx')"), "1");
    ASSERT_TRUE(Run("nyra.setVolume('sfx', 0.5)"));
    EXPECT_EQ(log.Count("cannot load"), 0u);
}

TEST_F(LuaAudioApi, ScriptPathsStayInsideTheContent) {
    // An absolute path is refused with a warning, and the relative one below must fail for
    // climbing out of the content directory.
    EXPECT_EQ(Eval("nyra.playSound('/etc/passwd')"), "false");
    EXPECT_EQ(log.Count("'/etc/passwd' is not a content path"), 1u);
    EXPECT_EQ(Eval("nyra.playSound('../chime.wav')"), "false");
}

} // namespace
} // namespace nyra::scripting::test
