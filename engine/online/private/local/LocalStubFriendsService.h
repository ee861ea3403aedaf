// The local store's presence and recent-players facet. Each user's presence and recently met
// players live in friends/UID.json, which is also where another user's presence is looked up,
// so users who sign in one after another on this machine see each other's last presence.
#pragma once

#include <string>
#include <vector>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubFriendsService final : public FriendsService {
public:
    // `identity` may be null; it must outlive this facet.
    LocalStubFriendsService(std::string storeRoot, IdentityService* identity);

    // Stored as given; a value outside 0..4 is written as "Offline".
    bool SetPresence(PresenceState state) override;
    PresenceState GetMyPresence() override;
    // Also while nobody is signed in; reads the other user's document without any message.
    PresenceState GetPresence(std::string_view uid) override;
    // Moves the player to the front with the new display name and lastSeen = now.
    bool AddRecentPlayer(std::string_view uid, std::string_view displayName) override;
    std::vector<RecentPlayer> GetRecentPlayers(uint32_t limit) override;
    bool ClearRecentPlayers() override;

    std::string DocumentPath(std::string_view uid) const;

private:
    void EnsureLoaded();
    bool SaveToDisk();

    std::string m_StoreRoot;
    IdentityService* m_Identity;
    std::string m_LoadedUid;
    PresenceState m_Presence = PresenceState::Offline;
    std::vector<RecentPlayer> m_RecentPlayers;
};

} // namespace nyra::online::local
