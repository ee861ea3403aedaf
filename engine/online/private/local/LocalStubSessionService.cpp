/*
 * Keeps a directory of game sessions in an ordered map and mirrors it to one JSON document. The
 * constructor fills the map from disk; after that the map is the working copy and the file is not
 * read again. Calls that act for a user ask the identity service who is signed in, look up that
 * user's session by scanning the member lists, check the rules, change the map and then save.
 * Their return value speaks for the change in memory, as the result of the save is not passed on.
 */
#include "online/private/local/LocalStubSessionService.h"

#include <algorithm>

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "onlineSessions";

bool HasMember(const SessionInfo& session, std::string_view uid) {
    return std::any_of(session.members.begin(), session.members.end(), [&](const SessionMember& m) { return m.uid == uid; });
}

// The document's words, not the REST API's: "public" and "inviteOnly".
const char* VisibilityText(SessionVisibility visibility) {
    return visibility == SessionVisibility::Public ? "public" : "inviteOnly";
}
} // namespace

LocalStubSessionService::LocalStubSessionService(std::string storeRoot, IdentityService* identity)
    : m_StoreRoot(std::move(storeRoot)), m_Identity(identity) {
    LoadFromDisk();
}

// Asked afresh on each call, so a change of user takes effect at once. A user with an empty uid
// stands for nobody signed in.
OnlineUser LocalStubSessionService::User() {
    if (!m_Identity || !m_Identity->IsSignedIn()) return {};
    return m_Identity->GetLocalUser();
}

// The map is ordered by id, so the first match has the smallest id. The pointer leads into the map
// and holds until that session is erased. The empty uid is turned away first, so a signed-out
// caller gets null even if a stored member has an empty uid.
SessionInfo* LocalStubSessionService::CurrentSession(const std::string& uid) {
    if (uid.empty()) return nullptr;
    for (auto& [id, session] : m_Sessions) {
        if (HasMember(session, uid)) return &session;
    }
    return nullptr;
}

bool LocalStubSessionService::IsHost(const SessionInfo& session, const std::string& uid) {
    return std::any_of(session.members.begin(), session.members.end(),
                       [&](const SessionMember& m) { return m.uid == uid && m.isHost; });
}

uint64_t LocalStubSessionService::Create(const SessionSettings& settings) {
    const OnlineUser user = User();
    if (user.uid.empty() || settings.maxPlayers == 0 || CurrentSession(user.uid)) return 0;
    // The id counter stays above every stored id (see LoadFromDisk), so a taken id means the
    // counter ran out.
    if (m_NextId == 0 || m_Sessions.count(m_NextId)) return 0;
    SessionInfo session;
    // Id 0 means failure to callers and is not handed out. After the largest 64-bit id the
    // increment wraps to 0, which the check above then refuses.
    session.id = m_NextId++;
    session.createdAt = NowSeconds();
    session.settings = settings;
    session.members.push_back({user.uid, user.displayName, true});
    // Copied out before the move, so neither the key nor the return value is read from a
    // moved-from session.
    const uint64_t id = session.id;
    m_Sessions.emplace(id, std::move(session));
    SaveToDisk();
    return id;
}

bool LocalStubSessionService::Update(const SessionSettings& settings) {
    const OnlineUser user = User();
    SessionInfo* session = CurrentSession(user.uid);
    // With three members a limit of 2 is refused and 3 is accepted. A limit of 0 fails too, since
    // a session found here has at least the caller in it.
    if (!session || !IsHost(*session, user.uid) || settings.maxPlayers < session->members.size()) return false;
    session->settings = settings;
    SaveToDisk();
    return true;
}

bool LocalStubSessionService::End() {
    const OnlineUser user = User();
    SessionInfo* session = CurrentSession(user.uid);
    if (!session || !IsHost(*session, user.uid)) return false;
    // This frees the session, so the pointer must not be used afterwards.
    m_Sessions.erase(session->id);
    SaveToDisk();
    return true;
}

std::vector<SessionInfo> LocalStubSessionService::Find(std::string_view gameMode) {
    std::vector<SessionInfo> out;
    for (const auto& [id, session] : m_Sessions) {
        if (session.settings.visibility != SessionVisibility::Public) continue;
        // An empty game mode matches every public session.
        if (!gameMode.empty() && session.settings.gameMode != gameMode) continue;
        out.push_back(session);
    }
    return out;
}

bool LocalStubSessionService::Join(uint64_t sessionId) {
    const OnlineUser user = User();
    if (user.uid.empty() || CurrentSession(user.uid)) return false;
    const auto it = m_Sessions.find(sessionId);
    // With a limit of 4, a user joining three members gets in and the next one is refused.
    if (it == m_Sessions.end() || it->second.members.size() >= it->second.settings.maxPlayers) return false;
    it->second.members.push_back({user.uid, user.displayName, false});
    SaveToDisk();
    return true;
}

bool LocalStubSessionService::Leave() {
    const OnlineUser user = User();
    SessionInfo* session = CurrentSession(user.uid);
    if (!session) return false;
    // The lookup matched this uid, so an entry is found and needs no check against the end.
    const auto first = std::find_if(session->members.begin(), session->members.end(),
                                    [&](const SessionMember& m) { return m.uid == user.uid; });
    // A member who is not the host loses every entry with their uid, so a duplicate from the file
    // cannot keep them in the session.
    if (first->isHost) m_Sessions.erase(session->id);
    else std::erase_if(session->members, [&](const SessionMember& m) { return m.uid == user.uid; });
    SaveToDisk();
    return true;
}

std::optional<SessionInfo> LocalStubSessionService::GetCurrent() {
    const SessionInfo* session = CurrentSession(User().uid);
    if (!session) return std::nullopt;
    return *session;
}

// Reads into the empty map during construction. The first malformed value ends the reading and
// gives false, but sessions completed before it stay loaded.
bool LocalStubSessionService::LoadFromDisk() {
    const std::string path = DocumentPath();
    const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubSessionService::LoadFromDisk");
    if (!document) return false;
    const Json& doc = *document;
    DocumentReader reader;
    const uint64_t next = reader.Unsigned(doc, "nextId", 1);
    if (!reader.Failed()) m_NextId = next;
    // A bad nextId counts as a failure as well: the counter keeps its initial 1 and no session is
    // read.
    if (const Json* sessions = ArrayMember(doc, "sessions"); sessions && !reader.Failed()) {
        for (const Json& element : *sessions) {
            if (!reader.IsObject(element, "sessions")) break;
            SessionInfo session;
            session.id = reader.Unsigned(element, "id", 0);
            session.createdAt = reader.Unsigned(element, "createdAt", 0);
            if (const Json* settings = ObjectMember(element, "settings")) {
                SessionSettings& s = session.settings;
                s.gameMode = reader.String(*settings, "gameMode");
                s.mapName = reader.String(*settings, "mapName");
                s.maxPlayers = reader.Unsigned32(*settings, "maxPlayers", 4);
                // Any text other than "inviteOnly" reads as public. The word must stay the same as
                // the one VisibilityText writes.
                s.visibility = reader.String(*settings, "visibility") == "inviteOnly" ? SessionVisibility::InviteOnly
                                                                                      : SessionVisibility::Public;
                if (const Json* custom = ObjectMember(*settings, "customSettings")) {
                    for (const auto& [key, value] : custom->items()) {
                        if (!value.is_string()) {
                            // The break leaves only this loop; the recorded failure then skips the
                            // members and drops the whole session below.
                            reader.Fail(fmt::format("custom setting '{}' must be a string, not {}", key, value.type_name()));
                            break;
                        }
                        s.customSettings.insert_or_assign(key, value.get<std::string>());
                    }
                }
            }
            if (const Json* members = ArrayMember(element, "members"); members && !reader.Failed()) {
                for (const Json& m : *members) {
                    if (!reader.IsObject(m, "members")) break;
                    SessionMember member{reader.String(m, "uid"), reader.String(m, "displayName"), reader.Bool(m, "isHost", false)};
                    if (reader.Failed()) break;
                    session.members.push_back(std::move(member));
                }
            }
            // Tested before the insert, so a half-read session never enters the map.
            if (reader.Failed()) break;
            // An entry without an id reads as 0 and is skipped, as is a repeated id, where the
            // first entry wins. Neither counts as a failure, so reading goes on.
            if (session.id == 0 || m_Sessions.count(session.id)) continue;
            const uint64_t id = session.id;
            m_Sessions.emplace(id, std::move(session));
        }
    }
    // Done before the failure return because sessions read so far are kept and their ids must not
    // be handed out again. The last key is the largest: with ids 3 and 7 stored, the counter has
    // to end above 7.
    KeepNextIdAboveStored(m_NextId, m_Sessions.empty() ? std::nullopt : std::optional<uint64_t>(m_Sessions.rbegin()->first));
    if (reader.Failed()) {
        WarnParseFailed("LocalStubSessionService::LoadFromDisk", path, reader.Error());
        return false;
    }
    return true;
}

bool LocalStubSessionService::SaveToDisk() {
    Json sessions = Json::array();
    for (const auto& [id, session] : m_Sessions) {
        const SessionSettings& s = session.settings;
        Json custom = Json::object();
        for (const auto& [key, value] : s.customSettings) custom[key] = value;
        Json settings = {{"gameMode", s.gameMode},
                         {"mapName", s.mapName},
                         {"maxPlayers", s.maxPlayers},
                         {"visibility", VisibilityText(s.visibility)},
                         {"customSettings", std::move(custom)}};
        Json members = Json::array();
        for (const SessionMember& m : session.members) {
            members.push_back({{"uid", m.uid}, {"displayName", m.displayName}, {"isHost", m.isHost}});
        }
        sessions.push_back({{"id", session.id}, {"createdAt", session.createdAt}, {"settings", std::move(settings)},
                            {"members", std::move(members)}});
    }
    Json doc = MakeEnvelope(kType);
    // Stored separately from the sessions so that ids of ended ones are not reused after a
    // restart: if 1 and 2 were created and 2 has ended, 3 is still written here.
    doc["nextId"] = m_NextId;
    doc["sessions"] = std::move(sessions);
    return SaveStoreDocument(DocumentPath(), doc, "LocalStubSessionService::SaveToDisk", MkdirMessage::Shared);
}

} // namespace nyra::online::local
