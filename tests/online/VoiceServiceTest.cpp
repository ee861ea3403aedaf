// The voice state: the transmit rule and the per-player flags.
#include "online/VoiceService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace nyra::online;

// The defaults are silent twice over: out of the channel, and in push-to-talk mode with the key
// not held.
TEST(VoiceService, StartsOutOfTheChannelWithNobody) {
    VoiceService voice;
    EXPECT_FALSE(voice.IsInChannel());
    EXPECT_EQ(voice.GetTransmitMode(), VoiceTransmitMode::PushToTalk);
    EXPECT_FALSE(voice.IsSelfMuted());
    EXPECT_FALSE(voice.IsPushToTalkHeld());
    EXPECT_FALSE(voice.IsTransmitting());
    EXPECT_TRUE(voice.GetPlayers().empty());
}

// The rule is: in the channel, not muted, and either mode 1 or the key held. Each of the first two
// conditions blocks alone, as the first two rows show with the key held.
TEST(VoiceService, TransmitsInTheChannelUnmutedOnOpenMicOrWithPushToTalkHeld) {
    struct Case {
        bool inChannel;
        // A plain byte, so that the table can hold 2, which is not a mode the service knows.
        uint8_t mode;
        bool muted;
        bool held;
        bool transmitting;
    };
    const std::vector<Case> cases = {
        {false, 1, false, true, false}, // not in the channel
        {true, 1, true, true, false},   // self-muted
        {true, 1, false, false, true},  // open mic
        {true, 0, false, false, false}, // push-to-talk, not held
        {true, 0, false, true, true},   // push-to-talk, held
        {true, 2, false, false, false}, // an unknown mode is push-to-talk
        {true, 2, false, true, true},
        {true, 0, true, true, false},
    };
    for (const Case& c : cases) {
        VoiceService voice;
        voice.SetInChannel(c.inChannel);
        voice.SetTransmitMode(static_cast<VoiceTransmitMode>(c.mode));
        voice.SetSelfMuted(c.muted);
        voice.SetPushToTalkHeld(c.held);
        EXPECT_EQ(voice.IsTransmitting(), c.transmitting)
            << c.inChannel << " mode " << int(c.mode) << " muted " << c.muted << " held " << c.held;
        // An unknown mode is read as push-to-talk but not rewritten to it: 2 goes in and 2 comes
        // back.
        EXPECT_EQ(static_cast<uint8_t>(voice.GetTransmitMode()), c.mode) << "stored as given";
        EXPECT_EQ(voice.IsInChannel(), c.inChannel);
        EXPECT_EQ(voice.IsSelfMuted(), c.muted);
        EXPECT_EQ(voice.IsPushToTalkHeld(), c.held);
    }
}

TEST(VoiceService, PlayersAreSortedByIdInByteOrder) {
    VoiceService voice;
    for (const char* id : {"b", "a", "B", ""}) voice.AddPlayer(id);
    const std::vector<VoicePlayerState> players = voice.GetPlayers();
    ASSERT_EQ(players.size(), 3u) << "an empty id is ignored";
    // Bytes decide, not the alphabet: 'B' is 0x42 and comes before 'a' at 0x61.
    EXPECT_EQ(players[0].playerId, "B");
    EXPECT_EQ(players[1].playerId, "a");
    EXPECT_EQ(players[2].playerId, "b");
    VoiceService many;
    // 37 is odd and so shares no factor with 64: the products run through 0 to 63 once each in
    // scrambled order (0, 37, 10, 47, ...), giving 64 distinct ids.
    for (int i = 0; i < 64; ++i) many.AddPlayer("p" + std::to_string((i * 37) % 64));
    const std::vector<VoicePlayerState> listed = many.GetPlayers();
    ASSERT_EQ(listed.size(), 64u);
    // Strictly less also rules out duplicates. The order is that of text, so "p10" comes before
    // "p2".
    for (size_t i = 1; i < listed.size(); ++i) EXPECT_LT(listed[i - 1].playerId, listed[i].playerId);
    voice.RemovePlayer("a");
    // Removing an id that is not present changes nothing.
    voice.RemovePlayer("nobody");
    EXPECT_EQ(voice.GetPlayers(), (std::vector<VoicePlayerState>{{"B", false, false}, {"b", false, false}}));
}

TEST(VoiceService, FlagsOfUnknownPlayersAreRefusedAndKnownOnesKept) {
    VoiceService voice;
    EXPECT_FALSE(voice.SetPlayerMuted("x", true));
    EXPECT_FALSE(voice.SetPlayerSpeaking("x", true));
    EXPECT_TRUE(voice.GetPlayers().empty()) << "the id is not added";
    // Asking about an unknown player answers false and, like the setters, does not need the id to
    // exist.
    EXPECT_FALSE(voice.IsPlayerMuted("x"));
    voice.AddPlayer("x");
    EXPECT_TRUE(voice.SetPlayerMuted("x", true));
    EXPECT_TRUE(voice.SetPlayerSpeaking("x", true));
    voice.AddPlayer("x");
    EXPECT_TRUE(voice.IsPlayerMuted("x")) << "adding a present player keeps its flags";
    EXPECT_TRUE(voice.IsPlayerSpeaking("x"));
    EXPECT_TRUE(voice.SetPlayerSpeaking("x", false));
    // The flags in the initializer are muted, then speaking: clearing one leaves the other set.
    EXPECT_EQ(voice.GetPlayers(), (std::vector<VoicePlayerState>{{"x", true, false}}));
}
