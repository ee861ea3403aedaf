// The local store provider as a whole: its facets, the current provider, and a restart that
// finds every facet's data as it was left.
#include "online/LocalStubProvider.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>

#include "OnlineTestSupport.h"
#include "online/OnlineServices.h"
#include "online/VoiceService.h"

using namespace nyra::online;
using nyra::test::FixedStoreClock;
using nyra::test::TempDir;
namespace fs = std::filesystem;

// Each facet must be a separate object and stay the same one between calls, so callers may hold on
// to the pointers while the provider lives.
TEST(LocalStubProvider, NamesItselfAndHandsOutTenStableFacets) {
    TempDir dir;
    LocalStubProvider provider(dir / "Online");
    EXPECT_EQ(provider.Name(), "LocalStub");
    EXPECT_TRUE(provider.IsAvailable());
    EXPECT_EQ(provider.StoreRoot(), dir / "Online");
    // The facets have unrelated interface types, and turning them into plain addresses lets one
    // list hold them. Ten different addresses in the set then rule out two getters returning the
    // same object.
    const std::vector<const void*> facets = {provider.Identity(), provider.Achievements(), provider.Leaderboards(),
                                             provider.CloudSaves(), provider.Friends(), provider.Party(),
                                             provider.Matchmaking(), provider.Sessions(), provider.Iap(), provider.Voice()};
    for (const void* facet : facets) EXPECT_NE(facet, nullptr);
    EXPECT_EQ(std::set<const void*>(facets.begin(), facets.end()).size(), 10u);
    EXPECT_EQ(provider.Identity(), provider.Identity());
    EXPECT_EQ(provider.Voice(), provider.Voice());
    EXPECT_FALSE(provider.Identity()->IsSignedIn()) << "nobody is signed in at the start";
}

TEST(OnlineProvider, CurrentProviderIsSetAndClearedWithoutOwnership) {
    TempDir dir;
    // The current provider is shared by the whole process, so the test clears it first instead of
    // relying on what ran before it.
    OnlineProvider::SetCurrent(nullptr);
    EXPECT_EQ(OnlineProvider::GetCurrent(), nullptr);
    {
        LocalStubProvider provider(dir.Path());
        OnlineProvider::SetCurrent(&provider);
        EXPECT_EQ(OnlineProvider::GetCurrent(), &provider);
        // Cleared while the provider is still alive: as the setting does not own it, leaving the
        // block first would leave a pointer to a destroyed object.
        OnlineProvider::SetCurrent(nullptr);
    }
    EXPECT_EQ(OnlineProvider::GetCurrent(), nullptr);
}

// An empty string covers both a null provider and a user who is not signed in, so callers need no
// check of their own before asking.
TEST(OnlineProvider, SignedInUserIdNeedsAProviderAnIdentityAndASignIn) {
    TempDir dir;
    LocalStubProvider provider(dir.Path());
    EXPECT_EQ(SignedInUserId(nullptr), "");
    EXPECT_EQ(SignedInUserId(&provider), "");
    provider.Identity()->SignIn("alice", "Alice");
    EXPECT_EQ(SignedInUserId(&provider), "alice");
    provider.Identity()->SignOut();
    EXPECT_EQ(SignedInUserId(&provider), "");
}

// The first provider lives in an inner block and is destroyed before a second one opens the same
// root, so everything found later, apart from what defineGame supplies, has come through the
// files.
TEST(LocalStubProvider, ARestartFindsEveryFacetAsItWasLeft) {
    TempDir dir;
    const std::string root = dir / "Online";
    FixedStoreClock clock(1700000000);
    // Run on both providers before they are used, as a game would at each start. The checks thus
    // cover saved progress and purchases, not whether the definitions themselves are stored.
    auto defineGame = [](LocalStubProvider& p) {
        p.Achievements()->Define({"first_boot", "First Boot", "", 1});
        p.Achievements()->Define({"explorer", "World Explorer", "", 1000});
        p.Leaderboards()->Define("speed", "Speed", true);
        p.Iap()->DefineProduct({"sword", "Sword", "", "4.99", ProductType::Durable});
        p.Iap()->DefineProduct({"gem", "Gem", "", "0.99", ProductType::Consumable});
    };
    // Kept outside the block so that the ids handed out by the first provider can be compared with
    // what the second one loads.
    uint64_t partyId = 0;
    uint64_t sessionId = 0;
    {
        LocalStubProvider p(root);
        defineGame(p);
        p.Identity()->SignIn("bob", "Bob");
        // Gives the board a second entry: with descending set, alice's later 95 beats bob's 80, so
        // rank 1 among two entries tells more than rank 1 alone.
        ASSERT_TRUE(p.Leaderboards()->SubmitScore("speed", 80));
        p.Identity()->SignIn("alice", "Alice");
        ASSERT_TRUE(p.Achievements()->Unlock("first_boot"));
        ASSERT_TRUE(p.Achievements()->SetProgress("explorer", 250));
        ASSERT_TRUE(p.Identity()->AddFriend("bob", "Bob"));
        ASSERT_TRUE(p.Friends()->SetPresence(PresenceState::InGame));
        ASSERT_TRUE(p.Friends()->AddRecentPlayer("carol", "Carol"));
        ASSERT_TRUE(p.Iap()->Purchase("sword"));
        ASSERT_TRUE(p.Iap()->Purchase("gem"));
        // Buying the consumable twice raises its count to 2, and with the sword this makes three
        // purchases, which the next transaction number depends on.
        ASSERT_TRUE(p.Iap()->Purchase("gem"));
        ASSERT_TRUE(p.CloudSaves()->Upload("slot 1", {1, 2, 3}));
        ASSERT_TRUE(p.Leaderboards()->SubmitScore("speed", 95));
        partyId = p.Party()->Create();
        ASSERT_NE(partyId, 0u);
        ASSERT_TRUE(p.Party()->Invite("bob", "Bob"));
        ASSERT_TRUE(p.Party()->SendMessage("gg"));
        SessionSettings settings;
        settings.gameMode = "duel";
        settings.customSettings["map"] = "docks";
        sessionId = p.Sessions()->Create(settings);
        ASSERT_NE(sessionId, 0u);
        p.Voice()->SetInChannel(true);
    }
    LocalStubProvider p(root);
    defineGame(p);
    EXPECT_FALSE(p.Voice()->IsInChannel()) << "voice state is never saved";
    p.Identity()->SignIn("alice", "Alice");
    // States are ordered by id, not by definition. 250 of 1000 leaves "explorer" locked with time
    // 0, while "first_boot" is complete and carries the clock's time.
    EXPECT_EQ(p.Achievements()->GetStates(),
              (std::vector<AchievementState>{{"explorer", 250, false, 0}, {"first_boot", 1, true, 1700000000}}));
    EXPECT_EQ(p.Identity()->GetFriends(), (std::vector<OnlineUser>{{"bob", "Bob", true}}));
    EXPECT_EQ(p.Friends()->GetMyPresence(), PresenceState::InGame);
    EXPECT_EQ(p.Friends()->GetRecentPlayers(0), (std::vector<RecentPlayer>{{"carol", "Carol", 1700000000}}));
    EXPECT_EQ(p.Iap()->GetEntitlements(), (std::vector<Entitlement>{{"gem", 2, 1700000000}, {"sword", 1, 1700000000}}));
    // Transaction numbers go on after a restart: three purchases were made before it, so this one
    // is the fourth.
    EXPECT_EQ(p.Iap()->Purchase("gem")->transactionId, "tx-4");
    EXPECT_EQ(p.CloudSaves()->Download("slot 1"), (std::vector<uint8_t>{1, 2, 3}));
    ASSERT_EQ(p.CloudSaves()->List().size(), 1u);
    EXPECT_EQ(p.Leaderboards()->GetRank("speed"), 1u);
    EXPECT_EQ(p.Leaderboards()->GetTop("speed", 0).size(), 2u);
    const auto party = p.Party()->GetCurrent();
    ASSERT_TRUE(party);
    EXPECT_EQ(party->id, partyId);
    EXPECT_EQ(p.Party()->GetMessages(0).size(), 1u);
    const auto session = p.Sessions()->GetCurrent();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->id, sessionId);
    EXPECT_EQ(session->settings.customSettings.at("map"), "docks");
    // Party and presence data are shared between users, so bob can see the invite alice sent and
    // the presence she set although she is no longer the one signed in.
    p.Identity()->SignIn("bob", "Bob");
    EXPECT_EQ(p.Party()->GetInvites().size(), 1u);
    EXPECT_EQ(p.Friends()->GetPresence("alice"), PresenceState::InGame);

    // Every document the store wrote, and nothing else.
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) files.insert(fs::relative(entry.path(), root).string());
    }
    // The save named "slot 1" is stored as slot_1, as a data file with a separate one for its
    // details. There are no files for bob, whose sign-in and score touched just the shared
    // leaderboards, and none for voice.
    EXPECT_EQ(files, (std::set<std::string>{"achievements/alice.json", "cloud/alice/slot_1.bin", "cloud/alice/slot_1.meta.json",
                                            "friends/alice.json", "iap/alice.json", "identity/alice.json",
                                            "leaderboards.json", "parties.json", "sessions.json"}));
}
