// The HTTP provider's party facet: parties, invites and messages live on the server.
#pragma once

#include "online/HttpOnlineProvider.h"
#include "online/OnlineServices.h"

namespace nyra::online::http {

class HttpPartyService final : public PartyService {
public:
    explicit HttpPartyService(HttpOnlineProvider::Impl* impl) : m_Impl(impl) {}

    uint64_t Create() override;
    // An empty reply gives an engaged party with id 0 and no members.
    std::optional<PartyInfo> GetCurrent() override;
    bool Leave() override;
    bool Invite(std::string_view uid, std::string_view displayName) override;
    std::vector<PartyInvite> GetInvites() override;
    bool AcceptInvite(uint64_t partyId) override;
    // An empty text is sent too.
    bool SendMessage(std::string_view text) override;
    std::vector<PartyMessage> GetMessages(uint32_t limit) override;

private:
    HttpOnlineProvider::Impl* m_Impl;
};

} // namespace nyra::online::http
