// The local identity facet: sign-in with the stored display name winning, and the friends list
// kept in identity/UID.json.
#include "online/private/local/LocalStubIdentityService.h"

#include <gtest/gtest.h>

#include "OnlineTestSupport.h"

using namespace nyra::online;
using namespace nyra::online::local;
using nyra::test::FileText;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;

// Signed out, the local user is an OnlineUser with two empty strings and a false flag, and an
// empty uid is refused. The folder check after sign-in pins that finding no document must not lead
// to writing one.
TEST(LocalIdentity, SignInWithoutADocumentKeepsTheGivenNameAndCreatesNothing) {
    TempDir dir;
    LocalStubIdentityService identity(dir.Path());
    EXPECT_FALSE(identity.IsSignedIn());
    EXPECT_EQ(identity.GetLocalUser(), (OnlineUser{"", "", false}));
    EXPECT_FALSE(identity.SignIn("", "Nobody"));
    ASSERT_TRUE(identity.SignIn("alice", "Alice"));
    EXPECT_EQ(identity.GetLocalUser(), (OnlineUser{"alice", "Alice", true}));
    EXPECT_TRUE(identity.GetFriends().empty());
    EXPECT_FALSE(PathExists(dir / "identity"));
    identity.SignOut();
    EXPECT_EQ(identity.GetLocalUser(), (OnlineUser{"", "", false}));
}

// The document is picked by the uid passed to SignIn, through the file name. Its own "uid" field
// says "ignored", yet the user comes out as alice, so that field has no say in who is signed in.
TEST(LocalIdentity, StoredDisplayNameWinsOverTheOneGiven) {
    TempDir dir;
    nyra::test::WriteTextFile(dir / "identity/alice.json",
                              R"({"type": "onlineIdentity", "version": 1, "uid": "ignored", "displayName": "Queen"})");
    LocalStubIdentityService identity(dir.Path());
    ASSERT_TRUE(identity.SignIn("alice", "Alice"));
    EXPECT_EQ(identity.GetLocalUser(), (OnlineUser{"alice", "Queen", true}));
}

TEST(LocalIdentity, FriendsAreWrittenAndReadBackAfterSignOut) {
    TempDir dir;
    nyra::test::FixedStoreClock clock(1700000000);
    LocalStubIdentityService identity(dir.Path());
    EXPECT_FALSE(identity.AddFriend("bob", "Bob")) << "signed out";
    identity.SignIn("alice", "Alice");
    EXPECT_TRUE(identity.AddFriend("bob", "Bob"));
    EXPECT_TRUE(identity.AddFriend("carol", "Carol"));
    // Duplicates are told by uid alone: "Robert" is a new name for a known uid, and the document
    // below still holds "Bob".
    EXPECT_FALSE(identity.AddFriend("bob", "Robert")) << "already a friend";
    EXPECT_FALSE(identity.AddFriend("", "Empty"));
    EXPECT_FALSE(identity.RemoveFriend("dave"));
    // The whole text is compared, so key order, the two-space indent and the missing final newline
    // are all part of the expected format. The refused calls above must leave no trace in it.
    EXPECT_EQ(FileText(dir / "identity/alice.json"), R"({
  "displayName": "Alice",
  "friends": [
    {
      "displayName": "Bob",
      "uid": "bob"
    },
    {
      "displayName": "Carol",
      "uid": "carol"
    }
  ],
  "type": "onlineIdentity",
  "uid": "alice",
  "version": 1
})");
    identity.SignOut();
    EXPECT_TRUE(identity.GetFriends().empty());
    EXPECT_FALSE(identity.RemoveFriend("bob")) << "signed out";
    identity.SignIn("alice", "Other");
    // Signing out emptied the list, so these friends come from the file. Their true flag is not
    // stored there, as each element holds just a uid and a display name; reading sets it.
    EXPECT_EQ(identity.GetFriends(), (std::vector<OnlineUser>{{"bob", "Bob", true}, {"carol", "Carol", true}}));
    EXPECT_TRUE(identity.RemoveFriend("bob"));
    identity.SignIn("alice", "Alice");
    EXPECT_EQ(identity.GetFriends(), (std::vector<OnlineUser>{{"carol", "Carol", true}}));
}

// Two kinds of bad input are told apart. A "friends" or "displayName" of the wrong type is passed
// over silently, while a bad element inside the list or broken syntax ends the reading with one
// warning.
TEST(LocalIdentity, DocumentReadingRules) {
    struct Case {
        const char* name;
        const char* document;
        const char* displayName;
        std::vector<std::string> friends;
        bool warns;
    };
    // Elements read before an error are kept and those after it are lost: with bob, the string
    // "carol" and dave, the result is bob alone. An element without a uid is skipped without a
    // warning, so bob is still read after it. Broken syntax yields nothing at all, so the given
    // "Alice" stands instead of "Queen".
    const std::vector<Case> cases = {
        {"friends an object", R"({"type": "onlineIdentity", "friends": {"uid": "bob"}})", "Alice", {}, false},
        {"display name a number", R"({"type": "onlineIdentity", "displayName": 5})", "Alice", {}, false},
        {"element a string", R"({"type": "onlineIdentity", "friends": [{"uid": "bob"}, "carol", {"uid": "dave"}]})",
         "Alice", {"bob"}, true},
        {"uid a number", R"({"type": "onlineIdentity", "friends": [{"uid": "bob"}, {"uid": 7}]})", "Alice", {"bob"}, true},
        {"empty uid dropped", R"({"type": "onlineIdentity", "friends": [{"displayName": "X"}, {"uid": "bob"}]})", "Alice",
         {"bob"}, false},
        {"syntax error", R"({"type": "onlineIdentity", "displayName": "Queen")", "Alice", {}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir / "identity/alice.json";
        nyra::test::WriteTextFile(path, c.document);
        // The capture has to exist before SignIn, because that is where the document is read and
        // the warning logged.
        LogCapture capture;
        LocalStubIdentityService identity(dir.Path());
        identity.SignIn("alice", "Alice");
        EXPECT_EQ(identity.GetLocalUser().displayName, c.displayName) << c.name;
        std::vector<std::string> uids;
        for (const OnlineUser& f : identity.GetFriends()) uids.push_back(f.uid);
        EXPECT_EQ(uids, c.friends) << c.name;
        EXPECT_EQ(capture.Count("[Core] LocalStubIdentityService::LoadFromDisk: parse '" + path + "' failed: "),
                  c.warns ? 1u : 0u)
            << c.name;
        // Together with the count above, this proves that the expected warning is the sole line
        // logged, and that tolerated documents log nothing.
        EXPECT_EQ(capture.Lines().size(), c.warns ? 1u : 0u) << c.name;
    }
}

// The byte 0xff cannot occur in UTF-8. In the file name it becomes an underscore, while in the
// JSON text it becomes U+FFFD, whose UTF-8 bytes are ef bf bd.
TEST(LocalIdentity, UidThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    TempDir dir;
    LocalStubIdentityService identity(dir.Path());
    identity.SignIn("al\xffice", "Al\xfe");
    EXPECT_TRUE(identity.AddFriend("b\xc3", "Bob"));
    const std::string text = FileText(dir / "identity/al_ice.json");
    EXPECT_NE(text.find("\"uid\": \"al\xef\xbf\xbdice\""), std::string::npos) << text;
    identity.SignIn("al\xffice", "X");
    ASSERT_EQ(identity.GetFriends().size(), 1u);
    // The friend was added as "b\xc3", a lead byte with nothing after it. After the reload the uid
    // holds U+FFFD instead, so a uid that is not UTF-8 does not survive the trip through the file
    // unchanged.
    EXPECT_EQ(identity.GetFriends()[0].uid, "b\xef\xbf\xbd");
}
