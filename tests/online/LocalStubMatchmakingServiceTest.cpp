// The local matchmaking queue and its grouping scan.
#include "online/private/local/LocalStubMatchmakingService.h"

#include <gtest/gtest.h>

#include "OnlineTestSupport.h"
#include "online/private/local/LocalStubIdentityService.h"

using namespace nyra::online;
using namespace nyra::online::local;
using nyra::test::TempDir;

namespace {
// The callback installed by the constructor holds this fixture's address and appends to its own
// match list. A copied or moved Store would leave the callback pointing at the old object, so the
// tests keep each one in place as a local. The matchmaking service is given the identity and no
// directory.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    LocalStubMatchmakingService matchmaking{&identity};
    std::vector<MatchResult> matches;
    Store() {
        matchmaking.SetMatchCallback([this](const MatchResult& m) { matches.push_back(m); });
    }
    // Signs in as the given user first, because a ticket is issued to whoever is signed in, and
    // leaves that user signed in.
    std::string Submit(const char* uid, const char* mode, uint32_t maxPlayers) {
        identity.SignIn(uid, uid);
        return matchmaking.SubmitTicket(mode, maxPlayers);
    }
    std::vector<std::string> QueuedUids() {
        std::vector<std::string> out;
        for (const MatchTicket& t : matchmaking.GetTickets()) out.push_back(t.playerUid);
        return out;
    }
};
} // namespace

// Refused calls use up no number: after ticket-1 come a second ticket for a, an empty mode and a
// size of 0, and b still receives ticket-2.
TEST(LocalMatchmaking, TicketsAreNumberedAndOnePerUser) {
    Store s;
    nyra::test::FixedStoreClock clock(77);
    EXPECT_EQ(s.matchmaking.SubmitTicket("duel", 2), "") << "nobody signed in";
    EXPECT_EQ(s.Submit("a", "duel", 2), "ticket-1");
    EXPECT_EQ(s.Submit("a", "duel", 2), "") << "a second ticket of the same user takes no number";
    EXPECT_EQ(s.Submit("b", "", 2), "");
    EXPECT_EQ(s.Submit("b", "duel", 0), "");
    EXPECT_EQ(s.Submit("b", "arena", 3), "ticket-2");
    EXPECT_EQ(s.matchmaking.GetTickets(), (std::vector<MatchTicket>{{"ticket-1", "a", "a", "duel", 2, 77},
                                                                    {"ticket-2", "b", "b", "arena", 3, 77}}));
    s.identity.SignOut();
    EXPECT_FALSE(s.matchmaking.CancelTicket("ticket-9"));
    EXPECT_TRUE(s.matchmaking.CancelTicket("ticket-1")) << "any ticket, whoever is signed in";
    EXPECT_EQ(s.QueuedUids(), std::vector<std::string>{"b"});
    EXPECT_EQ(s.Submit("a", "duel", 2), "ticket-3") << "numbers are never reused";
}

// Tickets match when mode and size are both equal, the mode compared with regard to case. A group
// forms once as many such tickets wait as the size says.
TEST(LocalMatchmaking, ProcessGroupsTicketsOfOneModeAndSize) {
    struct Ticket {
        const char* uid;
        const char* mode;
        uint32_t maxPlayers;
    };
    struct Case {
        const char* name;
        std::vector<Ticket> tickets;
        std::vector<std::vector<std::string>> matches;
        std::vector<std::string> left;
    };
    // In the last row a and c fill a duel, b, d and f the trio, and e and g the next duel, so
    // players join in queue order even with other modes in between. A size of 1 makes a match from
    // one ticket; with two such tickets the order of matches is b, then a, the reverse of the
    // queue.
    const std::vector<Case> cases = {
        {"three duelists", {{"a", "duel", 2}, {"b", "duel", 2}, {"c", "duel", 2}}, {{"a", "b"}}, {"c"}},
        {"modes apart", {{"a", "duel", 2}, {"b", "arena", 3}, {"c", "duel", 2}}, {{"a", "c"}}, {"b"}},
        {"sizes apart", {{"a", "duel", 2}, {"b", "duel", 3}, {"c", "duel", 3}}, {}, {"a", "b", "c"}},
        {"case matters", {{"a", "duel", 2}, {"b", "Duel", 2}}, {}, {"a", "b"}},
        {"two solos", {{"a", "solo", 1}, {"b", "solo", 1}}, {{"b"}, {"a"}}, {}},
        {"one solo", {{"a", "solo", 1}, {"b", "duel", 2}}, {{"a"}}, {"b"}},
        {"two matches", {{"a", "duel", 2}, {"b", "trio", 3}, {"c", "duel", 2}, {"d", "trio", 3}, {"e", "duel", 2},
                         {"f", "trio", 3}, {"g", "duel", 2}},
         {{"a", "c"}, {"b", "d", "f"}, {"e", "g"}}, {}},
    };
    for (const Case& c : cases) {
        Store s;
        for (const Ticket& t : c.tickets) ASSERT_FALSE(s.Submit(t.uid, t.mode, t.maxPlayers).empty()) << c.name;
        EXPECT_EQ(s.matchmaking.Process(), c.matches.size()) << c.name;
        ASSERT_EQ(s.matches.size(), c.matches.size()) << c.name;
        for (size_t i = 0; i < c.matches.size(); ++i) {
            // Each case has a fresh Store, so its match numbers begin at 1 again.
            EXPECT_EQ(s.matches[i].matchId, "match-" + std::to_string(i + 1)) << c.name;
            EXPECT_EQ(s.matches[i].playerUids, c.matches[i]) << c.name << " match " << i;
        }
        EXPECT_EQ(s.QueuedUids(), c.left) << c.name;
        // A second pass must find nothing, which shows that matched tickets left the queue and
        // that the first pass missed no full group.
        EXPECT_EQ(s.matchmaking.Process(), 0u) << c.name;
    }
}

TEST(LocalMatchmaking, ProcessWithoutACallbackStillFormsAndCountsMatches) {
    Store s;
    // The empty callback replaces the one the fixture installed, so the match list stays empty
    // although a match is counted and its tickets are removed.
    s.matchmaking.SetMatchCallback({});
    s.Submit("a", "duel", 2);
    s.Submit("b", "duel", 2);
    EXPECT_EQ(s.matchmaking.Process(), 1u);
    EXPECT_TRUE(s.matches.empty());
    EXPECT_TRUE(s.matchmaking.GetTickets().empty());
    s.Submit("c", "duel", 2);
    s.Submit("d", "duel", 2);
    s.identity.SignOut();
    EXPECT_EQ(s.matchmaking.Process(), 1u) << "does not depend on who is signed in";
}

TEST(LocalMatchmaking, TheCallbackMayQueueTicketsAndReplaceItself) {
    Store s;
    int calls = 0;
    // The first match runs this function, which adds 1, queues x and y and installs a replacement;
    // their match runs the replacement, which adds 10, giving 11. The service therefore has to
    // cope with its queue growing and its callback being swapped while that callback is still
    // running.
    s.matchmaking.SetMatchCallback([&](const MatchResult& m) {
        ++calls;
        if (m.matchId == "match-1") {
            s.Submit("x", "duel", 2);
            s.Submit("y", "duel", 2);
            s.matchmaking.SetMatchCallback([&](const MatchResult&) { calls += 10; });
        }
    });
    s.Submit("a", "duel", 2);
    s.Submit("b", "duel", 2);
    EXPECT_EQ(s.matchmaking.Process(), 2u) << "the scan reads the queue afresh after each match";
    EXPECT_EQ(calls, 11);
    EXPECT_TRUE(s.matchmaking.GetTickets().empty());
}
