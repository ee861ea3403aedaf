// The local store's identity facet: who is signed in and that user's friends list. Any
// non-empty uid signs in without a password; the user's document identity/UID.json, when there
// is one, supplies the stored display name (which wins over the one given) and the friends.
#pragma once

#include <string>
#include <vector>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubIdentityService final : public IdentityService {
public:
    explicit LocalStubIdentityService(std::string storeRoot);

    // Reads the user's document; true for any non-empty uid, whatever the reading found.
    // Writes nothing.
    bool SignIn(std::string_view uid, std::string_view displayName) override;
    void SignOut() override;
    bool IsSignedIn() override { return m_SignedIn; }
    OnlineUser GetLocalUser() override;
    std::vector<OnlineUser> GetFriends() override;
    // Both write the document after the change; a failed write keeps the change in memory.
    bool AddFriend(std::string_view uid, std::string_view displayName) override;
    bool RemoveFriend(std::string_view uid) override;

    // identity/<SafeFileName(uid)>.json under the store root.
    std::string DocumentPath(std::string_view uid) const;

private:
    void LoadFromDisk();
    bool SaveToDisk();

    std::string m_StoreRoot;
    std::string m_Uid;
    std::string m_DisplayName;
    bool m_SignedIn = false;
    std::vector<OnlineUser> m_Friends;
};

} // namespace nyra::online::local
