// Reading the REST back end's replies, which are untrusted: the JSON of a reply body, and one
// reader per kind of reply that turns it into the facets' records. A member that is missing
// takes its default; a reply of the wrong shape (an array where an object is expected, a
// member of the wrong JSON type or out of its range, a list element that is not an object)
// gives an empty optional with the first fault in `error`. Nothing throws. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/HttpOnlineProvider.h"
#include "online/OnlineTypes.h"

namespace nyra::online::http {

using Json = nlohmann::json;

// The body of a 2xx reply as JSON: an empty body is an empty object; an object or an array is
// returned as it is. No response, another status, a body that is not JSON or a top-level
// string, number, boolean or null give an empty optional.
std::optional<Json> ReadJsonReply(const HttpResult& result);

// The sign-in reply: "token" (non-empty, visible ASCII only, so that it can travel in a
// header), "uid" and "displayName" (empty optionals when the reply lacks them).
struct SignInReply {
    std::string token;
    std::optional<std::string> uid;
    std::optional<std::string> displayName;
};
std::optional<SignInReply> ReadSignInReply(const Json& reply, std::string& error);

// {"friends": [{"uid", "displayName"}]}; every user is valid.
std::optional<std::vector<OnlineUser>> ReadFriendsReply(const Json& reply, std::string& error);
// {"state": text}; a text other than "Online", "Away", "Busy" or "InGame" is Offline.
std::optional<PresenceState> ReadPresenceReply(const Json& reply, std::string& error);
// {"players": [{"uid", "displayName", "lastSeen"}]}.
std::optional<std::vector<RecentPlayer>> ReadRecentPlayersReply(const Json& reply, std::string& error);

// {"states": [{"id", "progress", "unlocked", "unlockedAt"}]} keyed by id; of two states with
// one id the later wins.
std::optional<std::map<std::string, AchievementState>> ReadAchievementStatesReply(const Json& reply, std::string& error);
// {"boards": [{"id", "displayName", "descending" (default true)}]}.
std::optional<std::vector<LeaderboardInfo>> ReadBoardsReply(const Json& reply, std::string& error);
// {"entries": [{"uid", "displayName", "score", "submittedAt"}]}.
std::optional<std::vector<LeaderboardEntry>> ReadEntriesReply(const Json& reply, std::string& error);
// {"rank": u32}, 0 when missing.
std::optional<uint32_t> ReadRankReply(const Json& reply, std::string& error);

// {"slots": [slot info]}.
std::optional<std::vector<CloudSaveInfo>> ReadCloudSlotsReply(const Json& reply, std::string& error);
// The slot info object itself: "name", "timestamp", "sizeBytes", "contentHash".
std::optional<CloudSaveInfo> ReadCloudInfoReply(const Json& reply, std::string& error);
// {"transactionId", "purchasedAt"}; productId is left empty for the caller.
std::optional<PurchaseResult> ReadPurchaseReply(const Json& reply, std::string& error);
// {"entitlements": [{"productId", "quantity", "lastPurchasedAt"}]}.
std::optional<std::vector<Entitlement>> ReadEntitlementsReply(const Json& reply, std::string& error);

// {"id": u64}, 0 when missing: a new party's or session's id.
std::optional<uint64_t> ReadIdReply(const Json& reply, std::string& error);
// The party object itself: "id", "createdAt", "members" [{"uid", "displayName", "isLeader"}].
std::optional<PartyInfo> ReadPartyInfoReply(const Json& reply, std::string& error);
// {"invites": [...]}.
std::optional<std::vector<PartyInvite>> ReadInvitesReply(const Json& reply, std::string& error);
// {"messages": [...]}.
std::optional<std::vector<PartyMessage>> ReadMessagesReply(const Json& reply, std::string& error);

// {"ticketId": text}.
std::optional<std::string> ReadTicketIdReply(const Json& reply, std::string& error);
// {"tickets": [...]}; a ticket without "maxPlayers" reads 1.
std::optional<std::vector<MatchTicket>> ReadTicketsReply(const Json& reply, std::string& error);
// {"formedCount": u32, "myMatches": [...]}; "myMatches" is read only when `readMatches`.
struct ProcessReply {
    uint32_t formedCount = 0;
    std::vector<MatchResult> myMatches;
};
std::optional<ProcessReply> ReadProcessReply(const Json& reply, bool readMatches, std::string& error);

// A session object: "id", "createdAt", "settings" (maxPlayers 4 and Public when missing;
// only the exact text "InviteOnly" is InviteOnly), "members".
std::optional<SessionInfo> ReadSessionInfo(const Json& session, std::string& error);
// {"sessions": [session objects]}.
std::optional<std::vector<SessionInfo>> ReadSessionsReply(const Json& reply, std::string& error);

} // namespace nyra::online::http
