// The HTTP provider's identity facet: sign-in and sign-out against "/auth", the friends list
// under "/identity/friends". The sign-in state lives in the provider's state object.
#pragma once

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpIdentityService final : public IdentityService {
public:
    explicit HttpIdentityService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    // False without an exchange for an empty uid or a rejected URL. A failed sign-in leaves
    // the earlier user, token and renewal pair as they were.
    bool SignIn(std::string_view uid, std::string_view displayName) override;
    // Tells the server only while a token is held; forgets the token and the renewal pair.
    void SignOut() override;
    bool IsSignedIn() override;
    OnlineUser GetLocalUser() override;
    std::vector<OnlineUser> GetFriends() override;
    bool AddFriend(std::string_view uid, std::string_view displayName) override;
    bool RemoveFriend(std::string_view uid) override;

private:
    HttpOnlineProvider::Impl* m_Impl;
};

} // namespace nyra::online::http
