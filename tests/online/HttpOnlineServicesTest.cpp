// Every operation of the HTTP provider's facets that makes an exchange, as one table against
// the scripted REST fake: the request on the wire (method, target, compact key-sorted body,
// headers) and how the scripted reply is read. Each signed-in case is also run signed out,
// where it must fail without any exchange.
#include "online/HttpOnlineProvider.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "CollectorFake.h"
#include "core/Sha256.h"
#include "online/OnlineServices.h"
#include "support/TestSupport.h"

using namespace nyra::online;
using nyra::test::CollectorFake;
using nyra::test::LogCapture;
using Reply = CollectorFake::Reply;
using Script = CollectorFake::Script;

namespace {

// Every record as one line of text, so that a case's expected result is a string.
std::string Str(const PartyInfo& p);
std::string Str(const SessionInfo& s);
std::string Str(const CloudSaveInfo& i);
std::string Str(const PurchaseResult& p);
std::string Str(const std::vector<uint8_t>& bytes);
std::string Str(bool value) { return value ? "true" : "false"; }
std::string Str(uint64_t value) { return std::to_string(value); }
std::string Str(PresenceState state) { return std::to_string(static_cast<int>(state)); }
template <typename T>
std::string Str(const std::optional<T>& value) {
    return value ? Str(*value) : "none";
}
std::string Str(const std::vector<uint8_t>& bytes) { return "bytes:" + std::string(bytes.begin(), bytes.end()); }
std::string Str(const OnlineUser& u) { return u.uid + "/" + u.displayName + "/" + Str(u.valid); }
std::string Str(const RecentPlayer& p) { return p.uid + "/" + p.displayName + "/" + Str(p.lastSeen); }
std::string Str(const AchievementState& s) {
    return s.id + ":" + std::to_string(s.progress) + ":" + Str(s.unlocked) + ":" + Str(s.unlockedAt);
}
std::string Str(const LeaderboardInfo& b) { return b.id + "/" + b.displayName + "/" + Str(b.descending); }
std::string Str(const LeaderboardEntry& e) {
    return e.uid + "/" + e.displayName + "/" + std::to_string(e.score) + "/" + Str(e.submittedAt);
}
std::string Str(const CloudSaveInfo& i) {
    return i.name + "/" + Str(i.timestamp) + "/" + Str(i.sizeBytes) + "/" + i.contentHash;
}
std::string Str(const PurchaseResult& p) { return p.transactionId + "/" + p.productId + "/" + Str(p.purchasedAt); }
std::string Str(const Entitlement& e) { return e.productId + "/" + std::to_string(e.quantity) + "/" + Str(e.lastPurchasedAt); }
std::string Str(const PartyMember& m) { return m.uid + "/" + m.displayName + "/" + Str(m.isLeader); }
std::string Str(const PartyInvite& i) {
    return Str(i.partyId) + "/" + i.inviterUid + "/" + i.inviterDisplayName + "/" + i.inviteeUid + "/" + Str(i.sentAt);
}
std::string Str(const PartyMessage& m) {
    return Str(m.partyId) + "/" + m.fromUid + "/" + m.fromDisplayName + "/" + m.text + "/" + Str(m.sentAt);
}
std::string Str(const MatchTicket& t) {
    return t.ticketId + "/" + t.playerUid + "/" + t.playerDisplayName + "/" + t.gameMode + "/" + std::to_string(t.maxPlayers) +
           "/" + Str(t.submittedAt);
}
std::string Str(const SessionMember& m) { return m.uid + "/" + m.displayName + "/" + Str(m.isHost); }
template <typename T>
std::string Str(const std::vector<T>& list) {
    std::string out = "[";
    for (const T& item : list) out += (out.size() > 1 ? ", " : "") + Str(item);
    return out + "]";
}
std::string Str(const PartyInfo& p) { return Str(p.id) + "/" + Str(p.createdAt) + "/" + Str(p.members); }
std::string Str(const SessionSettings& s) {
    std::string custom;
    for (const auto& [k, v] : s.customSettings) custom += k + "=" + v + ";";
    return s.gameMode + "/" + s.mapName + "/" + std::to_string(s.maxPlayers) + "/" +
           (s.visibility == SessionVisibility::InviteOnly ? "InviteOnly" : "Public") + "/" + custom;
}
std::string Str(const SessionInfo& s) { return Str(s.id) + "/" + Str(s.createdAt) + "/" + Str(s.settings) + "/" + Str(s.members); }

SessionSettings DuelSettings() {
    SessionSettings settings;
    settings.gameMode = "duel";
    settings.mapName = "arena";
    settings.maxPlayers = 2;
    settings.visibility = SessionVisibility::InviteOnly;
    settings.customSettings = {{"rounds", "3"}};
    return settings;
}
constexpr const char* kDuelBody =
    R"({"settings":{"customSettings":{"rounds":"3"},"gameMode":"duel","mapName":"arena","maxPlayers":2,"visibility":"InviteOnly"}})";

struct Case {
    const char* name;
    bool signedIn; // signed in before the call; such a case is also run signed out
    std::function<std::string(HttpOnlineProvider&)> call;
    Reply reply;
    const char* request; // "METHOD target"
    std::string body;
    std::string result;
    std::string signedOutResult = {};
    std::string contentType = "application/json";
};

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<Case> Cases() {
    using P = HttpOnlineProvider;
    const std::string bytes("\x01\x02\x03", 3);
    return {
        // Identity.
        {"SignIn", false, [](P& p) { return Str(p.Identity()->SignIn("alice", "Alice")); },
         {200, R"({"token":"t2"})"}, "POST /v1/auth/signin", R"({"displayName":"Alice","uid":"alice"})", "true"},
        {"SignInNotUtf8", false, [](P& p) { return Str(p.Identity()->SignIn("al\xff", "A\xc3")); },
         {200, R"({"token":"t2"})"}, "POST /v1/auth/signin", "{\"displayName\":\"A\xef\xbf\xbd\",\"uid\":\"al\xef\xbf\xbd\"}", "true"},
        {"SignOut", true, [](P& p) { p.Identity()->SignOut(); return Str(p.Identity()->IsSignedIn()); },
         {500, ""}, "POST /v1/auth/signout", "", "false", "false"},
        {"GetFriends", true, [](P& p) { return Str(p.Identity()->GetFriends()); },
         {200, R"({"friends":[{"uid":"bob","displayName":"Bob"},{}]})"}, "GET /v1/identity/friends", "",
         "[bob/Bob/true, //true]", "[]"},
        {"GetFriendsWithoutList", true, [](P& p) { return Str(p.Identity()->GetFriends()); },
         {200, "{}"}, "GET /v1/identity/friends", "", "[]", "[]"},
        {"AddFriend", true, [](P& p) { return Str(p.Identity()->AddFriend("bob", "Bob")); },
         {200, "[]"}, "POST /v1/identity/friends", R"({"displayName":"Bob","uid":"bob"})", "true", "false"},
        {"RemoveFriend", true, [](P& p) { return Str(p.Identity()->RemoveFriend("a b/c")); },
         {204, ""}, "DELETE /v1/identity/friends/a%20b%2Fc", "", "true", "false"},
        // Presence and recent players.
        {"SetPresence", true, [](P& p) { return Str(p.Friends()->SetPresence(PresenceState::InGame)); },
         {200, ""}, "POST /v1/presence", R"({"state":"InGame"})", "true", "false"},
        {"SetPresenceOutOfRange", true, [](P& p) { return Str(p.Friends()->SetPresence(static_cast<PresenceState>(7))); },
         {200, ""}, "POST /v1/presence", R"({"state":"Offline"})", "true", "false"},
        {"GetMyPresence", true, [](P& p) { return Str(p.Friends()->GetMyPresence()); },
         {200, R"({"state":"Busy"})"}, "GET /v1/presence/me", "", "3", "0"},
        {"GetPresenceSignedOut", false, [](P& p) { return Str(p.Friends()->GetPresence("bob smith")); },
         {200, R"({"state":"Away"})"}, "GET /v1/presence/bob%20smith", "", "2"},
        {"GetPresenceLowerCase", false, [](P& p) { return Str(p.Friends()->GetPresence("bob")); },
         {200, R"({"state":"online"})"}, "GET /v1/presence/bob", "", "0"},
        {"AddRecentPlayer", true, [](P& p) { return Str(p.Friends()->AddRecentPlayer("bob", "Bob")); },
         {200, ""}, "POST /v1/recent-players", R"({"displayName":"Bob","uid":"bob"})", "true", "false"},
        {"GetRecentPlayers", true, [](P& p) { return Str(p.Friends()->GetRecentPlayers(0)); },
         {200, R"({"players":[{"uid":"bob","displayName":"Bob","lastSeen":17}]})"}, "GET /v1/recent-players?limit=0", "",
         "[bob/Bob/17]", "[]"},
        {"ClearRecentPlayers", true, [](P& p) { return Str(p.Friends()->ClearRecentPlayers()); },
         {200, ""}, "DELETE /v1/recent-players", "", "true", "false"},
        // Achievements (first_boot up to 1, explorer up to 1000).
        {"Unlock", true, [](P& p) { return Str(p.Achievements()->Unlock("first_boot")); },
         {200, ""}, "POST /v1/achievements/unlock", R"({"id":"first_boot","maxProgress":1})", "true", "false"},
        {"SetProgress", true, [](P& p) { return Str(p.Achievements()->SetProgress("explorer", 5000)); },
         {200, ""}, "POST /v1/achievements/progress", R"({"id":"explorer","maxProgress":1000,"progress":5000})", "true", "false"},
        {"GetStates", true, [](P& p) { return Str(p.Achievements()->GetStates()); },
         {200, R"({"states":[{"id":"x","unlocked":true},{"id":"explorer","progress":3},)"
               R"({"id":"explorer","progress":9,"unlocked":true,"unlockedAt":5}]})"},
         "GET /v1/achievements/state", "", "[explorer:9:true:5, first_boot:0:false:0]",
         "[explorer:0:false:0, first_boot:0:false:0]"},
        {"IsUnlockedUndefined", true, [](P& p) { return Str(p.Achievements()->IsUnlocked("x")); },
         {200, R"({"states":[{"id":"x","unlocked":true}]})"}, "GET /v1/achievements/state", "", "true", "false"},
        {"GetProgress", true, [](P& p) { return std::to_string(p.Achievements()->GetProgress("explorer")); },
         {200, R"({"states":[{"id":"explorer","progress":250}]})"}, "GET /v1/achievements/state", "", "250", "0"},
        // Leaderboards.
        {"DefineBoard", false, [](P& p) { p.Leaderboards()->Define("speed", "Speed", false); return std::string("-"); },
         {500, ""}, "POST /v1/leaderboards/define", R"({"descending":false,"displayName":"Speed","id":"speed"})", "-"},
        {"GetBoards", false, [](P& p) { return Str(p.Leaderboards()->GetBoards()); },
         {200, R"({"boards":[{"id":"speed","displayName":"Speed"},{"id":"low","descending":false}]})"}, "GET /v1/leaderboards",
         "", "[speed/Speed/true, low//false]"},
        {"SubmitScore", true, [](P& p) { return Str(p.Leaderboards()->SubmitScore("a b", -5)); },
         {200, ""}, "POST /v1/leaderboards/a%20b/scores", R"({"score":-5})", "true", "false"},
        {"GetTop", false, [](P& p) { return Str(p.Leaderboards()->GetTop("speed", 3)); },
         {200, R"({"entries":[{"uid":"u","displayName":"U","score":-2,"submittedAt":9}]})"}, "GET /v1/leaderboards/speed/top?n=3",
         "", "[u/U/-2/9]"},
        {"GetAround", true, [](P& p) { return Str(p.Leaderboards()->GetAround("speed", 2)); },
         {200, R"({"entries":[{"uid":"a"},{"uid":"b"}]})"}, "GET /v1/leaderboards/speed/around?count=2", "", "[a//0/0, b//0/0]",
         "[]"},
        {"GetRank", true, [](P& p) { return std::to_string(p.Leaderboards()->GetRank("speed")); },
         {200, R"({"rank":4})"}, "GET /v1/leaderboards/speed/rank", "", "4", "0"},
        {"GetRankWithoutRank", true, [](P& p) { return std::to_string(p.Leaderboards()->GetRank("speed")); },
         {200, "{}"}, "GET /v1/leaderboards/speed/rank", "", "0", "0"},
        // Cloud saves.
        {"Upload", true, [bytes](P& p) { return Str(p.CloudSaves()->Upload("slot 1", {bytes.begin(), bytes.end()})); },
         {204, ""}, "PUT /v1/cloud/slot%201", bytes, "true", "false", "application/octet-stream"},
        {"UploadNothingAnswered42", true, [](P& p) { return Str(p.CloudSaves()->Upload("s", {})); },
         {200, "42"}, "PUT /v1/cloud/s", "", "false", "false", "application/octet-stream"},
        {"Download", true, [](P& p) { return Str(p.CloudSaves()->Download("s")); },
         {200, std::string("\0\xff", 2) + "abc", "text/plain"}, "GET /v1/cloud/s", "", "bytes:" + std::string("\0\xff", 2) + "abc",
         "none"},
        {"DownloadEmptySlotName", true, [](P& p) { return Str(p.CloudSaves()->Download("")); },
         {200, ""}, "GET /v1/cloud/", "", "bytes:", "none"},
        {"DownloadPartial", true, [](P& p) { return Str(p.CloudSaves()->Download("s")); },
         {206, "abc"}, "GET /v1/cloud/s", "", "none", "none"},
        {"List", true, [](P& p) { return Str(p.CloudSaves()->List()); },
         {200, R"({"slots":[{"name":"s","timestamp":1,"sizeBytes":3,"contentHash":"ab"}]})"}, "GET /v1/cloud", "", "[s/1/3/ab]", "[]"},
        {"GetInfo", true, [](P& p) { return Str(p.CloudSaves()->GetInfo("s")); },
         {200, R"({"name":"s","sizeBytes":3})"}, "GET /v1/cloud/s/info", "", "s/0/3/", "none"},
        {"DeleteAnswered204", true, [](P& p) { return Str(p.CloudSaves()->Delete("s")); },
         {204, ""}, "DELETE /v1/cloud/s", "", "true", "false"},
        {"DeleteAnswered202", true, [](P& p) { return Str(p.CloudSaves()->Delete("s")); },
         {202, ""}, "DELETE /v1/cloud/s", "", "false", "false"},
        // Purchases (gems consumable, sword durable).
        {"PurchaseConsumable", true, [](P& p) { return Str(p.Iap()->Purchase("gems")); },
         {200, R"({"transactionId":"t9","purchasedAt":77,"productId":"other"})"}, "POST /v1/iap/purchase",
         R"({"productId":"gems","type":"consumable"})", "t9/gems/77", "none"},
        {"PurchaseDurable", true, [](P& p) { return Str(p.Iap()->Purchase("sword")); },
         {200, ""}, "POST /v1/iap/purchase", R"({"productId":"sword","type":"durable"})", "/sword/0", "none"},
        {"GetEntitlements", true, [](P& p) { return Str(p.Iap()->GetEntitlements()); },
         {200, R"({"entitlements":[{"productId":"gems","quantity":2,"lastPurchasedAt":5}]})"}, "GET /v1/iap/entitlements", "",
         "[gems/2/5]", "[]"},
        {"HasEntitlementAtZero", true, [](P& p) { return Str(p.Iap()->HasEntitlement("gems")); },
         {200, R"({"entitlements":[{"productId":"gems","quantity":0}]})"}, "GET /v1/iap/entitlements", "", "false", "false"},
        {"HasEntitlement", true, [](P& p) { return Str(p.Iap()->HasEntitlement("gems")); },
         {200, R"({"entitlements":[{"productId":"gems","quantity":1}]})"}, "GET /v1/iap/entitlements", "", "true", "false"},
        {"ConsumeZero", true, [](P& p) { return Str(p.Iap()->Consume("gems", 0)); },
         {200, ""}, "POST /v1/iap/consume", R"({"productId":"gems","quantity":0})", "true", "false"},
        // Parties.
        {"CreateParty", true, [](P& p) { return Str(p.Party()->Create()); },
         {200, R"({"id":12})"}, "POST /v1/parties", "{}", "12", "0"},
        {"GetCurrentPartyEmpty", true, [](P& p) { return Str(p.Party()->GetCurrent()); },
         {200, ""}, "GET /v1/parties/current", "", "0/0/[]", "none"},
        {"GetCurrentParty", true, [](P& p) { return Str(p.Party()->GetCurrent()); },
         {200, R"({"id":3,"createdAt":4,"members":[{"uid":"a","displayName":"A","isLeader":true}]})"}, "GET /v1/parties/current",
         "", "3/4/[a/A/true]", "none"},
        {"GetCurrentPartyNone", true, [](P& p) { return Str(p.Party()->GetCurrent()); },
         {404, "{}"}, "GET /v1/parties/current", "", "none", "none"},
        {"LeaveParty", true, [](P& p) { return Str(p.Party()->Leave()); },
         {200, ""}, "POST /v1/parties/leave", "{}", "true", "false"},
        {"Invite", true, [](P& p) { return Str(p.Party()->Invite("bob", "Bob")); },
         {200, ""}, "POST /v1/parties/invites", R"({"inviteeDisplayName":"Bob","inviteeUid":"bob"})", "true", "false"},
        {"GetInvites", true, [](P& p) { return Str(p.Party()->GetInvites()); },
         {200, R"({"invites":[{"partyId":3,"inviterUid":"a","inviterDisplayName":"A","inviteeUid":"b","sentAt":6}]})"},
         "GET /v1/parties/invites", "", "[3/a/A/b/6]", "[]"},
        {"AcceptInvite", true, [](P& p) { return Str(p.Party()->AcceptInvite(42)); },
         {200, ""}, "POST /v1/parties/invites/42/accept", "{}", "true", "false"},
        {"SendEmptyMessage", true, [](P& p) { return Str(p.Party()->SendMessage("")); },
         {200, ""}, "POST /v1/parties/messages", R"({"text":""})", "true", "false"},
        {"GetMessages", true, [](P& p) { return Str(p.Party()->GetMessages(5)); },
         {200, R"({"messages":[{"partyId":3,"fromUid":"a","fromDisplayName":"A","text":"hi","sentAt":8}]})"},
         "GET /v1/parties/messages?limit=5", "", "[3/a/A/hi/8]", "[]"},
        // Matchmaking.
        {"SubmitTicket", true, [](P& p) { return p.Matchmaking()->SubmitTicket("duel mode", 0); },
         {200, R"({"ticketId":"t1"})"}, "POST /v1/matchmaking/tickets", R"({"gameMode":"duel mode","maxPlayers":0})", "t1", ""},
        {"CancelTicket", true, [](P& p) { return Str(p.Matchmaking()->CancelTicket("t/1")); },
         {200, ""}, "DELETE /v1/matchmaking/tickets/t%2F1", "", "true", "false"},
        {"GetTickets", true, [](P& p) { return Str(p.Matchmaking()->GetTickets()); },
         {200, R"({"tickets":[{"ticketId":"t1","gameMode":"duel"}]})"}, "GET /v1/matchmaking/tickets", "", "[t1///duel/1/0]", "[]"},
        {"ProcessWithoutCallback", true, [](P& p) { return std::to_string(p.Matchmaking()->Process()); },
         {200, R"({"formedCount":3,"myMatches":"not read"})"}, "POST /v1/matchmaking/process", "{}", "3", "0"},
        // Sessions.
        {"CreateSession", true, [](P& p) { return Str(p.Sessions()->Create(DuelSettings())); },
         {200, R"({"id":7})"}, "POST /v1/sessions", kDuelBody, "7", "0"},
        {"UpdateSession", true, [](P& p) { return Str(p.Sessions()->Update(DuelSettings())); },
         {200, ""}, "PUT /v1/sessions/current", kDuelBody, "true", "false"},
        {"EndSession", true, [](P& p) { return Str(p.Sessions()->End()); },
         {204, ""}, "DELETE /v1/sessions/current", "", "true", "false"},
        {"FindAll", true, [](P& p) { return Str(p.Sessions()->Find("")); },
         {200, R"({"sessions":[{"id":1},{"id":2,"settings":{"gameMode":"duel","visibility":"inviteonly"},)"
               R"("members":[{"uid":"h","isHost":true}]}]})"},
         "GET /v1/sessions", "", "[1/0///4/Public//[], 2/0/duel//4/Public//[h//true]]", "[]"},
        {"FindMode", true, [](P& p) { return Str(p.Sessions()->Find("team deathmatch")); },
         {200, "{}"}, "GET /v1/sessions?gameMode=team%20deathmatch", "", "[]", "[]"},
        {"JoinSession", true, [](P& p) { return Str(p.Sessions()->Join(7)); },
         {200, ""}, "POST /v1/sessions/7/join", "{}", "true", "false"},
        {"LeaveSession", true, [](P& p) { return Str(p.Sessions()->Leave()); },
         {200, ""}, "POST /v1/sessions/leave", "{}", "true", "false"},
        {"GetCurrentSessionEmpty", true, [](P& p) { return Str(p.Sessions()->GetCurrent()); },
         {200, ""}, "GET /v1/sessions/current", "", "0/0///4/Public//[]", "none"},
    };
}

// A provider with the game's definitions against a fake that answers a sign-in first (when
// the case signs in) and then the case's reply.
struct Backend {
    CollectorFake fake;
    HttpOnlineProvider provider;
    Backend(bool signIn, const Reply& reply)
        : fake(signIn ? Script{{{200, R"({"token":"tok-1"})"}, reply}} : Script{{reply}}),
          provider(Config(fake.Url(""))) {
        provider.Achievements()->Define({"first_boot", "First Boot", "", 1});
        provider.Achievements()->Define({"explorer", "World Explorer", "", 1000});
        provider.Iap()->DefineProduct({"gems", "Gems", "", "0.99", ProductType::Consumable});
        provider.Iap()->DefineProduct({"sword", "Sword", "", "4.99", ProductType::Durable});
        if (signIn) {
            EXPECT_TRUE(provider.Identity()->SignIn("alice", "Alice"));
        }
    }
    static HttpOnlineProviderConfig Config(const std::string& url) {
        HttpOnlineProviderConfig config;
        config.url = url;
        config.apiKey = "key-1";
        return config;
    }
};

} // namespace

TEST(HttpOnlineServices, EveryOperationSendsItsRequestAndReadsItsReply) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Backend setup(c.signedIn, c.reply);
        EXPECT_EQ(c.call(setup.provider), c.result);

        const std::vector<CollectorFake::Request> requests = setup.fake.Requests();
        ASSERT_EQ(requests.size(), c.signedIn ? 2u : 1u);
        const CollectorFake::Request& r = requests.back();
        EXPECT_EQ(r.method + " " + r.target, c.request);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.Header("Authorization"), c.signedIn ? "Bearer tok-1" : "");
        EXPECT_EQ(r.HasHeader("Authorization"), c.signedIn);
        EXPECT_EQ(r.Header("X-Nyra-Api-Key"), "key-1");
        if (r.method == "POST" || r.method == "PUT") {
            EXPECT_EQ(r.contentType, c.contentType);
        }
        if (r.method == "PUT" && c.contentType == "application/octet-stream") {
            const std::string expected = nyra::core::DigestToHex(nyra::core::HashSha256(c.body.data(), c.body.size()));
            EXPECT_EQ(r.Header("X-Nyra-Content-Hash"), expected);
            if (c.body.empty()) {
                EXPECT_EQ(expected, kEmptyHash);
            }
        } else {
            EXPECT_FALSE(r.HasHeader("X-Nyra-Content-Hash"));
        }
    }
}

TEST(HttpOnlineServices, SignedOutOperationsFailWithoutAnExchange) {
    for (const Case& c : Cases()) {
        if (!c.signedIn || std::string(c.name) == "SignOut") continue;
        SCOPED_TRACE(c.name);
        Backend setup(false, c.reply);
        EXPECT_EQ(c.call(setup.provider), c.signedOutResult);
        EXPECT_TRUE(setup.fake.Requests().empty());
    }
}

TEST(HttpOnlineServices, LocalRefusalsMakeNoExchange) {
    const std::vector<std::pair<const char*, std::function<std::string(HttpOnlineProvider&)>>> refusals = {
        {"SignIn with an empty uid", [](HttpOnlineProvider& p) { return Str(p.Identity()->SignIn("", "Nobody")); }},
        {"AddFriend with an empty uid", [](HttpOnlineProvider& p) { return Str(p.Identity()->AddFriend("", "B")); }},
        {"AddRecentPlayer with an empty uid", [](HttpOnlineProvider& p) { return Str(p.Friends()->AddRecentPlayer("", "B")); }},
        {"Unlock before Define", [](HttpOnlineProvider& p) { return Str(p.Achievements()->Unlock("demolitionist")); }},
        {"SetProgress before Define", [](HttpOnlineProvider& p) { return Str(p.Achievements()->SetProgress("demolitionist", 1)); }},
        {"Upload with an empty slot name", [](HttpOnlineProvider& p) { return Str(p.CloudSaves()->Upload("", {1})); }},
        {"Purchase of an undefined product", [](HttpOnlineProvider& p) { return Str(p.Iap()->Purchase("shield").has_value()); }},
        {"Consume of a Durable product", [](HttpOnlineProvider& p) { return Str(p.Iap()->Consume("sword", 1)); }},
        {"Consume of an undefined product", [](HttpOnlineProvider& p) { return Str(p.Iap()->Consume("shield", 1)); }},
        {"Invite with an empty uid", [](HttpOnlineProvider& p) { return Str(p.Party()->Invite("", "B")); }},
        {"SubmitTicket without a game mode", [](HttpOnlineProvider& p) { return Str(!p.Matchmaking()->SubmitTicket("", 2).empty()); }},
        {"Create a session for 0 players",
         [](HttpOnlineProvider& p) {
             SessionSettings settings;
             settings.maxPlayers = 0;
             return Str(p.Sessions()->Create(settings) != 0);
         }},
        {"Define a board with an empty id", [](HttpOnlineProvider& p) { p.Leaderboards()->Define("", "X", true); return Str(false); }},
    };
    for (const auto& [what, call] : refusals) {
        Backend setup(true, {200, R"({"id":1,"ticketId":"t"})"});
        EXPECT_EQ(call(setup.provider), "false") << what;
        EXPECT_EQ(setup.fake.Requests().size(), 1u) << what << ": only the sign-in was sent";
    }
}

TEST(HttpOnlineServices, DefinitionsAreLocalAndReplacedById) {
    Backend setup(false, {200, "{}"});
    AchievementsService& achievements = *setup.provider.Achievements();
    achievements.Define({"", "Nameless", "", 1});
    achievements.Define({"explorer", "Explorer", "Go far.", 50});
    EXPECT_EQ(achievements.GetDefinitions(), (std::vector<AchievementDefinition>{{"explorer", "Explorer", "Go far.", 50},
                                                                                  {"first_boot", "First Boot", "", 1}}));
    IapService& iap = *setup.provider.Iap();
    iap.DefineProduct({"", "Nameless", "", "", ProductType::Consumable});
    iap.DefineProduct({"gems", "Gem pack", "", "1.99", ProductType::Durable});
    const std::vector<ProductDefinition> products = iap.GetProducts();
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0], (ProductDefinition{"gems", "Gem pack", "", "1.99", ProductType::Durable}));
    EXPECT_FALSE(iap.Consume("gems", 1)) << "gems is durable now";
    EXPECT_TRUE(setup.fake.Requests().empty());
}

TEST(HttpOnlineServices, ProcessHandsTheUsersMatchesToTheCallbackInReplyOrder) {
    const Reply matches{200, R"({"formedCount":5,"myMatches":[{"matchId":"m1","gameMode":"duel","playerUids":["a","b"]},)"
                             R"({"matchId":"m2"}]})"};
    Backend setup(true, matches);
    MatchmakingService& matchmaking = *setup.provider.Matchmaking();
    std::vector<MatchResult> seen;
    matchmaking.SetMatchCallback([&](const MatchResult& match) {
        seen.push_back(match);
        // The callback may call the provider: no lock is held while it runs.
        EXPECT_TRUE(setup.provider.Identity()->IsSignedIn());
    });
    EXPECT_EQ(matchmaking.Process(), 5u);
    EXPECT_EQ(seen, (std::vector<MatchResult>{{"m1", "duel", {"a", "b"}}, {"m2", "", {}}}));

    // A callback that clears itself still sees this call's matches; the next call skips them.
    seen.clear();
    matchmaking.SetMatchCallback([&](const MatchResult& match) {
        seen.push_back(match);
        matchmaking.SetMatchCallback({});
    });
    EXPECT_EQ(matchmaking.Process(), 5u);
    EXPECT_EQ(seen.size(), 2u);

    seen.clear();
    EXPECT_EQ(matchmaking.Process(), 5u);
    EXPECT_TRUE(seen.empty()) << "an empty function clears the callback";

    matchmaking.SetMatchCallback([&](const MatchResult& match) { seen.push_back(match); });
    setup.provider.Identity()->SignOut();
    EXPECT_EQ(matchmaking.Process(), 0u);
    EXPECT_TRUE(seen.empty());
}

TEST(HttpOnlineServices, RepliesOfTheWrongShapeFailWithOneLine) {
    struct Case {
        const char* name;
        std::function<std::string(HttpOnlineProvider&)> call;
        std::string body;
        std::string failure;
    };
    const Case cases[] = {
        {"an array for an object", [](HttpOnlineProvider& p) { return Str(p.Party()->Create()); }, "[1]", "0"},
        {"a number for a string", [](HttpOnlineProvider& p) { return p.Matchmaking()->SubmitTicket("duel", 2); },
         R"({"ticketId":5})", ""},
        {"a list element that is not an object", [](HttpOnlineProvider& p) { return Str(p.Identity()->GetFriends()); },
         R"({"friends":[{"uid":"a"},"b"]})", "[]"},
        {"a list that is not an array", [](HttpOnlineProvider& p) { return Str(p.CloudSaves()->List()); }, R"({"slots":{}})", "[]"},
        {"a negative unsigned", [](HttpOnlineProvider& p) { return Str(p.Sessions()->Create(DuelSettings())); }, R"({"id":-1})", "0"},
        {"a rank beyond 32 bits", [](HttpOnlineProvider& p) { return std::to_string(p.Leaderboards()->GetRank("s")); },
         R"({"rank":4294967296})", "0"},
        {"a custom setting that is not a string", [](HttpOnlineProvider& p) { return Str(p.Sessions()->GetCurrent()); },
         R"({"settings":{"customSettings":{"k":1}}})", "none"},
        {"settings that are not an object", [](HttpOnlineProvider& p) { return Str(p.Sessions()->Find("")); },
         R"({"sessions":[{"settings":[]}]})", "[]"},
        {"a player uid that is not a string",
         [](HttpOnlineProvider& p) {
             int calls = 0;
             p.Matchmaking()->SetMatchCallback([&](const MatchResult&) { ++calls; });
             return std::to_string(p.Matchmaking()->Process()) + "/" + std::to_string(calls);
         },
         R"({"formedCount":2,"myMatches":[{"matchId":"m1"},{"playerUids":[1]}]})", "0/0"},
        {"a match that is not an object",
         [](HttpOnlineProvider& p) {
             p.Matchmaking()->SetMatchCallback([](const MatchResult&) {});
             return std::to_string(p.Matchmaking()->Process());
         },
         R"({"formedCount":2,"myMatches":[3]})", "0"},
        {"a states list with a float", [](HttpOnlineProvider& p) { return Str(p.Achievements()->IsUnlocked("first_boot")); },
         R"({"states":[{"id":"first_boot","progress":0.5,"unlocked":true}]})", "false"},
        {"a body that is not JSON", [](HttpOnlineProvider& p) { return Str(p.Leaderboards()->SubmitScore("s", 1)); }, "{oops",
         "false"},
        {"a top-level string", [](HttpOnlineProvider& p) { return Str(p.Party()->Leave()); }, R"("ok")", "false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        Backend setup(true, {200, c.body});
        EXPECT_EQ(c.call(setup.provider), c.failure);
        EXPECT_EQ(capture.Count("[Core] HttpOnlineProvider: malformed reply to "), 1u);
    }
}
