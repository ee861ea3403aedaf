// Sound cue files and their playback, against a recording stand-in for the audio engine.
#include "audio/SoundCue.h"

#include <gtest/gtest.h>

#include <map>

#include <nlohmann/json.hpp>

#include "AudioTestContent.h"
#include "audio/SoundCuePlayer.h"

namespace nyra::audio {
namespace {

using nlohmann::json;
using nyra::test::LogCapture;

// The path is resolved when the voice starts, and the parameters are the final ones, after the
// cue's nodes have applied their own settings.
struct PlayedVoice {
    std::string clip;
    SoundParams params;
};

// Hands out clip handles and voice ids like the engine and remembers what was played.
class RecordingTarget final : public SoundCueTarget {
public:
    // Nothing is shared between calls: loading the same path twice gives two handles, so the size
    // of `clips` counts registrations, not distinct files.
    int32_t LoadClip(const AudioClipDesc& desc) override {
        clips[m_NextClip] = desc.path;
        streaming[m_NextClip] = desc.streaming;
        return m_NextClip++;
    }
    // The handle must come from LoadClip. The lookup uses operator[], so an unknown handle would
    // add an empty path to `clips` and change the counts the tests check.
    int32_t Play(int32_t clipHandle, const SoundParams& params) override {
        played.push_back({clips[clipHandle], params});
        return m_NextVoice++;
    }

    std::map<int32_t, std::string> clips;
    std::map<int32_t, bool> streaming;
    std::vector<PlayedVoice> played;

private:
    // Both counters start at 1 and grow by one per call. Tests depend on it when they expect
    // voices {1, 2, 3} or look up clips under the keys 1 and 2.
    int32_t m_NextClip = 1;
    int32_t m_NextVoice = 1;
};

// For text that is valid JSON. A refused cue fails the test through EXPECT_TRUE but still returns
// an empty SoundCue, so the caller runs on without touching an empty optional. Malformed JSON
// throws from json::parse instead.
SoundCue Parse(const char* text) {
    std::optional<SoundCue> cue = ParseSoundCue(json::parse(text));
    EXPECT_TRUE(cue.has_value()) << text;
    return cue.value_or(SoundCue{});
}

TEST(SoundCueFile, MissingKeysTakeTheirDefaultsAndTypesReadOnlyTheirOwnKeys) {
    // Each node carries something its type must ignore or convert. Type 261 is 256 + 5, so its low
    // byte makes it an attenuate node: "att" is read and "param" is not. The text under "volume"
    // in the last node would be refused on a wave player, yet passes here because that type does
    // not read the key.
    const SoundCue cue = Parse(R"({"nodes": [
        {"id": 1, "type": 1, "clip": "a.wav"},
        {"id": 2.9, "type": 2, "clip": "ignored.wav", "att": 0.1, "children": [{"id": 1}, {"w": 3}]},
        {"type": 261, "param": "p", "att": 0.5},
        {"id": 4, "type": 5, "att": true, "volume": "not read for this type"}]})");
    EXPECT_EQ(cue.outputID, 0);
    EXPECT_EQ(cue.nextID, 1);
    ASSERT_EQ(cue.nodes.size(), 4u);
    EXPECT_EQ(cue.nodes[0].clip, "a.wav");
    EXPECT_EQ(cue.nodes[0].volume, 1.0f);
    EXPECT_EQ(cue.nodes[0].pitch, 1.0f);
    EXPECT_FALSE(cue.nodes[0].loop);
    EXPECT_EQ(cue.nodes[1].id, 2) << "a fractional id is truncated";
    EXPECT_TRUE(cue.nodes[1].clip.empty()) << "\"clip\" is read for wave players only";
    EXPECT_EQ(cue.nodes[1].att, 1.0f);
    ASSERT_EQ(cue.nodes[1].children.size(), 2u);
    // A child without "w" weighs 1, and one without "id" refers to 0. The two entries leave out
    // opposite keys, so each default is seen beside a given value.
    EXPECT_EQ(cue.nodes[1].children[0].w, 1.0f);
    EXPECT_EQ(cue.nodes[1].children[1].id, 0);
    EXPECT_EQ(cue.nodes[1].children[1].w, 3.0f);
    EXPECT_EQ(cue.nodes[2].type, 5) << "the low eight bits of the type";
    EXPECT_EQ(cue.nodes[2].id, 0);
    EXPECT_TRUE(cue.nodes[2].param.empty());
    EXPECT_EQ(cue.nodes[2].att, 0.5f);
    EXPECT_EQ(cue.nodes[3].att, 1.0f) << "true reads as 1";

    EXPECT_TRUE(Parse(R"({"outputID": 3, "nodes": {"id": 1}})").nodes.empty()) << "\"nodes\" must be an array";
}

// Each refusal says what is wrong where: the node, the key and its value.
TEST(SoundCueFile, WronglyTypedValuesAreNotASoundCue) {
    // The texts are all valid JSON, so every refusal comes from the cue's own checks. Indexes in
    // the messages count from 0: the case with an empty first node blames node 1, which also shows
    // that an empty node is accepted. The limits are tested just outside the range, such as
    // -2147483649, one below the smallest 32-bit integer. 18446744073709551615 is the largest
    // unsigned 64-bit value and would turn into -1 if it were converted to signed before the
    // check.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"([])", "not a sound cue file"},
        {R"("text")", "not a sound cue file"},
        {R"({"outputID": "1"})", R"("outputID" is "1", not a number)"},
        {R"({"outputID": null})", R"("outputID" is null, not a number)"},
        {R"({"nextID": 1e300})", R"("nextID" is 1e+300, outside the 32-bit integer range)"},
        {R"({"nodes": [7]})", "node 0 is not an object"},
        {R"({"nodes": [{"id": "2"}]})", R"(node 0: "id" is "2", not a number)"},
        {R"({"nodes": [{"id": 3000000000}]})", R"(node 0: "id" is 3000000000, outside the 32-bit integer range)"},
        {R"({"nodes": [{"id": -2147483649}]})", R"(node 0: "id" is -2147483649, outside the 32-bit integer range)"},
        {R"({"nodes": [{"type": 1e20}]})", R"(node 0: "type" is 1e+20, outside the 32-bit integer range)"},
        {R"({"nodes": [{"type": 18446744073709551615}]})",
         R"(node 0: "type" is 18446744073709551615, outside the 32-bit integer range)"},
        {R"({"nodes": [{"x": "left"}]})", R"(node 0: "x" is "left", not a number)"},
        {R"({"nodes": [{"y": 1e39}]})", R"(node 0: "y" is 1e+39, beyond the float range)"},
        {R"({"nodes": [{}, {"type": 1, "clip": 5}]})", R"(node 1: "clip" is 5, not a string)"},
        {R"({"nodes": [{"type": 1, "volume": "loud"}]})", R"(node 0: "volume" is "loud", not a number)"},
        {R"({"nodes": [{"type": 1, "volume": -1e39}]})", R"(node 0: "volume" is -1e+39, beyond the float range)"},
        {R"({"nodes": [{"type": 1, "spatial": 1}]})", R"(node 0: "spatial" is 1, not true or false)"},
        {R"({"nodes": [{"type": 1, "loop": "yes"}]})", R"(node 0: "loop" is "yes", not true or false)"},
        {R"({"nodes": [{"type": 1, "streaming": 1}]})", R"(node 0: "streaming" is 1, not true or false)"},
        {R"({"nodes": [{"type": 4, "param": 2}]})", R"(node 0: "param" is 2, not a string)"},
        {R"({"nodes": [{"type": 5, "att": [0.5]}]})", R"(node 0: "att" is [0.5], not a number)"},
        {R"({"nodes": [{"children": [3]}]})", "node 0, child 0 is not an object"},
        {R"({"nodes": [{"children": [{}, {"w": "heavy"}]}]})", R"(node 0, child 1: "w" is "heavy", not a number)"},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that a message left by an earlier case cannot satisfy the
        // comparison for this one.
        std::string error;
        EXPECT_FALSE(ParseSoundCue(json::parse(c.text), &error).has_value()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    // Starts with text in it to show that a successful parse clears the message; a caller may
    // reuse one string for several files.
    std::string error = "stale";
    EXPECT_TRUE(ParseSoundCue(json::parse(R"({"nodes": []})"), &error).has_value());
    EXPECT_EQ(error, "");
    // The smallest 32-bit integer is itself accepted, the counterpart of the refusal one below it.
    // The error argument may be left out.
    EXPECT_TRUE(ParseSoundCue(json::parse(R"({"nodes": [{"id": -2147483648, "type": 1, "loop": false}]})")).has_value());
}

// Each test gets a fresh log capture and a fresh recording target, so handles and voice ids start
// at 1 again in every test.
class SoundCuePlay : public ::testing::Test {
protected:
    // Returns the voice ids in the order they were started. The target is not reset between calls:
    // a test that plays several cases clears `target.played` itself, while `clips` and the id
    // counters carry on.
    std::vector<int32_t> Play(const char* text, const SoundParams& params = {}, const SoundCueParams& cueParams = {}) {
        m_Cue = Parse(text);
        return PlayCue(target, m_Cue, params, cueParams);
    }
    // Finds the first voice that played the clip, so it suits cues where a clip plays once. The -1
    // returned after a failure matches no volume expected here, which makes the comparison in the
    // caller fail as well.
    float VolumeOf(const std::string& clip) const {
        for (const PlayedVoice& v : target.played) {
            if (v.clip == clip) return v.params.volume;
        }
        ADD_FAILURE() << clip << " was not played";
        return -1.0f;
    }

    LogCapture capture;
    RecordingTarget target;

private:
    SoundCue m_Cue;
};

TEST_F(SoundCuePlay, NoOutputNodePlaysNothing) {
    // Three ways to have no output: the key is missing and defaults to 0, it is 0 although a node
    // with id 0 exists, and it names an id that no node has. The second shows that 0 means "none"
    // and is not looked up.
    EXPECT_TRUE(Play(R"({"nodes": [{"id": 1, "type": 1, "clip": "a.wav"}]})").empty());
    EXPECT_TRUE(Play(R"({"outputID": 0, "nodes": [{"id": 0, "type": 1, "clip": "a.wav"}]})").empty());
    EXPECT_TRUE(Play(R"({"outputID": 9, "nodes": [{"id": 1, "type": 1, "clip": "a.wav"}]})").empty());
    EXPECT_TRUE(target.played.empty());
}

TEST_F(SoundCuePlay, OutputAndMixerPlayEveryChildInOrder) {
    // The walk goes depth first: node 1 plays node 2 (a.wav), then the mixer 3 plays node 4
    // (b.wav) and node 2 again (a.wav). A node with two parents therefore plays twice, and the
    // child id 77, which matches no node, is skipped without stopping the rest.
    const std::vector<int32_t> voices = Play(R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 0, "children": [{"id": 2}, {"id": 3}, {"id": 77}]},
        {"id": 2, "type": 1, "clip": "a.wav"},
        {"id": 3, "type": 3, "children": [{"id": 4}, {"id": 2}]},
        {"id": 4, "type": 1, "clip": "b.wav"}]})");
    EXPECT_EQ(voices, (std::vector<int32_t>{1, 2, 3}));
    ASSERT_EQ(target.played.size(), 3u);
    EXPECT_EQ(target.played[0].clip, "a.wav");
    EXPECT_EQ(target.played[1].clip, "b.wav");
    EXPECT_EQ(target.played[2].clip, "a.wav");
    EXPECT_EQ(target.clips.size(), 3u) << "every wave player that plays registers a new clip";
}

TEST_F(SoundCuePlay, WavePlayersCombineTheirSettingsWithTheCallers) {
    // The caller's values differ from the defaults, so it shows which settings are multiplied,
    // replaced or passed on. For a.wav the volume is 0.5 * 0.5 = 0.25 and the pitch 2.0 * 1.5 =
    // 3.0, while the bus arrives unchanged.
    SoundParams params;
    params.volume = 0.5f;
    params.pitch = 2.0f;
    params.looping = true;
    params.bus = 3;
    Play(R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 0, "children": [{"id": 2}, {"id": 3}]},
        {"id": 2, "type": 1, "clip": "a.wav", "volume": 0.5, "pitch": 1.5, "spatial": true},
        {"id": 3, "type": 1, "clip": "b.wav", "loop": true, "streaming": true}]})",
         params);
    ASSERT_EQ(target.played.size(), 2u);
    EXPECT_EQ(target.streaming, (std::map<int32_t, bool>{{1, false}, {2, true}})) << "only b.wav is marked streaming";
    const SoundParams& a = target.played[0].params;
    EXPECT_EQ(a.volume, 0.25f);
    EXPECT_EQ(a.pitch, 3.0f);
    EXPECT_TRUE(a.spatialized);
    EXPECT_FALSE(a.looping) << "the node's loop flag replaces the caller's";
    EXPECT_EQ(a.bus, 3);
    // Here the flag comes from the node itself. Since a.wav and b.wav differ in looping and
    // spatialization, one node's settings must not leak into the next.
    EXPECT_TRUE(target.played[1].params.looping);
    EXPECT_FALSE(target.played[1].params.spatialized);
}

TEST_F(SoundCuePlay, NestedAttenuatesMultiplyAndSiblingsAreNotAffected) {
    // The quiet path goes through two attenuates, 0.5 * 0.5 = 0.25. The loud player is visited
    // after it, so the factor has to be back at 1 once node 2 returns; otherwise loud.wav would
    // also play at 0.25.
    Play(R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 0, "children": [{"id": 2}, {"id": 5}]},
        {"id": 2, "type": 5, "att": 0.5, "children": [{"id": 3}]},
        {"id": 3, "type": 5, "att": 0.5, "children": [{"id": 4}]},
        {"id": 4, "type": 1, "clip": "quiet.wav"},
        {"id": 5, "type": 1, "clip": "loud.wav"}]})");
    EXPECT_EQ(VolumeOf("quiet.wav"), 0.25f);
    EXPECT_EQ(VolumeOf("loud.wav"), 1.0f);
}

TEST_F(SoundCuePlay, CrossfadeSplitsTheVolumeOfItsFirstTwoChildren) {
    // The third child is there to show that a crossfade leaves it out: each case expects two
    // voices, not three.
    const char* cue = R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 6, "param": "mix", "children": [{"id": 2}, {"id": 3}, {"id": 4}]},
        {"id": 2, "type": 1, "clip": "first.wav"},
        {"id": 3, "type": 1, "clip": "second.wav"},
        {"id": 4, "type": 1, "clip": "third.wav"}]})";
    struct Case {
        bool given;
        float mix;
        float first;
        float second;
    };
    // The parameter is clamped to 0..1; the first child gets 1 - mix and the second gets mix. So
    // 0.25 gives 0.75 and 0.25, 1.7 counts as 1, and -3 counts as 0. A parameter that the caller
    // does not give also counts as 0, which leaves only the first child audible.
    const Case cases[] = {{true, 1.7f, 0.0f, 1.0f}, {true, 0.25f, 0.75f, 0.25f}, {true, -3.0f, 1.0f, 0.0f},
                          {false, 0.0f, 1.0f, 0.0f}};
    for (const Case& c : cases) {
        // VolumeOf returns the first match, so voices from the previous case would otherwise hide
        // this one's.
        target.played.clear();
        SoundCueParams params;
        if (c.given) params.floats["mix"] = c.mix;
        EXPECT_EQ(Play(cue, {}, params).size(), 2u) << "both children start, even silent";
        ASSERT_EQ(target.played.size(), 2u);
        EXPECT_EQ(VolumeOf("first.wav"), c.first) << c.mix;
        EXPECT_EQ(VolumeOf("second.wav"), c.second) << c.mix;
    }
    target.played.clear();
    Play(R"({"outputID": 1, "nodes": [{"id": 1, "type": 6, "children": [{"id": 2}]}, {"id": 2, "type": 1, "clip": "only.wav"}]})");
    EXPECT_EQ(VolumeOf("only.wav"), 1.0f) << "a crossfade with one child just plays it";
}

TEST_F(SoundCuePlay, SwitchPicksTheChildAtTheParameterAndFallsBackToTheFirst) {
    const char* cue = R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 4, "param": "surface", "children": [{"id": 2}, {"id": 3}]},
        {"id": 2, "type": 1, "clip": "grass.wav"},
        {"id": 3, "type": 1, "clip": "stone.wav"}]})";
    struct Case {
        bool given;
        int32_t value;
        const char* clip;
    };
    // The value is an index from 0. With two children, 2 is one past the end and -1 lies before
    // the start; both fall back to grass.wav, as does a parameter that was not given.
    const Case cases[] = {{true, 1, "stone.wav"}, {true, 0, "grass.wav"}, {true, 2, "grass.wav"},
                          {true, -1, "grass.wav"}, {false, 0, "grass.wav"}};
    for (const Case& c : cases) {
        target.played.clear();
        SoundCueParams params;
        if (c.given) params.ints["surface"] = c.value;
        Play(cue, {}, params);
        ASSERT_EQ(target.played.size(), 1u);
        EXPECT_EQ(target.played[0].clip, c.clip) << c.value;
    }
    target.played.clear();
    // With no children there is not even a first one to fall back to, so the switch plays nothing.
    EXPECT_TRUE(Play(R"({"outputID": 1, "nodes": [{"id": 1, "type": 4}]})").empty());
}

TEST_F(SoundCuePlay, RandomPicksByWeight) {
    // Only positive weights count, so the total is 1 + 3 = 4 and not 2. Of 4000 draws, heavy.wav
    // expects 3/4, or 3000, and light.wav 1000. The standard deviation is about 27, so a tolerance
    // of 120 leaves more than four of them, and the fixed seed makes the outcome repeatable.
    const SoundCue cue = Parse(R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 2, "children": [{"id": 2, "w": 1}, {"id": 3, "w": 3}, {"id": 4, "w": 0}, {"id": 5, "w": -2}]},
        {"id": 2, "type": 1, "clip": "light.wav"},
        {"id": 3, "type": 1, "clip": "heavy.wav"},
        {"id": 4, "type": 1, "clip": "never.wav"},
        {"id": 5, "type": 1, "clip": "negative.wav"}]})");
    // Built directly instead of through PlayCue so that the test can choose the seed. One player
    // serves all the draws, which keeps its random sequence running; a new player with the same
    // seed would repeat its first choice each time. All 4000 calls must play, so the visit limit
    // cannot add up across PlayNode calls.
    SoundCuePlayer player(target, cue, {}, {}, 12345u);
    for (int i = 0; i < 4000; ++i) player.PlayNode(cue.outputID);
    std::map<std::string, int> counts;
    for (const PlayedVoice& v : target.played) ++counts[v.clip];
    EXPECT_EQ(target.played.size(), 4000u);
    EXPECT_NEAR(counts["heavy.wav"], 3000, 120);
    EXPECT_NEAR(counts["light.wav"], 1000, 120);
    EXPECT_EQ(counts["never.wav"], 0);
    EXPECT_EQ(counts["negative.wav"], 0);

    // With no positive weight the last child plays.
    target.played.clear();
    const SoundCue flat = Parse(R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 2, "children": [{"id": 2, "w": 0}, {"id": 3, "w": -1}]},
        {"id": 2, "type": 1, "clip": "first.wav"},
        {"id": 3, "type": 1, "clip": "last.wav"}]})");
    SoundCuePlayer flatPlayer(target, flat, {}, {}, 7u);
    for (int i = 0; i < 100; ++i) flatPlayer.PlayNode(flat.outputID);
    counts.clear();
    for (const PlayedVoice& v : target.played) ++counts[v.clip];
    EXPECT_EQ(counts["last.wav"], 100);
}

TEST_F(SoundCuePlay, TheSameSeedDrawsTheSameChildren) {
    const SoundCue cue = Parse(R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 2, "children": [{"id": 2}, {"id": 3}]},
        {"id": 2, "type": 1, "clip": "a.wav"}, {"id": 3, "type": 1, "clip": "b.wav"}]})");
    std::vector<std::string> runs[2];
    // Each run has its own recorder and its own player, so the seed is all that ties the two
    // sequences together. Both children have the default weight of 1, which leaves every draw open
    // between the two.
    for (auto& run : runs) {
        RecordingTarget recorder;
        SoundCuePlayer player(recorder, cue, {}, {}, 99u);
        for (int i = 0; i < 50; ++i) player.PlayNode(1);
        for (const PlayedVoice& v : recorder.played) run.push_back(v.clip);
    }
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(SoundCuePlay, EachPlayRegistersItsOwnClips) {
    const char* cue = R"({"outputID": 1, "nodes": [{"id": 1, "type": 1, "clip": "a.wav"}]})";
    Play(cue);
    Play(cue);
    // The handles 1 and 2 name the same path: a second play does not reuse the first one's clip.
    EXPECT_EQ(target.clips.size(), 2u);
    EXPECT_EQ(target.clips[1], "a.wav");
    EXPECT_EQ(target.clips[2], "a.wav");
}

TEST_F(SoundCuePlay, ACycleStopsAtTheVisitLimitWithOneWarningPerCue) {
    // `maxVoices` is an upper bound, not an exact count. It is 0 for the cues that contain no wave
    // player.
    struct Case {
        const char* name;
        const char* text;
        size_t maxVoices;
    };
    // Through recursion (Output, Attenuate, Crossfade) and through the loop (Random, Switch).
    const Case cases[] = {
        {"self.nyracue", R"({"outputID": 1, "nodes": [{"id": 1, "type": 0, "children": [{"id": 2}, {"id": 1}]},
                                                       {"id": 2, "type": 1, "clip": "a.wav"}]})", 256},
        {"pair.nyracue", R"({"outputID": 1, "nodes": [{"id": 1, "type": 5, "att": 0.5, "children": [{"id": 2}]},
                                                       {"id": 2, "type": 6, "children": [{"id": 1}, {"id": 1}]}]})", 0},
        {"random.nyracue", R"({"outputID": 1, "nodes": [{"id": 1, "type": 2, "children": [{"id": 1}]}]})", 0},
        {"switch.nyracue", R"({"outputID": 1, "nodes": [{"id": 1, "type": 4, "children": [{"id": 2}]},
                                                         {"id": 2, "type": 4, "children": [{"id": 1}]}]})", 0},
    };
    // The pair cue branches: node 2 leads back to node 1 twice, so the number of paths doubles
    // with each round. A limit on depth alone would still allow an enormous number of visits,
    // which is why the visits are counted over the whole walk.
    for (const Case& c : cases) {
        capture.Clear();
        target.played.clear();
        // One cue object is used for all three plays, and the single warning expected below covers
        // them together. The name is set by hand because the JSON does not hold one and the
        // warning prints it.
        SoundCue cue = Parse(c.text);
        cue.name = c.name;
        for (int play = 0; play < 3; ++play) {
            const std::vector<int32_t> voices = PlayCue(target, cue, {}, {});
            EXPECT_LE(voices.size(), c.maxVoices) << c.name;
        }
        EXPECT_EQ(capture.Count(std::string("[Audio] Sound cue ") + c.name +
                                ": playback stopped after 256 node visits (a node is its own descendant)"),
                  1u)
            << c.name;
    }
    // A caller can also ask the player itself. The random node is its own only child, so the walk
    // can end only at the limit.
    const SoundCue random = Parse(cases[2].text);
    SoundCuePlayer player(target, random, {}, {}, 1u);
    player.PlayNode(1);
    EXPECT_TRUE(player.LimitReached());
}

// Through the engine: cue files are read once through the virtual file system.
TEST(SoundCueEngine, CueFilesAreReadOnceAndBadOnesReportedOnce) {
    // The capture and the content folder are declared before the engine and so outlive it: the
    // loose root stays set until the engine is destroyed.
    LogCapture capture;
    test::AudioContent content;
    content.WriteSine("a.wav", test::kWav16, 0.1f);
    content.WriteText("good.nyracue", R"({"outputID": 1, "nodes": [
        {"id": 1, "type": 0, "children": [{"id": 2}, {"id": 3}]},
        {"id": 2, "type": 1, "clip": "a.wav"}, {"id": 3, "type": 1, "clip": "missing.wav"}]})");
    content.WriteText("syntax.nyracue", R"({"outputID": )");
    content.WriteText("typed.nyracue", R"({"outputID": "one"})");
    // 1e39 fits a double, so the JSON parses and the cue's float check refuses it. The 1e999 in
    // the next file is too large even for a double and fails inside the JSON parser, which gives a
    // different message.
    content.WriteText("range.nyracue", R"({"nodes": [{"id": 1, "type": 1, "clip": "a.wav", "volume": 1e39}]})");
    content.WriteText("huge.nyracue", R"({"nodes": [{"id": 1, "type": 1, "clip": "a.wav", "volume": 1e999}]})");
    AudioEngine engine;
    ASSERT_TRUE(engine.Initialize(test::LoopbackConfig()));

    EXPECT_EQ(engine.PlaySound("good.nyracue", {}, {}).size(), 1u) << "the missing clip adds no voice";
    EXPECT_EQ(engine.PlaySound("good.nyracue", {}, {}).size(), 1u);
    // The cue file is kept after the first read, but its clips are registered again by each play,
    // hence two loads for two plays.
    EXPECT_EQ(capture.Count("Loaded audio clip 'a.wav'"), 2u);
    EXPECT_EQ(capture.Count("[Audio] Failed to init sound from 'missing.wav' (error: -7)"), 2u)
        << "a clip that cannot play is reported at every play of the cue";
    // Every bad cue is played twice while the counts below expect one message each. A failed read
    // must therefore be remembered like a good one, and that includes a file that does not exist.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(engine.PlaySound("syntax.nyracue", {}, {}).empty());
        EXPECT_TRUE(engine.PlaySound("typed.nyracue", {}, {}).empty());
        EXPECT_TRUE(engine.PlaySound("range.nyracue", {}, {}).empty());
        EXPECT_TRUE(engine.PlaySound("huge.nyracue", {}, {}).empty());
        EXPECT_TRUE(engine.PlaySound("absent.nyracue", {}, {}).empty());
    }
    // Each names the file and what is wrong with it.
    EXPECT_EQ(capture.Count("[Audio] Sound cue syntax.nyracue: its JSON does not parse: [json.exception.parse_error.101]"),
              1u);
    EXPECT_EQ(capture.Count("[Audio] Sound cue typed.nyracue: \"outputID\" is \"one\", not a number"), 1u);
    EXPECT_EQ(capture.Count("[Audio] Sound cue range.nyracue: node 0: \"volume\" is 1e+39, beyond the float range"), 1u);
    EXPECT_EQ(capture.Count("[Audio] Sound cue huge.nyracue: its JSON does not parse: [json.exception.out_of_range.406] "
                            "number overflow parsing '1e999'"),
              1u);
    EXPECT_EQ(capture.Count("[Audio] Sound cue absent.nyracue: not found"), 1u);
}

} // namespace
} // namespace nyra::audio
