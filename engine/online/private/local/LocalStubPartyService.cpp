/*
 * Holds the parties, invites and messages of all users in memory and saves them as one shared
 * document, which the constructor loads. Calls begin with the identity's current user, and
 * CurrentParty finds that user's party by searching the members, so no "current party" is stored
 * that could go stale. Create and AcceptInvite refuse a user who is already in a party, which is
 * how they keep a user to one at a time. Changes are made in memory and then written by
 * SaveToDisk, whose result the callers do not receive.
 */
#include "online/private/local/LocalStubPartyService.h"

#include <algorithm>

#include "online/private/local/LocalStore.h"

namespace nyra::online::local {
namespace {
constexpr const char* kType = "onlineParties";

bool HasMember(const PartyInfo& party, std::string_view uid) {
    return std::any_of(party.members.begin(), party.members.end(), [&](const PartyMember& m) { return m.uid == uid; });
}
} // namespace

LocalStubPartyService::LocalStubPartyService(std::string storeRoot, IdentityService* identity)
    : m_StoreRoot(std::move(storeRoot)), m_Identity(identity) {
    LoadFromDisk();
}

OnlineUser LocalStubPartyService::User() {
    // The default user has an empty uid, for which CurrentParty returns null, so callers need no
    // separate sign-in test.
    if (!m_Identity || !m_Identity->IsSignedIn()) return {};
    return m_Identity->GetLocalUser();
}

PartyInfo* LocalStubPartyService::CurrentParty(const std::string& uid) {
    if (uid.empty()) return nullptr;
    // Should a loaded document list the user in several parties, the first in map order is the
    // current one.
    for (auto& [id, party] : m_Parties) {
        if (HasMember(party, uid)) return &party;
    }
    return nullptr;
}

uint64_t LocalStubPartyService::Create() {
    const OnlineUser user = User();
    if (user.uid.empty() || CurrentParty(user.uid)) return 0;
    // The id counter stays above every stored id (see LoadFromDisk), so a taken id means the
    // counter ran out.
    if (m_NextId == 0 || m_Parties.count(m_NextId)) return 0;
    PartyInfo party;
    // Handing out the largest 64-bit id wraps the counter to 0, and the test above then refuses
    // every further Create. 0 is never a party id because it is the result for failure.
    party.id = m_NextId++;
    party.createdAt = NowSeconds();
    party.members.push_back({user.uid, user.displayName, true});
    const uint64_t id = party.id;
    m_Parties.emplace(id, std::move(party));
    SaveToDisk();
    return id;
}

std::optional<PartyInfo> LocalStubPartyService::GetCurrent() {
    const PartyInfo* party = CurrentParty(User().uid);
    if (!party) return std::nullopt;
    return *party;
}

bool LocalStubPartyService::Leave() {
    const OnlineUser user = User();
    PartyInfo* party = CurrentParty(user.uid);
    if (!party) return false;
    const auto first = std::find_if(party->members.begin(), party->members.end(),
                                    [&](const PartyMember& m) { return m.uid == user.uid; });
    // Read before the erase, which invalidates `first`. The search cannot come up empty, as
    // CurrentParty found the party through this same uid.
    const bool wasLeader = first->isLeader;
    std::erase_if(party->members, [&](const PartyMember& m) { return m.uid == user.uid; });
    if (party->members.empty()) {
        // Copied because erasing the map entry destroys the party that `party` points to, and the
        // id is still needed for the invites.
        const uint64_t id = party->id;
        m_Parties.erase(id);
        std::erase_if(m_Invites, [id](const PartyInvite& invite) { return invite.partyId == id; });
    } else if (wasLeader) {
        // Members are appended as they join, so the front is the one who has been there longest:
        // when leader A leaves A, B, C, the lead goes to B.
        party->members.front().isLeader = true;
    }
    SaveToDisk();
    return true;
}

bool LocalStubPartyService::Invite(std::string_view uid, std::string_view /*displayName*/) {
    if (uid.empty()) return false;
    const OnlineUser user = User();
    PartyInfo* party = CurrentParty(user.uid);
    // Any member may invite, not just the leader. Someone who is in another party can be invited
    // too; AcceptInvite is where that is refused.
    if (!party || HasMember(*party, uid)) return false;
    const uint64_t id = party->id;
    // Keeps one invite per party and invitee: a repeated one replaces the earlier, whoever sent
    // it, and goes to the end of the list with the new inviter and time.
    std::erase_if(m_Invites, [&](const PartyInvite& i) { return i.partyId == id && i.inviteeUid == uid; });
    m_Invites.push_back({id, user.uid, user.displayName, std::string(uid), NowSeconds()});
    SaveToDisk();
    return true;
}

std::vector<PartyInvite> LocalStubPartyService::GetInvites() {
    const OnlineUser user = User();
    if (user.uid.empty()) return {};
    std::vector<PartyInvite> out;
    // Walking backwards before a stable sort puts the later invite first even when the times are
    // equal: A then B with the same sentAt come out as B, A.
    for (auto it = m_Invites.rbegin(); it != m_Invites.rend(); ++it) {
        if (it->inviteeUid == user.uid) out.push_back(*it);
    }
    std::stable_sort(out.begin(), out.end(), [](const PartyInvite& a, const PartyInvite& b) { return a.sentAt > b.sentAt; });
    return out;
}

bool LocalStubPartyService::AcceptInvite(uint64_t partyId) {
    const OnlineUser user = User();
    if (user.uid.empty() || CurrentParty(user.uid)) return false;
    const auto invite = std::find_if(m_Invites.begin(), m_Invites.end(), [&](const PartyInvite& i) {
        return i.partyId == partyId && i.inviteeUid == user.uid;
    });
    if (invite == m_Invites.end()) return false;
    const auto party = m_Parties.find(partyId);
    // The invite is used up whether or not the party still exists. `party` stays valid, since it
    // refers to m_Parties and not to this list.
    m_Invites.erase(invite);
    // Leave removes a party's invites along with its last member, but LoadFromDisk does not match
    // invites against parties, so a loaded one may name a party that is absent. Its removal is
    // saved and the call still fails.
    if (party == m_Parties.end()) {
        SaveToDisk();
        return false;
    }
    party->second.members.push_back({user.uid, user.displayName, false});
    SaveToDisk();
    return true;
}

bool LocalStubPartyService::SendMessage(std::string_view text) {
    const OnlineUser user = User();
    const PartyInfo* party = CurrentParty(user.uid);
    if (!party) return false;
    m_Messages.push_back({party->id, user.uid, user.displayName, std::string(text), NowSeconds()});
    SaveToDisk();
    return true;
}

std::vector<PartyMessage> LocalStubPartyService::GetMessages(uint32_t limit) {
    const PartyInfo* party = CurrentParty(User().uid);
    if (!party) return {};
    std::vector<PartyMessage> out;
    // Only the party id is compared, so a member who joined later also gets the messages sent
    // before.
    for (const PartyMessage& m : m_Messages) {
        if (m.partyId == party->id) out.push_back(m);
    }
    // Drops the oldest: a limit of 2 on messages 1 to 5 leaves 4 and 5, still oldest first. A
    // limit of 0 returns them all.
    if (limit != 0 && limit < out.size()) out.erase(out.begin(), out.end() - limit);
    return out;
}

bool LocalStubPartyService::LoadFromDisk() {
    const std::string path = DocumentPath();
    const std::optional<Json> document = ReadStoreDocumentOrWarn(path, kType, "LocalStubPartyService::LoadFromDisk");
    if (!document) return false;
    const Json& doc = *document;
    DocumentReader reader;
    const uint64_t next = reader.Unsigned(doc, "nextId", 1);
    // A broken counter leaves m_NextId as it was and, through the Failed tests below, all three
    // lists unread.
    if (!reader.Failed()) m_NextId = next;
    if (const Json* parties = ArrayMember(doc, "parties"); parties && !reader.Failed()) {
        for (const Json& element : *parties) {
            if (!reader.IsObject(element, "parties")) break;
            PartyInfo party;
            party.id = reader.Unsigned(element, "id", 0);
            party.createdAt = reader.Unsigned(element, "createdAt", 0);
            if (const Json* members = ArrayMember(element, "members")) {
                for (const Json& m : *members) {
                    if (!reader.IsObject(m, "members")) break;
                    PartyMember member{reader.String(m, "uid"), reader.String(m, "displayName"), reader.Bool(m, "isLeader", false)};
                    if (reader.Failed()) break;
                    party.members.push_back(std::move(member));
                }
            }
            // One broken member drops its whole party and ends the reading. Parties read before it
            // stay, but invites and messages are then skipped.
            if (reader.Failed()) break;
            // For a repeated id the first party wins.
            if (party.id == 0 || m_Parties.count(party.id)) continue;
            const uint64_t id = party.id;
            m_Parties.emplace(id, std::move(party));
        }
    }
    if (const Json* invites = ArrayMember(doc, "invites"); invites && !reader.Failed()) {
        for (const Json& element : *invites) {
            if (!reader.IsObject(element, "invites")) break;
            PartyInvite invite{reader.Unsigned(element, "partyId", 0), reader.String(element, "inviterUid"),
                               reader.String(element, "inviterDisplayName"), reader.String(element, "inviteeUid"),
                               reader.Unsigned(element, "sentAt", 0)};
            if (reader.Failed()) break;
            // An invite without a party or an invitee could never be accepted, as AcceptInvite
            // requires a non-empty uid and an existing party.
            if (invite.partyId != 0 && !invite.inviteeUid.empty()) m_Invites.push_back(std::move(invite));
        }
    }
    if (const Json* messages = ArrayMember(doc, "messages"); messages && !reader.Failed()) {
        for (const Json& element : *messages) {
            if (!reader.IsObject(element, "messages")) break;
            PartyMessage message{reader.Unsigned(element, "partyId", 0), reader.String(element, "fromUid"),
                                 reader.String(element, "fromDisplayName"), reader.String(element, "text"),
                                 reader.Unsigned(element, "sentAt", 0)};
            if (reader.Failed()) break;
            if (message.partyId != 0) m_Messages.push_back(std::move(message));
        }
    }
    // Runs after a failed read as well, for the parties kept so far. With a stored nextId of 3 and
    // a party 7, the counter has to rise above 7, or Create would arrive at the taken id and
    // refuse.
    KeepNextIdAboveStored(m_NextId, m_Parties.empty() ? std::nullopt : std::optional<uint64_t>(m_Parties.rbegin()->first));
    if (reader.Failed()) {
        WarnParseFailed("LocalStubPartyService::LoadFromDisk", path, reader.Error());
        return false;
    }
    return true;
}

bool LocalStubPartyService::SaveToDisk() {
    Json parties = Json::array();
    for (const auto& [id, party] : m_Parties) {
        Json members = Json::array();
        for (const PartyMember& m : party.members) {
            members.push_back({{"uid", m.uid}, {"displayName", m.displayName}, {"isLeader", m.isLeader}});
        }
        parties.push_back({{"id", party.id}, {"createdAt", party.createdAt}, {"members", std::move(members)}});
    }
    Json invites = Json::array();
    for (const PartyInvite& i : m_Invites) {
        invites.push_back({{"partyId", i.partyId},
                           {"inviterUid", i.inviterUid},
                           {"inviterDisplayName", i.inviterDisplayName},
                           {"inviteeUid", i.inviteeUid},
                           {"sentAt", i.sentAt}});
    }
    Json messages = Json::array();
    for (const PartyMessage& m : m_Messages) {
        messages.push_back({{"partyId", m.partyId},
                            {"fromUid", m.fromUid},
                            {"fromDisplayName", m.fromDisplayName},
                            {"text", m.text},
                            {"sentAt", m.sentAt}});
    }
    Json doc = MakeEnvelope(kType);
    // Stored rather than worked out from the parties, so the ids of parties that have since ended
    // are not handed out again after the next load.
    doc["nextId"] = m_NextId;
    doc["parties"] = std::move(parties);
    doc["invites"] = std::move(invites);
    doc["messages"] = std::move(messages);
    return SaveStoreDocument(DocumentPath(), doc, "LocalStubPartyService::SaveToDisk", MkdirMessage::Shared);
}

} // namespace nyra::online::local
