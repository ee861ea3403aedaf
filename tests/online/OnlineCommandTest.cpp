// The "online" console command against the current provider: every subcommand, its replies and
// the edge cases, with the local store and with a provider that lacks facets.
#include "online/OnlineCommand.h"

#include <gtest/gtest.h>

#include "OnlineTestSupport.h"
#include "core/Console.h"
#include "online/LocalStubProvider.h"
#include "online/OnlineServices.h"

using namespace nyra::online;
using nyra::test::TempDir;

namespace {
// A provider that hands out the local store's facets, or null for the hidden ones.
class PartialProvider final : public OnlineProvider {
public:
    explicit PartialProvider(const std::string& root) : m_Local(root) {}
    std::string Name() const override { return "Partial"; }
    bool IsAvailable() override { return available; }
    // The getters read their flags at each call, so a test can hide a facet while the provider is
    // already current.
    IdentityService* Identity() override { return identity ? m_Local.Identity() : nullptr; }
    AchievementsService* Achievements() override { return achievements ? m_Local.Achievements() : nullptr; }
    LeaderboardsService* Leaderboards() override { return others ? m_Local.Leaderboards() : nullptr; }
    CloudSaveService* CloudSaves() override { return others ? m_Local.CloudSaves() : nullptr; }
    FriendsService* Friends() override { return others ? m_Local.Friends() : nullptr; }
    PartyService* Party() override { return others ? m_Local.Party() : nullptr; }
    MatchmakingService* Matchmaking() override { return others ? m_Local.Matchmaking() : nullptr; }
    SessionService* Sessions() override { return sessions ? m_Local.Sessions() : nullptr; }
    IapService* Iap() override { return others ? m_Local.Iap() : nullptr; }
    VoiceService* Voice() override { return voice ? m_Local.Voice() : nullptr; }

    bool available = true;
    bool identity = true;
    bool achievements = true;
    bool sessions = true;
    bool voice = true;
    // Covers the six facets without a flag of their own: leaderboards, cloud saves, friends,
    // party, matchmaking and iap.
    bool others = true;

private:
    LocalStubProvider m_Local;
};

// Makes a provider current for one test and clears it afterwards.
struct Current {
    // Declare it after the provider. It is then destroyed first and clears the global pointer
    // before the provider it points to is gone.
    explicit Current(OnlineProvider* provider) { OnlineProvider::SetCurrent(provider); }
    ~Current() { OnlineProvider::SetCurrent(nullptr); }
};

// Takes the words that follow "online" on a console line, already split.
std::string Online(const std::vector<std::string>& args) { return ExecuteOnlineCommand(args); }

// Needs a provider whose achievements facet is present, since the pointer is dereferenced
// unchecked. The last number is the progress that unlocks: one step for the first two, 1000 for
// explorer.
void DefineEngineAchievements(OnlineProvider& provider) {
    AchievementsService& a = *provider.Achievements();
    a.Define({"first_boot", "First Boot", "Launch the engine for the first time.", 1});
    a.Define({"demolitionist", "Demolitionist", "Detonate a destructible object.", 1});
    a.Define({"explorer", "World Explorer", "Travel 1000 metres across the world.", 1000});
}

// The last line of the status, without a newline. Identity and achievements aren't named in it
// because they have status lines of their own.
const std::string kAllServices = "services: leaderboards cloud friends party matchmaking sessions iap voice";
} // namespace

// The provider is looked up before the subcommand or its arguments, so even an unknown word or a
// missing argument gets this reply.
TEST(OnlineCommand, WithoutAProviderEverySubcommandSaysSo) {
    OnlineProvider::SetCurrent(nullptr);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {}, {"status"}, {"signin"}, {"signout"}, {"ach.list"}, {"ach.unlock", "x"}, {"ach.progress", "x", "1"}, {"foo"}}) {
        // The failure message guards against the empty list, where args[0] would be undefined.
        EXPECT_EQ(Online(args), "no online provider registered") << (args.empty() ? "" : args[0]);
    }
}

TEST(OnlineCommand, StatusIsTheDefaultForNoWordsAndUnknownOnes) {
    TempDir dir;
    LocalStubProvider provider(dir.Path());
    DefineEngineAchievements(provider);
    Current current(&provider);
    const std::string status =
        "provider: LocalStub (available)\nidentity: signed out\nachievements: 0/3 unlocked\n" + kAllServices;
    EXPECT_EQ(Online({}), status);
    EXPECT_EQ(Online({"status"}), status);
    EXPECT_EQ(Online({"foo"}), status);
    EXPECT_EQ(Online({"Status"}), status) << "subcommands are case-sensitive; an unknown one shows the status";
    // A miscased word runs nothing, even with an argument that signin would take; the check below
    // confirms that nobody was signed in.
    EXPECT_EQ(Online({"SIGNIN", "x"}), status);
    EXPECT_FALSE(provider.Identity()->IsSignedIn());
}

// The uid and the name have separate defaults, so giving only a uid still yields the name
// Developer. Words after the name are ignored.
TEST(OnlineCommand, SignInDefaultsAndReplies) {
    struct Case {
        std::vector<std::string> args;
        const char* reply;
        const char* uid;
        const char* name;
    };
    const std::vector<Case> cases = {
        {{"signin"}, "signed in as Developer (dev_user)", "dev_user", "Developer"},
        {{"signin", "alice"}, "signed in as Developer (alice)", "alice", "Developer"},
        {{"signin", "alice", "Alice"}, "signed in as Alice (alice)", "alice", "Alice"},
        {{"signin", "alice", "Alice", "extra", "words"}, "signed in as Alice (alice)", "alice", "Alice"},
    };
    // Each case gets a fresh folder because a stored display name wins over a given one: alice
    // saved as Developer would otherwise affect the later cases.
    for (const Case& c : cases) {
        TempDir dir;
        LocalStubProvider provider(dir.Path());
        Current current(&provider);
        EXPECT_EQ(Online(c.args), c.reply);
        EXPECT_EQ(provider.Identity()->GetLocalUser(), (OnlineUser{c.uid, c.name, true}));
    }
}

// The reply echoes the argument, while the status asks the identity service, which keeps the name
// already on disk.
TEST(OnlineCommand, SignInRepliesWithTheGivenNameWhileStatusShowsTheStoredOne) {
    TempDir dir;
    // Written before the provider exists, so the sign-in finds alice as a known user named Queen.
    nyra::test::WriteTextFile(dir / "identity/alice.json", R"({"type": "onlineIdentity", "displayName": "Queen"})");
    LocalStubProvider provider(dir.Path());
    Current current(&provider);
    EXPECT_EQ(Online({"signin", "alice", "Alice"}), "signed in as Alice (alice)");
    EXPECT_EQ(Online({}), "provider: LocalStub (available)\nidentity: signed in as Queen (alice)\nachievements: 0/0 unlocked\n" +
                           kAllServices);
    EXPECT_EQ(Online({"signout"}), "signed out");
    const std::string status = Online({"status"});
    // Cuts out the second line: it starts after the first newline, and "identity: signed out" with
    // its newline is 21 characters long.
    EXPECT_EQ(status.substr(status.find('\n') + 1, 21), "identity: signed out\n");
}

// The steps share one provider and run in order, so each reply depends on the progress left by the
// steps before it.
TEST(OnlineCommand, AchievementSubcommands) {
    TempDir dir;
    LocalStubProvider provider(dir.Path());
    DefineEngineAchievements(provider);
    Current current(&provider);
    struct Step {
        std::vector<std::string> args;
        std::string reply;
    };
    // Listing works signed out and sorts by id, not by order of definition. Setting "abc" counts
    // as 0, so explorer falls from 250 back to 0 in the second list. 1500 passes the threshold of
    // 1000 and unlocks it. Success replies repeat the number as typed, such as 007. The final 2/3
    // is first_boot plus explorer.
    const std::vector<Step> steps = {
        {{"ach.unlock", "first_boot"}, "unlock failed (signed in?)"},
        {{"ach.progress", "explorer", "10"}, "set-progress failed (signed in?)"},
        {{"ach.list"}, "achievements:\n  demolitionist: progress=0\n  explorer: progress=0\n  first_boot: progress=0\n"},
        {{"signin", "alice", "Alice"}, "signed in as Alice (alice)"},
        {{"ach.unlock"}, "usage: online ach.unlock <id>"},
        {{"ach.progress"}, "usage: online ach.progress <id> <n>"},
        {{"ach.progress", "explorer"}, "usage: online ach.progress <id> <n>"},
        {{"ach.unlock", "nope"}, "unlock failed (signed in?)"},
        {{"ach.unlock", "first_boot"}, "unlocked first_boot"},
        {{"ach.progress", "explorer", "250"}, "progress explorer = 250"},
        {{"ach.progress", "explorer", "abc"}, "progress explorer = abc"},
        {{"ach.list"}, "achievements:\n  demolitionist: progress=0\n  explorer: progress=0\n  first_boot: progress=1 [UNLOCKED]\n"},
        {{"ach.progress", "explorer", "1500", "ignored"}, "progress explorer = 1500 (unlocked)"},
        {{"ach.progress", "explorer", "007"}, "progress explorer = 007 (unlocked)"},
        {{"ach.progress", "demolitionist", "-5"}, "usage: online ach.progress <id> <n>"},
        {{"ach.progress", "demolitionist", "99999999999999"}, "usage: online ach.progress <id> <n>"},
        {{"ach.progress", "nope", "1"}, "set-progress failed (signed in?)"},
        {{"status"}, "provider: LocalStub (available)\nidentity: signed in as Alice (alice)\nachievements: 2/3 unlocked\n" +
                         kAllServices},
    };
    for (const Step& step : steps) EXPECT_EQ(Online(step.args), step.reply) << step.args.size();
    // Progress may go down after an unlock: 1500 was replaced by 7, yet the reply still said
    // unlocked.
    EXPECT_EQ(provider.Achievements()->GetProgress("explorer"), 7u) << "\"007\" is 7";
    EXPECT_EQ(provider.Achievements()->GetProgress("demolitionist"), 0u) << "negative and overflowing counts are refused";
    EXPECT_FALSE(provider.Achievements()->IsUnlocked("demolitionist"));
}

// Leading blanks and a sign are accepted, reading stops at the first character that isn't a digit,
// and text without leading digits gives 0.
TEST(OnlineCommand, ProgressArgumentIsReadAsAtoiDoes) {
    TempDir dir;
    LocalStubProvider provider(dir.Path());
    // The threshold is the largest 32-bit value, and no count set in this test reaches it, so
    // nothing unlocks along the way.
    provider.Achievements()->Define({"big", "Big", "", UINT32_MAX});
    Current current(&provider);
    // Progress can't be set while signed out.
    Online({"signin"});
    struct Case {
        const char* text;
        uint32_t progress;
    };
    // Each case overwrites the one before, so the zeros are real writes: "abc" follows 5 and "-0"
    // follows 3. A minus sign alone isn't refused, only a value below 0.
    for (const Case& c : std::vector<Case>{{"12abc", 12}, {"  42", 42}, {"+5", 5}, {"abc", 0}, {"3.9", 3}, {"-0", 0}}) {
        Online({"ach.progress", "big", c.text});
        EXPECT_EQ(provider.Achievements()->GetProgress("big"), c.progress) << c.text;
    }
    // Counts below 0 or past 32 bits are refused and change nothing.
    Online({"ach.progress", "big", "4294967294"});
    // The starting value is 4294967294, one below the 32-bit maximum. Cut to 32 bits, 4294967296
    // would become 0 and "-1" would become 4294967295. "-2" would become the starting value
    // itself, so there only the usage reply tells a refusal from a write.
    for (const char* text : {"-2", "-1", "4294967296", "99999999999999", "-99999999999999999999"}) {
        EXPECT_EQ(Online({"ach.progress", "big", text}), "usage: online ach.progress <id> <n>") << text;
        EXPECT_EQ(provider.Achievements()->GetProgress("big"), UINT32_MAX - 1) << text;
    }
}

// With the facet gone, a missing argument isn't reported: "ach.unlock" without an id names the
// service and doesn't print the usage.
TEST(OnlineCommand, MissingFacetsAreNamedBeforeTheArgumentsAreCounted) {
    TempDir dir;
    PartialProvider provider(dir.Path());
    Current current(&provider);
    provider.identity = false;
    provider.achievements = false;
    EXPECT_EQ(Online({"signin"}), "no identity service");
    EXPECT_EQ(Online({"signout"}), "no identity service");
    EXPECT_EQ(Online({"ach.unlock"}), "no achievements service");
    EXPECT_EQ(Online({"ach.progress"}), "no achievements service");
    EXPECT_EQ(Online({"ach.list"}), "no achievements service");
    // The identity and achievements lines are dropped whole, not shown as empty.
    EXPECT_EQ(Online({}), "provider: Partial (available)\n" + kAllServices) << "lines 2 and 3 need their facets";

    provider.available = false;
    provider.others = false;
    // An unavailable provider still lists the facets it hands out, in the usual order.
    EXPECT_EQ(Online({}), "provider: Partial (unavailable)\nservices: sessions voice");
    provider.voice = false;
    provider.sessions = false;
    // With no facets left, the label and its trailing space remain.
    EXPECT_EQ(Online({}), "provider: Partial (unavailable)\nservices: ");
}

// The console is process-wide, so the command is registered in it for good as far as this test
// goes.
TEST(OnlineCommand, RegistersUnderItsNameWithTheHelpText) {
    nyra::core::ConsoleSystem& console = nyra::core::ConsoleSystem::Get();
    RegisterOnlineCommand();
    ASSERT_TRUE(console.HasCommand("online"));
    EXPECT_EQ(console.Commands().at("online").description,
              "Drive the live online subsystem. Usage: online status | signin [uid] [name] | signout | ach.list | "
              "ach.unlock <id> | ach.progress <id> <n>");
    // Registered first, then run without a provider and later with one: the command looks up the
    // current provider on each run and doesn't hold on to one.
    OnlineProvider::SetCurrent(nullptr);
    EXPECT_EQ(console.Execute("online"), "no online provider registered");
    TempDir dir;
    LocalStubProvider provider(dir.Path());
    Current current(&provider);
    // The console splits the line at spaces, uses the first word to find the command and hands the
    // rest to it.
    EXPECT_EQ(console.Execute("online signin alice Alice"), "signed in as Alice (alice)");
}
