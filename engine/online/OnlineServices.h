// The service facets of an online provider: one abstract class per group of operations. A
// provider owns its facets for its whole life and hands them out by pointer.
//
// Rules every facet keeps:
// - Operations are synchronous and run on the calling thread (the engine calls them from the
//   main thread); none throws. Failure is the value named at each operation.
// - String arguments are views; a facet copies what it keeps.
// - The user of an operation is whoever the same provider's identity facet reports signed in at
//   the moment of the call. An operation that needs a user fails while nobody is signed in; a
//   refused operation has no other effect.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online/OnlineTypes.h"

namespace nyra::online {

class IdentityService {
public:
    virtual ~IdentityService() = default;
    // False for an empty uid. A sign-in while someone is signed in replaces that user.
    virtual bool SignIn(std::string_view uid, std::string_view displayName) = 0;
    virtual void SignOut() = 0;
    virtual bool IsSignedIn() = 0;
    // Empty strings and valid = false while nobody is signed in.
    virtual OnlineUser GetLocalUser() = 0;
    // Empty while signed out or on failure.
    virtual std::vector<OnlineUser> GetFriends() = 0;
    // False for an empty uid, while signed out, or on failure.
    virtual bool AddFriend(std::string_view uid, std::string_view displayName) = 0;
    virtual bool RemoveFriend(std::string_view uid) = 0;
};

class AchievementsService {
public:
    virtual ~AchievementsService() = default;
    // Definitions live in memory only and need no user. An empty id is ignored; an id defined
    // before is replaced.
    virtual void Define(const AchievementDefinition& definition) = 0;
    // Ascending id (byte-wise).
    virtual std::vector<AchievementDefinition> GetDefinitions() = 0;
    // False without a user or for an id without a definition.
    virtual bool Unlock(std::string_view id) = 0;
    virtual bool SetProgress(std::string_view id, uint32_t progress) = 0;
    virtual bool IsUnlocked(std::string_view id) = 0;
    // 0 when there is no state.
    virtual uint32_t GetProgress(std::string_view id) = 0;
    // One entry per definition, ascending id; an achievement without a recorded state (and
    // every one without a user) is listed with progress 0, locked, unlockedAt 0.
    virtual std::vector<AchievementState> GetStates() = 0;
};

class LeaderboardsService {
public:
    virtual ~LeaderboardsService() = default;
    // An empty id is ignored.
    virtual void Define(std::string_view id, std::string_view displayName, bool descending) = 0;
    virtual std::vector<LeaderboardInfo> GetBoards() = 0;
    virtual bool SubmitScore(std::string_view id, int64_t score) = 0;
    // The leading entries in rank order, at most n (0 = no limit); empty on failure.
    virtual std::vector<LeaderboardEntry> GetTop(std::string_view id, uint32_t n) = 0;
    // The entries around the user's own one; empty on failure.
    virtual std::vector<LeaderboardEntry> GetAround(std::string_view id, uint32_t count) = 0;
    // The user's rank from 1; 0 on failure and for a user without an entry.
    virtual uint32_t GetRank(std::string_view id) = 0;
};

class CloudSaveService {
public:
    virtual ~CloudSaveService() = default;
    // True when the slot now holds these bytes; false for an empty slot name.
    virtual bool Upload(std::string_view slot, const std::vector<uint8_t>& data) = 0;
    // The slot's bytes (an empty slot is an engaged, empty vector); empty optional on failure.
    virtual std::optional<std::vector<uint8_t>> Download(std::string_view slot) = 0;
    virtual std::vector<CloudSaveInfo> List() = 0;
    virtual std::optional<CloudSaveInfo> GetInfo(std::string_view slot) = 0;
    virtual bool Delete(std::string_view slot) = 0;
};

// Presence and recently met players (the friends list is the identity facet's).
class FriendsService {
public:
    virtual ~FriendsService() = default;
    virtual bool SetPresence(PresenceState state) = 0;
    // Offline without a user.
    virtual PresenceState GetMyPresence() = 0;
    // Another user's presence; Offline on failure.
    virtual PresenceState GetPresence(std::string_view uid) = 0;
    // False for an empty uid.
    virtual bool AddRecentPlayer(std::string_view uid, std::string_view displayName) = 0;
    // Most recent first, at most `limit` (0 = no limit).
    virtual std::vector<RecentPlayer> GetRecentPlayers(uint32_t limit) = 0;
    virtual bool ClearRecentPlayers() = 0;
};

class PartyService {
public:
    virtual ~PartyService() = default;
    // The new party's id, led by the user; 0 on failure.
    virtual uint64_t Create() = 0;
    // The party the user belongs to.
    virtual std::optional<PartyInfo> GetCurrent() = 0;
    virtual bool Leave() = 0;
    // False for an empty uid.
    virtual bool Invite(std::string_view uid, std::string_view displayName) = 0;
    // The invites addressed to the user.
    virtual std::vector<PartyInvite> GetInvites() = 0;
    virtual bool AcceptInvite(uint64_t partyId) = 0;
    virtual bool SendMessage(std::string_view text) = 0;
    // Oldest first, at most the last `limit` messages (0 = no limit).
    virtual std::vector<PartyMessage> GetMessages(uint32_t limit) = 0;
};

class MatchmakingService {
public:
    using MatchCallback = std::function<void(const MatchResult&)>;

    virtual ~MatchmakingService() = default;
    // The new ticket's id; "" on failure and for an empty game mode.
    virtual std::string SubmitTicket(std::string_view gameMode, uint32_t maxPlayers) = 0;
    virtual bool CancelTicket(std::string_view ticketId) = 0;
    virtual std::vector<MatchTicket> GetTickets() = 0;
    // Replaces the kept callback; an empty function clears it.
    virtual void SetMatchCallback(MatchCallback callback) = 0;
    // The number of matches this call formed; each was passed to the callback, on this
    // thread, before the call returns.
    virtual uint32_t Process() = 0;
};

class SessionService {
public:
    virtual ~SessionService() = default;
    // The new session's id, hosted by the user; 0 on failure and for maxPlayers 0.
    virtual uint64_t Create(const SessionSettings& settings) = 0;
    // Replaces the current session's settings.
    virtual bool Update(const SessionSettings& settings) = 0;
    virtual bool End() = 0;
    // The sessions listed for joining; an empty game mode matches every game mode.
    virtual std::vector<SessionInfo> Find(std::string_view gameMode) = 0;
    virtual bool Join(uint64_t sessionId) = 0;
    virtual bool Leave() = 0;
    virtual std::optional<SessionInfo> GetCurrent() = 0;
};

class IapService {
public:
    virtual ~IapService() = default;
    // The catalogue lives in memory only and needs no user. An empty productId is ignored; a
    // product defined before is replaced.
    virtual void DefineProduct(const ProductDefinition& definition) = 0;
    // Ascending productId (byte-wise).
    virtual std::vector<ProductDefinition> GetProducts() = 0;
    // Empty optional on failure and for a product that was not defined.
    virtual std::optional<PurchaseResult> Purchase(std::string_view productId) = 0;
    virtual std::vector<Entitlement> GetEntitlements() = 0;
    // An entitlement with this product and a quantity above 0 exists.
    virtual bool HasEntitlement(std::string_view productId) = 0;
    // False for a product that was not defined or is Durable.
    virtual bool Consume(std::string_view productId, uint32_t quantity) = 0;
    // Brings a cache of the user's purchases up to date, where the provider keeps one.
    virtual void Reload() = 0;
};

} // namespace nyra::online
