// The HTTP provider's presence and recent-players facet ("/presence", "/recent-players").
// Presence travels as its text; any text but "Online", "Away", "Busy" and "InGame" reads as
// Offline.
#pragma once

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpFriendsService final : public FriendsService {
public:
    explicit HttpFriendsService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    bool SetPresence(PresenceState state) override;
    PresenceState GetMyPresence() override;
    // Sent also while signed out.
    PresenceState GetPresence(std::string_view uid) override;
    bool AddRecentPlayer(std::string_view uid, std::string_view displayName) override;
    // The server applies the limit (0 is sent as 0).
    std::vector<RecentPlayer> GetRecentPlayers(uint32_t limit) override;
    bool ClearRecentPlayers() override;

private:
    HttpOnlineProvider::Impl* m_Impl;
};

} // namespace nyra::online::http
