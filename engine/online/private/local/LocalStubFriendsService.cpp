/*
 * Holds the signed-in user's presence and recent players, backed by one document per user.
 * EnsureLoaded brings memory in line with the current uid before each operation that uses it, and
 * changes are followed by SaveToDisk, which rewrites presence and list together. Another user's
 * presence is read from that user's own document on demand and is not cached. The list is kept
 * newest first, and its order in memory is also its order in the file.
 */
#include "online/private/local/LocalStubFriendsService.h"

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "onlineFriends";

PresenceState PresenceOf(const Json& document) {
    const auto it = document.find("presence");
    // A missing or non-text presence reads as offline without an error, so it does not stop the
    // recent players from loading.
    if (it == document.end() || !it->is_string()) return PresenceState::Offline;
    return PresenceStateFromText(it->get_ref<const std::string&>());
}
} // namespace

LocalStubFriendsService::LocalStubFriendsService(std::string storeRoot, IdentityService* identity)
    : m_StoreRoot(std::move(storeRoot)), m_Identity(identity) {}

std::string LocalStubFriendsService::DocumentPath(std::string_view uid) const {
    return m_StoreRoot + "/friends/" + SafeFileName(uid) + ".json";
}

bool LocalStubFriendsService::SetPresence(PresenceState state) {
    EnsureLoaded();
    if (m_LoadedUid.empty()) return false;
    m_Presence = state;
    SaveToDisk();
    return true;
}

PresenceState LocalStubFriendsService::GetMyPresence() {
    EnsureLoaded();
    return m_LoadedUid.empty() ? PresenceState::Offline : m_Presence;
}

PresenceState LocalStubFriendsService::GetPresence(std::string_view uid) {
    if (uid.empty()) return PresenceState::Offline;
    EnsureLoaded();
    // The user's own presence is answered from memory; for any other uid the file is read at each
    // call, without touching m_LoadedUid or the loaded list.
    if (!m_LoadedUid.empty() && uid == m_LoadedUid) return m_Presence;
    const StoreDocument document = ReadStoreDocument(DocumentPath(uid), kType);
    if (document.status != ReadStatus::Parsed) return PresenceState::Offline;
    return PresenceOf(document.json);
}

bool LocalStubFriendsService::AddRecentPlayer(std::string_view uid, std::string_view displayName) {
    EnsureLoaded();
    if (m_LoadedUid.empty() || uid.empty()) return false;
    // Removing the old entry before inserting at the front keeps a player from appearing twice:
    // with ann, bob, cid in the list, adding cid again gives cid, ann, bob, with the new name and
    // time.
    std::erase_if(m_RecentPlayers, [&](const RecentPlayer& p) { return p.uid == uid; });
    m_RecentPlayers.insert(m_RecentPlayers.begin(), {std::string(uid), std::string(displayName), NowSeconds()});
    SaveToDisk();
    return true;
}

std::vector<RecentPlayer> LocalStubFriendsService::GetRecentPlayers(uint32_t limit) {
    EnsureLoaded();
    if (m_LoadedUid.empty()) return {};
    // A limit of 0 means no limit. With five players, a limit of 2 returns the two newest, and a
    // limit of 5 or more returns the whole list, so the iterator below never passes the end.
    if (limit == 0 || limit >= m_RecentPlayers.size()) return m_RecentPlayers;
    return {m_RecentPlayers.begin(), m_RecentPlayers.begin() + limit};
}

bool LocalStubFriendsService::ClearRecentPlayers() {
    EnsureLoaded();
    if (m_LoadedUid.empty()) return false;
    m_RecentPlayers.clear();
    SaveToDisk();
    return true;
}

void LocalStubFriendsService::EnsureLoaded() {
    const std::string uid = m_Identity && m_Identity->IsSignedIn() ? m_Identity->GetLocalUser().uid : std::string();
    if (uid == m_LoadedUid) return;
    m_LoadedUid = uid;
    // Both fields are reset before the early returns, so signing out or finding no document leaves
    // nothing of the previous user.
    m_Presence = PresenceState::Offline;
    m_RecentPlayers.clear();
    if (uid.empty()) return;

    const std::string path = DocumentPath(uid);
    const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubFriendsService::EnsureLoaded");
    if (!document) return;
    m_Presence = PresenceOf(*document);
    DocumentReader reader;
    if (const Json* players = ArrayMember(*document, "recentPlayers")) {
        for (const Json& element : *players) {
            if (!reader.IsObject(element, "recentPlayers")) break;
            // Braces evaluate their elements from left to right, so the error kept is that of the
            // first bad member in this order.
            RecentPlayer player{reader.String(element, "uid"), reader.String(element, "displayName"),
                                reader.Unsigned(element, "lastSeen", 0)};
            if (reader.Failed()) break;
            // File order is trusted as the recency order; lastSeen is not used for sorting.
            // Entries without a uid are dropped.
            if (!player.uid.empty()) m_RecentPlayers.push_back(std::move(player));
        }
    }
    if (reader.Failed()) WarnParseFailed("LocalStubFriendsService::EnsureLoaded", path, reader.Error());
}

bool LocalStubFriendsService::SaveToDisk() {
    if (m_LoadedUid.empty()) return false;
    Json players = Json::array();
    // Written in list order and not sorted, because the position is what tells EnsureLoaded who
    // was met last.
    for (const RecentPlayer& p : m_RecentPlayers) {
        players.push_back({{"uid", p.uid}, {"displayName", p.displayName}, {"lastSeen", p.lastSeen}});
    }
    Json doc = MakeEnvelope(kType);
    doc["uid"] = m_LoadedUid;
    // Stored as text, which PresenceOf turns back into a state on loading.
    doc["presence"] = PresenceStateText(m_Presence);
    doc["recentPlayers"] = std::move(players);
    return SaveStoreDocument(DocumentPath(m_LoadedUid), doc, "LocalStubFriendsService::SaveToDisk", MkdirMessage::PerUser);
}

} // namespace nyra::online::local
