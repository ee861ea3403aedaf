// Which runs get the output device: a shipped game in a window does, falling back to the
// silent mix (with one warning) where the machine has no sound hardware; a plain windowed run
// mixes into memory from the start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChildProcess.h"
#include "support/TestSupport.h"

using nyra::test::ChildProcess;
using nyra::test::TempDir;

namespace {
const std::string kEngine = NYRA_ENGINE_BINARY;

std::string RunEngine(const TempDir& dir, std::vector<std::string> args) {
    ChildProcess child(kEngine, args, {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}});
    EXPECT_EQ(child.Wait(60), 0) << child.Output();
    return child.Output();
}

bool Has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }
} // namespace

TEST(EngineAudioWindow, GameModeUsesTheDeviceOrFallsBackOnceToTheSilentMix) {
    TempDir dir;
    const std::string out = RunEngine(dir, {"--game", "--frames=2", "--window=0,0,320,240"});
    if (Has(out, "[Audio] AudioEngine initialized (sampleRate=44100, channels=2, noDevice=false)")) {
        EXPECT_FALSE(Has(out, "No audio device available")) << out;
        return;
    }
    const size_t warning = out.find("[Audio] No audio device available; running silent (null backend)");
    const size_t silent = out.find("[Audio] AudioEngine initialized (sampleRate=44100, channels=2, noDevice=true)");
    ASSERT_NE(warning, std::string::npos) << out;
    ASSERT_NE(silent, std::string::npos) << out;
    EXPECT_LT(warning, silent);
    EXPECT_TRUE(Has(out, "[Audio] Audio graph attached to engine")) << out;
}

TEST(EngineAudioWindow, AWindowedRunOutsideGameModeMixesIntoMemory) {
    TempDir dir;
    const std::string out = RunEngine(dir, {"--frames=2", "--window=0,0,320,240"});
    EXPECT_TRUE(Has(out, "[Audio] AudioEngine initialized (sampleRate=44100, channels=2, noDevice=true)")) << out;
    EXPECT_FALSE(Has(out, "No audio device available")) << out;
}
