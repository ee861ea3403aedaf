// The local session store: sessions with settings and members of every local user in
// sessions.json.
#include "online/private/local/LocalStubSessionService.h"

#include <gtest/gtest.h>

#include <memory>

#include "OnlineTestSupport.h"
#include "online/private/local/LocalStubIdentityService.h"

using namespace nyra::online;
using namespace nyra::online::local;
using nyra::test::FileText;
using nyra::test::FixedStoreClock;
using nyra::test::LogCapture;
using nyra::test::TempDir;

namespace {
// Member order matters: dir is made first because identity and sessions open its folder, and
// sessions holds a raw pointer to identity. Destruction runs in reverse, so the service goes
// before the identity it points to.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    std::unique_ptr<LocalStubSessionService> sessions = std::make_unique<LocalStubSessionService>(dir.Path(), &identity);
    // The new service is built, and reads the folder, before the old one is destroyed, so it sees
    // just what was already written to disk. The identity is kept, so the same user stays signed
    // in.
    void Restart() { sessions = std::make_unique<LocalStubSessionService>(dir.Path(), &identity); }
    // Switches user without signing out first. The display name is the uid plus "!", so "alice"
    // becomes "alice!" and the two can't be confused in a document.
    void As(const char* uid) { identity.SignIn(uid, std::string(uid) + "!"); }
    std::string Path() const { return sessions->DocumentPath(); }
};

SessionSettings Settings(const char* mode, uint32_t maxPlayers, SessionVisibility visibility = SessionVisibility::Public) {
    SessionSettings s;
    s.gameMode = mode;
    s.mapName = "map";
    s.maxPlayers = maxPlayers;
    s.visibility = visibility;
    return s;
}

// No session gives an empty list. The host is marked with a star, so one comparison checks
// members, order and host: {"a*", "c"}.
std::vector<std::string> Members(const std::optional<SessionInfo>& session) {
    std::vector<std::string> out;
    if (!session) return out;
    for (const SessionMember& m : session->members) out.push_back(m.uid + (m.isHost ? "*" : ""));
    return out;
}

// Keeps the order Find returned, so the tests check that order too.
std::vector<uint64_t> Ids(const std::vector<SessionInfo>& sessions) {
    std::vector<uint64_t> out;
    for (const SessionInfo& s : sessions) out.push_back(s.id);
    return out;
}
} // namespace

// Create returns 0 when it refuses; real ids start at 1.
TEST(LocalSessions, CreateNeedsAUserRoomAndNoCurrentSession) {
    Store s;
    EXPECT_EQ(s.sessions->Create(Settings("duel", 2)), 0u) << "nobody signed in";
    s.As("a");
    EXPECT_EQ(s.sessions->Create(Settings("duel", 0)), 0u);
    EXPECT_EQ(s.sessions->Create(Settings("duel", 2)), 1u);
    EXPECT_EQ(s.sessions->Create(Settings("duel", 2)), 0u) << "already in a session";
    s.As("b");
    // A refused Create uses up no id: a's second attempt failed, so b's session still gets 2.
    EXPECT_EQ(s.sessions->Create(Settings("duel", 1)), 2u);
    EXPECT_FALSE(s.sessions->Join(1)) << "already in a session";
    s.As("c");
    EXPECT_FALSE(s.sessions->Join(2)) << "maxPlayers 1: full at once";
    EXPECT_FALSE(s.sessions->Join(99));
    EXPECT_TRUE(s.sessions->Join(1));
    // The signed-in user is c, so this is the session as a joined member sees it, host first.
    EXPECT_EQ(Members(s.sessions->GetCurrent()), (std::vector<std::string>{"a*", "c"}));
}

// When a member who isn't the host leaves, only their seat is freed and the session goes on.
TEST(LocalSessions, AFullSessionTakesAJoinAgainOnceSomeoneLeaves) {
    Store s;
    s.As("a");
    const uint64_t id = s.sessions->Create(Settings("duel", 2));
    s.As("b");
    ASSERT_TRUE(s.sessions->Join(id));
    s.As("c");
    EXPECT_FALSE(s.sessions->Join(id));
    s.As("b");
    ASSERT_TRUE(s.sessions->Leave());
    EXPECT_FALSE(s.sessions->GetCurrent());
    EXPECT_FALSE(s.sessions->Leave());
    s.As("c");
    EXPECT_TRUE(s.sessions->Join(id));
}

// Leave by the host does what End does: members who joined lose their current session as well.
TEST(LocalSessions, TheHostLeavingEndsTheSessionForEveryone) {
    Store s;
    s.As("a");
    const uint64_t id = s.sessions->Create(Settings("duel", 4));
    s.As("b");
    ASSERT_TRUE(s.sessions->Join(id));
    EXPECT_FALSE(s.sessions->End()) << "not the host";
    ASSERT_TRUE(s.sessions->GetCurrent());
    s.As("a");
    ASSERT_TRUE(s.sessions->Leave());
    s.As("b");
    EXPECT_FALSE(s.sessions->GetCurrent());
    // Reads the file and not the service, which shows that the removal has already reached the
    // disk.
    EXPECT_TRUE(Json::parse(FileText(s.Path()))["sessions"].empty());

    // b was a member of the ended session and may create at once. The id goes on from the ended
    // one and isn't reused.
    const uint64_t next = s.sessions->Create(Settings("duel", 4));
    EXPECT_EQ(next, id + 1);
    EXPECT_TRUE(s.sessions->End());
    EXPECT_FALSE(s.sessions->GetCurrent());
    EXPECT_FALSE(s.sessions->End());
}

TEST(LocalSessions, OnlyTheHostUpdatesAndNeverBelowTheMemberCount) {
    Store s;
    s.As("a");
    const uint64_t id = s.sessions->Create(Settings("duel", 4));
    s.As("b");
    ASSERT_TRUE(s.sessions->Join(id));
    EXPECT_FALSE(s.sessions->Update(Settings("duel", 8))) << "not the host";
    s.As("a");
    // a and b are both members, so a limit of 1 is refused while the limit of 2 below is accepted.
    EXPECT_FALSE(s.sessions->Update(Settings("duel", 1)));
    SessionSettings changed = Settings("arena", 2, SessionVisibility::InviteOnly);
    changed.customSettings = {{"b", "2"}, {"a", "1"}};
    EXPECT_TRUE(s.sessions->Update(changed)) << "maxPlayers equal to the member count";
    EXPECT_EQ(s.sessions->GetCurrent()->settings, changed);
    s.identity.SignOut();
    EXPECT_FALSE(s.sessions->Update(changed));
}

TEST(LocalSessions, FindListsPublicSessionsByExactGameMode) {
    Store s;
    s.As("a");
    s.sessions->Create(Settings("duel", 1));
    s.As("b");
    s.sessions->Create(Settings("arena", 4));
    s.As("c");
    const uint64_t hidden = s.sessions->Create(Settings("duel", 4, SessionVisibility::InviteOnly));
    s.identity.SignOut();
    // Sessions are stored in creation order, so index 0 is a's public session and index 2 is c's
    // invite-only one.
    const Json doc = Json::parse(FileText(s.Path()));
    EXPECT_EQ(doc["sessions"][0]["settings"]["visibility"], "public");
    EXPECT_EQ(doc["sessions"][2]["settings"]["visibility"], "inviteOnly");
    // An empty mode matches all modes. Session 1 is full with its host alone and is still listed;
    // session 3 is left out as invite-only.
    EXPECT_EQ(Ids(s.sessions->Find("")), (std::vector<uint64_t>{1, 2})) << "needs no user; full sessions listed";
    EXPECT_EQ(Ids(s.sessions->Find("duel")), (std::vector<uint64_t>{1}));
    EXPECT_TRUE(s.sessions->Find("Duel").empty());
    s.As("d");
    EXPECT_TRUE(s.sessions->Join(hidden)) << "an invite-only session is joined by its id";
}

TEST(LocalSessions, DocumentGoldenAndRestart) {
    Store s;
    // Must be set before Create, which stamps createdAt from this clock.
    FixedStoreClock clock(1700000000);
    s.As("alice");
    SessionSettings settings = Settings("duel", 2, SessionVisibility::InviteOnly);
    // Given with "z" first; the document below has the keys sorted.
    settings.customSettings = {{"z", "last"}, {"a", "first"}};
    ASSERT_EQ(s.sessions->Create(settings), 1u);
    // Compared byte for byte: two-space indent, sorted keys and no newline at the end. Any change
    // to the format shows up here.
    EXPECT_EQ(FileText(s.Path()), R"({
  "nextId": 2,
  "sessions": [
    {
      "createdAt": 1700000000,
      "id": 1,
      "members": [
        {
          "displayName": "alice!",
          "isHost": true,
          "uid": "alice"
        }
      ],
      "settings": {
        "customSettings": {
          "a": "first",
          "z": "last"
        },
        "gameMode": "duel",
        "mapName": "map",
        "maxPlayers": 2,
        "visibility": "inviteOnly"
      }
    }
  ],
  "type": "onlineSessions",
  "version": 1
})");
    s.Restart();
    const auto current = s.sessions->GetCurrent();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->settings, settings);
    EXPECT_EQ(current->createdAt, 1700000000u);
}

TEST(LocalSessions, DocumentReadingRules) {
    Store s;
    // Hand-written with gaps: no version, sessions lacking settings or holding a wrong type, and a
    // nextId of 3 that is below stored ids.
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineSessions", "nextId": 3, "sessions": [
        {"id": 1, "members": [{"uid": "a", "isHost": true}]},
        {"id": 4, "settings": {"gameMode": "duel", "visibility": "InviteOnly"}, "members": [{"uid": "b"}]},
        {"id": 5, "settings": "not an object", "members": [{"uid": "c"}]},
        {"id": 6, "settings": {"visibility": "inviteOnly", "customSettings": [1]}, "members": [{"uid": "d"}]}]})");
    LogCapture capture;
    s.Restart();
    // Missing fields and wrong types in these places are read leniently, without a log line. The
    // capture starts before Restart because the loading happens there.
    EXPECT_TRUE(capture.Lines().empty());
    s.As("a");
    EXPECT_EQ(s.sessions->GetCurrent()->settings, SessionSettings{}) << "no settings: the defaults";
    // Session 5 falls back to public defaults since its settings are no object. Session 6 stays
    // hidden: the array in customSettings doesn't spoil the visibility beside it.
    EXPECT_EQ(Ids(s.sessions->Find("")), (std::vector<uint64_t>{1, 4, 5})) << "\"InviteOnly\" with a capital I reads as public";
    s.identity.SignIn("z", "Z");
    s.sessions->Leave();
    // The stored nextId is 3 but the largest id is 6, so the next id is 6 + 1 = 7. Taking 3 as it
    // stands would later run into the existing 4.
    EXPECT_EQ(s.sessions->Create(Settings("x", 2)), 7u) << "the counter goes on above the largest stored id";

    // A non-string value inside customSettings is an error, unlike a customSettings of the wrong
    // type above.
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineSessions", "sessions": [
        {"id": 1, "members": [{"uid": "a"}]},
        {"id": 2, "settings": {"customSettings": {"level": 3}}, "members": [{"uid": "b"}]},
        {"id": 3, "members": [{"uid": "c"}]}]})");
    s.Restart();
    EXPECT_EQ(capture.Count("[Core] LocalStubSessionService::LoadFromDisk: parse '" + s.Path() +
                            "' failed: custom setting 'level' must be a string, not number"),
              1u);
    // Loading stops at session 2, so the well-formed session 3 is dropped as well, while session 1
    // is kept.
    EXPECT_EQ(Ids(s.sessions->Find("")), (std::vector<uint64_t>{1})) << "the sessions before the error";
}
