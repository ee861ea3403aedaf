/*
 * Sends party actions and queries through the shared provider, each behind a token check, and
 * keeps no party data between calls. Queries go through a reply reader, while plain actions look
 * only at whether PostJson gave a value. HasToken locks requestMutex, as the request after it
 * does, so a caller must not hold it.
 */
#include "online/private/http/HttpPartyService.h"

#include <string>

#include "online/private/http/HttpOnlineProviderImpl.h"
#include "online/private/http/HttpReplyReader.h"

namespace nyra::online::http {

uint64_t HttpPartyService::Create() {
    if (!m_Impl->HasToken()) return 0;
    // 0 covers a failed request and also a reply without an "id", which ReadIdReply reads as 0.
    return m_Impl->PostAndRead("/parties", Json::object(), ReadIdReply).value_or(uint64_t{0});
}

std::optional<PartyInfo> HttpPartyService::GetCurrent() {
    if (!m_Impl->HasToken()) return std::nullopt;
    return m_Impl->GetAndRead("/parties/current", ReadPartyInfoReply);
}

bool HttpPartyService::Leave() {
    if (!m_Impl->HasToken()) return false;
    // An empty 2xx body counts as success too, since it is read as an empty object.
    return m_Impl->PostJson("/parties/leave", Json::object()).has_value();
}

bool HttpPartyService::Invite(std::string_view uid, std::string_view displayName) {
    if (uid.empty() || !m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/parties/invites", {{"inviteeDisplayName", displayName}, {"inviteeUid", uid}}).has_value();
}

std::vector<PartyInvite> HttpPartyService::GetInvites() {
    if (!m_Impl->HasToken()) return {};
    // A failed request and a user without invites both give an empty list.
    return m_Impl->GetAndRead("/parties/invites", ReadInvitesReply).value_or(std::vector<PartyInvite>{});
}

bool HttpPartyService::AcceptInvite(uint64_t partyId) {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/parties/invites/" + std::to_string(partyId) + "/accept", Json::object()).has_value();
}

bool HttpPartyService::SendMessage(std::string_view text) {
    if (!m_Impl->HasToken()) return false;
    return m_Impl->PostJson("/parties/messages", {{"text", text}}).has_value();
}

std::vector<PartyMessage> HttpPartyService::GetMessages(uint32_t limit) {
    if (!m_Impl->HasToken()) return {};
    return m_Impl->GetAndRead("/parties/messages?limit=" + std::to_string(limit), ReadMessagesReply)
        .value_or(std::vector<PartyMessage>{});
}

} // namespace nyra::online::http
