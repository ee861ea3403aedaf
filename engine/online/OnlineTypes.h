// The records and enumerations the online service facets exchange. Plain values: strings hold
// UTF-8, time stamps are whole seconds since 1970-01-01 UTC, party and session id 0 names none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nyra::online {

enum class PresenceState : uint8_t { Offline = 0, Online = 1, Away = 2, Busy = 3, InGame = 4 };
enum class SessionVisibility : uint8_t { Public = 0, InviteOnly = 1 };
enum class ProductType : uint8_t { Durable = 0, Consumable = 1 };

// The presence as text: "Online", "Away", "Busy", "InGame", and "Offline" for Offline and for
// every value outside 1..4.
const char* PresenceStateText(PresenceState state);
// The reverse, case-sensitive: any text but those four gives Offline.
PresenceState PresenceStateFromText(std::string_view text);

// For the local user `valid` is true while signed in; every friend entry is valid.
struct OnlineUser {
    std::string uid;
    std::string displayName;
    bool valid = false;
    bool operator==(const OnlineUser&) const = default;
};

struct RecentPlayer {
    std::string uid;
    std::string displayName;
    uint64_t lastSeen = 0;
    bool operator==(const RecentPlayer&) const = default;
};

struct AchievementDefinition {
    std::string id;
    std::string displayName;
    std::string description;
    uint32_t maxProgress = 1;
    bool operator==(const AchievementDefinition&) const = default;
};

// unlockedAt 0 means never unlocked.
struct AchievementState {
    std::string id;
    uint32_t progress = 0;
    bool unlocked = false;
    uint64_t unlockedAt = 0;
    bool operator==(const AchievementState&) const = default;
};

struct LeaderboardInfo {
    std::string id;
    std::string displayName;
    bool descending = true; // higher scores rank first
    bool operator==(const LeaderboardInfo&) const = default;
};

struct LeaderboardEntry {
    std::string uid;
    std::string displayName;
    int64_t score = 0;
    uint64_t submittedAt = 0;
    bool operator==(const LeaderboardEntry&) const = default;
};

struct CloudSaveInfo {
    std::string name; // the slot name
    uint64_t timestamp = 0;
    uint64_t sizeBytes = 0;
    std::string contentHash; // SHA-256 of the slot's bytes, 64 lower-case hex digits
    bool operator==(const CloudSaveInfo&) const = default;
};

struct PartyMember {
    std::string uid;
    std::string displayName;
    bool isLeader = false;
    bool operator==(const PartyMember&) const = default;
};

struct PartyInfo {
    uint64_t id = 0;
    uint64_t createdAt = 0;
    std::vector<PartyMember> members;
    bool operator==(const PartyInfo&) const = default;
};

struct PartyInvite {
    uint64_t partyId = 0;
    std::string inviterUid;
    std::string inviterDisplayName;
    std::string inviteeUid;
    uint64_t sentAt = 0;
    bool operator==(const PartyInvite&) const = default;
};

struct PartyMessage {
    uint64_t partyId = 0;
    std::string fromUid;
    std::string fromDisplayName;
    std::string text;
    uint64_t sentAt = 0;
    bool operator==(const PartyMessage&) const = default;
};

struct MatchTicket {
    std::string ticketId;
    std::string playerUid;
    std::string playerDisplayName;
    std::string gameMode;
    uint32_t maxPlayers = 0;
    uint64_t submittedAt = 0;
    bool operator==(const MatchTicket&) const = default;
};

struct MatchResult {
    std::string matchId;
    std::string gameMode;
    std::vector<std::string> playerUids;
    bool operator==(const MatchResult&) const = default;
};

struct SessionSettings {
    std::string gameMode;
    std::string mapName;
    uint32_t maxPlayers = 4;
    SessionVisibility visibility = SessionVisibility::Public;
    std::map<std::string, std::string> customSettings;
    bool operator==(const SessionSettings&) const = default;
};

struct SessionMember {
    std::string uid;
    std::string displayName;
    bool isHost = false;
    bool operator==(const SessionMember&) const = default;
};

struct SessionInfo {
    uint64_t id = 0;
    uint64_t createdAt = 0;
    SessionSettings settings;
    std::vector<SessionMember> members;
    bool operator==(const SessionInfo&) const = default;
};

// The providers read only productId and type; the other fields are kept and handed back.
struct ProductDefinition {
    std::string productId;
    std::string displayName;
    std::string description;
    std::string price;
    ProductType type = ProductType::Durable;
    bool operator==(const ProductDefinition&) const = default;
};

struct PurchaseResult {
    std::string transactionId;
    std::string productId;
    uint64_t purchasedAt = 0;
    bool operator==(const PurchaseResult&) const = default;
};

struct Entitlement {
    std::string productId;
    uint32_t quantity = 0;
    uint64_t lastPurchasedAt = 0;
    bool operator==(const Entitlement&) const = default;
};

} // namespace nyra::online
