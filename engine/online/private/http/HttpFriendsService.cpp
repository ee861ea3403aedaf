/*
 * Turns presence and recent-player calls into requests through m_Impl and keeps no copy of the
 * answers. Writes report whether the helper succeeded; reads fall back to Offline or an empty
 * list, so a caller cannot tell a failure from a real answer of that kind.
 */
#include "online/private/http/HttpFriendsService.h"

#include <string>

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {

bool HttpFriendsService::SetPresence(PresenceState state) {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/presence", {{"state", PresenceStateText(state)}}).has_value();
}

PresenceState HttpFriendsService::GetMyPresence() {
    if (!m_Impl->HasToken()) return PresenceState::Offline;
    return m_Impl->GetAndRead("/presence/me", ReadPresenceReply).value_or(PresenceState::Offline);
}

PresenceState HttpFriendsService::GetPresence(std::string_view uid) {
    // The uid is encoded because it becomes part of the path; AddRecentPlayer sends it in the JSON
    // body instead, as given.
    return m_Impl->GetAndRead("/presence/" + EncodePathSegment(uid), ReadPresenceReply).value_or(PresenceState::Offline);
}

bool HttpFriendsService::AddRecentPlayer(std::string_view uid, std::string_view displayName) {
    if (uid.empty() || !m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/recent-players", {{"displayName", displayName}, {"uid", uid}}).has_value();
}

std::vector<RecentPlayer> HttpFriendsService::GetRecentPlayers(uint32_t limit) {
    if (!m_Impl->HasToken()) return {};
    return m_Impl->GetAndRead("/recent-players?limit=" + std::to_string(limit), ReadRecentPlayersReply)
        .value_or(std::vector<RecentPlayer>{});
}

bool HttpFriendsService::ClearRecentPlayers() {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->DeleteJson("/recent-players");
}

} // namespace nyra::online::http
