// The local achievement store: definitions in memory, per-user progress and unlocks in
// achievements/UID.json.
#include "online/private/local/LocalStubAchievementsService.h"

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
// A temporary folder with an identity service and an achievement service over it. Declaration
// order matters: both services take the folder's path and the second also takes the address of
// identity, so those must exist first and are destroyed last. Tests change the user through
// identity alone; the achievement service finds out who is signed in by itself.
struct Store {
    TempDir dir;
    LocalStubIdentityService identity{dir.Path()};
    LocalStubAchievementsService achievements{dir.Path(), &identity};
    // Asks the service for the document's place, signed in or not, so a test can plant a file
    // before the user's first lookup.
    std::string Path(const std::string& uid = "alice") const { return achievements.DocumentPath(uid); }
};
} // namespace

// Five Define calls leave three definitions: the empty id is dropped and the second "explorer"
// replaces the whole first record, title, text and target alike. The result is in id order, not in
// order of definition.
TEST(LocalAchievements, DefinitionsAreSortedReplacedAndNeedNoUser) {
    Store s;
    s.achievements.Define({"explorer", "World Explorer", "Travel.", 1000});
    s.achievements.Define({"first_boot", "First Boot", "Launch.", 1});
    s.achievements.Define({"demolitionist", "Demolitionist", "Detonate.", 1});
    s.achievements.Define({"", "Empty", "", 1});
    s.achievements.Define({"explorer", "Explorer", "Again.", 500});
    const auto defs = s.achievements.GetDefinitions();
    ASSERT_EQ(defs.size(), 3u);
    EXPECT_EQ(defs[0].id, "demolitionist");
    EXPECT_EQ(defs[1], (AchievementDefinition{"explorer", "Explorer", "Again.", 500}));
    EXPECT_EQ(defs[2].id, "first_boot");
    EXPECT_EQ(s.achievements.GetStates(),
              (std::vector<AchievementState>{{"demolitionist", 0, false, 0}, {"explorer", 0, false, 0}, {"first_boot", 0, false, 0}}))
        << "nobody signed in: every state in the zero form";
    EXPECT_FALSE(s.achievements.Unlock("first_boot"));
    EXPECT_FALSE(s.achievements.SetProgress("explorer", 3));
    // Refused calls must not even create the folder.
    EXPECT_FALSE(PathExists(s.dir / "achievements"));
}

// Steps of one case share a store, so each starts from the state the step before it left. The last
// three fields of a step are the state expected after its call.
TEST(LocalAchievements, ProgressIsClampedToTheTargetAndUnlocksOnce) {
    struct Step {
        const char* op; // "set" or "unlock"
        // Not used by "unlock" steps, which carry 0 here.
        uint32_t value;
        // Clock time during the call; unlockedAt must equal the now of the step that first
        // unlocked.
        uint64_t now;
        uint32_t progress;
        bool unlocked;
        uint64_t unlockedAt;
    };
    struct Case {
        uint32_t maxProgress;
        std::vector<Step> steps;
    };
    // With target 1000, 250 stays locked, 1500 is cut to 1000 and unlocks at 20, and a later 10
    // lowers the progress but keeps the unlock and its time. Target 0 acts as 1 for SetProgress: 0
    // does not unlock, 5 becomes 1 and does. Unlock writes the defined target as it is, so there
    // the progress falls from 1 to 0. With target 5 Unlock fills the progress to 5.
    const std::vector<Case> cases = {
        {1000, {{"set", 250, 10, 250, false, 0}, {"set", 1500, 20, 1000, true, 20}, {"set", 10, 30, 10, true, 20}}},
        {0, {{"set", 0, 10, 0, false, 0}, {"set", 5, 20, 1, true, 20}, {"unlock", 0, 30, 0, true, 20}}},
        {0, {{"unlock", 0, 10, 0, true, 10}}},
        {5, {{"unlock", 0, 10, 5, true, 10}, {"unlock", 0, 20, 5, true, 10}, {"set", 0, 30, 0, true, 10}}},
        {1, {{"set", 1, 10, 1, true, 10}, {"set", 7, 20, 1, true, 10}}},
    };
    for (const Case& c : cases) {
        Store s;
        // The start time 1 matches no expected unlock time, so a step that missed its clock.Set
        // would show.
        FixedStoreClock clock(1);
        s.achievements.Define({"a", "A", "", c.maxProgress});
        s.identity.SignIn("alice", "Alice");
        for (const Step& step : c.steps) {
            clock.Set(step.now);
            const bool ok = std::string(step.op) == "set" ? s.achievements.SetProgress("a", step.value) : s.achievements.Unlock("a");
            EXPECT_TRUE(ok);
            const auto states = s.achievements.GetStates();
            ASSERT_EQ(states.size(), 1u);
            EXPECT_EQ(states[0], (AchievementState{"a", step.progress, step.unlocked, step.unlockedAt}))
                << "max " << c.maxProgress << " " << step.op << " " << step.value;
            // The getters by id must agree with GetStates after the same step.
            EXPECT_EQ(s.achievements.GetProgress("a"), step.progress);
            EXPECT_EQ(s.achievements.IsUnlocked("a"), step.unlocked);
        }
    }
}

TEST(LocalAchievements, EveryUnlockWritesTheDocument) {
    Store s;
    FixedStoreClock clock(1700000000);
    s.achievements.Define({"first_boot", "First Boot", "", 1});
    s.achievements.Define({"explorer", "World Explorer", "", 1000});
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.achievements.Unlock("first_boot"));
    ASSERT_TRUE(s.achievements.SetProgress("explorer", 250));
    // Keys are in alphabetical order and states in id order, so "explorer" comes first although it
    // was defined and changed second. Progress without an unlock is saved too. The text ends at
    // the last brace, with no newline.
    const std::string golden = R"({
  "states": [
    {
      "id": "explorer",
      "progress": 250,
      "unlocked": false,
      "unlockedAt": 0
    },
    {
      "id": "first_boot",
      "progress": 1,
      "unlocked": true,
      "unlockedAt": 1700000000
    }
  ],
  "type": "onlineAchievements",
  "uid": "alice",
  "version": 1
})";
    EXPECT_EQ(FileText(s.Path()), golden);
    // With the file gone, a second Unlock that returned early would leave nothing to read. The
    // full text coming back, explorer's 250 included, shows that the states are written from
    // memory.
    std::filesystem::remove(s.Path());
    clock.Set(1800000000);
    ASSERT_TRUE(s.achievements.Unlock("first_boot"));
    EXPECT_EQ(FileText(s.Path()), golden) << "the second unlock writes again and keeps the first time";
}

TEST(LocalAchievements, UndefinedIdsAreRefusedButStoredStatesStillAnswer) {
    Store s;
    // Planted before the sign-in, so it is there when the service first loads alice's states.
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineAchievements", "states": [
        {"id": "old", "progress": 4, "unlocked": true, "unlockedAt": 9},
        {"id": "", "progress": 1},
        {"id": "dup", "progress": 1}, {"id": "dup", "progress": 2}]})");
    const std::string before = FileText(s.Path());
    s.achievements.Define({"new", "New", "", 1});
    s.identity.SignIn("alice", "Alice");
    EXPECT_FALSE(s.achievements.Unlock("old"));
    // A stored state is not enough for a change; the id needs a definition as well.
    EXPECT_FALSE(s.achievements.SetProgress("old", 1));
    EXPECT_EQ(FileText(s.Path()), before) << "nothing written";
    EXPECT_TRUE(s.achievements.IsUnlocked("old"));
    EXPECT_EQ(s.achievements.GetProgress("old"), 4u);
    EXPECT_EQ(s.achievements.GetProgress("dup"), 2u) << "the later element wins";
    // GetStates walks the definitions, so "old" and "dup" are missing here though the getters by
    // id find them.
    EXPECT_EQ(s.achievements.GetStates(), (std::vector<AchievementState>{{"new", 0, false, 0}}));
    ASSERT_TRUE(s.achievements.Unlock("new"));
    const Json written = Json::parse(FileText(s.Path()));
    // The three are "dup", "new" and "old" in id order: the two "dup" elements became one and the
    // element with an empty id was dropped.
    ASSERT_EQ(written["states"].size(), 3u) << "states without a definition are written back";
    EXPECT_EQ(written["states"][0]["id"], "dup");
    EXPECT_EQ(written["states"][2]["id"], "old");
}

TEST(LocalAchievements, UsersSeeOnlyTheirOwnStates) {
    Store s;
    s.achievements.Define({"a", "A", "", 1});
    s.identity.SignIn("alice", "Alice");
    ASSERT_TRUE(s.achievements.Unlock("a"));
    // Bob signs in with no sign-out between, so the service has to notice the changed uid by
    // itself.
    s.identity.SignIn("bob", "Bob");
    EXPECT_FALSE(s.achievements.IsUnlocked("a"));
    EXPECT_FALSE(s.achievements.GetStates()[0].unlocked);
    s.identity.SignOut();
    EXPECT_FALSE(s.achievements.IsUnlocked("a"));
    EXPECT_FALSE(s.achievements.Unlock("a"));
    s.identity.SignIn("alice", "Alice");
    EXPECT_TRUE(s.achievements.IsUnlocked("a"));
    // Bob's lookups alone must not create a document for him.
    EXPECT_FALSE(PathExists(s.Path("bob")));
}

// Without an identity service changes are refused as for a signed-out user, while definitions
// still give their states.
TEST(LocalAchievements, NullIdentityActsSignedOut) {
    TempDir dir;
    LocalStubAchievementsService achievements(dir.Path(), nullptr);
    achievements.Define({"a", "A", "", 1});
    EXPECT_FALSE(achievements.Unlock("a"));
    EXPECT_EQ(achievements.GetStates().size(), 1u);
}

// Elements are read in order: "a" is kept, the text progress of "b" ends the reading and "c" is
// not reached. "b" has no definition, so the check does not depend on one.
TEST(LocalAchievements, BrokenStatesStopTheReadingWithOneWarning) {
    Store s;
    nyra::test::WriteTextFile(s.Path(), R"({"type": "onlineAchievements", "states": [
        {"id": "a", "progress": 3}, {"id": "b", "progress": "x"}, {"id": "c", "progress": 1}]})");
    // Must be in place before the first lookup, which does the loading and logs the warning.
    LogCapture capture;
    s.achievements.Define({"a", "A", "", 10});
    s.achievements.Define({"c", "C", "", 10});
    s.identity.SignIn("alice", "Alice");
    EXPECT_EQ(s.achievements.GetProgress("a"), 3u) << "read before the error";
    EXPECT_EQ(s.achievements.GetProgress("c"), 0u) << "after the error";
    // Two lookups but one line: a failed load is not tried again for the same user.
    EXPECT_EQ(capture.Count("[Core] LocalStubAchievementsService::EnsureLoaded: parse '" + s.Path() +
                            "' failed: 'progress' must be an unsigned integer, not string"),
              1u);
}
