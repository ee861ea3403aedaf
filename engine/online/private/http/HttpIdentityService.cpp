/*
 * Manages the token, renewal pair and local user held in m_Impl. SignIn, SignOut and GetLocalUser
 * work on these directly and so hold requestMutex; the friends calls go through m_Impl's helpers
 * and need a token.
 */
#include "online/private/http/HttpIdentityService.h"

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {

bool HttpIdentityService::SignIn(std::string_view uid, std::string_view displayName) {
    if (uid.empty()) return false;
    // Held through the whole sign-in, so that no other holder of requestMutex sees a half-changed
    // state.
    std::lock_guard<std::mutex> lock(m_Impl->requestMutex);
    if (!m_Impl->valid) return false;
    return HttpOnlineProvider::SignIn(*m_Impl, uid, displayName);
}

void HttpIdentityService::SignOut() {
    std::lock_guard<std::mutex> lock(m_Impl->requestMutex);
    // The server hears of it while the token is still attached; its reply changes nothing.
    if (!m_Impl->token.empty()) (void)m_Impl->Execute("POST", "/v1/auth/signout", {}, "application/json", {});
    // Cleared whether or not the request succeeded, so signing out also works without a
    // connection. The uid and display name go along with the token, leaving nothing to renew it
    // from.
    m_Impl->token.clear();
    m_Impl->signInUid.clear();
    m_Impl->signInDisplayName.clear();
    m_Impl->localUser = OnlineUser{};
}

bool HttpIdentityService::IsSignedIn() { return m_Impl->HasToken(); }

OnlineUser HttpIdentityService::GetLocalUser() {
    std::lock_guard<std::mutex> lock(m_Impl->requestMutex);
    // The copy is made before the lock is released.
    return m_Impl->localUser;
}

std::vector<OnlineUser> HttpIdentityService::GetFriends() {
    if (!m_Impl->HasToken()) return {};
    return m_Impl->GetAndRead("/identity/friends", ReadFriendsReply).value_or(std::vector<OnlineUser>{});
}

bool HttpIdentityService::AddFriend(std::string_view uid, std::string_view displayName) {
    if (uid.empty() || !m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/identity/friends", {{"displayName", displayName}, {"uid", uid}}).has_value();
}

bool HttpIdentityService::RemoveFriend(std::string_view uid) {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->DeleteJson("/identity/friends/" + EncodePathSegment(uid));
}

} // namespace nyra::online::http
