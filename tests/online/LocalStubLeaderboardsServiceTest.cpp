// The local leaderboards: shared boards in leaderboards.json, one best entry per user.
#include "online/private/local/LocalStubLeaderboardsService.h"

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
// The members depend on their order: the directory must exist before the services that take its
// path, and the identity before the boards that hold its address. Restart swaps the boards object
// and keeps the identity, so whoever was signed in stays signed in. The new object is built before
// the old one is destroyed, so it sees what earlier calls had already written.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    std::unique_ptr<LocalStubLeaderboardsService> boards = std::make_unique<LocalStubLeaderboardsService>(dir.Path(), &identity);
    void Restart() { boards = std::make_unique<LocalStubLeaderboardsService>(dir.Path(), &identity); }
    // Board "b" has to be defined first, or the expectation inside fails. The user stays signed in
    // afterwards, which matters to tests that ask for a rank next.
    void Submit(const char* uid, int64_t score) {
        identity.SignIn(uid, std::string(uid) + "!");
        EXPECT_TRUE(boards->SubmitScore("b", score)) << uid;
    }
};

std::vector<std::string> Uids(const std::vector<LeaderboardEntry>& entries) {
    std::vector<std::string> out;
    for (const LeaderboardEntry& e : entries) out.push_back(e.uid);
    return out;
}
} // namespace

// Defining a board changes memory alone; a successful score is what brings the document into
// being.
TEST(LocalLeaderboards, UndefinedBoardsRefuseScoresAndDefinitionsAloneAreNotWritten) {
    Store s;
    s.identity.SignIn("alice", "Alice");
    EXPECT_FALSE(s.boards->SubmitScore("speed", 5));
    s.boards->Define("", "Empty", true);
    s.boards->Define("speed", "Speed", true);
    s.boards->Define("kills", "Kills", false);
    // Boards come back ordered by id, not by the order of definition, and the one with an empty id
    // has been refused.
    EXPECT_EQ(s.boards->GetBoards(), (std::vector<LeaderboardInfo>{{"kills", "Kills", false}, {"speed", "Speed", true}}));
    EXPECT_FALSE(PathExists(s.boards->DocumentPath()));
    s.Restart();
    EXPECT_TRUE(s.boards->GetBoards().empty()) << "a board defined after the last write is unknown after a restart";
    s.identity.SignOut();
    // The board is defined again so that the missing user is the one reason left for the refusal
    // below.
    s.boards->Define("speed", "Speed", true);
    EXPECT_FALSE(s.boards->SubmitScore("speed", 5)) << "nobody signed in";
}

// The clock reads i + 1 during submission i, so submittedAt tells which submission the board kept.
TEST(LocalLeaderboards, OnlyABetterScoreReplacesTheEntry) {
    struct Case {
        bool descending;
        std::vector<int64_t> scores;
        int64_t kept;
        uint64_t submittedAt;
    };
    // With descending set, 50, 40, 60 ends at 60 from the third submission. An equal score does
    // not replace the entry: 50, 50 keeps time 1. Without the flag lower is better, so 50, 40
    // keeps 40 from the second submission and 50, 60 keeps the first.
    const std::vector<Case> cases = {
        {true, {50, 40}, 50, 1},
        {true, {50, 40, 60}, 60, 3},
        {true, {50, 50}, 50, 1},
        {false, {50, 40}, 40, 2},
        {false, {50, 60}, 50, 1},
    };
    for (const Case& c : cases) {
        Store s;
        FixedStoreClock clock(1);
        s.boards->Define("b", "B", c.descending);
        s.identity.SignIn("alice", "Alice");
        for (size_t i = 0; i < c.scores.size(); ++i) {
            clock.Set(i + 1);
            // Just the final submission is made as "Alicia", so the name on the entry also shows
            // whether that submission won.
            if (i + 1 == c.scores.size()) s.identity.SignIn("alice", "Alicia");
            EXPECT_TRUE(s.boards->SubmitScore("b", c.scores[i])) << "a worse score still succeeds";
        }
        // A count of 0 asks for the whole board, so a second entry for the same user would show up
        // in the size check.
        const auto top = s.boards->GetTop("b", 0);
        ASSERT_EQ(top.size(), 1u);
        EXPECT_EQ(top[0].score, c.kept);
        EXPECT_EQ(top[0].submittedAt, c.submittedAt);
        // When submittedAt equals the number of scores, the last submission won and its name is
        // expected; otherwise the entry must still carry the older name.
        EXPECT_EQ(top[0].displayName, c.submittedAt == c.scores.size() ? "Alicia" : "Alice")
            << "a new best takes the current display name";
    }
}

// Ranks start at 1, and 0 stands for no rank: no entry on the board, or nobody signed in.
TEST(LocalLeaderboards, RankOrderIsScoreThenSubmissionTime) {
    Store s;
    FixedStoreClock clock(10);
    s.boards->Define("b", "B", true);
    s.Submit("first", 100);
    clock.Set(20);
    s.Submit("second", 100);
    // Both scores share time 20 with "second", but as the scores differ the time does not come
    // into play for them.
    s.Submit("low", 5);
    s.Submit("high", 500);
    EXPECT_EQ(Uids(s.boards->GetTop("b", 0)), (std::vector<std::string>{"high", "first", "second", "low"}));
    EXPECT_EQ(Uids(s.boards->GetTop("b", 2)), (std::vector<std::string>{"high", "first"}));
    EXPECT_EQ(s.boards->GetTop("b", 9).size(), 4u);
    EXPECT_TRUE(s.boards->GetTop("nope", 0).empty());

    // Defining an existing board again keeps its entries and changes how they are ordered. The tie
    // at 100 is not reversed: "first", from time 10, still stands before "second", from time 20,
    // because the earlier submission wins in either direction.
    s.boards->Define("b", "B", false);
    EXPECT_EQ(Uids(s.boards->GetTop("b", 0)), (std::vector<std::string>{"low", "first", "second", "high"}))
        << "reversing the flag reverses the order at once";
    s.identity.SignIn("low", "Low");
    EXPECT_EQ(s.boards->GetRank("b"), 1u);
    s.identity.SignIn("high", "High");
    EXPECT_EQ(s.boards->GetRank("b"), 4u);
    s.identity.SignIn("nobody", "Nobody");
    EXPECT_EQ(s.boards->GetRank("b"), 0u);
    EXPECT_TRUE(s.boards->GetAround("b", 1).empty());
    s.identity.SignOut();
    EXPECT_EQ(s.boards->GetRank("b"), 0u);
}

// The window is centred on the signed-in user and cut off at the ends of the board. It is not
// shifted to make up for the side that was cut.
TEST(LocalLeaderboards, AroundTakesCountEntriesEachSideWithinTheBoard) {
    Store s;
    s.boards->Define("b", "B", true);
    // Scores fall from 100 for p0 to 95 for p5, so the number in each uid is also its zero-based
    // place on the board.
    for (int i = 0; i < 6; ++i) s.Submit(("p" + std::to_string(i)).c_str(), 100 - i);
    struct Case {
        const char* uid;
        uint32_t count;
        std::vector<std::string> around;
    };
    // For p0 and a count of 2 there is nobody above, so three entries come back instead of five.
    // The UINT32_MAX row guards the end of the window against wrapping: for p2, at place 2, a
    // 32-bit sum of 2 and UINT32_MAX would give 1 and lose the entries below.
    const std::vector<Case> cases = {
        {"p3", 0, {"p3"}},
        {"p3", 1, {"p2", "p3", "p4"}},
        {"p0", 2, {"p0", "p1", "p2"}},
        {"p5", 2, {"p3", "p4", "p5"}},
        {"p2", 100, {"p0", "p1", "p2", "p3", "p4", "p5"}},
        {"p2", UINT32_MAX, {"p0", "p1", "p2", "p3", "p4", "p5"}},
    };
    for (const Case& c : cases) {
        s.identity.SignIn(c.uid, c.uid);
        EXPECT_EQ(Uids(s.boards->GetAround("b", c.count)), c.around) << c.uid << " " << c.count;
    }
    EXPECT_TRUE(s.boards->GetAround("nope", 1).empty());
}

// One score on "speed" writes all defined boards, so "kills" is stored too, with an empty entries
// list. That is why its definition outlives the restart without being made again.
TEST(LocalLeaderboards, DocumentHoldsEveryBoardAndSurvivesARestart) {
    Store s;
    FixedStoreClock clock(1700000000);
    s.boards->Define("kills", "Kills", false);
    s.boards->Define("speed", "Speed", true);
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.boards->SubmitScore("speed", -42));
    EXPECT_EQ(FileText(s.boards->DocumentPath()), R"({
  "leaderboards": {
    "kills": {
      "descending": false,
      "displayName": "Kills",
      "entries": []
    },
    "speed": {
      "descending": true,
      "displayName": "Speed",
      "entries": [
        {
          "displayName": "Alice",
          "score": -42,
          "submittedAt": 1700000000,
          "uid": "alice"
        }
      ]
    }
  },
  "type": "onlineLeaderboards",
  "version": 1
})");
    s.Restart();
    EXPECT_EQ(s.boards->GetBoards(), (std::vector<LeaderboardInfo>{{"kills", "Kills", false}, {"speed", "Speed", true}}));
    EXPECT_EQ(s.boards->GetTop("speed", 0), (std::vector<LeaderboardEntry>{{"alice", "Alice", -42, 1700000000}}));
    EXPECT_EQ(s.boards->GetRank("speed"), 1u);
}

// As the constructor does the loading, the document must be written and the log capture set up
// before the service is built.
TEST(LocalLeaderboards, DocumentReadingRules) {
    struct Case {
        const char* name;
        const char* document;
        std::vector<std::string> boards;
        bool warns;
    };
    // Boards are read in turn and an error ends the reading. With a, a bad b and then c, board a
    // remains and c is never reached. A board whose own fields or entries are bad is left out
    // whole. Containers of the wrong type, such as an array for "leaderboards" or an object for
    // "entries", count as empty and bring no warning.
    const std::vector<Case> cases = {
        {"no descending means descending",
         R"({"type": "onlineLeaderboards", "leaderboards": {"a": {"entries": [{"uid": "x", "score": 1}, {"uid": "y", "score": 2}]}}})",
         {"a"}, false},
        {"leaderboards an array", R"({"type": "onlineLeaderboards", "leaderboards": [1]})", {}, false},
        {"board not an object", R"({"type": "onlineLeaderboards", "leaderboards": {"a": {}, "b": 5, "c": {}}})", {"a"}, true},
        {"descending a string", R"({"type": "onlineLeaderboards", "leaderboards": {"a": {}, "b": {"descending": "yes"}}})",
         {"a"}, true},
        {"score a string",
         R"({"type": "onlineLeaderboards", "leaderboards": {"a": {}, "b": {"entries": [{"uid": "x", "score": "1"}]}}})", {"a"},
         true},
        {"entries an object", R"({"type": "onlineLeaderboards", "leaderboards": {"a": {"entries": {}}}})", {"a"}, false},
        {"syntax", R"({"type": "onlineLeaderboards", )", {}, true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        nyra::test::WriteTextFile(dir / "leaderboards.json", c.document);
        LogCapture capture;
        // No identity is passed, as listing boards and their top entries does not need a user.
        LocalStubLeaderboardsService boards(dir.Path(), nullptr);
        std::vector<std::string> ids;
        for (const LeaderboardInfo& info : boards.GetBoards()) ids.push_back(info.id);
        EXPECT_EQ(ids, c.boards) << c.name;
        EXPECT_EQ(capture.Count("[Core] LocalStubLeaderboardsService::LoadFromDisk: parse '" + (dir / "leaderboards.json") +
                                "' failed: "),
                  c.warns ? 1u : 0u)
            << c.name;
    }
    TempDir dir;
    // The first case stores x with 1 before y with 2, which is the wrong way round for a
    // descending board, and it leaves the flag out. The expected order y, x therefore needs both
    // the default and the sort.
    nyra::test::WriteTextFile(dir / "leaderboards.json", std::string(cases[0].document));
    LocalStubLeaderboardsService boards(dir.Path(), nullptr);
    EXPECT_TRUE(boards.GetBoards()[0].descending);
    EXPECT_EQ(Uids(boards.GetTop("a", 0)), (std::vector<std::string>{"y", "x"})) << "sorted on reading";
}
