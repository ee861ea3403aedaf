// The local party store: parties, invites and chat of every local user in parties.json.
#include "online/private/local/LocalStubPartyService.h"

#include <gtest/gtest.h>

#include <memory>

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
// Restart builds a new party service on the same directory, which makes it read the document
// again, while the identity object and its signed-in user carry over. Tests that supply their own
// document write it to Path() and then restart, since the service made with the fixture has
// already done its loading.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    std::unique_ptr<LocalStubPartyService> party = std::make_unique<LocalStubPartyService>(dir.Path(), &identity);
    void Restart() { party = std::make_unique<LocalStubPartyService>(dir.Path(), &identity); }
    void As(const char* uid) { identity.SignIn(uid, std::string(uid) + "!"); }
    std::string Path() const { return party->DocumentPath(); }
};

// Marks the leader with a star, so one comparison covers both the join order and the leader flag.
// No party gives an empty list, and a member with an empty uid who leads shows up as a bare "*".
std::vector<std::string> Members(const std::optional<PartyInfo>& party) {
    std::vector<std::string> out;
    if (!party) return out;
    for (const PartyMember& m : party->members) out.push_back(m.uid + (m.isLeader ? "*" : ""));
    return out;
}

std::vector<std::string> Texts(const std::vector<PartyMessage>& messages) {
    std::vector<std::string> out;
    for (const PartyMessage& m : messages) out.push_back(m.text);
    return out;
}
} // namespace

// A returned id of 0 means that no party was made, so 0 can never be a real party id.
TEST(LocalParty, CreateNeedsAUserOutsideAnyParty) {
    Store s;
    EXPECT_EQ(s.party->Create(), 0u);
    EXPECT_FALSE(PathExists(s.Path()));
    s.As("a");
    EXPECT_EQ(s.party->Create(), 1u);
    const std::string written = FileText(s.Path());
    EXPECT_EQ(s.party->Create(), 0u);
    EXPECT_EQ(FileText(s.Path()), written) << "nothing changes";
    EXPECT_EQ(Members(s.party->GetCurrent()), std::vector<std::string>{"a*"});
}

TEST(LocalParty, IdsCountOnAcrossRestartsAndAreNeverReused) {
    Store s;
    s.As("a");
    EXPECT_EQ(s.party->Create(), 1u);
    s.As("b");
    EXPECT_EQ(s.party->Create(), 2u);
    // Party 2 ends here, as b was its sole member, which leaves party 1 as the highest one stored.
    // Getting 3 after the restart therefore depends on the counter kept in the document, not on
    // the stored parties.
    ASSERT_TRUE(s.party->Leave());
    s.Restart();
    s.As("c");
    EXPECT_EQ(s.party->Create(), 3u) << "the removed party's id is not handed out again";
}

TEST(LocalParty, LeaderHandsOverToTheNextMemberAndTheLastOneEndsTheParty) {
    Store s;
    s.As("a");
    const uint64_t id = s.party->Create();
    ASSERT_TRUE(s.party->Invite("b", "B"));
    ASSERT_TRUE(s.party->Invite("c", "C"));
    // The user z never accepts, so this invite is still open when the party ends and can show that
    // it is removed along with it.
    ASSERT_TRUE(s.party->Invite("z", "Z"));
    s.As("b");
    ASSERT_TRUE(s.party->AcceptInvite(id));
    s.As("c");
    ASSERT_TRUE(s.party->AcceptInvite(id));
    ASSERT_TRUE(s.party->SendMessage("hello"));
    EXPECT_EQ(Members(s.party->GetCurrent()), (std::vector<std::string>{"a*", "b", "c"}));
    // The leader goes first. Leadership passes to b, who joined before c, and since c was signed
    // in last, each check below has to sign in as the user it asks about.
    s.As("a");
    ASSERT_TRUE(s.party->Leave());
    EXPECT_FALSE(s.party->GetCurrent());
    EXPECT_FALSE(s.party->Leave());
    s.As("c");
    EXPECT_EQ(Members(s.party->GetCurrent()), (std::vector<std::string>{"b*", "c"}));
    ASSERT_TRUE(s.party->Leave());
    s.As("b");
    EXPECT_EQ(Members(s.party->GetCurrent()), (std::vector<std::string>{"b*"})) << "another member leaving changes no flag";
    ASSERT_TRUE(s.party->Leave());
    s.As("z");
    EXPECT_TRUE(s.party->GetInvites().empty()) << "the invites to a removed party go with it";
    const Json doc = Json::parse(FileText(s.Path()));
    EXPECT_TRUE(doc["parties"].empty());
    EXPECT_TRUE(doc["invites"].empty());
    EXPECT_EQ(doc["messages"].size(), 1u) << "its messages stay in the document";
}

// There is at most one open invite for a party and invitee. A second one takes the place of the
// first instead of adding to it.
TEST(LocalParty, InvitesAreReplacedAndNeverGoToMembers) {
    Store s;
    FixedStoreClock clock(10);
    s.As("a");
    const uint64_t id = s.party->Create();
    EXPECT_FALSE(s.party->Invite("a", "Me")) << "oneself";
    EXPECT_FALSE(s.party->Invite("", "Nobody"));
    ASSERT_TRUE(s.party->Invite("b", "B"));
    ASSERT_TRUE(s.party->Invite("c", "C"));
    clock.Set(20);
    // The invite to c lies between the two to b, so the position tells replacement from an update
    // in place: the list goes from b, c to c, b, and the new entry carries time 20.
    ASSERT_TRUE(s.party->Invite("b", "B"));
    const Json doc = Json::parse(FileText(s.Path()));
    ASSERT_EQ(doc["invites"].size(), 2u);
    EXPECT_EQ(doc["invites"][1]["inviteeUid"], "b");
    EXPECT_EQ(doc["invites"][1]["sentAt"], 20) << "the newer invite, at the end of the list";
    s.As("b");
    EXPECT_FALSE(s.party->Invite("c", "C")) << "not in a party";
    const auto invites = s.party->GetInvites();
    ASSERT_EQ(invites.size(), 1u);
    // The invite names the inviter as signed in at the time, with the "!" that the fixture adds to
    // each uid for the display name.
    EXPECT_EQ(invites[0], (PartyInvite{id, "a", "a!", "b", 20}));
    ASSERT_TRUE(s.party->AcceptInvite(id));
    EXPECT_TRUE(s.party->Invite("d", "D")) << "any member may invite";
    s.As("a");
    EXPECT_FALSE(s.party->Invite("b", "B")) << "already a member";
    s.identity.SignOut();
    EXPECT_TRUE(s.party->GetInvites().empty());
    EXPECT_FALSE(s.party->Invite("x", "X"));
}

TEST(LocalParty, AcceptingIsRefusedInsideAPartyOrWithoutAnInvite) {
    Store s;
    s.As("a");
    const uint64_t first = s.party->Create();
    ASSERT_TRUE(s.party->Invite("b", "B"));
    s.As("b");
    // While holding the invite from a, b opens a party of their own, so the refusal below is due
    // to membership and not to a missing invite.
    const uint64_t own = s.party->Create();
    EXPECT_FALSE(s.party->AcceptInvite(first)) << "already in a party";
    ASSERT_EQ(s.party->GetInvites().size(), 1u) << "the invite stays";
    ASSERT_TRUE(s.party->Leave());
    const std::string before = FileText(s.Path());
    // The party behind this id ended when b left, and no one was ever invited to it. Comparing the
    // file before and after shows that the refusal does not write.
    EXPECT_FALSE(s.party->AcceptInvite(own)) << "no invite to that party";
    EXPECT_EQ(FileText(s.Path()), before) << "and nothing written";
    s.As("a");
    // As the last member, a ends the party by leaving, and b's invite goes with it.
    ASSERT_TRUE(s.party->Leave());
    s.As("b");
    EXPECT_FALSE(s.party->AcceptInvite(first)) << "the party is gone";
}

TEST(LocalParty, AnInviteToAPartyThatIsGoneIsDroppedWhenAccepted) {
    Store s;
    // This state is written by hand because the service removes invites together with their party.
    // The invite points to party 4 while the document has no parties at all.
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineParties", "nextId": 5,
        "invites": [{"partyId": 4, "inviterUid": "x", "inviteeUid": "b", "sentAt": 1}]})");
    s.Restart();
    s.As("b");
    ASSERT_EQ(s.party->GetInvites().size(), 1u) << "loading does not check invites against parties";
    // The call fails and still has an effect: the stale invite is dropped and the document saved,
    // unlike the refusals elsewhere that leave the file untouched.
    EXPECT_FALSE(s.party->AcceptInvite(4));
    EXPECT_TRUE(s.party->GetInvites().empty());
    EXPECT_TRUE(Json::parse(FileText(s.Path()))["invites"].empty());
}

// The invites are sent at times 30, 10 and 20 and so stored in the order a, c, d. The expected a,
// d, c is neither that order nor its reverse, so sorting by time alone can give it.
TEST(LocalParty, InvitesAreNewestFirst) {
    Store s;
    FixedStoreClock clock(30);
    const char* leaders[] = {"a", "c", "d"};
    const uint64_t times[] = {30, 10, 20};
    for (int i = 0; i < 3; ++i) {
        clock.Set(times[i]);
        s.As(leaders[i]);
        s.party->Create();
        ASSERT_TRUE(s.party->Invite("b", "B"));
    }
    s.As("b");
    std::vector<std::string> inviters;
    for (const PartyInvite& invite : s.party->GetInvites()) inviters.push_back(invite.inviterUid);
    EXPECT_EQ(inviters, (std::vector<std::string>{"a", "d", "c"}));
}

TEST(LocalParty, MessagesBelongToTheCurrentPartyAndTheLimitKeepsTheLast) {
    Store s;
    s.As("a");
    EXPECT_FALSE(s.party->SendMessage("nobody hears"));
    EXPECT_TRUE(s.party->GetMessages(0).empty());
    s.party->Create();
    // An empty text is a valid message. Being the last one sent, it must also count towards the
    // limits below.
    for (const char* text : {"1", "2", "3", "4", ""}) ASSERT_TRUE(s.party->SendMessage(text));
    s.As("b");
    s.party->Create();
    // This message is stored after all those of the first party. A limit applied before filtering
    // by party would let it take one of the two places, and GetMessages(2) would lose "4".
    ASSERT_TRUE(s.party->SendMessage("other party"));
    s.As("a");
    // A limit keeps the newest messages but returns them oldest first. A limit of 0 means all of
    // them, and one above the number stored, such as 9, gives the 5 there are.
    EXPECT_EQ(Texts(s.party->GetMessages(2)), (std::vector<std::string>{"4", ""}));
    EXPECT_EQ(Texts(s.party->GetMessages(0)), (std::vector<std::string>{"1", "2", "3", "4", ""}));
    EXPECT_EQ(Texts(s.party->GetMessages(9)).size(), 5u);
    s.Restart();
    EXPECT_EQ(Texts(s.party->GetMessages(1)), (std::vector<std::string>{""}));
    s.As("c");
    EXPECT_TRUE(s.party->GetMessages(0).empty()) << "in no party";
    EXPECT_FALSE(s.party->SendMessage("x"));
}

// Pins the complete text of the document, including the sorted keys. The counter is stored as the
// next free id, 2 after party 1, and the name given for the invitee, "Bob", is not kept.
TEST(LocalParty, DocumentGolden) {
    Store s;
    FixedStoreClock clock(1700000000);
    s.As("alice");
    ASSERT_EQ(s.party->Create(), 1u);
    ASSERT_TRUE(s.party->Invite("bob", "Bob"));
    ASSERT_TRUE(s.party->SendMessage("hi"));
    EXPECT_EQ(FileText(s.Path()), R"({
  "invites": [
    {
      "inviteeUid": "bob",
      "inviterDisplayName": "alice!",
      "inviterUid": "alice",
      "partyId": 1,
      "sentAt": 1700000000
    }
  ],
  "messages": [
    {
      "fromDisplayName": "alice!",
      "fromUid": "alice",
      "partyId": 1,
      "sentAt": 1700000000,
      "text": "hi"
    }
  ],
  "nextId": 2,
  "parties": [
    {
      "createdAt": 1700000000,
      "id": 1,
      "members": [
        {
          "displayName": "alice!",
          "isLeader": true,
          "uid": "alice"
        }
      ]
    }
  ],
  "type": "onlineParties",
  "version": 1
})");
}

// The next id is the larger of the stored counter and one above the highest stored party id, and
// at least 1.
TEST(LocalParty, LoadedNextIdIsRaisedAboveEveryStoredParty) {
    struct Case {
        const char* name;
        const char* document;
        uint64_t created;
    };
    // A counter of 2 beside parties 1 and 7 is raised to 8, while 40 beside party 3 stays 40. The
    // last id is the largest 64-bit value, so one more would wrap round to 0; no id is left and
    // Create reports 0, its sign of failure.
    const std::vector<Case> cases = {
        {"stale counter", R"({"type": "onlineParties", "nextId": 2, "parties": [{"id": 1, "members": [{"uid": "x"}]},
            {"id": 7, "members": [{"uid": "y"}]}]})",
         8},
        {"no counter", R"({"type": "onlineParties", "parties": [{"id": 3, "members": []}]})", 4},
        {"counter zero", R"({"type": "onlineParties", "nextId": 0})", 1},
        {"counter ahead", R"({"type": "onlineParties", "nextId": 40, "parties": [{"id": 3}]})", 40},
        {"every id used", R"({"type": "onlineParties", "parties": [{"id": 18446744073709551615}]})", 0},
    };
    for (const Case& c : cases) {
        Store s;
        nyra::test::WriteTextFile(s.Path(), c.document);
        s.Restart();
        s.As("a");
        EXPECT_EQ(s.party->Create(), c.created) << c.name;
    }
}

TEST(LocalParty, DocumentReadingRules) {
    Store s;
    // Each bad entry stands next to a good one. Party id 0, a repeated party id and an invite
    // without an invitee are dropped, and the empty member uid and the object in place of a member
    // list are let through, all without a word in the log.
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineParties", "nextId": 10, "parties": [
        {"id": 0, "members": [{"uid": "zero"}]},
        {"id": 2, "members": [{"uid": "", "isLeader": true}, {"uid": "b", "displayName": "B"}]},
        {"id": 2, "members": [{"uid": "dup"}]},
        {"id": 3, "members": {"uid": "not a list"}}],
      "invites": [{"partyId": 0, "inviteeUid": "b"}, {"partyId": 2, "inviteeUid": ""}, {"partyId": 2, "inviteeUid": "c"}],
      "messages": [{"partyId": 0, "text": "lost"}, {"partyId": 2, "fromUid": "b", "text": "kept"}]})");
    LogCapture capture;
    s.Restart();
    EXPECT_TRUE(capture.Lines().empty());
    s.As("b");
    const auto party = s.party->GetCurrent();
    ASSERT_TRUE(party);
    EXPECT_EQ(party->id, 2u);
    // The empty uid was flagged as leader, which Members shows as a lone star; b did not inherit
    // the flag.
    EXPECT_EQ(Members(party), (std::vector<std::string>{"*", "b"})) << "a member without uid is still loaded";
    EXPECT_EQ(Texts(s.party->GetMessages(0)), std::vector<std::string>{"kept"});
    s.As("dup");
    EXPECT_FALSE(s.party->GetCurrent()) << "the first party of an id wins";
    s.As("zero");
    EXPECT_FALSE(s.party->GetCurrent());
    s.As("c");
    ASSERT_EQ(s.party->GetInvites().size(), 1u);
    // The stored counter of 10 is already above the highest party id, 3, so it is used as it is.
    // The signed-in c is merely invited, which does not stop them from creating a party.
    EXPECT_EQ(s.party->Create(), 10u) << "party 3 has no members list but loads";

    // Here "isLeader" is a string, a type error that stops the reading, whereas the oddities above
    // were skipped. Party 1 comes before it; party 3 and the messages come after it.
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineParties", "parties": [{"id": 1, "members": [{"uid": "a"}]},
        {"id": 2, "members": [{"uid": "b", "isLeader": "yes"}]}, {"id": 3, "members": [{"uid": "c"}]}],
        "messages": [{"partyId": 1, "text": "never read"}]})");
    s.Restart();
    // The capture is the one set up before the first restart. It was checked to be empty then, so
    // the count belongs to this load alone.
    EXPECT_EQ(capture.Count("[Core] LocalStubPartyService::LoadFromDisk: parse '" + s.Path() +
                            "' failed: 'isLeader' must be a boolean, not string"),
              1u);
    s.As("a");
    EXPECT_TRUE(s.party->GetCurrent()) << "read before the error";
    EXPECT_TRUE(s.party->GetMessages(0).empty()) << "read after the error";
    s.As("c");
    EXPECT_FALSE(s.party->GetCurrent());
}
