// The conventions every document of the local store follows: file names, the envelope, when a
// document is read, how it is written, and what a broken or unwritable one does.
#include "online/private/local/LocalStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "OnlineTestSupport.h"
#include "online/LocalStubProvider.h"
#include "online/OnlineServices.h"

using namespace nyra::online;
using namespace nyra::online::local;
using nyra::test::FileText;
using nyra::test::LogCapture;
using nyra::test::PathExists;
using nyra::test::TempDir;
namespace fs = std::filesystem;

namespace {
size_t WarningsAndErrors(const LogCapture& capture) {
    size_t count = 0;
    for (const auto& line : capture.Lines()) count += line.level >= 3 ? 1 : 0;
    return count;
}
} // namespace

TEST(LocalStoreFileName, MapsEveryByteOutsideTheSafeSet) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"alice", "alice"},
        {"A-z_0.9", "A-z_0.9"},
        {"a/b", "a_b"},
        {"a:b", "a_b"},
        {"save 1", "save_1"},
        {"", "_"},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},
        {"../x", ".._x"},
        {"a\\b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        {"caf\xc3\xa9", "caf__"},
        {"\xff", "_"},
    };
    for (const Case& c : cases) EXPECT_EQ(SafeFileName(c.in), c.out) << c.in;
}

TEST(LocalStoreDocument, TextIsSortedWithTwoSpacesAndNoFinalLineBreak) {
    Json doc = MakeEnvelope("onlineThing");
    doc["b"] = Json::array({1, 2});
    doc["a"] = "x";
    EXPECT_EQ(DocumentText(doc),
              "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ],\n  \"type\": \"onlineThing\",\n  \"version\": 1\n}");
}

TEST(LocalStoreDocument, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    Json doc = MakeEnvelope("t");
    doc["uid"] = std::string("bad\xff\xfe" "end");
    std::string text;
    ASSERT_NO_THROW(text = DocumentText(doc));
    EXPECT_NE(text.find("\"uid\": \"bad\xef\xbf\xbd"), std::string::npos) << text;
    EXPECT_TRUE(Json::accept(text)) << "the written document reads back";
}

TEST(LocalStoreDocument, ReadingSortsOutMissingForeignAndBrokenFiles) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* text; // null: no file
        ReadStatus status;
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, ReadStatus::Missing},
        {"not json", "{\"type\": ", ReadStatus::SyntaxError},
        {"an array", "[1]", ReadStatus::Ignored},
        {"no type", "{\"version\": 1}", ReadStatus::Ignored},
        {"type not a string", "{\"type\": 5}", ReadStatus::Ignored},
        {"another type", "{\"type\": \"onlineIdentity\"}", ReadStatus::Ignored},
        {"right type", "{\"type\": \"onlineFriends\"}", ReadStatus::Parsed},
        {"version 7", "{\"type\": \"onlineFriends\", \"version\": 7}", ReadStatus::Parsed},
        {"bad utf-8", "{\"type\": \"onlineFriends\", \"uid\": \"\xff\"}", ReadStatus::SyntaxError},
    };
    for (const Case& c : cases) {
        const std::string path = dir / (std::string(c.name) + ".json");
        if (c.text) nyra::test::WriteTextFile(path, c.text);
        const StoreDocument doc = ReadStoreDocument(path, "onlineFriends");
        EXPECT_EQ(doc.status, c.status) << c.name;
        EXPECT_EQ(doc.error.empty(), c.status != ReadStatus::SyntaxError) << c.name;
    }
}

TEST(LocalStoreDocument, ReaderKeepsTheFirstTypeErrorAndGivesDefaults) {
    const Json doc = Json::parse(R"({"s": 1, "b": "x", "u": -1, "big": 4294967296, "i": 9223372036854775808,
                                     "f": 1.5, "ok": "yes"})");
    struct Case {
        const char* what;
        std::function<void(DocumentReader&)> read;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"string", [&](DocumentReader& r) { EXPECT_EQ(r.String(doc, "s", "d"), "d"); }, "'s' must be a string, not number"},
        {"bool", [&](DocumentReader& r) { EXPECT_TRUE(r.Bool(doc, "b", true)); }, "'b' must be a boolean, not string"},
        {"negative", [&](DocumentReader& r) { EXPECT_EQ(r.Unsigned(doc, "u", 3), 3u); }, "'u' must be an unsigned integer, not a negative number"},
        {"u32 range", [&](DocumentReader& r) { EXPECT_EQ(r.Unsigned32(doc, "big", 3), 3u); }, "'big' is out of range (4294967296 > 4294967295)"},
        {"i64 range", [&](DocumentReader& r) { EXPECT_EQ(r.Signed(doc, "i", 3), 3); }, "'i' is out of range (9223372036854775808)"},
        {"fraction", [&](DocumentReader& r) { EXPECT_EQ(r.Unsigned(doc, "f", 3), 3u); }, "'f' must be an unsigned integer, not number"},
        {"element", [&](DocumentReader& r) { EXPECT_FALSE(r.IsObject(doc["ok"], "list")); }, "an element of 'list' must be an object, not string"},
    };
    for (const Case& c : cases) {
        DocumentReader reader;
        EXPECT_EQ(reader.String(doc, "ok"), "yes");
        EXPECT_EQ(reader.String(doc, "absent", "dflt"), "dflt");
        EXPECT_FALSE(reader.Failed());
        c.read(reader);
        EXPECT_TRUE(reader.Failed()) << c.what;
        EXPECT_EQ(reader.Error(), c.error) << c.what;
        reader.Fail("later");
        EXPECT_EQ(reader.Error(), c.error) << "the first error stays: " << c.what;
    }
}

TEST(LocalStoreConventions, FreshRootLogsNothingAndTheFirstChangeCreatesFolderAndFile) {
    TempDir dir;
    const std::string root = dir / "Online";
    LogCapture capture;
    LocalStubProvider provider(root);
    IdentityService& identity = *provider.Identity();
    ASSERT_TRUE(identity.SignIn("alice", "Alice"));
    EXPECT_TRUE(provider.Achievements()->GetStates().empty());
    EXPECT_EQ(provider.Friends()->GetMyPresence(), PresenceState::Offline);
    EXPECT_TRUE(provider.Iap()->GetEntitlements().empty());
    EXPECT_TRUE(provider.CloudSaves()->List().empty());
    EXPECT_TRUE(provider.Leaderboards()->GetBoards().empty());
    EXPECT_FALSE(provider.Party()->GetCurrent());
    EXPECT_FALSE(provider.Sessions()->GetCurrent());
    EXPECT_TRUE(capture.Lines().empty()) << capture.Lines().front().Line();
    EXPECT_FALSE(PathExists(root)) << "reading creates nothing";

    ASSERT_TRUE(provider.Friends()->SetPresence(PresenceState::Busy));
    EXPECT_TRUE(fs::is_directory(root + "/friends"));
    EXPECT_TRUE(fs::is_regular_file(root + "/friends/alice.json"));
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(LocalStoreConventions, InvalidJsonWarnsEachTimeTheUserBecomesCurrentAndIsReplacedByTheNextChange) {
    TempDir dir;
    const std::string root = dir.Path();
    const std::string path = root + "/friends/alice.json";
    nyra::test::WriteTextFile(path, "{ not json");
    LogCapture capture;
    LocalStubProvider provider(root);
    IdentityService& identity = *provider.Identity();
    FriendsService& friends = *provider.Friends();
    const std::string warning = "[Core] LocalStubFriendsService::EnsureLoaded: parse '" + path + "' failed: ";

    identity.SignIn("alice", "Alice");
    EXPECT_EQ(friends.GetMyPresence(), PresenceState::Offline);
    EXPECT_EQ(friends.GetRecentPlayers(0).size(), 0u);
    EXPECT_EQ(capture.Count(warning), 1u) << "once per change of user, not per operation";
    identity.SignIn("bob", "Bob");
    friends.GetMyPresence();
    identity.SignIn("alice", "Alice");
    friends.GetMyPresence();
    EXPECT_EQ(capture.Count(warning), 2u);

    ASSERT_TRUE(friends.SetPresence(PresenceState::Away));
    EXPECT_TRUE(Json::accept(FileText(path))) << "the change writes a valid document";
    EXPECT_EQ(Json::parse(FileText(path))["presence"], "Away");
}

TEST(LocalStoreConventions, ADocumentOfAnotherTypeIsIgnoredWithoutAMessage) {
    TempDir dir;
    nyra::test::WriteTextFile(dir / "friends/alice.json",
                              R"({"type": "onlineIdentity", "version": 1, "presence": "Busy"})");
    LogCapture capture;
    LocalStubProvider provider(dir.Path());
    provider.Identity()->SignIn("alice", "Alice");
    EXPECT_EQ(provider.Friends()->GetMyPresence(), PresenceState::Offline);
    EXPECT_EQ(WarningsAndErrors(capture), 0u);
}

TEST(LocalStoreConventions, VersionSevenReadsLikeVersionOne) {
    for (const char* version : {"1", "7", "\"seven\""}) {
        TempDir dir;
        nyra::test::WriteTextFile(dir / "friends/alice.json",
                                  std::string(R"({"type": "onlineFriends", "version": )") + version + R"(, "presence": "Busy"})");
        LogCapture capture;
        LocalStubProvider provider(dir.Path());
        provider.Identity()->SignIn("alice", "Alice");
        EXPECT_EQ(provider.Friends()->GetMyPresence(), PresenceState::Busy) << version;
        EXPECT_EQ(WarningsAndErrors(capture), 0u) << version;
    }
}

TEST(LocalStoreConventions, IdsThatDifferOnlyInReplacedBytesShareOneDocument) {
    TempDir dir;
    LocalStubProvider provider(dir.Path());
    IdentityService& identity = *provider.Identity();
    identity.SignIn("a/b", "AB");
    ASSERT_TRUE(identity.AddFriend("carol", "Carol"));
    EXPECT_TRUE(PathExists(dir / "identity/a_b.json"));
    identity.SignIn("a:b", "AB2");
    ASSERT_EQ(identity.GetFriends().size(), 1u);
    EXPECT_EQ(identity.GetFriends()[0].uid, "carol");
    EXPECT_EQ(identity.GetLocalUser().displayName, "AB") << "the stored display name wins";

    EXPECT_FALSE(identity.SignIn("", "Nobody")) << "an empty uid never signs in";
    EXPECT_EQ(identity.GetLocalUser().uid, "a:b") << "and changes nothing";
    EXPECT_EQ(SafeFileName(""), "_");
}

TEST(LocalStoreConventions, SwitchingUsersRereadsOnlyTheFacetsUsedInBetween) {
    TempDir dir;
    const std::string root = dir.Path();
    nyra::test::WriteTextFile(root + "/friends/alice.json", R"({"type": "onlineFriends", "presence": "Online"})");
    nyra::test::WriteTextFile(root + "/iap/alice.json", R"({"type": "onlineIap", "nextTxIndex": 5})");
    LocalStubProvider provider(root);
    IdentityService& identity = *provider.Identity();
    IapService& iap = *provider.Iap();
    iap.DefineProduct({"gem", "", "", "", ProductType::Consumable});

    identity.SignIn("alice", "Alice");
    EXPECT_EQ(provider.Friends()->GetMyPresence(), PresenceState::Online);
    iap.Reload();
    identity.SignIn("bob", "Bob");
    EXPECT_EQ(provider.Friends()->GetMyPresence(), PresenceState::Offline) << "used while bob is signed in";
    // While bob is signed in both of alice's documents change on disk.
    nyra::test::WriteTextFile(root + "/friends/alice.json", R"({"type": "onlineFriends", "presence": "Away"})");
    nyra::test::WriteTextFile(root + "/iap/alice.json", R"({"type": "onlineIap", "nextTxIndex": 9})");
    identity.SignIn("alice", "Alice");
    EXPECT_EQ(provider.Friends()->GetMyPresence(), PresenceState::Away) << "read again: it saw bob in between";
    const auto purchase = iap.Purchase("gem");
    ASSERT_TRUE(purchase);
    EXPECT_EQ(purchase->transactionId, "tx-5") << "not read again: it never saw bob";
}

TEST(LocalStoreConventions, UnwritableFolderLogsTheMkdirErrorAndTheOperationStillSucceeds) {
    TempDir dir;
    const std::string root = dir.Path();
    nyra::test::WriteTextFile(root + "/achievements", "a plain file where the folder should be");
    nyra::test::WriteTextFile(root + "/parties.json/x", ""); // a folder where the shared document should be
    LogCapture capture;
    LocalStubProvider provider(root);
    provider.Identity()->SignIn("alice", "Alice");
    AchievementsService& achievements = *provider.Achievements();
    achievements.Define({"first_boot", "First Boot", "", 1});
    EXPECT_TRUE(achievements.Unlock("first_boot"));
    EXPECT_TRUE(achievements.IsUnlocked("first_boot")) << "the change stays in memory";
    EXPECT_TRUE(capture.Contains("[Core] LocalStubAchievementsService::SaveToDisk: mkdir failed for '" + root +
                                 "/achievements/alice.json': "))
        << (capture.Lines().empty() ? "" : capture.Lines().back().Line());
    EXPECT_NE(provider.Party()->Create(), 0u);
    EXPECT_TRUE(capture.Contains("[Core] LocalStubPartyService::SaveToDisk: open '" + root + "/parties.json' failed"));
    EXPECT_EQ(WarningsAndErrors(capture), 2u);
}

TEST(LocalStoreConventions, SharedDocumentMkdirFailureNamesOnlyTheSystemError) {
    TempDir dir;
    const std::string root = dir / "Online";
    nyra::test::WriteTextFile(root, "a plain file where the store root should be");
    LogCapture capture;
    LocalStubProvider provider(root);
    provider.Identity()->SignIn("alice", "Alice");
    provider.Leaderboards()->Define("speed", "Speed", true);
    EXPECT_TRUE(provider.Leaderboards()->SubmitScore("speed", 10));
    EXPECT_EQ(provider.Leaderboards()->GetRank("speed"), 1u);
    bool found = false;
    for (const auto& line : capture.Lines()) {
        if (line.message.rfind("LocalStubLeaderboardsService::SaveToDisk: mkdir failed: ", 0) == 0) found = line.level == 4;
    }
    EXPECT_TRUE(found) << "an error naming only the system's text";
}

TEST(LocalStoreConventions, UidDotDotStaysInsideTheCloudFolder) {
    TempDir dir;
    const std::string root = dir / "Online";
    LocalStubProvider provider(root);
    for (const char* uid : {"..", "."}) {
        provider.Identity()->SignIn(uid, "Sneaky");
        ASSERT_TRUE(provider.CloudSaves()->Upload("..", {1, 2, 3})) << uid;
        ASSERT_TRUE(provider.CloudSaves()->Upload("x", {4})) << uid;
    }
    EXPECT_TRUE(fs::is_regular_file(root + "/cloud/__/__.bin"));
    EXPECT_TRUE(fs::is_regular_file(root + "/cloud/_/x.bin"));
    for (const auto& entry : fs::directory_iterator(root)) {
        EXPECT_EQ(entry.path().filename(), "cloud") << "nothing lands in the store root";
    }
    EXPECT_FALSE(PathExists(dir / "x.bin"));
    EXPECT_FALSE(PathExists(dir / "..bin"));
}

TEST(LocalStoreConventions, WriteKilledHalfWayLeavesTheOldDocumentReadable) {
    TempDir dir;
    const std::string root = dir.Path();
    const std::string path = root + "/achievements/alice.json";
    {
        LocalStubProvider provider(root);
        provider.Identity()->SignIn("alice", "Alice");
        provider.Achievements()->Define({"a", "A", "", 10});
        ASSERT_TRUE(provider.Achievements()->SetProgress("a", 3));
    }
    const std::string before = FileText(path);
    for (const char* step : {"write", "sync", "rename"}) {
        LogCapture capture;
        LocalStubProvider provider(root);
        provider.Identity()->SignIn("alice", "Alice");
        provider.Achievements()->Define({"a", "A", "", 10});
        {
            nyra::test::FailAtomicWrites fail(step);
            EXPECT_TRUE(provider.Achievements()->SetProgress("a", 7)) << step;
        }
        EXPECT_TRUE(capture.Contains("[Core] LocalStubAchievementsService::SaveToDisk: open '" + path + "' failed")) << step;
        EXPECT_EQ(FileText(path), before) << step;
        for (const auto& entry : fs::directory_iterator(root + "/achievements")) {
            EXPECT_EQ(entry.path().filename(), "alice.json") << "no temporary file is left: " << step;
        }
        LocalStubProvider reread(root);
        reread.Identity()->SignIn("alice", "Alice");
        EXPECT_EQ(reread.Achievements()->GetProgress("a"), 3u) << step;
    }
}
