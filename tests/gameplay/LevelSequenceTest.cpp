// The ".nyraseq" reader: defaults of every key, the payload of each track type, the stored
// type byte, and the files of the wrong JSON type that it refuses instead of throwing.
#include "gameplay/LevelSequence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "core/ContentNumbers.h"

namespace nyra::gameplay {
namespace {

using nlohmann::json;

// Parses a literal and hands back the sequence. A refused text is reported with EXPECT, because
// ASSERT cannot be used in a function that returns a value; the caller then gets a default
// sequence and has to check sizes before indexing.
LevelSequence Parse(const char* text) {
    const std::optional<LevelSequence> sequence = ParseLevelSequence(json::parse(text));
    EXPECT_TRUE(sequence.has_value()) << text;
    return sequence.value_or(LevelSequence{});
}

// Compares by named component in the order x, y, z, w, so a check does not depend on the argument
// order of the quaternion's constructor, which takes w first by default.
void ExpectQuat(const glm::quat& q, float x, float y, float z, float w) {
    EXPECT_EQ(q.x, x);
    EXPECT_EQ(q.y, y);
    EXPECT_EQ(q.z, z);
    EXPECT_EQ(q.w, w);
}

TEST(LevelSequenceFile, AnEmptyObjectIsFiveSecondsAtThirtyFpsWithoutTracks) {
    const LevelSequence sequence = Parse("{}");
    EXPECT_EQ(sequence.duration, 5.0f);
    EXPECT_EQ(sequence.fps, 30.0f);
    EXPECT_TRUE(sequence.tracks.empty());

    // An object in place of the "tracks" array is tolerated and read as no tracks, whereas an
    // array holding something other than objects refuses the whole file.
    const LevelSequence timed = Parse(R"({"duration": 2.5, "fps": 24, "tracks": {"type": 3}})");
    EXPECT_EQ(timed.duration, 2.5f);
    EXPECT_EQ(timed.fps, 24.0f);
    EXPECT_TRUE(timed.tracks.empty()) << "\"tracks\" that is no array gives no tracks";
}

TEST(LevelSequenceFile, ATrackOfOnlyATypeIsAnEnabledEmptyTrack) {
    const LevelSequence sequence = Parse(R"({"tracks": [{"type": 3}]})");
    ASSERT_EQ(sequence.tracks.size(), 1u);
    const SequenceTrack& track = sequence.tracks[0];
    EXPECT_EQ(track.type, SequenceTrackType::Event);
    EXPECT_TRUE(track.enabled);
    EXPECT_EQ(track.name, "");
    EXPECT_EQ(track.target, "");
    EXPECT_TRUE(track.events.empty());

    // A missing "type" counts as 0, the transform track.
    const LevelSequence untyped = Parse(R"({"tracks": [{"name": "Move", "target": "Cube", "enabled": false}]})");
    ASSERT_EQ(untyped.tracks.size(), 1u);
    EXPECT_EQ(untyped.tracks[0].type, SequenceTrackType::Transform);
    EXPECT_EQ(untyped.tracks[0].name, "Move");
    EXPECT_EQ(untyped.tracks[0].target, "Cube");
    EXPECT_FALSE(untyped.tracks[0].enabled);
}

// A part is taken whole or not at all: the wrong length, a non-number element or another JSON type
// gives the default for that part, and its neighbours are still read. The defaults are the origin,
// the identity rotation and scale 1.
TEST(LevelSequenceFile, TransformKeyPartsOfTheWrongShapeTakeTheirDefaultsEachOnItsOwn) {
    struct Case {
        const char* key;
        glm::vec3 position;
        glm::vec4 rotation; // x, y, z, w
        glm::vec3 scale;
    };
    // In the last row one bad element drops all of "p", so the position is 0, 0, 0 and not 0, 2,
    // 3. Four numbers are as wrong for "p" as two; they are not cut to three.
    const std::vector<Case> cases = {
        {R"({"t": 2, "p": [1, 2]})", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {R"({"p": [1, 2, 3], "r": [0, 0, 1, 0], "s": [2, 2, 2]})", {1, 2, 3}, {0, 0, 1, 0}, {2, 2, 2}},
        {R"({"p": 4, "r": [0, 0, 1], "s": [3, 3, 3]})", {0, 0, 0}, {0, 0, 0, 1}, {3, 3, 3}},
        {R"({"p": [1, 2, 3, 4], "r": "up", "s": {"x": 1}})", {0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1}},
        {R"({"p": ["a", 2, 3], "r": [0, 0, 2, 0]})", {0, 0, 0}, {0, 0, 2, 0}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        // Wraps the key in a file with a single transform track, so each row only has to spell out
        // the key.
        const std::string text = std::string(R"({"tracks": [{"type": 0, "keys": [)") + c.key + "]}]}";
        const LevelSequence sequence = Parse(text.c_str());
        ASSERT_EQ(sequence.tracks.size(), 1u) << c.key;
        ASSERT_EQ(sequence.tracks[0].transformKeys.size(), 1u) << c.key;
        const TransformKey& key = sequence.tracks[0].transformKeys[0];
        EXPECT_EQ(key.position, c.position) << c.key;
        // "r" is kept as written: the reader does not normalise it.
        ExpectQuat(key.rotation, c.rotation.x, c.rotation.y, c.rotation.z, c.rotation.w);
        EXPECT_EQ(key.scale, c.scale) << c.key;
    }
    // The time survives next to a malformed "p", and a track without "type" still reads its keys
    // as transform keys.
    EXPECT_EQ(Parse(R"({"tracks": [{"keys": [{"t": 2, "p": [1, 2]}]}]})").tracks[0].transformKeys[0].t, 2.0f);
}

// Types 0, 1 and 3 take their entries from "keys", types 2, 4 and 5 from "secs". An empty object
// is still an entry and yields an element made of defaults. The last two tracks carry fields that
// belong to other types, to show that these are passed over.
TEST(LevelSequenceFile, EachTypeReadsItsOwnPayloadWithDefaults) {
    const LevelSequence sequence = Parse(R"({"tracks": [
        {"type": 1, "target": "Lamp", "prop": "intensity", "keys": [{"t": 1, "v": 4}, {}]},
        {"type": 2, "secs": [{"clip": "Audio/Chime.wav"}, {"a": 1, "b": 2, "v": 0.5}]},
        {"type": 3, "keys": [{"t": 1.5, "n": "midpoint"}, {}]},
        {"type": 4, "secs": [{"cam": "Shot"}, {"a": 2, "b": 3}]},
        {"type": 5, "secs": [{"path": "Sequences/Inner.nyraseq"}, {"a": 1, "b": 4, "ts": 2}]},
        {"type": 0, "secs": [{"clip": "ignored"}], "prop": "ignored"},
        {"type": 3, "prop": "ignored", "secs": [{"a": 1}]}]})");
    // Guards the fixed indices below; without it a short result would be read out of bounds.
    ASSERT_EQ(sequence.tracks.size(), 7u);

    const SequenceTrack& property = sequence.tracks[0];
    EXPECT_EQ(property.property, "intensity");
    ASSERT_EQ(property.propertyKeys.size(), 2u);
    EXPECT_EQ(property.propertyKeys[0].t, 1.0f);
    EXPECT_EQ(property.propertyKeys[0].value, 4.0f);
    EXPECT_EQ(property.propertyKeys[1].t, 0.0f);
    // A property key without "v" has value 0, while an audio section without "v" has volume 1: the
    // same short key has a different default in each type.
    EXPECT_EQ(property.propertyKeys[1].value, 0.0f);

    // An audio section of only "clip": start 0, end 1, volume 1.
    const SequenceTrack& audio = sequence.tracks[1];
    ASSERT_EQ(audio.audioCues.size(), 2u);
    EXPECT_EQ(audio.audioCues[0].clip, "Audio/Chime.wav");
    EXPECT_EQ(audio.audioCues[0].start, 0.0f);
    EXPECT_EQ(audio.audioCues[0].end, 1.0f);
    EXPECT_EQ(audio.audioCues[0].volume, 1.0f);
    // "a" and "b" become start and end, and "v" the volume.
    EXPECT_EQ(audio.audioCues[1].start, 1.0f);
    EXPECT_EQ(audio.audioCues[1].end, 2.0f);
    EXPECT_EQ(audio.audioCues[1].volume, 0.5f);
    EXPECT_EQ(audio.audioCues[1].clip, "");

    const SequenceTrack& events = sequence.tracks[2];
    ASSERT_EQ(events.events.size(), 2u);
    EXPECT_EQ(events.events[0].t, 1.5f);
    EXPECT_EQ(events.events[0].name, "midpoint");
    EXPECT_EQ(events.events[1].t, 0.0f);
    EXPECT_EQ(events.events[1].name, "");

    const SequenceTrack& camera = sequence.tracks[3];
    ASSERT_EQ(camera.cameraCuts.size(), 2u);
    EXPECT_EQ(camera.cameraCuts[0].start, 0.0f);
    EXPECT_EQ(camera.cameraCuts[0].end, 1.0f);
    EXPECT_EQ(camera.cameraCuts[0].camera, "Shot");
    // The gap from 1 to 2 between the cuts stays as written; the reader does not stretch the first
    // to meet the second.
    EXPECT_EQ(camera.cameraCuts[1].start, 2.0f);
    EXPECT_EQ(camera.cameraCuts[1].end, 3.0f);

    // A sub-sequence section without "ts" has time scale 1.
    const SequenceTrack& nested = sequence.tracks[4];
    ASSERT_EQ(nested.subSequences.size(), 2u);
    EXPECT_EQ(nested.subSequences[0].path, "Sequences/Inner.nyraseq");
    EXPECT_EQ(nested.subSequences[0].start, 0.0f);
    EXPECT_EQ(nested.subSequences[0].end, 1.0f);
    EXPECT_EQ(nested.subSequences[0].timeScale, 1.0f);
    EXPECT_EQ(nested.subSequences[1].timeScale, 2.0f);

    // Keys of other types are not read.
    EXPECT_TRUE(sequence.tracks[5].audioCues.empty());
    // "prop" is read for type 1 only, so neither a transform track nor an event track picks it up.
    EXPECT_EQ(sequence.tracks[5].property, "");
    EXPECT_EQ(sequence.tracks[6].property, "");
    EXPECT_TRUE(sequence.tracks[6].cameraCuts.empty());
    EXPECT_TRUE(sequence.tracks[6].audioCues.empty());
}

// The number is first brought to an integer and then cut to one byte, so the enum can hold values
// that name no track type. Code that switches on it has to cope with those.
TEST(LevelSequenceFile, TheTypeKeepsItsLowEightBits) {
    struct Case {
        const char* type;
        uint8_t stored;
    };
    // 258 is 256 + 2 and keeps 2; -1 has all bits set and gives 255; 2.7 loses its fraction. The
    // largest unsigned 64-bit number also ends in eight set bits, while 1e18 is a multiple of 256
    // and leaves 0.
    const std::vector<Case> cases = {
        {"9", 9}, {"258", 2}, {"255", 255}, {"-1", 255}, {"2.7", 2}, {"18446744073709551615", 255}, {"1e18", 0},
    };
    for (const Case& c : cases) {
        // Both "secs" and "keys" are present for every type, so the stored byte is checked with
        // entries that some types read and others skip.
        const std::string text = std::string(R"({"tracks": [{"type": )") + c.type +
                                 R"(, "secs": [{"clip": "a"}], "keys": [{"n": "b"}]}]})";
        const LevelSequence sequence = Parse(text.c_str());
        ASSERT_EQ(sequence.tracks.size(), 1u) << c.type;
        EXPECT_EQ(static_cast<uint8_t>(sequence.tracks[0].type), c.stored) << c.type;
    }
    // Type 9 is stored without payload; 258 reads the audio payload of type 2.
    const LevelSequence nine = Parse(R"({"tracks": [{"type": 9, "secs": [{"clip": "a"}], "keys": [{"n": "b"}]}]})");
    EXPECT_TRUE(nine.tracks[0].audioCues.empty());
    EXPECT_TRUE(nine.tracks[0].events.empty());
    EXPECT_TRUE(nine.tracks[0].transformKeys.empty());
    const LevelSequence wrapped = Parse(R"({"tracks": [{"type": 258, "secs": [{"clip": "a"}]}]})");
    // The payload follows the stored byte and not the number in the file, so 258 behaves as 2
    // throughout.
    ASSERT_EQ(wrapped.tracks[0].audioCues.size(), 1u);
    EXPECT_EQ(wrapped.tracks[0].audioCues[0].clip, "a");
}

// A name is no unique key: nothing is merged or replaced. The audio track between the two event
// tracks shows that the order is that of the file and not grouped by type.
TEST(LevelSequenceFile, TracksOfOneNameAreAllKeptInFileOrder) {
    const LevelSequence sequence =
        Parse(R"({"tracks": [{"type": 3, "name": "Cues"}, {"type": 2, "name": "Cues"}, {"type": 3, "name": "Cues"}]})");
    ASSERT_EQ(sequence.tracks.size(), 3u);
    EXPECT_EQ(sequence.tracks[0].type, SequenceTrackType::Event);
    EXPECT_EQ(sequence.tracks[1].type, SequenceTrackType::AudioCue);
    for (const SequenceTrack& track : sequence.tracks) EXPECT_EQ(track.name, "Cues");
}

// Code that walks these keys cannot count on ascending times from the reader alone.
TEST(LevelSequenceFile, KeysAreStoredAsWrittenWithoutSorting) {
    const LevelSequence sequence = Parse(R"({"tracks": [{"type": 3, "keys": [{"t": 2}, {"t": 1}, {"t": 3}]}]})");
    ASSERT_EQ(sequence.tracks[0].events.size(), 3u);
    EXPECT_EQ(sequence.tracks[0].events[0].t, 2.0f);
    EXPECT_EQ(sequence.tracks[0].events[1].t, 1.0f);
    EXPECT_EQ(sequence.tracks[0].events[2].t, 3.0f);
}

// A float ends near 3.4e38, so 1e39 is a valid JSON number that does not fit. Such a number costs
// only its own field, unlike one of the wrong type, which refuses the file.
TEST(LevelSequenceFile, NumbersBeyondTheFloatRangeKeepTheirDefaultsWithOneWarning) {
    nyra::test::LogCapture log;
    LevelSequence sequence;
    {
        // The scope supplies the log category, the kind and the file name that appear in the
        // warning. The inner block ends it before the log is counted, and the sequence is declared
        // outside so that it outlives the block.
        const nyra::core::ContentNumberScope numbers(nyra::LogGameplay, "Sequence", "far.nyraseq");
        sequence = Parse(R"({"duration": 1e39, "fps": -1e300, "tracks": [{"type": 3, "keys": [{"t": 1e300}]}]})");
    }
    EXPECT_EQ(sequence.duration, 5.0f);
    EXPECT_EQ(sequence.fps, 30.0f);
    EXPECT_EQ(sequence.tracks[0].events[0].t, 0.0f);
    // Three refused numbers make one message, which gives their count and names the first one met,
    // the duration.
    EXPECT_EQ(log.Count("[Gameplay] Sequence 'far.nyraseq': 3 numbers beyond the float range refused, defaults kept "
                        "(first: duration = 1e+39)"),
              1u);
}

TEST(LevelSequenceFile, AFileOfTheWrongJsonTypesIsRefusedWithoutThrowing) {
    // A key that is present with the wrong type refuses the file, and null counts as present:
    // "fps": null fails where a missing "fps" gives 30. Numbers do not stand in for booleans, nor
    // booleans for numbers. The types 1e300 and -1e19 lie outside the 64-bit integer range and
    // cannot be cut to a byte, unlike 258 or -1.
    const std::vector<const char*> refused = {
        R"([])",
        R"("sequence")",
        R"(null)",
        R"({"duration": "long"})",
        R"({"fps": null})",
        R"({"tracks": [1]})",
        R"({"tracks": [{"type": "3"}]})",
        R"({"tracks": [{"type": true}]})",
        R"({"tracks": [{"type": 1e300}]})",
        R"({"tracks": [{"type": -1e19}]})",
        R"({"tracks": [{"name": 5}]})",
        R"({"tracks": [{"target": ["Cube"]}]})",
        R"({"tracks": [{"enabled": 1}]})",
        R"({"tracks": [{"type": 3, "keys": [null]}]})",
        R"({"tracks": [{"type": 3, "keys": [{"t": "soon"}]}]})",
        R"({"tracks": [{"type": 3, "keys": [{"n": 7}]}]})",
        R"({"tracks": [{"type": 1, "prop": 2}]})",
        R"({"tracks": [{"type": 2, "secs": [{"v": "loud"}]}]})",
        R"({"tracks": [{"type": 4, "secs": [{"cam": null}]}]})",
        R"({"tracks": [{"type": 5, "secs": [{"ts": "fast"}]}]})",
        R"({"tracks": [{"type": 0, "keys": [[0, 1, 2]]}]})",
    };
    for (const char* text : refused) {
        std::optional<LevelSequence> sequence;
        // Each text is valid JSON, so a throw here would come from the sequence reader. The macro
        // catches it, and the loop goes on to the next text.
        EXPECT_NO_THROW(sequence = ParseLevelSequence(json::parse(text))) << text;
        EXPECT_FALSE(sequence.has_value()) << text;
    }
}

// The returned index is the number of tracks before the call. The first call is given an lvalue,
// so the same track can be renamed and added again; the second gives it up.
TEST(LevelSequenceFile, AddTrackAppendsAndReturnsTheIndex) {
    LevelSequence sequence;
    SequenceTrack track;
    track.name = "first";
    EXPECT_EQ(sequence.AddTrack(track), 0u);
    track.name = "second";
    EXPECT_EQ(sequence.AddTrack(std::move(track)), 1u);
    ASSERT_EQ(sequence.tracks.size(), 2u);
    EXPECT_EQ(sequence.tracks[1].name, "second");
}

} // namespace
} // namespace nyra::gameplay
