/*
 * Keeps one signed-in user with a display name and friends in memory, backed by one JSON document
 * per uid. SignIn replaces the whole state and then lets LoadFromDisk fill in what the document
 * holds, while SignOut clears memory only. AddFriend and RemoveFriend change the list and rewrite
 * the document through SaveToDisk.
 */
#include "online/private/local/LocalStubIdentityService.h"

#include <algorithm>

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "onlineIdentity";
}

LocalStubIdentityService::LocalStubIdentityService(std::string storeRoot) : m_StoreRoot(std::move(storeRoot)) {}

std::string LocalStubIdentityService::DocumentPath(std::string_view uid) const {
    return m_StoreRoot + "/identity/" + SafeFileName(uid) + ".json";
}

bool LocalStubIdentityService::SignIn(std::string_view uid, std::string_view displayName) {
    if (uid.empty()) return false;
    m_Uid = std::string(uid);
    m_DisplayName = std::string(displayName);
    m_SignedIn = true;
    // SignIn may follow another SignIn without a SignOut, and LoadFromDisk only appends, so
    // without this the previous user's friends would end up in the new user's list.
    m_Friends.clear();
    LoadFromDisk();
    return true;
}

void LocalStubIdentityService::SignOut() {
    m_Uid.clear();
    m_DisplayName.clear();
    m_SignedIn = false;
    m_Friends.clear();
}

OnlineUser LocalStubIdentityService::GetLocalUser() { return {m_Uid, m_DisplayName, m_SignedIn}; }

std::vector<OnlineUser> LocalStubIdentityService::GetFriends() {
    if (!m_SignedIn) return {};
    return m_Friends;
}

bool LocalStubIdentityService::AddFriend(std::string_view uid, std::string_view displayName) {
    if (!m_SignedIn || uid.empty()) return false;
    const bool known = std::any_of(m_Friends.begin(), m_Friends.end(), [&](const OnlineUser& f) { return f.uid == uid; });
    // A known uid is refused outright; its stored display name is not updated.
    if (known) return false;
    m_Friends.push_back({std::string(uid), std::string(displayName), true});
    SaveToDisk();
    return true;
}

bool LocalStubIdentityService::RemoveFriend(std::string_view uid) {
    if (!m_SignedIn) return false;
    // Erases every entry with this uid, since LoadFromDisk does not filter out repeated ones.
    if (std::erase_if(m_Friends, [&](const OnlineUser& f) { return f.uid == uid; }) == 0) return false;
    SaveToDisk();
    return true;
}

void LocalStubIdentityService::LoadFromDisk() {
    const std::string path = DocumentPath(m_Uid);
    const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubIdentityService::LoadFromDisk");
    if (!document) return;
    const Json& doc = *document;
    // Read without the DocumentReader, so a missing or non-string name is no error and leaves the
    // name passed to SignIn in place.
    if (const auto it = doc.find("displayName"); it != doc.end() && it->is_string()) m_DisplayName = it->get<std::string>();
    DocumentReader reader;
    if (const Json* friends = ArrayMember(doc, "friends")) {
        for (const Json& element : *friends) {
            if (!reader.IsObject(element, "friends")) break;
            OnlineUser entry{reader.String(element, "uid"), reader.String(element, "displayName"), true};
            // Friends read before the broken element stay in the list.
            if (reader.Failed()) break;
            if (!entry.uid.empty()) m_Friends.push_back(std::move(entry));
        }
    }
    if (reader.Failed()) WarnParseFailed("LocalStubIdentityService::LoadFromDisk", path, reader.Error());
}

bool LocalStubIdentityService::SaveToDisk() {
    if (!m_SignedIn) return false;
    Json doc = MakeEnvelope(kType);
    doc["uid"] = m_Uid;
    doc["displayName"] = m_DisplayName;
    Json friends = Json::array();
    // The flag that GetLocalUser fills from m_SignedIn is not stored for friends; LoadFromDisk
    // sets it to true for each of them.
    for (const OnlineUser& f : m_Friends) friends.push_back({{"uid", f.uid}, {"displayName", f.displayName}});
    doc["friends"] = std::move(friends);
    return SaveStoreDocument(DocumentPath(m_Uid), doc, "LocalStubIdentityService::SaveToDisk", MkdirMessage::PerUser);
}

} // namespace nyra::online::local
