// The local store's party facet: a party server for every user who signs in on this machine.
// All parties, invites and chat messages live in parties.json, read once at construction and
// rewritten whole after every change. The acting user is whoever is signed in at the call;
// the user's current party is the one with the smallest id that lists them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "online/OnlineServices.h"

namespace nyra::online::local {

class LocalStubPartyService final : public PartyService {
public:
    // Reads the shared document. `identity` may be null; it must outlive this facet.
    LocalStubPartyService(std::string storeRoot, IdentityService* identity);

    // 0 without a user or while the user is in a party.
    uint64_t Create() override;
    std::optional<PartyInfo> GetCurrent() override;
    // The last member leaving removes the party and its invites (its messages stay stored); a
    // leader leaving hands the lead to the earliest remaining member.
    bool Leave() override;
    // Any member may invite anyone outside the party; a second invite replaces the first.
    bool Invite(std::string_view uid, std::string_view displayName) override;
    // Newest first; the user need not be in a party.
    std::vector<PartyInvite> GetInvites() override;
    bool AcceptInvite(uint64_t partyId) override;
    // An empty text is accepted. Each message rewrites the whole document.
    bool SendMessage(std::string_view text) override;
    std::vector<PartyMessage> GetMessages(uint32_t limit) override;

    std::string DocumentPath() const { return m_StoreRoot + "/parties.json"; }

private:
    bool LoadFromDisk();
    bool SaveToDisk();
    OnlineUser User();
    PartyInfo* CurrentParty(const std::string& uid);

    std::string m_StoreRoot;
    IdentityService* m_Identity;
    uint64_t m_NextId = 1;
    std::map<uint64_t, PartyInfo> m_Parties;
    std::vector<PartyInvite> m_Invites;
    std::vector<PartyMessage> m_Messages;
};

} // namespace nyra::online::local
