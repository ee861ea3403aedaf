// The local presence and recent-players facet, kept in friends/UID.json.
#include "online/private/local/LocalStubFriendsService.h"

#include <gtest/gtest.h>

#include "OnlineTestSupport.h"
#include "online/private/local/LocalStubIdentityService.h"

using namespace nyra::online;
using namespace nyra::online::local;
using nyra::test::FileText;
using nyra::test::FixedStoreClock;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;

namespace {
// A temporary folder with an identity service and a friends service over it, declared in the order
// in which the last one needs the other two. Tests choose the user through identity; the friends
// service keeps presence and recent players for that user and can look up the presence of others
// by uid.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    LocalStubFriendsService friends{dir.Path(), &identity};
};

// Reduces the list to uids in the same order, for checks where names and times do not matter.
std::vector<std::string> Uids(const std::vector<RecentPlayer>& players) {
    std::vector<std::string> out;
    for (const RecentPlayer& p : players) out.push_back(p.uid);
    return out;
}
} // namespace

TEST(LocalFriends, PresenceTextsAreExactAndCaseSensitive) {
    struct Case {
        const char* text;
        PresenceState state;
    };
    // The five values are checked in both directions, so a text written to a document reads back
    // as the same state.
    for (const Case& c : std::vector<Case>{{"Offline", PresenceState::Offline}, {"Online", PresenceState::Online},
                                           {"Away", PresenceState::Away}, {"Busy", PresenceState::Busy},
                                           {"InGame", PresenceState::InGame}}) {
        EXPECT_STREQ(PresenceStateText(c.state), c.text);
        EXPECT_EQ(PresenceStateFromText(c.text), c.state);
    }
    // A text that matches none exactly, even in its case alone, reads as Offline instead of
    // failing.
    EXPECT_EQ(PresenceStateFromText("online"), PresenceState::Offline);
    EXPECT_EQ(PresenceStateFromText(""), PresenceState::Offline);
    // 7 lies outside the five states and gets the text of Offline.
    EXPECT_STREQ(PresenceStateText(static_cast<PresenceState>(7)), "Offline");
}

// Signed out, changes return false and reads give the defaults, Offline and an empty list, with no
// folder created.
TEST(LocalFriends, SignedOutRefusesAndWritesNothing) {
    Store s;
    EXPECT_FALSE(s.friends.SetPresence(PresenceState::Busy));
    EXPECT_EQ(s.friends.GetMyPresence(), PresenceState::Offline);
    EXPECT_FALSE(s.friends.AddRecentPlayer("x", "X"));
    EXPECT_TRUE(s.friends.GetRecentPlayers(0).empty());
    EXPECT_FALSE(s.friends.ClearRecentPlayers());
    EXPECT_FALSE(PathExists(s.dir / "friends"));
}

TEST(LocalFriends, PresenceIsStoredPerUserAndVisibleToOthers) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    EXPECT_EQ(s.friends.GetMyPresence(), PresenceState::Offline) << "no document yet";
    ASSERT_TRUE(s.friends.SetPresence(PresenceState::Away));
    EXPECT_EQ(s.friends.GetPresence("alice"), PresenceState::Away);
    s.identity.SignIn("bob", "Bob");
    EXPECT_EQ(s.friends.GetMyPresence(), PresenceState::Offline);
    // Bob is the current user now, so alice's state is looked up by uid and not taken from his.
    EXPECT_EQ(s.friends.GetPresence("alice"), PresenceState::Away);
    EXPECT_EQ(s.friends.GetPresence("carol"), PresenceState::Offline) << "never had a document";
    EXPECT_EQ(s.friends.GetPresence(""), PresenceState::Offline);
    s.identity.SignOut();
    EXPECT_EQ(s.friends.GetPresence("alice"), PresenceState::Away) << "also while nobody is signed in";
    s.identity.SignIn("alice", "Alice");
    EXPECT_EQ(s.friends.GetMyPresence(), PresenceState::Away);
}

// Memory and file differ here: the getter gives back 7, while the file holds "Offline" and would
// be read back as that.
TEST(LocalFriends, OutOfRangePresenceIsKeptButWrittenAsOffline) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.friends.SetPresence(static_cast<PresenceState>(7)));
    EXPECT_EQ(static_cast<int>(s.friends.GetMyPresence()), 7);
    EXPECT_EQ(Json::parse(FileText(s.friends.DocumentPath("alice")))["presence"], "Offline");
}

// One document is not JSON, the other is JSON with a number as presence. Both give Offline without
// a warning, unlike the signed-in user's own document, which logs one when it is loaded.
TEST(LocalFriends, LookingUpAnotherUsersBrokenDocumentLogsNothing) {
    Store s;
    nyra::test::WriteTextFile(s.friends.DocumentPath("bob"), "{ broken");
    nyra::test::WriteTextFile(s.friends.DocumentPath("carol"), R"({"type": "onlineFriends", "presence": 3})");
    LogCapture capture;
    EXPECT_EQ(s.friends.GetPresence("bob"), PresenceState::Offline);
    EXPECT_EQ(s.friends.GetPresence("carol"), PresenceState::Offline);
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(LocalFriends, RecentPlayersAreMostRecentFirstWithoutDuplicates) {
    Store s;
    FixedStoreClock clock(100);
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.friends.AddRecentPlayer("x", "Xavier"));
    clock.Set(200);
    ASSERT_TRUE(s.friends.AddRecentPlayer("y", "Yann"));
    clock.Set(300);
    // Adding x again moves it to the front with the new name and time: the list becomes x at 300,
    // y at 200.
    ASSERT_TRUE(s.friends.AddRecentPlayer("x", "X2"));
    EXPECT_FALSE(s.friends.AddRecentPlayer("", "Empty"));
    // The clock still stands at 300, so alice and x share a time and the later addition decides
    // which comes first.
    EXPECT_TRUE(s.friends.AddRecentPlayer("alice", "Me")) << "the user's own uid is accepted";
    EXPECT_EQ(s.friends.GetRecentPlayers(0),
              (std::vector<RecentPlayer>{{"alice", "Me", 300}, {"x", "X2", 300}, {"y", "Yann", 200}}));
    // The argument limits the count from the front of the list, and 0 means no limit. With three
    // players, 3 and 9 both give the full list.
    EXPECT_EQ(Uids(s.friends.GetRecentPlayers(1)), std::vector<std::string>{"alice"});
    EXPECT_EQ(Uids(s.friends.GetRecentPlayers(3)).size(), 3u);
    EXPECT_EQ(Uids(s.friends.GetRecentPlayers(9)).size(), 3u);
    // Changing the presence writes the whole document, so the players must survive in it.
    ASSERT_TRUE(s.friends.SetPresence(PresenceState::InGame));
    // The array keeps the list's order, latest first, while the keys in each object are
    // alphabetical.
    EXPECT_EQ(FileText(s.friends.DocumentPath("alice")), R"({
  "presence": "InGame",
  "recentPlayers": [
    {
      "displayName": "Me",
      "lastSeen": 300,
      "uid": "alice"
    },
    {
      "displayName": "X2",
      "lastSeen": 300,
      "uid": "x"
    },
    {
      "displayName": "Yann",
      "lastSeen": 200,
      "uid": "y"
    }
  ],
  "type": "onlineFriends",
  "uid": "alice",
  "version": 1
})");
    ASSERT_TRUE(s.friends.ClearRecentPlayers());
    EXPECT_TRUE(s.friends.GetRecentPlayers(0).empty());
    EXPECT_TRUE(Json::parse(FileText(s.friends.DocumentPath("alice")))["recentPlayers"].empty());
}

TEST(LocalFriends, AnotherUserStartsOfflineWithTheirOwnRecentPlayers) {
    Store s;
    // An element with an empty uid is skipped; one with just a uid is kept with an empty name and
    // time 0, as "r" shows below.
    nyra::test::WriteTextFile(s.friends.DocumentPath("bob"), R"({"type": "onlineFriends", "presence": "online",
        "recentPlayers": [{"uid": "q", "displayName": "Q", "lastSeen": 5}, {"uid": ""}, {"uid": "r"}]})");
    s.identity.SignIn("alice", "Alice");
    // Gives the service a presence and a player of alice's in memory first, so anything carried
    // over to bob would show in his answers.
    ASSERT_TRUE(s.friends.SetPresence(PresenceState::Busy));
    ASSERT_TRUE(s.friends.AddRecentPlayer("x", "X"));
    s.identity.SignOut();
    s.identity.SignIn("bob", "Bob");
    EXPECT_EQ(s.friends.GetMyPresence(), PresenceState::Offline) << "\"online\" in lower case reads as Offline";
    EXPECT_EQ(s.friends.GetRecentPlayers(0), (std::vector<RecentPlayer>{{"q", "Q", 5}, {"r", "", 0}}));
}

TEST(LocalFriends, ABrokenRecentPlayerStopsTheReadingWithOneWarning) {
    Store s;
    const std::string path = s.friends.DocumentPath("alice");
    // Presence is read before the players, so Busy is kept. "q" is kept as well, the negative
    // lastSeen of "r" ends the reading, and "s" is not reached.
    nyra::test::WriteTextFile(path, R"({"type": "onlineFriends", "presence": "Busy",
        "recentPlayers": [{"uid": "q"}, {"uid": "r", "lastSeen": -4}, {"uid": "s"}]})");
    LogCapture capture;
    s.identity.SignIn("alice", "Alice");
    EXPECT_EQ(s.friends.GetMyPresence(), PresenceState::Busy);
    EXPECT_EQ(Uids(s.friends.GetRecentPlayers(0)), std::vector<std::string>{"q"});
    // Two getters ran, but the document was read and reported once.
    EXPECT_EQ(capture.Count("[Core] LocalStubFriendsService::EnsureLoaded: parse '" + path + "' failed: "), 1u);
}
